/*
 * Keeps configuration pools: tables of small data elements addressed by index, module and element
 * number, which pools can share until one of them writes. A table holds its elements both in
 * bucket chains, which fix the walking order, and in an index for lookup, and the two must change
 * together. Reads use the const lookup and cfgp_const_iter; the non-const ones first give the pool
 * its own table through cfgp_own_elements. Element flags track edits: cfgp_mark_changed sets them,
 * merge hands them to another pool, sync respects them unless forced. The registry copies, merges
 * and syncs pools by name.
 */
#include "server/pbxlink/cfg_pool.h"

#include <cstring>
#include <new>

#include "server/pbxlink/name_registry.h"
#include "server/pbxlink/pbxlink_log.h"

// ---------------------------------------------------------------- elements

cfg_data::~cfg_data() {
  // The length alone tells where the data lives: up to 4 bytes inside the element, more on the
  // heap. Length and storage must therefore change together.
  if (length > 4) delete[] store.heap_data;
  delete[] extra;
}

// Index 1, module 2, element 3 give 0x00010302, while key_of gives 0x00010203. The two are not
// interchangeable: this value picks the bucket, the key finds the element.
uint32_t cfgp_hash(int index, int module, int element) {
  return (static_cast<uint32_t>(index & 0xFFFF) << 16) | (static_cast<uint32_t>(element & 0xFF) << 8) |
         static_cast<uint32_t>(module & 0xFF);
}

static void drop_data(cfg_data* e) {
  if (e->length > 4) delete[] e->store.heap_data;
  e->store.heap_data = nullptr;
  std::memset(e->store.inline_data, 0, sizeof e->store.inline_data);
  e->length = 0;
}

// Null data or a length of 0 or less empties the element. The limit counts the added zero: 255
// bytes fit alone but not with add_nul, and 4 bytes plus the zero make 5 and go to the heap. The
// old data is dropped last, so a refusal or failed allocation leaves the element unchanged.
int cfgp_element_set_data(cfg_pool*, cfg_data* e, const void* data, int length, int add_nul) {
  if (!data || length <= 0) {
    drop_data(e);
    return 1;
  }
  const int total = length + (add_nul ? 1 : 0);
  if (total > 255) return 0;  // would not fit the 8-bit length
  uint8_t* heap = nullptr;
  if (total > 4) {
    heap = new (std::nothrow) uint8_t[total];
    nv::alloc_failed = heap ? 0 : 1;
    if (!heap) return 0;
    std::memcpy(heap, data, length);
    if (add_nul) heap[length] = 0;
  }
  uint8_t small[4] = {};
  if (!heap) {
    std::memcpy(small, data, length);  // copy first: data may alias the element
  }
  drop_data(e);
  e->length = static_cast<uint8_t>(total);
  if (heap)
    e->store.heap_data = heap;
  else
    std::memcpy(e->store.inline_data, small, 4);
  return 1;
}

int cfgp_element_set_extra(cfg_pool*, cfg_data* e, const void* bytes, int length) {
  if (!bytes || length <= 0) {
    delete[] e->extra;
    e->extra = nullptr;
    e->extra_length = 0;
    return 1;
  }
  if (length > CFGP_MAX_EXTRA) return 0;
  auto* copy = new (std::nothrow) uint8_t[length];
  if (!copy) return 0;
  std::memcpy(copy, bytes, length);
  delete[] e->extra;
  e->extra = copy;
  e->extra_length = static_cast<uint8_t>(length);
  return 1;
}

// The element comes back unlinked and belongs to the caller until cfgp_put_element takes it.
// Without data it is a valid empty element; data that cannot be stored yields null.
cfg_data* cfgp_element_new(cfg_pool* pool, int index, int module, int element, int length, const void* data,
                           int add_nul) {
  auto* e = new (std::nothrow) cfg_data;
  nv::alloc_failed = e ? 0 : 1;
  if (!e) return nullptr;
  e->index = static_cast<uint16_t>(index);
  e->module = static_cast<uint8_t>(module);
  e->element = static_cast<uint8_t>(element);
  if (data && length > 0 && !cfgp_element_set_data(pool, e, data, length, add_nul)) {
    delete e;
    return nullptr;
  }
  return e;
}

