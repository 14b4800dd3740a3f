// The peers a listener of the server admits: the setting "security:webmask"
// as the web server reads it, with the words "local" (this host's address
// of the connection) and "localnet" (this host and its private networks).
#pragma once

#include <string>

namespace nv {

// The mask for a connection on sock ("*" when the setting is empty).
std::string address_mask(int sock);
// True when the connection's peer matches the mask.
bool address_admitted(int sock);

}  // namespace nv
