/*
 * Keeps an ordered list of adapters in memory and moves it to and from numbered keys in a property
 * file. Load and save each build a new property list for the path in force at that moment, so a
 * folder change takes effect at the next call. Updates find their entry by address, while lookup
 * and removal go by position.
 */
#include "server/pbxlink/xport_list.h"

#include <cstdio>
#include <cstdlib>
#include <optional>

#include "server/core/settings.h"
#include "server/pbxlink/pbxlink_log.h"

namespace {
// Without a value the variable data folder is used; an empty string is a value of its own, so the
// two states must not be merged.
std::optional<std::string>& folder_ref() {
  static std::optional<std::string> folder;
  return folder;
}
std::string cut(const char* text, size_t max) {
  std::string s = text ? text : "";
  if (s.size() > max) s.resize(max);
  return s;
}
// Index 2 with field "name" gives "xp2_name"; the buffer holds at most 31 characters and longer
// keys would be cut.
std::string key(int i, const char* field) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "xp%i_%s", i, field);
  return buf;
}
}  // namespace

void xport_list_set_folder(const std::string& folder) { folder_ref() = folder; }
void xport_list_use_var_dir() { folder_ref().reset(); }

std::string xport_list_path() {
  if (!folder_ref()) return nv::var_path(XPORT_FILE);
  const std::string& f = *folder_ref();
  return f.empty() ? std::string(XPORT_FILE) : f + "/" + XPORT_FILE;
}

void xport_list_init(xport_list* list) { list->entries.clear(); }
void xport_list_clear(xport_list* list) { list->entries.clear(); }

std::unique_ptr<nv::prop_list> xport_list_props() {
  auto props = std::make_unique<nv::prop_list>();
  props->set_file(xport_list_path());
  return props;
}

int xport_list_load(xport_list* list) {
  xport_list_clear(list);
  auto props = xport_list_props();
  if (!props->load()) return 1;  // no file yet: an empty list
  long count = props->get_int("count");
  if (count > XPORT_MAX_ENTRIES) {
    pbxlink_log("xport_list_load: count %li cut to %i\n", count, XPORT_MAX_ENTRIES);
    count = XPORT_MAX_ENTRIES;
  }
  for (int i = 0; i < count; ++i) {
    const char* name = props->get(key(i, "name"));
    // The name decides whether an index counts as an entry; a missing address still gives an
    // entry, with an empty address.
    if (!name) continue;
    xport_entry e;
    e.name = cut(name, XPORT_NAME_MAX);
    e.address = cut(props->get_or_empty(key(i, "ip")), XPORT_ADDRESS_MAX);
    e.port = static_cast<int32_t>(props->get_int(key(i, "port")));
    list->entries.push_back(std::move(e));
  }
  return 1;
}

int xport_list_save(const xport_list* list) {
  auto props = xport_list_props();
  props->load();  // keys of a longer earlier list stay, beyond count
  int i = 0;
  for (const xport_entry& e : list->entries) {
    props->set(key(i, "name"), e.name);
    props->set(key(i, "ip"), e.address);
    props->set_int(key(i, "port"), e.port);
    ++i;
  }
  // After the loop i equals the number of entries written, and the next load stops there, so
  // leftover higher keys are not read.
  props->set_int("count", i);
  if (!props->save()) {
    pbxlink_log("xport_list_save: %s: %s\n", props->file().c_str(), props->error().c_str());
    return 0;
  }
  return 1;
}

// The pointer refers into the std::list, so it survives adding or removing other entries but not
// erasing this one or reloading the list.
xport_entry* xport_list_nth(xport_list* list, int n) {
  if (n < 0) return nullptr;
  for (xport_entry& e : list->entries)
    if (n-- == 0) return &e;
  return nullptr;
}

int xport_list_remove_nth(xport_list* list, int n) {
  if (n < 0) return 0;
  for (auto it = list->entries.begin(); it != list->entries.end(); ++it) {
    if (n-- == 0) {
      list->entries.erase(it);
      return 1;
    }
  }
  return 0;
}

int xport_list_upsert(xport_list* list, const char* name, const char* address, int port) {
  // Stored addresses are already cut, so the argument is cut before comparing; otherwise an
  // overlong address would miss its own entry and be appended again. A null address is treated as
  // empty.
  std::string addr = cut(address, XPORT_ADDRESS_MAX);
  xport_entry* found = nullptr;
  for (xport_entry& e : list->entries)
    if (e.address == addr) {
      found = &e;
      break;
    }
  if (!found) {
    list->entries.emplace_back();
    found = &list->entries.back();
  }
  if (name) found->name = cut(name, XPORT_NAME_MAX);
  found->address = addr;
  if (port != 0) found->port = port;
  return 1;
}
