// The LDAP server: the kernel agent "ldap" offering the contact database as
// a read-only LDAP v3 directory on port base + 389. Binds, searches and
// unbinds are served; pipelined requests are answered in order; writes of
// any kind are refused with a result code.
#pragma once

#include <sys/resource.h>

#include <cstddef>
#include <string>

namespace nv {

// Largest LDAP message taken; a longer one closes the connection.
inline constexpr std::size_t ldap_max_message = 64 * 1024;
// A connection with no request for this long is closed; one that has not
// bound, after ldap_unbound_idle_ms without a request.
inline constexpr int ldap_idle_timeout_ms = 30000;
inline constexpr int ldap_unbound_idle_ms = 10000;
// Connections one client address may hold; a further one is closed at once.
// A connection that has not bound after login_deadline_s() is closed.
inline constexpr std::size_t ldap_connections_per_address = 128;
// Connections the directory holds from all addresses together: an eighth
// of the process's descriptor limit (RLIMIT_NOFILE), at least 2. Those not
// bound hold at most half of it; a new connection that finds no room ends
// the oldest unbound one of the address holding the most (connection_room)
// and is closed only when bound connections fill the total. The second form
// reads the process's limit.
std::size_t ldap_connection_total(rlim_t descriptor_limit);
std::size_t ldap_connection_total();

// Declares the agent and starts the socket, operator and timer agents; 0,
// or -1 when the kernel refuses.
int ldap_agent_setup();
// Opens the listener ("Enabled LDAP!"); a second call does nothing. False
// when the port cannot be bound (why in *error: "Could not open the LDAP
// port <port>: <reason>").
bool ldap_start(std::string* error = nullptr);
// Closes the listener; open connections run to their end.
void ldap_stop();
// Starts or stops the listener as "contact:ldap" says.
void ldap_apply_setting();

}  // namespace nv
