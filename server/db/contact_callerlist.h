// The caller list of contact.db: one row per finished call and extension,
// written in batches by the CTI manager (recorded calls) and by the job that
// reads the PBX's own caller list.
#pragma once

#include <memory>
#include <string>

#include "server/core/db_view.h"

namespace nv {

// One caller-list entry. The flags are named after what they mean, so that
// both writers fill the same columns the same way.
struct callerlist_entry {
  int source = 0;         // 1 recorded by the CTI manager, 0 read from the PBX
  std::string peer;       // the other party's number as the PBX reports it
  std::string line;       // name of the line the call used
  int extension = 0;      // the PBX user whose list holds the entry
  int date = 0;           // yyyymmdd, local time
  int time = 0;           // hhmmsscc, local time
  bool internal = false;  // a call between extensions
  bool outgoing = false;
  bool reached = false;  // answered
  int winner = -1;       // extension that answered, -1 none
  int duration = 0;      // seconds; negative counts as 0
};

// A view on table callerlist with an open transaction; null when the
// contact database is not open or its transaction cannot begin.
std::unique_ptr<dbvh> contact_callerlist_begin();
// Stores one row: internal peers get a leading "#", external ones are
// looked up in the contacts; only digits, "*" and "#" of the number (after
// the PBX's external line prefix) are kept. 0 when a row was written; a
// null view or "cti:cl" = "0" writes nothing (-1).
int contact_func_add_callerlist_entry(dbvh* view, const callerlist_entry& entry);
// Deletes every user's rows older than "cti:days" (default 7) days, commits
// and frees the view; a null view is ignored. False when the batch could not
// be stored.
bool contact_func_add_callerlist_end(std::unique_ptr<dbvh>& view);

// A PBX time (seconds since 1996-01-01) as year (96..99 for 1996-1999, 0..95
// for 2000-2095), month, day, hour, minute, second.
void pbx_time_to_date(long pbx_time, unsigned char out[6]);

}  // namespace nv
