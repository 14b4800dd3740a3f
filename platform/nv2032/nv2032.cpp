// The emulated controller behind nv2032: applications, the message queue,
// calls with their B3 connection, and the PBX endpoint each call's B3 data
// goes to. Messages are decoded and built with libcapi20's message codec.
#include "platform/nv2032/nv2032.h"

#include <capi20.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <netdb.h>
#include <poll.h>
#include <set>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr unsigned ok = 0;
constexpr unsigned err_register = 0x1001;
constexpr unsigned err_illegal_applid = 0x1101;
constexpr unsigned err_illegal_cmd = 0x1102;
constexpr unsigned err_queue_empty = 0x1104;
constexpr unsigned err_not_installed = 0x1009;
constexpr int window = 7;  // DATA_B3_IND given to the application before it must answer
constexpr int block = 512;

using bytes = std::vector<uint8_t>;

// A call is created by CONNECT_REQ or incoming_call and stays in emulator::calls, keyed by its
// PLCI, until the application answers DISCONNECT_IND or releases itself. Clearing only sets
// cleared, so late requests and responses still find the call.
struct call {
  unsigned plci = 0;
  unsigned ncci = 0;
  unsigned app = 0;
  bool b3 = false;
  bool bmode = false;
  bool cleared = false;  // DISCONNECT_IND sent
  int pbx = -1;
  std::thread reader;
  std::deque<bytes> to_app;     // B3 data waiting for the window
  std::set<unsigned> open_ind;  // DATA_B3_IND handles without response
  unsigned next_handle = 0;
  bytes out_frame;  // a frame being collected from DATA_B3_REQ blocks
  bool collecting = false;
  bytes in_stream;  // PBX bytes not yet cut into frames (B channel)
};

// A queued message; a DATA_B3_IND carries its data block along, which must
// stay valid until the application fetched the next message.
struct queued {
  bytes msg;
  std::shared_ptr<bytes> data;
};

struct app {
  std::deque<queued> queue;
  queued current;  // what the last get_message handed out
};

// One mutex guards this state. The nv2032_ and nv2032_emu functions and the reader threads take m;
// the helpers below expect it to be held already and must not lock it again. The exceptions are
// run_command, control_loop and start_control, which run without it.
struct emulator {
  std::mutex m;
  std::condition_variable cv;
  std::map<unsigned, app> apps;
  unsigned next_app = 1;
  std::map<unsigned, std::unique_ptr<call>> calls;
  unsigned next_plci = 1;
  std::set<std::pair<unsigned, unsigned>> open_resp;  // (command, message number) awaiting a response
  bool installed = true;
  int controllers = 2;
  int bchannels = 2;
  unsigned fatal = 0;
  unsigned refuse_info = 0;
  unsigned reject_reason = 0;
  bool ignore_connect = false;
  bool ignore_clear = false;
  unsigned fail_conf = 0;
  bool hold_conf = false;
  std::deque<std::pair<unsigned, _cmsg>> held;  // withheld DATA_B3_CONF
  int chunk = 0;
  std::string pbx_endpoint;
  nv2032_emu::stats st;
  unsigned msgnum = 0x4000;
  std::vector<std::pair<std::thread, int>> finished;  // reader threads to join outside the lock, with their socket
  // control socket
  std::thread control;
  // Atomic because the reader and control loops test it without holding m.
  std::atomic<bool> stop{false};
  std::once_flag started;

  ~emulator();
};

emulator& emu() {
  static emulator e;
  return e;
}

void start_control();

// Encodes the message at once, so pointers set in c need to live only until this returns. A
// DATA_B3_IND is different: the application reads its block later, and data keeps that block
// alive. A message for an application no longer registered is dropped.
void queue_msg(unsigned applid, _cmsg& c, std::shared_ptr<bytes> data = nullptr) {
  emulator& e = emu();
  auto it = e.apps.find(applid);
  if (it == e.apps.end()) return;
  unsigned char buf[2048];
  if (capi_cmsg2message(&c, buf) != 0) return;
  it->second.queue.push_back(queued{bytes(buf, buf + CAPIMSG_LEN(buf)), std::move(data)});
  e.cv.notify_all();
}

// Zeroes the whole structure first, so an Info, Reason or parameter pointer the caller does not
// set goes out as zero or null.
void hdr(_cmsg& c, unsigned applid, uint8_t cmd, uint8_t sub, unsigned msgnum, unsigned adr) {
  std::memset(&c, 0, sizeof c);
  capi_cmsg_header(&c, static_cast<_cword>(applid), cmd, sub, static_cast<_cword>(msgnum), adr);
}

