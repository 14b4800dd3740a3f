// Fuzz target: language (.lng) and help (.hlp) files; the first byte picks
// which. The input's bytes as a text are filled with the code's values, as
// any text of a language file is.
#include "cmake/fuzz_input.h"
#include "server/core/lang_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const char* name = data[0] & 1 ? "fuzz_de.hlp" : "fuzz_de.lng";
  nv::loc_table table;
  if (table.load_file(nvfuzz::as_file(name, data + 1, size - 1))) {
    (void)table.text("key");
  }
  std::string text = nvfuzz::text(data + 1, size - 1);
  (void)nv::loc_fill(text, {1, "x", 2.5, -7});
  return 0;
}
