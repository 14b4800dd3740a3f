#include "server/pbxlink/framer_buffer.h"

#include <algorithm>

namespace {
// Position of the first start byte 03 at or after from, or the size.
std::size_t find_start(const std::vector<std::uint8_t>& b, std::size_t from) {
  for (std::size_t i = from; i < b.size(); ++i)
    if (b[i] == FRAME_START) return i;
  return b.size();
}
}  // namespace

void framer_buffer::append(const std::uint8_t* bytes, std::size_t count) {
  if (count) buf_.insert(buf_.end(), bytes, bytes + count);
}

bool framer_buffer::next(frame_in& out) {
  for (;;) {
    const std::size_t n = buf_.size();
    const std::size_t start = find_start(buf_, 0);
    if (start == n) {  // noise only
      buf_.clear();
      return false;
    }
    if (start) buf_.erase(buf_.begin(), buf_.begin() + static_cast<long>(start));
    // buf_[0] is 03; look for 02 (other bytes, further 03 included, are skipped).
    std::size_t pos = 1;
    while (pos < buf_.size() && buf_[pos] != FRAME_START2) ++pos;
    if (pos + 1 >= buf_.size()) {  // no 02 or no block number yet
      if (buf_.size() > capacity) {
        buf_.erase(buf_.begin());
        continue;
      }
      return false;
    }
    const std::uint8_t lead = buf_[pos + 1];
    const std::size_t body = pos + 2;
    std::size_t end = body;
    bool restart = false;
    for (; end < buf_.size(); ++end) {
      const std::uint8_t b = buf_[end];
      if (b == FRAME_END) break;
      if (b == FRAME_START && end + 1 < buf_.size() && buf_[end + 1] == FRAME_START2) {
        restart = true;  // a new frame begins inside this one
        break;
      }
    }
    if (restart) {
      buf_.erase(buf_.begin(), buf_.begin() + static_cast<long>(end));
      continue;
    }
    if (end == buf_.size()) {  // the end is not here yet
      if (buf_.size() > capacity) {
        buf_.erase(buf_.begin());
        continue;
      }
      return false;
    }
    if (end < body + 2) {  // no body byte before the trailing block number
      buf_.erase(buf_.begin(), buf_.begin() + static_cast<long>(end) + 1);
      continue;
    }
    out.lead = lead;
    out.trail = buf_[end - 1];
    out.body.assign(buf_.begin() + static_cast<long>(body), buf_.begin() + static_cast<long>(end) - 1);
    out.body.resize(frame_unescape(out.body.data(), out.body.size()));
    buf_.erase(buf_.begin(), buf_.begin() + static_cast<long>(end) + 1);
    return true;
  }
}
