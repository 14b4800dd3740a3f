// Crafted LDAP messages and a raw socket client for the directory's tests
// and benchmark.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "server/cti/ldap_ber.h"

namespace nv::testing {

inline std::string tlv(int identifier, const std::string& content) {
  std::string out;
  ber_write_header(&out, static_cast<unsigned char>(identifier), content.size());
  return out + content;
}
inline std::string octets(std::string_view s) { return tlv(0x04, std::string(s)); }
inline std::string integer(int identifier, int v) {
  std::string out;
  ber_write_integer(&out, static_cast<unsigned char>(identifier), v);
  return out;
}
// SEQUENCE { messageID, [APPLICATION n] body } with the operation's identifier.
inline std::string ldap_message(int id, int op_identifier, const std::string& body) {
  return tlv(0x30, integer(0x02, id) + tlv(op_identifier, body));
}
inline std::string simple_bind(int id, std::string_view name, std::string_view password) {
  return ldap_message(id, 0x60, integer(0x02, 3) + octets(name) + tlv(0x80, std::string(password)));
}
// A subtree search of the base with the filter (already encoded), asking
// for the attributes, with a size limit (0: none).
inline std::string search_request(int id, std::string_view base, const std::string& filter,
                                  std::initializer_list<std::string_view> attributes, int size_limit = 0) {
  std::string list;
  for (auto a : attributes) list += octets(a);
  return ldap_message(id, 0x63,
                      octets(base) + integer(0x0A, 2) + integer(0x0A, 0) + integer(0x02, size_limit) +
                          integer(0x02, 0) + tlv(0x01, std::string(1, '\0')) + filter + tlv(0x30, list));
}
inline std::string equality(std::string_view attribute, std::string_view value) {
  return tlv(0xA3, octets(attribute) + octets(value));
}
// (attribute=*value*)
inline std::string contains(std::string_view attribute, std::string_view value) {
  return tlv(0xA4, octets(attribute) + tlv(0x30, tlv(0x81, std::string(value))));
}

// What a search was answered with: the entries' names in order, and the
// SearchResultDone's result code (-1 when the connection ended or the wait
// timed out first) and matched DN.
struct search_answer {
  std::vector<std::string> names;
  int code = -1;
  std::string matched;
};

// A plain TCP client that cuts the received bytes into LDAP messages.
class raw_ldap_client {
 public:
  // From the source address (any 127.x address) when one is given.
  explicit raw_ldap_client(int port, const char* source = nullptr) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    if (source) {
      sockaddr_in from{};
      from.sin_family = AF_INET;
      inet_pton(AF_INET, source, &from.sin_addr);
      bind(fd_, reinterpret_cast<sockaddr*>(&from), sizeof from);
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~raw_ldap_client() { close(fd_); }
  raw_ldap_client(const raw_ldap_client&) = delete;
  raw_ldap_client& operator=(const raw_ldap_client&) = delete;
  bool connected() const { return connected_; }
  // Whether the server has closed the connection (nothing read is lost:
  // unread bytes are only peeked at).
  bool closed_by_server() const {
    char byte;
    return recv(fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
  }
  bool send_bytes(const std::string& bytes) {
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }
  // The next whole message (operation and message id); operation -1 when
  // the server closed the connection, -2 after the time-out. With body:
  // the bytes of its protocolOp's content.
  std::pair<int, int> next(int timeout_ms = 10000, std::string* body = nullptr) {
    for (;;) {
      ldap_message_header h;
      if (ldap_read_message_header(buffer_, h) == 0) {
        std::pair<int, int> out{static_cast<int>(h.operation), h.message_id};
        if (body) body->assign(reinterpret_cast<const char*>(h.body.cursor), h.body.left());
        buffer_.erase(0, h.total);
        return out;
      }
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, timeout_ms) <= 0) return {-2, 0};
      char buf[65536];
      ssize_t n = recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) return {-1, 0};
      buffer_.append(buf, static_cast<std::size_t>(n));
    }
  }
  // The bytes of one receive once some arrived (empty after the time-out or
  // when the server closed), the unread messages before them first.
  std::string receive_once(int timeout_ms = 10000) {
    std::string out = std::move(buffer_);
    buffer_.clear();
    pollfd p{fd_, POLLIN, 0};
    if (!out.empty() || poll(&p, 1, timeout_ms) <= 0) return out;
    char buf[65536];
    ssize_t n = recv(fd_, buf, sizeof buf, 0);
    if (n > 0) out.append(buf, static_cast<std::size_t>(n));
    return out;
  }
  // Reads the entries and the SearchResultDone of a search.
  search_answer answer(int timeout_ms = 10000) {
    search_answer out;
    for (;;) {
      std::string body;
      auto [op, id] = next(timeout_ms, &body);
      if (op < 0) return out;
      ber_reader r(body);
      std::string_view text;
      if (op == ldap_search_entry && ldap_read_string(r, text)) out.names.emplace_back(text);
      if (op != ldap_search_done) continue;
      std::int32_t code = -1;
      if (ber_read_integer(r, 10, code) && ldap_read_string(r, text)) out.matched = text;
      out.code = code;
      return out;
    }
  }
  // Reads messages until one of the operation comes; the number of messages
  // before it, or -1 when the connection ended first.
  int until(int operation, int timeout_ms = 10000) {
    int before = 0;
    for (;;) {
      auto [op, id] = next(timeout_ms);
      if (op < 0) return -1;
      if (op == operation) return before;
      ++before;
    }
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
  std::string buffer_;
};

}  // namespace nv::testing
