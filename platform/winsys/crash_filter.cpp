/*
 * Writes a short text record when the process hits a fatal signal, then lets that same signal end
 * it. crash_filter_install does the work a signal handler must not do, such as allocating and time
 * zone lookup, and leaves the results in static storage. on_fatal_signal formats the record from
 * that storage through crash_record_format, appends it to the log file and optionally copies it to
 * stderr and the event log. crash_filter_remove puts the earlier handlers back.
 */
#include "platform/winsys/crash_filter.h"

#include "platform/winsys/event_log.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>

namespace winsys {
namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr int kSignalCount = 5;

// Everything the handler needs, prepared at install.
char g_log_path[4096];
char g_program_text[256];
// Runs inside the signal handler, so the function supplied must itself keep to async-signal-safe
// work.
const char* (*g_describe)() = nullptr;
bool g_copy_to_stderr = true;
bool g_to_event_log = true;
long g_utc_offset = 0;
bool g_installed = false;
struct sigaction g_previous[kSignalCount];
void* g_alt_stack = nullptr;
// Set once and not cleared: a second fatal signal while the record is being written skips straight
// to ending the process.
volatile sig_atomic_t g_in_handler = 0;
char g_record[8192];

// Appends text to the buffer; keeps the terminating NUL in bounds.
struct Writer {
    char* buffer;
    std::size_t size;
    std::size_t length = 0;

    // Text that does not fit is cut silently: a size of 8 holds seven characters and the NUL, and
    // a size of 0 writes nothing.
    void text(const char* value) {
        if (!value) return;
        while (*value && length + 1 < size) buffer[length++] = *value++;
        if (size) buffer[length] = 0;
    }
    // Digits are produced lowest first, padded with zeros and then reversed: 7 with width 2 gives
    // "07". Negating as unsigned keeps the lowest long value from overflowing.
    void number(long value, int width) {
        char digits[24];
        int count = 0;
        bool negative = value < 0;
        unsigned long magnitude =
            negative ? 0UL - static_cast<unsigned long>(value) : static_cast<unsigned long>(value);
        do {
            digits[count++] = static_cast<char>('0' + magnitude % 10);
            magnitude /= 10;
        } while (magnitude && count < 23);
        while (count < width && count < 23) digits[count++] = '0';
        char out[26];
        int k = 0;
        if (negative) out[k++] = '-';
        while (count > 0) out[k++] = digits[--count];
        out[k] = 0;
        text(out);
    }
};

// Civil date from days since 1970-01-01 (proleptic Gregorian), without
// any library call.
void civil_from_days(long days, long* year, int* month, int* day) {
    // Counts from 1 March of year 0, so that a leap day falls at the end of its year. Day 0
    // becomes 719468: era 4, year 1969 counted from March, day 306, month index 10, which comes
    // out as 1 January 1970.
    days += 719468;
    // Division truncates toward zero, so negative days are shifted first to round down to the
    // earlier 400-year era.
    long era = (days >= 0 ? days : days - 146096) / 146097;
    long doe = days - era * 146097;
    long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    long y = yoe + era * 400;
    long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    long mp = (5 * doy + 2) / 153;
    *day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    *month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    *year = y + (*month <= 2 ? 1 : 0);
}

// A short write continues with the remaining bytes; an error ends the attempt, as the handler has
// nowhere to report it.
void write_all(int fd, const char* data, std::size_t length) {
    while (length > 0) {
        ssize_t n = ::write(fd, data, length);
        if (n <= 0) return;
        data += n;
        length -= static_cast<std::size_t>(n);
    }
}

void on_fatal_signal(int signal_number) {
    if (!g_in_handler) {
        g_in_handler = 1;
        struct timespec now {};
        clock_gettime(CLOCK_REALTIME, &now);
        const char* description = g_describe ? g_describe() : nullptr;
        std::size_t length = crash_record_format(g_record, sizeof g_record, now.tv_sec, g_utc_offset,
                                                 g_program_text, description, signal_number);
        int fd = ::open(g_log_path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        if (fd >= 0) {
            write_all(fd, g_record, length);
            ::close(fd);
        }
        if (g_copy_to_stderr) write_all(2, g_record, length);
        if (g_to_event_log) event_log_error_signal_safe(g_record, length);
    }
    // End the process with the signal itself.
    struct sigaction action {};
    // The default action must be back before raise, or this handler would run again. The signal is
    // blocked while its handler runs, so it is also unblocked below; the parent then sees the true
    // signal as the cause of death. _exit is the fallback, with 139 for signal 11.
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signal_number, &action, nullptr);
    sigset_t unblock;
    sigemptyset(&unblock);
    sigaddset(&unblock, signal_number);
    sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
    raise(signal_number);
    _exit(128 + signal_number);
}

}  // namespace

