// Fuzz target: parameter lines (the request lines of the control port and
// the job steps' arguments): the line parser and the pair cursor.
#include "cmake/fuzz_input.h"
#include "server/core/param_line.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string line = nvfuzz::text(data, size);
  nv::param_set set;
  set.parse(line);
  for (const auto& p : set.params()) (void)set.get(p.name);
  (void)set.get_int("id");
  nv::safe_string word(64, 32), key(64, 32), value(64, 32);
  if (auto cursor = nv::kv_line::open(line, word)) {
    size_t last = 0;
    while (cursor->next(key, value) == 1) {
      if (cursor->position() <= last && last != 0) std::abort();  // always moves on
      last = cursor->position();
    }
  }
  return 0;
}
