// Helpers of the fuzz targets: the input as text, and a scratch folder of the
// process that an input can be written into as a file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace nvfuzz {

inline std::string text(const uint8_t* data, size_t size) {
  return std::string(reinterpret_cast<const char*>(data), size);
}

// A folder of this process below TMPDIR, removed when the process exits.
inline const std::string& scratch() {
  struct folder {
    std::string path;
    folder() {
      const char* t = std::getenv("TMPDIR");
      path = std::string(t && *t ? t : "/tmp") + "/nvfuzz.XXXXXX";
      if (!mkdtemp(path.data())) std::abort();
    }
    ~folder() {
      std::error_code ec;
      std::filesystem::remove_all(path, ec);
    }
  };
  static const folder dir;
  return dir.path;
}

// Writes the input to a file in the scratch folder; its path.
inline std::string as_file(const char* name, const uint8_t* data, size_t size) {
  std::string path = scratch() + "/" + name;
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) std::abort();
  if (size) std::fwrite(data, 1, size, f);
  std::fclose(f);
  return path;
}

}  // namespace nvfuzz
