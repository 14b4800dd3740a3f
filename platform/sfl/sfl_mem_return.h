// Gives the memory the C allocator keeps after a burst of work back to the
// system.
//
// glibc keeps freed memory in its arenas for reuse: after an hour-like burst
// of requests a server holds many times its idle size, though it uses little
// of it. A returner thread looks at the process's CPU time every period;
// after a period of work (at least a fifth of one core) followed by a quiet
// one (below a twentieth), it has the allocator give its free pages back
// (malloc_trim, every arena). Within two periods of a burst's end the
// resident size is back near idle, and a steady light load never pays for a
// trim.
#pragma once

#include <chrono>
#include <cstddef>

// Returns the allocator's free pages to the system now (every arena).
void sfl_mem_return_free();

// Fixes the allocator's thresholds, before the server's threads start:
// blocks of 1 MB and more (large bodies, prints) are mapped on their own
// and unmapped when freed, and an arena keeps at most 256 KB free at its
// top. Left to itself glibc raises both after the first large block is
// freed (up to 32 MB and 64 MB), so that each thread's arena keeps tens of
// megabytes of freed top, which malloc_trim does not return for arenas
// other than the main one.
void sfl_mem_bounds_set();

// Starts the returner thread (nothing when it runs); stops and joins it.
void sfl_mem_returner_start(std::chrono::milliseconds period = std::chrono::seconds(5));
void sfl_mem_returner_stop();
// How often the returner has returned memory since the process started.
std::size_t sfl_mem_returns();
