// PBX frames: escaping, the check value, block numbers, building a frame
// and cutting frames out of the bytes received from the PBX.
//
// A frame as sent: F0 03 02 B <escaped body> B 0D, the body being
// [check value, opcode, value, data...]. Inside the body the bytes 02, 03,
// 0C and 0D travel as 0C 05, 0C 06, 0C 07 and 0C 08.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct cfg_pool;

inline constexpr uint8_t FRAME_LEAD = 0xF0;
inline constexpr uint8_t FRAME_START = 0x03;
inline constexpr uint8_t FRAME_START2 = 0x02;
inline constexpr uint8_t FRAME_END = 0x0D;
inline constexpr uint8_t FRAME_ESC = 0x0C;

// Opcodes the framer itself interprets.
inline constexpr uint8_t FRAME_OP_REPEAT = 0x02;
inline constexpr uint8_t FRAME_OP_BREAK = 0x03;
inline constexpr uint8_t FRAME_OP_CONFIG_CHANGED = 0x55;
inline constexpr uint8_t FRAME_OP_CTI = 'r';
inline constexpr uint8_t FRAME_OP_W = 'w';
inline constexpr uint8_t FRAME_OP_X = 'x';

// Block numbers.
inline constexpr uint8_t FRAME_FIRST_BLOCK = 20;
inline constexpr uint8_t FRAME_LAST_BLOCK = 200;
inline constexpr uint8_t FRAME_NO_BLOCK = 0xFF;  // nothing received yet
inline constexpr uint8_t FRAME_FIXED_BLOCK_OLD = 0x20;
inline constexpr uint8_t FRAME_FIXED_BLOCK = 0xDE;

// Longest escaped body the collector waits for before it gives up on a
// start byte and looks for the next one.
inline constexpr size_t FRAME_MAX_RAW = 8192;

// Escapes length body bytes into destination (room for 2 * length bytes);
// returns the escaped length.
size_t frame_escape(const uint8_t* body, size_t length, uint8_t* destination);
// Undoes the escaping in place; returns the unescaped length. An escape
// byte followed by anything but 05..08 (or by nothing) is kept as it is.
size_t frame_unescape(uint8_t* buffer, size_t length);
// Number of body bytes that need escaping.
size_t frame_escape_count(const uint8_t* body, size_t length);
// f = ror(f) + b over the first (count mod 256) bytes.
uint8_t frame_checksum(const uint8_t* bytes, size_t count);

// The frame bytes F0 .. 0D for opcode, value and data with block number.
std::vector<uint8_t> frame_build(uint8_t block, uint8_t opcode, uint8_t value, const uint8_t* data, size_t length);

// Block number of a frame to send: the send block number, or for 'r' and
// 'w' frames the fixed one (0x20 when local exists, is loaded and its
// version is below 45; else 0xDE).
uint8_t frame_fixed_block(const cfg_pool* local);
bool frame_uses_fixed_block(uint8_t opcode);
uint8_t frame_send_block(uint8_t opcode, uint8_t send_block, const cfg_pool* local);
// The send block number after b: 20..200, then 20 again.
uint8_t frame_next_block(uint8_t b);

// A frame cut out of received bytes: both block numbers and the unescaped body.
struct frame_in {
  uint8_t lead = 0;
  uint8_t trail = 0;
  std::vector<uint8_t> body;

  bool has_header() const { return body.size() >= 3; }
  uint8_t check() const { return body.empty() ? 0 : body[0]; }
  uint8_t opcode() const { return body.size() > 1 ? body[1] : 0; }
  uint8_t value() const { return body.size() > 2 ? body[2] : 0; }
  const uint8_t* data() const { return body.size() > 3 ? body.data() + 3 : nullptr; }
  size_t data_length() const { return body.size() > 3 ? body.size() - 3 : 0; }
};

// Check value test: body byte 0 against the check value of bytes 1..
// (a body shorter than three bytes never passes).
bool frame_check_ok(const frame_in& frame);

enum class frame_block_result {
  accepted,  // the block number follows on
  probing,   // connect state 3: any block number
  exempt,    // 'r', 'w', 'x' and 0x55 frames are not checked
  invalid,   // refused
};
// Block-number acceptance of a received frame.
frame_block_result frame_check_block(uint8_t last_received, uint8_t lead, uint8_t trail, uint8_t opcode, bool probing);

// The frame buffer: received bytes not yet consumed.
class frame_collector {
 public:
  void append(const uint8_t* bytes, size_t count);
  // Cuts the next complete frame; false when the buffer holds none yet.
  bool next(frame_in& out);
  size_t fill() const { return buffer_.size(); }
  void clear() { buffer_.clear(); }

 private:
  std::vector<uint8_t> buffer_;
};