// An indication the application must answer.
void indicate(unsigned applid, _cmsg& c, std::shared_ptr<bytes> data = nullptr) {
  emulator& e = emu();
  // Noted before queueing: the response must repeat this command and message number, or
  // handle_message counts a protocol error.
  e.open_resp.insert({c.Command, c.Messagenumber});
  queue_msg(applid, c, std::move(data));
}

unsigned new_msgnum() {
  emulator& e = emu();
  // Numbers for indications stay within 0x4000 to 0x7FFF: the first one given out is 0x4001, and
  // 0x7FFF is followed by 0x4000.
  e.msgnum = e.msgnum >= 0x7FFF ? 0x4000 : e.msgnum + 1;
  return e.msgnum;
}

// s is a CAPI structure: a length byte, then skip leading octets, then the digits. With skip 1,
// {3, 0x80, '1', '2'} gives "12". A null pointer or a length below skip gives an empty string.
std::string digits_of(const uint8_t* s, int skip) {
  if (!s || s[0] < skip) return "";
  return std::string(reinterpret_cast<const char*>(s + 1 + skip), s[0] - skip);
}

// Includes the length byte, hence the <= in the loop: {2, 0x91, 0x81} becomes "029181".
std::string hex_of(const uint8_t* s) {
  std::string out;
  if (!s) return out;
  char h[4];
  for (int i = 0; i <= s[0]; ++i) {
    std::snprintf(h, sizeof h, "%02X", s[i]);
    out += h;
  }
  return out;
}

// Splits host:port at the last colon and connects over IPv4, returning the socket or -1. The
// connect blocks while handle_message's caller holds the lock, so the other entry points wait
// until it is through.
int connect_pbx(const std::string& endpoint) {
  auto colon = endpoint.rfind(':');
  if (colon == std::string::npos) return -1;
  std::string host = endpoint.substr(0, colon), port = endpoint.substr(colon + 1);
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  if (getaddrinfo(host.c_str(), port.c_str(), &hints, &res) != 0 || !res) return -1;
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s >= 0 && connect(s, res->ai_addr, res->ai_addrlen) != 0) {
    close(s);
    s = -1;
  }
  freeaddrinfo(res);
  return s;
}

// Gives the application as many DATA_B3_IND as the window allows.
void pump(call& c) {
  // With nine blocks waiting and none open, seven go out and two stay; each DATA_B3_RESP then
  // frees a place and handle_message calls pump again. After clear_b3 nothing more is sent.
  while (c.b3 && !c.to_app.empty() && static_cast<int>(c.open_ind.size()) < window) {
    auto data = std::make_shared<bytes>(std::move(c.to_app.front()));
    c.to_app.pop_front();
    // DataHandle is a 16-bit field, so the handle is cut to the same width before it goes into
    // open_ind; otherwise the response would not match after 65535.
    unsigned handle = c.next_handle++ & 0xFFFF;
    _cmsg m;
    hdr(m, c.app, CAPI_DATA_B3, CAPI_IND, new_msgnum(), c.ncci);
    m.Data = data->data();
    m.DataLength = static_cast<_cword>(data->size());
    m.DataHandle = static_cast<_cword>(handle);
    c.open_ind.insert(handle);
    indicate(c.app, m, std::move(data));
  }
}

