// Fuzz target: the settings file nvsock.ini: loading, reading and saving.
#include "cmake/fuzz_input.h"
#include "server/core/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  nv::settings_load(nvfuzz::as_file("nvsock.ini", data, size));
  (void)nv::settings_get("device:interface", "serial,p,COM1");
  (void)nv::settings_get_int("server:portbase", "5000");
  (void)nv::settings_get_pbx_code();
  nv::settings_set("fuzz:key", "value");
  (void)nv::settings_save();
  nv::settings_free();
  return 0;
}
