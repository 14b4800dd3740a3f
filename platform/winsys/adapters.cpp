/*
 * Reads the machine's IPv4 addresses with getifaddrs and reduces them to the list of adapters to
 * report. adapter_list takes a fresh table on each call and hands it to adapter_list_from, which
 * makes no system calls and works on any table given. Nothing is kept between calls, and a failed
 * getifaddrs simply yields an empty table.
 */
#include "platform/winsys/adapters.h"

#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <map>

namespace winsys {

std::vector<AdapterRow> adapter_address_table() {
    std::vector<AdapterRow> rows;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return rows;
    // An interface's link-layer address and its IPv4 addresses come as separate entries sharing a
    // name, so a first pass collects the physical addresses for the second to look up.
    std::map<std::string, std::vector<std::uint8_t>> physical;
    for (ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_PACKET) continue;
        auto* link = reinterpret_cast<sockaddr_ll*>(entry->ifa_addr);
        std::size_t length = std::min<std::size_t>(link->sll_halen, 14);
        physical[entry->ifa_name].assign(link->sll_addr, link->sll_addr + std::min<std::size_t>(length, 8));
    }
    for (ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET) continue;
        AdapterRow row;
        row.description = entry->ifa_name;
        auto found = physical.find(entry->ifa_name);
        if (found != physical.end()) row.physical = found->second;
        std::memcpy(row.ip.data(), &reinterpret_cast<sockaddr_in*>(entry->ifa_addr)->sin_addr, 4);
        if (entry->ifa_netmask)
            std::memcpy(row.netmask.data(), &reinterpret_cast<sockaddr_in*>(entry->ifa_netmask)->sin_addr, 4);
        rows.push_back(std::move(row));
    }
    ::freeifaddrs(list);
    std::stable_sort(rows.begin(), rows.end(),
                     [](const AdapterRow& a, const AdapterRow& b) { return a.ip < b.ip; });
    return rows;
}

std::vector<AdapterRow> adapter_list_from(const std::vector<AdapterRow>& table, bool include_dest,
                                          bool include_all) {
    std::vector<AdapterRow> list;
    for (const auto& row : table) {
        if (row.physical.empty() && !include_all) continue;
        if (!include_dest && row.physical.size() >= 4 && std::memcmp(row.physical.data(), "DEST", 4) == 0)
            continue;
        // This applies even with include_all, and drops a loopback interface that reports six zero
        // bytes. An empty physical address is too short to match and stays.
        if (row.physical.size() >= 6
            && std::all_of(row.physical.begin(), row.physical.begin() + 6,
                           [](std::uint8_t b) { return b == 0; }))
            continue;
        list.insert(list.begin(), row);
    }
    return list;
}

std::vector<AdapterRow> adapter_list(bool include_dest, bool include_all) {
    return adapter_list_from(adapter_address_table(), include_dest, include_all);
}

}  // namespace winsys
