/*
 * Reads and writes typed values in pool elements, which are plain byte strings with an 8-bit
 * length. Getters look an element up, check its length and decode it; setters first ask may_write,
 * then compare with the stored bytes and build a new element only when something differs. The
 * ensure functions guarantee a minimum size and hand out the element itself for direct editing.
 * Texts pass through one byte-swapping table in both directions. The functions here take module,
 * element, index, while cfgp_find and cfgp_element_new take the index first; the compiler cannot
 * notice a mix-up.
 */
#include "server/pbxlink/cfgp_access.h"

#include <cstring>
#include <new>

#include "server/pbxlink/pbxlink_log.h"

// ---------------------------------------------------------------- characters

// The PBX stores texts in code page 437; its seven German letters map to
// their Latin-1 places. The mapping swaps each pair both ways, so the bytes
// at the Latin-1 places (and the C1 controls at the PBX places) also travel
// and come back unchanged.
static constexpr uint8_t kPairs[7][2] = {{0x81, 0xFC}, {0x84, 0xE4}, {0x8E, 0xC4}, {0x94, 0xF6},
                                         {0x99, 0xD6}, {0x9A, 0xDC}, {0xE1, 0xDF}};

// No byte occurs in two pairs, so applying the swap twice restores the input: 0x81 gives 0xFC and
// 0xFC gives 0x81. A Latin-1 0xE1 is therefore stored as 0xDF and comes back as 0xE1. A new pair
// must not reuse a listed byte.
static uint8_t swap_char(uint8_t c) {
  for (const auto& p : kPairs) {
    if (c == p[0]) return p[1];
    if (c == p[1]) return p[0];
  }
  return c;
}

uint8_t pbx_char_to_latin1(uint8_t c) { return swap_char(c); }
uint8_t latin1_char_to_pbx(uint8_t c) { return swap_char(c); }

// Works byte by byte at equal positions, so target and source may be the same buffer. It adds no
// terminator; callers provide the zero.
static void convert(char* target, const char* source, size_t n) {
  for (size_t i = 0; i < n; ++i) target[i] = static_cast<char>(swap_char(static_cast<uint8_t>(source[i])));
}

void pbx_text_to_latin1(char* target, const char* source, size_t n) { convert(target, source, n); }
void latin1_to_pbx_text(char* target, const char* source, size_t n) { convert(target, source, n); }

static char* convert_buf(const char* source, int length, char* buffer, size_t size, int* out_length) {
  if (!source) source = "";
  if (length < 0) length = static_cast<int>(std::strlen(source));
  // The full length, even if the buffer is too small, so a caller can detect a cut: length 10 into
  // size 8 converts 7 bytes and reports 10.
  if (out_length) *out_length = length;
  if (!buffer) {
    // The size argument is ignored when the function allocates, so such a result is not cut.
    size = static_cast<size_t>(length) + 1;
    buffer = new (std::nothrow) char[size];
    if (!buffer) return nullptr;
  }
  // Must come before the subtraction below, where size - 1 would wrap round to a huge value.
  if (size == 0) return buffer;
  std::memset(buffer, 0, size);
  size_t n = static_cast<size_t>(length) < size - 1 ? static_cast<size_t>(length) : size - 1;
  convert(buffer, source, n);
  return buffer;
}

char* pbx_text_to_latin1_buf(const char* source, int length, char* buffer, size_t size, int* out_length) {
  return convert_buf(source, length, buffer, size, out_length);
}

char* latin1_to_pbx_text_buf(const char* source, int length, char* buffer, size_t size, int* out_length) {
  return convert_buf(source, length, buffer, size, out_length);
}

const char* pbx_text_to_latin1_static(const char* source, size_t n) {
  static char buf[256];
  std::memset(buf, 0, sizeof buf);
  // A text that is too long gives an empty result, not a shortened one. The buffer was cleared
  // first, so the result is terminated in either case.
  if (n <= 254 && source) convert(buf, source, n);
  return buf;
}

