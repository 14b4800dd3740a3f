// The client control port "nvctrl": the server's line-based TCP service for
// desktop clients and tools on port base + 81. Every connection starts with
// a login line naming a service (job, cti, ses, sto, cfg, bil, dis, ctl),
// the user and the password; after a good login each further line goes to
// the owner of that service: the job runner, the CTI hub or the info
// service; ctl (administration) is handled here.
//
// A connection handles one line at a time and reads only as many bytes as
// its input ring can take, so a client that sends faster than it is served
// is held back by TCP instead of growing the server's memory. Output works
// the same way round: a client whose pending output (replies, call events,
// broadcasts) would exceed ctrl_output_limit bytes is closed and logged.
#pragma once

#include <sys/resource.h>

#include <cstddef>

namespace nv {

constexpr std::size_t ctrl_output_limit = 1024 * 1024;
// Connections one client address may hold (a terminal server carries many
// desktops, each with a few connections); a further one is closed at once.
// A connection that has not logged in after login_deadline_s() is closed.
constexpr std::size_t ctrl_connections_per_address = 256;
// Connections the port holds from all addresses together, derived from the
// process's descriptor limit (RLIMIT_NOFILE) so that the rest of the server
// (web server, LDAP directory, files, the PBX link) keeps a quarter of it,
// at least 64 descriptors (half of a limit below 128). Connections not
// logged in hold at most half of the total: when a new one finds no room,
// the oldest not logged in of the address holding the most of them is
// ended for it (connection_room), so that a flood of idle connections
// cannot keep a desktop from logging in; only a port full of logged-in
// connections closes the new one at once (logged). The second form reads
// the process's limit.
std::size_t ctrl_connection_total(rlim_t descriptor_limit);
std::size_t ctrl_connection_total();

// Declares the agent (priority 200), opens the port in its listener thread.
int nvctrl_agent_setup();

}  // namespace nv
