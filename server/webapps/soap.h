// The SOAP service: SOAP 1.1 over HTTP POST to "/soap" for desktop clients.
//
// The server object holds the method table (names looked up without regard
// to letter case).  Requests are parsed into xmlrpc-epi values and replies
// written from them; both speak UTF-8 on the wire and Latin-9 inside.
// Handlers run in the agent's thread, one request at a time; a method that
// needs nothing but its parameters (registered so) may also run on the web
// server's I/O threads, which answer it without the agent.
#pragma once

#include <xmlrpc-epi/xmlrpc.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace nv {

struct session_object;
struct user_object;

// What a handler learns of the HTTP request besides its parameters.
struct soap_call_context {
  std::string remote_addr;  // CGI variable REMOTE_ADDR
  std::string server_url;   // CGI variable SERVER_URL ("" when absent)
};

// A handler: the parsed request (its data is the struct of parameters) and
// the call context; returns the reply value (null: an empty response).
using soap_handler = XMLRPC_VALUE (*)(XMLRPC_REQUEST request, soap_call_context& context);

struct soap_server;

// The process's server object, created when "variant:soap" is on (default
// on); logs "Enabled SOAP".  Nothing when it exists already.
void soap_server_create();
void soap_server_destroy();
// The server object, or null.
soap_server* soap_server_get();
// What a method needs: the server's state (sessions, users, databases, the
// PBX; it runs on the kernel thread), or its parameters only (it reads and
// writes nothing else, so it may run on any thread).
enum class soap_needs { server_state, parameters_only };
// Registers (or replaces) a method; nothing without a server object.
void soap_server_register(soap_server* server, const char* name, soap_handler handler,
                          soap_needs needs = soap_needs::server_state);
// The handler of a method name (letter case ignored), or null.
soap_handler soap_server_find(const soap_server* server, std::string_view name);

// A method whose work runs on the worker pool (a read of the contact
// database on the worker's own connection): the first step, on the kernel
// thread or on a web I/O thread under smt_kernel_borrow while the kernel
// idles, checks the login and reads what else it needs of the server's
// state; it returns the rest as a job, or no job with the reply value (a
// fault) set. The job touches nothing but what it took along and returns
// the reply value; what it has to log it leaves in log_lines.
class soap_writer;
struct soap_pool_work {
  std::function<XMLRPC_VALUE(std::string& log_lines)> job;
  // Instead of job: writes the reply value straight as text (soap_writer),
  // with no value tree between the rows and the reply.
  std::function<void(soap_writer& out, std::string& log_lines)> text_job;
  // The text job is a look-up by name or number (at most the limit's
  // contacts, through the indexes: well under a millisecond at 100,000
  // contacts): on the web server's I/O thread it runs there, where handing
  // it to a worker and the reply back cost more than the job.
  bool short_job = false;
  XMLRPC_VALUE reply = nullptr;
};
using soap_pool_step = soap_pool_work (*)(XMLRPC_REQUEST request, soap_call_context& context);
// Registers (or replaces) such a method; its handler (both steps on the
// calling thread) answers where no pool runs.
void soap_server_register_pooled(soap_server* server, const char* name, soap_pool_step step, soap_handler handler);
// The first step of a method registered so (letter case ignored), or null.
soap_pool_step soap_server_find_pooled(const soap_server* server, std::string_view name);
// The handler of a method registered as needing its parameters only, or
// null (also while there is no server object). Safe on any thread.
soap_handler soap_parameters_only_find(std::string_view name);
// The test method "add": the sum of the first two parameters as ints.
XMLRPC_VALUE soap_method_add(XMLRPC_REQUEST request, soap_call_context& context);

// ---- values --------------------------------------------------------------