std::string pbx_text_to_latin1_str(const std::string& pbx) {
  std::string out(pbx.size(), '\0');
  convert(out.data(), pbx.data(), pbx.size());
  return out;
}

// The swap is its own inverse, so one function serves both directions.
std::string latin1_to_pbx_text_str(const std::string& latin1) { return pbx_text_to_latin1_str(latin1); }

// ---------------------------------------------------------------- getters

int cfgp_get_word(const cfg_pool* pool, int module, int element, int index, uint16_t& out, uint16_t def) {
  // Set before the first exit, so out is defined on a missing element and on a wrong length alike.
  out = def;
  const cfg_data* e = cfgp_find(pool, index, module, element);
  if (!e) return 0;
  // Length 3 is the two value bytes plus the zero byte; 4 is accepted as well. Bytes 34 12 00 read
  // as 0x1234, and bytes after the second are ignored.
  if (e->length != 3 && e->length != 4) {
    pbxlink_log("error: %i %i %i %i wrong dl, nvword expected\n", module, element, index, e->length);
    return 0;
  }
  const uint8_t* d = e->data();
  out = static_cast<uint16_t>(d[0] | d[1] << 8);
  return 1;
}

int cfgp_get_dword(const cfg_pool* pool, int module, int element, int index, uint32_t& out, uint32_t def) {
  out = def;
  const cfg_data* e = cfgp_find(pool, index, module, element);
  if (!e) return 0;
  // Length 5 is what the setter writes; 4 and 6 are accepted, and the value comes from the first
  // four bytes.
  if (e->length < 4 || e->length > 6) {
    pbxlink_log("error: %i %i %i %i wrong dl, nvdword expected\n", module, element, index, e->length);
    return 0;
  }
  const uint8_t* d = e->data();
  // Widened before the shift, since an int shifted by 24 could run into its sign bit.
  out = static_cast<uint32_t>(d[0]) | static_cast<uint32_t>(d[1]) << 8 | static_cast<uint32_t>(d[2]) << 16 |
        static_cast<uint32_t>(d[3]) << 24;
  return 1;
}

int cfgp_get_byte(const cfg_pool* pool, int module, int element, int index, uint8_t& out, uint8_t def) {
  out = def;
  const cfg_data* e = cfgp_find(pool, index, module, element);
  if (!e) return 0;
  // The value byte plus the zero byte; longer elements pass and give their first byte.
  if (e->length < 2) {
    pbxlink_log("%i %i %i %i wrong dl, at least two bytes expected\n", module, element, index, e->length);
    return 0;
  }
  out = e->data()[0];
  return 1;
}

int cfgp_get_string(const cfg_pool* pool, int module, int element, int index, std::string& out) {
  out.clear();
  const cfg_data* e = cfgp_find(pool, index, module, element);
  if (!e) return 0;
  const char* d = reinterpret_cast<const char*>(e->data());
  // Bounded by the element length, so a text without a terminating zero is read to its end and no
  // further.
  size_t n = strnlen(d, e->length);
  out.assign(n, '\0');
  convert(out.data(), d, n);
  return 1;
}

int cfgp_get_bytes(const cfg_pool* pool, int module, int element, int index, void* buffer, size_t n) {
  const cfg_data* e = cfgp_find(pool, index, module, element);
  if (!e) {
    if (n) std::memset(buffer, 0, n);
    return 0;
  }
  size_t len = e->length;
  // Both n and n + 1 are normal, with or without the added zero byte. Other lengths are logged but
  // still copied.
  if (len != n && len != n + 1)
    pbxlink_log("%i %i %i: %i wrong dl, %i expected\n", module, element, index, e->length, static_cast<int>(n));
  // If the element is shorter than n, the rest of the buffer keeps what the caller had in it; only
  // a missing element zero-fills.
  size_t copy = len < n ? len : n;
  if (copy) std::memcpy(buffer, e->data(), copy);
  return 1;
}

// ---------------------------------------------------------------- setters

