// The wire form of the SOAP service: requests parsed in one pass into an
// element tree with namespaces resolved by URI, replies written by our own
// element writer.
#include <expat.h>
extern "C" {
#include <xmlrpc-epi/base64.h>
}

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "server/core/charset.h"
#include "server/core/text_log.h"
#include "server/webapps/soap.h"

namespace nv {
namespace {

// ---- reading ----------------------------------------------------------------

std::string_view local_name(std::string_view name) {
  std::size_t colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

std::string_view prefix_of(std::string_view name) {
  std::size_t colon = name.find(':');
  return colon == std::string_view::npos ? std::string_view() : name.substr(0, colon);
}

// An element of a request as the parser reports it: its name as written
// (with its prefix), its attributes in order, the character data directly
// inside it (UTF-8) and its child elements.
struct node {
  std::string name;
  std::vector<std::pair<std::string, std::string>> attrs;
  std::string text;
  std::vector<std::unique_ptr<node>> kids;
  node* parent = nullptr;
};

// The namespace URI a prefix ("" for the default) stands for at an element.
std::string namespace_of(const node* element, std::string_view prefix) {
  std::string wanted = prefix.empty() ? "xmlns" : "xmlns:" + std::string(prefix);
  for (const node* e = element; e; e = e->parent)
    for (const auto& [key, value] : e->attrs)
      if (wanted == key) return value;
  return "";
}

bool is_xsi(const std::string& uri) { return uri == kXsiNs || uri == "http://www.w3.org/1999/XMLSchema-instance"; }
bool is_xsd(const std::string& uri) { return uri == kXsdNs || uri == "http://www.w3.org/1999/XMLSchema"; }

// The value of an attribute whose name's prefix stands for the namespace.
const char* namespaced_attribute(const node* element, std::string_view local, bool (*uri_matches)(const std::string&)) {
  for (const auto& [name, value] : element->attrs) {
    std::string_view key = name;
    if (local_name(key) != local || prefix_of(key).empty() || prefix_of(key) == "xmlns") continue;
    if (uri_matches(namespace_of(element, prefix_of(key)))) return value.c_str();
  }
  return nullptr;
}

enum class wire_type { none, string, integer, boolean, real, base64, array, structure };

// The wire type a qualified type name stands for (xsd:int, SOAP-ENC:base64, ...),
// resolved through its prefix's namespace.
wire_type type_named(const node* element, std::string_view qname) {
  std::string uri = namespace_of(element, prefix_of(qname));
  std::string_view name = local_name(qname);
  if (is_xsd(uri)) {
    if (name == "string") return wire_type::string;
    if (name == "int" || name == "i4" || name == "integer" || name == "long" || name == "short")
      return wire_type::integer;
    if (name == "boolean") return wire_type::boolean;
    if (name == "double" || name == "float" || name == "decimal") return wire_type::real;
    if (name == "base64Binary") return wire_type::base64;
  } else if (uri == kSoapEncodingNs) {
    if (name == "base64") return wire_type::base64;
    if (name == "Array") return wire_type::array;
    if (name == "string") return wire_type::string;
  }
  return wire_type::none;
}

// The type of an element: its xsi:type, an array by its arrayType, else the
// type its own name stands for.
wire_type declared_type(const node* element) {
  const char* type = namespaced_attribute(element, "type", is_xsi);
  if (type) return type_named(element, type);
  if (namespaced_attribute(element, "arrayType", [](const std::string& uri) { return uri == kSoapEncodingNs; }))
    return wire_type::array;
  // An element named by its type, as SOAP writers name the items of an
  // array (<xsd:int>10</xsd:int>).
  return prefix_of(element->name).size() > 0 ? type_named(element, element->name) : wire_type::none;
}

struct read_state {};

// The text of a request reaches the methods as it came, in UTF-8 (the
// parser delivers every document's text so, and malformed UTF-8 was
// refused before it).
const std::string& element_text(const node* element, read_state&) { return element->text; }

XMLRPC_VALUE value_of(const node* element, const char* id, read_state& state) {
  wire_type type = declared_type(element);
  const auto& kids = element->kids;
  if (type == wire_type::none) type = kids.empty() ? wire_type::string : wire_type::structure;
  switch (type) {
    case wire_type::array:
    case wire_type::structure: {
      XMLRPC_VALUE vector =
          XMLRPC_CreateVector(id, type == wire_type::array ? xmlrpc_vector_array : xmlrpc_vector_struct);
      for (const auto& kid : kids) {
        std::string name(local_name(kid->name));
        XMLRPC_AddValueToVector(vector, value_of(kid.get(), type == wire_type::array ? nullptr : name.c_str(), state));
      }
      return vector;
    }
    case wire_type::integer: return XMLRPC_CreateValueInt(id, std::atoi(element_text(element, state).c_str()));
    case wire_type::boolean: {
      std::string text = element_text(element, state);
      bool truth = (!text.empty() && (text[0] == 't' || text[0] == 'T')) || std::atof(text.c_str()) != 0;
      return XMLRPC_CreateValueBoolean(id, truth);
    }
    case wire_type::real: return XMLRPC_CreateValueDouble(id, std::atof(element_text(element, state).c_str()));
    case wire_type::base64: {
      const std::string& text = element->text;
      struct buffer_st decoded;
      base64_decode(&decoded, text.c_str(), static_cast<int>(text.size()));
      XMLRPC_VALUE v = XMLRPC_CreateValueBase64(id, decoded.data, decoded.offset);
      buffer_delete(&decoded);
      return v;
    }
    default: {
      std::string text = element_text(element, state);
      return XMLRPC_CreateValueString(id, text.c_str(), static_cast<int>(text.size()));
    }
  }
}

// Line, column and byte index of the first malformed UTF-8 byte.
void first_bad_byte(const char* text, std::size_t length, long* line, long* column, long* index) {
  *line = 1;
  *column = 0;
  std::size_t i = 0;
  while (i < length) {
    std::size_t take = 1;
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      take = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
      if (i + take > length || !utf8_valid(std::string_view(text + i, take))) break;
    }
    if (c == '\n') {
      ++*line;
      *column = 0;
    } else {
      ++*column;
    }
    i += take;
  }
  *index = static_cast<long>(i);
}

XMLRPC_VALUE parse_fault(int code, long line, long column, long index, const char* reason = nullptr) {
  char text[200];
  std::snprintf(text, sizeof text, "error occurred at line %ld, column %ld, byte index %ld%s%s", line, column, index,
                reason ? ": " : "", reason ? reason : "");
  return soap_fault_new(code, text);
}

// The one pass over the text checks that it is well-formed, counts elements
// and nesting, and builds the element tree. It stops at the first element
// over a bound: the value reader (which recurses) never sees such a
// document.
struct tree_reader {
  XML_Parser parser = nullptr;
  std::unique_ptr<node> root;  // the document element
  node* current = nullptr;
  std::size_t elements = 0;
  int depth = 0;
  const char* exceeded = nullptr;
};

void XMLCALL tree_start(void* data, const XML_Char* name, const XML_Char** attrs) {
  auto* reader = static_cast<tree_reader*>(data);
  if (++reader->depth > soap_max_depth)
    reader->exceeded = "elements nested too deep";
  else if (++reader->elements > soap_max_elements)
    reader->exceeded = "too many elements";
  if (reader->exceeded) {
    XML_StopParser(reader->parser, XML_FALSE);
    return;
  }
  auto element = std::make_unique<node>();
  element->name = name;
  for (const XML_Char** a = attrs; a && *a; a += 2) element->attrs.emplace_back(a[0], a[1]);
  element->parent = reader->current;
  node* made = element.get();
  if (reader->current)
    reader->current->kids.push_back(std::move(element));
  else
    reader->root = std::move(element);
  reader->current = made;
}

void XMLCALL tree_end(void* data, const XML_Char*) {
  auto* reader = static_cast<tree_reader*>(data);
  --reader->depth;
  if (reader->current) reader->current = reader->current->parent;
}

void XMLCALL tree_text(void* data, const XML_Char* text, int length) {
  auto* reader = static_cast<tree_reader*>(data);
  if (reader->current) reader->current->text.append(text, static_cast<std::size_t>(length));
}

// The parsers' hash salt: drawn once for the process (a fresh one per parser
// costs a system call per request), secret all the same.
unsigned long hash_salt() {
  static const unsigned long salt = [] {
    std::random_device device;
    unsigned long value = 0;
    while (value == 0) value = (static_cast<unsigned long>(device()) << 32) ^ device();
    return value;
  }();
  return salt;
}

// A parser for one document. Small documents (every request the web
// server's I/O threads parse) reuse their thread's parser, reset for each:
// creating one costs about as much as parsing a small request. A large one
// gets a parser of its own, so that no thread keeps its buffers.
class document_parser {
 public:
  explicit document_parser(std::size_t length) {
    if (length <= kReuseMax) {
      thread_local holder mine;
      if (mine.parser && XML_ParserReset(mine.parser, nullptr)) {
        parser_ = mine.parser;
        return;
      }
      if (mine.parser) XML_ParserFree(mine.parser);
      parser_ = mine.parser = XML_ParserCreate(nullptr);
      return;
    }
    parser_ = XML_ParserCreate(nullptr);
    own_ = true;
  }
  ~document_parser() {
    if (own_ && parser_) XML_ParserFree(parser_);
  }
  document_parser(const document_parser&) = delete;
  document_parser& operator=(const document_parser&) = delete;
  XML_Parser get() const { return parser_; }

