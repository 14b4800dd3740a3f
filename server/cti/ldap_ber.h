// The BER codec of the LDAP directory (X.690 Basic Encoding Rules, as
// LDAP v3 uses them) and the LDAP messages the server reads and writes:
// BindRequest, UnbindRequest and SearchRequest in; BindResponse,
// SearchResultEntry and SearchResultDone out.
//
// Reading works in place on the received bytes: texts are views into them,
// and every read checks that it stays before the end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nv {

// ---- reader -------------------------------------------------------------------

inline constexpr unsigned char ber_universal = 0x00;
inline constexpr unsigned char ber_application = 0x40;
inline constexpr unsigned char ber_context = 0x80;
inline constexpr unsigned char ber_constructed = 0x20;

struct ber_tag {
  unsigned char cls = 0;  // top two bits: 0x00, 0x40, 0x80, 0xC0
  bool constructed = false;
  std::uint32_t number = 0;
};

struct ber_reader {
  const unsigned char* start = nullptr;
  const unsigned char* end = nullptr;
  const unsigned char* cursor = nullptr;

  ber_reader() = default;
  explicit ber_reader(std::string_view bytes)
      : start(reinterpret_cast<const unsigned char*>(bytes.data())), end(start + bytes.size()), cursor(start) {}
  bool at_end() const { return cursor >= end; }
  std::size_t left() const { return static_cast<std::size_t>(end - cursor); }
};

bool ber_read_tag(ber_reader& r, ber_tag& tag);
// The content length; it must fit before the end.
bool ber_read_length(ber_reader& r, std::size_t& length);
// Tag and length; content is a reader over the content, r moves past it.
bool ber_read_tlv(ber_reader& r, ber_tag& tag, ber_reader& content);
// A signed big-endian value of at most 4 significant bytes.
bool ber_read_integer_value(const ber_reader& content, std::int32_t& value);
// A universal primitive element of the tag number (2 INTEGER, 10
// ENUMERATED, 1 BOOLEAN).
bool ber_read_integer(ber_reader& r, std::uint32_t tag_number, std::int32_t& value);
// A universal constructed SEQUENCE (16) or SET (17).
bool ber_expect_constructed(ber_reader& r, std::uint32_t tag_number, ber_reader& content);
// A universal primitive OCTET STRING.
bool ldap_read_string(ber_reader& r, std::string_view& text);

// ---- writer -------------------------------------------------------------------
// Each writer appends to out, or with a null out only returns the number of
// bytes it would write.

std::size_t ber_write_tag(std::string* out, unsigned char identifier);
std::size_t ber_write_length(std::string* out, std::size_t length);
std::size_t ber_write_header(std::string* out, unsigned char identifier, std::size_t length);
std::size_t ber_write_integer(std::string* out, unsigned char identifier, std::int32_t value);
std::size_t ber_write_octets(std::string* out, unsigned char identifier, std::string_view bytes);

// ---- LDAP messages --------------------------------------------------------------

enum ldap_operation : std::uint32_t {
  ldap_bind_request = 0,
  ldap_bind_response = 1,
  ldap_unbind_request = 2,
  ldap_search_request = 3,
  ldap_search_entry = 4,
  ldap_search_done = 5,
};

struct ldap_message_header {
  std::int32_t message_id = 0;
  std::uint32_t operation = 0;
  bool constructed = false;
  ber_reader body;        // the protocolOp's content
  std::size_t total = 0;  // bytes of the whole message (announced, when incomplete)
  // The type of the first control marked critical: the server supports no
  // control, so such a request is answered unavailableCriticalExtension.
  std::string_view critical_control;
};

// Reads the LDAPMessage envelope at the start of bytes. 0: a whole message
// was read; 1: more bytes are needed (total holds the announced size once
// the length is there); -1: the bytes are no LDAP message.
int ldap_read_message_header(std::string_view bytes, ldap_message_header& header);

struct ldap_bind {
  std::int32_t version = 0;
  std::string_view name;
  std::string_view password;
  bool simple = false;  // false: SASL or another constructed choice
};
bool ldap_read_bind(ber_reader body, ldap_bind& bind);

enum ldap_filter_choice {
  filter_and = 0,
  filter_or = 1,
  filter_not = 2,
  filter_equality = 3,
  filter_substrings = 4,
  filter_greater_or_equal = 5,
  filter_less_or_equal = 6,
  filter_present = 7,
  filter_approx = 8,
};

struct ldap_substring {
  int kind = 0;  // 0 initial, 1 any, 2 final
  std::string_view value;
};

struct ldap_filter {
  int choice = 0;
  std::string_view attribute;
  std::string_view value;
  std::vector<ldap_substring> substrings;
  std::vector<std::unique_ptr<ldap_filter>> children;
};

struct ldap_search {
  std::string_view base;
  std::int32_t scope = 0;  // 0 baseObject, 1 singleLevel, 2 wholeSubtree
  std::int32_t deref = 0;
  std::int32_t size_limit = 0;
  std::int32_t time_limit = 0;
  std::int32_t types_only = 0;
  std::unique_ptr<ldap_filter> filter;
  std::vector<std::string_view> attributes;
};
// Filters nest at most this deep; deeper ones are refused.
inline constexpr int ldap_filter_max_depth = 32;
bool ldap_read_filter(ber_reader& r, ldap_filter& filter, int depth = 0);
bool ldap_read_search(ber_reader body, ldap_search& search);

// An entry to send: its DN and attributes with their values (UTF-8).
struct ldap_attribute {
  std::string type;
  std::vector<std::string> values;
};
struct ldap_entry {
  std::string dn;
  std::vector<ldap_attribute> attributes;
};

// The envelope: SEQUENCE, messageID and the operation's header.
std::size_t ldap_write_message_header(std::string* out, std::int32_t message_id, std::uint32_t operation,
                                      std::size_t body_length);
std::size_t ldap_write_result(std::string* out, std::int32_t code, std::string_view matched_dn,
                              std::string_view message, std::string_view referral = {});
std::size_t ldap_write_entry(std::string* out, const ldap_entry& entry);
// Whole messages, sized to what they hold.
std::string ldap_message_result(std::int32_t message_id, std::uint32_t operation, std::int32_t code,
                                std::string_view matched_dn, std::string_view message);
std::string ldap_message_entry(std::int32_t message_id, const ldap_entry& entry);

}  // namespace nv
