/*
 * Turns PBX frames and link messages into bytes and cuts them back out of a byte stream that
 * arrives in pieces of any size. A frame is found by its start and end bytes, so its body is
 * escaped; a message is found by the length in front of it. Both cutters work alike: feed appends
 * to buf_, next reads from pos_ and returns one item or nothing. After each feed, call next until
 * it returns nothing, as one piece may complete several items. The check value is not tested while
 * cutting; the receiver of a frame asks check_ok.
 */
#include "tools/pbxsim/codec.h"

#include <cctype>

namespace pbxsim {

// Rotates the sum right by one bit before adding each byte, modulo 256, so the order of bytes
// matters: 01 02 gives 01, then 80 + 02 = 82. Only the first size modulo 256 bytes enter: 44 of
// 300, and none of 256, which gives 0.
std::uint8_t check_value(std::span<const std::uint8_t> bytes) {
    std::uint8_t f = 0;
    const std::size_t count = bytes.size() % 256;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t rotated = static_cast<std::uint8_t>((f >> 1) | (f << 7));
        f = static_cast<std::uint8_t>(rotated + bytes[i]);
    }
    return f;
}

// These values must stay the same as the cases of escape_into and the table in unescape.
bool needs_escape(std::uint8_t b) { return b == 0x02 || b == 0x03 || b == 0x0C || b == 0x0D; }

// The second bytes 05 to 08 are not among the escaped values, so no start or end byte is left in
// the result and FrameCutter can search for them directly.
void escape_into(std::span<const std::uint8_t> body, Bytes& out) {
    for (std::uint8_t b : body) {
        switch (b) {
        case 0x02:
            out.push_back(frame::kEscape);
            out.push_back(0x05);
            break;
        case 0x03:
            out.push_back(frame::kEscape);
            out.push_back(0x06);
            break;
        case 0x0C:
            out.push_back(frame::kEscape);
            out.push_back(0x07);
            break;
        case 0x0D:
            out.push_back(frame::kEscape);
            out.push_back(0x08);
            break;
        default:
            out.push_back(b);
            break;
        }
    }
}

// Reverses escape_into: escape and 06 give plain[1], which is 03. An escape byte at the very end
// or before any other value is kept as it stands.
Bytes unescape(std::span<const std::uint8_t> escaped) {
    Bytes out;
    out.reserve(escaped.size());
    for (std::size_t i = 0; i < escaped.size(); ++i) {
        const std::uint8_t b = escaped[i];
        if (b == frame::kEscape && i + 1 < escaped.size()) {
            const std::uint8_t c = escaped[i + 1];
            if (c >= 0x05 && c <= 0x08) {
                static constexpr std::uint8_t plain[] = {0x02, 0x03, 0x0C, 0x0D};
                out.push_back(plain[c - 0x05]);
                ++i;
                continue;
            }
        }
        out.push_back(b);
    }
    return out;
}

// body is already unescaped: its first byte is the check value, and the sum runs over the rest, as
// build_frame made it.
bool Frame::check_ok() const {
    if (body.empty()) return false;
    return check_value(std::span<const std::uint8_t>(body).subspan(1)) == body[0];
}

// The check covers opcode, value and data, but not the block number. The block number goes out
// twice without escaping, so it must not be a start or end byte: FrameCutter would take 0D in the
// trailing place as the end.
Bytes build_frame(std::uint8_t block, std::uint8_t opcode, std::uint8_t value, std::span<const std::uint8_t> data,
                  bool corrupt_check) {
    Bytes plain;
    plain.reserve(data.size() + 3);
    plain.push_back(0);
    plain.push_back(opcode);
    plain.push_back(value);
    plain.insert(plain.end(), data.begin(), data.end());
    std::uint8_t check = check_value(std::span<const std::uint8_t>(plain).subspan(1));
    // XOR with a nonzero constant always changes the byte, so check_ok is sure to fail on this
    // frame.
    if (corrupt_check) check = static_cast<std::uint8_t>(check ^ 0x5A);
    plain[0] = check;
    Bytes out{frame::kLead, frame::kStart1, frame::kStart2, block};
    out.reserve(plain.size() * 2 + 6);
    escape_into(plain, out);
    out.push_back(block);
    out.push_back(frame::kEnd);
    return out;
}

// ---------------------------------------------------------------------------

void FrameCutter::feed(std::span<const std::uint8_t> bytes) {
    // Drops the buffer only when all of it has been read; an unfinished frame stays in front of
    // the new bytes.
    if (pos_ > 0 && pos_ == buf_.size()) {
        buf_.clear();
        pos_ = 0;
    }
    buf_.insert(buf_.end(), bytes.begin(), bytes.end());
}

void FrameCutter::clear() {
    buf_.clear();
    pos_ = 0;
}

