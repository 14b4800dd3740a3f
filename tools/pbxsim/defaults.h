// The simulated PBX's identity when no pool file gives one: the first model
// of the maker's own brand in the server's model tables, with the newest pool
// format version that the tables list for it. Kept in one place.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pbxsim::defaults {

std::string model_code();
int pool_version();
int sub_revision();
// Protocol version of the version reply; the server expects 21.
inline constexpr int kProtocolVersion = 21;
// Slot module codes reported by the module list request (the first model's
// base module, then empty slots).
std::vector<std::uint16_t> module_codes();
// Entries of the PBX phone book (module 30): the count "#pb" that the server
// derives for this identity, so that the demo holds every entry the server
// reads and writes.
inline constexpr int kPhonebookEntries = 1000;

}  // namespace pbxsim::defaults