// PBX bytes to the application, as the controller would cut them.
void from_pbx(call& c, const uint8_t* p, size_t n) {
  emulator& e = emu();
  std::vector<bytes> blocks;
  if (c.bmode) {
    // On the B channel every frame travels repeated to fill a 512-byte block.
    c.in_stream.insert(c.in_stream.end(), p, p + n);
    while (true) {
      auto& s = c.in_stream;
      size_t start = 0;
      while (start + 1 < s.size() && !(s[start] == 0x03 && s[start + 1] == 0x02)) ++start;
      if (start + 1 >= s.size()) {
        // No frame start in the stream: everything but the last byte goes. That byte may be a 0x03
        // whose 0x02 comes with the next read.
        if (s.size() > 1) s.erase(s.begin(), s.end() - 1);
        break;
      }
      // The search for the closing 0x0D skips the byte behind 0x03 0x02, so a 0x0D in that place
      // does not end the frame. to_pbx keeps the same rule with its size check.
      size_t end = start + 3;
      while (end < s.size() && s[end] != 0x0D) ++end;
      if (end >= s.size()) {
        // The frame is still incomplete: drop what precedes it and keep its beginning for the next
        // read.
        s.erase(s.begin(), s.begin() + static_cast<long>(start));
        break;
      }
      bytes frame;
      frame.push_back(0xF0);
      frame.insert(frame.end(), s.begin() + static_cast<long>(start), s.begin() + static_cast<long>(end + 1));
      s.erase(s.begin(), s.begin() + static_cast<long>(end + 1));
      bytes b;
      // Whole copies only, then zeros: a frame of 10 bytes, 0xF0 included, goes in 51 times for
      // 510 bytes and two zeros follow. A frame above 512 bytes is passed on once, at its own
      // length.
      if (frame.size() <= block) {
        for (size_t k = block / frame.size(); k > 0; --k) b.insert(b.end(), frame.begin(), frame.end());
        b.resize(block, 0);
      } else {
        b = frame;
      }
      blocks.push_back(std::move(b));
    }
  } else {
    blocks.emplace_back(p, p + n);
  }
  for (auto& b : blocks) {
    // A chunk of 200 turns a 512-byte block into indications of 200, 200 and 112 bytes; 0 leaves
    // the block whole.
    size_t step = e.chunk > 0 ? static_cast<size_t>(e.chunk) : b.size();
    for (size_t off = 0; off < b.size(); off += step)
      c.to_app.emplace_back(b.begin() + static_cast<long>(off),
                            b.begin() + static_cast<long>(std::min(b.size(), off + step)));
  }
  pump(c);
}

void clear_b3(call& c, unsigned reason_b3) {
  if (!c.b3) return;
  c.b3 = false;
  // Blocks not yet indicated are lost with the connection. open_ind is kept, so responses to
  // indications already queued still match their handles.
  c.to_app.clear();
  _cmsg m;
  hdr(m, c.app, CAPI_DISCONNECT_B3, CAPI_IND, new_msgnum(), c.ncci);
  m.Reason_B3 = static_cast<_cword>(reason_b3);
  indicate(c.app, m);
}

// Only shuts the socket down, which wakes a reader waiting in poll. The descriptor is closed after
// the reader is joined, so its number cannot be reused while the thread still holds it.
void close_pbx(call& c) {
  if (c.pbx >= 0) {
    shutdown(c.pbx, SHUT_RDWR);
  }
}

// Sends DISCONNECT_B3_IND ahead of DISCONNECT_IND if B3 is up, and does so once per call. The
// shutdown makes reader_loop see the end of the stream and come here again, where cleared stops a
// second indication.
void clear_call(call& c, unsigned reason) {
  if (c.cleared) return;
  clear_b3(c, 0);
  close_pbx(c);
  c.cleared = true;
  _cmsg m;
  hdr(m, c.app, CAPI_DISCONNECT, CAPI_IND, new_msgnum(), c.plci);
  m.Reason = static_cast<_cword>(reason);
  indicate(c.app, m);
}

// Takes the PLCI rather than a pointer to the call, because the call can be forgotten while the
// thread waits. Polling and receiving happen without the lock; the 100 ms limit lets the thread
// notice stop.
void reader_loop(unsigned plci, int fd) {
  emulator& e = emu();
  uint8_t buf[2048];
  while (!e.stop) {
    pollfd p{fd, POLLIN, 0};
    int r = poll(&p, 1, 100);
    if (r == 0) continue;
    ssize_t n = r > 0 ? recv(fd, buf, sizeof buf, 0) : -1;
    std::lock_guard<std::mutex> lk(e.m);
    auto it = e.calls.find(plci);
    if (it == e.calls.end()) return;
    call& c = *it->second;
    if (n <= 0) {
      clear_call(c, 0x3490);  // cleared by the far end
      return;
    }
    // Bytes that arrive while B3 is down are read and discarded.
    if (c.b3) from_pbx(c, buf, static_cast<size_t>(n));
  }
}

