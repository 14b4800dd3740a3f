#include "platform/websrv/access_log.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace websrv {
namespace {

constexpr std::chrono::milliseconds kWritePeriod{500};

struct numbered_line {
    std::uint64_t number;
    std::string text;
};

// One thread's lines not yet taken by the writer.
struct lane {
    std::mutex mutex;
    std::vector<numbered_line> lines;
};

std::mutex g_lanes_mutex;  // guards g_lanes
std::vector<std::shared_ptr<lane>> g_lanes;
// A line takes its number while its lane is locked: once the writer has
// read the next number, every line numbered below it is in its lane.
std::atomic<std::uint64_t> g_next{0};

std::mutex g_writer_mutex;  // guards g_file, g_thread, g_stop and the wait
std::condition_variable g_wake;
std::FILE *g_file = nullptr;
std::thread g_thread;
bool g_stop = false;
std::atomic<bool> g_open{false};

lane &own_lane() {
    thread_local std::shared_ptr<lane> mine = [] {
        auto l = std::make_shared<lane>();
        std::lock_guard lock(g_lanes_mutex);
        g_lanes.push_back(l);
        return l;
    }();
    return *mine;
}

// Appends the lines numbered below the next number, in number order.
void write_lines(std::FILE *file) {
    const std::uint64_t below = g_next.load();
    std::vector<std::shared_ptr<lane>> lanes;
    {
        std::lock_guard lock(g_lanes_mutex);
        lanes = g_lanes;
    }
    std::vector<numbered_line> out;
    for (auto &l : lanes) {
        std::lock_guard lock(l->mutex);
        auto first_later = std::partition(l->lines.begin(), l->lines.end(),
                                          [below](const numbered_line &x) { return x.number < below; });
        std::move(l->lines.begin(), first_later, std::back_inserter(out));
        l->lines.erase(l->lines.begin(), first_later);
    }
    if (out.empty()) return;
    std::sort(out.begin(), out.end(),
              [](const numbered_line &a, const numbered_line &b) { return a.number < b.number; });
    for (auto &x : out) {
        x.text += '\n';
        std::fwrite(x.text.data(), 1, x.text.size(), file);
    }
    std::fflush(file);
}

void run(std::FILE *file) {
    std::unique_lock lock(g_writer_mutex);
    for (;;) {
        bool stop = g_wake.wait_for(lock, kWritePeriod, [] { return g_stop; });
        lock.unlock();
        write_lines(file);
        lock.lock();
        if (stop) return;
    }
}

}  // namespace

void access_log_open(std::FILE *file) {
    if (!file) return;
    std::lock_guard lock(g_writer_mutex);
    if (g_thread.joinable()) return;
    g_file = file;
    g_stop = false;
    g_thread = std::thread(run, file);
    g_open = true;
}

bool access_log_is_open() { return g_open.load(); }

void access_log_put(std::string line) {
    if (!g_open.load(std::memory_order_relaxed)) return;
    lane &l = own_lane();
    std::lock_guard lock(l.mutex);
    l.lines.push_back({g_next.fetch_add(1), std::move(line)});
}

void access_log_close() {
    std::thread thread;
    std::FILE *file = nullptr;
    {
        std::lock_guard lock(g_writer_mutex);
        g_open = false;
        g_stop = true;
        thread = std::move(g_thread);
        file = std::exchange(g_file, nullptr);
    }
    g_wake.notify_all();
    if (thread.joinable()) thread.join();
    if (file) {
        write_lines(file);  // lines put while the writer stopped
        std::fclose(file);
    }
}

}  // namespace websrv