void cfgp_element_copy_data(cfg_pool* pool, cfg_data* target, const cfg_data* source) {
  if (target == source) return;
  cfgp_element_set_data(pool, target, source->data(), source->length, 0);
  cfgp_element_set_extra(pool, target, source->extra, source->extra_length);
  // CFG_MARKED is only added, never cleared; callers set CFG_CHANGED or CFG_OUTSIDE themselves.
  if (source->flags & CFG_MARKED) target->flags |= CFG_MARKED;
}

void cfgp_element_free(cfg_data* e) { delete e; }

bool cfgp_element_same_data(const cfg_data* a, const cfg_data* b) {
  return a->length == b->length && std::memcmp(a->data(), b->data(), a->length) == 0;
}

// ---------------------------------------------------------------- table

static uint32_t key_of(int index, int module, int element) {
  return static_cast<uint32_t>(index & 0xFFFF) << 16 | static_cast<uint32_t>(module & 0xFF) << 8 |
         static_cast<uint32_t>(element & 0xFF);
}

static uint32_t key_of(const cfg_data* e) { return key_of(e->index, e->module, e->element); }

static cfg_table::bucket& bucket_of(cfg_table& t, const cfg_data* e) {
  return t.buckets[cfgp_bucket(cfgp_hash(e->index, e->module, e->element))];
}

static cfg_data* table_find(const cfg_table& t, int index, int module, int element) {
  const auto it = t.index.find(key_of(index, module, element));
  return it == t.index.end() ? nullptr : it->second;
}

// Takes the element out of chain, index and count but does not free it. Bucket and key come from
// its index, module and element, so these must not change while it is linked.
static void unlink(cfg_table& t, cfg_data* e) {
  auto& b = bucket_of(t, e);
  if (e->prev)
    e->prev->next = e->next;
  else
    b.head = e->next;
  if (e->next)
    e->next->prev = e->prev;
  else
    b.tail = e->prev;
  e->next = e->prev = nullptr;
  t.index.erase(key_of(e));
  --t.count;
}

static void table_clear(cfg_table& t) {
  for (auto& b : t.buckets) {
    for (cfg_data* e = b.head; e;) {
      cfg_data* n = e->next;
      delete e;
      e = n;
    }
    b.head = b.tail = nullptr;
  }
  t.index.clear();
  t.count = 0;
}

cfg_table::~cfg_table() { table_clear(*this); }

// Links e in as the bucket's last element.
static void bucket_append(cfg_table::bucket& b, cfg_data* e) {
  e->next = nullptr;
  e->prev = b.tail;
  if (b.tail)
    b.tail->next = e;
  else
    b.head = e;
  b.tail = e;
}

// A table of copies of the elements, in the same order.
static std::shared_ptr<cfg_table> table_clone(const cfg_table& source) {
  auto copy = std::make_shared<cfg_table>();
  copy->index.reserve(source.index.size());
  for (int b = 0; b < CFGP_BUCKETS; ++b) {
    cfg_table::bucket& to = copy->buckets[b];
    for (const cfg_data* s = source.buckets[b].head; s; s = s->next) {
      auto* e = new cfg_data;
      e->index = s->index;
      e->module = s->module;
      e->element = s->element;
      // All flags come along: the clone replaces the pool's own table, so pending edits must
      // survive it.
      e->flags = s->flags;
      cfgp_element_set_data(nullptr, e, s->data(), s->length, 0);
      cfgp_element_set_extra(nullptr, e, s->extra, s->extra_length);
      bucket_append(to, e);
      copy->index.emplace(key_of(e), e);
      ++copy->count;
    }
  }
  return copy;
}

