// Counted memory blocks of the utility kit.
//
// Every block handed out by sfl_block_alloc carries a small header so that
// the kit can count allocations and frees and, while tracking is on, list
// and release the blocks still alive.  Tracking is on at start; the server
// switches it off for the whole run, after which only the counters move.
#pragma once

#include <cstddef>

// A block of at least `size` bytes (zeroed), or nullptr when memory runs out.
void* sfl_block_alloc(std::size_t size);
// Frees a block of sfl_block_alloc or sfl_text_dup; nullptr is ignored.
void sfl_block_free(void* block);
// A copy of the NUL-terminated text in a counted block; nullptr gives nullptr.
char* sfl_text_dup(const char* text);

// Switches the list of live blocks off (blocks already listed stay listed
// until they are freed); the allocation and free counters keep counting.
void sfl_alloc_tracking_off();
void sfl_alloc_tracking_on();
bool sfl_alloc_tracking_is_on();

// Frees every block that was allocated while tracking was on and is still
// alive; blocks allocated with tracking off are not known and stay alive.
void sfl_alloc_release_all();

// Counts since the start of the process (what a console run prints as
// "Allocs=%ld frees=%ld").
long sfl_alloc_count();
long sfl_free_count();
// Number of tracked blocks still alive.
long sfl_alloc_live_tracked();
