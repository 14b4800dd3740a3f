// The job agent "job_xport_search": finds the network adapters through which
// the PBX can be reached. It sends three UDP queries to the discovery port,
// collects the answers for 21 half-second ticks and records every answering
// adapter (name, address, port) in "xport.ini".
#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/sfl/sfl_sock.h"
#include "server/core/lang_file.h"
#include "server/pbxlink/job_agent.h"
#include "server/pbxlink/pbxlink_log.h"
#include "server/pbxlink/xport_list.h"

namespace {

// Used twice: as the local port the socket listens on and as the destination port of the queries.
int g_port = 30718;
constexpr int TICK_CS = 50;
// on_alarm counts first and then compares, so alarms 1 to 20 collect answers and alarm 21 saves
// the list and ends the job, about 10.5 seconds after the queries.
constexpr int TICKS = 20;
constexpr std::size_t ADDRESS_MAX = 63;
constexpr std::size_t NAME_OFFSET = 29;
constexpr std::size_t NAME_CHARS = 20;
constexpr std::size_t PORT_OFFSET = 24;

struct xsearch_ctx : job_ctx_base {
  std::string destination = "255.255.255.255";
  std::string local;
  sfl_sock sock = SFL_NO_SOCKET;
  int alarms = 0;
  xport_list list;
  // The list starts from the stored entries, so the save at the end writes new answers merged into
  // what was known before.
  xsearch_ctx() {
    xport_list_init(&list);
    xport_list_load(&list);
  }
  // The only place that closes the socket; the handlers for finishing, cancelling and shutting
  // down rely on it.
  ~xsearch_ctx() {
    xport_list_clear(&list);
    if (sock != SFL_NO_SOCKET) sfl_sock_close(sock);
  }
};

xsearch_ctx& ctx(smt_thread* t) { return smt_context<xsearch_ctx>(t); }

// Reads the word after "bc=" up to the next space. "bc=A/B x" gives local A and destination B;
// "bc=A" gives local A and keeps the broadcast default. Without "bc=" the destination is emptied,
// which send_queries also turns into broadcast.
void parse(xsearch_ctx& c, const std::string& args) {
  const std::size_t p = args.find("bc=");
  if (p == std::string::npos) {
    c.destination.clear();
    return;
  }
  std::string rest = args.substr(p + 3);
  rest = rest.substr(0, rest.find(' '));
  const std::size_t slash = rest.find('/');
  c.local = rest.substr(0, slash).substr(0, ADDRESS_MAX);
  if (slash != std::string::npos) c.destination = rest.substr(slash + 1).substr(0, ADDRESS_MAX);
}

// The process-wide port base is set to 0 only around the listen call and put back before the
// result is tested, so a failure restores it too. Text that is not an IPv4 address is replaced by
// an empty one.
sfl_sock open_socket(const std::string& local) {
  const int base = sfl_sock_port_base();
  sfl_sock_set_port_base(0);
  in_addr a{};
  const std::string address = inet_aton(local.c_str(), &a) ? local : std::string();
  sfl_sock s = sfl_sock_listen_udp(std::to_string(g_port), address);
  sfl_sock_set_port_base(base);
  if (s == SFL_NO_SOCKET) return s;
  const int on = 1;
  // Without SO_BROADCAST the system refuses to send to a broadcast address.
  setsockopt(s, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
  return s;
}

void send_queries(xsearch_ctx& c) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(g_port));
  if (!inet_aton(c.destination.empty() ? "255.255.255.255" : c.destination.c_str(), &to.sin_addr))
    to.sin_addr.s_addr = INADDR_BROADCAST;
  long r = 0;
  int err = 0;
  // The three queries differ only in their fourth byte. r and err are overwritten each time, so
  // the log line shows the outcome of the last one.
  for (std::uint8_t q : {0xF6, 0xF8, 0xE6}) {
    const std::uint8_t query[4] = {0, 0, 0, q};
    r = sendto(c.sock, query, sizeof query, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&to), sizeof to);
    err = r < 0 ? errno : 0;
  }
  pbxlink_log("job_xport_search: sent broadcast %li %i\n", r, err);
}

