// Configuration pools: the server's store of a PBX's configuration.
//
// A pool holds elements keyed by (module, element, index), each with up to
// 255 data bytes, optional extra bytes and flags. Elements live in a chained
// hash table of 1,571 buckets; every walk over a pool goes bucket by bucket
// and, inside a bucket, in insertion order (a replaced element keeps its
// predecessor's place); look-ups go through an index that grows with the
// pool. Pools have names and live in one registry.
//
// A copy of a pool shares its element table with the pool it was copied
// from until one of the two is written (copy on write): every access that
// may change an element (a find, an iterator or an operation on a pool that
// is not const) first gives the pool a table of its own; reads through a
// const pool never copy.
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "server/core/prop_list.h"

namespace nv {
struct user_object;  // the account the pool's element check is asked about
}
using nv::user_object;
struct pbx_info_block;  // the derived PBX model, owned by the pool, built elsewhere
struct cfg_pool;

// Element flags.
inline constexpr uint8_t CFG_CHANGED = 0x01;  // changed in the server, to be written to the PBX
inline constexpr uint8_t CFG_OUTSIDE = 0x02;  // changed from outside by a sync
inline constexpr uint8_t CFG_MARKED = 0x04;   // never written to the PBX

// Where a pool came from.
inline constexpr int ORIGIN_UNKNOWN = 0;
inline constexpr int ORIGIN_PBX = 1;
inline constexpr int ORIGIN_FILE = 2;

inline constexpr int CFGP_BUCKETS = 1571;
inline constexpr int CFGP_SLOTS = 15;
inline constexpr uint16_t CFGP_EMPTY_SLOT = 0x003F;
inline constexpr int CFGP_MAX_EXTRA = 127;  // longest extra data a pool file can carry

// File read error codes kept in cfg_pool::error.
inline constexpr int CFGP_ERR_FORMAT = 20;   // bad or unreadable file
inline constexpr int CFGP_ERR_VERSION = 26;  // file format version too new

// One configuration element. It is its own hash-table node.
struct cfg_data {
  cfg_data* next = nullptr;  // bucket chain
  cfg_data* prev = nullptr;
  uint16_t index = 0;
  uint8_t module = 0;
  uint8_t element = 0;
  uint8_t length = 0;  // data bytes, 0..255
  uint8_t flags = 0;
  uint8_t extra_length = 0;
  union {
    uint8_t inline_data[4];  // length 1..4
    uint8_t* heap_data;      // length 5..255, owned
  } store{};
  uint8_t* extra = nullptr;  // owned, extra_length bytes

  cfg_data() = default;
  cfg_data(const cfg_data&) = delete;
  cfg_data& operator=(const cfg_data&) = delete;
  ~cfg_data();

  uint8_t* data() { return length > 4 ? store.heap_data : store.inline_data; }
  const uint8_t* data() const { return length > 4 ? store.heap_data : store.inline_data; }
};

// Element check installed by the PBX model: nonzero when the user may access
// the element; mode 1 = read, 0 = write.
using cfgp_check_fn = int (*)(cfg_pool* pool, const user_object* user, int mode, int module, int element, int index);

// Frees a pbx_info_block; given by whoever builds the block.
using pbx_info_free_fn = void (*)(pbx_info_block*);
// A new block equal to the given one (null when it cannot be allocated).
using pbx_info_copy_fn = pbx_info_block* (*)(const pbx_info_block*);