// Steps 1a and 1b of every setter: 1 when the caller may go on to compare
// and store, with *found the existing element or null.
// Reads only: a setter that stores nothing leaves a shared table shared.
static bool may_write(const cfg_pool* pool, int module, int element, int index, int only_if_missing,
                      const cfg_data** found) {
  const cfg_data* e = cfgp_find(pool, index, module, element);
  *found = e;
  if (!e) return true;
  // Tested ahead of CFG_OUTSIDE, so a caller that merely supplies defaults causes no log entry.
  if (only_if_missing) return false;
  if (e->flags & CFG_OUTSIDE) {
    pbxlink_log("OUTSIDE CHANGE: %i %i %i\n", module, element, index);
    return false;
  }
  return true;
}

// Builds the element in place of any old one and marks it changed.
static int store_new(cfg_pool* pool, int module, int element, int index, const void* bytes, int n) {
  // Callers keep n at 254 or less: then the zero byte fits the array and n + 1 fits the 8-bit
  // length.
  uint8_t copy[256];
  if (n) std::memcpy(copy, bytes, n);
  copy[n] = 0;
  // The zero byte is already counted in n + 1, hence the final 0 that asks for no further one.
  cfg_data* e = cfgp_element_new(pool, index, module, element, n + 1, copy, 0);
  if (!e) return 0;
  e->flags = CFG_CHANGED;
  cfgp_put_element(pool, e);
  return 1;
}

int cfgp_set_word(cfg_pool* pool, int module, int element, int index, uint16_t value, int only_if_missing) {
  const cfg_data* e;
  if (!may_write(pool, module, element, index, only_if_missing, &e)) return 0;
  // An equal value in a 4-byte element does not count as unchanged; it is rewritten in the 3-byte
  // layout.
  if (e && e->length == 3 && (e->data()[0] | e->data()[1] << 8) == value) return 0;
  uint8_t b[2] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)};
  return store_new(pool, module, element, index, b, 2);
}

int cfgp_set_dword(cfg_pool* pool, int module, int element, int index, uint32_t value, int only_if_missing) {
  const cfg_data* e;
  if (!may_write(pool, module, element, index, only_if_missing, &e)) return 0;
  uint8_t b[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value >> 16),
                  static_cast<uint8_t>(value >> 24)};
  // Compares in stored byte order, and only the 5-byte layout can match.
  if (e && e->length == 5 && std::memcmp(e->data(), b, 4) == 0) return 0;
  return store_new(pool, module, element, index, b, 4);
}

int cfgp_set_byte(cfg_pool* pool, int module, int element, int index, uint8_t value, int only_if_missing) {
  const cfg_data* e;
  if (!may_write(pool, module, element, index, only_if_missing, &e)) return 0;
  if (e && e->length == 2 && e->data()[0] == value) return 0;
  return store_new(pool, module, element, index, &value, 1);
}

int cfgp_set_string(cfg_pool* pool, int module, int element, int index, const char* latin1, int only_if_missing) {
  if (!latin1) latin1 = "";
  size_t n = std::strlen(latin1);
  if (n > 254) return 0;  // the text and its zero byte must fit the 8-bit length
  const cfg_data* e;
  if (!may_write(pool, module, element, index, only_if_missing, &e)) return 0;
  char work[256] = {};
  // Converted before the comparison because the element holds PBX characters: a Latin-1 0xC4 has
  // to be compared as 0x8E.
  convert(work, latin1, n);
  if (e && e->length == n + 1 && std::memcmp(e->data(), work, n) == 0) return 0;
  return store_new(pool, module, element, index, work, static_cast<int>(n));
}

