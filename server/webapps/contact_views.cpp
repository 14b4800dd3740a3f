// The contact application's views and their row hooks.
#include "server/webapps/contact_views.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "server/core/charset.h"
#include "server/core/server_state.h"
#include "server/pbxlink/cfg_pool.h"
#include "server/pbxlink/cfgp_access.h"
#include "server/pbxmodel/pbx_info.h"
#include "server/pbxmodel/pbx_numbers.h"
#include "server/webapps/contact_ops.h"
#include "server/webui/navigator.h"

namespace nv {

namespace {

// Builds a navigator's set of contact views and replaces their select, insert, update and delete
// operations with hooks that apply the access rules and keep linked PBX phone-book entries in
// step. contact_vhm_of creates the set on first use, contact_views_open points the contact views
// at an id and loads them, and contact_views_after_post flushes edits through the hooks and loads
// again. The hooks find the reader and the pbx_changed flag through the registry's page pointer,
// so the reader must be set before views are selected. The remaining functions handle numbers:
// adding, cutting, pasting, power-dial positions and phone-book links.
constexpr const char* scratch_title = "__SCRATCH_BUFFER__";

// The cast is unchecked. It holds because contact_vhm_new creates the registry with the
// contact_vhm as its page; a view from another registry must not be passed here.
contact_vhm& vhm_of(const dbvh& view) { return *static_cast<contact_vhm*>(view.registry->page); }

long long row_int(const dbvh_row& row, std::string_view column) { return row.values.get_int(column); }
std::string row_text(const dbvh_row& row, std::string_view column) { return row.values.get_or_empty(column); }
// The contact the view is set to, not that of a row. An unset parameter reads as 0.
long long view_id(const dbvh& view) { return std::atoll(view.params.get_or_empty("id")); }

// Null when the pool is missing or not fully loaded, so a caller can treat both as "PBX data
// unknown".
cfg_pool* loaded_local() {
  cfg_pool* pool = server().pools ? cfgp_registry_find(server().pools, "local") : nullptr;
  return pool && pool->loaded == 1 ? pool : nullptr;
}

// Empty can mean an empty element, a negative index or no pool. Where that difference matters, as
// in the insert hook for numbers, the caller tests the pool itself.
std::string pb_value(const cfg_pool* pool, int element, int index) {
  std::string out;
  if (pool && index >= 0) cfgp_get_string(pool, 30, element, index, out);
  return out;
}

// ---- row hooks ----------------------------------------------------------------------

bool change_allowed(dbvh& view, const dbvh_row& row) {
  // Asks the database again for each row written, by the contact id the row carries, so a right
  // withdrawn since the page was loaded takes effect.
  return contact_may_change(vhm_of(view).reader, row_int(row, "id"));
}

// The hooks that only add the change rule to the plain statements.
void guard_writes(dbvh& view) {
  // The plain operations are copied before they are replaced; a hook that called view.op_insert
  // instead would call itself without end.
  auto insert = view.op_insert, update = view.op_update, remove = view.op_delete;
  view.op_insert = [insert](dbvh& v, dbvh_row& r) { return change_allowed(v, r) && insert(v, r); };
  view.op_update = [update](dbvh& v, dbvh_row& r) { return change_allowed(v, r) && update(v, r); };
  view.op_delete = [remove](dbvh& v, dbvh_row& r) { return change_allowed(v, r) && remove(v, r); };
}

// The rows of the view's contact ("id") in the order given.
void select_of_contact(dbvh& view, const char* table, const char* order) {
  // The lambda keeps only the two pointers and puts their text straight into the SQL, so table and
  // order must be string literals, never request data. The contact id is bound as a parameter.
  view.op_select = [table, order](dbvh& v, const char*) {
    return dbvh_query(v,
                      db_sql(std::string("select * from ") + table + " where id = ? order by " + order, {view_id(v)}));
  };
}

void contact_hooks(dbvh& view) {
  view.op_select = [](dbvh& v, const char*) {
    db_sql sql("select * from contact where contact.id = ? and ", {view_id(v)});
    // With the rule in the select, an unreadable contact yields no row. reselect depends on this
    // to decide whether the other views may be filled.
    return dbvh_query(v, sql.append(contact_rule(vhm_of(v).reader, contact_perm_read)));
  };
  auto update = view.op_update;
  view.op_update = [update](dbvh& v, dbvh_row& r) {
    if (!change_allowed(v, r) || !update(v, r)) return false;
    contact_announce_modified(row_int(r, "id"));
    return true;
  };
}

// Numbers: the PBX phone book follows linked entries, every change is
// announced.
// The name of a PBX phone-book entry: 16 Latin-9 characters; one the PBX
// cannot hold (a reference "&#321;" on the page) is stored as "?", there
// and in the row, so that the synchroniser finds the two alike.
std::string pbx_phonebook_name(const std::string& page_text) {
  std::string out;
  // The limit counts characters written, not read: the six characters of "&#321;" cost one place,
  // so "&#321;ab" becomes "?ab".
  for (std::size_t i = 0; i < page_text.size() && out.size() < 16; ++i) {
    if (std::size_t n = latin9_reference_length(page_text, i)) {
      out += '?';
      // Jumps to the last character of the reference; the loop's own ++i then steps past it. For
      // "&#321;" n is 6, so i moves on by 5 and then by 1.
      i += n - 1;
    } else {
      out += page_text[i];
    }
  }
  return out;
}

void comm_hooks(dbvh& view) {
  select_of_contact(view, "communication", "type_id, kind_id desc, standard desc");
  auto insert = view.op_insert, update = view.op_update;
  view.op_insert = [insert](dbvh& v, dbvh_row& r) {
    if (!change_allowed(v, r)) return false;
    int index = static_cast<int>(row_int(r, "pb_index"));
    cfg_pool* pool = loaded_local();
    if (index >= 0) {
      // A link survives only while the PBX entry is free or still holds
      // the number; without the pool "local" that cannot be known.
      std::string pbx = pb_value(pool, 1, index);
      // The PBX keeps numbers with its line prefix, so the prefix is stripped and the rest brought
      // into dialable form before it is compared with realnumber. This matters after cut and
      // paste: the cut emptied the entry, but another number may have taken it since.
      if (!pool || (!pbx.empty() &&
                    pbx_number_to_dial(pool, pbx_strip_line_prefix(pool, pbx.c_str())) != row_text(r, "realnumber"))) {
        r.values.set("pb_index", "-1");
        r.values.set("pb_name", "");
        index = -1;
      }
    }
    // Shortened before the insert, so that the row and the PBX entry receive the same name.
    if (index >= 0) r.values.set("pb_name", pbx_phonebook_name(row_text(r, "pb_name")));
    // The row is stored first: when the insert fails, the PBX entry has not been touched.
    if (!insert(v, r)) return false;
    if (index >= 0) {
      // Two separate statements, because joining the calls with || would skip the number whenever
      // the name had changed. Element 0 is the entry's name and element 1 its number.
      bool changed = cfgp_set_string(pool, 30, 0, index, row_text(r, "pb_name").c_str(), 0) != 0;
      if (contact_pb_write_number(index, row_text(r, "number"), row_text(r, "realnumber"))) changed = true;
      if (changed) vhm_of(v).pbx_changed = true;
    }
    contact_announce_modified(row_int(r, "id"));
    return true;
  };
  view.op_update = [update](dbvh& v, dbvh_row& r) {
    if (!change_allowed(v, r) || !update(v, r)) return false;
    int index = static_cast<int>(row_int(r, "pb_index"));
    // Only the number is written here; the entry's name is changed through the phone-book view.
    if (index >= 0 && contact_pb_write_number(index, row_text(r, "number"), row_text(r, "realnumber")))
      vhm_of(v).pbx_changed = true;
    contact_announce_modified(row_int(r, "id"));
    return true;
  };
  // Replaces the plain delete outright, because contact_comm_delete removes the row and empties
  // the linked PBX entry together.
  view.op_delete = [](dbvh& v, dbvh_row& r) {
    bool pbx_changed = false;
    if (!change_allowed(v, r) || !contact_comm_delete(row_int(r, "id"), row_int(r, "comm_id"), &pbx_changed))
      return false;
    if (pbx_changed) vhm_of(v).pbx_changed = true;
    contact_announce_modified(row_int(r, "id"));
    return true;
  };
}

// Notes: the user's own, the scratch note never changed here.
void note_hooks(dbvh& view) {
  view.op_select = [](dbvh& v, const char*) {
    return dbvh_query(v, db_sql("select * from note where id = ? and owner = ? order by \"date\"",
                                {view_id(v), vhm_of(v).reader.user}));
  };
  auto insert = view.op_insert, update = view.op_update, remove = view.op_delete;
  // The row must pass all three tests: the contact may be changed, the note belongs to the reader,
  // and the title is not the reserved one. The last also keeps a user from giving an ordinary note
  // that title.
  auto own = [](dbvh& v, const dbvh_row& r) {
    return change_allowed(v, r) && row_text(r, "owner") == vhm_of(v).reader.user &&
           row_text(r, "title") != scratch_title;
  };
  view.op_insert = [insert, own](dbvh& v, dbvh_row& r) {
    // Set before the test, so a new note belongs to the reader whatever owner the row arrived
    // with.
    r.values.set("owner", vhm_of(v).reader.user);
    return own(v, r) && insert(v, r);
  };
  view.op_update = [update, own](dbvh& v, dbvh_row& r) { return own(v, r) && update(v, r); };
  view.op_delete = [remove, own](dbvh& v, dbvh_row& r) {
    // The stored title decides (the row's may have been edited).
    std::string stored = r.backup ? r.backup->get_or_empty("title") : row_text(r, "title");
    return stored != scratch_title && own(v, r) && remove(v, r);
  };
}

// The link page's one entry: OK clears the old PBX entry, writes name and
// number to the new one and stores the row.
void phonebook_hooks(dbvh& view) {
  view.op_select = [](dbvh& v, const char*) {
    // Both ids must match, so a comm_id that belongs to another contact finds no row.
    return dbvh_query(v, db_sql("select * from communication where comm_id = ? and id = ?",
                                {std::atoll(v.params.get_or_empty("comm_id")), view_id(v)}));
  };
  auto update = view.op_update;
  view.op_update = [update](dbvh& v, dbvh_row& r) {
    contact_vhm& vhm = vhm_of(v);
    // Without the pool "local" the PBX side of a link cannot follow.
    if (!vhm.may_link || !loaded_local() || !change_allowed(v, r)) return false;
    int index = static_cast<int>(row_int(r, "pb_index"));
    int orig = static_cast<int>(std::atoll(v.params.get_or_empty("orig_index")));
    // Only an entry the page offers: a free one or the number's own.
    std::vector<int> offers = contact_pb_offers(orig);
    // A negative index means "no link" and needs no offer; it also empties pb_name below.
    if (index >= 0 && std::find(offers.begin(), offers.end(), index) == offers.end()) return false;
    std::string name = index < 0 ? "" : pbx_phonebook_name(row_text(r, "pb_name"));
    r.values.set("pb_name", name);
    if (!update(v, r)) return false;
    bool changed = false;
    // Moving from entry 5 to 8 empties 5 and fills 8; going from 5 to -1 only empties 5; staying
    // on 5 rewrites it in place. The row has been saved by now, so a failed update leaves both
    // entries alone.
    if (orig >= 0 && orig != index && contact_pb_clear(orig)) changed = true;
    if (cfg_pool* pool = loaded_local(); pool && index >= 0) {
      if (cfgp_set_string(pool, 30, 0, index, name.c_str(), 0)) changed = true;
      if (contact_pb_write_number(index, row_text(r, "number"), row_text(r, "realnumber"))) changed = true;
    }
    if (changed) vhm.pbx_changed = true;
    // The new entry becomes the old one for the next save, which would otherwise clear the entry
    // left behind here once more, even if another number had taken it.
    v.params.set_int("orig_index", index);
    contact_announce_modified(row_int(r, "id"));
    return true;
  };
}

// The list: its rows are those of the page; a delete takes the contact's
// data with it.
void browser_hooks(dbvh& view) {
  view.op_select = [](dbvh& v, const char*) {
    // The condition brings its own brackets around the read rule, so it can follow "where"
    // directly. The filter and the page limits come from the view's parameters.
    db_sql sql = db_sql("select * from contact where ")
                     .append(contact_list_condition(vhm_of(v).reader, v.params.get_or_empty("filter")));
    return dbvh_query(v, sql.add(" order by contact.name, contact.firstname limit ? offset ?",
                                 {v.params.get_int("rows"), v.params.get_int("limit_offset")}));
  };
  view.op_delete = [](dbvh& v, dbvh_row& r) {
    const contact_reader& reader = vhm_of(v).reader;
    // Being allowed to change a contact does not suffice for deleting it: the reader must be an
    // administrator or the owner, compared by exact name.
    if (!reader.admin && row_text(r, "owner") != reader.user) return false;
    bool pbx_changed = false;
    if (!contact_delete(row_int(r, "id"), &pbx_changed)) return false;
    if (pbx_changed) vhm_of(v).pbx_changed = true;
    contact_announce_modified(row_int(r, "id"));
    return true;
  };
}

}  // namespace

// The result of the lookup is dereferenced untested, so name must be one of those added in
// contact_vhm_new.
dbvh& contact_vhm::view(std::string_view name) const { return *dbvh_registry_find(*views, name); }

std::unique_ptr<contact_vhm> contact_vhm_new(sqlite3* db) {
  auto vhm = std::make_unique<contact_vhm>();
  // The registry keeps this raw pointer. It stays valid when the unique_ptr is returned or
  // released, since the object itself does not move.
  vhm->views = dbvh_registry_new(vhm.get());
  auto add = [&](const char* name, const char* table, const char* key, void (*hooks)(dbvh&)) {
    // The flag is true only for a view with both a table and a key column: vh_clip has no table
    // and vh_meta an empty key. The null test has to come first.
    auto view = dbvh_new(db, name, table, table != nullptr && *key, key);
    // Taken before the move: ownership passes to the registry, but the view stays at its address,
    // so v can still be given its hooks.
    dbvh& v = *view;
    dbvh_registry_add(*vhm->views, std::move(view));
    if (hooks) hooks(v);
  };
  add("vh_browser", "contact", "id", browser_hooks);
  add("vh_contact", "contact", "id", contact_hooks);
  add("vh_comm", "communication", "comm_id", comm_hooks);
  add("vh_addr", "address", "addr_id", [](dbvh& v) {
    select_of_contact(v, "address", "kind_id");
    guard_writes(v);
  });
  add("vh_note", "note", "note_id", note_hooks);
  add("vh_phonebook", "communication", "comm_id", phonebook_hooks);
  add("vh_clip", nullptr, "", nullptr);
  add("vh_meta", "meta", "", nullptr);
  return vhm;
}

// The navigator owns the set and deletes it through the function stored with it, so callers must
// not free the pointer. Without a database nothing is stored, and a later call tries again.
contact_vhm* contact_vhm_of(navigator* nav) {
  if (auto* vhm = static_cast<contact_vhm*>(navigator_get_data(nav, "vhm"))) return vhm;
  sqlite3* db = contact_db();
  if (!db) return nullptr;
  contact_vhm* vhm = contact_vhm_new(db).release();
  navigator_set_data(nav, "vhm", vhm, [](void* p) { delete static_cast<contact_vhm*>(p); });
  return vhm;
}

bool contact_may_change(const contact_reader& reader, long long id) {
  if (!contact_db()) return false;
  db_sql sql("select contact.id AS id from contact where contact.id = ? and ", {id});
  // False for an unknown contact as well, because no row comes back for it.
  return contact_rows(sql.append(contact_rule(reader, contact_perm_change))).count() > 0;
}

// A row being edited in any registered view counts, including the phone-book view.
bool contact_views_idle(const contact_vhm& vhm) { return dbvh_registry_find_editing(*vhm.views) == nullptr; }

namespace {

constexpr const char* contact_views[] = {"vh_contact", "vh_comm", "vh_addr", "vh_note"};

// vh_contact goes first because its select applies the read rule; numbers and addresses are
// selected by contact id alone. When no contact row comes back, the other views are emptied so
// that rows loaded earlier do not remain.
void reselect(contact_vhm& vhm) {
  dbvh& contact = vhm.view("vh_contact");
  dbvh_select(contact, nullptr);
  bool readable = contact.row_count > 0;
  for (const char* name : contact_views) {
    if (std::string_view(name) == "vh_contact") continue;
    dbvh& v = vhm.view(name);
    if (readable)
      dbvh_select(v, nullptr);
    else
      dbvh_clear_rows(v);
  }
}

}  // namespace

void contact_views_open(contact_vhm& vhm, long long id) {
  // The ids are set in all four views before the first select, which reads them from the
  // parameters.
  for (const char* name : contact_views) vhm.view(name).params.set_int("id", id);
  reselect(vhm);
}

bool contact_views_after_post(contact_vhm& vhm) {
  dbvh& contact = vhm.view("vh_contact");
  dbvh_flush(contact);
  // Noted before reselect loads the view again. The return value speaks of the contact row only,
  // not of numbers, addresses or notes written below.
  bool wrote = contact.flushed > 0;
  std::string id = contact.params.get_or_empty("id");
  for (const char* name : contact_views) {
    if (std::string_view(name) == "vh_contact") continue;
    dbvh& v = vhm.view(name);
    v.params.set("id", id);
    dbvh_flush(v);
  }
  // While a row is still being edited, nothing is loaded again, so unfinished input stays on the
  // page.
  if (contact_views_idle(vhm)) reselect(vhm);
  return wrote;
}

// Rows without a key value are passed over, so a new row not yet stored cannot be found this way.
// The pointer leads into the view's own rows and should not be kept across a select.
dbvh_row* contact_view_row(dbvh& view, std::string_view key) {
  for (dbvh_row& row : view.rows)
    if (const char* value = row.values.get(view.key_column); value && key == value) return &row;
  return nullptr;
}

dbvh_row* contact_view_editing(dbvh& view) {
  // A new row counts as being edited until it is marked dirty; the first such row in list order is
  // returned.
  for (dbvh_row& row : view.rows)
    if (row.state == row_editing || (row.state == row_new && !row.dirty)) return &row;
  return nullptr;
}

// Only adds a row to the view and writes nothing to the database; the insert hook runs at a later
// flush. Null when the user may not change the contact.
dbvh_row* contact_comm_add(contact_vhm& vhm) {
  dbvh& comm = vhm.view("vh_comm");
  long long id = view_id(comm);
  if (!contact_may_change(vhm.reader, id)) return nullptr;
  dbvh_row& row = dbvh_add_row(comm, row_new);
  row.values.set_int("id", id);
  for (auto [column, value] : {std::pair{"type_id", 0}, std::pair{"kind_id", 1}, std::pair{"rings", 4},
                               std::pair{"pb_index", -1}, std::pair{"standard", 0}, std::pair{"powerdial", 0}})
    row.values.set_int(column, value);
  row.values.set("number", "");
  row.values.set("realnumber", "");
  row.values.set("description", "");
  row.values.set("pb_name", "");
  dbvh_row_mark_new(row);
  return &row;
}

bool contact_comm_cut(contact_vhm& vhm, std::string_view comm_id) {
  dbvh& comm = vhm.view("vh_comm");
  dbvh_row* row = contact_view_row(comm, comm_id);
  if (!row || !contact_may_change(vhm.reader, row_int(*row, "id"))) return false;
  dbvh& clip = vhm.view("vh_clip");
  // Copied before the row is deleted. The flush then runs the delete hook, which also empties the
  // linked PBX entry, so the copy still names an entry that is free again.
  dbvh_copy_to_clip(clip, *row);
  // The clipboard names the view its row came from.
  clip.params.set("clip_content", comm.view_name);
  dbvh_row_delete(*row);
  return dbvh_flush(comm);
}

bool contact_clip_holds_number(const contact_vhm& vhm) {
  dbvh& clip = vhm.view("vh_clip");
  // A clip filled from another view lacks the columns of a number, so its origin is tested as well
  // as its row count.
  return clip.row_count > 0 && std::string_view(clip.params.get_or_empty("clip_content")) == "vh_comm";
}

bool contact_comm_paste(contact_vhm& vhm) {
  dbvh& comm = vhm.view("vh_comm");
  long long id = view_id(comm);
  if (!contact_clip_holds_number(vhm) || !contact_may_change(vhm.reader, id)) return false;
  dbvh_row* row = dbvh_paste_from_clip(vhm.view("vh_clip"), comm);
  if (!row) return false;
  // The old key is dropped so that the paste is stored as a new row, under this view's contact.
  // The power-dial position is reset because it might clash with one in use here, while pb_index
  // is kept: the insert hook decides whether the link survives.
  row->values.remove("comm_id");
  row->values.set_int("id", id);
  row->values.set_int("powerdial", 0);
  return dbvh_flush(comm);
}

// Types 2 and 3 are what contact_number_type gives to texts with "@" and to web addresses, which
// cannot be dialled.
bool contact_type_dialable(int type) { return type == 0 || type == 1 || type == 4; }

std::vector<int> contact_powerdial_offers(const dbvh& comm, const dbvh_row& entry) {
  int dialable = 0;
  std::vector<int> held;
  for (const dbvh_row& row : comm.rows) {
    if (row.state == row_delete) continue;
    if (contact_type_dialable(static_cast<int>(row_int(row, "type_id")))) ++dialable;
    // The entry is told apart by address, so it must be a row of comm itself; with a copy, its own
    // position would count as held and not be offered.
    if (&row != &entry) held.push_back(static_cast<int>(row_int(row, "powerdial")));
  }
  std::vector<int> out;
  // As many positions as there are dialable numbers, less those held by others: with three numbers
  // and position 2 taken, 1 and 3 are offered. Positions above 24 are offered even when held.
  for (int position = 1; position <= dialable; ++position)
    if (position > 24 || std::find(held.begin(), held.end(), position) == held.end()) out.push_back(position);
  return out;
}

std::string contact_pb_prefill(int type, int kind, std::string_view name, std::string_view firstname) {
  std::string description;
  // A number of type 0 with a kind other than 0 gets no prefix, so "Miller" and "Jo" give "Miller
  // Jo"; if the description were "Mobile", the result would be "mobMiller Jo".
  if (type != 0)
    contact_type_description(type, description);
  else if (kind == 0)
    contact_kind_description(0, description);
  std::string out = description.substr(0, 3);
  // tolower is undefined for negative values, and Latin-9 letters above 127 are negative where
  // char is signed, hence the cast.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  out.append(name).append(" ").append(firstname);
  return out.substr(0, 16);
}

bool contact_pb_open(contact_vhm& vhm, std::string_view comm_id) {
  dbvh& comm = vhm.view("vh_comm");
  long long id = view_id(comm);
  if (!vhm.may_link || !contact_may_change(vhm.reader, id)) return false;
  dbvh& book = vhm.view("vh_phonebook");
  book.params.set("comm_id", comm_id);
  book.params.set_int("id", id);
  if (!dbvh_select(book, nullptr) || book.row_count < 1) return false;
  dbvh_row& row = *dbvh_first_row(book);
  // The row had to be loaded to learn its type; it is cleared again so that the view does not keep
  // a number that cannot be linked.
  if (!contact_type_dialable(static_cast<int>(row_int(row, "type_id")))) {
    dbvh_clear_rows(book);
    return false;
  }
  // Remembers the link as stored, which the update hook needs to know which entry to empty. -1
  // means there was none.
  book.params.set("orig_index", row_text(row, "pb_index").empty() ? "-1" : row_text(row, "pb_index"));
  dbvh_row_edit(row);
  if (row_text(row, "pb_name").empty()) {
    dbvh& contact = vhm.view("vh_contact");
    // Relies on contact_views_open having loaded vh_contact; without a row the suggestion is made
    // from empty names.
    dbvh_row* c = dbvh_first_row(contact);
    row.values.set("pb_name", contact_pb_prefill(static_cast<int>(row_int(row, "type_id")),
                                                 static_cast<int>(row_int(row, "kind_id")),
                                                 c ? row_text(*c, "name") : "", c ? row_text(*c, "firstname") : ""));
  }
  // Opening the page is a page change, which must not cancel this edit.
  book.keep_edits = true;
  return true;
}

std::vector<int> contact_pb_offers(int current) {
  std::vector<int> out;
  const cfg_pool* pool = loaded_local();
  if (!pool) return out;
  int count = pbx_count(pool, "#pb");
  // The current entry is offered although it is filled. With four entries, 0 and 2 filled and 2
  // current, the result is 1, 2, 3. Without a loaded pool it is empty, so no entry can be chosen.
  for (int i = 0; i < count; ++i)
    if (i == current || (pb_value(pool, 0, i).empty() && pb_value(pool, 1, i).empty())) out.push_back(i);
  return out;
}

void contact_pb_after_post(contact_vhm& vhm) {
  dbvh& book = vhm.view("vh_phonebook");
  dbvh_flush(book);
  // Rows are cleared only after something was written; when the update hook refused, the edit
  // stays open for correction. The numbers are loaded again either way, so that the list shows the
  // link as stored.
  if (book.flushed > 0) dbvh_clear_rows(book);
  dbvh_select(vhm.view("vh_comm"), nullptr);
}

}  // namespace nv
