/*
 * Builds outgoing PBX frames and takes incoming ones apart. For sending, the block number is
 * chosen first, then frame_build computes the check value over the plain body and escapes the
 * result. For receiving, the collector gathers bytes and yields unescaped bodies, but it judges
 * neither check value nor block number; frame_check_ok and frame_check_block do that afterwards.
 * Only the collector keeps state, so the caller must hold the last block numbers.
 */
#include "server/pbxlink/pbx_frame.h"

#include "server/pbxlink/cfg_pool.h"

// Returns -1 for a byte that travels unchanged. The codes must stay the inverse of the table in
// frame_unescape.
static int escape_code(uint8_t b) {
  switch (b) {
    case 0x02: return 0x05;
    case 0x03: return 0x06;
    case 0x0C: return 0x07;
    case 0x0D: return 0x08;
    default: return -1;
  }
}

size_t frame_escape(const uint8_t* body, size_t length, uint8_t* destination) {
  size_t k = 0;
  for (size_t i = 0; i < length; ++i) {
    int code = escape_code(body[i]);
    if (code < 0) {
      destination[k++] = body[i];
    } else {
      destination[k++] = FRAME_ESC;
      destination[k++] = static_cast<uint8_t>(code);
    }
  }
  return k;
}

size_t frame_unescape(uint8_t* buffer, size_t length) {
  size_t k = 0;
  for (size_t i = 0; i < length; ++i) {
    uint8_t b = buffer[i];
    // The length test keeps a trailing escape byte from reading past the end. 0C 07 becomes 0C,
    // while 0C 09 stays two bytes. Writing in place works because k never overtakes i.
    if (b == FRAME_ESC && i + 1 < length && buffer[i + 1] >= 0x05 && buffer[i + 1] <= 0x08) {
      static constexpr uint8_t plain[4] = {0x02, 0x03, 0x0C, 0x0D};
      b = plain[buffer[++i] - 0x05];
    }
    buffer[k++] = b;
  }
  return k;
}

size_t frame_escape_count(const uint8_t* body, size_t length) {
  size_t n = 0;
  for (size_t i = 0; i < length; ++i)
    if (escape_code(body[i]) >= 0) ++n;
  return n;
}

uint8_t frame_checksum(const uint8_t* bytes, size_t count) {
  uint8_t f = 0;
  // Only the remainder counts: 300 bytes are summed over the first 44, and exactly 256 bytes give
  // 0.
  count %= 256;
  // For the bytes 81 01, f is first 81, rotates to C0 and ends as C1.
  for (size_t i = 0; i < count; ++i) f = static_cast<uint8_t>(static_cast<uint8_t>((f >> 1) | (f << 7)) + bytes[i]);
  return f;
}

std::vector<uint8_t> frame_build(uint8_t block, uint8_t opcode, uint8_t value, const uint8_t* data, size_t length) {
  std::vector<uint8_t> body;
  body.reserve(length + 3);
  // Holds the place of the check value, which can be computed only when the rest of the body is
  // there.
  body.push_back(0);
  body.push_back(opcode);
  body.push_back(value);
  if (length) body.insert(body.end(), data, data + length);
  body[0] = frame_checksum(body.data() + 1, body.size() - 1);
  // Room for the worst case, every body byte escaped, plus four bytes before and two after. A
  // three-byte body with one escaped byte gives k = 4 and a frame of 10 bytes.
  std::vector<uint8_t> frame(6 + 2 * body.size());
  frame[0] = FRAME_LEAD;
  frame[1] = FRAME_START;
  frame[2] = FRAME_START2;
  frame[3] = block;
  size_t k = frame_escape(body.data(), body.size(), frame.data() + 4);
  frame[4 + k] = block;
  frame[5 + k] = FRAME_END;
  frame.resize(6 + k);
  return frame;
}

uint8_t frame_fixed_block(const cfg_pool* local) {
  if (local && local->loaded && local->version < 45) return FRAME_FIXED_BLOCK_OLD;
  return FRAME_FIXED_BLOCK;
}

bool frame_uses_fixed_block(uint8_t opcode) { return opcode == FRAME_OP_CTI || opcode == FRAME_OP_W; }