// No element carries a flag a copy without flags would drop.
static bool flags_clean(const cfg_table& t) {
  for (const auto& b : t.buckets)
    for (const cfg_data* e = b.head; e; e = e->next)
      if (e->flags & ~CFG_MARKED) return false;
  return true;
}

// ---------------------------------------------------------------- pools

void cfg_dict::clear() {
  // A shared list is still read by others, so this dictionary moves to a new empty one instead of
  // emptying theirs.
  if (shared())
    list_ = std::make_shared<nv::prop_list>();
  else
    list_->clear();
}

nv::prop_list& cfg_dict::edit() {
  if (shared()) list_ = std::make_shared<nv::prop_list>(*list_);  // same buckets, same order
  return *list_;
}

// Walks both lists in step, so equal entries in another order count as different.
bool cfg_dict::same(const cfg_dict& other) const {
  if (list_ == other.list_) return true;
  if (count() != other.count()) return false;
  auto a = begin(), b = other.begin();
  for (; a != end() && b != other.end(); ++a, ++b)
    if (a->name != b->name || a->value.view() != b->value.view()) return false;
  return a == end() && b == other.end();
}

void cfg_info_slot::adopt(pbx_info_block* block) {
  if (!block) return;
  pbx_info_free_fn free_fn = free_;
  // The deleter holds its own copy of free_fn, as the block can outlive this slot through others
  // sharing it.
  block_ = std::shared_ptr<pbx_info_block>(block, [free_fn](pbx_info_block* b) {
    if (free_fn) free_fn(b);
  });
}

// Gives a block that may be written: the current one if nobody else holds it, otherwise a copy
// that this slot adopts. Null means no block or a failed copy, and the slot then keeps what it
// had.
pbx_info_block* cfg_info_slot::edit() {
  if (!block_) return nullptr;
  if (block_.use_count() == 1) return block_.get();
  pbx_info_block* own = copy_(block_.get());
  nv::alloc_failed = own ? 0 : 1;
  if (!own) return nullptr;
  adopt(own);  // the shared block stays with the pools that still read it
  return own;
}

cfg_pool::cfg_pool() = default;

cfg_pool::~cfg_pool() = default;

bool cfgp_elements_shared(const cfg_pool* pool) { return pool->elements.use_count() > 1; }

// Must run before an element pointer is taken for writing, or the write would reach the other
// pools. Two pools sharing a table give use_count 2; after the first clones, its retired still
// holds the old table, so the count stays 2 and the second also clones on its next write.
void cfgp_own_elements(cfg_pool* pool) {
  if (!cfgp_elements_shared(pool)) return;
  std::shared_ptr<cfg_table> copy = table_clone(*pool->elements);
  // What was derived from the shared elements (the PBX information block
  // keeps pointers into their data) stays valid: the pool keeps them.
  pool->retired = std::move(pool->elements);
  pool->elements = std::move(copy);
}

void cfgp_reset_header_values(cfg_pool* pool) {
  for (auto& s : pool->slot_modules) s = CFGP_EMPTY_SLOT;
}

cfg_pool* cfgp_new(const char* name, const char* owner) {
  auto* pool = new (std::nothrow) cfg_pool;
  nv::alloc_failed = pool ? 0 : 1;
  if (!pool) return nullptr;
  try {
    pool->name = name ? name : "";
    pool->owner = owner ? owner : "";
    pool->elements = std::make_shared<cfg_table>();
  } catch (const std::bad_alloc&) {
    nv::alloc_failed = 1;
    delete pool;
    return nullptr;
  }
  cfgp_reset_header_values(pool);
  pool->module_count = 0;
  cfgp_reset(pool);
  return pool;
}

