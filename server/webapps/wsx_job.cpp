// The job progress application "/job": runs the job script that a page
// wrote into the browser session (the session variables "num_jobs",
// "job1" onward and "job_nr"), polls its progress, draws the progress bar
// with the step messages and a cancel button, and at the end sends the
// browser back to the page it came from. The master thread "main" takes the
// requests; each request gets a client thread of its own, which waits for
// the job engine's answers.
#include <algorithm>
#include <memory>
#include <functional>
#include <string>

#include "platform/websrv/websrv.h"
#include "server/core/param_line.h"
#include "server/core/session_manager.h"
#include "server/core/settings.h"
#include "server/pbxlink/job_common.h"
#include "server/webapps/webapps.h"
#include "server/webapps/wsx_frame.h"
#include "server/webui/html_escape.h"
#include "server/webui/html_node.h"

namespace nv {

namespace {

// Threads start as kind_client by default; only the thread "main" is marked as master, which makes
// end_thread free the shared texts.
enum { kind_client = 1, kind_master = 4 };

// Why a page shows no job.
enum class no_job { none, session, script, engine };

// One context per thread of the agent. A client's context lives for a single request, so whatever
// must last from one poll to the next is kept in the session variables, above all "job_nr".
struct job_ctx {
  int kind = kind_client;
  // The queue of the HTTP request, saved by the master because the client's later events come from
  // other senders.
  smt_qid reply;
  std::unique_ptr<request_ctx> request;
  param_set parsed;
  // Borrowed from the session manager, and null unless both the session and its login were
  // accepted.
  session_object* session = nullptr;
  std::string pbx;
  std::string text_list;
  // Set when this request started the job itself; render then lets the browser poll again without
  // delay.
  bool create_sent = false;
  // -1 means there is no job to show, and reason then says why.
  int job = -1;
  int step = 0, progress = 0, max = 0, state = 0, sub_job = 0;
  int error_reply = 0;  // the engine's error code (never 0 when it answered with an error)
  int err_code = 0;
  no_job reason = no_job::none;
};

// Loaded by the master and read by the client threads, so only the end of the master may free it.
std::unique_ptr<loc_table> texts;
// Makes every poll a new URL; only grows.
long poll_counter = 0;

const char* text(const char* key) { return loc_text(texts.get(), key); }

job_ctx& ctx_of(smt_thread* t) { return smt_context<job_ctx>(t); }

// A missing session and a missing variable both give an empty string; code that must tell them
// apart asks contains.
std::string session_var(const job_ctx& c, const char* name) {
  return c.session ? c.session->variables.get_or_empty(name) : std::string();
}

// ---- master ----------------------------------------------------------------------

void master_install(smt_thread* t) {
  ctx_of(t).kind = kind_master;
  smt_qid http = smt_queue_of("smthttp", "main");
  // Without the HTTP agent the application cannot be reached, so the server is asked to shut down
  // and no path is installed.
  if (!http.valid()) {
    wsx_log_info("no http task - shutting down");
    smt_shutdown_request();
    return;
  }
  // The texts are loaded before the path is installed, so that the first request already finds
  // them.
  texts = std::make_unique<loc_table>();
  texts->load("nvjob", ui_language());
  xi_wsx_post_install(http, nullptr, "job", "wsx_job");
}

void master_request(smt_thread* t) {
  auto request = request_ctx_new("job");
  if (!request_decode(request.get(), t->event)) return;  // 502 sent
  // The client waits for the engine in its own dialog, which leaves the master free to take the
  // next request at once.
  smt_thread* client = smt_thread_new("wsx_job", "");
  if (!client) {
    xi_wsx_post_error(t->event->sender, XI_REPLY_OVERLOADED);
    return;
  }
  // The context must be filled before "_CLIENT" is posted, since read_request uses the request
  // without checking it.
  job_ctx& c = ctx_of(client);
  c.reply = t->event->sender;
  c.request = std::move(request);
  smt_event_post(client->queue, SMT_NO_QUEUE, "_CLIENT", nullptr, 0);
}

// ---- client ----------------------------------------------------------------------

void read_request(smt_thread* t) {
  job_ctx& c = ctx_of(t);
  c.job = -1;
  request_ctx* r = c.request.get();
  if (r->wsx->query.empty()) {
    wsx_log_info("wsx_job: no arguments");
    c.reason = no_job::session;
    smt_next_event(t, "no_page");
    return;
  }
  const char* id = request_var(r, "NVSID");
  if (!id || !*id) {
    wsx_log_info("wsx_job: no session id");
    c.reason = no_job::session;
    smt_next_event(t, "no_page");
    return;
  }
  c.session = r->sessions ? session_find(*r->sessions, id) : nullptr;
  if (!c.session) {
    wsx_log_info("wsx_job: invalid session id");
    c.reason = no_job::session;
    smt_next_event(t, "no_page");
    return;
  }
  session_touch(*c.session);
  // The job runs for a valid login only.
  r->session = c.session;
  // The check receives only the request, so the session has to be set in it first. On failure the
  // session pointer is cleared, so render neither puts its id into the page nor changes its
  // variables.
  if (!request_login_user(r)) {
    c.session = nullptr;
    c.reason = no_job::session;
    smt_next_event(t, "no_page");
    return;
  }
  std::string nr = session_var(c, "job_nr");
  const char* cancel = request_var(r, "cancel");
  // A stored number takes priority over the script, so reloading the page follows the running job
  // instead of starting it twice. An empty value or "-1" counts as no job.
  if (!nr.empty() && nr != "-1") {
    c.job = std::atoi(nr.c_str());
    // The polling form sends cancel as "0" and its button sets it to "1"; any other value just
    // polls.
    smt_next_event(t, cancel && std::string(cancel) == "1" ? "cancel" : "progress");
    return;
  }
  // Nothing to follow and no script: a job that ended is never run again.
  if (!c.session->variables.contains("num_jobs")) {
    c.reason = no_job::script;
    smt_next_event(t, "no_page");
    return;
  }
  smt_next_event(t, "create");
}

void send_line(smt_thread* t, const std::string& line) { nvjob_request(t, line.c_str()); }

std::string nr_line(const char* command, int job) {
  std::string line = std::string(command) + " ";
  write_kv_int(line, "nr", job);
  return line;
}

// Sends the whole script as one line. Names that are missing are left out while the count stays as
// stored: with "num_jobs" 3 and no "job2", the line carries num 3, job1 and job3.
void send_create(smt_thread* t) {
  job_ctx& c = ctx_of(t);
  std::string line = "create ";
  int count = std::atoi(session_var(c, "num_jobs").c_str());
  write_kv_int(line, "num", count);
  for (int i = 1; i <= count; ++i) {
    std::string name = "job" + std::to_string(i);
    if (c.session->variables.contains(name)) write_kv(line, name, c.session->variables.get_or_empty(name));
  }
  c.create_sent = true;
  send_line(t, line);
}

void send_progress(smt_thread* t) { send_line(t, nr_line("progress", ctx_of(t).job)); }

void send_cancel(smt_thread* t) { send_line(t, nr_line("cancel", ctx_of(t).job)); }

// Leaves the parameters in c.parsed and answers true only for the command "ok". The engine can
// refuse a request inside a RESULT_OK event, so callers must check this even there.
bool parse_reply(smt_thread* t, job_ctx& c) {
  std::uint16_t length = 0;
  const std::uint8_t* bytes = nullptr;
  if (smt_event_unpack(t->event, "mM", &length, &bytes) < 0 || !bytes) return false;
  std::string line(reinterpret_cast<const char*>(bytes), length);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\0')) line.pop_back();
  // A client may read two replies, to create and then to progress; a fresh set keeps values of the
  // first out of the second.
  c.parsed = param_set();
  c.parsed.parse(line);
  return std::string(c.parsed.command()) == "ok";
}

// Storing the number in the session is what lets the next request follow this job. On a refusal
// nothing is stored and render reports the engine.
void take_job_number(smt_thread* t) {
  job_ctx& c = ctx_of(t);
  if (parse_reply(t, c) && c.parsed.get("nr")) {
    c.job = static_cast<int>(c.parsed.get_int("nr"));
    c.session->variables.set("job_nr", c.parsed.get("nr"));
  } else {
    c.job = -1;
    c.reason = no_job::engine;
  }
}

void take_progress(smt_thread* t) {
  job_ctx& c = ctx_of(t);
  if (!parse_reply(t, c)) {
    // Dropping the number makes render take its path without a job, which also clears the stored
    // "job_nr"; otherwise each visit would ask for the same number again.
    c.job = -1;
    c.reason = no_job::engine;
    return;
  }
  c.step = static_cast<int>(c.parsed.get_int("step"));
  c.progress = static_cast<int>(c.parsed.get_int("progress"));
  c.max = static_cast<int>(c.parsed.get_int("max"));
  c.state = static_cast<int>(c.parsed.get_int("state"));
  c.sub_job = static_cast<int>(c.parsed.get_int("sub_job"));
  c.err_code = static_cast<int>(c.parsed.get_int("err_code"));
  c.error_reply = 0;
  const char* list = c.parsed.get("text_list");
  c.text_list = list ? list : "";
  const char* pbx = nvjob_get_value(c.job, "pbx");
  c.pbx = pbx ? pbx : "";
}

void note_error(smt_thread* t) {
  job_ctx& c = ctx_of(t);
  std::uint32_t code = 0;
  smt_event_unpack(t->event, "q", &code);
  // The code stays 0 when the event carries none. It is then turned into -1, because the page
  // recognises an error by a value other than 0.
  c.error_reply = code ? static_cast<int>(code) : -1;
  c.err_code = 0;
  c.reason = no_job::engine;
}

// ---- the page ----------------------------------------------------------------------

std::string hidden(const char* name, const std::string& value) {
  return "<input type=\"hidden\" name=\"" + std::string(name) + "\" value=\"" + html_escape(value) + "\">";
}

// The page to go back to: the session's "return" (a local path of a web
// application) with "return_page" and "return_rebuild", which are used up.
std::string back_url(job_ctx& c) {
  std::string url = wsx_return_target(session_var(c, "return").c_str());
  // Looks for "?" anew for each pair: "/nvcfg" with page "p2" and a rebuild becomes
  // "/nvcfg?return_page=p2&return_rebuild=1", while "/menu?x=1" continues with "&".
  auto join = [&url](const std::string& pair) { url += (url.find('?') == std::string::npos ? "?" : "&") + pair; };
  if (c.session && c.session->variables.contains("return_page")) {
    join("return_page=" + session_var(c, "return_page"));
    c.session->variables.remove("return_page");
  }
  if (c.session && c.session->variables.contains("return_rebuild")) {
    join("return_rebuild=1");
    c.session->variables.remove("return_rebuild");
  }
  return url;
}

std::string back_button(const std::string& url) {
  // The URL stands in a script string inside an HTML attribute, so it is escaped for the script
  // first and for HTML second; the browser undoes the two in reverse order.
  return "<button type=\"button\" class=\"pushbtn\" onclick=\"" +
         html_escape("window.location.href='" + js_escape(url) + "'") + "\">" + html_escape(text("back")) + "</button>";
}

// Being a local static, the hook is constructed at first use, so it can be set from any start-up
// code. It is empty until then, and render tests it before the call.
std::function<void(session_object&, bool)>& end_hook() {
  static std::function<void(session_object&, bool)> hook;
  return hook;
}

// A job that ended leaves no script behind: the next visit to /job runs
// nothing and shows no old result.
void forget_job(job_ctx& c) {
  if (!c.session) return;
  // The count must be read before "num_jobs" is removed, as it tells which job variables exist. A
  // missing or negative count removes no numbered variable.
  int count = std::atoi(session_var(c, "num_jobs").c_str());
  for (int i = 1; i <= std::max(count, 0); ++i) c.session->variables.remove("job" + std::to_string(i));
  c.session->variables.remove("num_jobs");
  c.session->variables.remove("job_nr");
}

std::string progress_bar(const job_ctx& c) {
  // Progress 7 of 20 gives 35, a blue cell of 35% and a white one of 65%. A max of 0 counts as 0%,
  // the wider type keeps the product from overflowing, and the clamp below handles values outside
  // the range. At 0 and 100 one of the cells is left out.
  int p = c.max ? static_cast<int>(static_cast<long long>(c.progress) * 100 / c.max) : 0;
  p = std::clamp(p, 0, 100);
  std::string bar = "<table width=\"300\" cellpadding=\"0\" cellspacing=\"0\"><tr>";
  if (p > 0) bar += "<td width=\"" + std::to_string(p) + "%\" bgcolor=\"#0000dd\">&nbsp;</td>";
  if (p < 100) bar += "<td width=\"" + std::to_string(100 - p) + "%\" bgcolor=\"#ffffff\">&nbsp;</td>";
  return bar + "</tr></table>";
}

// Splits the list at tabs into one row per step. The first character of an entry is its mark and
// is not shown: "oCopy" gives the ok icon and "Copy", any other mark the error icon.
std::string text_rows(const job_ctx& c) {
  if (c.text_list.empty()) return {};
  std::vector<std::string> entries;
  for (std::size_t start = 0;;) {
    std::size_t tab = c.text_list.find('\t', start);
    entries.push_back(c.text_list.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
    if (tab == std::string::npos) break;
    start = tab + 1;
  }
  bool running = c.state != JOB_STATE_DONE && c.err_code == 0 && c.error_reply == 0;
  std::string rows = "<table cellpadding=\"0\" cellspacing=\"0\">";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::string& e = entries[i];
    const char* icon = !e.empty() && e[0] == 'o' ? "/images/job_ok.gif" : "/images/job_err.gif";
    // While the job runs, the last entry is the step in progress, so its mark is overruled by the
    // running icon.
    if (running && i + 1 == entries.size()) icon = "/images/job_running.gif";
    rows += "<tr><td width=\"20\" class=\"statustext\"><img src=\"" + std::string(icon) +
            "\" width=\"18\" height=\"15\" border=\"0\" alt=\"\"></td><td class=\"statustext\">" +
            html_escape(e.empty() ? std::string() : e.substr(1)) + "</td></tr>";
  }
  return rows + "</table>";
}

// Writes the single reply of a client thread, whether the job runs, has ended or does not exist.
// Besides drawing, it uses up the return variables and clears the script of an ended job, so it
// must run once per request.
void render(smt_thread* t) {
  job_ctx& c = ctx_of(t);
  request_ctx* r = c.request.get();
  page_html_new(r);
  page_head_new(r, text("data"), "job", page_content_type);
  auto body = html_node_new("body", nullptr, nullptr, 1);
  std::string sid = c.session ? c.session->id : std::string();
  bool ended = c.job != -1 && (c.state == JOB_STATE_DONE || c.state == JOB_STATE_FAILED || c.error_reply != 0);
  std::string markup;
  // 2. the job ended well: back to the page it came from
  if (c.job != -1 && c.error_reply == 0 && c.state == JOB_STATE_DONE) {
    html_node_set_attr(*body, "onload", "auto_submit(0)");
    // The return values are read before they are removed below; the form then posts them to the
    // page the job came from as soon as this page has loaded.
    std::string action = wsx_return_target(session_var(c, "return").c_str());
    std::string return_page = session_var(c, "return_page");
    bool rebuild = c.session->variables.contains("return_rebuild");
    c.session->variables.remove("return_page");
    c.session->variables.remove("return_rebuild");
    markup += "<form name=\"mainform\" action=\"" + html_escape(action) + "\" method=\"post\">" + hidden("NVSID", sid) +
              hidden("return_page", return_page) + hidden("return_rebuild", rebuild ? "1" : "") + "</form>";
  }
  std::string row0, row1, row2;
  if (c.job != -1) {
    row0 = progress_bar(c);
    row1 = text_rows(c);
  }
  // 4. still running: poll again
  if (c.job != -1 && c.error_reply == 0 && c.state < JOB_STATE_FAILED) {
    // Polls faster near the end. With max 20, progress 18 still waits 3000 (180 is not above 180)
    // and 19 waits 1000; a job with max 1 always uses 1000. The request that created the job uses
    // 0, so real progress follows at once.
    const char* delay =
        !c.create_sent ? (c.max == 1 || (c.max > 0 && c.progress * 10L > c.max * 9L) ? "1000" : "3000") : "0";
    html_node_set_attr(*body, "onload", std::string("auto_submit(") + delay + ")");
    row2 = "<form name=\"mainform\" action=\"/job\" method=\"get\">" + hidden("NVSID", sid) + hidden("clicked", "") +
           hidden("c", std::to_string(++poll_counter)) + hidden("cancel", "0") +
           "<button type=\"button\" class=\"pushbtn\" onclick=\"do_submit('cancel', '1')\">" +
           html_escape(text("cancel")) + "</button></form>";
  }
  // 7. waiting behind other jobs
  if (c.job != -1 && c.state == JOB_STATE_WAITING) {
    int ahead = job_queue_position(c.job);
    // Replaces the step rows while the job waits. The count is shown only from two jobs ahead;
    // below that the fixed text is used.
    row1 = html_escape(ahead < 2 ? std::string(text("text_waiting_nr"))
                                 : loc_format(texts.get(), "text_waiting_nr_p", ahead));
  }
  // 8. the job failed, or the engine refused the request: the way back
  if (c.job != -1 && c.error_reply != 0)
    row1 = "<span class=\"error\">" + html_escape(text("text_job_error")) + "</span>";
  if (c.job != -1 && (c.state == JOB_STATE_FAILED || c.error_reply != 0)) row2 = back_button(back_url(c));
  if (ended) {
    // The hook runs before the script is forgotten, so it can still read the job variables. Its
    // flag is true only for a job that finished without an engine error.
    if (end_hook() && c.session) end_hook()(*c.session, c.error_reply == 0 && c.state == JOB_STATE_DONE);
    forget_job(c);
  }
  // 9. no job to show
  if (c.job == -1) {
    if (c.reason == no_job::session) {
      markup += "<span class=\"error\">Invalid session id </span>";
    } else {
      const char* key = c.reason == no_job::script ? "text_no_job" : "text_job_error";
      row1 = "<span class=\"error\">" + html_escape(text(key)) + "</span>";
      row2 = back_button(back_url(c));
      // Clears the script here too, so that a reload after a refused or lost job does not start it
      // again.
      forget_job(c);
    }
  }
  // Only a rejected session skips the status table; its message is already in the markup.
  if (c.reason != no_job::session || c.job != -1) {
    markup +=
        "<table class=\"status\" style=\"height:250px\" width=\"300\" cellpadding=\"0\" cellspacing=\"0\" "
        "align=\"center\">"
        "<tr><td width=\"300\" height=\"30\">" +
        row0 +
        "</td></tr>"
        "<tr><td width=\"300\" height=\"170\" class=\"statustext\">" +
        row1 +
        "</td></tr>"
        "<tr><td class=\"statustext\" height=\"50\">" +
        row2 + "</td></tr></table>";
  }
  html_node_add_child(*body, html_raw_new(markup));
  html_node_add_child(*r->html, std::move(body));
  // 10.
  safe_string out = reply_buffer_new();
  out.append("Pragma: no-cache\n");
  out.append("Cache-Control: no-cache, must-revalidate\n");
  out.append("Expires: Mon, 26 Jul 1997 05:00:00 GMT\n");
  out.append("Content-Type: ");
  out.append(page_content_type);
  // The blank line ends the headers, which travel in the same buffer as the page. They forbid
  // caching, since an old copy would show outdated progress.
  out.append("\n\n");
  out.append("<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01//EN\" \"http://www.w3.org/TR/html4/strict.dtd\">\n");
  html_node_render(*r->html, out);
  out.append("\n");
  xi_wsx_post_bin_pointer(c.reply, out.detach());
  // Frees the request together with the page tree built in it, so nothing that runs after render
  // may use c.request.
  c.request.reset();
}

void end_thread(smt_thread* t) {
  job_ctx& c = ctx_of(t);
  // Clients leave the texts alone, since the master and other clients still use them. The thread
  // is ended last, after the final use of its context.
  if (c.kind == kind_master) texts.reset();
  smt_thread_end(t);
}

}  // namespace

// There is one hook for the whole agent: a later call replaces the earlier one, and an empty
// function switches it off.
void wsx_job_set_end_hook(std::function<void(session_object&, bool)> hook) { end_hook() = std::move(hook); }

int wsx_job() {
  // Calling this again after a successful declaration does nothing, so the master is not started
  // twice.
  if (smt_agent_find("wsx_job")) return 0;
  static const smt_dialog dialog{
      .states = {{"start", {{"_MASTER", {master_install}, "master ready"}, {"_CLIENT", {read_request}, "client"}}},
                 {"master ready", {{"WSX_REQBIN", {master_request}, ""}}},
                 {"client",
                  {{"cancel", {send_cancel, send_progress}, "polling"},
                   {"create", {send_create}, "creating"},
                   {"progress", {send_progress}, "polling"}}},
                 {"creating",
                  {{"RESULT_OK",
                    {take_job_number,
                     [](smt_thread* t) {
                       // After a successful create the same thread asks for the progress, so the
                       // first page already shows the job's state. A refused create has no number
                       // to ask about and is rendered right here.
                       if (ctx_of(t).job == -1) {
                         render(t);
                         smt_thread_end(t);
                       } else {
                         send_progress(t);
                       }
                     }},
                    "polling"},
                   {"RESULT_ERROR", {note_error, render, end_thread}, ""}}},
                 {"polling",
                  {{"RESULT_OK", {take_progress, render, end_thread}, ""},
                   {"RESULT_ERROR", {note_error, render, end_thread}, ""}}},
                 {"defaults", {{"no_page", {render, end_thread}, ""}, {"SHUTDOWN", {end_thread}, ""}}}}};
  // The listed methods are the events posted to these threads by others; "create", "cancel",
  // "progress" and "no_page" are raised by a client for itself. The setup gives the agent its
  // job_ctx before any thread uses one.
  if (wsx_agent_declare("wsx_job", dialog, {"_CLIENT", "_MASTER", "RESULT_OK", "RESULT_ERROR"}, 0,
                        [](smt_agent* agent) { smt_agent_context<job_ctx>(agent); }) != 0)
    return -1;
  smt_thread* master = smt_thread_find("wsx_job", "main");
  if (!master) return -1;
  // Marked before "_MASTER" is handled, so that a shutdown arriving first still ends this thread
  // as the master.
  ctx_of(master).kind = kind_master;
  return smt_event_post(master->queue, SMT_NO_QUEUE, "_MASTER", nullptr, 0) ? 0 : -1;
}

}  // namespace nv
