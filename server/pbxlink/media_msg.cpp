/*
 * Packs and unpacks the messages exchanged with the media transport. The builders choose a type
 * letter, cut their text where a limit applies and leave the framing to media_msg_encode. In the
 * other direction media_msg_reader gathers stream bytes in append, and next hands them out one
 * message at a time, so callers repeat next until it returns none. A message may arrive in pieces
 * or together with others.
 */
#include "server/pbxlink/media_msg.h"

std::vector<uint8_t> media_msg_encode(char type, const void* payload, size_t length) {
  if (length > MEDIA_MSG_MAX_PAYLOAD) return {};
  // The length counts the type byte too: a payload of 6 bytes gives 7 and 9 bytes in all. The
  // largest payload, 65534, gives 65535, which just fits 16 bits.
  const size_t n = length + 1;
  std::vector<uint8_t> out(3 + length);
  out[0] = static_cast<uint8_t>(n >> 8);
  out[1] = static_cast<uint8_t>(n);
  out[2] = static_cast<uint8_t>(type);
  const auto* p = static_cast<const uint8_t*>(payload);
  for (size_t i = 0; i < length; ++i) out[3 + i] = p[i];
  return out;
}

bool media_flow_control(const std::string& device, const std::string& flow_ctl_setting) {
  const bool kind = device.find("serial") != std::string::npos || device.find("xport") != std::string::npos;
  return kind && !flow_ctl_setting.empty() && flow_ctl_setting[0] == '1';
}

std::string media_open_text(const std::string& device, const std::string& flow_ctl_setting) {
  std::string text = device + ":";
  if (media_flow_control(device, flow_ctl_setting)) text += "fc";
  if (text.size() > MEDIA_OPEN_TEXT_MAX) text.resize(MEDIA_OPEN_TEXT_MAX);
  return text;
}

std::vector<uint8_t> media_msg_open(const std::string& device, const std::string& flow_ctl_setting) {
  std::string text = media_open_text(device, flow_ctl_setting);
  return media_msg_encode('I', text.data(), text.size());
}

std::vector<uint8_t> media_msg_release() { return media_msg_encode('U', nullptr, 0); }

std::vector<uint8_t> media_msg_connect(const std::string& dial) {
  const size_t n = dial.size() < MEDIA_DIAL_TEXT_MAX ? dial.size() : MEDIA_DIAL_TEXT_MAX;
  return media_msg_encode('C', dial.data(), n);
}

std::vector<uint8_t> media_msg_disconnect() { return media_msg_encode('D', nullptr, 0); }

std::vector<uint8_t> media_msg_write(const std::vector<uint8_t>& frame) {
  return media_msg_encode('W', frame.data(), frame.size());
}

std::vector<uint8_t> media_msg_command(const std::string& text) {
  if (text.empty()) return {};
  return media_msg_encode(text[0], text.data() + 1, text.size() - 1);
}

bool media_msg_error_causes(const media_link_message& msg, uint8_t& cause1, uint8_t& cause2) {
  if (msg.type != 'E' || msg.payload.size() < 2) return false;
  cause1 = msg.payload[0];
  cause2 = msg.payload[1];
  return true;
}

void media_msg_reader::append(const uint8_t* bytes, size_t count) {
  if (start_ > 0 && start_ == buffer_.size()) {
    buffer_.clear();
    start_ = 0;
  }
  if (count) buffer_.insert(buffer_.end(), bytes, bytes + count);
}

// Consumes nothing until the whole message is there: with length bytes 00 07 it waits for 9 bytes.
// The payload is copied, so out stays valid after later appends.
media_msg_reader::result media_msg_reader::next(media_link_message& out) {
  const size_t avail = buffer_.size() - start_;
  if (avail < 2) return result::none;
  const size_t n = static_cast<size_t>(buffer_[start_]) << 8 | buffer_[start_ + 1];
  if (n == 0) {
    start_ += 2;
    return result::malformed;
  }
  if (avail < 2 + n) return result::none;
  out.type = static_cast<char>(buffer_[start_ + 2]);
  out.payload.assign(buffer_.begin() + static_cast<long>(start_ + 3),
                     buffer_.begin() + static_cast<long>(start_ + 2 + n));
  start_ += 2 + n;
  if (start_ == buffer_.size()) {
    buffer_.clear();
    start_ = 0;
  } else if (start_ > 65536) {
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<long>(start_));
    start_ = 0;
  }
  return result::message;
}
