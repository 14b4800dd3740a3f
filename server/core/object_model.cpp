/*
 * Links objects into an ownership tree and connects named signals of one object to slots of
 * another. Each connection is stored twice under one id, in the sender's out_ and the receiver's
 * in_, so that the destruction of either side can undo it. Names are looked up on connecting;
 * emitting compares the addresses of table entries, so a signal table must outlive the connections
 * made with it.
 */
#include "server/core/object_model.h"

#include <cstdlib>
#include <cstring>

namespace nv {

namespace {
std::uint64_t next_connection_id = 1;

bool same_name(const char* a, std::string_view b) { return a && std::string_view(a) == b; }
}  // namespace

signal_table::signal_table(std::initializer_list<signal_entry> own) {
  entries_.push_back({"destroyed", 0, nullptr});
  entries_.insert(entries_.end(), own.begin(), own.end());
}

// The parent's entries come first, so a position in the parent's table means the same entry here.
// Searches by name take the first match, so a name repeated in own is hidden by the parent's.
signal_table::signal_table(const signal_table& parent, std::initializer_list<signal_entry> own)
    : entries_(parent.entries_) {
  entries_.insert(entries_.end(), own.begin(), own.end());
}

// root_object

root_object::root_object(root_object* parent) : parent_(parent) {
  if (parent_) {
    parent_->children_.push_back(this);
    self_ = std::prev(parent_->children_.end());
  }
}

root_object::~root_object() {
  destroy_children();
  if (parent_) parent_->children_.erase(self_);
}

// Each delete makes the child erase itself from children_, which is what ends the loop. Children
// must therefore come from new.
void root_object::destroy_children() {
  while (!children_.empty()) {
    root_object* c = children_.front();
    delete c;  // the child unlinks itself
  }
}

const class_desc& root_object::root_class() {
  static const class_desc d{"root", sizeof(root_object), nullptr};
  return d;
}
const class_desc& root_object::class_info() const { return root_class(); }

// object

object::object(object* parent) : root_object(parent), signals_(&object_signals()) {}

const class_desc& object::object_class() {
  static const class_desc d{"object", sizeof(object), &root_class()};
  return d;
}
const class_desc& object::class_info() const { return object_class(); }

const signal_table& object::object_signals() {
  static const signal_table t;
  return t;
}

// Clearing the flag first stops emissions from this object that are already under way, while the
// "destroyed" emission starts with it cleared and runs on. All this comes before ~root_object
// deletes the children, which then find no connection to this object.
object::~object() {
  *alive_ = false;
  // The receivers may still look at the sender's identity, nothing more.
  object_emit(this, &signals()[0], this);
  // Null arguments match everything, so this empties out_; the loop after it empties in_, one
  // sender at a time. Otherwise peers would keep pointers to a dead object.
  object_disconnect(this, nullptr, nullptr, nullptr);
  while (!in_.empty()) object_disconnect(in_.front().peer, nullptr, this, nullptr);
}

void object::call_slot(int, object*, void*) {}

void object::emit(std::size_t k, void* argument) {
  if (const signal_entry* e = signals().entry(k)) object_emit(this, e, argument);
}

const signal_entry* object_find_signal(const object* o, std::string_view name) {
  if (!o) return nullptr;
  const signal_table& t = o->signals();
  for (std::size_t k = 0; k < t.count(); ++k)
    if (t[k].slot_index == 0 && same_name(t[k].name, name)) return &t[k];
  return nullptr;
}

const signal_entry* object_find_slot(const object* o, std::string_view name) {
  if (!o) return nullptr;
  const signal_table& t = o->signals();
  for (std::size_t k = 1; k < t.count(); ++k)
    if ((t[k].slot_index || t[k].function) && same_name(t[k].name, name)) return &t[k];
  return nullptr;
}

bool object_connect(object* sender, const char* signal, object* receiver, const char* slot) {
  if (!sender || !receiver || !signal || !slot) return false;
  const signal_entry* sl = object_find_slot(receiver, slot);
  if (!sl) return false;
  const signal_entry* sg = object_find_signal(sender, signal);
  if (!sg) return false;
  std::uint64_t id = next_connection_id++;
  // Connecting the same pair twice makes two connections, and the slot then runs twice per
  // emission.
  sender->out_.push_back({id, receiver, sg, sl});
  receiver->in_.push_back({id, sender, sg, sl});
  return true;
}

bool object_disconnect(object* sender, const char* signal, object* receiver, const char* slot) {
  if (!sender) return false;
  // Names not given, or not found, match any entry.
  const signal_entry* sg = signal ? object_find_signal(sender, signal) : nullptr;
  // A slot name is looked up in the receiver's table, so without a receiver it is ignored.
  const signal_entry* sl = (slot && receiver) ? object_find_slot(receiver, slot) : nullptr;
  for (auto it = sender->out_.begin(); it != sender->out_.end();) {
    bool match = (!sg || it->signal == sg) && (!receiver || it->peer == receiver) && (!sl || it->slot == sl);
    if (!match) {
      ++it;
      continue;
    }
    // Remove exactly the receiver's half of this connection.
    auto& in = it->peer->in_;
    std::uint64_t id = it->id;
    for (auto j = in.begin(); j != in.end(); ++j)
      if (j->id == id) {
        in.erase(j);
        break;
      }
    it = sender->out_.erase(it);
  }
  return true;
}

void object_emit(object* sender, const signal_entry* signal, void* argument) {
  if (!sender || !signal) return;
  // Slots may connect, disconnect or delete objects while we walk: call
  // only connections that existed at the start and still exist.
  std::vector<std::uint64_t> ids;
  for (const auto& c : sender->out_)
    if (c.signal == signal) ids.push_back(c.id);
  std::weak_ptr<bool> alive = sender->alive_;
  bool destroying = !*sender->alive_;
  for (std::uint64_t id : ids) {
    // No token means the sender is gone, a false one that its destruction has begun since this
    // emission started; sender must not be read after either.
    auto token = alive.lock();
    if (!token || (!*token && !destroying)) return;
    const object::connection* c = nullptr;
    // Searched afresh for each id, as the last slot may have changed out_. With ids 4, 5 and 6, if
    // the slot of 4 drops 5, then 5 is skipped and 6 is still called.
    for (const auto& x : sender->out_)
      if (x.id == id) {
        c = &x;
        break;
      }
    if (!c) continue;
    object* receiver = c->peer;
    const signal_entry* slot = c->slot;
    if (slot->slot_index)
      receiver->call_slot(slot->slot_index, sender, argument);
    else if (slot->function)
      slot->function(receiver, sender, argument);
  }
}

// signal_mapper

namespace {
void mapper_map(object* receiver, object*, void*) {
  auto* m = static_cast<signal_mapper*>(receiver);
  // The incoming argument is dropped; receivers of "mapped" get the mapper's own value, carried in
  // the pointer itself.
  if (const signal_entry* e = object_find_signal(m, "mapped")) object_emit(m, e, reinterpret_cast<void*>(m->value()));
}
}  // namespace

const signal_table& signal_mapper::mapper_signals() {
  static const signal_table t(object_signals(), {{"map", 0, mapper_map}, {"mapped", 0, nullptr}});
  return t;
}

const class_desc& signal_mapper::mapper_class() {
  static const class_desc d{"signal_mapper", sizeof(signal_mapper), &object_class()};
  return d;
}
const class_desc& signal_mapper::class_info() const { return mapper_class(); }

signal_mapper::signal_mapper(int mode, std::uintptr_t value, object* parent)
    : object(parent), mode_(mode), value_(value) {
  set_signals(mapper_signals());
}

// Mode 1 owns an object and mode 2 a malloc block; any other mode leaves the value alone. The
// value is released before ~object emits "destroyed", so receivers of that signal must not use it.
signal_mapper::~signal_mapper() {
  if (mode_ == 1)
    delete reinterpret_cast<object*>(value_);
  else if (mode_ == 2)
    std::free(reinterpret_cast<void*>(value_));
}

// With a null parent, the caller has to delete the result.
signal_mapper* signal_mapper_new(int mode, std::uintptr_t value, object* parent) {
  return new signal_mapper(mode, value, parent);
}

}  // namespace nv
