// Fuzz target: the key template file buttons.tpl. Any file loads into the
// store (a malformed one leaves it empty) and the filled-in store saves.
#include "cmake/fuzz_input.h"
#include "server/pbxmodel/pbx_btntpl.h"

#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool in_scratch = chdir(nvfuzz::scratch().c_str()) == 0;
  if (!in_scratch) std::abort();
  nvfuzz::as_file("buttons.tpl", data, size);
  pbxbtntp_create("buttons.tpl");
  pbxbtntp_load();
  (void)pbxbtntp_pool();
  pbxbtntp_save();
  pbxbtntp_free();
  return 0;
}
