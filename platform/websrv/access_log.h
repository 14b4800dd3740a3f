// The access log's lines on their way to the file.
//
// Every I/O thread gathers the lines it makes in a buffer of its own,
// numbered in the order they were made; one writer thread appends them to
// the file in that order twice a second and when the log closes. A line is
// in the file within a second; a stop loses none, a crash at most the last
// second's lines.
#pragma once

#include <cstdio>
#include <string>

namespace websrv {

// Starts the writer for the open file (which it owns from now on and closes
// at access_log_close); nothing while a writer runs.
void access_log_open(std::FILE *file);
// Whether a writer runs.
bool access_log_is_open();
// Queues one line (no line end) from any thread; nothing while closed.
void access_log_put(std::string line);
// Writes what is queued, stops the writer and closes the file.
void access_log_close();

}  // namespace websrv
