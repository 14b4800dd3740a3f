// Fuzz target: the external-data unpacker on event bodies of any bytes, with
// the formats the agents use and with formats taken from the input itself.
// A body that unpacks packs again to the same bytes.
#include "cmake/fuzz_input.h"
#include "platform/smt/sfl_exdr.h"

#include <cstring>
#include <span>
#include <vector>

namespace {

constexpr int max_fields = 8;

// Unpacks with copies into one target per letter, packs those again and
// compares (a body can be longer than its fields: only the part read).
void round_trip(const char* format, const uint8_t* body, size_t size) {
  size_t n = std::strlen(format);
  if (n > max_fields) return;
  std::uint64_t numbers[max_fields] = {};
  std::string texts[max_fields];
  std::vector<std::uint8_t> blobs[max_fields];
  std::vector<sfl_exdr_out> outs;
  for (size_t i = 0; i < n; ++i) {
    switch (format[i]) {
      case 's': outs.emplace_back(&texts[i]); break;
      case 'M':
      case 'H': outs.emplace_back(&blobs[i]); break;
      default: outs.emplace_back(&numbers[i]); break;
    }
  }
  int used = sfl_exdr_unpack_list(body, size, format, outs);
  if (used < 0) return;
  if (static_cast<size_t>(used) > size) std::abort();
  std::vector<sfl_exdr_in> ins;
  for (size_t i = 0; i < n; ++i) {
    switch (format[i]) {
      case 's': ins.emplace_back(texts[i]); break;
      case 'M':
      case 'H': ins.emplace_back(blobs[i]); break;
      default: ins.emplace_back(numbers[i]); break;
    }
  }
  std::vector<std::uint8_t> again(static_cast<size_t>(used) + 16);
  int packed = sfl_exdr_pack_list(again.data(), again.size(), format, ins);
  if (packed != used || std::memcmp(again.data(), body, static_cast<size_t>(used)) != 0) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const char* const formats[] = {"s", "sq", "q", "dqq", "bbmM", "dqqs", "dqmMq", "b", "sss", "qqqqs", "hH"};
  for (const char* f : formats) round_trip(f, data, size);
  // The first bytes as a format of their own, up to a NUL.
  const void* nul = std::memchr(data, 0, size < 9 ? size : 9);
  if (nul) {
    std::string format(reinterpret_cast<const char*>(data));
    size_t skip = format.size() + 1;
    round_trip(format.c_str(), data + skip, size - skip);
  }
  return 0;
}
