// What the download and print applications share: they serve another
// application's pages, so they decode the request themselves, find the
// session by the id in the raw query text, require its valid login, and
// find the owning application's navigator through a session variable.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <sqlite3.h>

#include "platform/smt/smt.h"
#include "server/core/safe_string.h"
#include "server/webui/request.h"

namespace nv {

// Where the session id of the raw query text ends.
enum session_id_form {
  session_id_to_amp,  // at the next "&" (download)
  session_id_to_end,  // at the end of the query (print: "NVSID" comes last)
};

// The id after the first "NVSID=" of the query text; "" when it holds none;
// no value for a request without query text.
std::optional<std::string> producer_session_id(std::string_view query, session_id_form form);

// The decoded request with its session, login and navigator.
struct producer_request {
  std::unique_ptr<request_ctx> ctx;
  navigator* nav = nullptr;
  smt_qid reply;
  const sfl_symtab* query = nullptr;  // the query variables
  std::string path;                   // the URL path ("/print")
};

// Decodes the "WSX_REQBIN" of the thread and finds session, login and
// navigator (of the application the session variable task_var names,
// default "nvcfg"). Logs "<prefix>: valid session id", "... invalid session
// id" or "... no session id" (never the id itself). On any failure it has
// answered (502 for a body that cannot be decoded, else 404) and returns null.
std::unique_ptr<producer_request> producer_request_decode(smt_thread* t, const char* log_prefix, const char* task_var,
                                                          session_id_form form);

// Answers the request with head and what write appends, written on the
// worker pool: write must own everything it reads. The reply text comes
// back to the thread's queue as producer_done_event, which the agent hands
// to producer_answer. The job is dropped when the request's reply queue
// ends first (its client has gone); a full pool is answered 502 (busy: try
// again). A write whose reads producer_watch stopped that way logs
// "<log_prefix>: stopped, the client has gone" to the operator log.
inline constexpr const char* producer_done_event = "PRODUCED";
void producer_post(smt_thread* t, smt_qid reply, const char* log_prefix, std::string head,
                   std::function<void(safe_string& out)> write);
void producer_answer(smt_thread* t);
// In a producer's write on the worker pool: the statements of db stop
// (SQLITE_INTERRUPT) once the request's client has gone, so that a print or
// export of many records ends soon and gives its memory back.
void producer_watch(sqlite3* db);

// The file name for Content-Disposition: the base name (no folder part) with
// control characters, quotes, slashes, backslashes and semicolons removed;
// "" when nothing is left.
std::string attachment_name(std::string_view requested);
// A content type of the form type/subtype (letters, digits and "!#$&-^_.+"
// on both sides), nothing else.
bool mimetype_valid(std::string_view type);

}  // namespace nv
