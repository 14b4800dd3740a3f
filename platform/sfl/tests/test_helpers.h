// Small helpers shared by the kit's tests.
#pragma once

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace sfl_test {

// A fresh folder per test, removed at the end.
class TempDir {
public:
    // Outside a running test there is no test info, so the name falls back to "t". The process id
    // and the X's that mkdtemp fills in keep parallel runs apart.
    TempDir() {
        auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string("sfl-") + (info ? info->name() : "t") + "-" +
                           std::to_string(::getpid()) + "-XXXXXX";
        // mkdtemp writes the chosen name over the X's, so it needs this writable copy.
        std::string pattern = (std::filesystem::temp_directory_path() / name).string();
        char* made = ::mkdtemp(pattern.data());
        path_ = made ? made : "";
    }
    ~TempDir() {
        // With an error code, remove_all reports a failure there instead of throwing a
        // filesystem_error out of the destructor.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

inline void write_file(const std::string& path, const std::string& content) {
    // The stream closes on return, so a program started afterwards finds the content written out.
    std::ofstream out(path, std::ios::binary);
    out << content;
}

// Waits for the condition, checking often, at most `timeout`.
inline bool wait_until(const std::function<bool()>& condition,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        // The condition is tested before the clock, so it runs at least once even with a zero
        // timeout.
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

}  // namespace sfl_test