std::optional<Frame> FrameCutter::next() {
    // Longest frame worth waiting for; a start without an end after this
    // many bytes is junk and the search goes on behind it.
    constexpr std::size_t kMaxFrame = 8192;
    for (;;) {
        std::size_t i = pos_;
        while (i < buf_.size() && buf_[i] != frame::kStart1) ++i;
        if (i >= buf_.size()) {
            // No start byte in the rest: it is noise and is skipped as a whole.
            pos_ = buf_.size();
            return std::nullopt;
        }
        const std::size_t start = i;
        ++i;
        while (i < buf_.size() && buf_[i] != frame::kStart2) ++i;
        if (i >= buf_.size()) {
            if (buf_.size() - start > kMaxFrame) {
                // A start byte without its second one for this long is junk.
                buf_.clear();
                pos_ = 0;
                return std::nullopt;
            }
            // Goes back to the start byte, so the next call scans this frame again from its
            // beginning once more bytes have come.
            pos_ = start;
            return std::nullopt;
        }
        const std::size_t lead = i + 1;
        if (lead >= buf_.size()) {
            pos_ = start;
            return std::nullopt;
        }
        // Body and trailing block number run up to the end byte. A plain start
        // byte cannot occur inside a frame: it means the frame was cut short
        // and a new one begins there.
        std::size_t j = lead + 1;
        bool restart = false;
        while (j < buf_.size() && buf_[j] != frame::kEnd) {
            if (buf_[j] == frame::kStart1) {
                restart = true;
                break;
            }
            ++j;
        }
        if (restart) {
            // The cut-off frame is dropped without notice to the caller, and the search goes on at
            // the new start byte.
            pos_ = j;
            continue;
        }
        if (j >= buf_.size()) {
            if (buf_.size() - start > kMaxFrame) {
                pos_ = start + 1;
                continue;
            }
            pos_ = start;
            // Read bytes are removed only after 4096 of them, so that the rest is not moved on
            // every call.
            if (pos_ > 4096) {
                buf_.erase(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(pos_));
                pos_ = 0;
            }
            return std::nullopt;
        }
        Frame f;
        f.lead_block = buf_[lead];
        if (j == lead + 1) {
            // 03 02 B 0D: nothing between the block number and the end.
            f.trail_block = buf_[lead];
        } else {
            // With the block number at lead 2 and the end at j 9, the trailing number is at 8 and
            // the body is the five bytes 3 to 7. The two block numbers are not compared here.
            f.trail_block = buf_[j - 1];
            f.body = unescape(std::span<const std::uint8_t>(buf_).subspan(lead + 1, j - 1 - (lead + 1)));
        }
        pos_ = j + 1;
        if (pos_ == buf_.size()) {
            buf_.clear();
            pos_ = 0;
        }
        return f;
    }
}

// ---------------------------------------------------------------------------

Bytes encode_message(char type, std::span<const std::uint8_t> payload) {
    // The length counts the type byte too: a payload of 300 bytes gives 301, sent as 01 2D. A
    // payload may have at most 65534 bytes to fit the 16 bits.
    const std::size_t n = payload.size() + 1;
    Bytes out;
    out.reserve(n + 2);
    out.push_back(static_cast<std::uint8_t>((n >> 8) & 0xFF));
    out.push_back(static_cast<std::uint8_t>(n & 0xFF));
    out.push_back(static_cast<std::uint8_t>(type));
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

Bytes encode_message(char type, const std::string& payload) {
    return encode_message(
        type, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size()));
}

void MessageCutter::feed(std::span<const std::uint8_t> bytes) {
    if (pos_ > 0 && pos_ == buf_.size()) {
        buf_.clear();
        pos_ = 0;
    }
    buf_.insert(buf_.end(), bytes.begin(), bytes.end());
}

std::optional<LinkMessage> MessageCutter::next() {
    for (;;) {
        // pos_ never passes the end of buf_, so this unsigned subtraction cannot wrap.
        if (buf_.size() - pos_ < 2) return std::nullopt;
        const std::size_t n = (std::size_t{buf_[pos_]} << 8) | buf_[pos_ + 1];
        if (n == 0) {
            // A zero length carries no type; skip the two bytes.
            pos_ += 2;
            continue;
        }
        // For 00 03 R 41 42 the length is 3, so five bytes must be there, and the payload is the
        // last two. Until then pos_ stays on the length.
        if (buf_.size() - pos_ < 2 + n) return std::nullopt;
        LinkMessage m;
        m.type = static_cast<char>(buf_[pos_ + 2]);
        m.payload.assign(buf_.begin() + static_cast<std::ptrdiff_t>(pos_ + 3),
                         buf_.begin() + static_cast<std::ptrdiff_t>(pos_ + 2 + n));
        pos_ += 2 + n;
        if (pos_ == buf_.size()) {
            buf_.clear();
            pos_ = 0;
        } else if (pos_ > 65536) {
            buf_.erase(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(pos_));
            pos_ = 0;
        }
        return m;
    }
}

// ---------------------------------------------------------------------------

std::string to_hex(std::span<const std::uint8_t> bytes, const char* sep) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i > 0 && sep) out += sep;
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 0x0F];
    }
    return out;
}

// Separators may stand only between whole bytes: "0c 0d" is read, while "0 c" and an odd number of
// digits fail. Empty text gives an empty result, not a failure.
std::optional<Bytes> from_hex(const std::string& text) {
    Bytes out;
    // Holds the first digit of a pair; -1 means none is waiting, as 0 is a valid digit.
    int high = -1;
    for (char c : text) {
        if (c == ' ' || c == ':' || c == '-' || c == '\t') {
            if (high >= 0) return std::nullopt;
            continue;
        }
        int v;
        if (c >= '0' && c <= '9') v = c - '0';
        else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
        else return std::nullopt;
        if (high < 0) {
            high = v;
        } else {
            out.push_back(static_cast<std::uint8_t>((high << 4) | v));
            high = -1;
        }
    }
    if (high >= 0) return std::nullopt;
    return out;
}

}  // namespace pbxsim
