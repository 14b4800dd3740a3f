/*
 * Decodes LDAP requests from BER bytes and encodes the replies. A reader is a window with a
 * cursor: each element read moves the outer cursor past it and hands its content out as a narrower
 * window, so nested structures are parsed window by window. Texts read are views into the received
 * bytes, which must therefore outlive the parsed header, bind, filter or search. The writers
 * return the number of bytes an element takes and write only when given a buffer, so lengths can
 * be measured before the headers that announce them. A request goes first through
 * ldap_read_message_header, whose body then goes to the reader for its operation.
 */
#include "server/cti/ldap_ber.h"

namespace nv {

// ---- reader -------------------------------------------------------------------

bool ber_read_tag(ber_reader& r, ber_tag& tag) {
  if (r.at_end()) return false;
  unsigned char first = *r.cursor++;
  tag.cls = first & 0xC0;
  tag.constructed = (first & ber_constructed) != 0;
  tag.number = first & 0x1F;
  if (tag.number != 31) return true;
  tag.number = 0;
  for (int digits = 0;; ++digits) {
    // Four groups hold 28 bits, so the shift below cannot overflow the 32-bit number.
    if (r.at_end() || digits >= 4) return false;
    unsigned char b = *r.cursor++;
    tag.number = (tag.number << 7) | (b & 0x7F);
    if (!(b & 0x80)) return true;
  }
}

bool ber_read_length(ber_reader& r, std::size_t& length) {
  if (r.at_end()) return false;
  unsigned char first = *r.cursor++;
  if (first < 0x80) {
    length = first;
  } else {
    std::size_t n = first & 0x7F;
    // The low seven bits count the length bytes that follow: 82 01 2C means two bytes and a length
    // of 300. More than four are refused.
    if (n == 0 || n > 4 || r.left() < n) return false;  // no indefinite form in LDAP
    length = 0;
    for (std::size_t i = 0; i < n; ++i) length = (length << 8) | *r.cursor++;
  }
  // A length beyond the window fails here, which is what lets ber_read_tlv set the content's end
  // without a check of its own.
  return length <= r.left();
}

bool ber_read_tlv(ber_reader& r, ber_tag& tag, ber_reader& content) {
  std::size_t length = 0;
  if (!ber_read_tag(r, tag) || !ber_read_length(r, length)) return false;
  content.start = content.cursor = r.cursor;
  content.end = r.cursor + length;
  // The outer cursor skips the whole content at once, so content that is left partly unread does
  // not disturb the next element.
  r.cursor += length;
  return true;
}

// Decodes two's complement of any encoded length as long as the value fits 32 bits. Empty content
// is refused.
bool ber_read_integer_value(const ber_reader& content, std::int32_t& value) {
  const unsigned char* p = content.cursor;
  const unsigned char* e = content.end;
  if (p >= e) return false;
  bool negative = (*p & 0x80) != 0;
  // Leading 0x00 / 0xFF bytes carry no value.
  while (e - p > 1 && (*p == 0x00 || *p == 0xFF) && ((*(p + 1) & 0x80) != 0) == negative) ++p;
  if (e - p > 4) return false;
  // Starting from all ones extends the sign of a short negative value: FE becomes FFFFFFFE, which
  // is -2.
  std::uint32_t v = negative ? 0xFFFFFFFFu : 0;
  for (; p < e; ++p) v = (v << 8) | *p;
  value = static_cast<std::int32_t>(v);
  return true;
}

// INTEGER, ENUMERATED and BOOLEAN share this content decoding, so the caller passes the universal
// tag number it expects: 2, 10 or 1.
bool ber_read_integer(ber_reader& r, std::uint32_t tag_number, std::int32_t& value) {
  ber_tag tag;
  ber_reader content;
  if (!ber_read_tlv(r, tag, content)) return false;
  if (tag.cls != ber_universal || tag.constructed || tag.number != tag_number) return false;
  return ber_read_integer_value(content, value);
}

bool ber_expect_constructed(ber_reader& r, std::uint32_t tag_number, ber_reader& content) {
  ber_tag tag;
  if (!ber_read_tlv(r, tag, content)) return false;
  // On a wrong tag the element has already been consumed, so callers give up rather than try
  // another type.
  return tag.cls == ber_universal && tag.constructed && tag.number == tag_number;
}

bool ldap_read_string(ber_reader& r, std::string_view& text) {
  ber_tag tag;
  ber_reader content;
  if (!ber_read_tlv(r, tag, content)) return false;
  // Tag 4 is OCTET STRING; the split form, which is constructed, is not accepted.
  if (tag.cls != ber_universal || tag.constructed || tag.number != 4) return false;
  text = std::string_view(reinterpret_cast<const char*>(content.cursor), content.left());
  return true;
}

// ---- writer -------------------------------------------------------------------

std::size_t ber_write_tag(std::string* out, unsigned char identifier) {
  if (out) *out += static_cast<char>(identifier);
  return 1;
}

// Up to 127 the length is its own single byte; above that a count byte with the top bit set comes
// first, so 128 becomes 81 80 and 300 becomes 82 01 2C.
std::size_t ber_write_length(std::string* out, std::size_t length) {
  if (length < 0x80) {
    if (out) *out += static_cast<char>(length);
    return 1;
  }
  std::size_t n = 0;
  for (std::size_t v = length; v; v >>= 8) ++n;
  if (out) {
    *out += static_cast<char>(0x80 | n);
    for (std::size_t i = n; i-- > 0;) *out += static_cast<char>((length >> (8 * i)) & 0xFF);
  }
  return 1 + n;
}

std::size_t ber_write_header(std::string* out, unsigned char identifier, std::size_t length) {
  std::size_t n = ber_write_tag(out, identifier);
  return n + ber_write_length(out, length);
}

std::size_t ber_write_integer(std::string* out, unsigned char identifier, std::int32_t value) {
  unsigned char bytes[5];
  std::size_t n = 0;
  std::uint32_t v = static_cast<std::uint32_t>(value);
  // Minimal two's complement: drop leading bytes that only repeat the sign.
  int first = 3;
  while (first > 0) {
    unsigned char b = (v >> (8 * first)) & 0xFF;
    unsigned char next = (v >> (8 * (first - 1))) & 0xFF;
    // A byte goes only if the one after it carries the same sign bit: 128 keeps two bytes, 00 80,
    // while -128 shrinks to 80. At least one byte remains, so zero is written as 00.
    if ((b == 0x00 && !(next & 0x80)) || (b == 0xFF && (next & 0x80)))
      --first;
    else
      break;
  }
  for (int i = first; i >= 0; --i) bytes[n++] = (v >> (8 * i)) & 0xFF;
  std::size_t total = ber_write_header(out, identifier, n);
  if (out) out->append(reinterpret_cast<const char*>(bytes), n);
  return total + n;
}

std::size_t ber_write_octets(std::string* out, unsigned char identifier, std::string_view bytes) {
  std::size_t n = ber_write_header(out, identifier, bytes.size());
  if (out) out->append(bytes);
  return n + bytes.size();
}

// ---- LDAP messages --------------------------------------------------------------

int ldap_read_message_header(std::string_view bytes, ldap_message_header& header) {
  ber_reader r(bytes);
  ber_tag tag;
  if (!ber_read_tag(r, tag)) return 1;
  if (tag.cls != ber_universal || !tag.constructed || tag.number != 16) return -1;
  // The length's own bytes may not all be there yet.
  if (r.at_end()) return 1;
  // The length is decoded by hand because ber_read_length also fails when the content has not
  // arrived yet, and here that case must mean waiting, not an error.
  unsigned char first = *r.cursor;
  std::size_t length_bytes = first < 0x80 ? 0 : (first & 0x7F);
  if (first == 0x80 || length_bytes > 4) return -1;
  if (r.left() < 1 + length_bytes) return 1;
  std::size_t length = first < 0x80 ? first : 0;
  for (std::size_t i = 0; i < length_bytes; ++i) length = (length << 8) | r.cursor[1 + i];
  r.cursor += 1 + length_bytes;
  // The announced size is known before the bytes are there.
  header.total = static_cast<std::size_t>(r.cursor - reinterpret_cast<const unsigned char*>(bytes.data())) + length;
  if (length > r.left()) return 1;
  ber_reader message;
  message.start = message.cursor = r.cursor;
  message.end = r.cursor + length;
  header.total = static_cast<std::size_t>(message.end - reinterpret_cast<const unsigned char*>(bytes.data()));
  // From here on the whole message is present, so running out of bytes is a malformed message and
  // returns -1, never 1.
  if (!ber_read_integer(message, 2, header.message_id)) return -1;
  ber_tag op;
  if (!ber_read_tlv(message, op, header.body) || op.cls != ber_application) return -1;
  header.operation = op.number;
  // Passed on because some operations, such as unbind, have a primitive tag.
  header.constructed = op.constructed;
  // Controls: [0] SEQUENCE OF SEQUENCE { controlType, criticality BOOLEAN
  // DEFAULT FALSE, controlValue OCTET STRING OPTIONAL }.
  if (!message.at_end()) {
    ber_tag controls_tag;
    ber_reader controls;
    if (!ber_read_tlv(message, controls_tag, controls) || controls_tag.cls != ber_context ||
        !controls_tag.constructed || controls_tag.number != 0)
      return -1;
    while (!controls.at_end()) {
      ber_reader control;
      std::string_view type;
      if (!ber_expect_constructed(controls, 16, control) || !ldap_read_string(control, type)) return -1;
      bool critical = false;
      // Byte 01 is the identifier of a BOOLEAN. When the field is left out, the next byte, if
      // there is one, belongs to the control value, and the control stays uncritical.
      if (!control.at_end() && *control.cursor == 0x01) {
        std::int32_t value = 0;
        if (!ber_read_integer(control, 1, value)) return -1;
        critical = value != 0;
      }
      // Keeps the type of the first critical control; later ones do not replace it. The control
      // value itself is not read.
      if (critical && header.critical_control.empty()) header.critical_control = type;
    }
  }
  return 0;
}

// The body is taken by value, so the cursor in the message header stays at its start.
bool ldap_read_bind(ber_reader body, ldap_bind& bind) {
  if (!ber_read_integer(body, 2, bind.version) || !ldap_read_string(body, bind.name)) return false;
  ber_tag tag;
  ber_reader auth;
  if (!ber_read_tlv(body, tag, auth) || tag.cls != ber_context) return false;
  // Simple authentication is a primitive element holding the password; the SASL choice is
  // constructed, and then password holds the undecoded bytes of that structure.
  bind.simple = !tag.constructed;
  bind.password = std::string_view(reinterpret_cast<const char*>(auth.cursor), auth.left());
  return true;
}

// Builds the filter tree recursively, with the context tag number as the kind of node. On failure
// the filter may be partly filled and must not be used.
bool ldap_read_filter(ber_reader& r, ldap_filter& filter, int depth) {
  // The nesting comes from the client, so the limit keeps a deep filter from exhausting the stack.
  if (depth > ldap_filter_max_depth) return false;
  ber_tag tag;
  ber_reader content;
  if (!ber_read_tlv(r, tag, content) || tag.cls != ber_context || tag.number > 9) return false;
  filter.choice = static_cast<int>(tag.number);
  // The presence test is the one primitive choice: its content is the attribute name itself,
  // without an inner string element.
  if (tag.number == filter_present) {
    if (tag.constructed) return false;
    filter.attribute = std::string_view(reinterpret_cast<const char*>(content.cursor), content.left());
    return true;
  }
  if (!tag.constructed) return false;
  switch (tag.number) {
    case filter_and:
    case filter_or:
      // The children simply follow one another to the end of the content; an empty set is accepted
      // and leaves children empty.
      while (!content.at_end()) {
        auto child = std::make_unique<ldap_filter>();
        if (!ldap_read_filter(content, *child, depth + 1)) return false;
        filter.children.push_back(std::move(child));
      }
      return true;
    case filter_not: {
      auto child = std::make_unique<ldap_filter>();
      // A negation holds exactly one filter, so bytes left after the child are an error.
      if (!ldap_read_filter(content, *child, depth + 1) || !content.at_end()) return false;
      filter.children.push_back(std::move(child));
      return true;
    }
    case filter_equality:
    case filter_greater_or_equal:
    case filter_less_or_equal:
    case filter_approx: return ldap_read_string(content, filter.attribute) && ldap_read_string(content, filter.value);
    case filter_substrings: {
      ber_reader parts;
      if (!ldap_read_string(content, filter.attribute) || !ber_expect_constructed(content, 16, parts)) return false;
      while (!parts.at_end()) {
        ber_tag part_tag;
        ber_reader part;
        if (!ber_read_tlv(parts, part_tag, part) || part_tag.cls != ber_context || part_tag.constructed ||
            part_tag.number > 2)
          return false;
        // The part's tag number is kept as its kind: 0 for the initial piece, 1 for a middle
        // piece, 2 for the final one. For "a*b*c" that gives 0 "a", 1 "b", 2 "c".
        filter.substrings.push_back({static_cast<int>(part_tag.number),
                                     std::string_view(reinterpret_cast<const char*>(part.cursor), part.left())});
      }
      return true;
    }
    default:  // extensibleMatch is not supported
      return false;
  }
}

bool ldap_read_search(ber_reader body, ldap_search& search) {
  ldap_search s;
  ber_reader attributes;
  s.filter = std::make_unique<ldap_filter>();
  // The chain reads the fields in their order on the wire, each call moving the same cursor, so
  // the conditions must not be rearranged.
  if (!ldap_read_string(body, s.base) || !ber_read_integer(body, 10, s.scope) || !ber_read_integer(body, 10, s.deref) ||
      !ber_read_integer(body, 2, s.size_limit) || !ber_read_integer(body, 2, s.time_limit) ||
      !ber_read_integer(body, 1, s.types_only) || !ldap_read_filter(body, *s.filter) ||
      !ber_expect_constructed(body, 16, attributes))
    return false;
  while (!attributes.at_end()) {
    std::string_view a;
    if (!ldap_read_string(attributes, a)) return false;
    s.attributes.push_back(a);
  }
  // The result is handed over only when everything was read; after a failure the caller's search
  // is unchanged.
  search = std::move(s);
  return true;
}

// Writes the start of a message up to the operation's length; the caller must append exactly
// body_length bytes. With id 1, operation 5 and a 7-byte body, the id takes 3 bytes and the
// operation header 2, so the outer length is 12: 30 0C 02 01 01 65 07.
std::size_t ldap_write_message_header(std::string* out, std::int32_t message_id, std::uint32_t operation,
                                      std::size_t body_length) {
  std::size_t id_length = ber_write_integer(nullptr, 0x02, message_id);
  std::size_t op_length =
      ber_write_header(nullptr, static_cast<unsigned char>(ber_application | ber_constructed | operation), body_length);
  std::size_t n = ber_write_header(out, 0x30, id_length + op_length + body_length);
  n += ber_write_integer(out, 0x02, message_id);
  return n +
         ber_write_header(out, static_cast<unsigned char>(ber_application | ber_constructed | operation), body_length);
}

std::size_t ldap_write_result(std::string* out, std::int32_t code, std::string_view matched_dn,
                              std::string_view message, std::string_view referral) {
  // The code is ENUMERATED, not INTEGER, hence 0A. Empty texts are still written, as 04 00,
  // because both fields are mandatory.
  std::size_t n = ber_write_integer(out, 0x0A, code);
  n += ber_write_octets(out, 0x04, matched_dn);
  n += ber_write_octets(out, 0x04, message);
  if (!referral.empty()) n += ber_write_octets(out, 0x04, referral);
  return n;
}

// Writes the name and the attribute list. Each attribute is a sequence of its type and a set of
// values, and each level's length must be known before its first byte is written.
std::size_t ldap_write_entry(std::string* out, const ldap_entry& entry) {
  // Lengths first (without a buffer), then the bytes.
  std::size_t list_length = 0;
  for (const auto& a : entry.attributes) {
    std::size_t values = 0;
    for (const auto& v : a.values) values += ber_write_octets(nullptr, 0x04, v);
    std::size_t inner = ber_write_octets(nullptr, 0x04, a.type) + ber_write_header(nullptr, 0x31, values) + values;
    list_length += ber_write_header(nullptr, 0x30, inner) + inner;
  }
  std::size_t n = ber_write_octets(out, 0x04, entry.dn);
  n += ber_write_header(out, 0x30, list_length);
  if (out) {
    for (const auto& a : entry.attributes) {
      std::size_t values = 0;
      for (const auto& v : a.values) values += ber_write_octets(nullptr, 0x04, v);
      // This must stay the same sum as in the measuring loop above; otherwise the announced
      // lengths no longer match the bytes written.
      std::size_t inner = ber_write_octets(nullptr, 0x04, a.type) + ber_write_header(nullptr, 0x31, values) + values;
      ber_write_header(out, 0x30, inner);
      ber_write_octets(out, 0x04, a.type);
      ber_write_header(out, 0x31, values);
      for (const auto& v : a.values) ber_write_octets(out, 0x04, v);
    }
  }
  // list_length is added from the measurement, so the result is the same with or without a buffer.
  return n + list_length;
}

std::string ldap_message_result(std::int32_t message_id, std::uint32_t operation, std::int32_t code,
                                std::string_view matched_dn, std::string_view message) {
  // The body is built first because both the outer length and the operation's length depend on its
  // size.
  std::string body;
  ldap_write_result(&body, code, matched_dn, message);
  std::string out;
  out.reserve(body.size() + 16);
  ldap_write_message_header(&out, message_id, operation, body.size());
  return out + body;
}

std::string ldap_message_entry(std::int32_t message_id, const ldap_entry& entry) {
  std::string body;
  ldap_write_entry(&body, entry);
  std::string out;
  // The extra 16 bytes are room for the message header; the string still grows if that is not
  // enough.
  out.reserve(body.size() + 16);
  ldap_write_message_header(&out, message_id, ldap_search_entry, body.size());
  return out + body;
}

}  // namespace nv