// The parameters of a request (a struct), or null.
XMLRPC_VALUE soap_params(XMLRPC_REQUEST request);
// A member by name, letter case ignored; null when absent.
XMLRPC_VALUE soap_member(XMLRPC_VALUE params, const char* name);
// Typed getters: a value of another type reads as absent, 0 or false.
std::optional<std::string> soap_get_string(XMLRPC_VALUE params, const char* name);
// The same in the server's Latin-9, for the texts it keeps so (accounts,
// passwords, settings); request texts are UTF-8.
std::optional<std::string> soap_get_latin9(XMLRPC_VALUE params, const char* name);
int soap_get_int(XMLRPC_VALUE params, const char* name);
bool soap_get_bool(XMLRPC_VALUE params, const char* name);

// An array whose items are of the named type: written with the arrayType
// "xsd1:<type>[<count>]".
XMLRPC_VALUE soap_array_new(const char* name, const char* type_name);
// The type name of an array made by soap_array_new ("" otherwise).
std::string soap_array_type(XMLRPC_VALUE array);
// Forgets the type names (after a reply has been written). The names are
// kept per thread: a reply written on another thread than the one that
// built it takes them along (take, then put on the writing thread).
void soap_array_types_clear();
using soap_array_types = std::unordered_map<XMLRPC_VALUE, std::string>;
soap_array_types soap_array_types_take();
void soap_array_types_put(soap_array_types types);

// A fault value: code and the handler's text.
XMLRPC_VALUE soap_fault_new(int code, const char* text);
// Frees the slot's value and puts the fault -32500 with that text there.
void soap_set_fault(XMLRPC_VALUE* slot, const char* text);

// ---- authentication ------------------------------------------------------

// The calling user: the session named by "sid" (its user and password must
// still pass the user list), else the parameters "user" and "pwd".  Failed
// attempts count against the client address (server/core/login_limit): a
// blocked address is refused without a check.  On failure, with a slot, the
// slot's value becomes the fault -32500 "invalid login".
user_object* soap_check_login(XMLRPC_REQUEST request, soap_call_context& context, XMLRPC_VALUE* slot);
// The session named by the string parameter "sid", or null.  Without a
// member "sid" and with a slot, the slot gets the fault "session required".
session_object* soap_find_session(XMLRPC_REQUEST request, XMLRPC_VALUE* slot);


// ---- the wire form -------------------------------------------------------

// Parses a request, always as SOAP 1.1, text converted to Latin-9.  A text
// that is not well-formed gives a request whose data is the parse fault
// (-32700, -32701 unknown encoding, -32702 invalid character) with its
// position.  A document nested deeper than soap_max_depth or holding more
// than soap_max_elements elements gets the parse fault -32700 too (and a
// log line), and nothing read of it is kept.  Null only when nothing could
// be allocated. With refusal, that log line is left there for the caller
// instead (a parse off the kernel thread must not log through the kernel).
// A plain document (UTF-8 elements, attributes and text, as SOAP clients
// write them) is read directly; the XML library reads any other, and says
// where one fails.
XMLRPC_REQUEST soap_request_parse_xml(const char* text, std::size_t length, std::string* refusal = nullptr);
// The same read by the XML library alone, whatever the document: the
// result soap_request_parse_xml must give (for comparisons).
XMLRPC_REQUEST soap_request_parse_xml_by_library(const char* text, std::size_t length, std::string* refusal = nullptr);

// Bounds of a request.  The largest real requests are a contact picture
// (base64, a third larger than the image) and a contact import of a few
// thousand contacts: 8 MB and 200,000 elements hold both with room; values
// nest a few levels (an array of structs of arrays), never 64.
inline constexpr std::size_t soap_max_body = 8 * 1024 * 1024;
inline constexpr std::size_t soap_max_elements = 200000;
inline constexpr int soap_max_depth = 64;

// Writes a reply (its method name, kind "response" and data) as a SOAP 1.1
// envelope in UTF-8 through the callback; 0 for a null request, else 1.
using soap_write_callback = std::function<int(const char* bytes, std::size_t length)>;
int soap_request_write_xml(XMLRPC_REQUEST request, const soap_write_callback& write);
// The reply envelope as one text.
std::string soap_reply_text(XMLRPC_REQUEST request);
// The same appended to out (a request not null).
void soap_reply_append(XMLRPC_REQUEST request, std::string& out);

