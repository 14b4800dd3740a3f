// Keeps every shared library a test program loads mapped until the program
// exits. A library that keeps a block in one of its globals and is closed
// (graphics drivers that the window system or a web engine loads and unloads
// again) takes the only reference to that block with it, and the leak check
// at exit then reports the block as a leak of an unknown module, which no
// suppression can name. With the library kept, the block is still referenced
// and nothing is reported; a block that our own code loses is still a leak.
// Linked into the test programs that load QtWebEngine (cmake/nv_qt.cmake);
// the executable's definition comes before the C library's in every lookup.
#include <dlfcn.h>

extern "C" int dlclose(void*) { return 0; }