// Empties the content and what was derived from it. Name, owner, origin, source, model code and
// version stay, so a pool still follows its source after a reset. The element table must exist
// already, which is why cfgp_new creates it first.
void cfgp_reset(cfg_pool* pool) {
  cfgp_clear_elements(pool);
  pool->features.clear();
  pool->counts.clear();
  pool->info.reset();
  pool->locked = 0;
  pool->loaded = 0;
  pool->range_ok = 1;
  pool->range_path.clear();
  pool->range_line = 0;
  pool->restart_needed = 0;
  pool->outside_changes = 0;
  pool->note_block.clear();
  pool->remote_number.clear();
  pool->change_time = time(nullptr);
}

void cfgp_free(cfg_pool* pool) { delete pool; }

// A shared table is only let go, so the other pools keep their elements; an own table is emptied
// in place. Either way this pool's earlier element pointers, including those into the retired
// table, must no longer be used.
void cfgp_clear_elements(cfg_pool* pool) {
  pool->retired.reset();
  if (cfgp_elements_shared(pool))
    pool->elements = std::make_shared<cfg_table>();
  else
    table_clear(*pool->elements);
  ++pool->reload_count;
}

int cfgp_element_count(const cfg_pool* pool) { return pool->elements->count; }

const cfg_data* cfgp_find(const cfg_pool* pool, int index, int module, int element) {
  return table_find(*pool->elements, index, module, element);
}

// Clones a shared table even when the element turns out to be missing, so code that only looks
// should use the const overload.
cfg_data* cfgp_find(cfg_pool* pool, int index, int module, int element) {
  cfgp_own_elements(pool);
  return table_find(*pool->elements, index, module, element);
}

// Takes ownership of e. An element already at the same address is freed, so pointers to it end
// here, and e inherits its place in the chain; the count rises only for a new address.
void cfgp_put_element(cfg_pool* pool, cfg_data* e) {
  cfgp_own_elements(pool);
  cfg_table& t = *pool->elements;
  auto& b = bucket_of(t, e);
  auto [slot, fresh] = t.index.try_emplace(key_of(e), e);
  if (!fresh) {
    cfg_data* old = slot->second;
    if (old == e) return;
    // The new element takes the old one's place; only CFG_MARKED survives.
    if (old->flags & CFG_MARKED) e->flags |= CFG_MARKED;
    e->prev = old->prev;
    e->next = old->next;
    if (e->prev)
      e->prev->next = e;
    else
      b.head = e;
    if (e->next)
      e->next->prev = e;
    else
      b.tail = e;
    slot->second = e;
    delete old;
    return;
  }
  bucket_append(b, e);
  ++t.count;
}

void cfgp_remove_element(cfg_pool* pool, int index, int module, int element) {
  // The const lookup comes first so that removing a missing element does not clone a shared table.
  if (!cfgp_find(static_cast<const cfg_pool*>(pool), index, module, element)) return;
  cfg_data* e = cfgp_find(pool, index, module, element);
  unlink(*pool->elements, e);
  delete e;
}

// The comma expression makes the pool own its table before the pointer is taken; the other order
// would walk the table still shared with others.
cfgp_iter::cfgp_iter(cfg_pool* pool) : table_((cfgp_own_elements(pool), pool->elements.get())) { reset(); }

void cfgp_iter::reset() {
  bucket_ = 0;
  next_ = nullptr;
  while (bucket_ < CFGP_BUCKETS && !(next_ = table_->buckets[bucket_].head)) ++bucket_;
}

cfg_data* cfgp_iter::next() {
  cfg_data* cur = next_;
  if (!cur) return nullptr;
  // The successor is fetched before the element is handed out, so the caller may unlink and delete
  // the returned element, as sync_elements does, but not the one after it.
  next_ = cur->next;
  while (!next_ && ++bucket_ < CFGP_BUCKETS) next_ = table_->buckets[bucket_].head;
  return cur;
}

// Walks the table without cloning it and keeps a plain pointer, so the table must live as long as
// the walk.
cfgp_const_iter::cfgp_const_iter(const cfg_pool* pool) : table_(pool->elements.get()) { reset(); }

