/*
 * Checks that memory freed after a burst of small allocations goes back to the system, judged by
 * the resident size of the process. Both tests note the idle size, make a burst and check that its
 * freed blocks still count as resident. One then lets the background returner act after CPU work
 * and quiet, the other asks for the return directly. Under an address or thread sanitizer both are
 * skipped and the helpers are left out.
 */
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/sfl/sfl_mem_return.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define NV_OWN_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define NV_OWN_ALLOCATOR 1
#endif
#endif

namespace {

#ifndef NV_OWN_ALLOCATOR
long resident_bytes() {
    long pages = 0, resident = 0;
    // The second number in statm is the resident size in pages, hence the page size factor below.
    std::ifstream("/proc/self/statm") >> pages >> resident;
    return resident * ::sysconf(_SC_PAGESIZE);
}

// Blocks of a burst, freed all but the last, which keeps the freed ones from
// being the heap's top (that glibc would give back by itself).
struct burst {
    std::vector<char*> blocks;
    explicit burst(std::size_t bytes) {
        for (std::size_t n = 0; n < bytes / 1000; ++n) {
            blocks.push_back(static_cast<char*>(std::malloc(1000)));
            blocks.back()[0] = 1;
            // Writing every 256 bytes touches each page of the block; untouched pages would not be
            // resident.
            for (std::size_t i = 0; i < 1000; i += 256) blocks.back()[i] = 1;
        }
        for (std::size_t n = 0; n + 1 < blocks.size(); ++n) std::free(blocks[n]);
    }
    ~burst() { std::free(blocks.back()); }
};

// 128 MiB, which makes 134217 blocks of 1000 bytes.
constexpr long kBurst = 128L << 20;
#endif

TEST(MemoryReturn, FreedMemoryOfABurstGoesBackAfterTheWorkEnds) {
#ifdef NV_OWN_ALLOCATOR
    GTEST_SKIP() << "a sanitizer's allocator keeps its own free memory";
#else
    using namespace std::chrono;
    sfl_mem_returner_start(milliseconds(100));
    const long idle = resident_bytes();
    burst b(kBurst);
    ASSERT_GT(resident_bytes(), idle + kBurst / 2);  // freed, still held
    // Work (0.4 s of CPU time), then quiet: the returner gives it back.
    const std::size_t returns = sfl_mem_returns();
    const std::clock_t until = std::clock() + CLOCKS_PER_SEC * 4 / 10;
    for (volatile unsigned spin = 0; std::clock() < until; ++spin) {
    }
    auto deadline = steady_clock::now() + seconds(20);
    while (sfl_mem_returns() == returns && steady_clock::now() < deadline)
        std::this_thread::sleep_for(milliseconds(20));
    sfl_mem_returner_stop();
    EXPECT_GT(sfl_mem_returns(), returns);
    // At most 32 MiB of the 128 may remain above the idle size.
    EXPECT_LT(resident_bytes(), idle + kBurst / 4);
#endif
}

TEST(MemoryReturn, ReturningNowGivesTheFreedPagesBack) {
#ifdef NV_OWN_ALLOCATOR
    GTEST_SKIP() << "a sanitizer's allocator keeps its own free memory";
#else
    const long idle = resident_bytes();
    burst b(kBurst);
    ASSERT_GT(resident_bytes(), idle + kBurst / 2);
    sfl_mem_return_free();
    EXPECT_LT(resident_bytes(), idle + kBurst / 4);
#endif
}

}  // namespace