// The pool's slot for its PBX information block. Pools copied from one
// another may share one block (copy on write, as their element tables):
// reads go through get(); whatever changes the block asks edit(), which
// first gives the pool a block of its own when the block is shared.
class cfg_info_slot {
 public:
  cfg_info_slot() = default;
  cfg_info_slot(const cfg_info_slot&) = delete;
  cfg_info_slot& operator=(const cfg_info_slot&) = delete;
  const pbx_info_block* get() const { return block_.get(); }
  explicit operator bool() const { return block_ != nullptr; }
  // Takes ownership of block (dropping the old one) with its free function;
  // without a copy function the block is never shared.
  void set(pbx_info_block* block, pbx_info_free_fn free_fn, pbx_info_copy_fn copy_fn = nullptr) {
    block_.reset();
    free_ = free_fn;
    copy_ = copy_fn;
    adopt(block);
  }
  // Reads other's block from now on (nothing when it cannot be copied on a
  // write).
  void share(const cfg_info_slot& other) {
    if (this == &other || !other.block_ || !other.copy_) return;
    block_ = other.block_;
    free_ = other.free_;
    copy_ = other.copy_;
  }
  // True while the block is shared with another pool.
  bool shared() const { return block_.use_count() > 1; }
  // The block to change, a copy of its own first when it is shared; null
  // without a block or when the copy cannot be allocated.
  pbx_info_block* edit();
  void reset() {
    block_.reset();
    free_ = nullptr;
    copy_ = nullptr;
  }

 private:
  void adopt(pbx_info_block* block);

  std::shared_ptr<pbx_info_block> block_;
  pbx_info_free_fn free_ = nullptr;
  pbx_info_copy_fn copy_ = nullptr;
};

// A derived dictionary of a pool (feature flags, counts), read like a
// property list. Pools whose derivations came out the same may read one
// list (copy on write): whatever changes it gives the pool a list of its
// own first.
class cfg_dict {
 public:
  cfg_dict() : list_(std::make_shared<nv::prop_list>()) {}
  cfg_dict(const cfg_dict&) = delete;
  cfg_dict& operator=(const cfg_dict&) = delete;
  const nv::prop_list& list() const { return *list_; }
  operator const nv::prop_list&() const { return *list_; }
  const char* get(std::string_view name) const { return list_->get(name); }
  const char* get_or_empty(std::string_view name) const { return list_->get_or_empty(name); }
  long get_int(std::string_view name) const { return list_->get_int(name); }
  bool contains(std::string_view name) const { return list_->contains(name); }
  std::size_t count() const { return list_->count(); }
  nv::prop_list::iterator begin() const { return list_->begin(); }
  nv::prop_list::iterator end() const { return list_->end(); }
  bool set(std::string_view name, const char* text) { return edit().set(name, text); }
  bool set(std::string_view name, std::string_view text) { return edit().set(name, text); }
  bool set_int(std::string_view name, long long value) { return edit().set_int(name, value); }
  bool remove(std::string_view name) { return edit().remove(name); }
  void clear();
  // Reads other's list from now on.
  void share(const cfg_dict& other) { list_ = other.list_; }
  // True while the list is shared with another pool.
  bool shared() const { return list_.use_count() > 1; }
  // The same pairs in the same order.
  bool same(const cfg_dict& other) const;

 private:
  nv::prop_list& edit();

  std::shared_ptr<nv::prop_list> list_;
};

// The element table: 1,571 buckets of intrusively chained elements, which
// give the table order (the order of pool files and of every walk), and
// beside them an index by key that grows with the table, so that a look-up
// costs the same with a thousand elements as with a million.
struct cfg_table {
  struct bucket {
    cfg_data* head = nullptr;
    cfg_data* tail = nullptr;
  };
  bucket buckets[CFGP_BUCKETS];
  int count = 0;
  std::unordered_map<uint32_t, cfg_data*> index;  // key: index << 16 | module << 8 | element

  cfg_table() = default;
  cfg_table(const cfg_table&) = delete;
  cfg_table& operator=(const cfg_table&) = delete;
  ~cfg_table();  // frees the elements
};

// Hash value of a key and its bucket.
uint32_t cfgp_hash(int index, int module, int element);
inline int cfgp_bucket(uint32_t hash) { return static_cast<int>(hash % CFGP_BUCKETS); }