void cfgp_const_iter::reset() {
  bucket_ = 0;
  next_ = nullptr;
  while (bucket_ < CFGP_BUCKETS && !(next_ = table_->buckets[bucket_].head)) ++bucket_;
}

const cfg_data* cfgp_const_iter::next() {
  const cfg_data* cur = next_;
  if (!cur) return nullptr;
  next_ = cur->next;
  while (!next_ && ++bucket_ < CFGP_BUCKETS) next_ = table_->buckets[bucket_].head;
  return cur;
}

std::unique_ptr<cfgp_iter> cfgp_iter_new(cfg_pool* pool) { return std::make_unique<cfgp_iter>(pool); }

void cfgp_clear_flags(cfg_pool* pool) {
  if (flags_clean(*pool->elements)) return;  // nothing to clear: a shared table stays shared
  cfgp_iter it(pool);
  while (cfg_data* e = it.next()) e->flags &= ~(CFG_CHANGED | CFG_OUTSIDE);
}

int cfgp_is_changed(const cfg_pool* pool) {
  cfgp_const_iter it(pool);
  while (const cfg_data* e = it.next())
    if (e->flags & CFG_CHANGED) return 1;
  return 0;
}

// Drops the traces of a sync and returns 1 when the session's own edits remain. An element with
// both CFG_CHANGED and CFG_OUTSIDE loses both, one with CFG_CHANGED alone keeps it; a pool holding
// one of each gives 1.
int cfgp_clear_sync_flags(cfg_pool* pool) {
  int changed = 0;
  // Read first: a pool without outside changes is not written (a shared
  // table stays shared).
  bool outside = false;
  cfgp_const_iter check(pool);
  while (const cfg_data* e = check.next()) {
    if (e->flags & CFG_OUTSIDE) {
      outside = true;
      break;
    }
    if (e->flags & CFG_CHANGED) changed = 1;
  }
  if (!outside) {
    pool->outside_changes = 0;
    return changed;
  }
  changed = 0;
  cfgp_iter it(pool);
  while (cfg_data* e = it.next()) {
    if (e->flags & CFG_OUTSIDE) e->flags &= ~(CFG_CHANGED | CFG_OUTSIDE);
    if (e->flags & CFG_CHANGED) changed = 1;
  }
  pool->outside_changes = 0;
  return changed;
}

// The order here is module, element, index, but cfgp_find and cfgp_element_new take index, module,
// element; swapped numbers still compile and address another element. A created element is empty.
static cfg_data* find_or_create(cfg_pool* pool, int module, int element, int index) {
  cfg_data* e = cfgp_find(pool, index, module, element);
  if (e) return e;
  e = cfgp_element_new(pool, index, module, element, 0, nullptr, 0);
  if (e) cfgp_put_element(pool, e);
  return e;
}

void cfgp_mark_element(cfg_pool* pool, int module, int element, int index) {
  // An element marked already is not written (a shared table stays shared).
  const cfg_data* marked = cfgp_find(static_cast<const cfg_pool*>(pool), index, module, element);
  if (marked && (marked->flags & CFG_MARKED)) return;
  if (cfg_data* e = find_or_create(pool, module, element, index)) e->flags |= CFG_MARKED;
}

// Clearing CFG_OUTSIDE makes the element the session's own edit again, which a sync without force
// neither overwrites nor removes.
cfg_data* cfgp_mark_changed(cfg_pool* pool, int module, int element, int index) {
  cfg_data* e = find_or_create(pool, module, element, index);
  if (e) e->flags = static_cast<uint8_t>((e->flags | CFG_CHANGED) & ~CFG_OUTSIDE);
  return e;
}

void cfgp_set_origin(cfg_pool* pool, const char* text) { pool->origin = text ? text : ""; }

// Null ends the link. The link is a name, not a pointer, and cfgp_registry_sync_from compares it
// with the name of the pool being synced.
void cfgp_set_source(cfg_pool* pool, const char* name) {
  pool->has_source = name != nullptr;
  pool->source = name ? name : "";
}

