// Opens the library named by the first argument, lets it keep a block in its
// global and closes it again; with "own" as the second argument the program
// also loses a block of its own. The leak check at exit decides the exit code.
#include <dlfcn.h>

#include <cstdio>
#include <cstring>

namespace {
// Written once, so that the lost block's pointer is really gone.
void* volatile lost = nullptr;
}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  void* module = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (!module) {
    std::fprintf(stderr, "%s\n", dlerror());
    return 2;
  }
  auto fill = reinterpret_cast<void (*)()>(dlsym(module, "nv_leak_module_fill"));
  if (!fill) return 2;
  fill();
  dlclose(module);
  if (argc > 2 && std::strcmp(argv[2], "own") == 0) {
    lost = new char[64];
    lost = nullptr;
  }
  return 0;
}
