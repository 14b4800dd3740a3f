// Inner interface of the CAPI link driver, shared by its two builds
// (nvmedia_capi on the system's CAPI 2.0 library, nvmedia_usb on nv2032) and
// by the tests.
#pragma once

#include "platform/nvmedia_lib/nvmedia_lib.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

extern "C" {
const char* comm_driver_enter();
cdev* comm_driver_new(void* owner, const char* name, int value1, int value2);
int comm_driver_leave();
}

namespace capi_drv {

enum conn_state : int {
  Disconnected = 0,
  D_ConnectPending = 1,
  D_Connected = 2,
  B_ConnectPending = 3,
  Connected = 4,
  B_DisconnectPending = 5,
  D_DisconnectPending = 6,
};
const char* state_name(int state);

constexpr int max_connections = 8;
constexpr int max_slots = 2;
constexpr int ring_blocks = 8;
constexpr int max_pending = 7;
constexpr int block_size = 512;

struct connection {
  std::atomic<int> used{0};
  std::atomic<int> plci{-1};
  std::atomic<int> ncci{-1};
  int controller = -1;
  std::atomic<int> state{Disconnected};
  int own = 0;  // this side started the call or its clearing
  std::string called, calling;
  uint16_t reason = 0;  // the reason this connection was cleared or refused with
};

struct ring_block {
  uint8_t data[block_size];
  uint16_t length = 0;
  int sent = 0;
};

struct device_state {
  sthread_mutex_t mtx = nullptr;          // guards the transmit ring
  sthread_event_t ring_event = nullptr;   // a block was confirmed or the call ended
  sthread_event_t state_event = nullptr;  // the device state changed
  std::array<ring_block, ring_blocks> ring{};
  int wr = 0, rd = 0, pending = 0;
  std::atomic<int> cid{-1};
  std::atomic<int> state{-1};
  cdev* dev = nullptr;
  // frame reassembly
  int reasm = 0;
  uint8_t frame[block_size];
  int count = 0;
  uint8_t blocknum = 0;
  uint8_t before_end = 0;
  bool had_f0 = false;  // the byte before the frame's 0x03 was 0xF0
  uint8_t prev_byte = 0;
  std::vector<uint8_t> last_frame;  // the frame last handed up (B channel)
  int copies_left = 0;              // further copies of it still expected
  std::atomic<int> ready{0};
  int bmode = 0;
  int waiting = 0;                       // waits for an incoming call (nothing sets it)
  std::atomic<long long> last_write{0};  // seconds
  uint16_t reason = 0;                   // reason of this device's last clearing
};

// Module-wide state, one per loaded module.
struct module_state {
  std::atomic<int> registered{0};
  unsigned applid = 0;
  int remote_mode = 0;
  std::atomic<int> stop{0};
  sthread_event_t term = nullptr;
  sthread_t rx = nullptr;
  std::array<connection, max_connections> conn;
  std::array<device_state*, max_slots> slots{};
  std::atomic<uint16_t> last_reason{0};
  std::vector<int> bchannels;  // per controller, index 0 = controller 1
  int poll_ms = 1000;          // pause between the connect and disconnect checks
  int checks = 30;             // checks before a connect or disconnect times out
  int ring_wait_ms = 5000;     // a write to a full ring waits this long for a confirmation
};
module_state& module();

int reason_to_error(uint16_t reason);
int choose_controller();
int alloc_connection_id();
void free_connection_id(int cid);
void set_connection_state(int cid, int state);
int capi_register_module();
void capi_unregister_module();
void capi_fatal_error();
// The party numbers for a dial text in B-channel mode; false when the text
// cannot be dialled (32 characters or more).
bool split_dial_text(const char* dial, std::string& called, std::string& calling);
// Frame reassembly of one received block for the device in slot order.
void main_data_available(int cid, const uint8_t* data, int length);
int keep_alive_func(cdev* d);
long long now_seconds();

extern const uint8_t keep_alive_frame[24];

}  // namespace capi_drv
