// A library that keeps a block of its own in a global, as a graphics driver
// does: the block is referenced as long as the library is mapped.
#include <cstdlib>
#include <cstring>

namespace {
void* kept = nullptr;
}

extern "C" void nv_leak_module_fill() {
  kept = std::malloc(128);
  std::memset(kept, 1, 128);
}
