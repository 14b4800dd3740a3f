// Bill pools: named lists of the call-charge records read from the PBX (or
// of raw data blocks for traces and logs), with the PBX's ring-buffer
// fill values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <list>
#include <string>
#include <vector>

// One decoded call record.
struct bill_record {
  uint32_t timestamp = 0;  // seconds since 1996-01-01
  uint16_t id = 0;         // 13 bits
  uint8_t user = 0;        // extension slot
  uint8_t line = 0;
  uint8_t s0 = 0;
  uint16_t extra_word = 0;
  uint32_t duration = 0;  // seconds
  uint32_t units = 0;
  uint8_t number_length = 0;  // as received
  uint8_t incoming = 0;
  char number[32] = {};
  char project[16] = {};
};

// One raw data block.
struct bill_raw_record {
  std::vector<uint8_t> bytes;
};

// Smallest PBX call record: the length byte and offsets 1..20.
inline constexpr size_t BILL_RECORD_MIN = 21;

struct bill_pool {
  std::list<bill_record> records;   // arrival order (call records)
  std::list<bill_raw_record> raws;  // arrival order (raw blocks)
  std::string name;
  std::string second;  // kept empty
  int count = 0;
  int fill_max = -1;
  int fill_level = -1;
  size_t read_position = 0;  // the info service's rewind/next cursor
  int raw = 0;               // 1: the pool holds raw blocks
  time_t change_time = 0;
};

bill_pool* bill_pool_new(const char* name);
void bill_pool_clear(bill_pool* pool);
void bill_pool_free(bill_pool* pool);
// Decodes one PBX call record of avail received bytes (the record is its
// length byte L and L bytes more) and appends it: 1, or 0 when the record
// is shorter than its fields or than the bytes received.
int bill_pool_add_record(bill_pool* pool, const uint8_t* record, size_t avail, int long_form);
// Bytes a call record takes in the stream (L + 1), 0 when avail is 0.
size_t bill_record_size(const uint8_t* record, size_t avail);
void bill_pool_add_raw(bill_pool* pool, size_t count, const void* bytes);
void bill_pool_set_ring_state(bill_pool* pool, int fill_max, int fill_level);

// Registry (13 buckets keyed by name).
struct bill_pool_registry;
bill_pool_registry* bill_pool_registry_new();
void bill_pool_registry_free(bill_pool_registry* registry);
bill_pool* bill_pool_registry_add(bill_pool_registry* registry, const char* name);
bill_pool* bill_pool_find(const bill_pool_registry* registry, const char* name);
