// The views of the contact application: one registry per web session (the
// navigator data "vhm") with the views of the contact list, the contact and
// its numbers, addresses and notes, the number being linked to the PBX
// phone book, the clipboard and the meta table. Their row hooks check the
// database's change rule on every write, announce changed contacts to the
// desktop clients and keep the PBX phone book (module 30 of the pool
// "local") in step with the numbers linked to it.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "server/core/db_view.h"
#include "server/db/contact_db.h"

namespace nv {

struct navigator;

// The session's view registry and what the row hooks need of the session.
struct contact_vhm {
  std::unique_ptr<dbvh_registry> views;
  // The session user, refreshed at every request.
  contact_reader reader;
  // The user holds the right "pb" (links numbers to the PBX phone book).
  bool may_link = false;
  // A value of the PBX phone book changed: the write job is due.
  bool pbx_changed = false;
  dbvh& view(std::string_view name) const;
};

// The views: `vh_browser` ... `vh_meta`, with their hooks.
std::unique_ptr<contact_vhm> contact_vhm_new(sqlite3* db);
// The navigator's registry, made once per navigator (freed with it).
contact_vhm* contact_vhm_of(navigator* nav);

// The user may change the contact: the database's change rule.
bool contact_may_change(const contact_reader& reader, long long id);
// No view of the registry has a row in edit.
bool contact_views_idle(const contact_vhm& vhm);
// Opens a contact: "id" in `vh_contact`, `vh_comm`, `vh_addr` and
// `vh_note`, all four reselected (the three others stay empty when the user
// may not read the contact).
void contact_views_open(contact_vhm& vhm, long long id);
// The step after a post of the contact page: flush the contact view, pass
// its id to the other three, flush them, reselect all four when nothing is
// in edit. True when the contact view wrote a row.
bool contact_views_after_post(contact_vhm& vhm);

// The row of a view whose key column holds the key; null when none.
dbvh_row* contact_view_row(dbvh& view, std::string_view key);
// The view's row in edit (changed or new), null when none.
dbvh_row* contact_view_editing(dbvh& view);

// A new number of the current contact in edit: type 0, kind 1, rings 4,
// pb_index -1, standard 0, power dial 0.
dbvh_row* contact_comm_add(contact_vhm& vhm);
// Cut: copies the number to `vh_clip` ("clip_content" = "vh_comm") and
// deletes it (the delete hook runs at once). False when the user may not
// change the contact or there is no such number.
bool contact_comm_cut(contact_vhm& vhm, std::string_view comm_id);
// Paste: a new number of the current contact from the clipboard with power
// dial 0, inserted at once (the insert hook keeps a PBX link only when the
// PBX entry still holds the number). False when nothing was pasted.
bool contact_comm_paste(contact_vhm& vhm);
// The clipboard holds a number.
bool contact_clip_holds_number(const contact_vhm& vhm);

// The positions the power-dial list of an entry offers after "off": 1 to
// the count of the contact's dialable entries (types 0, 1 and 4), without
// those another entry holds.
std::vector<int> contact_powerdial_offers(const dbvh& comm, const dbvh_row& entry);
bool contact_type_dialable(int type);

// ---- the PBX phone-book link ----

// The name a number gets in the PBX phone book when it has none yet: the
// first three letters, in lower case, of the type description (types other
// than 0) or of the kind 0 description (type 0, kind 0; none for type 0,
// kind 1), then the name, a blank and the first name, at most 16 characters.
std::string contact_pb_prefill(int type, int kind, std::string_view name, std::string_view firstname);
// Opens the link of a number of the current contact: the entry selected
// into `vh_phonebook` and in edit, its pb_index kept as "orig_index", its
// pb_name prefilled when empty. False when the user lacks the right "pb",
// may not change the contact or there is no such number.
bool contact_pb_open(contact_vhm& vhm, std::string_view comm_id);
// The PBX phone-book indexes the link list offers: every entry whose name
// and number are empty, and the current one.
std::vector<int> contact_pb_offers(int current);
// The step after a post of the link page: flush `vh_phonebook` (its update
// hook clears the old entry, writes the new one and the row; nothing while
// the pool "local" is not loaded), then reselect `vh_comm`.
void contact_pb_after_post(contact_vhm& vhm);

}  // namespace nv
