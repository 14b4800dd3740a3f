// Frame codec of the simulated PBX: PBX frames (escaping, check value, block
// numbers, cutting frames out of a byte stream) and media link messages.
// Written on its own, apart from the server's codec, so that a fault in one
// is not mirrored in the other.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace pbxsim {

using Bytes = std::vector<std::uint8_t>;

namespace frame {
inline constexpr std::uint8_t kLead = 0xF0;
inline constexpr std::uint8_t kStart1 = 0x03;
inline constexpr std::uint8_t kStart2 = 0x02;
inline constexpr std::uint8_t kEscape = 0x0C;
inline constexpr std::uint8_t kEnd = 0x0D;
}  // namespace frame

// The 8-bit check value over opcode, value and data: f = ror(f) + b, over the
// first (count mod 256) bytes.
std::uint8_t check_value(std::span<const std::uint8_t> bytes);

// True when b must travel escaped inside a frame body (0x02, 0x03, 0x0C, 0x0D).
bool needs_escape(std::uint8_t b);
// Appends the escaped form of body to out.
void escape_into(std::span<const std::uint8_t> body, Bytes& out);
// Undoes escape_into. An escape byte followed by anything but 0x05..0x08 is
// kept as the two bytes it was (the check value then rejects the frame).
Bytes unescape(std::span<const std::uint8_t> escaped);

// A decoded frame as the PBX sees it.
struct Frame {
    std::uint8_t lead_block = 0;
    std::uint8_t trail_block = 0;
    Bytes body;  // unescaped: check value, opcode, value, data

    bool complete_body() const { return body.size() >= 3; }
    std::uint8_t check() const { return body.empty() ? 0 : body[0]; }
    std::uint8_t opcode() const { return body.size() > 1 ? body[1] : 0; }
    std::uint8_t value() const { return body.size() > 2 ? body[2] : 0; }
    std::span<const std::uint8_t> data() const {
        return body.size() > 3 ? std::span<const std::uint8_t>(body).subspan(3) : std::span<const std::uint8_t>();
    }
    bool check_ok() const;
    bool blocks_match() const { return lead_block == trail_block; }
};

// Builds a whole frame: F0 03 02 B escaped(check, opcode, value, data) B 0D.
// A wrong check value can be forced for tests of the receiver.
Bytes build_frame(std::uint8_t block, std::uint8_t opcode, std::uint8_t value, std::span<const std::uint8_t> data,
                  bool corrupt_check = false);

// Cuts frames out of a byte stream: bytes before 03 02 are skipped, a frame
// ends with its trailing block number and 0D. Bytes that do not yet form a
// whole frame are kept for the next feed.
class FrameCutter {
public:
    void feed(std::span<const std::uint8_t> bytes);
    std::optional<Frame> next();
    std::size_t pending() const { return buf_.size() - pos_; }
    void clear();

private:
    Bytes buf_;
    std::size_t pos_ = 0;
};

// Media link message: 16-bit big-endian length n, type byte, n - 1 bytes.
struct LinkMessage {
    char type = 0;
    Bytes payload;
    std::string text() const { return std::string(payload.begin(), payload.end()); }
};

Bytes encode_message(char type, std::span<const std::uint8_t> payload);
Bytes encode_message(char type, const std::string& payload);

// Cuts media link messages out of a TCP byte stream.
class MessageCutter {
public:
    void feed(std::span<const std::uint8_t> bytes);
    std::optional<LinkMessage> next();
    std::size_t pending() const { return buf_.size() - pos_; }

private:
    Bytes buf_;
    std::size_t pos_ = 0;
};

std::string to_hex(std::span<const std::uint8_t> bytes, const char* sep = "");
// Parses hex digits; blanks, ':' and '-' between byte pairs are allowed.
// Returns nothing for an odd number of digits or a non-hex character.
std::optional<Bytes> from_hex(const std::string& text);

}  // namespace pbxsim
