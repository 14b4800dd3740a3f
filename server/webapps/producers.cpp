/*
 * Answers downloads and prints in two stages. First the request is decoded and its session, login
 * and navigator are established in turn, each failure being answered on the spot. Then the reply
 * text is written on the worker pool and comes back to the thread's queue as an event, from which
 * it is sent. A thread-local flag links the database progress handler to the job running on the
 * same worker. Two helpers reduce file names and test content types.
 */
#include "server/webapps/producers.h"

#include <cctype>
#include <utility>

#include "platform/smt/smt_work.h"
#include "platform/websrv/websrv.h"
#include "server/core/text_log.h"
#include "server/core/session_manager.h"
#include "server/webapps/wsx_frame.h"
#include "server/webui/navigator.h"

namespace nv {

// For "a=1&NVSID=7f&b=2" the download form gives "7f" and the print form "7f&b=2".
std::optional<std::string> producer_session_id(std::string_view query, session_id_form form) {
  if (query.empty()) return std::nullopt;
  std::size_t at = query.find("NVSID=");
  if (at == std::string_view::npos) return std::string();
  std::string_view id = query.substr(at + 6);
  // Without a further "&" find returns npos, and substr then keeps the whole rest.
  if (form == session_id_to_amp) id = id.substr(0, id.find('&'));
  return std::string(id);
}

std::unique_ptr<producer_request> producer_request_decode(smt_thread* t, const char* log_prefix, const char* task_var,
                                                          session_id_form form) {
  auto r = std::make_unique<producer_request>();
  // Taken before anything can fail, because the error replies below go out through it.
  r->reply = t->event->sender;
  // The context's application name is set once the task is known.
  r->ctx = request_ctx_new("");
  if (!request_decode(r->ctx.get(), t->event)) return nullptr;  // 502 sent
  request_ctx* ctx = r->ctx.get();
  r->query = ctx->vars;
  r->path = ctx->wsx->path;
  std::optional<std::string> id = producer_session_id(ctx->wsx->query, form);
  if (!id) {
    wsx_log_info("%s: no session id", log_prefix);
    xi_wsx_post_error(r->reply, XI_REPLY_NOT_FOUND);
    return nullptr;
  }
  // An empty id or a missing session list ends like an unknown id: logged as invalid and answered
  // as not found.
  ctx->session = id->empty() || !ctx->sessions ? nullptr : session_find(*ctx->sessions, *id);
  wsx_log_info("%s: %s session id", log_prefix, ctx->session ? "valid" : "invalid");
  if (!ctx->session) {
    xi_wsx_post_error(r->reply, XI_REPLY_NOT_FOUND);
    return nullptr;
  }
  request_touch_session(ctx);
  // A session alone is not enough: its login must hold.
  if (!request_login_user(ctx)) {
    xi_wsx_post_error(r->reply, XI_REPLY_NOT_FOUND);
    return nullptr;
  }
  std::string task = ctx->session->variables.get_or_empty(task_var);
  if (task.empty()) task = "nvcfg";
  r->nav = static_cast<navigator*>(session_get_task(*ctx->session, task, 1));
  if (!r->nav) {
    xi_wsx_post_error(r->reply, XI_REPLY_NOT_FOUND);
    return nullptr;
  }
  return r;
}

namespace {

// The reply queue travels with the text because producer_answer gets only the event, not the
// request.
struct produced {
  smt_qid reply;
  std::string text;
};

}  // namespace

namespace {

// Set on the worker when producer_watch's handler stopped a statement of
// the write it runs.
thread_local bool watch_stopped = false;

}  // namespace

// The job owns its data: head and write are moved in and the prefix is copied into a string, since
// the caller's frame may be gone when the worker runs.
void producer_post(smt_thread* t, smt_qid reply, const char* log_prefix, std::string head,
                   std::function<void(safe_string& out)> write) {
  int posted = smt_work_post_for<produced>(
      t->queue, reply, producer_done_event,
      [reply, prefix = std::string(log_prefix ? log_prefix : "producer"), head = std::move(head),
       write = std::move(write)] {
        safe_string out = reply_buffer_new();
        out.append(head);
        // A worker runs many jobs, so a flag left on this thread must not count for this one.
        watch_stopped = false;
        write(out);
        if (std::exchange(watch_stopped, false))
          smt_kernel_post([prefix] { wsx_log_info("%s: stopped, the client has gone", prefix.c_str()); });
        // A cancelled job's text is dropped: it is freed here, on the worker.
        if (smt_work_cancelled()) return produced{reply, {}};
        return produced{reply, out.detach()};
      });
  // A job that was not queued will never raise the done event, so the refusal is sent here.
  if (!posted) xi_wsx_post_error(reply, XI_REPLY_OVERLOADED);
}

// SQLite calls the handler about every 1000 virtual machine instructions, on the thread running
// the statement, so the thread-local flag is the one producer_post's job reads. A nonzero return
// interrupts the statement. A connection has one progress handler, so this replaces an earlier
// one.
void producer_watch(sqlite3* db) {
  if (!db) return;
  sqlite3_progress_handler(
      db, 1000,
      [](void*) -> int {
        if (!smt_work_cancelled()) return 0;
        watch_stopped = true;
        return 1;
      },
      nullptr);
}

void producer_answer(smt_thread* t) {
  std::shared_ptr<produced> p = smt_work_result<produced>(t->event);
  if (!p) return;
  // The size has to be read before the text is moved into the reply.
  log_printf("length: %i\n", static_cast<int>(p->text.size()));
  xi_wsx_post_bin_pointer(p->reply, std::move(p->text));
}

// "C:\tmp\a;b.txt" gives "ab.txt", and "dir/" gives "".
std::string attachment_name(std::string_view requested) {
  std::size_t slash = requested.find_last_of("/\\");
  std::string_view base = slash == std::string_view::npos ? requested : requested.substr(slash + 1);
  std::string out;
  for (unsigned char c : base)
    if (c >= 0x20 && c != 0x7f && c != '"' && c != '\'' && c != ';' && c != '/' && c != '\\')
      out += static_cast<char>(c);
  // Tested after the removal, so ".;." is caught as well.
  if (out == "." || out == "..") out.clear();
  return out;
}

// The split is at the first slash and a token admits no slash, so "text/a/b" is refused, as is
// "text/html; charset=utf-8" for its semicolon and space.
bool mimetype_valid(std::string_view type) {
  auto token = [](std::string_view s) {
    if (s.empty()) return false;
    for (unsigned char c : s)
      if (!std::isalnum(c) && std::string_view("!#$&-^_.+").find(static_cast<char>(c)) == std::string_view::npos)
        return false;
    return true;
  };
  std::size_t slash = type.find('/');
  return slash != std::string_view::npos && token(type.substr(0, slash)) && token(type.substr(slash + 1));
}

}  // namespace nv