// Writes values straight as the text soap_reply_append writes for the same
// value tree: one element a line, one blank of indentation a level; named
// scalars with their xsi:type, an unnamed struct as "item", arrays with
// their arrayType ("xsd1:<type>[<count>]"). Every open is closed in order.
class soap_writer {
 public:
  soap_writer(std::string& out, int depth) : out_(out), depth_(depth) {}
  // <name xsi:type="xsd:string">text</name>, the text escaped.
  void string(std::string_view name, std::string_view text);
  // <name xsi:type="xsd:int">value</name>
  void integer(std::string_view name, int value);
  // A struct; "" names it "item".
  void open_struct(std::string_view name);
  // An array of count elements of the type ("" for xsd:ur-type).
  void open_array(std::string_view name, std::string_view type, std::size_t count);
  void close();
  // The indentation of the next element: a writer made at this depth writes
  // an element as this one would write it here.
  int level() const { return depth_ + static_cast<int>(open_.size()); }
  // A whole element as such a writer wrote it (from the blanks before its
  // "<" to the line's end after its closing tag), unchanged.
  void element(std::string_view text);

 private:
  void open(std::string_view name);
  void open_kid();
  void before_element();
  void close_tag(std::string_view name);
  struct open_element {
    std::string name;
    bool has_kids = false;
  };
  std::string& out_;
  int depth_;
  std::vector<open_element> open_;
};
// The reply envelope of a method whose value a soap_writer at depth 3 writes
// straight into out: begin appends what comes before the value and returns
// where the value starts; end, once the writer is done, appends what follows
// it.
std::size_t soap_reply_text_begin(std::string_view method, std::string& out);
void soap_reply_text_end(std::string_view method, std::size_t value_start, std::string& out);

// The namespaces of the envelope.
inline constexpr const char* kSoapEnvelopeNs = "http://schemas.xmlsoap.org/soap/envelope/";
inline constexpr const char* kSoapEncodingNs = "http://schemas.xmlsoap.org/soap/encoding/";
inline constexpr const char* kXsiNs = "http://www.w3.org/2001/XMLSchema-instance";
inline constexpr const char* kXsdNs = "http://www.w3.org/2001/XMLSchema";
inline constexpr const char* kSiNs = "http://soapinterop.org/xsd";
inline constexpr const char* kXsd1Ns = "urn:nvsock:types";

// ---- the web application -------------------------------------------------

// Declares the agent "wsx_soap" (thread "main"); its thread start registers
// the URL path "soap" and the method "add".  0, also when it exists; -1
// when it cannot be declared.
int wsx_soap();
// Answers one decoded request: the reply text with its header lines, or
// nothing for the error 404 (no body, or no server object).
std::optional<std::string> wsx_soap_handle_request(const std::string& body, soap_call_context& context);
// The same for a request parsed already (soap_request_parse_xml), which it
// frees; nothing for a null request.
std::optional<std::string> wsx_soap_answer(XMLRPC_REQUEST request, soap_call_context& context);
// The reply text for a parsed request and its handler (null: the fault
// "method not found"), which it frees; the request's parse fault, when it
// has one, is the reply instead.
std::string wsx_soap_respond(XMLRPC_REQUEST request, soap_handler handler, soap_call_context& context);
// Frees a parsed request with its error value.
void soap_request_free(XMLRPC_REQUEST request);

// Registers the 29 methods of the contact, caller-list, session, user,
// settings and update services, in that order; nothing while the contact
// database is not open.
void contact_register_soap_methods(soap_server* server);
// Registers the session, user-list, settings and update-check methods.
void soap_register_session_methods(soap_server* server);

}  // namespace nv
