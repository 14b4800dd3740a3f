// The CTI manager: the phone table and the call table built from the PBX's
// CTI records, the phone lists it sends to the hub's clients, the
// compatible event lines, and the finished calls it writes to the caller
// list of the contact database. Switched on at start-up by
// "variant:ctimanager"; while it is off every entry point returns at once.
#pragma once

#include <string>

namespace nv {

struct user_object;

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
