/*
 * Turns call records received from the PBX into bill_record entries, or keeps received blocks as
 * plain bytes, in pools that a registry finds by name. A reader of the stream takes one record
 * with bill_pool_add_record and steps on by bill_record_size. Both append paths raise the same
 * count and change_time only after the list has taken the entry. Clearing drops the entries and
 * rewinds the read cursor but keeps the name and the ring fill values.
 */
#include "server/pbxlink/bill_pool.h"

#include <cstring>
#include <new>

#include "server/pbxlink/name_registry.h"

bill_pool* bill_pool_new(const char* name) {
  auto* pool = new (std::nothrow) bill_pool;
  if (!pool) return nullptr;
  pool->name = name ? name : "";
  pool->change_time = time(nullptr);
  return pool;
}

void bill_pool_clear(bill_pool* pool) {
  pool->records.clear();
  pool->raws.clear();
  pool->count = 0;
  pool->read_position = 0;
}

void bill_pool_free(bill_pool* pool) { delete pool; }

static uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
static uint32_t le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

size_t bill_record_size(const uint8_t* record, size_t avail) { return avail ? static_cast<size_t>(record[0]) + 1 : 0; }

int bill_pool_add_record(bill_pool* pool, const uint8_t* p, size_t avail, int long_form) {
  if (!pool || !p || avail < BILL_RECORD_MIN) return 0;
  const size_t L = p[0];
  // L = 20 gives the smallest accepted record of 21 bytes, which keeps the fixed reads up to p[20]
  // inside it.
  if (L + 1 > avail || L + 1 < BILL_RECORD_MIN) return 0;
  bill_record r;
  r.timestamp = le32(p + 1);
  uint16_t w = le16(p + 5);
  r.id = w & 0x1FFF;
  r.incoming = (w >> 13) & 1;
  r.user = p[7];
  r.line = p[8];
  r.s0 = p[9];
  r.extra_word = le16(p + 10);
  r.duration = le32(p + 12);
  // The high word comes first: bytes 01 00 02 00 from offset 16 give 0x10002 = 65538 in the long
  // form and 2 in the short one.
  r.units = long_form ? static_cast<uint32_t>(le16(p + 16)) << 16 | le16(p + 18) : le16(p + 18);
  const size_t n = p[20];
  r.number_length = static_cast<uint8_t>(n);
  // The number runs from offset 21 up to its zero byte, inside the record.
  size_t k = 0;
  for (size_t i = 21; i <= L && p[i] && k < sizeof r.number - 1; ++i) r.number[k++] = static_cast<char>(p[i]);
  // With n = 5 and L = 35 the project starts at offset 27 and takes 8 bytes, 27 to 34; the byte at
  // L is left out. The test keeps the unsigned subtraction from wrapping.
  if (L > n + 21) {
    size_t len = L - n - 22;
    if (len > sizeof r.project - 1) len = sizeof r.project - 1;
    std::memcpy(r.project, p + n + 22, len);
    r.project[strnlen(r.project, len)] = 0;
  }
  try {
    pool->records.push_back(r);
  } catch (const std::bad_alloc&) {
    return 0;
  }
  ++pool->count;
  pool->change_time = time(nullptr);
  return 1;
}

void bill_pool_add_raw(bill_pool* pool, size_t count, const void* bytes) {
  bill_raw_record rec;
  try {
    if (bytes && count) {
      const auto* b = static_cast<const uint8_t*>(bytes);
      rec.bytes.assign(b, b + count);
    }
  } catch (const std::bad_alloc&) {
    rec.bytes.clear();  // a record of 0 bytes is kept
  }
  try {
    pool->raws.push_back(std::move(rec));
  } catch (const std::bad_alloc&) {
    return;
  }
  ++pool->count;
  pool->change_time = time(nullptr);
}

void bill_pool_set_ring_state(bill_pool* pool, int fill_max, int fill_level) {
  pool->fill_max = fill_max;
  pool->fill_level = fill_level;
}

struct bill_pool_registry : name_registry<bill_pool, bill_pool_free> {};

bill_pool_registry* bill_pool_registry_new() { return new (std::nothrow) bill_pool_registry; }

void bill_pool_registry_free(bill_pool_registry* registry) { delete registry; }

bill_pool* bill_pool_registry_add(bill_pool_registry* registry, const char* name) {
  if (!registry || !name) return nullptr;
  bill_pool* pool = bill_pool_new(name);
  return pool && registry->add(pool) ? pool : nullptr;
}

bill_pool* bill_pool_find(const bill_pool_registry* registry, const char* name) {
  return registry ? registry->find(name) : nullptr;
}
