// Object model: objects in a tree (each owns its children), class
// descriptors, and named signals and slots connected at run time.
//
// Every class has one signal table: its parent's entries followed by its
// own; entry 0 is always "destroyed". An entry with neither slot index nor
// function is a signal, one with a slot index a virtual slot (dispatched to
// the receiver's call_slot), one with only a function a plain slot. Slots
// are called as (receiver, sender, argument).
//
// Children are deleted by their parent, so an object with a parent must be
// allocated with new (object_new). Deleting an object emits "destroyed"
// with the object as argument, removes all its connections (both ways) and
// then deletes its children in the order they were added.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <list>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

namespace nv {

class object;
using slot_fn = void (*)(object* receiver, object* sender, void* argument);

struct signal_entry {
  const char* name;
  int slot_index = 0;  // 0: none
  slot_fn function = nullptr;
};

class signal_table {
 public:
  // The base table: "destroyed" followed by own entries.
  explicit signal_table(std::initializer_list<signal_entry> own = {});
  // A derived class's table: the parent's entries followed by own entries.
  signal_table(const signal_table& parent, std::initializer_list<signal_entry> own);
  std::size_t count() const { return entries_.size(); }
  const signal_entry& operator[](std::size_t k) const { return entries_[k]; }
  const signal_entry* entry(std::size_t k) const { return k < entries_.size() ? &entries_[k] : nullptr; }

 private:
  std::vector<signal_entry> entries_;
};

// Class descriptor: name, object size, parent class.
struct class_desc {
  const char* name;
  std::size_t size;
  const class_desc* parent;
  bool derives_from(const class_desc& other) const {
    for (const class_desc* c = this; c; c = c->parent)
      if (c == &other) return true;
    return false;
  }
};

// The tree part of every object.
class root_object {
 public:
  explicit root_object(root_object* parent = nullptr);
  root_object(const root_object&) = delete;
  root_object& operator=(const root_object&) = delete;
  // Deletes every child (in the order added), then leaves the parent.
  virtual ~root_object();

  root_object* parent() const { return parent_; }
  const std::list<root_object*>& children() const { return children_; }
  virtual const class_desc& class_info() const;
  static const class_desc& root_class();

 protected:
  // root_object_destroy_children: deletes the children now.
  void destroy_children();

 private:
  root_object* parent_ = nullptr;
  std::list<root_object*> children_;
  std::list<root_object*>::iterator self_;  // position in the parent's list
};

class object : public root_object {
 public:
  explicit object(object* parent = nullptr);
  ~object() override;

  const class_desc& class_info() const override;
  static const class_desc& object_class();
  // The signal table of the base class "object": just "destroyed".
  static const signal_table& object_signals();
  const signal_table& signals() const { return *signals_; }

  // Virtual slots: derived classes dispatch their slot numbers here.
  virtual void call_slot(int slot_index, object* sender, void* argument);

  // Emits the k-th entry of this object's table.
  void emit(std::size_t k, void* argument);

  std::size_t out_count() const { return out_.size(); }
  std::size_t in_count() const { return in_.size(); }

 protected:
  // Derived classes set their class's table in their constructor.
  void set_signals(const signal_table& t) { signals_ = &t; }

 private:
  struct connection {
    std::uint64_t id;
    object* peer;  // the receiver in the out list, the sender in the in list
    const signal_entry* signal;
    const signal_entry* slot;
  };
  friend bool object_connect(object*, const char*, object*, const char*);
  friend bool object_disconnect(object*, const char*, object*, const char*);
  friend void object_emit(object*, const signal_entry*, void*);

  const signal_table* signals_;
  std::list<connection> out_;
  std::list<connection> in_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

template <class T, class... Args>
T* object_new(Args&&... args) {
  return new T(std::forward<Args>(args)...);
}

// The first entry with no slot index and that name, or null.
const signal_entry* object_find_signal(const object* o, std::string_view name);
// The first entry after entry 0 with a slot index or function and that name.
const signal_entry* object_find_slot(const object* o, std::string_view name);
// False when an object is null or a name is not found (nothing is made).
bool object_connect(object* sender, const char* signal, object* receiver, const char* slot);
// Removes every connection of sender that matches; a null or unknown name,
// or a null receiver, matches any. False only for a null sender.
bool object_disconnect(object* sender, const char* signal, object* receiver, const char* slot);
// Calls every slot connected to that signal entry of the sender, in the
// order the connections were made.
void object_emit(object* sender, const signal_entry* signal, void* argument);

// Its slot "map" emits "mapped" with the stored value as argument.
// mode 1: the value is an object the mapper owns (deleted with it);
// mode 2: a block from std::malloc the mapper owns (freed with it);
// other: not owned.
class signal_mapper : public object {
 public:
  signal_mapper(int mode, std::uintptr_t value, object* parent = nullptr);
  ~signal_mapper() override;
  const class_desc& class_info() const override;
  static const class_desc& mapper_class();
  static const signal_table& mapper_signals();

  int mode() const { return mode_; }
  std::uintptr_t value() const { return value_; }

 private:
  int mode_;
  std::uintptr_t value_;
};

signal_mapper* signal_mapper_new(int mode, std::uintptr_t value, object* parent);

}  // namespace nv
