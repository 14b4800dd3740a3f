/*
 * Formats a text printf-style and passes it to the redirect sink or, without one, to standard
 * output as a line. The switch is tested before any formatting. One mutex guards the sink and
 * stays locked during output, so lines from several threads do not mix.
 */
#include "platform/sfl/sfl_console.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>

namespace {

std::atomic<bool> g_console_on{true};
std::mutex g_sink_mutex;
std::function<void(std::string_view)> g_sink;

}  // namespace

void sfl_console_print(const char* format, ...) {
    if (!g_console_on.load(std::memory_order_relaxed) || !format) return;
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    // This first pass only measures; it uses up its argument list, hence the copy.
    int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text;
    if (length > 0) {
        text.resize(static_cast<std::size_t>(length) + 1);
        std::vsnprintf(text.data(), text.size(), format, args);
        text.resize(static_cast<std::size_t>(length));
    }
    va_end(args);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    std::lock_guard lock(g_sink_mutex);
    if (g_sink) {
        // The sink runs under the lock, so it must not itself print or redirect.
        g_sink(text);
        return;
    }
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void sfl_console_on() { g_console_on.store(true); }
void sfl_console_off() { g_console_on.store(false); }
bool sfl_console_is_on() { return g_console_on.load(); }

void sfl_console_redirect(std::function<void(std::string_view)> sink) {
    std::lock_guard lock(g_sink_mutex);
    g_sink = std::move(sink);
}
