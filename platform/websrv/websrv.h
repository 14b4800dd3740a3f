// The embedded web server kit: its configuration table, the HTTP agent
// "smthttp" that runs on the agent kernel, and the WSX interface through
// which web application agents receive requests and send replies.
//
// A web application agent registers its URL path from its thread:
//
//   smt_thread* http = smt_thread_find("smthttp", "main");
//   xi_wsx_post_install(http->queue, nullptr, "download", "wsx_download");
//
// A request whose first path segment is "download" (compared in lower case)
// then arrives as the event "WSX_REQBIN" at the thread "main" of that agent
// (or, when it has no such thread, at the thread that sent the install):
//
//   xi_wsx_request* req = xi_wsx_request_decode(thread->event);
//   if (!req) { xi_wsx_post_error(thread->event->sender, XI_REPLY_OVERLOADED); return; }
//   std::string body;
//   xi_wsx_request_body(req, &body);   // from memory or from its temporary file
//   ...
//   xi_wsx_post_bin_pointer(thread->event->sender, std::move(reply_text));
//   xi_wsx_request_free(req);
//
// A reply text is header lines, an empty line and the document, with LF line
// ends and no status line ("Content-Type: text/xml\n\n<doc/>"); the kit adds
// the status line "200 OK", writes the header lines with CR LF, sets
// Content-Length (in the letter case of a Content-Length line of the text,
// whose value it replaces) and, when the text names none,
// "Content-Type: text/html".
// All calls must be made from the kernel's thread, except an early step's
// (see xi_wsx_early_fn).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/sfl/sfl_symtab.h"
#include "platform/smt/smt.h"

// ---------------------------------------------------------------------------
// Configuration: one table of "section:key" names, loaded from the server's
// configuration file and the file that its key "server:defaults" names
// (default "defaults.cfg"), loaded second into the same table: where both
// set a key, the value of the defaults file wins.

// Loads the file and then its defaults file into the table (creating it
// when needed). 1 when the first file was read, else 0 (the table then
// still holds what could be loaded).
int xi_config_load(const char *filename);
// The value of "section:key"; for an absent key the kit's built-in default
// (see below) or "". Never null; valid until the value changes.
const char *xi_config_value(const char *name);
// Sets (or adds) a value in memory.
void xi_config_set(const char *name, const char *value);
// The table (created empty when none was loaded).
sfl_symtab *xi_config_table();
// Frees the table; later reads give the built-in defaults.
void xi_config_release();

// Built-in defaults of the kit, used for keys absent from the files:
//   "server:defaults"   "defaults.cfg"   "security:webmask"  "*"
//   "ftp:enabled"       "0"              "serverlog:filename" "access.log"
//   "http:header-max"   "16384"          "http:body-max"      "67108864"
//   "http:body-inline"  "262144"         "http:keep-alive"    "15" (seconds)
//   "http:app-timeout"  "120" (seconds)  "server:temp-dir"    "" (TMPDIR or /tmp)
//   "server:max_connections" "500" (open connections; more callers get 503)
// Aliases are the keys "alias:<name>": their folder is served under "/<name>/".

// ---------------------------------------------------------------------------
// Agents

// The name sent in the "Server:" header (also for a running HTTP agent).
void xi_http_server_name_set(const char *name);
// The hook the HTTP agent calls with the raw traffic (labels "HTTP READ",
// "HTTP POST READ", "HTTP HDR WRITE", "HTTP WRITE"); null switches it off.
void xi_http_dump_hook_set(void (*hook)(const char *label, const void *bytes, int length));

// Starts the kernel's operator and timer agents and opens the access log
// named by "serverlog:filename" (empty: no access log). 0, or -1 when the
// kernel does not run.
int xi_log_agent_start();
// Declares the HTTP agent "smthttp" with its thread "main" and listens on
// the port base (sfl_sock_port_base(), else "server:portbase") plus 80,
// serving static files from webroot. The CGI folder is accepted but no CGI
// programs are run. 0, -1 when the kernel does not run or the port cannot
// be opened (logged as "ERROR" to the operator agent; *error, when given,
// then holds the system's reason, e.g. "Address already in use"). A second call while the
// agent exists does nothing. With accept_now false the port is open but
// callers wait in its backlog until xi_http_open().
int xi_http_agent_start(const char *webroot, const char *cgi, bool accept_now = true, std::string *error = nullptr);
// Posts "WSX_OPEN" to the HTTP agent: once the events queued before it (the
// applications' "WSX_INSTALL") are handled, callers are taken. 0, or -1 when
// the agent does not run.
int xi_http_open();
// The TCP port the HTTP agent listens on, 0 when it does not run.
int xi_http_port();
// The FTP service. No FTP server is provided: when "ftp:enabled" is "1"
// it logs once (per process) that FTP is not available, as a "WARNING" to
// the operator agent. 0, or -1 when the kernel does not run.
int xi_ftp_agent_start(const char *ftp_dir);

// ---------------------------------------------------------------------------
// WSX interface

// Response table indexes for xi_wsx_post_error.
enum {
    XI_REPLY_BAD_REQUEST = 7,
    XI_REPLY_FORBIDDEN = 10,
    XI_REPLY_TOO_LARGE = 12,       // 413 "Request entity too large"
    XI_REPLY_NOT_FOUND = 13,       // 404 "Not found"
    XI_REPLY_INTERNAL_ERROR = 16,  // 500
    XI_REPLY_OVERLOADED = 18,      // 502 "Service temporarily overloaded"
    XI_REPLY_UNAVAILABLE = 19,     // 503
};