void cfgp_set_remote_number(cfg_pool* pool, const char* text) { pool->remote_number = text ? text : ""; }

const char* cfgp_remote_number(const cfg_pool* pool) { return pool->remote_number.c_str(); }

void cfgp_copy_header(cfg_pool* target, const cfg_pool* source) {
  if (target == source) return;
  std::memcpy(target->slot_modules, source->slot_modules, sizeof target->slot_modules);
  target->module_count = source->module_count;
  std::memcpy(target->model_code, source->model_code, sizeof target->model_code);
  target->version = source->version;
  target->sub_revision = source->sub_revision;
}

void cfgp_set_model_code(cfg_pool* pool, const char* code) {
  // Zero filling and copying one byte less than the field keep the code terminated; a longer code
  // is cut.
  std::memset(pool->model_code, 0, sizeof pool->model_code);
  if (code) std::strncpy(pool->model_code, code, sizeof pool->model_code - 1);
}

int cfgp_call_hook(cfg_pool* pool, const user_object* user, int mode, int module, int element, int index) {
  if (!pool->check_hook) return 0;
  return pool->check_hook(pool, user, mode, module, element, index);
}

// Equal data returns 1 without writing, so a shared table stays shared and the flags stay.
// Otherwise a new element replaces the old one, carrying over only CFG_MARKED; CFG_CHANGED is not
// set here but by cfgp_mark_changed.
int cfgp_set_data(cfg_pool* pool, int module, int element, int index, int length, const void* data) {
  if (length < 0 || length > 255 || (length > 0 && !data)) return 0;
  const cfg_data* old = cfgp_find(static_cast<const cfg_pool*>(pool), index, module, element);
  if (old && old->length == length && std::memcmp(old->data(), data, length) == 0) {
    pbxlink_log("cfgp_set_data: %.3i %.3i %.4i [%.3i] unchanged\n", module, element, index, length);
    return 1;
  }
  cfg_data* e = cfgp_element_new(pool, index, module, element, length, data, 0);
  if (!e) return 0;
  cfgp_put_element(pool, e);
  pbxlink_log("cfgp_set_data: %.3i %.3i %.4i [%.3i] =\n", module, element, index, length);
  pbxlink_log_dump(data, length);
  return 1;
}

static cfg_data* new_like(cfg_pool* pool, const cfg_data* s) {
  return cfgp_element_new(pool, s->index, s->module, s->element, 0, nullptr, 0);
}

int cfgp_copy(cfg_pool* target, const cfg_pool* source, int keep_flags) {
  if (target == source) return 1;
  pbxlink_log("cfgp_copy: copy %s to %s\n", source->name.c_str(), target->name.c_str());
  // If the two pools share a table already, this only releases the target's hold, and the source's
  // elements survive for the copy.
  cfgp_clear_elements(target);
  // A copy that would hold the same elements and flags shares the table.
  if (keep_flags || flags_clean(*source->elements)) {
    target->elements = source->elements;
    return 1;
  }
  // Reached only when the source carries flags that must not pass on: the elements are built anew
  // and only CFG_MARKED follows, through cfgp_element_copy_data. A failed allocation leaves the
  // target with those copied so far.
  cfgp_const_iter it(source);
  while (const cfg_data* s = it.next()) {
    cfg_data* e = new_like(target, s);
    if (!e) return 0;
    if (keep_flags) e->flags = s->flags;
    cfgp_element_copy_data(target, e, s);
    cfgp_put_element(target, e);
  }
  return 1;
}

int cfgp_copy_all(cfg_pool* target, const cfg_pool* source, int keep_flags) {
  int ok = cfgp_copy(target, source, keep_flags);
  cfgp_copy_header(target, source);
  return ok;
}