// The PBX side of a DATA_B3_REQ block.
void to_pbx(call& c, const uint8_t* d, size_t n) {
  emulator& e = emu();
  // Outside B-channel mode the block goes out unchanged, and each block counts as one frame.
  if (!c.bmode) {
    if (c.pbx >= 0) send(c.pbx, d, n, MSG_NOSIGNAL);
    e.st.frames_to_pbx++;
    return;
  }
  // A B-channel block: the first copy of its frame, the rest is repetition.
  size_t i = 0;
  // A frame may span several blocks. Once its start is found, collecting stays set and the next
  // block is appended from its first byte. A block without a start is ignored while nothing is
  // being collected.
  if (!c.collecting) {
    while (i + 1 < n && !(d[i] == 0x03 && d[i + 1] == 0x02)) ++i;
    if (i + 1 >= n) return;
    c.out_frame.assign({0xF0});
    c.collecting = true;
  }
  for (; i < n; ++i) {
    c.out_frame.push_back(d[i]);
    if (d[i] == 0x0D && c.out_frame.size() > 4) {
      if (c.pbx >= 0) send(c.pbx, c.out_frame.data(), c.out_frame.size(), MSG_NOSIGNAL);
      e.st.frames_to_pbx++;
      c.collecting = false;
      c.out_frame.clear();
      return;
    }
  }
}

// An NCCI is the PLCI with 1 in the upper 16 bits, so masking leads back to the map key: 0x10301
// gives 0x0301. Returns null for an unknown address.
call* call_by(unsigned adr, bool ncci) {
  emulator& e = emu();
  auto it = e.calls.find(ncci ? (adr & 0xFFFF) : adr);
  return it == e.calls.end() ? nullptr : it->second.get();
}

// A running reader cannot be joined here, since it needs the lock to finish. Its thread and socket
// move to finished for join_finished; without a reader the socket is closed directly. References
// to the call are invalid afterwards.
void forget_call(unsigned plci) {
  emulator& e = emu();
  auto it = e.calls.find(plci);
  if (it == e.calls.end()) return;
  call& c = *it->second;
  if (c.reader.joinable()) {
    close_pbx(c);
    e.finished.emplace_back(std::move(c.reader), c.pbx);
  } else if (c.pbx >= 0) {
    close(c.pbx);
  }
  e.calls.erase(it);
  e.st.active_calls = static_cast<int>(e.calls.size());
}

// Gives up the lock while joining, so the state may have changed on return. Callers use it as
// their last step and keep no iterator or call pointer across it.
void join_finished(std::unique_lock<std::mutex>& lk) {
  emulator& e = emu();
  if (e.finished.empty()) return;
  auto threads = std::move(e.finished);
  e.finished.clear();
  lk.unlock();
  for (auto& [t, fd] : threads) {
    if (t.joinable()) t.join();
    if (fd >= 0) close(fd);
  }
  lk.lock();
}

