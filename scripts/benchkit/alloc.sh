# The allocator a benchmark's nvsock runs with, by name (NV_BENCH_ALLOC):
# prints the environment for `env`, one assignment a word.
#   built     as the program is linked (the default; a release nvsock has
#             jemalloc, server/nvsock/allocator.cpp)
#   arenas2   glibc's malloc with at most two arenas (for a saved build
#             linked without jemalloc)
#   jemalloc  jemalloc with its defaults but for its purging thread and
#             freed pages returned within a second, loaded before the program
alloc_env() {
  local lib=/usr/lib/x86_64-linux-gnu
  case ${1:-built} in
    built) echo "NV_BENCH_ALLOC=built" ;;
    arenas2) echo "GLIBC_TUNABLES=glibc.malloc.arena_max=2" ;;
    jemalloc) echo "LD_PRELOAD=$lib/libjemalloc.so.2 MALLOC_CONF=background_thread:true,dirty_decay_ms:1000,muzzy_decay_ms:0" ;;
    *) echo "alloc_env: unknown allocator $1" >&2; return 1 ;;
  esac
}
