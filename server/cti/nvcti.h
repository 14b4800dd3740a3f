// The CTI hub "nvcti": between the PBX link and the clients of the control
// port. Clients of the services cti (type 1) and dis (type 2) register
// here; cti lines become CTI commands to the PBX or change what the client
// receives, dis lines are messages routed to other clients. The framer hands
// every CTI signal of the PBX to the hub, which cuts it into records for
// raw clients and the CTI manager.
//
// Replies go to the client's socket with the client's connection thread as
// reply queue, so the connection learns from "SOCK_WRITE_OK" that its
// request is done; a request that writes nothing is answered "CTI_DONE",
// a refused one "CTI_ERROR" (the NUL-terminated text).
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/smt/smt.h"

namespace nv {

struct user_object;

inline constexpr int CTI_CLIENT = 1;      // service cti
inline constexpr int CTI_DISPATCHER = 2;  // service dis
// Client flags.
inline constexpr int CTI_FLAG_EVENTS = 1;  // the compatible event lines
inline constexpr int CTI_FLAG_RAW = 2;     // raw CTI records, no phone lists
inline constexpr int CTI_FLAG_DIFF = 4;    // phone lists as differences only
// A cti or dis line longer than this is dropped.
inline constexpr std::size_t CTI_LINE_MAX = 974;
// Broadcasts ("*|") of one dis sender: a burst of this many, then this many
// per second; beyond that each is refused "too many broadcasts".
inline constexpr int cti_broadcast_burst = 50;
inline constexpr int cti_broadcast_rate = 20;
// Lines of one dis sender to single receivers ("@user|", "#address@user|"),
// all together: a burst of this many, then this many per second. A line
// beyond that waits in the hub until its turn (its connection reads nothing
// meanwhile, so the sender is slowed by TCP); only when this many lines of
// one sender already wait is one refused "too many messages". A file
// transfer's lines have the bucket below.
inline constexpr int cti_directed_burst = 200;
inline constexpr int cti_directed_rate = 500;
inline constexpr std::size_t cti_directed_held = 200;
// Lines of one dis sender to one connection ("#address@user|", the parts
// and requests of file transfers, whose receiver keeps a window of requests
// in flight) have a bucket of their own: a burst of this many, then this
// many per second. Such a line also waits while its receiver has more than
// cti_single_backlog bytes of output pending, so that a fast sender slows
// down to what the receiver reads instead of having it closed.
inline constexpr int cti_single_burst = 1000;
inline constexpr int cti_single_rate = 40000;
inline constexpr std::size_t cti_single_backlog = 256 * 1024;

// Declares the agent (priority 201) and its main thread.
int nvcti_agent_setup();

// Adds a client (socket, user, type) at once; the caller's thread is the
// client's connection thread. Unregistering removes it at once. (The
// events "REGISTER" "qsq" and "UNREGISTER" "q" do the same.)
int nvcti_register(smt_thread* caller, int sock, std::string_view user, int type);
int nvcti_unregister(smt_thread* caller, int sock);
// "CTI_SEND" / "CTI_DISPATCH" (socket, line); 0 when the line is longer
// than CTI_LINE_MAX (nothing is posted) or the hub does not run.
int nvcti_send(smt_thread* caller, int sock, std::string_view line);
int nvcti_dispatch(smt_thread* caller, int sock, std::string_view line);
// Several dis lines in one "CTI_DISPATCH" (each at most CTI_LINE_MAX long,
// none holding a line feed): each is taken and answered as nvcti_dispatch's
// line is, and what they pass on to one client goes out in one write. 0 when
// nothing was posted.
int nvcti_dispatch_lines(smt_thread* caller, int sock, const std::vector<std::string>& lines);

// Routes a message (a target, "|" and a text) from the sender (null: none)
// now; 1 when at least one client was chosen (always for "*" and "@").
int nvcti_route_message(const char* sender, std::string_view message);
int nvcti_notify_user(const char* sender, std::string_view target, std::string_view name, const char* key1,
                      const char* value1, const char* key2, const char* value2);
// A request without a client (processed like a cti line; its reply and its
// refusal go nowhere).
int nvcti_queue_request(std::string_view line);
bool nvcti_client_connected(std::string_view user, std::string_view host);
bool nvcti_user_online(std::string_view user);
// Writes the text to every client of the type whose flags share a bit with
// the mask (255: all).
void nvcti_broadcast(std::string_view text, int type, int mask);
// The same for the clients whose account the filter admits (a client whose
// account is gone receives nothing).
void nvcti_broadcast(std::string_view text, int type, int mask,
                     const std::function<bool(const user_object& user)>& admit);
// For every client of the type without the raw flag whose user is in the
// user list: the writer fills a text (differences-only flag, user record,
// text), which is written to the client when not empty.
using nvcti_list_writer = std::function<void(bool changes_only, const user_object& user, std::string& text)>;
void nvcti_send_phone_lists(const nvcti_list_writer& writer, int type);

// The CTI version flag: true when the PBX speaks CTI version 3.
bool nvcti_version3();

}  // namespace nv