struct cfg_pool {
  std::string name;
  std::string origin;
  std::string owner;
  std::string source;  // pool this one is synchronised from
  bool has_source = false;
  time_t change_time = 0;
  int origin_kind = ORIGIN_UNKNOWN;
  // Shared with the pools copied from or to this one until either is
  // written; never changed while shared.
  std::shared_ptr<cfg_table> elements;
  // The shared table the pool last gave up for a copy of its own: kept until
  // the elements are replaced wholesale, as pointers into it may be held.
  std::shared_ptr<cfg_table> retired;
  int16_t locked = 0;
  int16_t loaded = 0;
  uint16_t slot_modules[CFGP_SLOTS] = {};
  int16_t module_count = 0;  // -1 = unknown
  char model_code[32] = {};
  uint8_t version = 0;
  uint8_t sub_revision = 0;
  cfg_dict features;         // pbx_feature_flags, may be shared
  cfg_dict counts;           // pbx_feature_counts, may be shared
  nv::prop_list page_state;  // values the pages keep per pool
  cfg_info_slot info;        // the pbx_info_block, null until derived; may be shared
  uint32_t restart_needed = 0;
  // range-fault record
  int range_ok = 1;
  std::string range_path;
  uint32_t range_line = 0;
  const user_object* user = nullptr;  // not owned
  uint32_t outside_changes = 0;
  // Counts the times the elements were replaced wholesale (cleared for a
  // copy, a reset or a read, or synchronised from outside): what a page
  // keeps of the elements is stale after it.
  uint32_t reload_count = 0;
  std::string note_block;     // data block carried from and into pool files
  std::string remote_number;  // "-" marks the local PBX
  cfgp_check_fn check_hook = nullptr;
  int error = 0;  // CFGP_ERR_FORMAT or CFGP_ERR_VERSION after a failed file read

  cfg_pool();
  ~cfg_pool();
  cfg_pool(const cfg_pool&) = delete;
  cfg_pool& operator=(const cfg_pool&) = delete;
};

// ---- elements (the pool argument is passed along and not used otherwise)
// Returns null when the data does not fit an element (length + add_nul > 255).
cfg_data* cfgp_element_new(cfg_pool* pool, int index, int module, int element, int length, const void* data,
                           int add_nul);
// Returns 1, or 0 (element unchanged) when length + add_nul exceeds 255.
int cfgp_element_set_data(cfg_pool* pool, cfg_data* e, const void* data, int length, int add_nul);
// Returns 1, or 0 (unchanged) when length exceeds CFGP_MAX_EXTRA.
int cfgp_element_set_extra(cfg_pool* pool, cfg_data* e, const void* bytes, int length);
void cfgp_element_copy_data(cfg_pool* pool, cfg_data* target, const cfg_data* source);
void cfgp_element_free(cfg_data* e);
// 1 when both hold the same length and bytes.
bool cfgp_element_same_data(const cfg_data* a, const cfg_data* b);

// ---- pools
cfg_pool* cfgp_new(const char* name, const char* owner);
void cfgp_reset(cfg_pool* pool);
void cfgp_free(cfg_pool* pool);
void cfgp_clear_elements(cfg_pool* pool);
int cfgp_element_count(const cfg_pool* pool);
// The const form only reads (the element may be shared with other pools);
// the other gives the pool its own table first, so that the element may be
// changed.
const cfg_data* cfgp_find(const cfg_pool* pool, int index, int module, int element);
cfg_data* cfgp_find(cfg_pool* pool, int index, int module, int element);
// Gives the pool an element table of its own when it shares one.
void cfgp_own_elements(cfg_pool* pool);
// True while the pool's element table is shared with another pool.
bool cfgp_elements_shared(const cfg_pool* pool);
void cfgp_put_element(cfg_pool* pool, cfg_data* e);
void cfgp_remove_element(cfg_pool* pool, int index, int module, int element);

