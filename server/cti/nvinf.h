// The info service "nvinf": the lines of the control port's services sto,
// ses, cfg and bil. It writes each reply to the client's socket with the
// posting connection thread as reply queue, so that the connection hears
// "SOCK_WRITE_OK" when the reply is out; a request without a reply is
// answered "INF_DONE", a refusal "INF_ERROR" (the text).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/smt/smt.h"

struct cfg_pool;

namespace nv {

enum nvinf_kind : int { nvinf_sto = 0, nvinf_ses = 1, nvinf_cfg = 2, nvinf_bil = 3 };

// Declares the agent and its thread (a 2-minute clock sweeps the sessions).
int nvinf_agent_setup();
// Posts "REQUEST" "wqsmMsq" (kind, socket, user, line size, line with its
// NUL, the client's address, the connection's number) to the service. The
// address and the number serve the session rules of ses: password checks
// count against the address, and a session logged in over one connection
// is changed or ended only by it (or with its current password). 0 when
// the service does not run.
int nvinf_request(smt_thread* caller, int kind, int sock, std::string_view user, std::string_view line,
                  std::string_view peer = {}, std::uint32_t connection = 0);

// The value of cfg set_hex: pairs of hex digits, blanks between bytes
// allowed. False for anything else (an odd digit, a character that is no
// hex digit).
bool nvinf_parse_hex(std::string_view text, std::vector<std::uint8_t>& out);
// The costs of bil next: the units without a configuration pool, else the
// amount in the PBX's currency with its number of decimals (element 3/11/0
// when the pool has "floatcost", else 2), never fewer than 2.
std::string nvinf_costs_text(std::uint32_t units, const cfg_pool* pool);

}  // namespace nv
