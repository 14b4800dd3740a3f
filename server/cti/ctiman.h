// The CTI manager: the call table built from the PBX's CTI records and the
// phone lists it sends to the hub's clients. Switched on at start-up by
// "variant:ctimanager".
#pragma once

#include <string>

namespace nv {

struct user_object;

void ctiman_enable();
void ctiman_disable();
bool ctiman_enabled();
// One CTI record (fields i1, i2, i3; v3: CTI version 3).
void ctiman_process(const std::string& i1, const std::string& i2, const std::string& i3, bool v3);
// The phone list text of the user (all entries, or changes only).
std::string ctiman_phone_list(bool changes_only, const user_object& user);
// The hub's 3-second clock: finished calls go to the caller list.
void ctiman_store_finished_calls();

}  // namespace nv

// Empties the call tables (the framer calls it when it leaves its device).
void ctiman_flush();
