/*
 * Lists network adapters by joining two tables, interfaces and IPv4 addresses, over the interface
 * index. adapter_list_get fills both tables from the system, sorts the addresses and hands them to
 * adapter_list_build, which filters and joins without any system call and so can be run on made-up
 * rows.
 */
#include "server/core/adapter_list.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>

namespace nv {

std::vector<network_adapter> adapter_list_build(const std::vector<adapter_interface_row>& interfaces,
                                                const std::vector<adapter_address_row>& addresses, bool include_dest,
                                                bool include_all) {
  std::vector<network_adapter> out;
  // An interface with two addresses yields two adapters, one without an address none.
  for (const auto& row : addresses) {
    auto it = std::find_if(interfaces.begin(), interfaces.end(),
                           [&](const adapter_interface_row& i) { return i.index == row.if_index; });
    if (it == interfaces.end()) continue;
    const auto& phys = it->physical;
    if (phys.empty() && !include_all) continue;
    if (phys.size() >= 4 && std::memcmp(phys.data(), "DEST", 4) == 0 && !include_dest) continue;
    // Applies even with include_all; it drops the Linux loopback interface, whose hardware address
    // is six zero bytes.
    if (phys.size() >= 6 && std::all_of(phys.begin(), phys.begin() + 6, [](std::uint8_t b) { return b == 0; }))
      continue;
    network_adapter a;
    a.address_length = std::min<std::size_t>(phys.size(), a.address.size());
    std::copy_n(phys.begin(), a.address_length, a.address.begin());
    a.ip = row.ip;
    a.netmask = row.netmask;
    a.description = it->description.substr(0, 127);
    // Reverses the order: ascending rows come out with the highest address first.
    out.insert(out.begin(), std::move(a));
  }
  return out;
}

std::vector<network_adapter> adapter_list_get(bool include_dest, bool include_all) {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return {};
  std::vector<adapter_interface_row> interfaces;
  std::vector<adapter_address_row> addresses;
  // Finds or adds the row of an interface. The reference holds only until the next call, which may
  // grow the vector.
  auto iface = [&](const char* name) -> adapter_interface_row& {
    unsigned index = ::if_nametoindex(name);
    for (auto& i : interfaces)
      if (i.index == index) return i;
    interfaces.push_back({index, {}, name});
    return interfaces.back();
  };
  for (ifaddrs* p = list; p; p = p->ifa_next) {
    // getifaddrs may report an interface without an address.
    if (!p->ifa_addr || !p->ifa_name) continue;
    if (p->ifa_addr->sa_family == AF_PACKET) {
      const auto* ll = reinterpret_cast<const sockaddr_ll*>(p->ifa_addr);
      auto& i = iface(p->ifa_name);
      // The reported length can exceed the array it describes, so the copy is capped.
      i.physical.assign(ll->sll_addr, ll->sll_addr + std::min<std::size_t>(ll->sll_halen, sizeof ll->sll_addr));
    } else if (p->ifa_addr->sa_family == AF_INET) {
      // Called for its side effect: the interface gets a row even if no link-level entry turns up.
      iface(p->ifa_name);
      adapter_address_row r;
      const auto* in = reinterpret_cast<const sockaddr_in*>(p->ifa_addr);
      std::memcpy(r.ip.data(), &in->sin_addr, 4);
      // Without a mask the row keeps zeros.
      if (p->ifa_netmask)
        std::memcpy(r.netmask.data(), &reinterpret_cast<const sockaddr_in*>(p->ifa_netmask)->sin_addr, 4);
      r.if_index = ::if_nametoindex(p->ifa_name);
      addresses.push_back(r);
    }
  }
  ::freeifaddrs(list);
  // The address table is walked in address order, as an SNMP walk would.
  std::stable_sort(addresses.begin(), addresses.end(), [](const adapter_address_row& a, const adapter_address_row& b) {
    // The bytes are in network order, so comparing memory compares the numbers: first byte 10
    // sorts before 192.
    return std::memcmp(a.ip.data(), b.ip.data(), 4) < 0;
  });
  return adapter_list_build(interfaces, addresses, include_dest, include_all);
}

}  // namespace nv
