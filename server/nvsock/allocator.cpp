// nvsock's settings of jemalloc, which the program is linked with (see
// CMakeLists.txt); the allocator reads them at its first call.
// - A background thread gives freed pages back to the system a second
//   after they were freed (dirty_decay_ms), straight away rather than first
//   as lazily freed pages (muzzy_decay_ms 0): after a burst of work the
//   resident size goes back down without the threads that freed the memory
//   having to run again.
// - Two arenas, and thread caches of blocks up to 1 KB only: each of the
//   server's forty-odd threads otherwise keeps its own cached blocks and
//   partly used pages, which no decay returns (30 s after three bursts of
//   mixed load, scripts/bench_threads: 2.2 to 2.5 times the idle size with
//   these settings, 2.9 to 3.1 times with jemalloc's own, 2.5 to 2.7 times
//   with glibc's malloc; a steady load runs faster than on glibc's, whose
//   arenas the server's threads contend for).
// - At most 32 cached blocks of a size in a thread's cache (200 by
//   default): a thread that has gone quiet after a burst keeps its cache
//   until it allocates again, and no decay reaches it (after every row of
//   scripts/bench_threads 1.76-1.79 times the idle size against 1.84-1.88
//   with 200, at no visible cost in CPU time per request).
extern "C" {
const char* malloc_conf =
    "background_thread:true,dirty_decay_ms:1000,muzzy_decay_ms:0,narenas:2,tcache_max:1024,"
    "tcache_nslots_small_max:32";
}
