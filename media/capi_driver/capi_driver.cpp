// The CAPI link driver: devices that reach the PBX through a CAPI 2.0
// controller, either as a B-channel data call (device "b") or as an X.31
// packet connection on the D channel (any other name). Built twice: on the
// system's CAPI 2.0 library (nvmedia_capi) and on nv2032 (nvmedia_usb).
#include "media/capi_driver/capi_driver.h"

#include <capi20.h>
#include <capi_debug.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#ifdef NV_USB_BUILD
#include "platform/nv2032/nv2032.h"
// CAPI_OP pastes a function name onto the library's prefix, so CAPI_OP(put_message) becomes
// nv2032_put_message here and capi20_put_message in the other build. P is a string literal joined
// to the format text that follows it, so it must stand directly before another literal.
#define CAPI_OP(op) nv2032_##op
#define DRIVER_NAME "usb"
#define P "usb:"
#else
#define CAPI_OP(op) capi20_##op
#define DRIVER_NAME "capi"
#define P "capi:"
#endif

namespace capi_drv {

namespace {

constexpr unsigned err_queue_empty = 0x1104;
constexpr unsigned err_not_installed = 0x1009;
constexpr unsigned err_illegal_applid = 0x1101;
constexpr unsigned err_os_resource = 0x1108;
// Has the same value as err_os_resource but is not compared with a library result:
// channel_connect_func passes it to reason_to_error, where it falls into the range up to 0x320D
// and gives 2.
constexpr unsigned err_no_connection_id = 0x1108;
constexpr unsigned err_device_removed = 0x1109;
constexpr int rx_wait_ms = 200;  // the receive thread's wait, so that it sees its stop flag

module_state g_mod;
// Recursive because the message handlers hold it while they call set_connection_state and
// device_by_cid, which lock it again. A device's ring mutex is taken after it, so code holding a
// ring mutex must not lock this one. Waits for a state change or for the receive thread's end
// happen without it, since that thread needs it to make progress.
std::recursive_mutex g_tab;  // connection table and device slots
std::atomic<unsigned> g_msgnum{0x100};

const uint8_t empty_struct[1] = {0};

// Installed by comm_driver_enter as the library's debug output. vsnprintf cuts a longer text to
// 511 characters and the final zero.
int capi_debug_to_log(const char*, int, const char*, const char* fmt, va_list va) {
  char line[512];
  std::vsnprintf(line, sizeof line, fmt, va);
  log_printf(logger, 3, P " capi library: %s", line);
  return 0;
}

// Converts the message to its wire form and queues it. Whatever m points to, such as number
// structs, must stay alive until this returns. The result is 0 or an error code.
unsigned put(_cmsg& m) {
  unsigned char buf[2048];
  if (capi_cmsg2message(&m, buf) != 0) return 0x1002;  // illegal message parameter
  return CAPI_OP(put_message)(g_mod.applid, buf);
}

// Clears the whole message first, so parameters a caller does not set are 0 or null. It must
// therefore run before any other field is filled in.
void header(_cmsg& m, uint8_t cmd, uint8_t sub, unsigned msgnum, unsigned adr) {
  std::memset(&m, 0, sizeof m);
  capi_cmsg_header(&m, static_cast<_cword>(g_mod.applid), cmd, sub, static_cast<_cword>(msgnum), adr);
}

// Bit 8 is forced on, so the numbers lie between 0x100 and 0x7FFF: a counter of 0x8005 gives
// 0x105. Numbers can repeat; the confirmation handler reads the message number just for CONNECT,
// whose request carries the connection id instead.
unsigned next_msgnum() { return (g_msgnum++ & 0x7FFF) | 0x100; }

// Answers with the number and address of the indication, which is how the controller matches the
// two. It suits responses without further parameters; those with a Reject or DataHandle field are
// built by hand in Handle_Indication.
void respond(const _cmsg& ind, uint8_t cmd) {
  _cmsg m;
  header(m, cmd, CAPI_RESP, ind.Messagenumber, ind.adr.adrController);
  put(m);
}

device_state* device_by_cid(int cid) {
  // An idle device has cid -1, so without this test a failed lookup passed in as -1 would match
  // the first idle device.
  if (cid < 0) return nullptr;
  std::lock_guard<std::recursive_mutex> lk(g_tab);
  for (auto* d : g_mod.slots)
    if (d && d->cid.load() == cid) return d;
  return nullptr;
}

// Callers hold g_tab. The index is used for log lines, so -1 for a device without a slot does no
// harm.
int slot_of(const device_state* s) {
  for (int i = 0; i < max_slots; ++i)
    if (g_mod.slots[i] == s) return i;
  return -1;
}

// Callers hold g_tab. An entry whose PLCI is not known yet holds -1, which compares as 0xFFFFFFFF
// and so does not match a 16-bit PLCI. A caller that has an NCCI masks it with 0xFFFF first,
// because its low 16 bits are the PLCI.
int cid_by_plci(unsigned plci) {
  for (int i = 0; i < max_connections; ++i)
    if (g_mod.conn[i].used && static_cast<unsigned>(g_mod.conn[i].plci.load()) == plci) return i;
  return -1;
}

int cid_by_ncci(unsigned ncci) {
  for (int i = 0; i < max_connections; ++i)
    if (g_mod.conn[i].used && static_cast<unsigned>(g_mod.conn[i].ncci.load()) == ncci) return i;
  return -1;
}

// The first byte counts what follows it: the type byte and the digits. "9997" becomes 05 80 39 39
// 39 37.
std::vector<uint8_t> called_struct(const std::string& digits) {
  std::vector<uint8_t> s{static_cast<uint8_t>(digits.size() + 1), 0x80};
  s.insert(s.end(), digits.begin(), digits.end());
  return s;
}

// Two bytes stand between the length and the digits, so "59" becomes 04 00 80 35 39. An empty
// number becomes a single zero byte, which is an empty struct in CAPI.
std::vector<uint8_t> calling_struct(const std::string& digits) {
  if (digits.empty()) return {0};
  std::vector<uint8_t> s{static_cast<uint8_t>(digits.size() + 2), 0x00, 0x80};
  s.insert(s.end(), digits.begin(), digits.end());
  return s;
}

// Drops queued blocks whether sent or not. Confirmations that arrive later find pending at 0 and
// change nothing. The signal wakes a device_write that waits for room, so that it looks at the
// connection again.
void empty_ring(device_state* s) {
  sthread_mutex_lock(s->mtx);
  s->wr = s->rd = s->pending = 0;
  for (auto& b : s->ring) b.sent = 0;
  sthread_mutex_unlock(s->mtx);
  sthread_event_signal(s->ring_event);
}

}  // namespace

module_state& module() { return g_mod; }

// Uses the steady clock, so setting the system time does not disturb the keep-alive interval. The
// value has no fixed starting point; just differences are meaningful.
long long now_seconds() {
  using namespace std::chrono;
  return duration_cast<seconds>(steady_clock::now().time_since_epoch()).count();
}

const uint8_t keep_alive_frame[24] = {0xF0, 0x03, 0x02, 0xDE, 0xFD, 0x72, 0x01, 0x0C, 0x08, 0x50, 0x30, 0x30,
                                      0x44, 0x49, 0x41, 0x4C, 0x32, 0x30, 0x30, 0x31, 0x30, 0x00, 0xDE, 0x0D};

const char* state_name(int state) {
  // Indexed by the state number, so the order must follow the state enumeration. The -1 that
  // reset_device stores gives "none".
  static const char* names[] = {"Disconnected", "D_ConnectPending",    "D_Connected",        "B_ConnectPending",
                                "Connected",    "B_DisconnectPending", "D_DisconnectPending"};
  return state >= 0 && state <= 6 ? names[state] : "none";
}

// Turns a CAPI reason into the link's error number. The ranges are tested first: 0 falls into the
// first one and gives 2, 0x3302 gives 3, and values in none of the ranges or cases, such as
// 0x3300, give 1.
int reason_to_error(uint16_t r) {
  if (r <= 0x320D) return 2;
  if (r >= 0x3301 && r <= 0x3304) return 3;
  if (r >= 0x3305 && r <= 0x330A) return 4;
  switch (r) {
    case 0x3400:
    case 0x3480: return 0;
    case 0x3481:
    case 0x3490:
    case 0x3491:
    case 0x34A1:
    case 0x34BB: return 6;
    case 0x3489:
    case 0x348A:
    case 0x34A2:
    case 0x34A3:
    case 0x34D9: return 5;
    case 0x34A5:
    case 0x34B5:
    case 0x34B8: return 7;
    case 0x34BA: return 8;
    default: return 1;
  }
}

// Picks the first controller with fewer used entries than B-channels. With bchannels {2, 30} and
// two connections on controller 1 the result is 2. A freshly allocated entry has controller -1 and
// does not count itself. When no controller has room the result is 1, and the controller decides
// about the call.
int choose_controller() {
  std::lock_guard<std::recursive_mutex> lk(g_tab);
  for (size_t c = 0; c < g_mod.bchannels.size(); ++c) {
    int used = 0;
    for (auto& e : g_mod.conn)
      if (e.used && e.controller == static_cast<int>(c + 1)) ++used;
    if (used < g_mod.bchannels[c]) return static_cast<int>(c + 1);
  }
  return 1;
}

// Claims the first unused entry and resets it, so that no address or reason of an earlier call
// shows through. PLCI and NCCI stay -1 until the controller assigns them. Returns -1 when the
// table is full.
int alloc_connection_id() {
  std::lock_guard<std::recursive_mutex> lk(g_tab);
  for (int i = 0; i < max_connections; ++i) {
    auto& e = g_mod.conn[i];
    if (e.used) continue;
    e.used = 1;
    e.plci = -1;
    e.ncci = -1;
    e.controller = -1;
    e.state = Disconnected;
    e.own = 0;
    e.called.clear();
    e.calling.clear();
    e.reason = 0;
    return i;
  }
  log_printf(logger, 1, "Error: no available connection identifiers\n");
  return -1;
}

// Leaves reason, state and addresses in place. set_connection_state relies on this: it frees the
// entry first, and connection_state_changed then still copies the reason from it. The lookups skip
// the entry because used is 0.
void free_connection_id(int cid) {
  if (cid < 0 || cid >= max_connections) return;
  std::lock_guard<std::recursive_mutex> lk(g_tab);
  auto& e = g_mod.conn[cid];
  e.used = 0;
  e.called.clear();
  e.calling.clear();
}

namespace {

// Carries a change of the connection table over to the device that owns the connection, with g_tab
// held by set_connection_state. A connection may have no device, for example a rejected incoming
// call; then the change is just logged.
void connection_state_changed(int cid, int state) {
  device_state* s = device_by_cid(cid);
  uint16_t reason = g_mod.last_reason.load();
  if (!s) {
    log_printf(logger, 2, "capi: [%i] ***** state change slot %d ID %d: %s *****\n", -1, -1, cid, state_name(state));
    log_printf(logger, 2, "capi: [%i] state change unexpected!\n", -1);
    return;
  }
  cdev* d = s->dev;
  log_printf(logger, 2, "capi: [%i] ***** state change slot %d ID %d: %s info: %i *****\n", d->number, slot_of(s), cid,
             state_name(state), reason);
  // The device's own state is still the old one here. Falling from Connected straight to
  // D_Connected means that the packet connection went away without a clearing confirmed for this
  // side, since that would have passed through B_DisconnectPending.
  if (state == D_Connected && s->state.load() == Connected && !s->bmode) {
    log_printf(logger, 2, "capi: [%i] setting device->error = 1\n", d->number);
    d->device_error = 1;
  }
  bool report = false;
  if (state == Disconnected) {
    s->reason = g_mod.conn[cid].reason;
    s->cid = -1;
    // Taking ready with exchange yields at most one report per established connection.
    // channel_disconnect_func clears ready beforehand, so a requested disconnect is not reported
    // as unexpected.
    report = s->ready.exchange(0) != 0;
    empty_ring(s);
  }
  // Stored after the reason and the cid, because wait_state returns as soon as it sees the new
  // state and its callers then read the reason.
  s->state = state;
  sthread_event_signal(s->state_event);
  // Last: the link may act on the report at once (connect again).
  if (report) report_result(d->owner, 'D', "unexpected disconnect", 1, state);
}

}  // namespace

// Updates the table, then the device. On Disconnected the entry is freed before the device hears
// of it, so a link that connects again from within the report can already use that entry. An id
// outside the table is ignored.
void set_connection_state(int cid, int state) {
  if (cid < 0 || cid >= max_connections) return;
  std::lock_guard<std::recursive_mutex> lk(g_tab);
  g_mod.conn[cid].state = state;
  if (state == Disconnected) free_connection_id(cid);
  connection_state_changed(cid, state);
}

namespace {

// Clears in the order the connection was built. With a B3 connection pending or up, that one is
// cleared first, and the DISCONNECT_B3 indication later triggers the clearing of the call itself.
// In the earlier states and in B_DisconnectPending the call is cleared directly by its PLCI.
unsigned disconnect_request(int cid) {
  std::lock_guard<std::recursive_mutex> lk(g_tab);
  auto& e = g_mod.conn[cid];
  e.own = 1;
  _cmsg m;
  int st = e.state;
  if (st == B_ConnectPending || st == Connected) {
    header(m, CAPI_DISCONNECT_B3, CAPI_REQ, next_msgnum(), static_cast<unsigned>(e.ncci.load()));
    return put(m);
  }
  if (st == D_ConnectPending || st == D_Connected || st == B_DisconnectPending) {
    header(m, CAPI_DISCONNECT, CAPI_REQ, next_msgnum(), static_cast<unsigned>(e.plci.load()));
    return put(m);
  }
  return 0x2001;  // message not supported in the current state
}

// 0 = a clearing was sent or is already under way.
unsigned Disconnect_h(int cid, int slot) {
  if (cid < 0) {
    log_printf(logger, 1, "Disconnect_h: ConnectionID is invalid\n");
    return 0x2002;
  }
  int st = g_mod.conn[cid].state;
  // An entry whose CONNECT request is not confirmed yet still has the state Disconnected, so
  // nothing is sent for it. If it is then freed, Handle_Confirmation clears the call when the late
  // confirmation arrives.
  if (st == Disconnected || st == D_DisconnectPending) {
    log_printf(logger, 1, "Disconnect_h: slot %d ID %d is disconnected\n", slot, cid);
    return 0;
  }
  return disconnect_request(cid);
}

// Sends nothing to the controller: it makes every device in a slot see a disconnect, which also
// wakes threads in wait_state. The final loop frees entries that have no device.
void kill_all_connections() {
  log_printf(logger, 1, P " Killing all connections\n");
  std::lock_guard<std::recursive_mutex> lk(g_tab);
  for (auto* s : g_mod.slots) {
    if (!s) continue;
    s->dev->device_error = 1;
    int cid = s->cid;
    if (cid >= 0) set_connection_state(cid, Disconnected);
  }
  for (int i = 0; i < max_connections; ++i) free_connection_id(i);
}

unsigned RegisterCAPI() {
  unsigned r = CAPI_OP(isinstalled)();
  if (r != 0) {
    log_printf(logger, 1, "\nError: ISDN-driver not installed\n");
    return r;
  }
  unsigned char profile[64] = {};
  r = CAPI_OP(get_profile)(0, profile);
  // The controller count is a little-endian 16-bit value, so the bytes 02 00 mean two controllers.
  int controllers = profile[0] | (profile[1] << 8);
  if (r != 0 || controllers < 1) {
    log_printf(logger, 1, "\nError: No ISDN-controller installed\n");
    // The caller takes 0 as success, so a missing controller needs a code of its own when the
    // library itself reported no error.
    return r ? r : 0x2003;
  }
  unsigned applid = 0;
  r = CAPI_OP(register)(max_slots, max_pending, block_size, &applid);
  if (r != 0 || applid == 0) {
    log_printf(logger, 1, "\nError: registering the application in function RegisterCAPI, ");
    log_printf(logger, 1, "code: %04X\n", r);
    return r ? r : 0x1001;
  }
  g_mod.applid = applid;
  return 0;
}

void ReleaseCAPI() {
  unsigned r = CAPI_OP(release)(g_mod.applid);
  if (r != 0) {
    log_printf(logger, 1, "Error: deregistering the application in function ReleaseCAPI, ");
    log_printf(logger, 1, "code: 0x%04X\n", r);
  }
  // Reset even when the release failed, so the old id is not used again.
  g_mod.applid = 0;
}

// Gives the call to the first slot whose device has no connection and is waiting. The cid is
// stored before the state change, which would otherwise find no device to inform.
void incoming_call(int cid, const _cmsg& ind) {
  log_printf(logger, 1, "***** incoming call ,ID %d, caller: \"%s\" *****\n", cid, g_mod.conn[cid].calling.c_str());
  for (int i = 0; i < max_slots; ++i) {
    auto* s = g_mod.slots[i];
    if (s && s->cid == -1 && s->waiting) {
      s->cid = cid;
      log_printf(logger, 1, "***** call assigned to slot %d *****\n", i);
      set_connection_state(cid, D_ConnectPending);
      return;
    }
  }
  log_printf(logger, 1, "***** no free slot available, rejecting call... *****\n");
  _cmsg m;
  header(m, CAPI_CONNECT, CAPI_RESP, ind.Messagenumber, ind.adr.adrPLCI);
  m.Reject = 2;
  put(m);
  // No device has this cid, so the change affects the table alone. The entry stays in use until
  // the DISCONNECT indication for the rejected call frees it.
  set_connection_state(cid, D_ConnectPending);
}

// Frees the oldest block in the ring and wakes a waiting writer. The handle appears in the log but
// does not select the block. An unknown connection, including cid -1, is ignored.
void data_block_confirmed(int cid, unsigned handle, unsigned info) {
  device_state* s = device_by_cid(cid);
  if (!s) return;
  int slot = slot_of(s);
  sthread_mutex_lock(s->mtx);
  // The ring may have been emptied between sending and confirmation; without this test pending
  // would fall below 0 and rd would run ahead of wr.
  if (s->pending > 0) {
    // Confirmations come in ring order. A block the controller refused is
    // lost; its slot is freed all the same so that the ring keeps moving.
    s->ring[s->rd].sent = 0;
    s->rd = (s->rd + 1) % ring_blocks;
    s->pending--;
  }
  sthread_mutex_unlock(s->mtx);
  if (info != 0)
    log_printf(logger, 1, "***** datablock slot %d ID %d handle %d NOT sent , error: 0x%04X *****\n", slot, cid, handle,
               info);
  else
    log_printf(logger, 3, "***** datablock slot %d ID %d handle %d has been sent *****\n", slot, cid, handle);
  sthread_event_signal(s->ring_event);
}

// Handles the controller's answers to requests sent here. The lock is held throughout, so that
// finding an entry and changing its state are one step. Info values below 0x100 count as success,
// everything above as refusal.
void Handle_Confirmation(const _cmsg& m) {
  std::lock_guard<std::recursive_mutex> lk(g_tab);
  unsigned info = m.Info;
  unsigned adr = m.adr.adrController;
  if (info < 0x100) {
    switch (m.Command) {
      case CAPI_ALERT:
      case CAPI_LISTEN:
      case CAPI_INFO: return;
      case CAPI_CONNECT: {
        // The CONNECT request was sent with the connection id as its message number. That is the
        // one link back to the entry, because the PLCI first becomes known with this confirmation.
        int cid = m.Messagenumber;
        if (cid < 0 || cid >= max_connections) return;
        if (!g_mod.conn[cid].used) {
          // The call was given up before the controller took it: clear it.
          _cmsg d;
          header(d, CAPI_DISCONNECT, CAPI_REQ, next_msgnum(), adr);
          put(d);
          return;
        }
        g_mod.conn[cid].plci = static_cast<int>(adr);
        g_mod.conn[cid].controller = static_cast<int>(adr & 0xFF);
        // Marks the call as placed by this side, which makes the CONNECT_ACTIVE indication open
        // the B3 connection.
        g_mod.conn[cid].own = 1;
        return set_connection_state(cid, D_ConnectPending);
      }
      case CAPI_DISCONNECT: {
        int cid = cid_by_plci(adr);
        if (cid >= 0) set_connection_state(cid, D_DisconnectPending);
        return;
      }
      case CAPI_CONNECT_B3: {
        int cid = cid_by_plci(adr & 0xFFFF);
        if (cid < 0) return;
        // Stored before the state change, since from now on data, confirmations and clearings find
        // the entry by its NCCI.
        g_mod.conn[cid].ncci = static_cast<int>(adr);
        return set_connection_state(cid, B_ConnectPending);
      }
      case CAPI_DISCONNECT_B3: {
        int cid = cid_by_ncci(adr);
        if (cid < 0) return;
        g_mod.conn[cid].own = 1;
        return set_connection_state(cid, B_DisconnectPending);
      }
      case CAPI_DATA_B3: return data_block_confirmed(cid_by_ncci(adr), m.DataHandle, 0);
      default: log_printf(logger, 1, "Error: Confirmation not handled in function Handle_Confirmation\n"); return;
    }
  }
  log_printf(logger, 1, "Error: Info value 0x%x indicates error, function Handle_Confirmation\n", info);
  switch (m.Command) {
    case CAPI_ALERT: log_printf(logger, 1, "Error: Info != 0 in ALERT_CONF in function Handle_Confirmation\n"); return;
    case CAPI_CONNECT: {
      int cid = m.Messagenumber;
      if (cid < 0 || cid >= max_connections || !g_mod.conn[cid].used) return;
      g_mod.conn[cid].reason = static_cast<uint16_t>(info);  // the refusal, not an older clearing
      g_mod.last_reason = static_cast<uint16_t>(info);
      set_connection_state(cid, D_ConnectPending);
      // Copies the reason stored above to the device and wakes channel_connect_func, which turns
      // it into the link's error number.
      return set_connection_state(cid, Disconnected);
    }
    case CAPI_DISCONNECT:
      if (cid_by_plci(adr) < 0)
        log_printf(logger, 1, "Error: invalid PLCI in DISCONNECT_CONF in function Handle_Confirmation\n");
      return;
    case CAPI_LISTEN:
      log_printf(logger, 1, "Error: Info != 0 in LISTEN_CONF in function Handle_Confirmation\n");
      return;
    case CAPI_INFO: log_printf(logger, 1, "Error: Info != 0 in INFO_CONF in function Handle_Confirmation\n"); return;
    case CAPI_CONNECT_B3: {
      int cid = cid_by_plci(adr & 0xFFFF);
      if (cid < 0) {
        log_printf(logger, 1, "Error: invalid PLCI in CONNECT_B3_CONF in function Handle_Confirmation\n");
        return;
      }
      // Without a B3 connection the call carries no data, so the whole call is cleared. The
      // waiting device learns of it when the DISCONNECT indication arrives.
      _cmsg d;
      header(d, CAPI_DISCONNECT, CAPI_REQ, next_msgnum(), adr & 0xFFFF);
      put(d);
      return;
    }
    case CAPI_DISCONNECT_B3:
      if (cid_by_ncci(adr) < 0)
        log_printf(logger, 1, "Error: invalid NCCI in DISCONNECT_B3_CONF in function Handle_Confirmation\n");
      return;
    case CAPI_DATA_B3: return data_block_confirmed(cid_by_ncci(adr), m.DataHandle, info);
    default: return;
  }
}

// Handles events the controller raises on its own. A response goes out even when no entry matches,
// because the controller expects one for the connection in question. As in Handle_Confirmation,
// the lock is held throughout, also while received data is passed to the link.
void Handle_Indication(const _cmsg& m) {
  std::lock_guard<std::recursive_mutex> lk(g_tab);
  unsigned adr = m.adr.adrController;
  switch (m.Command) {
    case CAPI_CONNECT: {
      // Reuses an entry that already has this PLCI, so a repeated indication does not occupy a
      // second one.
      int cid = cid_by_plci(adr);
      if (cid < 0) cid = alloc_connection_id();
      if (cid < 0) {
        _cmsg r;
        header(r, CAPI_CONNECT, CAPI_RESP, m.Messagenumber, adr);
        r.Reject = 2;
        put(r);
        return;
      }
      auto& e = g_mod.conn[cid];
      e.plci = static_cast<int>(adr);
      e.controller = static_cast<int>(adr & 0xFF);
      e.calling.clear();
      // The struct is a length, two bytes of number information, then the digits. 04 00 80 35 39
      // gives the two characters "59"; a length of 2 or less holds no digits and leaves the caller
      // empty.
      if (m.CallingPartyNumber && m.CallingPartyNumber[0] > 2)
        e.calling.assign(reinterpret_cast<const char*>(m.CallingPartyNumber + 3), m.CallingPartyNumber[0] - 2);
      _cmsg a;
      header(a, CAPI_ALERT, CAPI_REQ, next_msgnum(), adr);
      put(a);
      return incoming_call(cid, m);
    }
    case CAPI_CONNECT_ACTIVE: {
      respond(m, CAPI_CONNECT_ACTIVE);
      int cid = cid_by_plci(adr);
      if (cid < 0) return;
      set_connection_state(cid, D_Connected);
      // The side that placed the call opens the B3 connection. For an incoming call this is
      // skipped and the CONNECT_B3 indication is awaited.
      if (g_mod.conn[cid].own) {
        _cmsg b;
        header(b, CAPI_CONNECT_B3, CAPI_REQ, next_msgnum(), adr);
        put(b);
      }
      return;
    }
    case CAPI_DISCONNECT: {
      // Module-wide and shown in the log of state changes; the reason a device gets is the one
      // kept in its own entry below.
      g_mod.last_reason = m.Reason;
      respond(m, CAPI_DISCONNECT);
      int cid = cid_by_plci(adr);
      if (cid < 0) return;
      // A plain clearing with reason 0 must not hide an earlier cause. If the B3 connection ended
      // with 0x3301 and the call then with 0, the entry keeps 0x3301 and the link gets error 3.
      if (m.Reason != 0 || g_mod.conn[cid].reason == 0) g_mod.conn[cid].reason = m.Reason;
      return set_connection_state(cid, Disconnected);
    }
    case CAPI_INFO: respond(m, CAPI_INFO); return;
    case CAPI_CONNECT_B3: {
      int cid = cid_by_plci(adr & 0xFFFF);
      _cmsg r;
      header(r, CAPI_CONNECT_B3, CAPI_RESP, m.Messagenumber, adr);
      r.Reject = 0;
      put(r);
      if (cid < 0) return;
      g_mod.conn[cid].ncci = static_cast<int>(adr);
      return set_connection_state(cid, B_ConnectPending);
    }
    case CAPI_CONNECT_B3_ACTIVE: {
      int cid = cid_by_ncci(adr);
      respond(m, CAPI_CONNECT_B3_ACTIVE);
      if (cid < 0) return;
      g_mod.conn[cid].own = 0;
      return set_connection_state(cid, Connected);
    }
    case CAPI_DISCONNECT_B3: {
      g_mod.last_reason = m.Reason_B3;
      int cid = cid_by_ncci(adr);
      respond(m, CAPI_DISCONNECT_B3);
      if (cid < 0) return;
      auto& e = g_mod.conn[cid];
      if (m.Reason_B3) e.reason = m.Reason_B3;
      // Data or confirmations that still carry this NCCI no longer find the entry.
      e.ncci = -1;
      set_connection_state(cid, D_Connected);
      // The call is cleared after its B3 connection in every case: when the
      // far end cleared only B3, a call without data path is of no use and
      // the link must learn that it is gone.
      _cmsg d;
      header(d, CAPI_DISCONNECT, CAPI_REQ, next_msgnum(), static_cast<unsigned>(e.plci.load()));
      put(d);
      return;
    }
    case CAPI_DATA_B3: {
      int cid = cid_by_ncci(adr);
      // Passed on before the response below, because the response gives the block that m.Data
      // points to back to the library.
      if (m.DataLength > 0 && m.Data) main_data_available(cid, m.Data, m.DataLength);
      // Every indication is answered, an empty one too: the controller
      // holds back further data until its blocks are given back.
      _cmsg r;
      header(r, CAPI_DATA_B3, CAPI_RESP, m.Messagenumber, adr);
      r.DataHandle = m.DataHandle;
      put(r);
      return;
    }
    default: log_printf(logger, 1, "Error: Indication not handled in function Handle_Indication\n"); return;
  }
}

// Takes at most six messages per wake-up, then returns so that the thread looks at its stop flag
// even under steady traffic. Of the codes returned, the receive thread ends just on
// err_os_resource; after the others it goes on.
unsigned Handle_CAPI_Msg() {
  for (int i = 0; i < 6; ++i) {
    unsigned char* msg = nullptr;
    unsigned r = CAPI_OP(get_message)(g_mod.applid, &msg);
    if (r == err_queue_empty) return 0;
    if (r == err_os_resource) {
      log_printf(logger, 1, "Error: CAPI_GET_CMSG returns 0x1108, device removed!\n");
      return r;
    }
    if (r != 0 || !msg) {
      log_printf(logger, 1, "Error: CAPI_GET_CMSG returns Info != 0 in function Handle_CAPI_Msg\n");
      return r;
    }
    _cmsg m;
    std::memset(&m, 0, sizeof m);
    capi_message2cmsg(&m, msg);
    if (m.Subcommand == CAPI_CONF) {
      Handle_Confirmation(m);
    } else if (m.Subcommand == CAPI_IND) {
      Handle_Indication(m);
    } else {
      log_printf(logger, 1, "Error: Unknown subcommand in function Handle_CAPI_Msg\n");
      return 0;
    }
  }
  return 0;
}

// Body of the receive thread: wait for a message, handle a batch, repeat until stopped. On an
// error that means the controller is gone it runs capi_fatal_error itself and ends. It cannot join
// itself, so the next registration or the unregistering does that through stop_receiver.
void capi_get_thread(void*) {
  log_printf(logger, 2, P " capi_get_thread: enter loop\n");
  while (g_mod.registered && !g_mod.stop) {
    // With a time-out: releasing the application does not wake a waiting
    // thread, so the thread looks at its stop flag several times a second.
    timeval tv{0, rx_wait_ms * 1000};
    unsigned r = CAPI_OP(waitformessage)(g_mod.applid, &tv);
    if (g_mod.stop) break;
    if (r == err_queue_empty) continue;
    if (r == err_not_installed) {
      log_printf(logger, 1, P " capi_get_thread: set_signal_error 0x%x -> CapiRegNotInstalled!\n", r);
      capi_fatal_error();
      break;
    }
    if (r == err_illegal_applid || r == err_device_removed) {
      log_printf(logger, 1, P " capi_get_thread: set_signal_error 0x%x -> device removed!\n", r);
      capi_fatal_error();
      break;
    }
    if (r != 0) log_printf(logger, 1, P " capi_get_thread: set_signal_error 0x%x -> will continue!\n", r);
    if (Handle_CAPI_Msg() == err_os_resource) {
      log_printf(logger, 1, P " capi_get_thread: device removed!\n");
      capi_fatal_error();
      break;
    }
  }
  log_printf(logger, 2, P " capi_get_thread: signalling termination\n");
  sthread_event_t term = g_mod.term;
  log_printf(logger, 2, P " capi_get_thread: terminated\n");
  sthread_event_signal(term);
}

// Tells stop_receiver that it runs on the receive thread, as when a link reacts to a reported
// disconnect by connecting again. Joining from there would wait for itself for ever.
thread_local bool t_is_rx = false;

void capi_get_thread_entry(void* a) {
  t_is_rx = true;
  capi_get_thread(a);
}

// Stops the receive thread (not from inside it) and waits for it to end.
void stop_receiver() {
  if (t_is_rx || !g_mod.rx) return;
  g_mod.stop = 1;
  // Waits up to 5 * 200 + 1000 = 2000 ms for the thread's signal; the join then waits for its real
  // end, and the event is freed after that. The caller must not hold g_tab, or a handler waiting
  // for it could not finish.
  if (g_mod.term) sthread_event_wait(g_mod.term, 5 * rx_wait_ms + 1000);
  sthread_join(g_mod.rx);
  g_mod.rx = nullptr;
  if (g_mod.term) sthread_event_free(&g_mod.term);
}

void reset_device(device_state* s) {
  s->reasm = 0;
  s->count = 0;
  // Not Disconnected, because wait_state accepts that value as an outcome: a new call would seem
  // to have failed at once on the state left by the previous one.
  s->state = -1;
  s->last_frame.clear();
  s->copies_left = 0;
  empty_ring(s);
}

}  // namespace

// Can run on the receive thread or on a link's thread. The exchange on registered makes one caller
// release the application, while later callers still drop connections. The receive thread is
// merely told to stop here, not joined.
void capi_fatal_error() {
  log_printf(logger, 1, P " Fatal CAPI error detected\n");
  std::lock_guard<std::recursive_mutex> lk(g_tab);
  // Released first, so that a link that hears of the disconnects and
  // connects again finds the module unregistered and registers anew.
  bool was = g_mod.registered.exchange(0) != 0;
  g_mod.stop = 1;
  if (was) ReleaseCAPI();
  kill_all_connections();
  log_printf(logger, 1, was ? P " CAPI released on fatal error\n" : P " CAPI not functional\n");
}

// Returns 1 when the module is ready, also if it already was. The flag is tested again under the
// lock because another thread may have registered in between. The old receive thread is joined
// before locking, since it may need g_tab to finish.
int capi_register_module() {
  if (g_mod.registered) return 1;
  stop_receiver();  // a receive thread that ended on a fatal error
  std::lock_guard<std::recursive_mutex> lk(g_tab);
  if (g_mod.registered) return 1;
  if (RegisterCAPI() != 0) {
    log_printf(logger, 1, P " could not register with capi\n");
    return 0;
  }
  for (int i = 0; i < max_connections; ++i) free_connection_id(i);
  // Devices from before a fatal error lose their slots here and must enter again, which
  // device_connect does by way of device_open.
  g_mod.slots.fill(nullptr);
  unsigned char profile[64] = {};
  CAPI_OP(get_profile)(0, profile);
  int controllers = profile[0] | (profile[1] << 8);
  g_mod.bchannels.clear();
  int total = 0;
  for (int c = 1; c <= controllers; ++c) {
    std::memset(profile, 0, sizeof profile);
    CAPI_OP(get_profile)(static_cast<unsigned>(c), profile);
    // Bytes 2 and 3 are the controller's B-channel count, low byte first: 1E 00 means 30. The
    // count of controller c is stored at index c - 1, as choose_controller expects.
    int b = profile[2] | (profile[3] << 8);
    g_mod.bchannels.push_back(b);
    total += b;
  }
  log_printf(logger, 1, P " detected %i controllers with %i B-channels overall.\n", controllers, total);
  log_printf(logger, 1, P " module entered\n");
  // Both flags and the event must be set before the thread starts: its loop ends at once if
  // registered is 0 or stop is set, and it signals term when it leaves.
  g_mod.registered = 1;
  g_mod.stop = 0;
  sthread_event_init(&g_mod.term);
  if (!sthread_create(&g_mod.rx, capi_get_thread_entry, nullptr)) {
    g_mod.rx = nullptr;
    capi_fatal_error();
    return 0;
  }
  return 1;
}

// Even when the module is not registered, a thread that ended on a fatal error is still to be
// joined. Otherwise the thread is stopped first and the application released afterwards, so that
// the thread does not wait on a released id.
void capi_unregister_module() {
  if (!g_mod.registered) {
    stop_receiver();
    log_printf(logger, 1, P " module left, capi not functional\n");
    return;
  }
  log_printf(logger, 1, P " stopping capi_get thread \n");
  stop_receiver();
  {
    std::lock_guard<std::recursive_mutex> lk(g_tab);
    ReleaseCAPI();
    g_mod.registered = 0;
  }
  log_printf(logger, 1, P " CAPI released in unregister function\n");
  log_printf(logger, 1, P " module left\n");
}

// Splits "called:calling" at the first colon. "123:45" gives 123 and 45, "123" keeps 59 as the
// caller, and null or empty text keeps both defaults. Text of 32 characters or more, colon
// included, is refused, which also keeps the struct lengths within one byte.
bool split_dial_text(const char* dial, std::string& called, std::string& calling) {
  called = "9997";
  calling = "59";
  if (!dial || !*dial) return true;
  std::string t = dial;
  if (t.size() >= 32) return false;
  auto colon = t.find(':');
  if (colon == std::string::npos) {
    called = t;
  } else {
    called = t.substr(0, colon);
    calling = t.substr(colon + 1);
  }
  return true;
}

namespace {

// Called with g_tab held and the entry's numbers filled in. The connection id goes out as message
// number, so that the confirmation can find the entry. The default number uses a predefined CIP
// value; for others the CIP value is 0 and bearer and high layer capability are given explicitly.
unsigned connect_b_channel(int cid, int controller) {
  auto& e = g_mod.conn[cid];
  bool dflt = e.called == "9997";
  auto cdpn = called_struct(e.called);
  auto cgpn = calling_struct(e.calling);
  static uint8_t bc[] = {0x02, 0x88, 0x90};
  static uint8_t hlc_normal[] = {0x03, 0x91, 0x33, 0xB3};
  static uint8_t hlc_remote[] = {0x02, 0x91, 0xB3};
  _cmsg m;
  header(m, CAPI_CONNECT, CAPI_REQ, static_cast<unsigned>(cid), static_cast<unsigned>(controller));
  m.CIPValue = dflt ? 2 : 0;
  m.CalledPartyNumber = cdpn.data();
  m.CallingPartyNumber = cgpn.data();
  m.BProtocol = CAPI_COMPOSE;
  m.B1protocol = 1;
  m.B2protocol = 1;
  m.B3protocol = 0;
  if (!dflt) {
    m.BC = bc;
    m.HLC = g_mod.remote_mode ? hlc_remote : hlc_normal;
  }
  return put(m);
}

unsigned connect_d_channel(int cid, int controller) {
  // In these arrays the first byte is the length of the rest: 0x10 in b3conf stands for the 16
  // bytes after it. Adding or removing a byte means changing that length too.
  static uint8_t bchinfo[] = {0x02, 0x01, 0x00};
  static uint8_t b2conf[] = {0x05, 0x0B, 0x00, 0x80, 0x01, 0x00};
  static uint8_t b3conf[] = {0x10, 0, 0, 0, 0, 2, 0, 2, 0, 0, 0, 0, 0, 8, 0, 1, 0};
  _cmsg m;
  header(m, CAPI_CONNECT, CAPI_REQ, static_cast<unsigned>(cid), static_cast<unsigned>(controller));
  m.CIPValue = 7;
  m.BProtocol = CAPI_COMPOSE;
  m.B1protocol = 0;
  m.B2protocol = 3;
  m.B3protocol = 2;
  m.B2configuration = b2conf;
  m.B3configuration = b3conf;
  m.AdditionalInfo = CAPI_COMPOSE;
  m.BChannelinformation = bchinfo;
  return put(m);
}

// Waits until the device state is one of the two wanted ones; false after
// the given number of checks or on a shutdown.
bool wait_state(device_state* s, int a, int b, const char* pending_line, int checks) {
  cdev* d = s->dev;
  int passed = 0;
  while (true) {
    int st = s->state;
    if (st == a || st == b) return true;
    if (query_shutdown() || passed >= checks) return false;
    // Just waits that time out count as checks; a signalled change leads straight to another look
    // at the state. The longest quiet wait is therefore checks times poll_ms. The state is read
    // before waiting, so a change made earlier is not missed.
    if (!sthread_event_wait(s->state_event, g_mod.poll_ms)) {
      ++passed;
      log_printf(logger, 2, pending_line, d->number);
    }
  }
}

// Clears a call that is still being set up or cleared and forgets it when
// the controller does not answer.
void abandon_call(device_state* s) {
  int cid = s->cid;
  if (cid < 0) return;
  int slot;
  {
    std::lock_guard<std::recursive_mutex> lk(g_tab);
    slot = slot_of(s);
    Disconnect_h(cid, slot);
  }
  if (wait_state(s, Disconnected, Disconnected, P " [%i] disconnect pending...\n", 5)) return;
  std::lock_guard<std::recursive_mutex> lk(g_tab);
  // The receive thread may have cleared the call between the time-out and this lock, and the id
  // may already belong to another call. It is freed just if the device still holds it.
  if (s->cid.load() == cid) {
    s->cid = -1;
    free_connection_id(cid);
    log_printf(logger, 1, P " [%i] free slot %i!\n", s->dev->number, slot);
  }
}

// Reserves an entry and sends the request under the lock, waits for the outcome without it, then
// translates the result. Returns 1 when connected and 0 otherwise, with d->error set for failures
// to dial or connect; a device already in use and a shutdown return 0 without setting it.
int channel_connect_func(device_state* s, const char* dial) {
  cdev* d = s->dev;
  std::string called, calling;
  unsigned r;
  int cid;
  {
    std::lock_guard<std::recursive_mutex> lk(g_tab);
    if (s->cid != -1) {
      log_printf(logger, 1, P " [%i] Connection is already in use\n", d->number);
      return 0;
    }
    reset_device(s);
    s->reason = 0;
    if (s->bmode && !split_dial_text(dial, called, calling)) {
      log_printf(logger, 1, P " [%i] dial text of %zu characters is too long, not dialled\n", d->number,
                 std::strlen(dial));
      d->error = 1;
      return 0;
    }
    cid = alloc_connection_id();
    if (cid < 0) {
      d->error = reason_to_error(err_no_connection_id);
      return 0;
    }
    // The device must own the id before the request goes out, otherwise the state changes that
    // follow would find no device to wake.
    s->cid = cid;
    int controller = choose_controller();
    g_mod.conn[cid].controller = controller;
    if (s->bmode) {
      g_mod.conn[cid].called = called;
      g_mod.conn[cid].calling = calling;
      log_printf(logger, 1, P " [%i] connection on b-channel calledpn: %s callingpn: %s\n", d->number, called.c_str(),
                 calling.c_str());
      r = connect_b_channel(cid, controller);
    } else {
      log_printf(logger, 1, P " [%i] connection on d-channel\n", d->number);
      r = connect_d_channel(cid, controller);
    }
  }
  if (r != 0) {
    log_printf(logger, 1,
               s->bmode ? P " [%i] channel_connect_func capi error\n" : P " [%i] channel_connect_func x31 capi error\n",
               d->number);
    // A request the library does not accept is treated as a failure of the whole module: the
    // application is released and the connections of the other devices are dropped too.
    capi_fatal_error();
    d->error = 1;
    return 0;
  }
  if (!wait_state(s, Connected, Disconnected, P " [%i] connect pending...\n", g_mod.checks)) {
    if (query_shutdown()) return 0;
    log_printf(logger, 1, P " [%i] connection timeout!\n", d->number);
    // Nothing may stay half open: the call is cleared and forgotten.
    abandon_call(s);
    s->state = -1;
    d->error = 1;
    return 0;
  }
  if (s->state == Connected) {
    log_printf(logger, 1, P " [%i] connected [cid %i]!\n", d->number, cid);
    s->last_write = now_seconds();
    // From here on main_data_available passes frames to the link, and a disconnect is reported as
    // unexpected.
    s->ready = 1;
    return 1;
  }
  d->error = reason_to_error(s->reason);
  log_printf(logger, 1, P " [%i] connect failed %i!\n", d->number, s->reason);
  return 0;
}

// Clears the call and waits for the controller to finish. Returns 1 also when there was nothing to
// clear, 0 on a library error or a time-out. Clearing ready first keeps the disconnect from being
// reported as unexpected and stops further delivery of data.
int channel_disconnect_func(device_state* s) {
  cdev* d = s->dev;
  s->ready = 0;
  int cid = s->cid;
  log_printf(logger, 1, P " [%i] disconnecting [id %i]\n", d->number, cid);
  if (cid < 0 || s->state == Disconnected) {
    log_printf(logger, 1, P " [%i] is not connected\n", d->number);
    return 1;
  }
  unsigned r;
  {
    std::lock_guard<std::recursive_mutex> lk(g_tab);
    r = Disconnect_h(cid, slot_of(s));
  }
  if (r != 0) {
    log_printf(logger, 1, P " [%i] channel_disconnect_func capi error\n", d->number);
    capi_fatal_error();
    return 0;
  }
  if (!wait_state(s, Disconnected, Disconnected, P " [%i] disconnect pending...\n", g_mod.checks)) {
    s->state = -1;
    log_printf(logger, 1, P " [%i] disconnect timeout!\n", d->number);
    std::lock_guard<std::recursive_mutex> lk(g_tab);
    // Same check as in abandon_call: the receive thread may have finished the clearing in the
    // meantime and the id may be in use again.
    if (s->cid.load() == cid) {
      s->cid = -1;
      free_connection_id(cid);  // the entry is not kept for a call nobody clears
    }
    log_printf(logger, 1, P " [%i] free slot %i!\n", d->number, slot_of(s));
    return 0;
  }
  s->state = -1;
  d->error = reason_to_error(s->reason);
  log_printf(logger, 1, P " [%i] disconnected!\n", d->number);
  return 1;
}

device_state* state_of(cdev* d) { return static_cast<device_state*>(d->driver_data); }

// Looks through the whole table for the device before taking a free slot; with a single pass, a
// device could land in an earlier gap and be listed twice. Entering again counts as success.
int enter_slot(device_state* s) {
  std::lock_guard<std::recursive_mutex> lk(g_tab);
  for (auto*& slot : g_mod.slots)
    if (slot == s) return 1;
  for (auto*& slot : g_mod.slots) {
    if (!slot) {
      slot = s;
      return 1;
    }
  }
  return 0;
}

int leave_slot(device_state* s) {
  std::lock_guard<std::recursive_mutex> lk(g_tab);
  for (auto*& slot : g_mod.slots) {
    if (slot == s) {
      slot = nullptr;
      return 1;
    }
  }
  return 0;
}

int device_destroy(cdev* d) {
  device_state* s = state_of(d);
  // Done first and under the lock, so that the receive thread no longer finds the device once its
  // mutex and events are freed.
  leave_slot(s);
  sthread_mutex_free(&s->mtx);
  sthread_event_free(&s->ring_event);
  sthread_event_free(&s->state_event);
  delete s;
  d->driver_data = nullptr;
  return 1;
}

// Registers the module if necessary and takes a slot. A device of mode 1 stops there and calls in
// device_connect; any other calls now and gives the slot back if the call fails.
int device_open(cdev* d) {
  device_state* s = state_of(d);
  if (!capi_register_module()) return 0;
  if (!enter_slot(s)) {
    log_printf(logger, 1, P " [%i] no free device slot\n", d->number);
    return 0;
  }
  if (d->mode == 1) return 1;
  if (channel_connect_func(s, nullptr)) return 1;
  leave_slot(s);
  return 0;
}

int device_close(cdev* d) {
  device_state* s = state_of(d);
  if (g_mod.registered && d->mode == 0) channel_disconnect_func(s);
  // The slot is left also after a fatal error: the device is going away.
  return leave_slot(s);
}

int device_connect(cdev* d, const char* dial) {
  device_state* s = state_of(d);
  if (!g_mod.registered) {
    if (!capi_register_module()) return 0;
    // Registering has emptied the slot table, so the device enters again. For a device that calls
    // on opening, device_open has then already connected, its cid is set, and the function ends
    // with 1 below.
    if (!device_open(d)) return 0;
  }
  if (d->mode == 1) return channel_connect_func(s, dial);
  // A device that calls when it opens calls again when its call is gone.
  if (s->cid == -1) return channel_connect_func(s, nullptr);
  return 1;
}

int device_disconnect(cdev* d) {
  if (!g_mod.registered) return 0;
  if (d->mode == 1) return channel_disconnect_func(state_of(d));
  // A device that calls when it opens keeps its connection here; device_close ends it.
  return 1;
}

// Sends every block of the ring not sent yet (ring mutex held).
void send_pending(device_state* s, int cid) {
  // Walks from the oldest block to the newest and stops at the first one that cannot be sent,
  // which keeps the order. That block stays queued and is tried again by the next device_write.
  int i = s->rd;
  for (int n = 0; n < s->pending; ++n, i = (i + 1) % ring_blocks) {
    ring_block& b = s->ring[i];
    if (b.sent) continue;
    if (cid < 0 || g_mod.conn[cid].state != Connected) return;
    _cmsg m;
    header(m, CAPI_DATA_B3, CAPI_REQ, next_msgnum(), static_cast<unsigned>(g_mod.conn[cid].ncci.load()));
    // The message refers to the ring's own memory, so a slot must not be refilled before its
    // confirmation. Keeping the block counted in pending ensures that.
    m.Data = b.data;
    m.DataLength = b.length;
    m.DataHandle = static_cast<_cword>(i);
    m.Flags = 0;
    unsigned r = put(m);
    if (r != 0) {
      log_printf(logger, 1, "Error transfering data: 0x%04X !!!\n", r);
      return;
    }
    b.sent = 1;
  }
}

// Cuts the data into blocks, queues them and sends what it can, waiting for confirmations when the
// ring is full. A return of 1 means that all blocks were queued, not that the controller has taken
// them. Zero or negative lengths are refused, which also protects the division by length.
int device_write(cdev* d, int length, const uint8_t* data) {
  device_state* s = state_of(d);
  if (!g_mod.registered || (s->bmode && !s->ready) || s->cid < 0 || length <= 0) return 0;
  log_printf(logger, 3, P " [%i] [x] %3i: ", d->number, length);
  data_dump(logger, 3, data, length);
  // The blocks: in B-channel mode a frame is repeated to fill its 512-byte
  // block; data longer than one block goes in 512-byte pieces, once each.
  std::vector<std::vector<uint8_t>> blocks;
  if (s->bmode && length <= block_size) {
    std::vector<uint8_t> b;
    b.reserve(block_size);
    // A 24-byte frame fits 512 / 24 = 21 times, which makes 504 bytes; the resize below adds 8
    // zero bytes.
    for (int n = block_size / length; n > 0; --n) b.insert(b.end(), data, data + length);
    b.resize(block_size, 0);
    blocks.push_back(std::move(b));
  } else {
    // 1100 bytes become pieces of 512, 512 and 76 bytes. In B-channel mode the last one is padded
    // with zeros to 512.
    for (int off = 0; off < length; off += block_size) {
      int n = std::min(block_size, length - off);
      std::vector<uint8_t> b(data + off, data + off + n);
      if (s->bmode) b.resize(block_size, 0);
      blocks.push_back(std::move(b));
    }
  }
  size_t next = 0;
  bool lost = false;
  while (next < blocks.size()) {
    // Read anew in every round, because the call may have ended while the loop waited for room.
    int cid = s->cid;
    sthread_mutex_lock(s->mtx);
    while (next < blocks.size() && s->pending < max_pending) {
      ring_block& b = s->ring[s->wr];
      std::memcpy(b.data, blocks[next].data(), blocks[next].size());
      b.length = static_cast<uint16_t>(blocks[next].size());
      b.sent = 0;
      s->wr = (s->wr + 1) % ring_blocks;
      s->pending++;
      ++next;
    }
    send_pending(s, cid);
    sthread_mutex_unlock(s->mtx);
    if (next == blocks.size()) break;
    // The ring is full: wait for a confirmation while the call lasts; what
    // cannot be queued is reported as not written.
    bool alive = cid >= 0 && g_mod.conn[cid].state == Connected && (s->ready || !s->bmode);
    if (!alive || !sthread_event_wait(s->ring_event, g_mod.ring_wait_ms) || query_shutdown()) {
      lost = true;
      break;
    }
  }
  s->last_write = now_seconds();
  if (lost)
    log_printf(logger, 1, P " [%i] transmit ring full, %zu of %zu blocks dropped\n", d->number, blocks.size() - next,
               blocks.size());
  return lost ? 0 : 1;
}

}  // namespace

// Finds frames in the byte stream with a small state machine: 0 searches, 1 has seen 03, 2 has
// seen 02 after it, 3 has the block number and collects, 4 has reached 0D. The state and the bytes
// so far live in the device, so a frame may be spread over several indications. Runs on the
// receive thread with g_tab held.
void main_data_available(int cid, const uint8_t* data, int length) {
  device_state* s = device_by_cid(cid);
  if (!s) {
    log_printf(logger, 1, "capi: [??] connection broke down while processing incoming data!\n");
    return;
  }
  cdev* d = s->dev;
  for (int i = 0; i < length; ++i) {
    uint8_t c = data[i];
    if (c == 0x03) {
      // A byte F0 directly before the start is not stored in the frame, but it is part of each
      // repeated copy and must count in its length later.
      s->had_f0 = s->reasm == 0 && s->prev_byte == 0xF0;
      s->reasm = 1;
      s->count = 0;
      log_printf(logger, 3, "capi: [%i] found dl 1 at %i\n", d->number, i);
    } else if (s->reasm == 1) {
      if (c == 0x02) {
        s->reasm = 2;
        log_printf(logger, 3, "capi: [%i] found dl 2\n", d->number);
      } else {
        s->reasm = 0;
        log_printf(logger, 3, "capi: [%i] trashy, no dl 2\n", d->number);
      }
    } else if (s->reasm == 2) {
      s->blocknum = c;
      s->reasm = 3;
    } else if (s->reasm == 3 && c == 0x0D) {
      s->reasm = 4;
      log_printf(logger, 3, "capi: [%i] found dl 3\n", d->number);
    } else if (s->reasm == 0 && c == 0x00) {
      s->copies_left = 0;  // filler: the copies of the last frame are over
    }
    s->prev_byte = c;
    if (s->reasm != 0) {
      if (s->count >= block_size) {
        log_printf(logger, 1, "capi: [%i] trashy, frame does not fit in buffer\n", d->number);
        s->reasm = 0;
        s->count = 0;
        continue;
      }
      s->frame[s->count++] = c;
      // Ends up holding the last byte before the closing 0D, which the check below compares with
      // the block number from the start of the frame.
      if (s->reasm != 4) s->before_end = c;
    }
    if (s->reasm != 4) continue;
    log_printf(logger, 3, "capi: [%i] [r] %3i: ", d->number, s->count);
    data_dump(logger, 3, s->frame, s->count);
    bool drop = false;
    if (s->bmode) {
      // A B-channel block carries one frame repeated to fill 512 bytes; the
      // copies are recognised by their content and counted, wherever the
      // controller cut the stream into indications.
      std::vector<uint8_t> f(s->frame, s->frame + s->count);
      // The block number must appear again just before the end: 03 02 05 ... 05 0D passes, while a
      // different byte there drops the frame as damaged.
      if (s->blocknum != s->before_end) {
        drop = true;
      } else if (s->copies_left > 0 && f == s->last_frame) {
        s->copies_left--;
        drop = true;
      } else {
        // The keep-alive frame is an example: 23 bytes are stored, the F0 makes 24, and 512 / 24 -
        // 1 = 20 further copies are expected. This matches the 21 copies that device_write puts
        // into a block.
        int len = s->count + (s->had_f0 ? 1 : 0);
        s->copies_left = block_size / len - 1;
        s->last_frame = std::move(f);
      }
    }
    if (!drop) {
      if (s->ready) {
        report_data(d->owner, 'R', s->count, s->frame);
        log_printf(logger, 3, "capi: [%i] sent frame to nvsock\n", d->number);
      } else {
        log_printf(logger, 2, "capi: [%i] not ready to transmit data to nvsock\n", d->number);
      }
    }
    s->reasm = 0;
    s->count = 0;
    log_printf(logger, 3, "capi: [%i] examining rest of block\n", d->number);
  }
  if (s->reasm != 0)
    log_printf(logger, 3, "capi: [%i] frame incomplete, state out: %i\n", d->number, s->reasm);
  else
    log_printf(logger, 3, "capi: [%i] no more bytes in block\n", d->number);
}

// Applies to connected devices that call on opening, and sends once more than 60 seconds have
// passed without a write. device_write renews last_write, so the interval starts over by itself.
int keep_alive_func(cdev* d) {
  device_state* s = state_of(d);
  if (d->mode != 0 || s->state != Connected) return 1;
  if (now_seconds() - s->last_write.load() > 60) {
    log_printf(logger, 2, P " keep_alive_func: sending keep alive bytes\n");
    device_write(d, sizeof keep_alive_frame, keep_alive_frame);
  }
  return 1;
}

}  // namespace capi_drv

