// Crash filter: on a fatal signal (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT)
// append a crash record to "crash.log", report it to the event log (the
// system log) and end the process.
//
// The record is the time in common log format, a blank, the program text,
// CR LF, the description of what was running (from the describer, e.g. the
// agent kernel's current action) and the signal, each ended by CR LF.  Only
// async-signal-safe calls are made in the handler.  The process then ends
// with the signal, as recovering after memory corruption is unsafe; a
// service that should come back is restarted by the service backend.
#pragma once

#include <cstddef>
#include <ctime>
#include <string>

namespace winsys {

struct CrashFilterSettings {
    std::string log_path = "crash.log";  // relative paths are taken from the current folder at install
    std::string program_text = "nvsock with xitami v2.5b3";
    // Returns a NUL-terminated text that stays valid (a static buffer kept
    // up to date); called inside the signal handler, so it must not
    // allocate or lock.  nullptr: no description.
    const char* (*describe)() = nullptr;
    bool copy_to_stderr = true;
    bool to_event_log = true;
};

bool crash_filter_install(const CrashFilterSettings& settings);
void crash_filter_remove();

// Formats a crash record into the buffer (what the handler writes);
// returns its length.  `utc_offset_seconds` is the local time's offset.
std::size_t crash_record_format(char* buffer, std::size_t size, std::time_t when, long utc_offset_seconds,
                                const char* program_text, const char* description, int signal_number);

}  // namespace winsys
