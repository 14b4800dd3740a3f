// The framer: the kernel agent "nvframer" that speaks the PBX's frame
// protocol over the media link (TCP 127.0.0.1, port base + 1). One thread
// per PBX interface, named after the configuration pool it serves ("local").
//
// Other agents talk to a framer thread only through events; the functions
// below post them. Answers go to the calling thread's queue:
//   "FRAMER_READ_OK" "bbmM" opcode, value, length, data of the answer frame
//   "FRAMER_TIMEOUT", "FRAMER_DEVICE_OK", "FRAMER_DEVICE_FAILURE",
//   "FRAMER_DEVICE_NOT_READY", "FRAMER_DEVICE_ERROR", "FRAMER_PROBE_PROT2",
//   "FRAMER_COMMAND_OK", "FRAMER_COMMAND_ERROR" (empty bodies)
//   "FRAMER_BREAK_CONF" a NUL byte
//   "FRAMER_CONNECT_STATE" "bbb" connect state, cause 1, cause 2
//   "FRAME_ERROR" "sqq" text, link socket, request word
// Connect states: 0xFF device not ready, 0 connected, 1 ready, 2 error,
// 3 protocol probing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/smt/smt.h"

inline constexpr std::uint8_t FRAMER_NOT_READY = 0xFF;
inline constexpr std::uint8_t FRAMER_CONNECTED = 0;
inline constexpr std::uint8_t FRAMER_READY = 1;
inline constexpr std::uint8_t FRAMER_ERROR = 2;
inline constexpr std::uint8_t FRAMER_PROBING = 3;

// Declares "nvframer" (priority 202) and the protocol switch, and starts the
// kit's socket, operator, log and timer agents. 0, or -1 when the kernel
// refuses.
int nvframer_init();
// Declares "nvprotswitch" (called by nvframer_init).
int nvprotswitch_init();

// Creates the framer thread of that name and sends it the device string.
// 0 when the thread could not be created, else 1.
int nvframer_create(smt_thread* caller, const char* name, const char* device, smt_qid* framer);
// "QUIT" to the named framer thread; 0 when there is none.
int nvframer_quit(smt_thread* caller, const char* name);
int nvframer_write(smt_thread* caller, smt_qid framer, std::uint8_t opcode, std::uint8_t value, std::uint16_t length,
                   const void* data, bool reply_wanted);
int nvframer_write_cti(smt_thread* caller, smt_qid framer, std::uint8_t opcode, std::uint8_t value,
                       std::uint16_t length, const void* data);
int nvframer_connect(smt_thread* caller, smt_qid framer, std::uint8_t mode, const char* dial);
int nvframer_break(smt_thread* caller, smt_qid framer);
// "COMMAND" with a text for the media transport (the speed command "P115200").
int nvframer_command(smt_thread* caller, smt_qid framer, const char* text);

// Process-wide values shared by the framer threads.
int nvframer_cti_state();
int nvframer_prot2_active();
void nvframer_set_prot2_active(int on);
int nvframer_always_on();
void nvframer_set_always_on(int on);
// Called when protocol 2 is confirmed on an interface in active mode (",a,").
using nvframer_active_hook = void (*)(smt_thread* framer);
void nvframer_set_active_hook(nvframer_active_hook hook);
void nvframer_set_active_hook(void (*hook)());

// Notes of the last opened device: serial-like ("serial" or "xport" in the
// device string) and active mode (",a,"); read by the protocol switch.
bool nvframer_device_serial_like();
bool nvframer_device_active_mode();

// CTI frames of the PBX go to the CTI hub's main thread ("nvcti") as
// "FRAMER_CTI_SIGNAL" with the body "bmM": value byte, data length, data.
void nvframer_post_cti_signal(std::uint8_t value, const std::uint8_t* data, std::size_t length);

// Time-outs of the link commands the media transport must answer: a CONNECT
// (dialling may take a while) and a COMMAND. Without an answer the requester
// gets "FRAMER_TIMEOUT".
inline constexpr int FRAMER_CONNECT_TIMEOUT_CS = 6000;
inline constexpr int FRAMER_COMMAND_TIMEOUT_CS = 1000;