int cfgp_set_bytes(cfg_pool* pool, int module, int element, int index, const void* data, size_t n,
                   int only_if_missing) {
  if (n > 254 || (n && !data)) return 0;  // n bytes and the zero byte must fit
  const cfg_data* e;
  if (!may_write(pool, module, element, index, only_if_missing, &e)) return 0;
  // An element of exactly n bytes, without the zero byte, also counts as unchanged if its content
  // matches.
  if (e && (e->length == n || e->length == n + 1) && (n == 0 || std::memcmp(e->data(), data, n) == 0)) return 0;
  if (!e) return store_new(pool, module, element, index, data, static_cast<int>(n));
  // Rewrite the existing element (it keeps its place, extra data and marks);
  // its storage is replaced, never written past.
  uint8_t copy[256];
  if (n) std::memcpy(copy, data, n);
  copy[n] = 0;
  // Looked up again through the writable pool, because may_write searched it as const. Placed
  // after the comparison so that an unchanged value asks for no writable element.
  cfg_data* w = cfgp_find(pool, index, module, element);
  if (!cfgp_element_set_data(pool, w, copy, static_cast<int>(n) + 1, 0)) return 0;
  // Other flag bits survive here, whereas store_new sets the flags to CFG_CHANGED alone.
  w->flags = static_cast<uint8_t>((w->flags | CFG_CHANGED) & ~CFG_OUTSIDE);
  return 1;
}

// ---------------------------------------------------------------- ensure

// Builds an element of n data bytes plus the zero byte from init (n bytes)
// in place of any old one; its flags are 0 apart from a kept CFG_MARKED.
static cfg_data* build(cfg_pool* pool, int module, int element, int index, const uint8_t* init, int n) {
  // The final 1 requests the added zero byte, so the element ends up n + 1 long.
  cfg_data* e = cfgp_element_new(pool, index, module, element, n, init, 1);
  if (!e) return nullptr;
  cfgp_put_element(pool, e);
  return e;
}

// Returns an element whose length lies in the accepted range as it is. Otherwise a new one is
// built from fill, or from zeros, and old content is carried over just for the lengths copy_a and
// copy_b; with any other length it is lost. The range must include n + 1, the length built here,
// or each call would build the element anew. A value of -1 matches no length and so disables
// copying.
static cfg_data* ensure_record(cfg_pool* pool, int module, int element, int index, int n, int accept_min,
                               int accept_max, const uint8_t* fill, int copy_a, int copy_b) {
  cfg_data* e = cfgp_find(pool, index, module, element);
  if (e && e->length >= accept_min && e->length <= accept_max) return e;
  uint8_t buf[256] = {};
  // fill must supply n bytes.
  if (fill) std::memcpy(buf, fill, n);
  // Has to happen before build, which puts a new element in place of e. The copy lengths in use
  // are below n, so the data fits.
  if (e && (e->length == copy_a || e->length == copy_b)) std::memcpy(buf, e->data(), e->length);
  return build(pool, module, element, index, buf, n);
}

// A 40-byte element keeps its 40 bytes and gains zeros up to 47, plus the zero byte; a 45-byte one
// starts again from zeros.
cfg_data* cfgp_ensure_record_47(cfg_pool* pool, int module, int element, int index) {
  return ensure_record(pool, module, element, index, 47, 47, 48, nullptr, 40, 44);
}

// Longer elements are accepted up to the maximum length, so just shorter ones are rebuilt; of
// those, lengths 29 and 30 keep their content.
cfg_data* cfgp_ensure_record_37(cfg_pool* pool, int module, int element, int index) {
  return ensure_record(pool, module, element, index, 37, 37, 255, nullptr, 29, 30);
}

cfg_data* cfgp_ensure_record_24(cfg_pool* pool, int module, int element, int index) {
  uint8_t fill[24];
  std::memset(fill, 0xFF, sizeof fill);
  return ensure_record(pool, module, element, index, 24, 24, 25, fill, -1, -1);
}

cfg_data* cfgp_ensure_record_13(cfg_pool* pool, int module, int element, int index) {
  uint8_t fill[13] = {};
  // Keeps the low byte of the index: 260 is stored as 4. The defaults apply to newly built
  // elements; an accepted one is returned without them.
  fill[0] = static_cast<uint8_t>(index);
  fill[3] = 1;
  fill[11] = 1;
  return ensure_record(pool, module, element, index, 13, 13, 14, fill, -1, -1);
}