// Moves the source's changed elements into the target, where they count as changed in turn. Each
// source flag is cleared once its element has arrived, so after a failure a second merge carries
// on with the rest. Elements the source lacks stay in the target.
int cfgp_merge(cfg_pool* target, cfg_pool* source) {
  if (target == source) return 1;
  pbxlink_log("cfgp_merge: merge %s to %s\n", source->name.c_str(), target->name.c_str());
  // A source without changes is not written (a shared table stays shared).
  const bool changes = !flags_clean(*source->elements);
  cfgp_iter it(changes ? source : target);
  while (cfg_data* s = changes ? it.next() : nullptr) {
    if (!(s->flags & (CFG_CHANGED | CFG_OUTSIDE))) continue;
    cfg_data* e = new_like(target, s);
    if (!e) return 0;
    // Assigned before the data copy, which may add CFG_MARKED; the other order would wipe that
    // flag.
    e->flags = CFG_CHANGED;
    cfgp_element_copy_data(target, e, s);
    cfgp_put_element(target, e);
    s->flags &= ~(CFG_CHANGED | CFG_OUTSIDE);
  }
  cfgp_copy_header(target, source);
  target->change_time = time(nullptr);
  return 1;
}

// Whether the sync would change an element of the target (read only: a
// target whose table is shared and already holds the source's content is
// not written).
static bool sync_changes(const cfg_pool* source, const cfg_pool* target, int force) {
  // These tests must match those in sync_elements: a case missed here would leave the target out
  // of date, since cfgp_sync then skips the writing pass.
  cfgp_const_iter it(source);
  while (const cfg_data* s = it.next()) {
    const cfg_data* t = cfgp_find(target, s->index, s->module, s->element);
    if (!t) return true;
    if (!force && (t->flags & CFG_CHANGED)) continue;
    if (!cfgp_element_same_data(t, s)) return true;
  }
  cfgp_const_iter tit(target);
  while (const cfg_data* t = tit.next()) {
    if (cfgp_find(source, t->index, t->module, t->element)) continue;
    if (!force && (t->flags & (CFG_CHANGED | CFG_OUTSIDE)) == CFG_CHANGED) continue;
    return true;
  }
  return false;
}

static int sync_elements(const cfg_pool* source, cfg_pool* target, int force) {
  cfgp_const_iter it(source);
  while (const cfg_data* s = it.next()) {
    cfg_data* t = cfgp_find(target, s->index, s->module, s->element);
    if (!t) {
      t = new_like(target, s);
      if (!t) return 0;
      cfgp_put_element(target, t);
    }
    if (!force && (t->flags & CFG_CHANGED)) continue;  // the user's own edit wins
    if (cfgp_element_same_data(t, s)) continue;
    cfgp_element_copy_data(target, t, s);
    // Under force an edited element now has both flags, and cfgp_clear_sync_flags later drops
    // both, as the edit has been overwritten.
    t->flags |= CFG_OUTSIDE;
  }
  // Elements the source lacks go, except the session's own new elements
  // that are still waiting to be written (changed and never synced in).
  cfgp_iter tit(target);
  while (cfg_data* t = tit.next()) {
    if (cfgp_find(source, t->index, t->module, t->element)) continue;
    if (!force && (t->flags & (CFG_CHANGED | CFG_OUTSIDE)) == CFG_CHANGED) continue;
    unlink(*target->elements, t);
    delete t;
  }
  return 1;
}

// The bookkeeping runs even if no element differed, so reload_count rises with every completed
// sync. Model code and version follow the source, while slot_modules and module_count stay the
// target's own.
int cfgp_sync(const cfg_pool* source, cfg_pool* target, int force) {
  if (target == source) return 1;
  pbxlink_log("cfgp_sync: sync %s to %s\n", source->name.c_str(), target->name.c_str());
  if (sync_changes(source, target, force) && !sync_elements(source, target, force)) return 0;
  target->outside_changes = 1;
  ++target->reload_count;
  target->version = source->version;
  target->sub_revision = source->sub_revision;
  std::memcpy(target->model_code, source->model_code, sizeof target->model_code);
  return 1;
}

// ---------------------------------------------------------------- registry