unsigned handle_message(unsigned applid, const _cmsg& m) {
  emulator& e = emu();
  _cmsg r;
  unsigned adr = m.adr.adrController;
  if (m.Subcommand == CAPI_RESP) {
    if (!e.open_resp.erase({m.Command, m.Messagenumber})) e.st.protocol_errors++;
    if (m.Command == CAPI_DATA_B3) {
      if (call* c = call_by(adr, true)) {
        if (!c->open_ind.erase(m.DataHandle)) e.st.protocol_errors++;
        pump(*c);
      }
    } else if (m.Command == CAPI_DISCONNECT) {
      // Only this response removes a cleared call from the map.
      forget_call(adr);
    } else if (m.Command == CAPI_CONNECT && m.Reject != 0) {
      e.st.rejected++;
      if (call* c = call_by(adr, false)) clear_call(*c, 0x34A1);
    }
    return ok;
  }
  if (m.Subcommand != CAPI_REQ) return err_illegal_cmd;
  switch (m.Command) {
    case CAPI_CONNECT: {
      unsigned ctrl = adr & 0x7F;
      e.st.last_controller = static_cast<int>(ctrl);
      e.st.last_cip = m.CIPValue;
      e.st.last_b2 = m.B2protocol;
      e.st.last_called = digits_of(m.CalledPartyNumber, 1);
      e.st.last_calling = digits_of(m.CallingPartyNumber, 2);
      e.st.last_hlc = hex_of(m.HLC);
      hdr(r, applid, CAPI_CONNECT, CAPI_CONF, m.Messagenumber, ctrl);
      // Refusal happens in the confirmation itself: CONNECT_CONF carries the Info value and no
      // call is created. The st fields above are recorded all the same.
      if (e.refuse_info) {
        r.Info = static_cast<_cword>(e.refuse_info);
        e.refuse_info = 0;
        queue_msg(applid, r);
        return ok;
      }
      auto c = std::make_unique<call>();
      // The third call on controller 1 gets PLCI 0x0301 and NCCI 0x10301.
      c->plci = ((e.next_plci++ & 0xFF) << 8) | ctrl;
      c->ncci = c->plci | (1u << 16);
      c->app = applid;
      // Selects the repeated 512-byte blocks in from_pbx and to_pbx; with other protocol values
      // bytes pass through as they come.
      c->bmode = m.B1protocol == 1 && m.B2protocol == 1;
      r.adr.adrPLCI = c->plci;
      queue_msg(applid, r);
      call& cr = *c;
      e.calls[c->plci] = std::move(c);
      e.st.active_calls = static_cast<int>(e.calls.size());
      // The call is confirmed and then stays silent, with neither CONNECT_ACTIVE_IND nor
      // DISCONNECT_IND. Tested before reject_reason, so a rejection set as well waits for the next
      // connect.
      if (e.ignore_connect) {
        e.ignore_connect = false;
        return ok;
      }
      if (e.reject_reason) {
        unsigned reason = e.reject_reason;
        e.reject_reason = 0;
        clear_call(cr, reason);
        return ok;
      }
      cr.pbx = connect_pbx(e.pbx_endpoint);
      if (cr.pbx < 0) {
        clear_call(cr, 0x34A2);  // no circuit: the PBX cannot be reached
        return ok;
      }
      _cmsg a;
      hdr(a, applid, CAPI_CONNECT_ACTIVE, CAPI_IND, new_msgnum(), cr.plci);
      indicate(applid, a);
      return ok;
    }
    case CAPI_CONNECT_B3: {
      call* c = call_by(adr, false);
      hdr(r, applid, CAPI_CONNECT_B3, CAPI_CONF, m.Messagenumber, c ? c->ncci : adr);
      if (!c || c->cleared) {
        r.Info = 0x2002;  // illegal PLCI
        queue_msg(applid, r);
        return ok;
      }
      queue_msg(applid, r);
      c->b3 = true;
      _cmsg a;
      hdr(a, applid, CAPI_CONNECT_B3_ACTIVE, CAPI_IND, new_msgnum(), c->ncci);
      indicate(applid, a);
      // The reader starts with the first B3 connection and outlives its clearing, so a second
      // CONNECT_B3_REQ on the same call must not start another. PBX bytes sent earlier wait in the
      // socket.
      if (!c->reader.joinable()) c->reader = std::thread(reader_loop, c->plci, c->pbx);
      return ok;
    }
    case CAPI_DATA_B3: {
      call* c = call_by(adr, true);
      e.st.data_req++;
      hdr(r, applid, CAPI_DATA_B3, CAPI_CONF, m.Messagenumber, adr);
      r.DataHandle = m.DataHandle;
      if (!c || !c->b3) {
        r.Info = 0x2002;
      } else if (e.fail_conf) {
        r.Info = static_cast<_cword>(e.fail_conf);
        e.fail_conf = 0;
      } else if (m.Data && m.DataLength > 0) {
        e.st.last_block.assign(reinterpret_cast<const char*>(m.Data), m.DataLength);
        to_pbx(*c, m.Data, m.DataLength);
      }
      // Only the confirmation is withheld; the data has already gone to the PBX.
      if (e.hold_conf)
        e.held.emplace_back(applid, r);
      else
        queue_msg(applid, r);
      return ok;
    }
    case CAPI_DISCONNECT_B3: {
      call* c = call_by(adr, true);
      hdr(r, applid, CAPI_DISCONNECT_B3, CAPI_CONF, m.Messagenumber, adr);
      if (!c || !c->b3) r.Info = 0x2002;
      queue_msg(applid, r);
      // The request is confirmed, but B3 stays up and no DISCONNECT_B3_IND follows.
      if (e.ignore_clear) {
        e.ignore_clear = false;
        return ok;
      }
      if (c) clear_b3(*c, 0);
      return ok;
    }
    case CAPI_DISCONNECT: {
      call* c = call_by(adr, false);
      hdr(r, applid, CAPI_DISCONNECT, CAPI_CONF, m.Messagenumber, adr);
      if (!c) r.Info = 0x2002;
      queue_msg(applid, r);
      if (c) clear_call(*c, 0x3480);  // normal clearing
      return ok;
    }
    case CAPI_ALERT: e.st.alerts++; [[fallthrough]];
    case CAPI_LISTEN:
    case CAPI_INFO:
      hdr(r, applid, m.Command, CAPI_CONF, m.Messagenumber, adr);
      queue_msg(applid, r);
      return ok;
    default: return err_illegal_cmd;
  }
}

