/*
 * Decides from one setting which peers may connect: the mask is worked out afresh for each check,
 * taken as configured or built from this host's addresses, and the peer's address is matched
 * against it.
 */
#include "server/cti/address_mask.h"

#include <cstdio>

#include "platform/sfl/sfl_sock.h"
#include "platform/websrv/websrv.h"

namespace nv {

std::string address_mask(int sock) {
  std::string mask = xi_config_value("security:webmask");
  if (mask.empty()) return "*";
  if (mask == "local") return sfl_sock_local_ip(sock);
  if (mask != "localnet") return mask;
  mask = "127.0.0.1";
  for (const std::string& a : sfl_host_addresses()) {
    unsigned b[4] = {};
    if (std::sscanf(a.c_str(), "%u.%u.%u.%u", &b[0], &b[1], &b[2], &b[3]) != 4) continue;
    char part[48];
    if (b[0] == 10)
      std::snprintf(part, sizeof part, ",%u.*", b[0]);
    else if (b[0] == 172 && b[1] >= 16 && b[1] <= 31)
      std::snprintf(part, sizeof part, ",%u.%u.*", b[0], b[1]);
    else
      std::snprintf(part, sizeof part, ",%u.%u.%u.*", b[0], b[1], b[2]);
    const std::string p = part;
    // Keeps the text at 246 characters or fewer; host addresses after the first that does not fit
    // add nothing.
    if (mask.size() + p.size() + 10 > 256) break;
    mask += p;
  }
  return mask;
}

bool address_admitted(int sock) { return sfl_ip_matches_mask(sfl_sock_peer_ip(sock), address_mask(sock)); }

}  // namespace nv
