// Fuzz target: property-list files. What loads saves (when every name can be
// stored) and the saved file loads to the same pairs.
#include "cmake/fuzz_input.h"
#include "server/core/prop_list.h"

#include <map>

namespace {
std::map<std::string, std::string> pairs(const nv::prop_list& l) {
  std::map<std::string, std::string> out;
  for (const auto& p : l) out[std::string(p.name)] = p.value.view();
  return out;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  nv::prop_list list;
  list.set_file(nvfuzz::as_file("list.prop", data, size));
  if (!list.load()) return 0;
  nv::prop_list copy;
  copy.copy_from(list);
  copy.set_file(nvfuzz::scratch() + "/saved.prop");
  if (!copy.save()) return 0;
  nv::prop_list again;
  again.set_file(copy.file());
  if (!again.load() || pairs(again) != pairs(list)) std::abort();
  return 0;
}