using namespace capi_drv;

extern "C" {

__attribute__((visibility("default"))) const char* comm_driver_enter() {
  register_dbg_vprintf(capi_debug_to_log);
  // The presence of this file in the working directory is enough; its contents are not read. The
  // flag selects the other high layer capability in connect_b_channel.
  if (FILE* f = std::fopen("capi_vosk.ini", "r")) {
    std::fclose(f);
    g_mod.remote_mode = 1;
    log_printf(logger, 1, P " enabled vosk remote mode\n");
  }
  // The result is not needed here: the driver name is returned even without a working CAPI, and
  // device_open tries to register again.
  capi_register_module();
  return DRIVER_NAME;
}

// Creates the device and its driver state but does not touch the controller; that starts with
// device_open. Returns null when either allocation fails, and then nothing is left behind.
__attribute__((visibility("default"))) cdev* comm_driver_new(void* owner, const char* name, int value1, int value2) {
  cdev* d = cdev_new(owner, device_destroy, device_open, device_close, device_connect, device_disconnect, device_write,
                     value1, value2);
  if (!d) return nullptr;
  auto* s = new (std::nothrow) device_state;
  if (!s) {
    cdev_delete(d);
    return nullptr;
  }
  s->dev = d;
  // Fixed for the device's lifetime: exactly "b" selects the B-channel call, while any other name,
  // or none, selects the packet connection.
  s->bmode = name && std::strcmp(name, "b") == 0;
  sthread_mutex_init(&s->mtx);
  sthread_event_init(&s->ring_event);
  sthread_event_init(&s->state_event);
  d->driver_data = s;
  d->keep_alive = keep_alive_func;
  log_printf(logger, 1, P " [%i] cdev_capi_new ok\n", d->number);
  return d;
}

__attribute__((visibility("default"))) int comm_driver_leave() {
  capi_unregister_module();
  return 1;
}
}