struct cfgp_registry : name_registry<cfg_pool, cfgp_free> {};

cfgp_registry* cfgp_registry_new() { return new (std::nothrow) cfgp_registry; }

void cfgp_registry_free(cfgp_registry* registry) { delete registry; }

// Null stands for a missing argument, a failed allocation or a pool the registry did not take.
cfg_pool* cfgp_registry_add(cfgp_registry* registry, const char* name, const char* owner) {
  if (!registry || !name) return nullptr;
  cfg_pool* pool = cfgp_new(name, owner);
  return pool && registry->add(pool) ? pool : nullptr;
}

cfg_pool* cfgp_registry_find(const cfgp_registry* registry, const char* name) {
  return registry ? registry->find(name) : nullptr;
}

void cfgp_registry_remove(cfgp_registry* registry, const char* name) {
  if (registry) registry->remove(name);
}

int cfgp_registry_count(const cfgp_registry* registry) { return registry ? static_cast<int>(registry->count()) : 0; }

// One hook serves all pools; until it is set, cfgp_apply_features leaves them as they are.
static cfgp_features_fn g_features_hook = nullptr;

void cfgp_set_features_hook(cfgp_features_fn fn) { g_features_hook = fn; }
cfgp_features_fn cfgp_features_hook() { return g_features_hook; }
void cfgp_apply_features(cfg_pool* pool) {
  if (g_features_hook && pool) g_features_hook(pool);
}

static cfgp_share_fn g_share_hook = nullptr;

void cfgp_set_share_hook(cfgp_share_fn fn) { g_share_hook = fn; }

// The target's derivation, then the source's block in place of an equal one.
static void apply_features_from(cfg_pool* target, const cfg_pool* source) {
  // The derivation must come first, as the share hook compares its result; without a features hook
  // neither step does anything.
  cfgp_apply_features(target);
  if (g_share_hook && g_features_hook) g_share_hook(target, source);
}

int cfgp_registry_copy(cfgp_registry* registry, const char* source_name, const char* target_name, int target_follows,
                       int source_follows) {
  cfg_pool* source = cfgp_registry_find(registry, source_name);
  cfg_pool* target = cfgp_registry_find(registry, target_name);
  if (!source || !target) return 0;
  // With keep_flags 0 the target starts without pending edits.
  cfgp_copy_all(target, source, 0);
  target->loaded = 1;
  // The target's content is new: a fault found in its old content no
  // longer holds (building its pages finds a fault of the new one again).
  target->range_ok = 1;
  target->range_path.clear();
  target->range_line = 0;
  // These set the direction of later syncs: with "local" copied to "work" and target_follows set,
  // cfgp_registry_sync_from for "local" updates "work"; source_follows sets up the reverse.
  if (target_follows) cfgp_set_source(target, source->name.c_str());
  if (source_follows) cfgp_set_source(source, target->name.c_str());
  apply_features_from(target, source);
  return 1;
}

int cfgp_registry_merge(cfgp_registry* registry, const char* source_name, const char* target_name) {
  cfg_pool* source = cfgp_registry_find(registry, source_name);
  cfg_pool* target = cfgp_registry_find(registry, target_name);
  if (!source || !target) return 0;
  cfgp_merge(target, source);
  // Having handed over its changes, the source now follows the target and receives later edits
  // through cfgp_registry_sync_from.
  cfgp_set_source(source, target->name.c_str());
  cfgp_apply_features(target);
  return 1;
}

int cfgp_registry_sync_from(cfgp_registry* registry, const char* name, int set_features, int force) {
  cfg_pool* source = cfgp_registry_find(registry, name);
  if (!source) return 0;
  registry->for_each([&](cfg_pool* p) {
    // Only direct followers are synced: a pool that follows one of them waits for a call with that
    // follower's name.
    if (p == source || !p->has_source || p->source != source->name) return;
    cfgp_sync(source, p, force);
    if (set_features) apply_features_from(p, source);
  });
  return 1;
}
