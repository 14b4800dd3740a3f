// Runs a fuzz target over its seed corpus (files or folders given on the
// command line) without the fuzzing engine, so that ordinary builds keep
// the targets working.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace fs = std::filesystem;

static void run_file(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::vector<uint8_t> bytes(std::istreambuf_iterator<char>(f), {});
  LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
  // Every prefix too: the readers must cope with input cut anywhere.
  for (size_t n = 0; n < bytes.size(); ++n) LLVMFuzzerTestOneInput(bytes.data(), n);
}

int main(int argc, char** argv) {
  int files = 0;
  for (int i = 1; i < argc; ++i) {
    fs::path arg(argv[i]);
    if (fs::is_directory(arg)) {
      for (const auto& entry : fs::directory_iterator(arg))
        if (entry.is_regular_file()) run_file(entry.path()), ++files;
    } else if (fs::is_regular_file(arg)) {
      run_file(arg), ++files;
    } else {
      std::fprintf(stderr, "no such corpus: %s\n", argv[i]);
      return 2;
    }
  }
  std::printf("%d corpus files run\n", files);
  return files > 0 ? 0 : 2;
}