 private:
  static constexpr std::size_t kReuseMax = 64 * 1024;
  struct holder {
    XML_Parser parser = nullptr;
    ~holder() {
      if (parser) XML_ParserFree(parser);
    }
  };
  XML_Parser parser_ = nullptr;
  bool own_ = false;
};

// ---- writing ----------------------------------------------------------------

struct element {
  std::string name;
  std::vector<std::pair<std::string, std::string>> attrs;
  std::string text;  // UTF-8
  std::vector<element> kids;
};

const char* scalar_type(XMLRPC_VALUE v) {
  switch (XMLRPC_GetValueType(v)) {
    case xmlrpc_int: return "xsd:int";
    case xmlrpc_boolean: return "xsd:boolean";
    case xmlrpc_double: return "xsd:double";
    case xmlrpc_base64: return "SOAP-ENC:base64";
    default: return "xsd:string";
  }
}

// The fault as the envelope carries it, in the order of the SOAP 1.1 schema
// (faultcode, faultstring, then the optional faultactor and detail, which
// these faults do not have): strict clients read it only so.
element fault_element(XMLRPC_VALUE fault) {
  int code = XMLRPC_GetValueFaultCode(fault);
  const char* text = XMLRPC_VectorGetStringWithID(fault, "faultString");
  bool client = (code >= -32702 && code <= -32700) || (code >= -32602 && code <= -32600);
  element e{"SOAP-ENV:Fault", {}, "", {}};
  e.kids.push_back({"faultcode", {{"xsi:type", "xsd:string"}}, client ? "SOAP-ENV:Client" : "SOAP-ENV:Server", {}});
  e.kids.push_back({"faultstring", {{"xsi:type", "xsd:string"}}, text ? text : "", {}});
  return e;
}

// Appends UTF-8 text with the markup characters escaped (and the quote in
// an attribute); malformed bytes and characters XML cannot carry become
// U+FFFD (xml_append_text), whatever a row of the database holds. A
// carriage return goes as "&#13;": written as it is, a reader takes CR LF
// for LF.
void append_text(std::string& out, std::string_view text, bool attribute) {
  static constexpr xml_entities in_text{"&lt;", "&gt;", "&amp;", nullptr, "&#13;"};
  static constexpr xml_entities in_attribute{"&lt;", "&gt;", "&amp;", "&quot;", "&#13;"};
  xml_append_text(out, text, attribute ? in_attribute : in_text);
}

// Writes the element tree: one element a line, one blank of indentation a
// level.
void write_element(const element& e, int depth, std::string& out) {
  out.append(static_cast<std::size_t>(depth), ' ');
  out += '<';
  out += e.name;
  for (const auto& [key, value] : e.attrs) {
    out += ' ';
    out += key;
    out += "=\"";
    append_text(out, value, true);
    out += '"';
  }
  out += '>';
  if (!e.kids.empty()) {
    out += '\n';
    for (const element& kid : e.kids) write_element(kid, depth + 1, out);
    out.append(static_cast<std::size_t>(depth), ' ');
  } else {
    append_text(out, e.text, false);
  }
  out += "</";
  out += e.name;
  out += ">\n";
}

// Appends the text of a scalar, escaped (append_text).
void append_scalar_text(std::string& out, XMLRPC_VALUE v) {
  switch (XMLRPC_GetValueType(v)) {
    case xmlrpc_int: {
      char text[16];
      auto end = std::to_chars(text, text + sizeof text, XMLRPC_GetValueInt(v)).ptr;
      out.append(text, end);
      return;
    }
    case xmlrpc_boolean: out += XMLRPC_GetValueBoolean(v) ? "true" : "false"; return;
    case xmlrpc_double: {
      char text[64];
      std::snprintf(text, sizeof text, "%.17g", XMLRPC_GetValueDouble(v));
      out += text;
      return;
    }
    case xmlrpc_base64: {
      struct buffer_st encoded;
      base64_encode(&encoded, XMLRPC_GetValueBase64(v), XMLRPC_GetValueStringLen(v));
      for (int i = 0; i < encoded.offset; ++i)
        if (encoded.data[i] != '\n' && encoded.data[i] != '\r') out += encoded.data[i];
      buffer_delete(&encoded);
      return;
    }
    case xmlrpc_string: {
      const char* text = XMLRPC_GetValueString(v);
      if (text) append_text(out, std::string_view(text, static_cast<std::size_t>(XMLRPC_GetValueStringLen(v))), false);
      return;
    }
    default: return;
  }
}

// Writes a value as one element (one a line, one blank of indentation a
// level): a vector with its members inside, a scalar with its text.
// Array and scalar elements carry their type as attributes; an unnamed
// scalar is named by its type, an unnamed struct "item".
void write_value(XMLRPC_VALUE v, int depth, std::string& out) {
  const char* id = XMLRPC_GetValueID(v);
  bool named = id && *id;
  out.append(static_cast<std::size_t>(depth), ' ');
  out += '<';
  std::string_view name;
  if (XMLRPC_GetValueType(v) == xmlrpc_vector) {
    bool array = XMLRPC_GetVectorType(v) == xmlrpc_vector_array;
    name = named ? std::string_view(id) : array ? std::string_view("SOAP-ENC:Array") : std::string_view("item");
    out += name;
    if (array) {
      std::string type = soap_array_type(v);
      std::string array_type = (type.empty() ? std::string("xsd:ur-type") : "xsd1:" + type) + "[" +
                               std::to_string(XMLRPC_VectorSize(v)) + "]";
      out += " xsi:type=\"SOAP-ENC:Array\" SOAP-ENC:arrayType=\"";
      append_text(out, array_type, true);
      out += '"';
    }
    out += '>';
    XMLRPC_VALUE kid = XMLRPC_VectorRewind(v);
    if (kid) {
      out += '\n';
      for (; kid; kid = XMLRPC_VectorNext(v)) write_value(kid, depth + 1, out);
      out.append(static_cast<std::size_t>(depth), ' ');
    }
  } else {
    std::string_view type = scalar_type(v);
    name = named ? std::string_view(id) : type;
    out += name;
    if (named) {
      out += " xsi:type=\"";
      out += type;
      out += '"';
    }
    out += '>';
    append_scalar_text(out, v);
  }
  out += "</";
  out += name;
  out += ">\n";
}

}  // namespace

XMLRPC_REQUEST soap_request_parse_xml(const char* text, std::size_t length, std::string* refusal) {
  XMLRPC_REQUEST request = XMLRPC_RequestNew();
  if (!request) return nullptr;
  XMLRPC_RequestSetRequestType(request, xmlrpc_request_call);
  std::string_view body(text ? text : "", text ? length : 0);
  // Malformed UTF-8 is refused before the parser sees it (unless the
  // document names another encoding, which the parser then converts).
  std::string_view head = body.substr(0, body.find('>') == std::string_view::npos ? 0 : body.find('>'));
  bool other_encoding = head.starts_with("<?xml") && head.find("encoding") != std::string_view::npos &&
                        head.find("UTF-8") == std::string_view::npos && head.find("utf-8") == std::string_view::npos;
  if (!other_encoding && !utf8_valid(body)) {
    long line, column, index;
    first_bad_byte(body.data(), body.size(), &line, &column, &index);
    XMLRPC_RequestSetError(request, parse_fault(-32702, line, column, index));
    return request;
  }
  document_parser holder(body.size());
  XML_Parser parser = holder.get();
  tree_reader reader;
  reader.parser = parser;
  if (parser) {
    XML_SetHashSalt(parser, hash_salt());
    XML_SetUserData(parser, &reader);
    XML_SetElementHandler(parser, tree_start, tree_end);
    XML_SetCharacterDataHandler(parser, tree_text);
  }
  bool well_formed = parser && XML_Parse(parser, body.data(), static_cast<int>(body.size()), 1) == XML_STATUS_OK;
  if (reader.exceeded) {
    long line = static_cast<long>(XML_GetCurrentLineNumber(parser));
    long column = static_cast<long>(XML_GetCurrentColumnNumber(parser));
    long index = static_cast<long>(XML_GetCurrentByteIndex(parser));
    char line_text[200];
    std::snprintf(line_text, sizeof line_text, "wsx_soap: request refused: %s (at most %zu elements, %d levels)",
                  reader.exceeded, soap_max_elements, soap_max_depth);
    if (refusal)
      *refusal = line_text;
    else
      log_refused("%s", line_text);
    XMLRPC_RequestSetError(request, parse_fault(-32700, line, column, index, reader.exceeded));
    return request;
  }
  if (!well_formed) {
    XML_Error error = parser ? XML_GetErrorCode(parser) : XML_ERROR_NO_MEMORY;
    int code = error == XML_ERROR_UNKNOWN_ENCODING ? -32701 : error == XML_ERROR_INCORRECT_ENCODING ? -32702 : -32700;
    long line = parser ? static_cast<long>(XML_GetCurrentLineNumber(parser)) : 0;
    long column = parser ? static_cast<long>(XML_GetCurrentColumnNumber(parser)) : 0;
    long index = parser ? static_cast<long>(XML_GetCurrentByteIndex(parser)) : 0;
    XMLRPC_RequestSetError(request, parse_fault(code, line, column, index));
    return request;
  }
  const node* envelope = reader.root.get();
  const node* body_element = nullptr;
  if (envelope)
    for (const auto& kid : envelope->kids)
      if (local_name(kid->name) == "Body") {
        body_element = kid.get();
        break;
      }
  read_state state;
  if (body_element && !body_element->kids.empty()) {
    const node* call = body_element->kids.front().get();
    std::string method(local_name(call->name));
    XMLRPC_RequestSetMethodName(request, method.c_str());
    XMLRPC_VALUE params = XMLRPC_CreateVector(nullptr, xmlrpc_vector_struct);
    for (const auto& kid : call->kids) {
      std::string name(local_name(kid->name));
      XMLRPC_AddValueToVector(params, value_of(kid.get(), name.c_str(), state));
    }
    XMLRPC_RequestSetData(request, params);
  }
  return request;
}

namespace {

// The document's start up to the body's content: the same for every reply.
const std::string& reply_head() {
  static const std::string head = [] {
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<SOAP-ENV:Envelope";
    for (auto [key, value] : {std::pair{"xmlns:SOAP-ENV", kSoapEnvelopeNs},
                              {"xmlns:xsi", kXsiNs},
                              {"xmlns:xsd", kXsdNs},
                              {"xmlns:SOAP-ENC", kSoapEncodingNs},
                              {"xmlns:si", kSiNs},
                              {"xmlns:xsd1", kXsd1Ns},
                              {"SOAP-ENV:encodingStyle", kSoapEncodingNs}}) {
      text += ' ';
      text += key;
      text += "=\"";
      append_text(text, value, true);
      text += '"';
    }
    return text + ">\n <SOAP-ENV:Body>\n";
  }();
  return head;
}

}  // namespace

void soap_reply_append(XMLRPC_REQUEST request, std::string& out) {
  out += reply_head();
  XMLRPC_VALUE data = XMLRPC_RequestGetData(request);
  if (data && XMLRPC_ValueIsFault(data)) {
    write_element(fault_element(data), 2, out);
  } else {
    const char* method = XMLRPC_RequestGetMethodName(request);
    out += "  <";
    out += method ? method : "";
    out += "Response>";
    if (data) {
      out += '\n';
      write_value(data, 3, out);
      out += "  ";
    }
    out += "</";
    out += method ? method : "";
    out += "Response>\n";
  }
  out += " </SOAP-ENV:Body>\n</SOAP-ENV:Envelope>\n";
}

std::size_t soap_reply_text_begin(std::string_view method, std::string& out) {
  out += reply_head();
  out += "  <";
  out += method;
  out += "Response>\n";
  return out.size();
}

void soap_reply_text_end(std::string_view method, std::size_t value_start, std::string& out) {
  // An empty value leaves the element on one line.
  if (out.size() == value_start)
    out.pop_back();
  else
    out += "  ";
  out += "</";
  out += method;
  out += "Response>\n";
  out += " </SOAP-ENV:Body>\n</SOAP-ENV:Envelope>\n";
}

namespace {

// Blanks up to the deepest indentation written in one piece, then "<": an
// element's start is the last n of the blanks and the "<".
constexpr std::size_t kIndentPiece = 64;
constexpr std::string_view kIndentAndOpen = "                                                                <";
static_assert(kIndentAndOpen.size() == kIndentPiece + 1);

}  // namespace

// The first element in an open one starts on a line of its own.
void soap_writer::open_kid() {
  if (!open_.empty() && !open_.back().has_kids) {
    open_.back().has_kids = true;
    out_ += '\n';
  }
}

void soap_writer::element(std::string_view text) {
  open_kid();
  out_ += text;
}

void soap_writer::before_element() {
  open_kid();
  const auto indent = static_cast<std::size_t>(depth_ + static_cast<int>(open_.size()));
  if (indent <= kIndentPiece) {
    out_.append(kIndentAndOpen.substr(kIndentPiece - indent));
    return;
  }
  out_.append(indent, ' ');
  out_ += '<';
}

void soap_writer::string(std::string_view name, std::string_view text) {
  before_element();
  out_ += name;
  out_.append(" xsi:type=\"xsd:string\">");
  append_text(out_, text, false);
  close_tag(name);
}

void soap_writer::integer(std::string_view name, int value) {
  before_element();
  out_ += name;
  out_.append(" xsi:type=\"xsd:int\">");
  char text[16];
  auto end = std::to_chars(text, text + sizeof text, value).ptr;
  out_.append(text, end);
  close_tag(name);
}

void soap_writer::close_tag(std::string_view name) {
  // "</name>\n" in one append, from a piece of the stack for a usual name.
  char tag[64];
  if (name.size() + 4 > sizeof tag) {
    out_ += "</";
    out_ += name;
    out_ += ">\n";
    return;
  }
  tag[0] = '<';
  tag[1] = '/';
  std::memcpy(tag + 2, name.data(), name.size());
  tag[name.size() + 2] = '>';
  tag[name.size() + 3] = '\n';
  out_.append(tag, name.size() + 4);
}

void soap_writer::open(std::string_view name) { open_.push_back(open_element{std::string(name), false}); }

void soap_writer::open_struct(std::string_view name) {
  const std::string_view shown = name.empty() ? std::string_view("item") : name;
  before_element();
  out_ += shown;
  out_ += '>';
  open(shown);
}

void soap_writer::open_array(std::string_view name, std::string_view type, std::size_t count) {
  const std::string_view shown = name.empty() ? std::string_view("SOAP-ENC:Array") : name;
  before_element();
  out_ += shown;
  out_ += " xsi:type=\"SOAP-ENC:Array\" SOAP-ENC:arrayType=\"";
  // The array type "xsd1:<type>[<count>]" (xsd:ur-type without a type),
  // written in place.
  const std::string_view prefix = type.empty() ? std::string_view("xsd:ur-type") : std::string_view("xsd1:");
  out_ += prefix;
  append_text(out_, type, true);
  char digits[24];
  auto end = std::to_chars(digits, digits + sizeof digits, count).ptr;
  out_ += '[';
  out_.append(digits, end);
  out_ += "]\">";
  open(shown);
}

void soap_writer::close() {
  if (open_.empty()) return;
  const open_element& e = open_.back();
  if (e.has_kids) {
    const auto indent = static_cast<std::size_t>(depth_ + static_cast<int>(open_.size()) - 1);
    if (indent <= kIndentPiece)
      out_.append(kIndentAndOpen.substr(kIndentPiece - indent, indent));
    else
      out_.append(indent, ' ');
  }
  close_tag(e.name);
  open_.pop_back();
}

int soap_request_write_xml(XMLRPC_REQUEST request, const soap_write_callback& write) {
  if (!request) return 0;
  std::string out;
  soap_reply_append(request, out);
  write(out.data(), out.size());
  return 1;
}

std::string soap_reply_text(XMLRPC_REQUEST request) {
  std::string out;
  if (request) soap_reply_append(request, out);
  return out;
}

}  // namespace nv
