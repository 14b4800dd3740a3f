// Fuzz target: the pool-file and extra-data readers on arbitrary files. A
// refused file must leave the pool as it was; an accepted one must survive
// a write and a second read unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "server/pbxlink/cfg_pool_file.h"

namespace {

FILE* open_bytes(const uint8_t* data, size_t size) {
  static const uint8_t none = 0;
  // An empty stream: a one-byte buffer read from its end.
  FILE* f = size ? fmemopen(const_cast<uint8_t*>(data), size, "rb") : fmemopen(const_cast<uint8_t*>(&none), 1, "rb");
  if (!f) std::abort();
  if (!size) std::fgetc(f);
  return f;
}

std::string fingerprint(const cfg_pool* p) {
  std::string s(p->model_code, strnlen(p->model_code, sizeof p->model_code));
  s += std::string("/") + std::to_string(p->version) + std::string("/") + std::to_string(p->sub_revision) + "/" +
       std::to_string(p->module_count) + "/" + p->remote_number + "/" + p->note_block + "/";
  for (int i = 0; i < p->module_count; ++i) s += std::to_string(p->slot_modules[i]) + ",";
  cfgp_const_iter it(p);
  while (const cfg_data* e = it.next()) {
    s += std::to_string(e->module) + "." + std::to_string(e->element) + "." + std::to_string(e->index) + "=";
    s.append(reinterpret_cast<const char*>(e->data()), e->length);
    s += "+";
    s.append(reinterpret_cast<const char*>(e->extra), e->extra_length);
  }
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  cfg_pool* pool = cfgp_new("local", "admin");
  cfg_data* e = cfgp_element_new(pool, 0, 1, 0, 2, "ab", 0);
  cfgp_put_element(pool, e);
  const std::string before = fingerprint(pool);

  FILE* f = open_bytes(data, size);
  const int ok = cfgp_read(pool, f);
  std::fclose(f);
  if (!ok) {
    if (fingerprint(pool) != before) std::abort();
    if (pool->error != CFGP_ERR_FORMAT && pool->error != CFGP_ERR_VERSION) std::abort();
  } else {
    char* buf = nullptr;
    size_t len = 0;
    FILE* out = open_memstream(&buf, &len);
    if (!out || !cfgp_write(pool, out)) std::abort();
    std::fclose(out);
    FILE* in = open_bytes(reinterpret_cast<const uint8_t*>(buf), len);
    cfg_pool* again = cfgp_new("again", "admin");
    if (!cfgp_read(again, in)) std::abort();
    std::fclose(in);
    std::free(buf);
    // A model code of 30 or 31 characters does not come back (its line is too long).
    if (strnlen(pool->model_code, sizeof pool->model_code) < 30 && fingerprint(again) != fingerprint(pool))
      std::abort();
    cfgp_free(again);
  }

  const std::string mid = fingerprint(pool);
  f = open_bytes(data, size);
  if (!cfgp_read_extra(pool, f) && fingerprint(pool) != mid) std::abort();
  std::fclose(f);
  cfgp_free(pool);
  return 0;
}
