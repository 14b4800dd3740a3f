/*
 * Drives the access log through open, puts from several threads and close, then compares the file
 * with the one text that order allows.
 */
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/websrv/access_log.h"

namespace {

std::string read_all(const std::filesystem::path &path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Lines put by several threads in turn reach the file in the order they
// were put, every one of them, once the log is closed.
TEST(AccessLog, LinesOfSeveralThreadsKeepTheirOrder) {
    auto path = std::filesystem::temp_directory_path() / ("nv_access_log_" + std::to_string(::getpid()));
    std::FILE *file = std::fopen(path.c_str(), "w");
    ASSERT_NE(file, nullptr);
    websrv::access_log_open(file);
    ASSERT_TRUE(websrv::access_log_is_open());
    constexpr int kThreads = 4, kLines = 2000;
    std::atomic<int> turn{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t, &turn] {
            for (int k = 0; k < kLines; ++k) {
                int mine = k * kThreads + t;
                while (turn.load() != mine) std::this_thread::yield();
                websrv::access_log_put("line " + std::to_string(mine));
                turn.store(mine + 1);
            }
        });
    for (auto &t : threads) t.join();
    websrv::access_log_close();
    EXPECT_FALSE(websrv::access_log_is_open());
    // This line is missing from the expected text, so a put after the close must leave the file as
    // it was.
    websrv::access_log_put("after the close");
    std::string expected;
    for (int i = 0; i < kThreads * kLines; ++i) expected += "line " + std::to_string(i) + "\n";
    EXPECT_EQ(read_all(path), expected);
    std::filesystem::remove(path);
}

}  // namespace