// Returns the length without the NUL. Time 0, offset 0, text "srv", no description and signal 11
// give "01/Jan/1970:00:00:00 +0000 srv", CR LF, "signal 11", CR LF.
std::size_t crash_record_format(char* buffer, std::size_t size, std::time_t when, long utc_offset_seconds,
                                const char* program_text, const char* description, int signal_number) {
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    Writer out{buffer, size};
    long local = static_cast<long>(when) + utc_offset_seconds;
    // Rounds down for times before 1970: local -1 gives day -1 and second 86399, that is 23:59:59
    // on 31 December 1969.
    long days = local >= 0 ? local / 86400 : -((-local + 86399) / 86400);
    long seconds = local - days * 86400;
    long year;
    int month, day;
    civil_from_days(days, &year, &month, &day);
    out.number(day, 2);
    out.text("/");
    out.text(months[month - 1]);
    out.text("/");
    out.number(year, 4);
    out.text(":");
    out.number(seconds / 3600, 2);
    out.text(":");
    out.number(seconds / 60 % 60, 2);
    out.text(":");
    out.number(seconds % 60, 2);
    long offset_minutes = utc_offset_seconds / 60;
    // The sign is written apart from the digits so that it survives a zero hour: -1800 seconds
    // gives -0030, and -16200 gives -0430.
    out.text(offset_minutes < 0 ? " -" : " +");
    if (offset_minutes < 0) offset_minutes = -offset_minutes;
    out.number(offset_minutes / 60, 2);
    out.number(offset_minutes % 60, 2);
    out.text(" ");
    out.text(program_text);
    out.text("\r\n");
    if (description && *description) {
        out.text(description);
        out.text("\r\n");
    }
    out.text("signal ");
    out.number(signal_number, 1);
    out.text("\r\n");
    return out.length;
}

bool crash_filter_install(const CrashFilterSettings& settings) {
    std::string path = settings.log_path;
    // Made absolute now, because the working directory may have changed by the time the handler
    // opens the file.
    if (!path.empty() && path.front() != '/') {
        char cwd[2048];
        if (!::getcwd(cwd, sizeof cwd)) return false;
        path = std::string(cwd) + "/" + path;
    }
    if (path.size() + 1 > sizeof g_log_path) return false;
    std::memcpy(g_log_path, path.c_str(), path.size() + 1);
    // strncpy adds no NUL when the text fills the space, hence the explicit one below; longer text
    // is cut to 255 characters.
    std::strncpy(g_program_text, settings.program_text.c_str(), sizeof g_program_text - 1);
    g_program_text[sizeof g_program_text - 1] = 0;
    g_describe = settings.describe;
    g_copy_to_stderr = settings.copy_to_stderr;
    g_to_event_log = settings.to_event_log;
    std::time_t now = std::time(nullptr);
    struct tm parts {};
    localtime_r(&now, &parts);
    // Taken once here because localtime_r is not async-signal-safe; records use this offset until
    // the next install.
    g_utc_offset = parts.tm_gmtoff;

    // Own stack, so that a stack overflow is reported too.
    if (!g_alt_stack) {
        std::size_t stack_size = 64 * 1024;
        g_alt_stack = std::malloc(stack_size);
        if (g_alt_stack) {
            stack_t stack{};
            stack.ss_sp = g_alt_stack;
            stack.ss_size = stack_size;
            // An alternate stack belongs to the calling thread alone, and the handler uses it
            // because of SA_ONSTACK below. It is kept after removal and reused by a later install.
            sigaltstack(&stack, nullptr);
        }
    }
    struct sigaction action {};
    action.sa_handler = on_fatal_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_ONSTACK;
    for (int i = 0; i < kSignalCount; ++i) {
        // A repeated install refreshes the settings but must not save on_fatal_signal over the
        // original handlers.
        struct sigaction* previous = g_installed ? nullptr : &g_previous[i];
        if (sigaction(kSignals[i], &action, previous) != 0) return false;
    }
    g_installed = true;
    return true;
}

void crash_filter_remove() {
    if (!g_installed) return;
    for (int i = 0; i < kSignalCount; ++i) sigaction(kSignals[i], &g_previous[i], nullptr);
    g_installed = false;
}

}  // namespace winsys