void run_command(const std::string& line) {
  auto sp = line.find(' ');
  std::string cmd = line.substr(0, sp), arg = sp == std::string::npos ? "" : line.substr(sp + 1);
  // Arguments are hexadecimal, so "fatal 1109" means 0x1109. Only chunk reads its argument as
  // decimal.
  unsigned v = arg.empty() ? 0 : static_cast<unsigned>(std::strtoul(arg.c_str(), nullptr, 16));
  if (cmd == "fatal")
    nv2032_emu::inject_fatal(v ? v : 0x1109);
  else if (cmd == "clear")
    nv2032_emu::far_end_clear(false);
  else if (cmd == "clear_b3")
    nv2032_emu::far_end_clear(true);
  else if (cmd == "refuse")
    nv2032_emu::refuse_next_connect(v);
  else if (cmd == "reject")
    nv2032_emu::reject_next_call(v);
  else if (cmd == "chunk")
    nv2032_emu::set_indication_chunk(std::atoi(arg.c_str()));
}

// Serves one client at a time. Must not hold the emulator lock, because the functions run_command
// calls take it.
void control_loop(int ls) {
  emulator& e = emu();
  while (!e.stop) {
    pollfd p{ls, POLLIN, 0};
    if (poll(&p, 1, 200) <= 0) continue;
    int c = accept(ls, nullptr, nullptr);
    if (c < 0) continue;
    std::string buf;
    char b[256];
    while (!e.stop) {
      pollfd q{c, POLLIN, 0};
      int r = poll(&q, 1, 200);
      if (r == 0) continue;
      ssize_t n = r > 0 ? recv(c, b, sizeof b, 0) : -1;
      if (n <= 0) break;
      buf.append(b, static_cast<size_t>(n));
      size_t nl;
      // A read may bring part of a line or several lines, so buf keeps the rest. The "ok" follows
      // the command, so a client that has read it knows the command has run.
      while ((nl = buf.find('\n')) != std::string::npos) {
        run_command(buf.substr(0, nl));
        buf.erase(0, nl + 1);
        send(c, "ok\n", 3, MSG_NOSIGNAL);
      }
    }
    close(c);
  }
  close(ls);
}

void start_control() {
  emulator& e = emu();
  std::call_once(e.started, [&e] {
    if (const char* pbx = std::getenv("NV2032_PBX")) e.pbx_endpoint = pbx;
    const char* path = std::getenv("NV2032_CONTROL");
    if (!path || !*path) return;
    int ls = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path, sizeof a.sun_path - 1);
    // A socket file left from an earlier run would make bind fail.
    unlink(path);
    if (ls < 0 || bind(ls, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(ls, 4) != 0) {
      if (ls >= 0) close(ls);
      return;
    }
    e.control = std::thread(control_loop, ls);
  });
}

emulator::~emulator() {
  // The control thread is joined before the lock is taken, since a command it is running may need
  // that lock. The PLCIs are then copied first because forget_call erases from the map being
  // walked.
  stop = true;
  if (control.joinable()) control.join();
  std::unique_lock<std::mutex> lk(m);
  std::vector<unsigned> all;
  for (auto& [plci, c] : calls) all.push_back(plci);
  for (unsigned p : all) forget_call(p);
  join_finished(lk);
}

}  // namespace

