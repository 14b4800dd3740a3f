// Fuzz target: cron patterns against dates and times taken from the input.
#include "cmake/fuzz_input.h"
#include "server/core/cron.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 6) return 0;
  long date = 19700101 + (data[0] % 80) * 10000 + (data[1] % 12) * 100 + data[2] % 31;
  long time = (data[3] % 24) * 1000000 + (data[4] % 60) * 10000 + (data[5] % 60) * 100;
  (void)nv::cron_match(nvfuzz::text(data + 6, size - 6), date, time);
  return 0;
}
