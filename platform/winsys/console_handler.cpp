/*
 * Turns termination signals into a polled flag. After console_handler_install, on_signal stores
 * the signal number in g_signal, and the main loop reads it through the console_stop functions.
 * Removing the handlers leaves the flag as it is, so a pending stop stays visible until
 * console_stop_clear.
 */
#include "platform/winsys/console_handler.h"

#include <signal.h>

#include <atomic>

namespace winsys {
namespace {

std::atomic<int> g_signal{0};
static_assert(std::atomic<int>::is_always_lock_free, "the flag must be safe in a signal handler");

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction g_previous[3];
bool g_installed = false;

void on_signal(int signal_number) { g_signal.store(signal_number, std::memory_order_relaxed); }

}  // namespace

bool console_handler_install() {
    // A second pass would save on_signal itself as the previous handler, and removal could no
    // longer restore the original.
    if (g_installed) return true;
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int i = 0; i < 3; ++i) {
        // If the third signal fails, the loop below restores the second and then the first.
        if (sigaction(kSignals[i], &action, &g_previous[i]) != 0) {
            while (--i >= 0) sigaction(kSignals[i], &g_previous[i], nullptr);
            return false;
        }
    }
    g_installed = true;
    return true;
}

void console_handler_remove() {
    if (!g_installed) return;
    for (int i = 0; i < 3; ++i) sigaction(kSignals[i], &g_previous[i], nullptr);
    g_installed = false;
}

bool console_stop_requested() { return g_signal.load(std::memory_order_relaxed) != 0; }
int console_stop_signal() { return g_signal.load(std::memory_order_relaxed); }
void console_stop_clear() { g_signal.store(0, std::memory_order_relaxed); }

}  // namespace winsys