extern "C" {

unsigned nv2032_isinstalled(void) {
  start_control();
  std::lock_guard<std::mutex> lk(emu().m);
  return emu().installed ? ok : err_not_installed;
}

unsigned nv2032_register(unsigned, unsigned max_b_data_blocks, unsigned max_b_data_len, unsigned* applid) {
  start_control();
  emulator& e = emu();
  std::lock_guard<std::mutex> lk(e.m);
  if (!e.installed) return err_not_installed;
  if (!applid || max_b_data_blocks == 0 || max_b_data_blocks > window || max_b_data_len > 2048) return err_register;
  unsigned id = e.next_app++;
  e.apps[id] = app{};
  // A new registration ends an injected fatal state; until then put, get and wait all fail.
  e.fatal = 0;
  e.st.registered++;
  *applid = id;
  return ok;
}

unsigned nv2032_release(unsigned applid) {
  emulator& e = emu();
  std::unique_lock<std::mutex> lk(e.m);
  if (!e.apps.erase(applid)) return err_illegal_applid;
  std::vector<unsigned> gone;
  for (auto& [plci, c] : e.calls)
    if (c->app == applid) gone.push_back(plci);
  for (unsigned p : gone) forget_call(p);
  e.open_resp.clear();
  // Wakes a thread waiting for this application, which then finds it gone and returns
  // err_illegal_applid.
  e.cv.notify_all();
  join_finished(lk);
  return ok;
}

unsigned nv2032_put_message(unsigned applid, unsigned char* msg) {
  emulator& e = emu();
  std::unique_lock<std::mutex> lk(e.m);
  if (e.fatal) return e.fatal;
  if (!e.apps.count(applid) || !msg) return err_illegal_applid;
  _cmsg m;
  std::memset(&m, 0, sizeof m);
  if (capi_message2cmsg(&m, msg) != 0) return err_illegal_cmd;
  unsigned r = handle_message(applid, m);
  join_finished(lk);
  return r;
}

unsigned nv2032_get_message(unsigned applid, unsigned char** buf) {
  emulator& e = emu();
  std::lock_guard<std::mutex> lk(e.m);
  if (e.fatal) return 0x1108;
  auto it = e.apps.find(applid);
  if (it == e.apps.end()) return err_illegal_applid;
  if (it->second.queue.empty()) return err_queue_empty;
  // Replaces the previous message and frees its data block. The pointer handed out below is valid
  // until the next successful fetch or the release.
  it->second.current = std::move(it->second.queue.front());
  it->second.queue.pop_front();
  *buf = it->second.current.msg.data();
  return ok;
}

unsigned nv2032_waitformessage(unsigned applid, struct timeval* timeout) {
  emulator& e = emu();
  std::unique_lock<std::mutex> lk(e.m);
  // The count test comes before the [] access, which would otherwise create an entry for an
  // unknown application.
  auto ready = [&] { return e.fatal || !e.apps.count(applid) || !e.apps[applid].queue.empty(); };
  if (timeout) {
    auto d = std::chrono::seconds(timeout->tv_sec) + std::chrono::microseconds(timeout->tv_usec);
    if (!e.cv.wait_for(lk, d, ready)) return err_queue_empty;
  } else {
    e.cv.wait(lk, ready);
  }
  if (e.fatal) return e.fatal;
  if (!e.apps.count(applid)) return err_illegal_applid;
  return ok;
}

unsigned nv2032_get_profile(unsigned controller, unsigned char* buf) {
  emulator& e = emu();
  std::lock_guard<std::mutex> lk(e.m);
  if (!e.installed) return err_not_installed;
  std::memset(buf, 0, 64);
  if (controller == 0) {
    buf[0] = static_cast<unsigned char>(e.controllers);
    return ok;
  }
  if (static_cast<int>(controller) > e.controllers) return 0x2003;  // illegal controller
  buf[0] = static_cast<unsigned char>(e.controllers);
  buf[2] = static_cast<unsigned char>(e.bchannels);
  return ok;
}

}  // extern "C"

