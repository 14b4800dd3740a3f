/*
 * Turns one web request into one reply. The query and the posted body become named fields, the
 * fields lead to a session and its user, the session's navigator for the application takes the
 * posted values, and the resulting page is built as an HTML tree and posted. A request context
 * carries the state from step to step, while the navigator and its form stay in the session and
 * hold what the next request needs. The steps run in the order decode, session, login, navigator,
 * page cycle, because each reads pointers set by the one before. Full posts go through the page
 * cycle and ajax posts take a shorter path that writes just the changes.
 */
#include "server/webui/request.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/sfl/sfl_console.h"
#include "platform/sfl/sfl_text.h"
#include "server/core/charset.h"
#include "server/core/lang_file.h"
#include "server/core/login_limit.h"
#include "server/core/server_state.h"
#include "server/core/session_manager.h"
#include "server/core/settings.h"
#include "server/core/text_log.h"
#include "server/core/users.h"
#include "server/webui/html_escape.h"
#include "server/webui/web_form.h"

namespace nv {

namespace {

// The log of the navigator attached or created last, borrowed from that navigator; null until the
// first one is attached.
msg_log* current_log = nullptr;

// Goes out directly after the empty line that ends the header lines, so it is the first text of
// the page itself.
const char* const doctype =
    "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01//EN\" \"http://www.w3.org/TR/html4/strict.dtd\">\n";

// The fallback stands in just for a missing field. A field that is there but holds no number gives
// 0, and "12px" gives 12.
long var_number(const request_ctx* ctx, std::string_view name, long fallback) {
  const char* v = request_var(ctx, name);
  return v ? std::atol(v) : fallback;
}

// The symbol tables of the kit list a later value of a name in place of an
// earlier one; the posted fields are parsed first, the query fields after.
sfl_symtab* parse_fields(std::string_view text) { return sfl_query_to_symtab(text); }

// Installed as the head's render function by page_head_new. The title comes from the node's text
// and is escaped here; the script tag follows the children, so the style sheets and the meta tag
// come before it.
void head_render(const html_node& node, safe_string& out) {
  html_node_open_tag(node, out, false);
  if (node.text) {
    out.append("\n<title>");
    out.append(html_escape(*node.text));
    out.append("\n</title>");
  }
  html_node_render_children(node, out);
  out.append("\n<script src=\"/lib/jsfuncs.js\" type=\"text/javascript\">\n</script>");
  html_node_close_tag(node, out);
}

html_ptr noscript_warning() {
  auto noscript = html_node_new("noscript", nullptr, nullptr, 1);
  auto font = html_node_new("font", nullptr, nullptr, 1);
  html_node_set_attr(*font, "color", "red");
  html_node_add_child(*font, html_text_span("error", loc_text(web_loc_table(), "ui_noscript")));
  html_node_add_child(*noscript, std::move(font));
  return noscript;
}

// A cookie value as echoed: letters, digits, '-' and '_' only.
std::string cookie_uid(const std::string& cookie) {
  std::size_t at = cookie.find("UID=");
  if (at == std::string::npos) return {};
  std::string uid;
  // Characters outside the set are skipped and do not end the scan: "UID=ab.c1; x=2" gives "abc1".
  // The value ends at a ';' or after 32 kept characters. As line ends are not kept, the result
  // cannot break the Set-cookie line that page_write_header_lines makes of it.
  for (std::size_t k = at + 4; k < cookie.size() && cookie[k] != ';' && uid.size() < 32; ++k) {
    char c = cookie[k];
    if (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_') uid += c;
  }
  return uid;
}

// A forward target must be a local path of this server.
bool local_path(const std::string& url) {
  // A browser takes "//host/x" as another host and treats a backslash like a slash, so a leading
  // '/' is not enough: "/app?a=1" passes, "//host/a" and "/\host" do not.
  return url.starts_with('/') && !url.starts_with("//") && url.find('\\') == std::string::npos;
}

// The number of fields of a form text ("a=1&b=2"), counted before the text
// is parsed; empty fields between separators do not count.
std::size_t field_count(std::string_view text) {
  std::size_t count = 0;
  std::size_t start = 0;
  // Start may equal the size, after a trailing '&' or for an empty text; that last field is empty
  // and the next step ends the loop. "a=1&&b=2" gives the pieces 0 to 3, 4 to 4 and 5 to 8, of
  // which two count.
  while (start <= text.size()) {
    std::size_t end = text.find('&', start);
    if (end == std::string_view::npos) end = text.size();
    if (end > start) ++count;
    start = end + 1;
  }
  return count;
}

// The quoted value of a parameter ("name", "filename") in a part's header
// line, or nothing.
std::optional<std::string> header_parameter(const std::string& line, std::string_view parameter) {
  const std::string key = std::string(parameter) + "=\"";
  // The search goes on after a rejected hit. In a line with filename="a.txt"; name="f", asking for
  // "name" first hits inside "filename", where the 'e' before it rejects it, and then finds the
  // real one.
  for (std::size_t f = line.find(key); f != std::string::npos; f = line.find(key, f + 1)) {
    // "name" is not the tail of "filename".
    if (f > 0 && std::isalnum(static_cast<unsigned char>(line[f - 1]))) continue;
    std::size_t start = f + key.size();
    std::size_t close = line.find('"', start);
    // Without a closing quote the value runs to the end of the line.
    return line.substr(start, close == std::string::npos ? std::string::npos : close - start);
  }
  return std::nullopt;
}

// The parts of a multipart body: the first part naming a file is the
// upload; the parts without a file are form fields (name and value pairs).
// False when the body holds more parts than a form post may.
bool parse_multipart(request_ctx* ctx, const std::string& body, const std::string& boundary,
                     std::vector<std::pair<std::string, std::string>>& fields) {
  std::size_t eol = body.find("\r\n");
  // A body that does not begin with the boundary line yields no fields, yet the result is true:
  // false is kept for too many parts. A body that breaks off later likewise gives true and keeps
  // the parts read so far.
  if (eol == std::string::npos || body.compare(0, eol, boundary) != 0) return true;
  std::size_t pos = eol + 2;
  std::size_t parts = 0;
  // The line end before a boundary belongs to the boundary, not to the part, so it is searched for
  // together with it and stays out of the content.
  const std::string separator = "\r\n" + boundary;
  for (;;) {
    // File parts count as well, and the limit is tested before a part is read, so the fields never
    // grow past it.
    if (++parts > request_max_fields) return false;
    std::optional<std::string> filename, name;
    for (;;) {
      std::size_t end = body.find("\r\n", pos);
      if (end == std::string::npos) return true;  // the headers never end
      std::string line = body.substr(pos, end - pos);
      pos = end + 2;
      if (line.empty()) break;
      // The file name is asked for first, so a header line with both parameters marks the part as
      // a file and leaves the name unset.
      if (auto f = header_parameter(line, "filename"))
        filename = f;
      else if (auto n = header_parameter(line, "name"))
        name = n;
    }
    if (pos > body.size()) return true;
    // The search gets both lengths, since an uploaded file may hold any bytes, NUL included.
    const void* hit = sfl_block_search(body.data() + pos, body.size() - pos, separator.data(), separator.size());
    if (!hit) return true;
    std::size_t stop = static_cast<std::size_t>(static_cast<const char*>(hit) - body.data());
    // The first file is the upload. A later part with a file name fits neither branch and is
    // dropped.
    if (filename && !ctx->upload_data) {
      ctx->upload_data = body.substr(pos, stop - pos);
      ctx->upload_filename = upload_base_name(*filename);
    } else if (name && !filename) {
      fields.emplace_back(*name, body.substr(pos, stop - pos));
    }
    pos = stop + separator.size();
    // "--" after the boundary closes the body. Anything else but a line end also stops the
    // parsing, without an error.
    if (body.compare(pos, 2, "--") == 0 || body.compare(pos, 2, "\r\n") != 0) return true;
    pos += 2;
  }
}

// Noted for request_decode_report: the decoding may run on a worker thread.
void refuse_too_large(request_ctx* ctx, const char* what, std::size_t count) {
  char text[256];
  std::snprintf(text, sizeof text, "%s: request refused: %s %zu fields (at most %zu)", ctx->app_name.c_str(), what,
                count, request_max_fields);
  ctx->decode_refusal = text;
  // This code is what makes request_decode_report act; the text before it is just for the log.
  ctx->decode_error = XI_REPLY_TOO_LARGE;
}

// A field of the query or a form post that holds a NUL (sent as "%00"):
// every reader takes a field up to its first NUL, so that what follows it
// would be lost without a word. The request is refused instead, noted for
// request_decode_report; true when it is.
bool refuse_nul(request_ctx* ctx, const sfl_symtab* fields) {
  const sfl_symbol* held = nullptr;
  sfl_symtab_each(fields, [&](const sfl_symbol& s) {
    if (s.name.find('\0') != std::string::npos || s.value.find('\0') != std::string::npos) held = &s;
    return !held;
  });
  if (!held) return false;
  char text[256];
  // The log shows at most 64 bytes of the field's name, and the text conversion stops at a NUL
  // within it.
  std::snprintf(text, sizeof text, "%s: request refused: the field \"%.64s\" holds a NUL character",
                ctx->app_name.c_str(), held->name.c_str());
  ctx->decode_refusal = text;
  ctx->decode_error = XI_REPLY_BAD_REQUEST;
  return true;
}

}  // namespace

msg_log* web_current_log() { return current_log; }

request_ctx::~request_ctx() {
  // The form lives on in the session, but its posted fields are this context's table, freed on the
  // next line. Without the reset the next reader of the form would follow a dangling pointer. The
  // navigator must still exist here, which is why request_drop_session clears the pointer.
  if (nav && nav->form) nav->form->posted = nullptr;
  sfl_symtab_delete(vars);
  sfl_symtab_delete(cgi);
  if (wsx) xi_wsx_request_free(wsx);
}

// The page address starts without a session id; attaching or creating a navigator adds it. The
// session and user stores may be null, and the functions below test for that.
std::unique_ptr<request_ctx> request_ctx_new(const std::string& app_name) {
  auto ctx = std::make_unique<request_ctx>();
  ctx->app_name = app_name;
  ctx->page_url = "/" + app_name;
  ctx->sessions = server().sessions;
  ctx->users = server().users;
  return ctx;
}

void request_ctx_free(std::unique_ptr<request_ctx>& ctx) { ctx.reset(); }

// Null means the field was not sent, "" that it was sent empty. The text belongs to the context's
// table, so it must not be used after the context is freed.
const char* request_var(const request_ctx* ctx, std::string_view name) {
  const sfl_symbol* s = ctx && ctx->vars ? sfl_symtab_find(ctx->vars, name) : nullptr;
  return s ? s->value.c_str() : nullptr;
}

// request_decode_body stores these names in upper case, so callers ask for them in upper case. A
// missing one gives an empty text.
std::string request_cgi(const request_ctx* ctx, std::string_view name) {
  const sfl_symbol* s = ctx && ctx->cgi ? sfl_symtab_find(ctx->cgi, name) : nullptr;
  return s ? s->value : std::string();
}

std::string upload_base_name(std::string_view name) {
  // Both kinds of slash count, as a browser may send a full path of its own system: "C:\tmp\a.txt"
  // becomes "a.txt". A name that ends in a slash becomes empty.
  std::size_t slash = name.find_last_of("/\\");
  std::string base(slash == std::string_view::npos ? name : name.substr(slash + 1));
  std::string clean;
  for (char c : base)
    if (static_cast<unsigned char>(c) >= 0x20 && c != '"') clean += c;
  return clean;
}

// Returns 1 when the request can be served. On 0 an error reply has already been posted, so the
// caller just returns.
int request_decode(request_ctx* ctx, const smt_event* event) {
  ctx->reply = event->sender;
  xi_wsx_request* wsx = xi_wsx_request_decode(event);
  if (!wsx) {
    xi_wsx_post_error(ctx->reply, XI_REPLY_OVERLOADED);
    return 0;
  }
  return request_decode_wsx(ctx, wsx);
}

int request_decode_wsx(request_ctx* ctx, xi_wsx_request* wsx) {
  if (request_decode_body(ctx, wsx)) return 1;
  request_decode_report(ctx);
  return 0;
}

// Posts what request_decode_body noted. Without a noted error it does nothing, so it may be called
// after a successful decoding too.
void request_decode_report(request_ctx* ctx) {
  if (!ctx->decode_error) return;
  if (!ctx->decode_refusal.empty()) log_refused("%s", ctx->decode_refusal.c_str());
  xi_wsx_post_error(ctx->reply, ctx->decode_error);
}

// Posts and logs nothing itself: a failure is left in the context and 0 returned. The context owns
// the kit's request from the first line on, so it is freed with the context even when the decoding
// fails.
int request_decode_body(request_ctx* ctx, xi_wsx_request* wsx) {
  ctx->wsx = wsx;
  ctx->cgi = sfl_symtab_new();
  for (const std::string& s : sfl_multistring_split(wsx->symbols.data(), wsx->symbols.size())) {
    std::size_t eq = s.find('=');
    if (eq == std::string::npos) continue;
    // The split is at the first '=', so a value may itself hold '=' characters.
    sfl_symtab_put(ctx->cgi, sfl_text_upper(std::string_view(s).substr(0, eq)), s.substr(eq + 1));
  }
  // Only the kit's flag says that a body is in a file; a body beginning with
  // "@" is an ordinary body.
  std::string body;
  if (!xi_wsx_request_body(wsx, &body)) {
    ctx->decode_error = XI_REPLY_OVERLOADED;
    return 0;
  }
  ctx->body_from_file = wsx->post_in_file;
  if (ctx->body_from_file && !body.empty() && body.back() == '\0') body.pop_back();
  std::string type = request_cgi(ctx, "CONTENT_TYPE");
  bool form_body = false;
  // Counted before parsing, so that an oversized query never becomes a table. The query and the
  // body are each held to the limit on their own.
  if (field_count(wsx->query) > request_max_fields) {
    refuse_too_large(ctx, "query of", field_count(wsx->query));
    return 0;
  }
  if (type.find("multipart/form-data") != std::string::npos) {
    ctx->multipart = true;
    std::vector<std::pair<std::string, std::string>> fields;
    std::size_t b = type.find("boundary=");
    if (b != std::string::npos) {
      // In the body the boundary has two more dashes before it: "boundary=XyZ" in the header gives
      // "--XyZ". The 9 skips "boundary=" itself, and at most 78 characters of the value are used.
      std::string boundary = "--" + type.substr(b + 9).substr(0, 78);
      if (!parse_multipart(ctx, body, boundary, fields)) {
        refuse_too_large(ctx, "multipart post of more than", request_max_fields);
        return 0;
      }
    }
    // The query is entered first, and a posted field is added just when its name is still free. Of
    // two posted fields with the same name the first therefore stays.
    ctx->vars = parse_fields(wsx->query);
    if (refuse_nul(ctx, ctx->vars)) return 0;
    // The query's fields stand over the posted ones, as for other posts.
    for (const auto& [name, value] : fields)
      if (!name.empty() && !sfl_symtab_find(ctx->vars, name)) sfl_symtab_put(ctx->vars, name, value);
    return 1;
  }
  if (type.find("www-form") != std::string::npos) form_body = true;
  if (type.find("application/iajax") != std::string::npos) {
    form_body = true;
    ctx->ajax = 1;
  }
  if (form_body) {
    std::size_t count = field_count(body);
    if (count > request_max_fields) {
      refuse_too_large(ctx, "form post of", count);
      return 0;
    }
  }
  // Kept as received, before the form branch shortens the body, for services that read the body
  // themselves.
  ctx->raw_body = body;
  if (form_body) {
    // A NUL at the end would become part of the last field's value, and refuse_nul would then turn
    // down the whole request.
    if (!body.empty() && body.back() == '\0') body.pop_back();
    ctx->vars = parse_fields(body + "&" + wsx->query);
  } else {
    ctx->vars = parse_fields(wsx->query);
  }
  if (!ctx->vars) {
    ctx->decode_error = XI_REPLY_OVERLOADED;
    return 0;
  }
  return refuse_nul(ctx, ctx->vars) ? 0 : 1;
}

// Returns 0 with a session set, 1 when the given id names no session, and 2 when there is nothing
// to go by: no session store, no id or credentials, malformed UTF-8, or no session to be had.
int request_check_session(request_ctx* ctx) {
  if (!ctx->sessions) return 2;
  const char* id = request_var(ctx, "NVSID");
  // A non-empty id decides alone. When it is not found, the credentials are not tried, even if the
  // request carries them.
  if (id && *id) {
    ctx->session = session_find(*ctx->sessions, id);
    if (ctx->session && ctx->session->short_lived) session_keep(*ctx->sessions, *ctx->session);
    return ctx->session ? 0 : 1;
  }
  const char* user_var = request_var(ctx, "USER");
  const char* pwd_var = request_var(ctx, "PWD");
  if (user_var && pwd_var) {
    std::string user = user_var, pwd = pwd_var;
    if (ctx->credentials_utf8) {
      bool malformed_user = false, malformed_pwd = false;
      user = utf8_to_latin9(user, &malformed_user);
      pwd = utf8_to_latin9(pwd, &malformed_pwd);
      if (malformed_user || malformed_pwd) return 2;
    }
    // A short-lived session (it lasts only when reached by its id later);
    // for a service without page state one per address and user, not one
    // per request.
    ctx->session = ctx->share_credential_sessions
                       ? session_for_credentials(*ctx->sessions, request_cgi(ctx, "REMOTE_ADDR"), user)
                       : session_create_short(*ctx->sessions);
    if (!ctx->session) return 2;
    ctx->from_credentials = true;
    // The name and password are just stored here. They are checked later, when request_check_login
    // runs for this session.
    ctx->session->variables.set("user", user);
    ctx->session->variables.set("password", pwd);
    return 0;
  }
  return 2;
}

void request_create_session(request_ctx* ctx) {
  ctx->session = ctx->sessions ? session_create_web(*ctx->sessions, request_cgi(ctx, "REMOTE_ADDR")) : nullptr;
}

int request_drop_session(request_ctx* ctx) {
  if (!ctx->session || !ctx->sessions) return 0;
  // The id is copied because the session that holds it is about to be removed. The pointers are
  // cleared first, as the navigator is owned by the session and the context's destructor would
  // otherwise reach into it.
  std::string id = ctx->session->id;
  ctx->session = nullptr;
  ctx->nav = nullptr;
  return session_remove(*ctx->sessions, id) ? 1 : 0;
}

// Fresh is set on every path, to true just when this very call logged the user in. Such a login is
// also counted, so later requests of the same session do not count again.
user_object* request_check_login(request_ctx* ctx, bool* fresh) {
  if (fresh) *fresh = false;
  if (!ctx->session) return nullptr;
  if (!ctx->users) return nullptr;
  bool logged_in_now = false;
  user_object* account = session_login(*ctx->users, *ctx->session, request_cgi(ctx, "REMOTE_ADDR"), &logged_in_now);
  if (logged_in_now && ctx->sessions) session_count_login(*ctx->sessions, *ctx->session);
  if (fresh) *fresh = logged_in_now;
  return account;
}

user_object* request_session_user(request_ctx* ctx) {
  if (!ctx->session || !ctx->users) return nullptr;
  // Credentials that came with this request have not been checked yet, so they need the full
  // login; a session reached by its id is asked for its user.
  if (ctx->from_credentials) return request_check_login(ctx);
  return session_user(*ctx->users, *ctx->session);
}

// The context must have a session: neither call here is guarded.
void request_touch_session(request_ctx* ctx) {
  session_touch(*ctx->session);
  session_touch_lock(*ctx->session);
}

user_object* request_login_user(request_ctx* ctx) {
  // A session without a user name gives null before the user store is asked.
  if (!ctx->session || !*ctx->session->variables.get_or_empty("user")) return nullptr;
  return request_session_user(ctx);
}

user_object* request_open_login(request_ctx* ctx) {
  if (request_check_session(ctx) != 0) return nullptr;
  request_touch_session(ctx);
  user_object* user = request_login_user(ctx);
  // A session without a valid user is not kept, also one just made from wrong credentials. With
  // the context's session gone, the login form sent next carries no session id.
  if (!user) request_drop_session(ctx);
  return user;
}

void request_send_login(request_ctx* ctx, const char* login_path) {
  // The way back is the bare application path, without a session id, since the login decides which
  // session is used.
  const std::string ret = "/" + ctx->app_name;
  page_redirect_form(ctx, login_path, ret.c_str());
  safe_string out(512, 256);
  page_write_headers(ctx, out);
  xi_wsx_post_bin_pointer(ctx->reply, out.detach());
}

bool request_renew_session(request_ctx* ctx) {
  if (!ctx->session || !ctx->sessions) return false;
  session_object* renewed = session_renew(*ctx->sessions, *ctx->session);
  if (!renewed) return false;
  // The context, the navigators and the page address all refer to the session, so all of them are
  // moved to the renewed one. The cast below relies on tag 1 standing for navigators, the tag
  // request_new_navigator stores them with.
  ctx->session = renewed;
  // Navigators keep a pointer to their session.
  for (session_task& task : renewed->tasks)
    if (task.tag == 1 && task.data) static_cast<navigator*>(task.data)->session = renewed;
  if (!ctx->page_url.empty()) ctx->page_url = "/" + ctx->app_name + "?NVSID=" + renewed->id;
  return true;
}

// Returns 2 when there is no session or no navigator yet, 1 for an ajax post and 0 for a full one.
int request_attach_navigator(request_ctx* ctx) {
  if (!ctx->session) return 2;
  auto* nav = static_cast<navigator*>(session_get_task(*ctx->session, ctx->app_name, 1));
  if (!nav) return 2;
  ctx->nav = nav;
  current_log = &nav->log;
  // The form borrows the fields for the length of this request; the context's destructor takes
  // them back.
  nav->form->posted = ctx->vars;
  ctx->page_url = "/" + ctx->app_name + "?NVSID=" + ctx->session->id;
  return ctx->ajax ? 1 : 0;
}

void request_new_navigator(request_ctx* ctx, void (*destroy)(void*)) {
  // Released from its smart pointer because the session owns it from here on and frees it through
  // destroy. The application name and tag 1 are the key request_attach_navigator looks for. The
  // context must have a session.
  navigator* nav = navigator_new().release();
  nav->form->posted = ctx->vars;
  session_set_task(*ctx->session, ctx->app_name, nav, 1, destroy);
  nav->session = ctx->session;
  current_log = &nav->log;
  ctx->nav = nav;
  ctx->page_url = "/" + ctx->app_name + "?NVSID=" + ctx->session->id;
}

void request_start_navigator(request_ctx* ctx, const std::function<void(request_ctx*)>& build_tree, const char* page) {
  request_new_navigator(ctx, [](void* p) { delete static_cast<navigator*>(p); });
  // The pages are registered first, so that the jump below has a page to name.
  if (build_tree) build_tree(ctx);
  navigator_jump(ctx->nav, page, 0);
  navigator_apply_jump(ctx->nav);
}

int page_handle_return_jump(request_ctx* ctx) {
  const char* ret = request_var(ctx, "return_page");
  const char* jump = request_var(ctx, "jump_page");
  // A return goes before a jump when both are sent. Without either the post counts as valid and 0
  // is returned.
  const char* name = ret && *ret ? ret : jump;
  if (!name || !*name) {
    ctx->post_valid = 1;
    return 0;
  }
  if (ctx->nav->pending && *ctx->nav->pending == "invalid") return 1;
  bool is_return = ret && *ret;
  int ok = navigator_jump(ctx->nav, name, is_return ? -1 : 0);
  // A return is applied at once, while a jump stays pending until page_dispatch_post applies it,
  // after the posted values are stored and the events have run. A refused jump leaves post_valid
  // at 0, which keeps the posted values from being stored.
  if (ok && is_return) navigator_apply_jump(ctx->nav);
  ctx->post_valid = ok ? 1 : 0;
  ctx->jump_refused = !ok;
  return 1;
}

int page_handle_rebuild(request_ctx* ctx) {
  const char* v = request_var(ctx, "return_rebuild");
  if (!v || v[0] != '1') return 0;
  // Both histories refer to pages of the tree that the caller throws away on a result of 1.
  navigator_history_clear(ctx->nav, HISTORY_BACK);
  navigator_history_clear(ctx->nav, HISTORY_RETURN);
  return 1;
}

// Must run before page_dispatch_post, which gives the form a new post cookie: the upload's cookie
// is compared with the one its page was shown with.
void page_read_request_vars(request_ctx* ctx) {
  navigator* nav = ctx->nav;
  // An upload counts only with the post cookie of the page that showed its
  // form: a file posted from elsewhere is dropped.
  if (ctx->upload_data && var_number(ctx, "post_cookie", 0) != nav->form->post_cookie) {
    log_refused("%s: upload refused: no valid post cookie", ctx->app_name.c_str());
    ctx->upload_data.reset();
    ctx->upload_filename.reset();
  }
  if (ctx->upload_data) {
    nav->variables.set("upload_data", std::string_view(*ctx->upload_data));
    nav->variables.set("upload_filename", ctx->upload_filename ? std::string_view(*ctx->upload_filename) : "");
  }
  if (const sfl_symbol* ua = ctx->cgi ? sfl_symtab_find(ctx->cgi, "USER_AGENT") : nullptr)
    nav->browser_kind = browser_detect(ua->value.c_str());
  ctx->uid = cookie_uid(request_cgi(ctx, "COOKIE"));
  if (ctx->session) {
    prop_list& sv = ctx->session->variables;
    long w = var_number(ctx, "page_width", 0);
    // A width up to 600, or none (0), does not replace an earlier one. A first request with 500
    // gets 600; a session that already has 1200 keeps 1200 when the field comes back empty. The
    // height below works the same way with 300.
    if (w > 600)
      sv.set_int("page_width", w);
    else if (!sv.contains("page_width"))
      sv.set("page_width", "600");
    ctx->page_width = static_cast<int>(sv.get_int("page_width"));
    long h = var_number(ctx, "page_height", 0);
    if (h > 300)
      sv.set_int("page_height", h);
    else if (!sv.contains("page_height"))
      sv.set("page_height", "300");
  }
  for (const char* name : {"scroll_y", "scroll_x"}) {
    const char* v = request_var(ctx, name);
    int n = v ? std::atoi(v) : 0;
    // A missing field leaves the navigator's stored position alone, though the context's own is 0
    // for this request.
    if (v) nav->variables.set(name, v);
    (std::strcmp(name, "scroll_y") == 0 ? ctx->scroll_y : ctx->scroll_x) = n;
  }
  for (const char* name : {"clicked", "return"})
    if (const char* v = request_var(ctx, name)) nav->variables.set(name, v);
  // Written even when the field is missing, so that a partial update does not leave its mark
  // behind for request_is_full_page to find in the next request.
  nav->variables.set_int("sim_ajax", var_number(ctx, "sim_ajax", 0));
  nav->variables.set_int("post_cookie", var_number(ctx, "post_cookie", 0));
}

int page_dispatch_post(request_ctx* ctx) {
  navigator* nav = ctx->nav;
  web_form* form = nav->form.get();
  long posted = var_number(ctx, "post_cookie", 0);
  // 0 stands for no cookie sent, so it never counts as valid.
  bool valid = posted != 0 && posted == form->post_cookie;
  if (posted != 0 && !valid) sfl_console_print("cookie mismatch");
  // A new number for the next page: a page posted twice, or a post made
  // without the page, is not dispatched.
  long next;
  // Drawn again while it equals the present number, as the page already shown would otherwise stay
  // valid.
  do next = form_new_post_cookie();
  while (next == form->post_cookie);
  form->post_cookie = next;
  int stored = 0;
  // An upload form posts none of the main form's values.
  if (valid && ctx->post_valid && !ctx->multipart) {
    navigator_page* page = nav->current ? navigator_find_page(nav, *nav->current) : nullptr;
    // The page's hooks run just when at least one value was stored, one before and one after the
    // events. The events are dispatched either way, as a button may be pressed without any value
    // changing.
    stored = form_store_posted_values(form);
    if (stored > 0) navigator_page_before_post(page);
    form_dispatch_posted_events(form);
    if (stored > 0) navigator_page_after_post(page);
  }
  ctx->scroll_x = static_cast<int>(var_number(ctx, "scroll_x", 0));
  ctx->scroll_y = static_cast<int>(var_number(ctx, "scroll_y", 0));
  if (navigator_page_changed(nav)) {
    nav->variables.set("page_changed", "1");
    nav->variables.set("scroll_x", "0");
    nav->variables.set("scroll_y", "0");
    ctx->scroll_x = ctx->scroll_y = 0;
  } else {
    nav->variables.set("page_changed", "0");
  }
  // The events above may have asked for another page, so the jump is applied after them.
  navigator_apply_jump(nav);
  if (request_is_full_page(ctx)) {
    // A full page is built anew, so its old widgets are cleared out. A partial update keeps them
    // and takes in their values.
    form_clear(form);
  } else {
    form_load_widget_values(form);
    form_drop_removed_widgets(form);
  }
  return stored;
}

int request_is_full_page(const request_ctx* ctx) {
  // Forcing wins over what the browser asked for. Without a navigator the answer is a full page
  // too.
  if (ctx->full_page_forced) return 1;
  return ctx->nav && ctx->nav->variables.get_int("sim_ajax") != 0 ? 0 : 1;
}

void request_force_full_page(request_ctx* ctx) { ctx->full_page_forced = 1; }

void page_add_spacing(request_ctx* ctx) {
  // The value is 0 after page_handle_return_jump had a jump refused; in other cases no space is
  // added.
  if (ctx->post_valid != 0) return;
  web_form* form = ctx->nav->form.get();
  for (int k = 0; k < 2; ++k) form_add_widget(form, visual_line_breaks_new(form, 1));
}

void page_build_current(request_ctx* ctx, navigator_page* page) {
  // With a forward waiting, page_add_mainform sends a form that leaves this page, so building its
  // widgets would be wasted.
  if (!navigator_var(ctx->nav, "forward").empty()) return;
  navigator_page_enter(page);
  navigator_page_build(page);
  // Comes after the build, because the widgets that take the values do not exist before it.
  form_load_widget_values(ctx->nav->form.get());
}

html_node* page_html_new(request_ctx* ctx) {
  // The context owns the tree here. Its head, body and mainform are plain pointers into it, so
  // this call has to come before those that add them.
  ctx->html = html_node_new("html", nullptr, nullptr, 1);
  return ctx->html.get();
}

void page_head_new(request_ctx* ctx, const char* title, const char* style_name, const char* content_type) {
  auto head = html_node_new("head", nullptr, title, 1);
  head->render = head_render;
  // The base sheet (the look of every toolkit class) comes before the
  // application's own sheet, which holds only what is the application's.
  auto add_sheet = [&head](const std::string& href) {
    auto link = html_node_new("link", nullptr, nullptr, 0);
    html_node_set_attr(*link, "rel", "stylesheet");
    html_node_set_attr(*link, "type", "text/css");
    html_node_set_attr(*link, "href", href);
    html_node_add_child(*head, std::move(link));
  };
  if (style_name) {
    add_sheet("/lib/styles_base.css");
    add_sheet("/lib/styles_" + std::string(style_name).substr(0, 480) + ".css");
  }
  auto meta = html_node_new("meta", nullptr, nullptr, 0);
  html_node_set_attr(*meta, "http-equiv", "Content-Type");
  html_node_set_attr(*meta, "content", content_type ? content_type : page_content_type);
  html_node_add_child(*head, std::move(meta));
  // Taken before the move. The node keeps its address when the tree takes it over, so the pointer
  // stays good as long as the tree does.
  ctx->head = head.get();
  html_node_add_child(*ctx->html, std::move(head));
}

void page_body_new(request_ctx* ctx) {
  auto body = html_node_new("body", nullptr, nullptr, 1);
  html_node_add_child(*body, noscript_warning());
  ctx->body = body.get();
  html_node_add_child(*ctx->html, std::move(body));
}

int page_add_mainform(request_ctx* ctx, const char* page_name) {
  navigator* nav = ctx->nav;
  web_form* form = nav->form.get();
  std::string forward = navigator_var(nav, "forward");
  if (!forward.empty() && local_path(forward)) {
    ctx->forward_url = forward;
    // Leaves this page's address in the session, for the target to come back to.
    if (ctx->session) ctx->session->variables.set("return", ctx->page_url);
    // Cleared so that the next request shows the page again and does not forward once more.
    nav->variables.set("forward", "");
    html_node_set_attr(*ctx->body, "onload", "auto_submit(100)");
    auto f = html_node_new("form", nullptr, nullptr, 1);
    html_node_set_attr(*f, "name", "mainform");
    html_node_set_attr(*f, "method", "post");
    html_node_set_attr(*f, "action", forward);
    html_node_add_child(*f, html_hidden_input_new("dummy", ""));
    ctx->mainform = f.get();
    html_node_add_child(*ctx->body, std::move(f));
    return 0;
  }
  // A target that is not a local path is dropped, and the page's own form is sent.
  if (!forward.empty()) nav->variables.set("forward", "");
  html_node_set_attr(*ctx->body, "onload",
                     "restore_pos(" + std::to_string(ctx->scroll_x) + ", " + std::to_string(ctx->scroll_y) + ")");
  // Nodes of group 1 go before the form, those of group 2 after it.
  html_node_add_child(*ctx->body, form_collect_nodes(form, 1));
  html_ptr f = form_render_mainform(form, ctx->page_url);
  // The page has shown the fields marked for refused values.
  form->refused.clear();
  form->refusal_unshown = false;
  std::string cookie = std::to_string(form->post_cookie);
  const std::pair<const char*, const char*> hidden[] = {{"cur_page", page_name ? page_name : ""},
                                                        {"clicked", "ok"},
                                                        {"sim_ajax", "0"},
                                                        {"post_cookie", cookie.c_str()},
                                                        {"page_width", ""},
                                                        {"page_height", ""},
                                                        {"scroll_y", ""},
                                                        {"scroll_x", ""},
                                                        {"jump_page", ""}};
  // Each field goes in front of the one before, so the form begins with jump_page and ends this
  // row with cur_page. The post cookie is the number page_dispatch_post has just set, and the next
  // post must bring it back to be accepted.
  for (const auto& [name, value] : hidden) html_node_prepend_child(*f, html_hidden_input_new(name, value));
  ctx->mainform = f.get();
  html_node_add_child(*ctx->body, std::move(f));
  html_node_add_child(*ctx->body, form_collect_nodes(form, 2));
  return 0;
}

void page_add_ajax_script(request_ctx* ctx) {
  if (!web_ajax_enabled()) return;
  html_node_add_child(*ctx->body, form_render_ajax_script(ctx->nav->form.get(), ctx->page_url));
}

void page_write_header_lines(request_ctx* ctx, safe_string& out) {
  out.append("Pragma: no-cache\n");
  out.append("Cache-Control: no-cache, must-revalidate\n");
  out.append("Expires: Mon, 26 Jul 1997 05:00:00 GMT\n");
  out.append("Content-Type: ");
  out.append(page_content_type);
  out.append("\n");
  if (!ctx->uid.empty()) {
    out.append("Set-cookie: UID=");
    out.append(ctx->uid);
    out.append("\n");
  }
  // This empty line ends the header lines; a further header has to be written above it.
  out.append("\n");
  out.append(doctype);
}

// Renders at once and leaves the tree with the context, unlike page_post_reply, which gives the
// tree away.
void page_write_headers(request_ctx* ctx, safe_string& out) {
  page_write_header_lines(ctx, out);
  if (ctx->html) html_node_render(*ctx->html, out);
}

int page_post_reply(request_ctx* ctx, safe_string out) {
  page_write_header_lines(ctx, out);
  std::shared_ptr<const html_node> tree(std::move(ctx->html));
  // These pointed into the tree, which now belongs to the render step, so nothing in the context
  // may touch it any more.
  ctx->head = ctx->body = ctx->mainform = nullptr;
  auto text = std::make_shared<safe_string>(std::move(out));
  // The function holds the text and the tree by shared pointers and nothing of the context, so it
  // can run after the context is gone.
  return xi_wsx_post_bin_render(ctx->reply, [text, tree] {
    if (tree) html_node_render(*tree, *text);
    return text->detach();
  });
}

int page_write_ajax_reply(request_ctx* ctx, safe_string& out, const char* content_type) {
  navigator* nav = ctx->nav;
  web_form* form = nav->form.get();
  out.append("Content-Type: ");
  out.append(content_type);
  out.append("\n\n");
  // Ajax posts carry the page's post cookie: without the page there is no
  // update.
  long posted = var_number(ctx, "post_cookie", 0);
  // A mismatch leaves a reply of header lines without any update. Unlike a full post, an ajax post
  // does not renew the cookie, so one page can send many of them.
  if (posted != form->post_cookie) {
    if (posted != 0) sfl_console_print("cookie mismatch");
    return 0;
  }
  if (const char* c = request_var(ctx, "ajax_c"))
    nav->variables.set("clicked", c);
  else
    nav->variables.remove("clicked");
  // With this field the whole form was posted and its events are run; without it a single value is
  // stored.
  if (request_var(ctx, "ajax_p")) {
    form_store_posted_values(form);
    form_dispatch_posted_events(form);
  } else {
    form_store_ajax_value(form);
  }
  navigator_page* page = nav->current ? navigator_find_page(nav, *nav->current) : nullptr;
  navigator_page_before_post(page);
  // Written while the widgets marked as removed are still in the form; they are dropped just
  // after.
  form_write_ajax_reply(form, out);
  return form_drop_removed_widgets(form);
}

void page_redirect_form(request_ctx* ctx, const char* target, const char* return_path) {
  page_html_new(ctx);
  page_head_new(ctx, "", nullptr, nullptr);
  auto body = html_node_new("body", nullptr, nullptr, 1);
  html_node_set_attr(*body, "onload", "auto_submit(500)");
  auto f = html_node_new("form", nullptr, nullptr, 1);
  html_node_set_attr(*f, "name", "mainform");
  html_node_set_attr(*f, "method", "post");
  std::string action = target;
  // Without a session, as after a refused login, the target gets no id.
  if (ctx->session) action += "?NVSID=" + ctx->session->id;
  html_node_set_attr(*f, "action", action);
  html_node_add_child(*f, html_hidden_input_new("dummy", ""));
  if (return_path) html_node_add_child(*f, html_hidden_input_new("return", return_path));
  html_node_add_child(*body, std::move(f));
  html_node_add_child(*body, noscript_warning());
  ctx->body = body.get();
  html_node_add_child(*ctx->html, std::move(body));
}

// ---------------------------------------------------------------------------
// The page cycle

namespace {

// Looked up when needed, not kept, since an applied jump or a rebuild changes the answer. Null
// without a current page.
navigator_page* current_page(const navigator* nav) {
  return nav->current ? navigator_find_page(nav, *nav->current) : nullptr;
}

}  // namespace

namespace {

// Steps 1 to 8 of the cycle.
void serve_steps(request_ctx* ctx, const page_cycle& cycle) {
  navigator* nav = ctx->nav;
  // 1.
  if (cycle.prepare) cycle.prepare(ctx);
  // 2.
  auto rebuild = [&] {
    if (!page_handle_rebuild(ctx)) return;
    form_clear(nav->form.get());
    navigator_clear_pages(nav);
    if (cycle.rebuild_tree)
      cycle.rebuild_tree(ctx);
    else if (cycle.build_tree)
      cycle.build_tree(ctx);
  };
  // The order decides which tree the jump is looked up in: the new one when the rebuild goes
  // first, otherwise the old one.
  if (!cycle.skip_return_jump) {
    if (cycle.rebuild_first) {
      rebuild();
      page_handle_return_jump(ctx);
    } else {
      page_handle_return_jump(ctx);
      rebuild();
    }
  }
  // 3.
  if (cycle.before_post) cycle.before_post(ctx);
  // 4.
  page_read_request_vars(ctx);
  if (cycle.after_request_vars) cycle.after_request_vars(ctx);
  // 5.
  ctx->posted = page_dispatch_post(ctx);
  if (cycle.saves_settings) {
    std::string save_error;
    if (!settings_save_if_changed(&save_error) && cycle.save_failed_text)
      msg_log_add(&nav->log, 2, cycle.save_failed_text(ctx), save_error, false);
  }
  // 6.
  if (cycle.after_post && cycle.after_post(ctx)) return;
  // 7.
  navigator_page* page = current_page(nav);
  // For a partial update page_dispatch_post has kept the form's widgets, so building here would
  // add them a second time.
  if (!cycle.full_page_only || request_is_full_page(ctx)) {
    if (cycle.build_scope) {
      // The scope is handed the build as a function to run inside its own setting. A true result
      // ends the cycle before anything is written.
      if (cycle.build_scope(ctx, page, [&] { page_serve_build(ctx, cycle, page); })) return;
    } else {
      page_serve_build(ctx, cycle, page);
    }
  }
  // 8.
  page_serve_write(ctx, cycle, page);
}

}  // namespace

void page_serve(request_ctx* ctx, const page_cycle& cycle) {
  // The steps are a function of their own so that an early return in them still reaches the finish
  // below.
  serve_steps(ctx, cycle);
  // 9.
  if (cycle.finish) cycle.finish(ctx);
}

void page_serve_build(request_ctx* ctx, const page_cycle& cycle, navigator_page* page) {
  // Widgets join the form in the order they are added: the frame, the page's own, then the report.
  if (cycle.add_frame) cycle.add_frame(ctx, page);
  page_build_current(ctx, page);
  if (cycle.add_report) cycle.add_report(ctx, page);
}

void page_serve_write(request_ctx* ctx, const page_cycle& cycle, navigator_page* page) {
  page_html_new(ctx);
  const std::string title = cycle.title ? cycle.title(ctx) : std::string();
  page_head_new(ctx, title.c_str(), page ? page->style_name.c_str() : nullptr, page_content_type);
  page_body_new(ctx);
  page_add_mainform(ctx, page ? page->name.c_str() : "");
  if ((cycle.keeps_references || (page && page->keeps_references)) && ctx->mainform)
    html_node_set_attr(*ctx->mainform, "data-refs", "keep");
  if (cycle.ajax) page_add_ajax_script(ctx);
  // A cycle with its own reply gets the finished tree in the context and has to post it itself.
  if (cycle.reply)
    cycle.reply(ctx);
  else
    page_post_reply(ctx, safe_string(524288, 262144));
}

// ---------------------------------------------------------------------------
// Page applications

namespace {

// The cycle of a page application: its frame widgets (and the spacing after
// a refused jump) and the page for full pages only, its title, the ajax
// script; the settings saved without a message.
page_cycle app_cycle(const page_app& app) {
  // The functions hold the application by reference, so it must outlive the cycle. In
  // page_app_handle both last for the one call.
  return page_cycle{
      .full_page_only = true,
      .ajax = true,
      .build_tree =
          [&app](request_ctx* ctx) {
            if (app.register_pages) app.register_pages(ctx->nav);
          },
      .add_frame =
          [&app](request_ctx* ctx, navigator_page* page) {
            if (app.add_frame) app.add_frame(ctx, page);
            page_add_spacing(ctx);
          },
      .title = [&app](request_ctx*) { return app.title; },
  };
}

}  // namespace

void page_app_handle(const page_app& app, const smt_event* event) {
  std::unique_ptr<request_ctx> ctx = request_ctx_new(app.name);
  if (!request_decode(ctx.get(), event)) return;
  if (!request_open_login(ctx.get())) {
    request_send_login(ctx.get(), app.login_path.c_str());
    return;
  }
  const page_cycle cycle = app_cycle(app);
  int attached = request_attach_navigator(ctx.get());
  // A first visit, or one whose navigator is gone, starts at the page "top" and goes on as a full
  // page, even if the post was an ajax one.
  if (attached == 2) request_start_navigator(ctx.get(), cycle.build_tree, "top");
  if (attached == 1) {
    safe_string out(4096, 1024);
    page_write_ajax_reply(ctx.get(), out, page_content_type);
    xi_wsx_post_bin_pointer(ctx->reply, out.detach());
    return;
  }
  page_serve(ctx.get(), cycle);
}

int page_app_declare(const page_app& app) {
  std::string agent = "wsx_" + app.name;
  // An agent that is already there counts as success, so declaring an application twice does no
  // harm.
  if (smt_agent_find(agent.c_str())) return 0;
  smt_agent* a = smt_agent_new(agent.c_str());
  if (!a) return -1;
  // The dialog's functions run later, when the caller's description may be gone, so they share a
  // copy of it.
  auto desc = std::make_shared<page_app>(app);
  smt_dialog dialog{
      .init = {[desc, agent](smt_thread*) {
        xi_wsx_post_install(smt_queue_of("smthttp", "main"), nullptr, desc->name.c_str(), agent.c_str());
      }},
      .states = {{"ready", {{"WSX_REQBIN", {[desc](smt_thread* t) { page_app_handle(*desc, t->event); }}, ""}}},
                 {"defaults", {{"SHUTDOWN", {[](smt_thread* t) { smt_thread_end(t); }}, ""}}}}};
  smt_agent_dialog(a, dialog);
  smt_method_add(a, "SHUTDOWN", nullptr, 255);
  smt_method_add(a, "WSX_REQBIN", nullptr, 0);
  // Starting the thread runs the init step, which tells the HTTP agent which agent serves this
  // application's name.
  return smt_thread_new(agent.c_str(), "main") ? 0 : -1;
}

}  // namespace nv
