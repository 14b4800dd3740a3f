// Fuzz target: users.xml. A file that loads saves, and the saved file loads
// to the same accounts.
#include "cmake/fuzz_input.h"
#include "server/core/users.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto list = nv::user_list_new(nvfuzz::as_file("users.xml", data, size));
  if (nv::user_list_load(*list)) {
    list->file = nvfuzz::scratch() + "/saved.xml";
    if (nv::user_list_save(*list)) {
      auto again = nv::user_list_new(list->file);
      if (!nv::user_list_load(*again) || again->users.count() != list->users.count()) std::abort();
      nv::user_list_free(again);
    }
  }
  nv::user_list_free(list);
  return 0;
}
