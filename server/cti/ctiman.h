// The CTI manager: the phone table and the call table built from the PBX's
// CTI records, the phone lists it sends to the hub's clients, the
// compatible event lines, and the finished calls it writes to the caller
// list of the contact database. Switched on at start-up by
// "variant:ctimanager"; while it is off every entry point returns at once.
#pragma once

#include <string>

namespace nv {

struct user_object;

// The state of a phone entry: a call leg as one extension's telephone sees
// it, sent as its number in the phone lists' "state".
enum class cti_leg_state : int {
  reset = -1,      // none yet, or dropped
  placed = 0,      // a new internal call (CTI version 3), a new outgoing external call
  connected = 1,   // connect (code 1042)
  alerting = 2,    // ringing (code 1032; new calls with CTI version 2)
  ended = 3,       // disconnect (code 1052 and its follow-ups), the extension reported free
  held = 4,        // on hold (code 1062)
  conference = 5,  // in a conference (code 1072, from connected or held)
  changed = 6,     // changed (code 2052 with cause 1 or a cause other than 12 and 76)
  busy = 7,        // the extension reported busy without a call
  parked = 8,      // code 1056: the next extension to connect takes the call over
  picked_up = 9,   // picked up (code 1086)
  freed = 10,      // a busy entry after its extension was reported free
  moved = 11,      // the call moved to another party (code 2052 with cause 76)
};

void ctiman_enable();
void ctiman_disable();
bool ctiman_enabled();
// One CTI record (fields i1, i2, i3; v3: CTI version 3): updates both
// tables and sends the event lines and phone lists.
void ctiman_process(const std::string& i1, const std::string& i2, const std::string& i3, bool v3);
// The phone list lines of the user (all entries, or changes only) appended
// to text.
void ctiman_phone_list(bool changes_only, const user_object& user, std::string& text);
std::string ctiman_phone_list(bool changes_only, const user_object& user);
// Writes the finished calls to the caller list; force also stores a
// transferred call at once.
void ctiman_store_finished_calls(bool force = false);
// The hub's clock: finished calls go to the caller list, then entries whose
// drop time passed leave the phone table (and the clients hear of it).
void ctiman_tick();
// The pickup step of code 1086.
void ctiman_set_call_pickup(int extension, int call_id);

}  // namespace nv

// Empties both tables and sends "flush" to every CTI client (the framer
// calls it when it leaves its device).
void ctiman_flush();