namespace nv2032_emu {

// Restores settings and counters only. Applications, calls and the PBX endpoint remain, and
// withheld confirmations are dropped without being delivered.
void reset() {
  emulator& e = emu();
  std::unique_lock<std::mutex> lk(e.m);
  e.installed = true;
  e.controllers = 2;
  e.bchannels = 2;
  e.fatal = e.refuse_info = e.reject_reason = e.fail_conf = 0;
  e.ignore_connect = false;
  e.ignore_clear = false;
  e.hold_conf = false;
  e.held.clear();
  e.chunk = 0;
  e.st = stats{};
}

stats get_stats() {
  emulator& e = emu();
  std::lock_guard<std::mutex> lk(e.m);
  stats s = e.st;
  s.unanswered_ind = 0;
  for (auto& [p, c] : e.calls) s.unanswered_ind += static_cast<int>(c->open_ind.size());
  s.active_calls = static_cast<int>(e.calls.size());
  return s;
}

void set_pbx_endpoint(const std::string& host_port) {
  // Reads the environment first, so a later first use cannot overwrite this endpoint with
  // NV2032_PBX.
  start_control();
  std::lock_guard<std::mutex> lk(emu().m);
  emu().pbx_endpoint = host_port;
}

void set_controllers(int controllers, int bchannels) {
  std::lock_guard<std::mutex> lk(emu().m);
  emu().controllers = controllers;
  emu().bchannels = bchannels;
}

void set_installed(bool installed) {
  std::lock_guard<std::mutex> lk(emu().m);
  emu().installed = installed;
}

void inject_fatal(unsigned code) {
  emulator& e = emu();
  std::lock_guard<std::mutex> lk(e.m);
  e.fatal = code;
  e.cv.notify_all();
}

void refuse_next_connect(unsigned info) {
  std::lock_guard<std::mutex> lk(emu().m);
  emu().refuse_info = info;
}

void reject_next_call(unsigned reason) {
  std::lock_guard<std::mutex> lk(emu().m);
  emu().reject_reason = reason;
}

void ignore_next_connect() {
  std::lock_guard<std::mutex> lk(emu().m);
  emu().ignore_connect = true;
}

void ignore_next_clear() {
  std::lock_guard<std::mutex> lk(emu().m);
  emu().ignore_clear = true;
}

void fail_next_data_conf(unsigned info) {
  std::lock_guard<std::mutex> lk(emu().m);
  emu().fail_conf = info;
}

// Releasing delivers the withheld confirmations in the order they were produced.
void hold_data_conf(bool hold) {
  emulator& e = emu();
  std::lock_guard<std::mutex> lk(e.m);
  e.hold_conf = hold;
  if (hold) return;
  for (auto& [app, m] : e.held) queue_msg(app, m);
  e.held.clear();
}

void set_indication_chunk(int n) {
  std::lock_guard<std::mutex> lk(emu().m);
  emu().chunk = n;
}

// Goes around pump and its window, but still records the handle and the message number so that the
// response is accepted.
void send_empty_indication() {
  emulator& e = emu();
  std::lock_guard<std::mutex> lk(e.m);
  for (auto& [p, c] : e.calls) {
    if (!c->b3) continue;
    unsigned handle = c->next_handle++ & 0xFFFF;
    _cmsg m;
    hdr(m, c->app, CAPI_DATA_B3, CAPI_IND, new_msgnum(), c->ncci);
    static uint8_t none[1] = {0};
    m.Data = none;
    m.DataLength = 0;
    m.DataHandle = static_cast<_cword>(handle);
    c->open_ind.insert(handle);
    indicate(c->app, m);
  }
}

void send_to_driver(const std::string& data) {
  emulator& e = emu();
  std::lock_guard<std::mutex> lk(e.m);
  for (auto& [p, c] : e.calls) {
    if (!c->b3) continue;
    size_t step = e.chunk > 0 ? static_cast<size_t>(e.chunk) : data.size();
    for (size_t off = 0; off < data.size(); off += step)
      c->to_app.emplace_back(data.begin() + static_cast<long>(off),
                             data.begin() + static_cast<long>(std::min(data.size(), off + step)));
    pump(*c);
  }
}

void far_end_clear(bool b3_only) {
  emulator& e = emu();
  std::lock_guard<std::mutex> lk(e.m);
  for (auto& [p, c] : e.calls) {
    // Clearing queues indications and leaves the map alone, so the loop's iterators stay valid.
    if (b3_only)
      clear_b3(*c, 0x3301);
    else
      clear_call(*c, 0x3490);
  }
}

void incoming_call(const std::string& calling) {
  emulator& e = emu();
  std::lock_guard<std::mutex> lk(e.m);
  if (e.apps.empty()) return;
  unsigned applid = e.apps.begin()->first;
  auto c = std::make_unique<call>();
  c->plci = ((e.next_plci++ & 0xFF) << 8) | 1;
  c->ncci = c->plci | (1u << 16);
  c->app = applid;
  // The length covers two octets ahead of the digits: "123" gives 5, 0x00, 0x80, '1', '2', '3'.
  // The call goes to the application with the lowest id.
  bytes cgpn{static_cast<uint8_t>(calling.size() + 2), 0x00, 0x80};
  cgpn.insert(cgpn.end(), calling.begin(), calling.end());
  _cmsg m;
  hdr(m, applid, CAPI_CONNECT, CAPI_IND, new_msgnum(), c->plci);
  m.CIPValue = 2;
  m.CallingPartyNumber = cgpn.data();
  e.calls[c->plci] = std::move(c);
  indicate(applid, m);
}

bool wait_until(int timeout_ms, bool (*cond)(const stats&)) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < end) {
    if (cond(get_stats())) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // One last look after the deadline, so a timeout of 0 still tests the condition once.
  return cond(get_stats());
}

}  // namespace nv2032_emu
