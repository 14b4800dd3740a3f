// The PC's network adapters with their IPv4 addresses.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace nv {

struct network_adapter {
  std::size_t address_length = 0;          // bytes of the physical address
  std::array<std::uint8_t, 14> address{};  // physical address
  std::array<std::uint8_t, 4> ip{};
  std::array<std::uint8_t, 4> netmask{};
  std::string description;  // up to 127 characters
};

// One row of the interface table: index, physical address, description.
struct adapter_interface_row {
  unsigned index = 0;
  std::vector<std::uint8_t> physical;
  std::string description;
};
// One row of the address table: address, interface index, mask.
struct adapter_address_row {
  std::array<std::uint8_t, 4> ip{};
  unsigned if_index = 0;
  std::array<std::uint8_t, 4> netmask{};
};

// For each address row, the adapter built from its interface. Interfaces
// without a physical address are skipped unless include_all, those whose
// address begins with "DEST" unless include_dest, and those whose first six
// address bytes are all zero. Each new adapter goes in front of the list.
std::vector<network_adapter> adapter_list_build(const std::vector<adapter_interface_row>& interfaces,
                                                const std::vector<adapter_address_row>& addresses, bool include_dest,
                                                bool include_all);

// The adapters of this machine (from the system's interface list); empty
// when it cannot be read.
std::vector<network_adapter> adapter_list_get(bool include_dest, bool include_all);

}  // namespace nv
