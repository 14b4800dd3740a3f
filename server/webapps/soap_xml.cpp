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
#include <string>
#include <string_view>
#include <utility>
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

// The namespace declarations in scope while the pass reads: the "xmlns"
// and "xmlns:<prefix>" attributes of the open elements, innermost last.
class name_scope {
 public:
  // Takes an element's declarations; how many it took, for leave().
  std::size_t enter(const XML_Char** attrs) {
    std::size_t taken = 0;
    for (const XML_Char** a = attrs; a && *a; a += 2) {
      std::string_view key = a[0];
      if (!key.starts_with("xmlns")) continue;
      if (key.size() == 5)
        bindings_.emplace_back(std::string(), a[1]);
      else if (key[5] == ':' && key.size() > 6)
        bindings_.emplace_back(std::string(key.substr(6)), a[1]);
      else
        continue;
      ++taken;
    }
    return taken;
  }
  void leave(std::size_t taken) { bindings_.resize(bindings_.size() - taken); }
  // The URI a prefix ("" for the default) stands for ("" when none).
  std::string_view uri(std::string_view prefix) const {
    for (auto it = bindings_.rbegin(); it != bindings_.rend(); ++it)
      if (it->first == prefix) return it->second;
    return {};
  }

 private:
  std::vector<std::pair<std::string, std::string>> bindings_;
};

bool is_xsi(std::string_view uri) { return uri == kXsiNs || uri == "http://www.w3.org/1999/XMLSchema-instance"; }
bool is_xsd(std::string_view uri) { return uri == kXsdNs || uri == "http://www.w3.org/1999/XMLSchema"; }
bool is_soap_encoding(std::string_view uri) { return uri == kSoapEncodingNs; }

// The value of an attribute whose name's prefix stands for the namespace.
const char* namespaced_attribute(const XML_Char** attrs, const name_scope& scope, std::string_view local,
                                 bool (*uri_matches)(std::string_view)) {
  for (const XML_Char** a = attrs; a && *a; a += 2) {
    std::string_view key = a[0];
    if (local_name(key) != local || prefix_of(key).empty() || prefix_of(key) == "xmlns") continue;
    if (uri_matches(scope.uri(prefix_of(key)))) return a[1];
  }
  return nullptr;
}

enum class wire_type { none, string, integer, boolean, real, base64, array, structure };

// The wire type a qualified type name stands for (xsd:int, SOAP-ENC:base64, ...),
// resolved through its prefix's namespace.
wire_type type_named(const name_scope& scope, std::string_view qname) {
  std::string_view uri = scope.uri(prefix_of(qname));
  std::string_view name = local_name(qname);
  if (is_xsd(uri)) {
    if (name == "string") return wire_type::string;
    if (name == "int" || name == "i4" || name == "integer" || name == "long" || name == "short")
      return wire_type::integer;
    if (name == "boolean") return wire_type::boolean;
    if (name == "double" || name == "float" || name == "decimal") return wire_type::real;
    if (name == "base64Binary") return wire_type::base64;
  } else if (is_soap_encoding(uri)) {
    if (name == "base64") return wire_type::base64;
    if (name == "Array") return wire_type::array;
    if (name == "string") return wire_type::string;
  }
  return wire_type::none;
}

// The type of an element: its xsi:type, an array by its arrayType, else the
// type its own name stands for.
wire_type declared_type(std::string_view name, const XML_Char** attrs, const name_scope& scope) {
  const char* type = namespaced_attribute(attrs, scope, "type", is_xsi);
  if (type) return type_named(scope, type);
  if (namespaced_attribute(attrs, scope, "arrayType", is_soap_encoding)) return wire_type::array;
  // An element named by its type, as SOAP writers name the items of an
  // array (<xsd:int>10</xsd:int>).
  return prefix_of(name).size() > 0 ? type_named(scope, name) : wire_type::none;
}

