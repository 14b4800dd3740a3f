// Media link messages between the server's framer and the media transport:
// a 16-bit big-endian length n (type byte + payload, at least 1), the type
// letter and n - 1 payload bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

inline constexpr size_t MEDIA_MSG_MAX_PAYLOAD = 65534;
inline constexpr size_t MEDIA_OPEN_TEXT_MAX = 62;
inline constexpr size_t MEDIA_DIAL_TEXT_MAX = 60;

struct media_link_message {
  char type = 0;
  std::vector<uint8_t> payload;
};

// Encodes one message; an over-long payload is refused (empty result).
std::vector<uint8_t> media_msg_encode(char type, const void* payload, size_t length);
inline std::vector<uint8_t> media_msg_encode(char type, const std::vector<uint8_t>& payload) {
  return media_msg_encode(type, payload.data(), payload.size());
}

// Server to media transport.
// Flow control: the device names "serial" or "xport" and the setting
// "device:flow_ctl" begins with '1'.
bool media_flow_control(const std::string& device, const std::string& flow_ctl_setting);
// The 'I' text: the device string, a colon, "fc" with flow control; cut to 62.
std::string media_open_text(const std::string& device, const std::string& flow_ctl_setting);
std::vector<uint8_t> media_msg_open(const std::string& device, const std::string& flow_ctl_setting);
std::vector<uint8_t> media_msg_release();                                 // 'U'
std::vector<uint8_t> media_msg_connect(const std::string& dial);          // 'C', cut to 60
std::vector<uint8_t> media_msg_disconnect();                              // 'D'
std::vector<uint8_t> media_msg_write(const std::vector<uint8_t>& frame);  // 'W'
// A command text sent as type and payload (the speed command "P115200"
// gives type 'P'); an empty text gives an empty result.
std::vector<uint8_t> media_msg_command(const std::string& text);

// Media transport to server: 'E' carries two cause bytes; false when the
// message is not an 'E' or its payload is short.
bool media_msg_error_causes(const media_link_message& msg, uint8_t& cause1, uint8_t& cause2);

// Cuts messages out of a TCP byte stream.
class media_msg_reader {
 public:
  enum class result { none, message, malformed };
  void append(const uint8_t* bytes, size_t count);
  // message: out holds the next message. none: more bytes are needed.
  // malformed: a length of 0 was read (its two bytes are consumed).
  result next(media_link_message& out);
  size_t pending() const { return buffer_.size() - start_; }

 private:
  std::vector<uint8_t> buffer_;
  size_t start_ = 0;
};