uint8_t frame_send_block(uint8_t opcode, uint8_t send_block, const cfg_pool* local) {
  return frame_uses_fixed_block(opcode) ? frame_fixed_block(local) : send_block;
}

uint8_t frame_next_block(uint8_t b) {
  // Values outside the range also restart at 20, FRAME_NO_BLOCK among them.
  if (b >= FRAME_LAST_BLOCK || b < FRAME_FIRST_BLOCK) return FRAME_FIRST_BLOCK;
  return static_cast<uint8_t>(b + 1);
}

bool frame_check_ok(const frame_in& frame) {
  if (!frame.has_header()) return false;
  return frame_checksum(frame.body.data() + 1, frame.body.size() - 1) == frame.body[0];
}

frame_block_result frame_check_block(uint8_t last, uint8_t lead, uint8_t trail, uint8_t opcode, bool probing) {
  // While probing, even differing lead and trail numbers pass, and so they do for the exempt
  // opcodes below.
  if (probing) return frame_block_result::probing;
  if (opcode == FRAME_OP_CTI || opcode == FRAME_OP_W || opcode == FRAME_OP_X || opcode == FRAME_OP_CONFIG_CHANGED)
    return frame_block_result::exempt;
  if (lead != trail) return frame_block_result::invalid;
  const uint8_t b = lead;
  if (last == FRAME_NO_BLOCK && (b == 20 || b == 22 || b == 23)) return frame_block_result::accepted;
  // After 200 only 22 is accepted, not the 20 that frame_next_block yields for sending.
  if (last == FRAME_LAST_BLOCK) return b == 22 ? frame_block_result::accepted : frame_block_result::invalid;
  if (last != FRAME_NO_BLOCK && b == last + 1) return frame_block_result::accepted;
  // After 23 both 24 and 22 are accepted. A repeat of the last number is refused, such as 57 after
  // 57.
  if (last == 23 && b == 22) return frame_block_result::accepted;
  return frame_block_result::invalid;
}

void frame_collector::append(const uint8_t* bytes, size_t count) {
  if (count) buffer_.insert(buffer_.end(), bytes, bytes + count);
}

// Each pass tries one start byte. An incomplete frame stays in the buffer from its start byte on
// and is scanned again at the next call. out may be overwritten even when the result is false.
bool frame_collector::next(frame_in& out) {
  for (;;) {
    const size_t n = buffer_.size();
    size_t pos = 0;
    while (pos < n && buffer_[pos] != FRAME_START) ++pos;
    if (pos == n) {  // no start byte: everything here is noise
      buffer_.clear();
      return false;
    }
    const size_t start = pos++;
    bool resync = false;
    bool restart = false;
    while (pos < n && buffer_[pos] != FRAME_START2) {
      if (pos - start > FRAME_MAX_RAW) {
        resync = true;
        break;
      }
      ++pos;
    }
    if (!resync) {
      if (pos + 1 >= n) {  // no second start byte or no block number yet
        buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<long>(start));
        return false;
      }
      ++pos;
      out.lead = buffer_[pos++];
      out.body.clear();
      for (;;) {
        // A body byte, the trailing block number and the end byte must all be present before this
        // position can be judged.
        if (pos + 2 >= n) {  // the end is not in the buffer yet
          buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<long>(start));
          return false;
        }
        if (buffer_[pos] == FRAME_START && buffer_[pos + 1] == FRAME_START2) {
          // 03 02 never occurs in an escaped body: a new frame starts here
          // and the one before it can never be complete.
          buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<long>(pos));
          // The buffer already begins with the new start byte, which the erase at the bottom of
          // the loop would otherwise drop.
          restart = true;
          break;
        }
        out.body.push_back(buffer_[pos]);
        if (buffer_[pos + 2] == FRAME_END) {
          out.trail = buffer_[pos + 1];
          pos += 3;
          buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<long>(pos));
          // Unescaping waits until the end is found, because a plain body may itself contain 0D.
          out.body.resize(frame_unescape(out.body.data(), out.body.size()));
          return true;
        }
        ++pos;
        if (out.body.size() > FRAME_MAX_RAW) {
          resync = true;
          break;
        }
      }
    }
    // No end in sight for this start byte: drop it and look for the next.
    if (!restart) buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<long>(start) + 1);
  }
}
