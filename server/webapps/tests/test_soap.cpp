// The SOAP service: the wire form in-process, and the golden envelopes and
// the session methods against a real nvsock over HTTP.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <thread>
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "server/core/session_manager.h"
#include "server/core/server_state.h"
#include "server/core/settings.h"
#include "server/core/users.h"
#include "platform/websrv/websrv.h"
#include "server/webapps/soap.h"
#include "server/webapps/soap_update_check.h"
#include "tools/testkit/ports.h"
#include "server/webapps/tests/soap_server.h"

namespace fs = std::filesystem;
using namespace nv;
using namespace soap_test;

namespace {

// ---- in-process: the frame ----------------------------------------------------

std::string g_seen;  // what the echo handler received

XMLRPC_VALUE echo_handler(XMLRPC_REQUEST request, soap_call_context&) {
  XMLRPC_VALUE params = soap_params(request);
  g_seen = soap_get_string(params, "text").value_or("<none>");
  // Folds both typed getters into one string a test can search for: an int count of 7 with an
  // exact that is no boolean gives "7/f", no count with a true boolean gives "0/t".
  std::string kinds =
      std::to_string(soap_get_int(params, "count")) + "/" + (soap_get_bool(params, "exact") ? "t" : "f");
  XMLRPC_VALUE reply = XMLRPC_CreateVector("response", xmlrpc_vector_struct);
  // The text goes in with its explicit size, while the length 0 given for kinds makes the library
  // measure the C string itself.
  XMLRPC_VectorAppendString(reply, "text", g_seen.c_str(), static_cast<int>(g_seen.size()));
  XMLRPC_VectorAppendString(reply, "kinds", kinds.c_str(), 0);
  return reply;
}

// A null reply is a legal result, no fault: the frame then writes an empty response element. The
// bounds test uses this handler too, since its parameters need only be parsed, never read.
XMLRPC_VALUE nothing_handler(XMLRPC_REQUEST, soap_call_context&) { return nullptr; }

// Builds the nested shape the array test looks at: three unnamed structs in a typed array, each
// with an empty typed array and a binary value. Every value is added to its parent, so the
// returned contacts value holds the whole tree.
XMLRPC_VALUE three_handler(XMLRPC_REQUEST, soap_call_context&) {
  XMLRPC_VALUE contacts = soap_array_new("contacts", "ContactObject");
  for (int i = 0; i < 3; ++i) {
    XMLRPC_VALUE c = XMLRPC_CreateVector(nullptr, xmlrpc_vector_struct);
    XMLRPC_VectorAppendString(c, "id", std::to_string(i + 1).c_str(), 0);
    XMLRPC_AddValueToVector(c, soap_array_new("communications", "CommunicationObject"));
    // Five bytes with a zero in the fourth place. The explicit length carries the value past that
    // zero; measured as a C string it would end after GIF, and the expected base64 text R0lGAHg=
    // could not come out.
    XMLRPC_VectorAppendBase64(c, "image", "GIF\0x", 5);
    XMLRPC_AddValueToVector(contacts, c);
  }
  return contacts;
}

// Runs request texts through the SOAP frame in the test's own process, without HTTP. Each test
// gets a new server object with four methods, and TearDown destroys it, so methods a test
// registers on top do not reach the next one.
class Frame : public ::testing::Test {
 protected:
  void SetUp() override {
    soap_server_create();
    // The object can be null: with "variant:soap" at 0 none is created. The fatal assertion then
    // ends SetUp before the registrations use the pointer, and the test body does not run.
    soap_server* s = soap_server_get();
    ASSERT_NE(s, nullptr);
    soap_server_register(s, "add", soap_method_add);
    soap_server_register(s, "echo", echo_handler);
    soap_server_register(s, "nothing", nothing_handler);
    soap_server_register(s, "three", three_handler);
  }
  void TearDown() override { soap_server_destroy(); }
  // Hands the text over with a loopback address as the caller. If no reply comes back the test is
  // marked failed and an empty string returned, so later searches fail as well instead of reading
  // an empty optional.
  std::string call(const std::string& text) {
    soap_call_context context;
    context.remote_addr = "127.0.0.1";
    std::optional<std::string> reply = wsx_soap_handle_request(text, context);
    EXPECT_TRUE(reply.has_value());
    return reply ? *reply : "";
  }
};

// The rows trace the sum: 2 and 3.7 give 5 because the double is cut to 3; an untyped 3 is a
// string and adds nothing, so 2 remains; -4 and 1 give -3 because the third parameter c is not
// looked at.
TEST_F(Frame, AddTruncatesDoublesAndIgnoresOtherTypes) {
  struct Case {
    const char* params;
    const char* sum;
  } cases[] = {
      {"<a xsi:type=\"xsd:int\">2</a><b xsi:type=\"xsd:double\">3.7</b>", "5"},
      {"<a xsi:type=\"xsd:int\">2</a><b>3</b>", "2"},
      {"<a xsi:type=\"xsd:int\">-4</a><b xsi:type=\"xsd:int\">1</b><c xsi:type=\"xsd:int\">100</c>", "-3"},
  };
  for (const Case& c : cases)
    EXPECT_NE(body_of(call(envelope("add", c.params)))
                  .find("<addResponse>\n   <xsd:int>" + std::string(c.sum) + "</xsd:int>\n"),
              std::string::npos)
        << c.params;
}

TEST_F(Frame, NamesWithoutLetterCaseAndTypedGetters) {
  // Method and parameter names match in any letter case; an untyped leaf is
  // a string, an int "exact" is not a boolean.
  std::string reply = call(envelope("ECHO",
                                    "<TEXT>hi</TEXT><count xsi:type=\"xsd:int\">7</count>"
                                    "<exact xsi:type=\"xsd:int\">1</exact>"));
  EXPECT_EQ(g_seen, "hi");
  // The response element repeats the method name as the caller spelled it, not as it was
  // registered: a call of ECHO gets ECHOResponse although the handler is registered as "echo".
  EXPECT_NE(reply.find("<ECHOResponse>"), std::string::npos) << reply;
  EXPECT_NE(reply.find("<kinds xsi:type=\"xsd:string\">7/f</kinds>"), std::string::npos) << reply;
  call(envelope("echo", "<exact xsi:type=\"xsd:boolean\">true</exact><count>7</count>"));
  // No text parameter was sent this time, so the marker must have replaced the "hi" of the call
  // before; g_seen outlives a single call.
  EXPECT_EQ(g_seen, "<none>");
  // Other prefixes for the same namespaces work.
  std::string other =
      "<e:Envelope xmlns:e=\"http://schemas.xmlsoap.org/soap/envelope/\" "
      "xmlns:i=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:s=\"http://www.w3.org/2001/XMLSchema\">"
      "<e:Body><m:echo xmlns:m=\"urn:x\"><text>x</text><exact i:type=\"s:boolean\">1</exact></m:echo></e:Body>"
      "</e:Envelope>";
  EXPECT_NE(call(other).find("<kinds xsi:type=\"xsd:string\">0/t</kinds>"), std::string::npos);
}

// A text reaches the method as the UTF-8 it came in, every character kept
// (one no single-byte set holds too), and goes back the same.
TEST_F(Frame, TextIsUtf8OnTheWireAndInside) {
  // The sample mixes characters of two and three UTF-8 bytes with two escaped markup characters.
  // Inside the handler the entities must be plain characters, on the way out they must be entities
  // again, while the other bytes stay as they were.
  std::string reply = call(envelope("echo", "<text>\xC3\xA4 \xE2\x82\xAC \xE4\xB8\xAD \xC2\xA4 &lt;&amp;</text>"));
  EXPECT_EQ(g_seen, "\xC3\xA4 \xE2\x82\xAC \xE4\xB8\xAD \xC2\xA4 <&");
  EXPECT_NE(reply.find("<text xsi:type=\"xsd:string\">\xC3\xA4 \xE2\x82\xAC \xE4\xB8\xAD \xC2\xA4 &lt;&amp;</text>"),
            std::string::npos)
      << reply;
}

TEST_F(Frame, FaultsAndTheirCodes) {
  struct Case {
    std::string request;
    const char* faultstring;
    const char* faultcode;
  } cases[] = {
      {envelope("nosuch", ""), "server error. method not found.\n\nnosuch", "SOAP-ENV:Client"},
      {"<a><b></a>", "parse error. not well formed.\n\nerror occurred at line 1, column 8, byte index 8",
       "SOAP-ENV:Client"},
      {envelope("echo", "<text>\xC3(</text>"),
       "parse error. invalid character for encoding\n\nerror occurred at line 2, column ", "SOAP-ENV:Client"},
  };
  // The expected fault text is compared as a prefix, without its closing tag, so a row may stop
  // early, as the last one does before the column number. In the second row index 8, counted from
  // 0, is the name in the closing tag that does not match. In the third, the byte C3 opens a
  // two-byte sequence that the bracket after it cannot complete.
  for (const Case& c : cases) {
    std::string reply = call(c.request);
    EXPECT_NE(reply.find("<faultstring xsi:type=\"xsd:string\">" + std::string(c.faultstring)), std::string::npos)
        << reply;
    EXPECT_NE(reply.find("<faultcode xsi:type=\"xsd:string\">" + std::string(c.faultcode) + "</faultcode>"),
              std::string::npos)
        << reply;
    // In the schema's order: faultcode, then faultstring, the last child.
    EXPECT_TRUE(
        std::regex_search(reply, std::regex("<SOAP-ENV:Fault>\\s*<faultcode[^<]*</faultcode>\\s*<faultstring[^<]*"
                                            "</faultstring>\\s*</SOAP-ENV:Fault>")))
        << reply;
  }
  // The fault setter takes the address of the value pointer, so the code is read from whatever
  // slot points to afterwards, and that value is what the test must release.
  XMLRPC_VALUE slot = XMLRPC_CreateValueInt("x", 1);
  soap_set_fault(&slot, "invalid login");
  EXPECT_EQ(XMLRPC_GetValueFaultCode(slot), -32500);
  XMLRPC_CleanupValue(slot);
}

// Nesting and element count are bounded before the tree is built; at the
// bounds a request is still read.
TEST_F(Frame, DepthAndElementBoundsAreParseFaults) {
  // Wraps a single text in the given number of elements, one inside the other; together with
  // Envelope, Body and the method the request is depth + 3 levels deep.
  auto nested = [](int depth) {
    std::string d;
    for (int i = 0; i < depth; ++i) d += "<v>";
    d += "1";
    for (int i = 0; i < depth; ++i) d += "</v>";
    return d;
  };
  // Puts the given number of empty elements side by side in one list, so the element count grows
  // while the depth stays at five levels.
  auto many = [](std::size_t count) {
    std::string d;
    for (std::size_t i = 0; i < count; ++i) d += "<e/>";
    return "<list>" + d + "</list>";
  };
  // Envelope, Body and the method are three levels; with the list four
  // elements besides its items.
  const std::size_t outside = 4;
  // The rows sit on both sides of each bound: depth soap_max_depth - 3 plus three outer levels is
  // exactly the maximum and is read, one more is refused. In the same way soap_max_elements - 4
  // items plus the four outer elements just fit. The depth of 50000 shows that a request far past
  // the bound also ends in an ordinary fault.
  struct Case {
    std::string params;
    const char* fault;  // null: read
  } cases[] = {
      {nested(soap_max_depth - 3), nullptr},
      {nested(soap_max_depth - 2), "elements nested too deep"},
      {nested(50000), "elements nested too deep"},
      {many(soap_max_elements - outside), nullptr},
      {many(soap_max_elements - outside + 1), "too many elements"},
  };
  for (const Case& c : cases) {
    std::string reply = call(envelope("nothing", c.params));
    if (!c.fault) {
      EXPECT_EQ(reply.find("faultstring"), std::string::npos) << reply.substr(0, 400);
      continue;
    }
    // Line, column and byte index are left open in the pattern because they depend on where in the
    // text the bound is passed; the wording around them and the reason at the end are fixed.
    EXPECT_TRUE(
        std::regex_search(reply, std::regex("<faultstring xsi:type=\"xsd:string\">parse error. not well "
                                            "formed.\n\nerror occurred at line [0-9]+, column [0-9]+, byte index "
                                            "[0-9]+: " +
                                            std::string(c.fault) + "</faultstring>")))
        << reply.substr(0, 600);
  }
}

// A request as text: its method, its fault or each value with its name,
// type and content, nested.
void dump_value(XMLRPC_VALUE v, std::string& out) {
  // A value without a name is written as "-", so it can be told from a named one. The type number
  // always follows, which is why two values with equal content but different types give different
  // text.
  const char* id = XMLRPC_GetValueID(v);
  out += "{" + std::string(id ? id : "-") + ":" + std::to_string(XMLRPC_GetValueType(v));
  if (XMLRPC_GetValueType(v) == xmlrpc_vector) {
    out += "/" + std::to_string(XMLRPC_GetVectorType(v));
    // The library keeps the position of such a walk in the vector itself. Descending into a child
    // moves only the child's position, so the recursion does not disturb the loop of its parent.
    for (XMLRPC_VALUE kid = XMLRPC_VectorRewind(v); kid; kid = XMLRPC_VectorNext(v)) dump_value(kid, out);
  } else if (XMLRPC_GetValueType(v) == xmlrpc_int || XMLRPC_GetValueType(v) == xmlrpc_boolean) {
    // Int and boolean are read through the same getter; only the type number written before tells
    // a true from a 1.
    out += "=" + std::to_string(XMLRPC_GetValueInt(v));
  } else if (XMLRPC_GetValueType(v) == xmlrpc_double) {
    out += "=" + std::to_string(XMLRPC_GetValueDouble(v));
  } else if (const char* text = XMLRPC_GetValueString(v)) {
    // The length comes from the value and not from a terminator, so decoded base64 content with
    // zero bytes is compared in full.
    out += "=" + std::string(text, static_cast<std::size_t>(XMLRPC_GetValueStringLen(v)));
  }
  out += "}";
}

// Takes the request over and frees it, so a caller can pass a parser's result straight in and must
// not use it afterwards. A parser that returns nothing gives "null", which makes two parsers that
// both return nothing compare equal.
std::string dump(XMLRPC_REQUEST request) {
  if (!request) return "null";
  const char* method = XMLRPC_RequestGetMethodName(request);
  std::string out = std::string("method ") + (method ? method : "-") + " ";
  // Error and data are each written if present, so a fault that one reader reports and the other
  // does not shows up as a difference.
  if (XMLRPC_VALUE error = XMLRPC_RequestGetError(request)) dump_value(error, out);
  if (XMLRPC_VALUE data = XMLRPC_RequestGetData(request)) dump_value(data, out);
  soap_request_free(request);
  return out;
}

// The direct reading of plain documents gives what the XML library gives,
// value for value, and leaves every other document to it: the golden
// requests and the fuzz corpus, and the shapes at the edge of plain.
TEST(WireRead, DirectReadingGivesWhatTheLibraryGives) {
  std::vector<std::string> documents;
  for (const char* folder : {"/server/webapps/tests/soap_golden", "/server/webapps/tests/corpus/soap_xml"})
    for (const auto& entry : fs::directory_iterator(std::string(NV_SOURCE_DIR) + folder))
      if (entry.path().extension() != ".md") documents.push_back(read_file(entry.path()));
  // The head declares the prefixes S, xsi, xsd and E, so the short fragments below can use them
  // and still form complete documents once head and tail are put around them.
  const std::string head =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<S:Envelope xmlns:S=\"http://schemas.xmlsoap.org/soap/envelope/\" "
      "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
      "xmlns:E=\"http://schemas.xmlsoap.org/soap/encoding/\"><S:Body><m>";
  const std::string tail = "</m></S:Body></S:Envelope>";
  // Many fragments are wrong on purpose. Among the character references, 1114112 is hex 110000,
  // one past the last Unicode code point, D800 is a surrogate and FFFE is outside the characters
  // XML allows, while 1F600 is valid and needs four UTF-8 bytes.
  const char* params[] = {
      // entities, character references, white space, empty elements
      "<t>&lt;&gt;&amp;&quot;&apos; &#65;&#x42;&#xe4;&#8364;&#x1F600;</t><u/><v></v><w> </w>", "<t>a &#0; b</t>",
      "<t>&#xD800;</t>", "<t>&#xFFFE;</t>", "<t>&#1114112;</t>", "<t>&#;</t>", "<t>&#x;</t>", "<t>&nbsp;</t>",
      "<t>&amp</t>", "<t>a\r\nb</t>", "<t>a\rb</t>", "<t>\x01</t>", "<t>a]]>b</t>", "<t>a]>b</t>",
      "<t>\xEF\xBF\xBF</t>", "<t>\xEF\xBF\xBD</t>", "<t>tab\there</t>",
      // types: by xsi:type, by arrayType, by the element's name, unknown, a scalar with elements inside
      "<i xsi:type=\"xsd:int\">-12</i><b xsi:type='xsd:boolean'>1</b><d xsi:type=\"xsd:double\">2.5</d>"
      "<p xsi:type=\"E:base64\">R0lG</p><a E:arrayType=\"xsd:int[2]\"><xsd:int>1</xsd:int><xsd:int>2</xsd:int></a>",
      "<s xsi:type=\"xsd:string\">x<k>y</k>z</s><n xsi:type=\"q:int\" "
      "xmlns:q=\"http://www.w3.org/2001/XMLSchema\">7</n>",
      "<s><k>1</k> text <l><m>2</m></l></s><a xsi:type=\"E:Array\"><item><x>1</x></item><item>2</item></a>",
      "<o xsi:type=\"xsd:unknown\"><k>1</k></o><y:z xmlns:y=\"urn:y\">v</y:z><x xmlns=\"urn:d\" xsi:type=\"int\">3</x>",
      // attributes: quotes, spacing, repeated, without space, entities, white space and markup in values
      "<t a = 'x' b=\"y\" >v</t>", "<t a=\"1\" a=\"2\">v</t>", "<t a=\"1\"b=\"2\">v</t>", "<t a=\"&amp;\">v</t>",
      "<t a=\"x\ty\">v</t>", "<t a=\"x\ny\">v</t>", "<t a=\"<\">v</t>", "<t a=x>v</t>", "<t a>v</t>",
      "<t xmlns:=\"urn:x\">v</t>", "<t xsi:type=\"xsd:int\" xmlns:xsi=\"urn:other\">5</t>",
      // markup the direct reading leaves alone, and mistakes
      "<!-- c --><t>v</t>", "<t><![CDATA[<x>]]></t>", "<?pi x?><t>v</t>", "<t>v</u>", "<t>v</t ><u>w</u >", "<t>v",
      "<1t>v</1t>", "<t.-x>v</t.-x>", "<\xC3\xA4>v</\xC3\xA4>", "<t>v</tt>", "<tt>v</t>"};
  for (const char* p : params) documents.push_back(head + p + tail);
  // These are whole documents because their point lies outside the method element: the XML
  // declaration and its spelling, content after the root, a byte order mark, a document type, a
  // second Body or none with content. The ISO-8859-1 one holds a lone byte E4, which is not valid
  // UTF-8.
  for (const char* whole :
       {"",
        " ",
        "<a/>",
        "<a></a> x",
        "<a></a><b/>",
        "<?xml?><a/>",
        "<?xml ?><a/>",
        "<?xml version=\"1.0\" ?><a/>",
        "<?xml version=\"1.1\"?><a/>",
        "<?xml version='1.0'?><a/>",
        "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>\xE4</a>",
        "<?xml version=\"1.0\" standalone=\"yes\"?><a/>",
        "<?xml version=\"1.0\"standalone=\"yes\"?><a/>",
        "<?xml encoding=\"UTF-8\"?><a/>",
        "\n<?xml version=\"1.0\"?><a/>",
        "<!DOCTYPE a [<!ENTITY e \"x\">]><a>&e;</a>",
        "\xEF\xBB\xBF<a/>",
        "<S:Envelope xmlns:S=\"u\"><S:Header><m/></S:Header><S:Body/><S:Body><m><x>1</x></m></S:Body></S:Envelope>",
        "<E><Body><m><x>1</x></m><n><y>2</y></n></Body></E>",
        "<E><Body> </Body></E>"})
    documents.push_back(whole);
  // Only agreement is asked for, no particular result: a broken document passes when both readers
  // give the same fault with the same text. The library's reading is the reference, so a new edge
  // case needs just another entry in the lists and no expected value.
  for (const std::string& d : documents)
    EXPECT_EQ(dump(soap_request_parse_xml(d.data(), d.size())),
              dump(soap_request_parse_xml_by_library(d.data(), d.size())))
        << d.substr(0, 300);
}

TEST_F(Frame, EmptyResponseArraysAndTheReplyHeader) {
  std::string reply = call(envelope("nothing", ""));
  // A search backwards from position 0 can match only at the start, so this checks that the reply
  // opens with these header lines; the header is part of the string the frame returns.
  EXPECT_EQ(reply.rfind("Content-Type: text/xml; charset=utf-8\nPragma: no-cache\n", 0), 0u) << reply;
  EXPECT_NE(reply.find("\nContent-length: "), std::string::npos);
  EXPECT_NE(reply.find("<nothingResponse></nothingResponse>"), std::string::npos) << reply;
  reply = call(envelope("three", ""));
  EXPECT_NE(reply.find("<contacts xsi:type=\"SOAP-ENC:Array\" SOAP-ENC:arrayType=\"xsd1:ContactObject[3]\">"),
            std::string::npos)
      << reply;
  EXPECT_NE(reply.find("SOAP-ENC:arrayType=\"xsd1:CommunicationObject[0]\"></communications>"), std::string::npos);
  EXPECT_NE(reply.find("<image xsi:type=\"SOAP-ENC:base64\">R0lGAHg=</image>"), std::string::npos);
  std::size_t items = 0;
  // The structs were added without a name and come out as item elements. The empty communications
  // arrays add none, so the count must be the three contacts.
  for (std::size_t at = reply.find("<item>"); at != std::string::npos; at = reply.find("<item>", at + 1)) ++items;
  EXPECT_EQ(items, 3u);
}

// Uses no fixture, since Frame's SetUp requires a server object. The setting has to be in place
// before soap_server_create, which then makes none, and the request handler returns no value at
// all, which is different from a fault reply.
TEST(FrameOff, NoServerObjectNoService) {
  settings_load((fs::temp_directory_path() / ("nv_soap_none_" + std::to_string(getpid()) + ".ini")).string());
  settings_set("variant:soap", "0");
  soap_server_create();
  EXPECT_EQ(soap_server_get(), nullptr);
  soap_call_context context;
  EXPECT_FALSE(wsx_soap_handle_request(envelope("add", ""), context).has_value());
  // Drops the loaded settings with the "0" in them, as other tests in this process expect
  // soap_server_create to make an object.
  settings_free();
}

// A session stays valid only while its user can log in with the password
// it was made with.
TEST_F(Frame, ValidationFollowsThePassword) {
  // Adds the session methods to the server object the fixture made, then builds a user list and a
  // session manager in memory. The global server state gets plain pointers to both, while the
  // local variables stay their owners.
  soap_register_session_methods(soap_server_get());
  auto users = user_list_new("");
  user_object* anna = user_list_add(*users, "anna", nullptr);
  user_set_password(*anna, "secret");
  auto sessions = session_manager_new();
  sessions->users = users.get();
  server().users = users.get();
  server().sessions = sessions.get();
  std::string reply = call(envelope("norviaCreateSession", "<user>anna</user><pwd>secret</pwd>"));
  std::size_t at = reply.find("<sid xsi:type=\"xsd:string\">");
  ASSERT_NE(at, std::string::npos) << reply;
  // The opening tag found above is 27 characters long, so the session id starts right behind it;
  // the id itself is 32 characters.
  std::string sid = reply.substr(at + 27, 32);
  std::string validate = envelope("norviaValidateSession", "<sid>" + sid + "</sid>");
  EXPECT_NE(call(validate).find(">true</valid>"), std::string::npos);
  // The same id is asked about after each change. It turns false with the new password and true
  // again with the old one, so a failed validation must not remove the session: the answer is
  // worked out anew each time from the user's current password.
  user_set_password(*anna, "changed");
  EXPECT_NE(call(validate).find(">false</valid>"), std::string::npos);
  user_set_password(*anna, "secret");
  EXPECT_NE(call(validate).find(">true</valid>"), std::string::npos);
  anna->deleted = true;
  user_list_purge(*users);
  EXPECT_NE(call(validate).find(">false</valid>"), std::string::npos);
  // Both objects end with this function, so the global pointers are cleared first; otherwise they
  // would point to freed memory for whatever runs next.
  server().users = nullptr;
  server().sessions = nullptr;
}

// ---- the update check ----------------------------------------------------------

class UpdateCheck : public ::testing::Test {
 protected:
  // The process id in the name keeps parallel runs apart, and the directory is removed first in
  // case an earlier run left files in it. The "var-dir" value points the update check at this
  // directory, where it finds update.xml and the updates folder.
  void SetUp() override {
    dir = fs::temp_directory_path() / ("nv_soap_update_" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "updates");
    xi_config_set("nvsock:var-dir", dir.c_str());
    settings_load((dir / "nvsock.ini").string());
  }
  // Resets the configured directory before deleting it, since that value is global to the process
  // and would otherwise name a directory that no longer exists.
  void TearDown() override {
    settings_free();
    xi_config_set("nvsock:var-dir", "");
    fs::remove_all(dir);
  }
  // The stream is a temporary and closes at the end of the statement, so the text is fully on disk
  // before the check reads it.
  void description(const std::string& text) { std::ofstream(dir / "update.xml") << text; }
  fs::path dir;
};

// Code 1 stands for a missing or malformed file, 3 for a description without a usable entry for
// the system, 0 for success. In the fifth row the "lin" entry is passed over and the info marked
// "de" wins over the unmarked ones before and after it; in the last row no info is marked "en", so
// the unmarked one is taken. The mode words autoinfo and auto come out as 1 and 2.
TEST_F(UpdateCheck, DescriptionTable) {
  struct Case {
    const char* file;  // null: none
    const char* os;
    const char* lng;
    int code;
    const char* pattern;
    const char* info;
    int mode;
  } cases[] = {
      {nullptr, "win", "de", 1, "", "", 0},
      {"<u><match", "win", "de", 1, "", "", 0},
      {"<u/>", "win", "de", 3, "", "", 0},
      {"<u><match os=\"win\"><mode>auto</mode><pattern>p</pattern></match></u>", "win", "de", 3, "", "", 0},
      {"<u><match os=\"lin\"><pattern>l</pattern></match><match os=\"win\"><pattern>w{VMAJ}</pattern>"
       "<mode>autoinfo</mode><info></info><info>first</info><info lng=\"de\">\xE2\x82\xAC de</info>"
       "<info>later</info></match></u>",
       "win", "de", 0, "w{VMAJ}", "\xE2\x82\xAC de", 1},  // UTF-8, as the file and the reply hold it
      {"<u><match os=\"win\"><pattern>w</pattern><mode>auto</mode><info>first</info></match></u>", "win", "en", 0, "w",
       "first", 2},
  };
  for (const Case& c : cases) {
    // Removed before every row, so a row without a file does not see the description of the row
    // before.
    fs::remove(dir / "update.xml");
    if (c.file) description(c.file);
    std::string pattern, info;
    int mode = -1;
    EXPECT_EQ(update_check_read_description("", c.os, c.lng, &pattern, &info, &mode), c.code)
        << (c.file ? c.file : "-");
    // The outputs are compared only after success; for the other codes the table makes no promise
    // about them. The mode starts at -1, a value no row expects, so a mode left unset is noticed.
    if (c.code != 0) continue;
    EXPECT_EQ(pattern, c.pattern);
    EXPECT_EQ(info, c.info);
    EXPECT_EQ(mode, c.mode);
  }
}

TEST_F(UpdateCheck, FileTable) {
  // Three names fit the pattern below. The other two carry the higher version 3.9.9 but lack the
  // hyphens or the ending the pattern asks for, so they must not be offered.
  for (const char* name : {"nvdesk-olvek-3.3.21.exe", "nvdesk-olvek-3.4.0.exe", "nvdesk-dorvu-3.4.0.exe",
                           "nvdesk 3.9.9.exe", "other-3.9.9.bin"})
    std::ofstream(dir / "updates" / name) << name;
  const std::string pattern = "nvdesk-{OEM}-{VMAJ}.{VMIN}.{VREV}.exe";
  struct Case {
    const char* client;
    int code;
    const char* url;
    const char* version;
  } cases[] = {
      {"3.3.20", 4, "http://h/updates/nvdesk-dorvu-3.4.0.exe", "3.4.0"},
      {"3.3.20.1", 4, "http://h/updates/nvdesk-dorvu-3.4.0.exe", "3.4.0"},
      {"3.4.0", 5, "", ""},
      {"3.3", 6, "", ""},
      {"x", 6, "", ""},
  };
  for (const Case& c : cases) {
    // New strings for each row, so the empty values expected with codes 5 and 6 cannot be hidden
    // by a result left from an earlier row.
    std::string url, version;
    EXPECT_EQ(update_check_find_file("win", pattern, c.client, "http://h/", &url, &version), c.code) << c.client;
    EXPECT_EQ(url, c.url) << c.client;
    EXPECT_EQ(version, c.version) << c.client;
  }
  // Names in the url are percent-encoded.
  std::string url, version;
  // This pattern has a space and ends in the OEM placeholder, so it fits "nvdesk 3.9.9.exe" with
  // "exe" in that place; the space must appear as %20 in the url.
  EXPECT_EQ(update_check_find_file("win", "nvdesk {VMAJ}.{VMIN}.{VREV}.{OEM}", "3.3.20", "http://h/", &url, &version),
            4);
  EXPECT_EQ(url, "http://h/updates/nvdesk%203.9.9.exe");
  // A fixed url for the os wins over the files.
  settings_set("update:url_win", "http://elsewhere/setup.exe");
  EXPECT_EQ(update_check_find_file("win", pattern, "3.3.20", "http://h/", &url, &version), 100);
  EXPECT_EQ(url, "http://elsewhere/setup.exe");
}

// ---- a real nvsock ------------------------------------------------------------

// Each golden request, in name order against one server, gives its golden
// reply. "@SID@" in a request stands for a session of anna made first. With
// NV_SOAP_GOLDEN_WRITE set the replies are written instead (to renew them;
// review the difference before committing).
TEST_F(Server, GoldenEnvelopes) {
  std::vector<fs::path> requests;
  for (const auto& entry : fs::directory_iterator(golden_dir()))
    if (entry.path().filename().string().ends_with(".request.xml")) requests.push_back(entry.path());
  // A directory is listed in no fixed order. As the requests run against one server, an earlier
  // one can change what a later one sees, so the order has to be the same on every run.
  std::sort(requests.begin(), requests.end());
  ASSERT_FALSE(requests.empty());
  std::string sid = sid_of(call("norviaCreateSession", login("anna", "secret")));
  ASSERT_EQ(sid.size(), 32u);
  bool write = std::getenv("NV_SOAP_GOLDEN_WRITE") != nullptr;
  for (const fs::path& request : requests) {
    std::string name = request.filename().string();
    std::string stem = name.substr(0, name.size() - std::string(".request.xml").size());
    fs::path reply = request.parent_path() / (stem + ".reply.xml");
    std::string text = std::regex_replace(read_file(request), std::regex("@SID@"), sid);
    // Golden files hold the masked form, since the reply is masked before it is written or
    // compared; the stored text is compared just as it is.
    std::string got = masked(post(text));
    // The stream closes at the end of the statement, so in write mode the comparison below reads
    // what was just written and passes. Without write mode a request that has no reply file stops
    // the test at the existence check.
    if (write) std::ofstream(reply, std::ios::binary) << got;
    ASSERT_TRUE(fs::exists(reply)) << stem;
    EXPECT_EQ(got, read_file(reply)) << stem;
  }
  // Every golden file is well-formed, except the malformed requests.
  std::string files;
  for (const auto& entry : fs::directory_iterator(golden_dir()))
    if (entry.path().extension() == ".xml" && entry.path().filename().string().find("malformed") == std::string::npos)
      files += " '" + entry.path().string() + "'";
  // The exit code is printed behind the tool's messages, so the expected string demands both
  // success and silence.
  EXPECT_EQ(run("xmllint --noout" + files + " 2>&1; echo rc=$?"), "rc=0\n");
}

TEST_F(Server, ReplyHeaderAndStatus) {
  // The option -i makes curl put the response header in front of the body. The request names an
  // unknown method, so the status line below also shows that a fault travels with status 200.
  std::string reply = post(envelope("nosuch", ""), "-i");
  EXPECT_EQ(reply.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << reply;
  EXPECT_NE(reply.find("\r\nContent-length: "), std::string::npos) << reply;
  EXPECT_NE(reply.find("\r\nContent-Type: text/xml; charset=utf-8\r\n"), std::string::npos);
  EXPECT_NE(reply.find("\r\nPragma: no-cache\r\n"), std::string::npos);
  // The search is case-sensitive: the length header is spelled with a small l, and a second one in
  // the usual spelling must not be there beside it.
  EXPECT_EQ(reply.find("Content-Length"), std::string::npos);
  // An empty body is not a request.
  EXPECT_EQ(run("curl -s -o /dev/null -w '%{http_code}' -m 10 -X POST " + url("/soap")), "404");
}

// User and password go into the XML as they are, so callers must pass text without markup
// characters.
std::string create(const char* user, const char* password) {
  return envelope("norviaCreateSession", std::string("<user>") + user + "</user><pwd>" + password + "</pwd>");
}

TEST_F(Server, SessionsFollowTheLogin) {
  std::string sid = sid_of(post(create("anna", "secret")));
  ASSERT_EQ(sid.size(), 32u);
  std::string validate = envelope("norviaValidateSession", "<SID>" + sid + "</SID>");
  EXPECT_NE(post(validate).find("<valid xsi:type=\"xsd:boolean\">true</valid>"), std::string::npos);
  // The session logs in for other methods.
  EXPECT_NE(post(envelope("norviaGetUserList", "<sid>" + sid + "</sid>")).find("<xsd:string>anna</xsd:string>"),
            std::string::npos);

  // A wrong password creates no session, evicts none, and after a few
  // attempts the address is refused even with the right one.
  for (int i = 0; i < 5; ++i) {
    // A refused login is an ordinary reply with valid set to false and no id; the test reads both,
    // so neither can change alone.
    std::string reply = post(create("anna", "wrong"));
    EXPECT_EQ(sid_of(reply), "");
    EXPECT_NE(reply.find("<valid xsi:type=\"xsd:boolean\">false</valid>"), std::string::npos);
  }
  EXPECT_NE(post(validate).find("<valid xsi:type=\"xsd:boolean\">true</valid>"), std::string::npos);
  EXPECT_EQ(sid_of(post(create("anna", "secret"))), "");
}

// A look-up (answered from the web server's thread when the kernel idles)
// sees at once what the kernel's thread did to the sessions and the login
// limits just before: a session ended by the account's share is refused by
// the very next look-up, and the look-ups' wrong passwords are counted like
// the logins' until the right one is refused too.
TEST_F(Server, LookUpsFollowTheSessionsAndTheLoginLimit) {
  // The credentials are a ready piece of XML, either a session id or a user with password, so one
  // look-up serves both ways of logging in. The name is the UTF-8 form of "Mü".
  auto lookup = [&](const std::string& credentials) {
    return post(envelope("contactLookupByName", credentials + str("name", "M\xc3\xbc")));
  };
  const std::string hit = "<id xsi:type=\"xsd:string\">1</id>";
  const std::string refused = "invalid login";
  std::vector<std::string> sids;
  // The loop runs once more than an account's share of sessions; with a share of 3 it would make
  // four. The last login pushes out the oldest, so the first id must be refused while the last
  // still works.
  for (std::size_t i = 0; i <= nv::session_logged_in_per_account; ++i) {
    sids.push_back(sid_of(post(create("anna", "secret"))));
    ASSERT_EQ(sids.back().size(), 32u);
  }
  EXPECT_NE(lookup(str("sid", sids.front())).find(refused), std::string::npos);
  EXPECT_NE(lookup(str("sid", sids.back())).find(hit), std::string::npos);
  // Shows that the right password works before the wrong ones are sent, so the refusal after them
  // can only come from the counted failures.
  EXPECT_NE(lookup(login("anna", "secret")).find(hit), std::string::npos);
  for (int i = 0; i < 5; ++i) EXPECT_NE(lookup(login("anna", "wrong")).find(refused), std::string::npos);
  EXPECT_NE(lookup(login("anna", "secret")).find(refused), std::string::npos);
  // The failures were made through look-ups, yet creating a session is refused too: both paths
  // must use the same count.
  EXPECT_EQ(sid_of(post(create("anna", "secret"))), "");
  // An open session presents no password: the limit leaves it alone.
  EXPECT_NE(lookup(str("sid", sids.back())).find(hit), std::string::npos);
}

TEST_F(Server, UpdateCheckOffersAFileTheServerServes) {
  fs::create_directories(dir / "updates");
  std::ofstream(dir / "update.xml") << "<update><match os=\"win\"><pattern>nvdesk-{OEM}-{VMAJ}.{VMIN}.{VREV}.exe"
                                       "</pattern><mode>auto</mode><info>new</info></match></update>";
  // The explicit length keeps the zero byte in the content, and binary mode keeps the bytes
  // unchanged, so the comparison at the end covers data that is not text.
  std::ofstream(dir / "updates" / "nvdesk-olvek-3.4.0.exe", std::ios::binary) << std::string("MZ\0\x01 binary", 10);
  std::string reply = post(envelope("norviaUpdateCheck",
                                    "<user>anna</user><pwd>secret</pwd><version>3.3.20</version>"
                                    "<os>win</os><lng>de</lng><oem>olvek</oem>"));
  std::string expected_url = url("/updates/nvdesk-olvek-3.4.0.exe");
  // The fields are searched as one piece, which fixes their order and indentation as well. The
  // client's 3.3.20 is below 3.4.0, hence code 4; the word auto gives mode 2, and the info without
  // a language serves the "de" client.
  EXPECT_NE(reply.find("<url xsi:type=\"xsd:string\">" + expected_url +
                       "</url>\n"
                       "    <info xsi:type=\"xsd:string\">new</info>\n"
                       "    <version xsi:type=\"xsd:string\">3.4.0</version>\n"
                       "    <mode xsi:type=\"xsd:int\">2</mode>\n"
                       "    <update_code xsi:type=\"xsd:int\">4</update_code>"),
            std::string::npos)
      << reply;
  // The offered address is really fetched. The word "same" is printed only if the download
  // succeeded and cmp found no difference, so an error page saved in place of the file fails too.
  EXPECT_EQ(run("curl -s -m 10 -o '" + (dir / "fetched").string() + "' " + expected_url + " && cmp '" +
                (dir / "fetched").string() + "' '" + (dir / "updates" / "nvdesk-olvek-3.4.0.exe").string() +
                "' && echo same"),
            "same\n");
}

TEST_F(Server, SettingsRoundTrip) {
  const std::string login = "<user>anna</user><pwd>secret</pwd><app>nvdesk</app>";
  // A null value leaves the value element out altogether, and saving such an item deletes the key;
  // an empty string would still send an element.
  auto item = [](const std::string& key, const char* value) {
    return "<item><key>" + key + "</key>" + (value ? "<value>" + std::string(value) + "</value>" : "") + "</item>";
  };
  // Three entries are saved: one with markup characters and a euro sign, one to be deleted later,
  // and one whose key has two colons. The second save sends its list without an array type, so
  // both forms have to be accepted.
  std::string save =
      envelope("norviaSaveSettings", login +
                                         "<settings xsi:type=\"SOAP-ENC:Array\" "
                                         "xmlns:SOAP-ENC=\"http://schemas.xmlsoap.org/soap/encoding/\">" +
                                         item("grp:k1", "&lt;a&amp;b&gt; \xE2\x82\xAC") + item("k2", "x") +
                                         item("a:b:c", "deep") + "</settings>");
  EXPECT_NE(post(save).find("<ok xsi:type=\"xsd:boolean\">true</ok>"), std::string::npos);
  std::string remove = envelope("norviaSaveSettings", login + "<settings>" + item("k2", nullptr) + "</settings>");
  EXPECT_NE(post(remove).find(">true</ok>"), std::string::npos);
  // Checked after a value with markup characters was saved, which would leave the file malformed
  // if it were written there unescaped.
  EXPECT_EQ(run("xmllint --noout '" + (dir / "users.xml").string() + "' 2>&1; echo rc=$?"), "rc=0\n");

  std::string loaded = post(envelope("norviaLoadSettings", login));
  EXPECT_NE(loaded.find("<key xsi:type=\"xsd:string\">grp:k1</key>\n"
                        "     <value xsi:type=\"xsd:string\">&lt;a&amp;b&gt; \xE2\x82\xAC</value>"),
            std::string::npos)
      << loaded;
  // The entry saved as "a:b:c" comes back under the key "a:b".
  EXPECT_NE(loaded.find("<key xsi:type=\"xsd:string\">a:b</key>"), std::string::npos);
  EXPECT_EQ(loaded.find(">k2<"), std::string::npos);
  // Two of the three saved entries remain, since k2 was deleted; the count in the array type must
  // follow.
  EXPECT_NE(loaded.find("SOAP-ENC:arrayType=\"xsd1:SettingEntry[2]\""), std::string::npos);
  // Another application sees none of them.
  EXPECT_NE(post(envelope("norviaLoadSettings", "<user>anna</user><pwd>secret</pwd><app>other</app>"))
                .find("xsd1:SettingEntry[0]"),
            std::string::npos);
}

class ServerSoapOff : public Server {
  const char* soap_setting() override { return "0"; }
};

TEST_F(ServerSoapOff, NoSoapPath) {
  // Only the status is printed, the body is thrown away. The request is a complete, valid call, so
  // the 405 comes from the missing path and not from the content; with the service on, an empty
  // body gives 404 instead.
  std::string code = run("curl -s -o /dev/null -w '%{http_code}' -m 10 -H 'Content-Type: text/xml' --data-binary '" +
                         envelope("add", "") + "' " + url("/soap"));
  // The static files answer: no application has the path.
  EXPECT_EQ(code, "405");
}

}  // namespace