// Iterator over the elements in table order. Removing the element last
// returned is allowed; other changes to the pool invalidate the iterator.
// It gives the pool its own table first (its elements may be changed);
// cfgp_const_iter only reads.
class cfgp_iter {
 public:
  explicit cfgp_iter(cfg_pool* pool);
  cfg_data* next();  // null at the end
  void reset();

 private:
  const cfg_table* table_;
  int bucket_ = 0;
  cfg_data* next_ = nullptr;
};
class cfgp_const_iter {
 public:
  explicit cfgp_const_iter(const cfg_pool* pool);
  const cfg_data* next();  // null at the end
  void reset();

 private:
  const cfg_table* table_;
  int bucket_ = 0;
  const cfg_data* next_ = nullptr;
};
std::unique_ptr<cfgp_iter> cfgp_iter_new(cfg_pool* pool);

void cfgp_clear_flags(cfg_pool* pool);
int cfgp_is_changed(const cfg_pool* pool);
int cfgp_clear_sync_flags(cfg_pool* pool);
void cfgp_mark_element(cfg_pool* pool, int module, int element, int index);
cfg_data* cfgp_mark_changed(cfg_pool* pool, int module, int element, int index);
void cfgp_set_origin(cfg_pool* pool, const char* text);
void cfgp_set_source(cfg_pool* pool, const char* name);  // null: no source
void cfgp_set_remote_number(cfg_pool* pool, const char* text);
const char* cfgp_remote_number(const cfg_pool* pool);
void cfgp_reset_header_values(cfg_pool* pool);
void cfgp_copy_header(cfg_pool* target, const cfg_pool* source);
int cfgp_call_hook(cfg_pool* pool, const user_object* user, int mode, int module, int element, int index);
void cfgp_set_model_code(cfg_pool* pool, const char* code);  // cut to 31 characters
int cfgp_set_data(cfg_pool* pool, int module, int element, int index, int length, const void* data);
int cfgp_copy(cfg_pool* target, const cfg_pool* source, int keep_flags);
int cfgp_copy_all(cfg_pool* target, const cfg_pool* source, int keep_flags);
int cfgp_merge(cfg_pool* target, cfg_pool* source);
int cfgp_sync(const cfg_pool* source, cfg_pool* target, int force);

// ---- registry of pools (13 buckets keyed by name)
struct cfgp_registry;
cfgp_registry* cfgp_registry_new();
void cfgp_registry_free(cfgp_registry* registry);
cfg_pool* cfgp_registry_add(cfgp_registry* registry, const char* name, const char* owner);
cfg_pool* cfgp_registry_find(const cfgp_registry* registry, const char* name);
void cfgp_registry_remove(cfgp_registry* registry, const char* name);
int cfgp_registry_count(const cfgp_registry* registry);
int cfgp_registry_copy(cfgp_registry* registry, const char* source_name, const char* target_name, int target_follows,
                       int source_follows);
int cfgp_registry_merge(cfgp_registry* registry, const char* source_name, const char* target_name);
int cfgp_registry_sync_from(cfgp_registry* registry, const char* name, int set_features, int force);

// The PBX model registers its feature derivation here; the registry
// operations call it after copy, merge and sync (nothing when unset).
using cfgp_features_fn = void (*)(cfg_pool* pool);
void cfgp_set_features_hook(cfgp_features_fn fn);
cfgp_features_fn cfgp_features_hook();
// Calls the registered derivation for the pool (nothing when unset).
void cfgp_apply_features(cfg_pool* pool);
// The PBX model also registers how a pool derived anew after a copy or a
// sync takes over what was derived for the pool it follows: the target
// reads the source's PBX information block and dictionaries where both
// came out the same, instead of keeping its own (nothing when unset).
using cfgp_share_fn = void (*)(cfg_pool* target, const cfg_pool* source);
void cfgp_set_share_hook(cfgp_share_fn fn);