// Registers the URL path (without leading slash) for the agent; vhost null
// or "" means every virtual host. Sent to the HTTP agent's thread "main".
// Returns the result of smt_event_post.
int xi_wsx_post_install(smt_qid http_queue, const char *vhost, const char *path, const char *agent);

// A request as an application's early step sees it.
struct xi_wsx_early_request {
    std::string_view method;
    std::string_view body;
    const std::vector<std::pair<std::string, std::string>> *cgi = nullptr;  // names as in symbols
    // The value of a CGI variable, "" when absent.
    std::string_view symbol(std::string_view name) const;
};
// An application's early step: it runs on the HTTP server's I/O threads, not
// on the kernel's (so it must touch nothing the kernel owns), for each
// request on the path whose body is in memory, before the request is handed
// to the agent. It answers the request itself by setting *reply to a reply
// text (as xi_wsx_post_bin takes it) and returning true; or it returns false
// and may leave what it made of the request in *prepared, which the agent
// then finds with the request's "WSX_REQBIN" (xi_wsx_request_prepared).
using xi_wsx_early_fn =
    std::function<bool(const xi_wsx_early_request &request, std::string *reply, std::shared_ptr<void> *prepared)>;
// Registers the path like the call above, with an early step.
int xi_wsx_post_install(smt_qid http_queue, const char *vhost, const char *path, const char *agent,
                        xi_wsx_early_fn early);
// What the early step prepared for this "WSX_REQBIN" event, or null.
std::shared_ptr<void> xi_wsx_request_prepared(const smt_event *event);
// An application's direct step: it runs on the HTTP server's I/O thread for
// a request its early step passed on (with what that prepared, maybe null),
// once the connection waits for the reply. When it can answer without the
// request going through the kernel's thread (having borrowed the kernel's
// state, smt_kernel_borrow, for what needs it) it keeps reply, calls it once
// later from any thread with the reply text (as xi_wsx_post_bin takes it)
// and returns true; otherwise it returns false, leaves prepared as it was,
// and the request goes on to the agent.
using xi_wsx_direct_fn = std::function<bool(const xi_wsx_early_request &request, const std::shared_ptr<void> &prepared,
                                            const std::function<void(std::string text)> &reply)>;
// Registers the path with an early and a direct step.
int xi_wsx_post_install(smt_qid http_queue, const char *vhost, const char *path, const char *agent,
                        xi_wsx_early_fn early, xi_wsx_direct_fn direct);

// A decoded "WSX_REQBIN" request.
struct xi_wsx_request {
    std::string method;  // "GET", "POST", ...
    std::string query;   // URL query text, without '?'
    std::string host;    // virtual host (the Host header without port)
    std::string path;    // URL path as sent, from its '/'
    // The body: in post_data, or, when post_in_file is set, in the
    // temporary file post_file (the body followed by one NUL byte). Only
    // this flag says that a body is in a file; the body text itself is never
    // taken as a file name. The kit removes the file after the request.
    std::string post_data;
    std::uint32_t post_size = 0;  // body size in bytes (either way)
    bool post_in_file = false;
    std::string post_file;
    // CGI variables: NUL-separated texts "NAME=value", ended by an empty
    // text: REQUEST_METHOD, QUERY_STRING, SCRIPT_NAME, PATH_INFO,
    // SERVER_PROTOCOL, SERVER_SOFTWARE, SERVER_NAME, SERVER_PORT,
    // REMOTE_ADDR, REMOTE_PORT, CONTENT_TYPE, CONTENT_LENGTH, every header
    // as HTTP_<NAME> (upper case, '-' as '_'), and USER_AGENT and COOKIE.
    std::string symbols;
    // The kit configuration in the same form ("section:key=value").
    std::string config;
};

// Decodes the body of a "WSX_REQBIN" event; null when it is malformed.
xi_wsx_request *xi_wsx_request_decode(const void *body, std::size_t size);
xi_wsx_request *xi_wsx_request_decode(const smt_event *event);
void xi_wsx_request_free(xi_wsx_request *request);
// The body bytes (from the file when the body is in one). false when the
// file cannot be read.
bool xi_wsx_request_body(const xi_wsx_request *request, std::string *out);

// Replies to the queue that sent "WSX_REQBIN". post_bin copies the text;
// post_bin_pointer takes the text over without copying. 1, or 0 when the
// queue no longer exists (the client has gone).
int xi_wsx_post_bin(smt_qid reply, const char *text, std::size_t size);
int xi_wsx_post_bin(smt_qid reply, std::string_view text);
int xi_wsx_post_bin_pointer(smt_qid reply, std::string &&text);
// The same with a text that render makes on the HTTP server's I/O thread,
// when the connection still waits for it: render owns what it reads and
// touches nothing the kernel owns.
int xi_wsx_post_bin_render(smt_qid reply, std::function<std::string()> render);
// Answers with an entry of the response table (13: 404, 18: 502, ...).
int xi_wsx_post_error(smt_qid reply, int index);
// The reply of the request whose queue this is, as a function that any
// thread may call once with the reply text (as xi_wsx_post_bin takes it):
// the text goes straight to the connection's thread, not through the
// kernel's. The request's queue ends here. Empty when the queue is not a
// waiting request's (the client has gone, or it was answered).
using xi_wsx_reply_fn = std::function<void(std::string text)>;
xi_wsx_reply_fn xi_wsx_take_reply(smt_qid reply);