cfg_data* cfgp_ensure_record_30(cfg_pool* pool, int module, int element, int index) {
  uint8_t fill[30] = {};
  fill[2] = 0x01;
  fill[3] = 0x09;
  return ensure_record(pool, module, element, index, 30, 30, 31, fill, -1, -1);
}

cfg_data* cfgp_ensure_record_32(cfg_pool* pool, int module, int element, int index) {
  uint8_t fill[32] = {};
  fill[2] = 0x01;
  return ensure_record(pool, module, element, index, 32, 32, 33, fill, -1, -1);
}

cfg_data* cfgp_ensure_record_10(cfg_pool* pool, int module, int element, int index) {
  uint8_t fill[10] = {};
  fill[0] = 0xFF;
  return ensure_record(pool, module, element, index, 10, 10, 11, fill, -1, -1);
}

cfg_data* cfgp_ensure_record_10_text(cfg_pool* pool, int module, int element, int index) {
  cfg_data* e = ensure_record(pool, module, element, index, 10, 10, 11, nullptr, -1, -1);
  // Done for existing elements too, so a caller can treat the data as a terminated string.
  if (e) e->data()[9] = 0;  // a text of at most 9 characters
  return e;
}

// Unlike ensure_record this accepts any length from n up and keeps the whole old content when it
// has to grow. existed becomes 1 only if the element was returned as it was; a grown one reports 0
// like a new one.
cfg_data* cfgp_ensure_len(cfg_pool* pool, int module, int element, int index, int n, int* existed) {
  if (existed) *existed = 0;
  // 254 is the limit because build adds a zero byte and the length has 8 bits.
  if (n < 0 || n > 254) return nullptr;
  cfg_data* e = cfgp_find(pool, index, module, element);
  if (e && e->length >= n) {
    if (existed) *existed = 1;
    return e;
  }
  uint8_t buf[256] = {};
  if (e) std::memcpy(buf, e->data(), e->length);
  return build(pool, module, element, index, buf, n);
}

// Shorthands for callers that need not know whether the element was already there.
cfg_data* cfgp_ensure_len48(cfg_pool* p, int m, int e, int i) { return cfgp_ensure_len(p, m, e, i, 48, nullptr); }
cfg_data* cfgp_ensure_len35(cfg_pool* p, int m, int e, int i) { return cfgp_ensure_len(p, m, e, i, 35, nullptr); }
cfg_data* cfgp_ensure_len12(cfg_pool* p, int m, int e, int i) { return cfgp_ensure_len(p, m, e, i, 12, nullptr); }
cfg_data* cfgp_ensure_len8(cfg_pool* p, int m, int e, int i) { return cfgp_ensure_len(p, m, e, i, 8, nullptr); }
cfg_data* cfgp_ensure_len6(cfg_pool* p, int m, int e, int i) { return cfgp_ensure_len(p, m, e, i, 6, nullptr); }
cfg_data* cfgp_ensure_len3(cfg_pool* p, int m, int e, int i) { return cfgp_ensure_len(p, m, e, i, 3, nullptr); }

cfg_data* cfgp_ensure_len4_get(cfg_pool* pool, int module, int element, int index) {
  // Must be asked before the call below: existed is 0 for a grown element as well, and that one
  // has to keep its own first two bytes. Only an element that was missing gets 0xFF 0xFF.
  bool had = cfgp_find(pool, index, module, element) != nullptr;
  int existed = 0;
  cfg_data* e = cfgp_ensure_len(pool, module, element, index, 4, &existed);
  if (e && !existed && !had) e->data()[0] = e->data()[1] = 0xFF;
  return e;
}

cfg_data* cfgp_ensure_eib_record(cfg_pool* pool, int module, int element, int index) {
  // If the feature is on and the element was built for 37 bytes, it is 38 long and gets extended
  // to 39 plus the zero byte, with its content kept.
  int n = pool->features.get_int("eib_v2") ? 39 : 37;
  return cfgp_ensure_len(pool, module, element, index, n, nullptr);
}
