// A fresh temporary folder per test, removed with its content.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>

namespace nv::testing {

struct temp_dir {
  std::filesystem::path path;
  temp_dir() {
    std::string t = (std::filesystem::temp_directory_path() / "nvcore_XXXXXX").string();
    path = ::mkdtemp(t.data());
  }
  ~temp_dir() { std::filesystem::remove_all(path); }
  temp_dir(const temp_dir&) = delete;
  temp_dir& operator=(const temp_dir&) = delete;
};

}  // namespace nv::testing
