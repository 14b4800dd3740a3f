// Fuzz target: the frame collector and the media link reader on arbitrary
// received bytes. Every frame cut out must be well formed, and a frame
// built from its opcode, value and data must come back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "server/pbxlink/media_msg.h"
#include "server/pbxlink/pbx_frame.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The first byte chooses how the input is cut into reads.
  const size_t step = size ? (data[0] % 17) + 1 : 1;
  frame_collector collector;
  media_msg_reader reader;
  frame_in frame;
  media_link_message msg;
  for (size_t pos = 0; pos < size; pos += step) {
    const size_t n = pos + step <= size ? step : size - pos;
    collector.append(data + pos, n);
    while (collector.next(frame)) {
      if (frame.body.size() > FRAME_MAX_RAW + 1) std::abort();
      frame_check_ok(frame);
      frame_check_block(FRAME_NO_BLOCK, frame.lead, frame.trail, frame.opcode(), false);
    }
    if (collector.fill() > FRAME_MAX_RAW * 2 + step) std::abort();
    reader.append(data + pos, n);
    for (;;) {
      auto r = reader.next(msg);
      if (r == media_msg_reader::result::none) break;
      if (r == media_msg_reader::result::message && msg.payload.size() > MEDIA_MSG_MAX_PAYLOAD) std::abort();
    }
  }

  // Build a frame from the input and cut it out again.
  if (size >= 3) {
    const uint8_t block = static_cast<uint8_t>(FRAME_FIRST_BLOCK + data[0] % 181);
    std::vector<uint8_t> built = frame_build(block, data[1], data[2], data + 3, size - 3);
    frame_collector c;
    c.append(built.data(), built.size());
    frame_in back;
    if (!c.next(back) || back.lead != block || back.trail != block || !frame_check_ok(back) ||
        back.opcode() != data[1] || back.value() != data[2] || back.data_length() != size - 3)
      std::abort();
    for (size_t i = 0; i < size - 3; ++i)
      if (back.data()[i] != data[3 + i]) std::abort();
  }

  // Unescaping never grows a buffer.
  std::vector<uint8_t> copy(data, data + size);
  if (frame_unescape(copy.data(), copy.size()) > size) std::abort();
  return 0;
}