void on_arguments(smt_thread* t) {
  xsearch_ctx& c = ctx(t);
  parse(c, job_take_arguments(t, c));
  c.sock = open_socket(c.local);
  if (c.sock == SFL_NO_SOCKET) {
    pbxlink_log("job_xport_search: error creating udp socket\n");
    job_finish(t, c, JOB_FAILED, JOB_CODE_DEVICE_ERROR);
    return;
  }
  pbxlink_log("job_xport_search: created udp socket %i\n", c.sock);
  job_progress(t, c, -1, TICKS, 0, nv::loc_format(job_text_table(), "xport_search", c.local.c_str()));
  send_queries(c);
  smt_timer_post_alarm(t->queue, 0, TICK_CS, "TOKEN");
}

// Empties the socket without blocking. The loop ends when nothing is waiting, on an error, or on a
// datagram too short to hold the type in byte 3; other unknown types are skipped.
void collect(smt_thread* t, xsearch_ctx& c) {
  std::uint8_t buf[256];
  for (;;) {
    sockaddr_in from{};
    socklen_t len = sizeof from;
    const long n = recvfrom(c.sock, buf, sizeof buf, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &len);
    if (n < 4) return;
    char address[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &from.sin_addr, address, sizeof address);
    const std::size_t size = static_cast<std::size_t>(n);
    if (buf[3] == 0xD6) {
      // The name lies inside the bytes received, or is empty.
      std::string name;
      if (size > NAME_OFFSET) {
        // The name field may be cut short by the datagram: with 35 bytes received, room is min(20,
        // 35 - 29) = 6, and strnlen stops earlier at a NUL.
        const std::size_t room = std::min(NAME_CHARS, size - NAME_OFFSET);
        name.assign(reinterpret_cast<const char*>(buf + NAME_OFFSET),
                    strnlen(reinterpret_cast<const char*>(buf + NAME_OFFSET), room));
      }
      job_progress(t, c, -1, -1, -1, nv::loc_format(job_text_table(), "xport_result", name.c_str()));
      xport_list_upsert(&c.list, name.c_str(), address, 0);
    } else if (buf[3] == 0xF9 && size >= 30) {
      // The port is little-endian: bytes 0x11 0x27 give 0x2711, which is 10001. The size test
      // guarantees that both bytes were received. This answer carries no name, while the other
      // kind is recorded with port 0.
      xport_list_upsert(&c.list, nullptr, address, buf[PORT_OFFSET] | buf[PORT_OFFSET + 1] << 8);
    }
  }
}

void on_alarm(smt_thread* t) {
  xsearch_ctx& c = ctx(t);
  ++c.alarms;
  job_progress(t, c, c.alarms, -1, -1, "");
  if (c.alarms <= TICKS) {
    collect(t, c);
    smt_timer_post_alarm(t->queue, 0, TICK_CS, "TOKEN");
    return;
  }
  xport_list_save(&c.list);
  job_finish(t, c, JOB_OK, 0);
}

// Ends without saving, so answers collected so far are not written to the stored list.
void on_cancel(smt_thread* t) {
  smt_timer_post_flush(t->queue);
  job_finish(t, ctx(t), JOB_CANCELLED, JOB_CODE_CANCELLED);
}

}  // namespace

void job_xport_search_set_port(int port) { g_port = port; }

int job_xport_search_init() {
  static const smt_dialog dialog{.states = {{"main",
                                             {
                                                 {"ARGUMENTS", {on_arguments}, ""},
                                                 {"TIME_ALARM", {on_alarm}, ""},
                                                 {"CANCEL", {on_cancel}, ""},
                                                 {"SHUTDOWN", {[](smt_thread* t) { smt_thread_end(t); }}, ""},
                                             }}}};
  if (smt_timer_agent_start() < 0) return -1;
  return job_agent_declare("job_xport_search", [](smt_agent* a) { smt_agent_context<xsearch_ctx>(a); }, dialog,
                           {"ARGUMENTS", "CANCEL", "TIME_ALARM"});
}
