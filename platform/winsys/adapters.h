// The network adapters of this machine as interface rows: what the server's
// adapter list is built from (one row per IPv4 address, with the physical
// address and description of its interface).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace winsys {

struct AdapterRow {
    std::string description;             // the interface's name
    std::vector<std::uint8_t> physical;  // physical address, at most 14 bytes; may be empty
    std::array<std::uint8_t, 4> ip{};    // address bytes in network order
    std::array<std::uint8_t, 4> netmask{};
};

// Every IPv4 address with its interface, in the order of the address table
// (ascending by address).
std::vector<AdapterRow> adapter_address_table();

// The adapter list: rows of the address table whose interface has a
// physical address (all with include_all), leaving out addresses beginning
// with the bytes "DEST" (unless include_dest) and those whose first six
// bytes are all zero; each new adapter is put in front, so the list runs
// from the last row of the table to the first.
std::vector<AdapterRow> adapter_list(bool include_dest, bool include_all);
// The same filter and order applied to a given table (for tests).
std::vector<AdapterRow> adapter_list_from(const std::vector<AdapterRow>& table, bool include_dest,
                                          bool include_all);

}  // namespace winsys
