/*
 * Watches the process's CPU use from one background thread and trims the allocator once when work
 * gives way to quiet. g_mutex guards the thread object and the stop flag, and g_wake cuts the wait
 * short on stop. A started returner must be stopped before exit, because destroying a joinable
 * std::thread terminates the program.
 */
#include "platform/sfl/sfl_mem_return.h"

#include <malloc.h>
#include <sys/resource.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

std::mutex g_mutex;  // guards the thread, g_stop and the wait
std::condition_variable g_wake;
std::thread g_thread;
bool g_stop = false;
std::atomic<std::size_t> g_returns{0};

std::chrono::microseconds cpu_time() {
    rusage use{};
    ::getrusage(RUSAGE_SELF, &use);
    auto us = [](const timeval& t) {
        return std::chrono::seconds(t.tv_sec) + std::chrono::microseconds(t.tv_usec);
    };
    return us(use.ru_utime) + us(use.ru_stime);
}

void run(std::chrono::milliseconds period) {
    bool worked = false;
    auto before = cpu_time();
    std::unique_lock lock(g_mutex);
    while (!g_wake.wait_for(lock, period, [] { return g_stop; })) {
        auto now = cpu_time();
        auto used = now - before;
        before = now;
        // With a period of 5 s, 1 s of CPU time or more is work and less than 250 ms is quiet;
        // anything between leaves `worked` as it is.
        if (used * 5 >= period) {
            worked = true;
        } else if (worked && used * 20 < period) {
            worked = false;
            // Unlocked so that start and stop need not wait for the trim.
            lock.unlock();
            sfl_mem_return_free();
            g_returns.fetch_add(1, std::memory_order_relaxed);
            before = cpu_time();  // the trim's own time is no work
            lock.lock();
        }
    }
}

}  // namespace

void sfl_mem_return_free() { ::malloc_trim(0); }

void sfl_mem_bounds_set() {
    ::mallopt(M_MMAP_THRESHOLD, 1024 * 1024);
    ::mallopt(M_TRIM_THRESHOLD, 256 * 1024);
}

void sfl_mem_returner_start(std::chrono::milliseconds period) {
    std::lock_guard lock(g_mutex);
    if (g_thread.joinable()) return;
    g_stop = false;
    g_thread = std::thread(run, period);
}

void sfl_mem_returner_stop() {
    std::thread thread;
    {
        std::lock_guard lock(g_mutex);
        g_stop = true;
        thread = std::move(g_thread);
    }
    g_wake.notify_all();
    // Joined without the lock, which run needs to wake up and leave.
    if (thread.joinable()) thread.join();
}

std::size_t sfl_mem_returns() { return g_returns.load(std::memory_order_relaxed); }
