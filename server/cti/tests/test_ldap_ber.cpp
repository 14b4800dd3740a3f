/*
 * Checks the BER reader and writer and the LDAP message functions built on them, without a server
 * or socket. Requests are assembled bottom-up, since each header needs the size of the content
 * behind it, then read in two stages: the message header yields the id, the operation and a reader
 * over the body, and that reader goes to the search or bind decoder. Decoded texts are views, so
 * the string holding a message must outlive whatever was decoded from it. Results and entries take
 * the opposite path: the library writes them and the tests compare the bytes or read them back.
 */
#include <gtest/gtest.h>

#include "server/cti/ldap_ber.h"
#include "server/cti/tests/ldap_test_support.h"

using namespace nv;
using nv::testing::octets;
using nv::testing::tlv;

namespace {

// Takes ints so that values such as 0xFF need no cast at the call. Appending one byte at a time
// keeps embedded zeros, which a C string literal would end at.
std::string bytes(std::initializer_list<int> list) {
  std::string out;
  for (int b : list) out += static_cast<char>(b);
  return out;
}

TEST(Ber, LengthsAndIntegersAreMinimal) {
  // Up to 127 the length is a single byte. Above that, the first byte is 0x80 plus the number of
  // length bytes: 70000 is 0x011170, hence 0x83 and three bytes.
  const std::pair<std::size_t, std::string> lengths[] = {{0, bytes({0x00})},
                                                         {127, bytes({0x7F})},
                                                         {128, bytes({0x81, 0x80})},
                                                         {200, bytes({0x81, 0xC8})},
                                                         {256, bytes({0x82, 0x01, 0x00})},
                                                         {70000, bytes({0x83, 0x01, 0x11, 0x70})}};
  for (const auto& [length, expected] : lengths) {
    std::string out;
    EXPECT_EQ(ber_write_length(&out, length), expected.size());
    // With a null output the function only reports the size it would write, which must agree with
    // the size really written.
    EXPECT_EQ(ber_write_length(nullptr, length), expected.size());
    EXPECT_EQ(out, expected) << length;
  }
  // The top bit of the first content byte is the sign, so 128 needs a leading 0x00 while -128 fits
  // in 0x80 alone; -129 then takes two bytes, FF 7F.
  const std::pair<std::int32_t, std::string> integers[] = {
      {0, bytes({2, 1, 0x00})},          {127, bytes({2, 1, 0x7F})},
      {128, bytes({2, 2, 0x00, 0x80})},  {256, bytes({2, 2, 0x01, 0x00})},
      {-1, bytes({2, 1, 0xFF})},         {-128, bytes({2, 1, 0x80})},
      {-129, bytes({2, 2, 0xFF, 0x7F})}, {0x7FFFFFFF, bytes({2, 4, 0x7F, 0xFF, 0xFF, 0xFF})}};
  for (const auto& [value, expected] : integers) {
    std::string out;
    ber_write_integer(&out, 0x02, value);
    EXPECT_EQ(out, expected) << value;
    ber_reader r(out);
    std::int32_t back = 0;
    ASSERT_TRUE(ber_read_integer(r, 2, back));
    EXPECT_EQ(back, value);
  }
  // Padding bytes do not count; a fifth significant byte does.
  const std::string padded_bytes = bytes({2, 5, 0x00, 0x00, 0x00, 0x00, 0x05});
  // This is 2 to the power of 32, one more than 32 bits can hold, so the read must fail rather
  // than truncate.
  const std::string wide_bytes = bytes({2, 5, 0x01, 0x00, 0x00, 0x00, 0x00});
  // Announces five content bytes but carries two.
  const std::string cut_bytes = bytes({4, 5, 'a', 'b'});
  ber_reader padded(padded_bytes);
  std::int32_t v = 0;
  EXPECT_TRUE(ber_read_integer(padded, 2, v));
  EXPECT_EQ(v, 5);
  ber_reader wide(wide_bytes);
  EXPECT_FALSE(ber_read_integer(wide, 2, v));
  // A length running past the end fails.
  ber_reader cut(cut_bytes);
  std::string_view text;
  EXPECT_FALSE(ldap_read_string(cut, text));
}

// A search request as ldapsearch sends it: message 2, base "dc=contact",
// subtree, size limit 10, (&(sn=Mei*)(!(o=x))(|(mail=*)(cn=*a*b*c))), attributes cn, mail.
std::string search_message(std::string_view filter) {
  std::string body;
  ber_write_octets(&body, 0x04, "dc=contact");
  ber_write_integer(&body, 0x0A, 2);
  ber_write_integer(&body, 0x0A, 0);
  ber_write_integer(&body, 0x02, 10);
  ber_write_integer(&body, 0x02, 0);
  // The typesOnly BOOLEAN goes through the integer writer: zero gives 01 01 00, which is also the
  // encoding of FALSE.
  ber_write_integer(&body, 0x01, 0);
  body += filter;
  std::string attrs;
  ber_write_octets(&attrs, 0x04, "cn");
  ber_write_octets(&attrs, 0x04, "mail");
  ber_write_header(&body, 0x30, attrs.size());
  body += attrs;
  std::string out;
  ldap_write_message_header(&out, 2, ldap_search_request, body.size());
  // Searches are sent with the constructed application tag 0x63.
  return out + body;
}

std::string sample_filter() {
  // Tag 0xA4 is a substrings filter; inside its SEQUENCE, 0x80 marks the initial piece, 0x81 a
  // middle one and 0x82 the final one.
  std::string substr_sn = tlv(0xA4, octets("sn") + tlv(0x30, tlv(0x80, "Mei")));
  std::string not_o = tlv(0xA2, tlv(0xA3, octets("o") + octets("x")));
  // Presence is a primitive element whose content is the attribute name itself, without an inner
  // octet string.
  std::string present = tlv(0x87, "mail");
  std::string abc = tlv(0xA4, octets("cn") + tlv(0x30, tlv(0x81, "a") + tlv(0x81, "b") + tlv(0x82, "c")));
  return tlv(0xA0, substr_sn + not_o + tlv(0xA1, present + abc));
}

TEST(Ber, SearchRequestDecodesInPlace) {
  std::string message = search_message(sample_filter());
  ldap_message_header header;
  // The return value is 0 for a whole message, 1 when more bytes are needed and -1 for malformed
  // input.
  ASSERT_EQ(ldap_read_message_header(message, header), 0);
  EXPECT_EQ(header.message_id, 2);
  EXPECT_EQ(header.operation, ldap_search_request);
  EXPECT_EQ(header.total, message.size());
  ldap_search s;
  ASSERT_TRUE(ldap_read_search(header.body, s));
  EXPECT_EQ(s.base, "dc=contact");
  EXPECT_EQ(s.scope, 2);
  EXPECT_EQ(s.size_limit, 10);
  ASSERT_EQ(s.attributes.size(), 2u);
  EXPECT_EQ(s.attributes[1], "mail");
  const ldap_filter& f = *s.filter;
  ASSERT_EQ(f.choice, filter_and);
  ASSERT_EQ(f.children.size(), 3u);
  EXPECT_EQ(f.children[0]->choice, filter_substrings);
  EXPECT_EQ(f.children[0]->substrings[0].value, "Mei");
  EXPECT_EQ(f.children[1]->choice, filter_not);
  EXPECT_EQ(f.children[1]->children[0]->value, "x");
  // The third child of the AND is the OR, whose second child is the cn filter with three pieces.
  const ldap_filter& abc = *f.children[2]->children[1];
  ASSERT_EQ(abc.substrings.size(), 3u);
  // The kind is the tag number of the piece: 0x81 gives 1, 0x82 gives 2.
  EXPECT_EQ(abc.substrings[0].kind, 1);
  EXPECT_EQ(abc.substrings[2].kind, 2);
  EXPECT_EQ(abc.substrings[2].value, "c");
  EXPECT_EQ(f.children[2]->children[0]->attribute, "mail");
  // The texts point into the received bytes.
  EXPECT_GE(s.base.data(), message.data());
  EXPECT_LT(s.base.data(), message.data() + message.size());
  // Every shorter prefix asks for more bytes, never fails.
  for (std::size_t n = 0; n < message.size(); ++n) {
    ldap_message_header partial;
    EXPECT_EQ(ldap_read_message_header(std::string_view(message).substr(0, n), partial), 1) << n;
  }
}

TEST(Ber, UnsupportedFiltersAndBindsAreRecognised) {
  // extensibleMatch (9) fails the whole request.
  std::string message = search_message(tlv(0xA9, tlv(0x82, "cn") + tlv(0x83, "x")));
  ldap_message_header header;
  ASSERT_EQ(ldap_read_message_header(message, header), 0);
  ldap_search s;
  EXPECT_FALSE(ldap_read_search(header.body, s));
  // Filters nested beyond the limit are refused.
  std::string deep = tlv(0x87, "cn");
  // Wraps the presence filter in 40 NOTs. The message header still reads below, because the depth
  // matters only once the filter is decoded.
  for (int i = 0; i < 40; ++i) deep = tlv(0xA2, deep);
  message = search_message(deep);
  ASSERT_EQ(ldap_read_message_header(message, header), 0);
  EXPECT_FALSE(ldap_read_search(header.body, s));
  // A SASL bind is read but marked as not simple.
  std::string body;
  ber_write_integer(&body, 0x02, 3);
  body += octets("");
  // Choice [3] holds the SASL mechanism name; a simple password would come as choice [0].
  body += tlv(0xA3, octets("GSSAPI"));
  std::string bind;
  ldap_write_message_header(&bind, 1, ldap_bind_request, body.size());
  bind += body;
  ASSERT_EQ(ldap_read_message_header(bind, header), 0);
  ldap_bind b;
  ASSERT_TRUE(ldap_read_bind(header.body, b));
  EXPECT_FALSE(b.simple);
  // Not a SEQUENCE at all.
  EXPECT_EQ(ldap_read_message_header(bytes({0x04, 0x01, 0x00}), header), -1);
}

TEST(Ber, CriticalControlsAreReported) {
  const std::string paged = "1.2.840.113556.1.4.319";
  auto control = [](const std::string& type, const std::string& rest) { return tlv(0x30, octets(type) + rest); };
  const std::string search = nv::testing::search_request(3, "dc=contact", tlv(0x87, "cn"), {"cn"});
  // Dropping two bytes is right only while the content stays below 128 bytes. A longer request
  // would have a longer length field, and part of it would remain in front of the content.
  const std::string bare = search.substr(2);  // the envelope's content (short length)
  struct Case {
    std::string controls;  // the [0] element after the operation
    int rc;
    std::string critical;
  } cases[] = {
      {"", 0, ""},
      {tlv(0xA0, control(paged, tlv(0x01, std::string(1, '\xff')) + octets("x"))), 0, paged},
      {tlv(0xA0, control(paged, tlv(0x01, std::string(1, '\0')))), 0, ""},
      {tlv(0xA0, control(paged, octets("x"))), 0, ""},  // criticality defaults to FALSE
      {tlv(0xA0, control("1.2.3", "") + control(paged, tlv(0x01, std::string(1, '\x01')))), 0, paged},
      {tlv(0xA0, tlv(0x04, "x")), -1, ""},      // a control that is no SEQUENCE
      {tlv(0xA1, control(paged, "")), -1, ""},  // not [0]
  };
  for (const Case& c : cases) {
    // The envelope is built anew so that its length covers the controls as well.
    std::string message = tlv(0x30, bare + c.controls);
    ldap_message_header header;
    ASSERT_EQ(ldap_read_message_header(message, header), c.rc) << c.critical;
    // The critical control is compared only after a successful read; for the failing cases the
    // return code is the whole expectation.
    if (c.rc == 0) {
      EXPECT_EQ(header.critical_control, c.critical);
    }
  }
}

TEST(Ber, ResultsAndEntriesOfAnySize) {
  // The inner length 9 is the code (3), the empty DN (2) and "ok" (4); the outer 14 adds the
  // operation's two header bytes and the message id's three.
  EXPECT_EQ(ldap_message_result(1, ldap_bind_response, 0, "", "ok"),
            bytes({0x30, 0x0E, 0x02, 0x01, 0x01, 0x61, 0x09, 0x0A, 0x01, 0x00, 0x04, 0x00, 0x04, 0x02, 'o', 'k'}));
  EXPECT_EQ(ldap_message_result(3, ldap_search_done, 0, "", ""),
            bytes({0x30, 0x0C, 0x02, 0x01, 0x03, 0x65, 0x07, 0x0A, 0x01, 0x00, 0x04, 0x00, 0x04, 0x00}));
  // A big entry (well above 2048 bytes) comes out whole and reads back.
  ldap_entry entry{"id=7", {{"objectClass", {"person"}}, {"description", {std::string(5000, 'x'), "y"}}}};
  std::string message = ldap_message_entry(9, entry);
  ldap_message_header header;
  ASSERT_EQ(ldap_read_message_header(message, header), 0);
  EXPECT_EQ(header.total, message.size());
  EXPECT_EQ(header.operation, ldap_search_entry);
  // Reading advances a reader, so this works on a copy and leaves the header's own at the start.
  ber_reader body = header.body;
  std::string_view dn, type, value;
  ASSERT_TRUE(ldap_read_string(body, dn));
  EXPECT_EQ(dn, "id=7");
  ber_reader list, attr, values;
  // Numbers 16 and 17 are the universal tags SEQUENCE and SET; an attribute's values form a SET.
  ASSERT_TRUE(ber_expect_constructed(body, 16, list));
  ASSERT_TRUE(ber_expect_constructed(list, 16, attr));
  // The second call moves on to the next attribute and overwrites the first, so objectClass is
  // skipped and description is examined.
  ASSERT_TRUE(ber_expect_constructed(list, 16, attr));
  ASSERT_TRUE(ldap_read_string(attr, type));
  EXPECT_EQ(type, "description");
  ASSERT_TRUE(ber_expect_constructed(attr, 17, values));
  ASSERT_TRUE(ldap_read_string(values, value));
  EXPECT_EQ(value.size(), 5000u);
  ASSERT_TRUE(ldap_read_string(values, value));
  EXPECT_EQ(value, "y");
  EXPECT_TRUE(list.at_end());
}

}  // namespace
