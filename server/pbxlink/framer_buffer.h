// The framer's frame buffer: the PBX bytes received in 'R' messages, cut
// into frames. It never wedges: a frame that cannot be complete (a new
// start pair inside its escaped body, where 03 02 cannot occur, or more
// bytes than the buffer holds) is given up and the cutter starts over at
// the next start bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "server/pbxlink/pbx_frame.h"

class framer_buffer {
 public:
  static constexpr std::size_t capacity = 1024;

  void append(const std::uint8_t* bytes, std::size_t count);
  // The next complete frame (body unescaped); false when none is complete.
  bool next(frame_in& out);
  void clear() { buf_.clear(); }
  std::size_t fill() const { return buf_.size(); }

 private:
  std::vector<std::uint8_t> buf_;
};
