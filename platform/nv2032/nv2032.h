// nv2032: the USB interface library of the PBX, called with the CAPI 2.0
// operations (same meanings and results as CAPI 2.0). This build is backed
// by an emulated controller: it answers the application's messages like a
// controller with the PBX behind it and carries the B3 data to a raw-frame
// PBX endpoint over a local socket ($NV2032_PBX, "host:port").
#pragma once

#include <string>
#include <sys/time.h>

extern "C" {
unsigned nv2032_register(unsigned max_logical_connection, unsigned max_b_data_blocks, unsigned max_b_data_len,
                         unsigned* applid);
unsigned nv2032_release(unsigned applid);
unsigned nv2032_put_message(unsigned applid, unsigned char* msg);
unsigned nv2032_get_message(unsigned applid, unsigned char** buf);
unsigned nv2032_waitformessage(unsigned applid, struct timeval* timeout);
unsigned nv2032_get_profile(unsigned controller, unsigned char* buf);
unsigned nv2032_isinstalled(void);
}

// Control of the emulated controller: where tests inject faults. The same
// commands arrive as text lines on the unix socket $NV2032_CONTROL when the
// library runs inside another process ("fatal 1101", "clear", "clear_b3",
// "reset").
namespace nv2032_emu {

struct stats {
  int registered = 0;        // registrations so far
  int unanswered_ind = 0;    // DATA_B3_IND without DATA_B3_RESP
  int protocol_errors = 0;   // responses that answer nothing, blocks beyond the window
  int active_calls = 0;      // calls not yet cleared
  int data_req = 0;          // DATA_B3_REQ received
  int frames_to_pbx = 0;     // frames passed to the PBX endpoint
  int alerts = 0;            // ALERT_REQ received
  int rejected = 0;          // incoming calls the application rejected
  int last_controller = 0;   // controller of the last CONNECT_REQ
  unsigned last_cip = 0;     // CIP value of the last CONNECT_REQ
  unsigned last_b2 = 0;      // B2 protocol of the last CONNECT_REQ
  std::string last_called;   // digits of the last called party number
  std::string last_calling;  // digits of the last calling party number
  std::string last_hlc;      // hex of the last HLC
  std::string last_block;    // data of the last DATA_B3_REQ
};

void reset();  // forget everything, default behaviour
stats get_stats();
void set_pbx_endpoint(const std::string& host_port);  // overrides $NV2032_PBX
void set_controllers(int controllers, int bchannels);
void set_installed(bool installed);
void inject_fatal(unsigned code);                // wait and get fail with code until re-registration
void refuse_next_connect(unsigned info);         // CONNECT_CONF with this info
void reject_next_call(unsigned reason);          // DISCONNECT_IND with this reason instead of an answer
void ignore_next_connect();                      // no answer to the next call at all
void ignore_next_clear();                        // the next clearing request is confirmed, never carried out
void fail_next_data_conf(unsigned info);         // DATA_B3_CONF with this info
void hold_data_conf(bool hold);                  // withhold DATA_B3_CONF; false sends the withheld ones
void set_indication_chunk(int bytes);            // PBX data cut into indications of this size (0: whole)
void send_empty_indication();                    // a DATA_B3_IND of length 0 on the active call
void send_to_driver(const std::string& bytes);   // raw B3 data as if from the PBX
void far_end_clear(bool b3_only);                // the PBX side clears the call (or only B3)
void incoming_call(const std::string& calling);  // a CONNECT_IND on controller 1
bool wait_until(int timeout_ms, bool (*cond)(const stats&));

}  // namespace nv2032_emu