// The scalar of an element's text (UTF-8, as it came: the parser delivers
// every document's text so, and malformed UTF-8 was refused before it).
XMLRPC_VALUE scalar_of(wire_type type, const char* id, const std::string& text) {
  switch (type) {
    case wire_type::integer: return XMLRPC_CreateValueInt(id, std::atoi(text.c_str()));
    case wire_type::boolean: {
      bool truth = (!text.empty() && (text[0] == 't' || text[0] == 'T')) || std::atof(text.c_str()) != 0;
      return XMLRPC_CreateValueBoolean(id, truth);
    }
    case wire_type::real: return XMLRPC_CreateValueDouble(id, std::atof(text.c_str()));
    case wire_type::base64: {
      struct buffer_st decoded;
      base64_decode(&decoded, text.c_str(), static_cast<int>(text.size()));
      XMLRPC_VALUE v = XMLRPC_CreateValueBase64(id, decoded.data, decoded.offset);
      buffer_delete(&decoded);
      return v;
    }
    default: return XMLRPC_CreateValueString(id, text.c_str(), static_cast<int>(text.size()));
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
// and nesting, and builds the values of the call as it reads: the envelope's
// first "Body", that body's first element (the call, named by its local
// name) and each element inside the call as a member of the parameters.
// An element's type is known at its start (its attributes and the
// namespaces in scope); one without a type is a string, or a struct once an
// element comes inside it. A struct's members are named by their local
// names, an array's items are not; a scalar takes the text directly inside
// it, and what is nested in a scalar is read but makes no value. The pass
// stops at the first element over a bound, and what it built is dropped.
class value_reader {
 public:
  // parser: the XML library's parser that reports to it, or null when the
  // direct reading below does. Without build it only checks the bounds.
  explicit value_reader(XML_Parser parser, bool build = true) : parser_(parser), build_(build) {}
  ~value_reader() {
    // Values of elements still open when the pass stopped, then the
    // parameters, which hold those that ended.
    for (std::size_t d = 0; d < depth_ && d < frames_.size(); ++d)
      if (frames_[d].what == role::value && frames_[d].value) XMLRPC_CleanupValue(frames_[d].value);
    if (params_) XMLRPC_CleanupValue(params_);
  }
  value_reader(const value_reader&) = delete;
  value_reader& operator=(const value_reader&) = delete;

  void install() {
    XML_SetUserData(parser_, this);
    XML_SetElementHandler(parser_, on_start, on_end);
    XML_SetCharacterDataHandler(parser_, on_text);
  }
  const char* exceeded() const { return exceeded_; }
  // Gives the request the call read, its method and parameters (none
  // when the body held no element).
  void hand_to(XMLRPC_REQUEST request) {
    if (!has_call_) return;
    XMLRPC_RequestSetMethodName(request, method_.c_str());
    XMLRPC_RequestSetData(request, std::exchange(params_, nullptr));
  }

  void start(const XML_Char* name, const XML_Char** attrs);
  void end();
  void text(const char* text, std::size_t length) {
    if (!build_ || depth_ == 0) return;
    frame& f = frames_[depth_ - 1];
    if (f.what == role::value && !f.value) f.text.append(text, length);
  }

 private:
  enum class role { ignored, envelope, body, call, value };
  struct frame {
    role what = role::ignored;
    wire_type type = wire_type::none;
    XMLRPC_VALUE value = nullptr;  // a vector, made at the start or at the first element inside
    bool named = false;            // a member of a struct (else an item of an array)
    bool saw_kid = false;
    std::size_t bindings = 0;
    std::string id, text;  // kept a level, so that their room is used again
  };

  static void XMLCALL on_start(void* data, const XML_Char* name, const XML_Char** attrs) {
    static_cast<value_reader*>(data)->start(name, attrs);
  }
  static void XMLCALL on_end(void* data, const XML_Char*) { static_cast<value_reader*>(data)->end(); }
  static void XMLCALL on_text(void* data, const XML_Char* text, int length) {
    static_cast<value_reader*>(data)->text(text, static_cast<std::size_t>(length));
  }

  // The vector a child of the frame is added to, or null when a child of
  // it makes no value.
  XMLRPC_VALUE vector_for_kid(frame& parent) {
    if (parent.what == role::call) return params_;
    if (parent.what != role::value) return nullptr;
    if (!parent.value && parent.type == wire_type::none && !parent.saw_kid) {
      parent.type = wire_type::structure;
      parent.value = XMLRPC_CreateVector(parent.named ? parent.id.c_str() : nullptr, xmlrpc_vector_struct);
    }
    return parent.value;
  }

  XML_Parser parser_;
  bool build_;
  std::vector<frame> frames_;
  std::size_t depth_ = 0;
  std::size_t elements_ = 0;
  name_scope scope_;
  bool body_seen_ = false;
  bool has_call_ = false;
  std::string method_;
  XMLRPC_VALUE params_ = nullptr;
  const char* exceeded_ = nullptr;
};

void value_reader::start(const XML_Char* name, const XML_Char** attrs) {
  if (exceeded_) return;
  if (++depth_ > static_cast<std::size_t>(soap_max_depth))
    exceeded_ = "elements nested too deep";
  else if (++elements_ > soap_max_elements)
    exceeded_ = "too many elements";
  if (exceeded_) {
    --depth_;  // the frame was not entered
    if (parser_) XML_StopParser(parser_, XML_FALSE);
    return;
  }
  if (!build_) return;
  if (frames_.size() < depth_) frames_.resize(depth_);
  frame& f = frames_[depth_ - 1];
  frame* parent = depth_ > 1 ? &frames_[depth_ - 2] : nullptr;
  f.bindings = scope_.enter(attrs);
  f.value = nullptr;
  f.saw_kid = false;
  f.what = role::ignored;
  std::string_view local = local_name(name);
  if (!parent) {
    f.what = role::envelope;
  } else if (parent->what == role::envelope) {
    if (local == "Body" && !body_seen_) {
      body_seen_ = true;
      f.what = role::body;
    }
  } else if (parent->what == role::body) {
    if (!parent->saw_kid) {
      f.what = role::call;
      has_call_ = true;
      method_ = local;
      params_ = XMLRPC_CreateVector(nullptr, xmlrpc_vector_struct);
    }
  } else if (XMLRPC_VALUE vector = vector_for_kid(*parent)) {
    f.what = role::value;
    f.named = XMLRPC_GetVectorType(vector) != xmlrpc_vector_array;
    f.id.assign(local);
    f.text.clear();
    f.type = declared_type(name, attrs, scope_);
    if (f.type == wire_type::array || f.type == wire_type::structure)
      f.value = XMLRPC_CreateVector(f.named ? f.id.c_str() : nullptr,
                                    f.type == wire_type::array ? xmlrpc_vector_array : xmlrpc_vector_struct);
  }
  if (parent) parent->saw_kid = true;
}

void value_reader::end() {
  // After a stop in a start, the parser may still report the end of that element.
  if (exceeded_ || depth_ == 0) return;
  if (!build_) {
    --depth_;
    return;
  }
  frame& f = frames_[depth_ - 1];
  if (f.what == role::value) {
    XMLRPC_VALUE made = f.value ? f.value : scalar_of(f.type, f.named ? f.id.c_str() : nullptr, f.text);
    f.value = nullptr;
    frame& parent = frames_[depth_ - 2];
    XMLRPC_AddValueToVector(parent.what == role::call ? params_ : parent.value, made);
  }
  scope_.leave(f.bindings);
  --depth_;
}

// The direct reading of the plain documents SOAP clients send: UTF-8,
// elements with attributes, text with the predefined entities and
// character references, at most an XML declaration before the document
// element and white space around it. It reports to the value reader as the
// XML library would, several times faster. It takes a document only when
// it is sure the library would take it as it stands; anything else (a
// comment, a CDATA section, a processing instruction, a document type, a
// name beyond ASCII, a carriage return, an entity in an attribute, a bound
// reached, any mistake) it leaves to the library, which reads it or says
// where it fails.
class direct_scan {
 public:
  direct_scan(std::string_view body, value_reader& reader)
      : at_(body.data()), end_(at_ + body.size()), reader_(reader) {}

  // False: left to the library (the reader is then of no further use).
  bool run() {
    if (!declaration()) return false;
    skip_space();
    if (at_ == end_ || *at_ != '<' || !element()) return false;
    skip_space();
    return at_ == end_;
  }

 private:
  static bool name_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':'; }
  static bool name_char(char c) { return name_start(c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; }
  static bool space(char c) { return c == ' ' || c == '\t' || c == '\n'; }

  void skip_space() {
    while (at_ < end_ && space(*at_)) ++at_;
  }
  bool take(std::string_view word) {
    if (static_cast<std::size_t>(end_ - at_) < word.size() || std::string_view(at_, word.size()) != word) return false;
    at_ += word.size();
    return true;
  }
  std::string_view name() {
    const char* from = at_;
    if (at_ == end_ || !name_start(*at_)) return {};
    while (at_ < end_ && name_char(*at_)) ++at_;
    return {from, static_cast<std::size_t>(at_ - from)};
  }

  // "= 'value'" after a name, spaces around the "=" allowed; the value
  // between its quotes. A plain value holds no markup, tab, line break or
  // byte the direct reading leaves to the library.
  bool quoted_value(std::string_view& value, bool plain) {
    skip_space();
    if (!take("=")) return false;
    skip_space();
    if (at_ == end_ || (*at_ != '"' && *at_ != '\'')) return false;
    const char quote = *at_++;
    const char* from = at_;
    for (; at_ < end_ && *at_ != quote; ++at_)
      if (plain && (*at_ == '<' || *at_ == '&' || *at_ == '\t' || *at_ == '\n' || !plain_byte(at_))) return false;
    if (at_ == end_) return false;
    value = std::string_view(from, static_cast<std::size_t>(at_ - from));
    ++at_;
    return true;
  }

  // The declaration as clients write it: version 1.0, UTF-8 or no
  // encoding, a standalone mark; or none.
  bool declaration() {
    if (!take("<?xml")) return true;
    bool first = true;
    for (const char* key : {"version", "encoding", "standalone"}) {
      const char* before = at_;
      if (at_ == end_ || !space(*at_)) break;
      skip_space();
      if (!take(key)) {
        if (first) return false;  // the version is required
        at_ = before;
        continue;
      }
      std::string_view text;
      if (!quoted_value(text, false)) return false;
      if (first && text != "1.0") return false;
      if (std::string_view(key) == "encoding" && text != "UTF-8" && text != "utf-8") return false;
      if (std::string_view(key) == "standalone" && text != "yes" && text != "no") return false;
      first = false;
    }
    if (first) return false;  // no version
    skip_space();
    return take("?>");
  }

  // Appends the character an entity or character reference at at_ (after
  // the "&") stands for; false for anything else.
  bool reference(std::string& out) {
    static constexpr std::pair<std::string_view, char> kEntities[] = {
        {"lt;", '<'}, {"gt;", '>'}, {"amp;", '&'}, {"quot;", '"'}, {"apos;", '\''}};
    for (const auto& [entity, ch] : kEntities)
      if (take(entity)) {
        out += ch;
        return true;
      }
    if (!take("#")) return false;
    const bool hex = take("x");
    unsigned long code = 0;
    int digits = 0;
    for (; at_ < end_ && *at_ != ';'; ++at_, ++digits) {
      const char c = *at_;
      int digit = c >= '0' && c <= '9'          ? c - '0'
                  : hex && c >= 'a' && c <= 'f' ? c - 'a' + 10
                  : hex && c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                : -1;
      if (digit < 0 || digits > 8) return false;
      code = code * (hex ? 16 : 10) + static_cast<unsigned long>(digit);
    }
    if (at_ == end_ || digits == 0) return false;
    ++at_;
    // The characters XML 1.0 allows.
    const bool allowed = code == 0x9 || code == 0xA || code == 0xD || (code >= 0x20 && code <= 0xD7FF) ||
                         (code >= 0xE000 && code <= 0xFFFD) || (code >= 0x10000 && code <= 0x10FFFF);
    if (!allowed) return false;
    append_utf8(out, static_cast<char32_t>(code));
    return true;
  }

  // A byte of text or of an attribute's value that the reading leaves to
  // the library: a control character other than tab and line feed (a
  // carriage return the library turns into a line feed), and the first
  // byte of U+FFFE or U+FFFF, which XML does not allow (the whole body is
  // valid UTF-8 by now).
  bool plain_byte(const char* p) const {
    const auto c = static_cast<unsigned char>(*p);
    if (c < 0x20) return c == '\t' || c == '\n';
    if (c == 0xEF && end_ - p >= 3 && static_cast<unsigned char>(p[1]) == 0xBF &&
        (static_cast<unsigned char>(p[2]) == 0xBE || static_cast<unsigned char>(p[2]) == 0xBF))
      return false;
    return true;
  }

  // An element from its "<" on, with everything inside it.
  bool element() {
    ++at_;
    const std::string_view tag = name();
    if (tag.empty()) return false;
    // The names and values, each ended by a NUL, as the reader takes them.
    std::size_t count = 0;
    for (;;) {
      const char* before = at_;
      skip_space();
      if (at_ == end_) return false;
      if (*at_ == '>' || *at_ == '/') break;
      if (at_ == before) return false;  // attributes are apart
      const std::string_view key = name();
      if (key.empty()) return false;
      std::string_view value;
      if (!quoted_value(value, true)) return false;
      if (slots_.size() < 2 * (count + 1)) slots_.resize(2 * (count + 1));
      slots_[2 * count].assign(key);
      slots_[2 * count + 1].assign(value);
      for (std::size_t k = 0; k < count; ++k)
        if (slots_[2 * k] == slots_[2 * count]) return false;  // the library names the repeated attribute
      ++count;
    }
    const bool empty = *at_ == '/';
    if (empty && !take("/>")) return false;
    if (!empty) ++at_;
    pointers_.resize(2 * count + 1);
    for (std::size_t k = 0; k < 2 * count; ++k) pointers_[k] = slots_[k].c_str();
    pointers_[2 * count] = nullptr;
    tag_.assign(tag);
    reader_.start(tag_.c_str(), pointers_.data());
    if (reader_.exceeded()) return false;
    if (!empty && !content(tag)) return false;
    reader_.end();
    return true;
  }

  // What follows a start tag up to its end tag, which it takes.
  bool content(std::string_view tag) {
    for (;;) {
      const char* run = at_;
      while (at_ < end_ && *at_ != '<' && *at_ != '&') {
        if (*at_ == '>' && at_ - run >= 2 && at_[-1] == ']' && at_[-2] == ']') return false;
        if (!plain_byte(at_)) return false;
        ++at_;
      }
      if (at_ > run) reader_.text(run, static_cast<std::size_t>(at_ - run));
      if (at_ == end_) return false;
      if (*at_ == '&') {
        ++at_;
        decoded_.clear();
        if (!reference(decoded_)) return false;
        reader_.text(decoded_.data(), decoded_.size());
        continue;
      }
      if (end_ - at_ >= 2 && at_[1] == '/') {
        at_ += 2;
        if (!take(tag) || (at_ < end_ && name_char(*at_))) return false;
        skip_space();
        return take(">");
      }
      if (end_ - at_ >= 2 && (at_[1] == '!' || at_[1] == '?')) return false;
      if (!element()) return false;
    }
  }

  const char* at_;
  const char* end_;
  value_reader& reader_;
  std::vector<std::string> slots_;
  std::vector<const char*> pointers_;
  std::string tag_, decoded_;
};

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

namespace {

// The marks in a text that may begin an element: "<" not followed by "/",
// "!" or "?" (at least as many as the document's elements).
std::size_t element_marks(std::string_view body) {
  std::size_t marks = 0;
  for (const char* at = body.data();
       (at = static_cast<const char*>(std::memchr(at, '<', body.data() + body.size() - at))); ++at)
    if (at + 1 == body.data() + body.size() || (at[1] != '/' && at[1] != '!' && at[1] != '?')) ++marks;
  return marks;
}

XMLRPC_REQUEST parse_request(const char* text, std::size_t length, std::string* refusal, bool directly) {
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
  // A document that may hold more elements than the bound is counted first
  // (by the library, building nothing), so that no values are made for one
  // that is refused; any other is read at once.
  const bool count_first = element_marks(body) > soap_max_elements;
  if (directly && !count_first) {
    value_reader reader(nullptr);
    if (direct_scan(body, reader).run()) {
      reader.hand_to(request);
      return request;
    }
  }
  for (bool build = !count_first;; build = true) {
    document_parser holder(body.size());
    XML_Parser parser = holder.get();
    if (!parser) {
      XMLRPC_RequestSetError(request, parse_fault(-32700, 0, 0, 0));
      return request;
    }
    value_reader reader(parser, build);
    XML_SetHashSalt(parser, hash_salt());
    reader.install();
    bool well_formed = XML_Parse(parser, body.data(), static_cast<int>(body.size()), 1) == XML_STATUS_OK;
    if (reader.exceeded()) {
      long line = static_cast<long>(XML_GetCurrentLineNumber(parser));
      long column = static_cast<long>(XML_GetCurrentColumnNumber(parser));
      long index = static_cast<long>(XML_GetCurrentByteIndex(parser));
      char line_text[200];
      std::snprintf(line_text, sizeof line_text, "wsx_soap: request refused: %s (at most %zu elements, %d levels)",
                    reader.exceeded(), soap_max_elements, soap_max_depth);
      if (refusal)
        *refusal = line_text;
      else
        log_refused("%s", line_text);
      XMLRPC_RequestSetError(request, parse_fault(-32700, line, column, index, reader.exceeded()));
      return request;
    }
    if (!well_formed) {
      XML_Error error = XML_GetErrorCode(parser);
      int code = error == XML_ERROR_UNKNOWN_ENCODING ? -32701 : error == XML_ERROR_INCORRECT_ENCODING ? -32702 : -32700;
      long line = static_cast<long>(XML_GetCurrentLineNumber(parser));
      long column = static_cast<long>(XML_GetCurrentColumnNumber(parser));
      long index = static_cast<long>(XML_GetCurrentByteIndex(parser));
      XMLRPC_RequestSetError(request, parse_fault(code, line, column, index));
      return request;
    }
    if (build) {
      reader.hand_to(request);
      return request;
    }
  }
}

}  // namespace

XMLRPC_REQUEST soap_request_parse_xml(const char* text, std::size_t length, std::string* refusal) {
  return parse_request(text, length, refusal, true);
}

XMLRPC_REQUEST soap_request_parse_xml_by_library(const char* text, std::size_t length, std::string* refusal) {
  return parse_request(text, length, refusal, false);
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
