// The XML query service agent "wsx_rpc" on "/rpc": one method call per
// request, for the user of a valid web session.
#include <memory>
#include <string>

#include "platform/sfl/sfl_symtab.h"
#include "platform/smt/smt_work.h"
#include "platform/websrv/websrv.h"
#include "server/core/charset.h"
#include "server/core/session_manager.h"
#include "server/core/text_log.h"
#include "server/webapps/rpc.h"
#include "server/webapps/webapps.h"
#include "server/webapps/wsx_frame.h"
#include "server/webui/request.h"

namespace nv {

namespace {

void send(const request_ctx& ctx, std::string text) { xi_wsx_post_bin_pointer(ctx.reply, std::move(text)); }

// Bodies from this size on are read and parsed on the worker pool, as SOAP
// bodies are: their decoding would hold every other request up.
constexpr std::size_t rpc_pool_body_min = 64 * 1024;

// A request whose body a worker decoded, on its way back.
struct rpc_decoded {
  std::shared_ptr<request_ctx> ctx;
  bool ok = false;
};

void rpc_request(smt_thread* t) {
  std::unique_ptr<request_ctx> ctx = request_ctx_new("rpc");
  ctx->reply = t->event->sender;
  xi_wsx_request* wsx = xi_wsx_request_decode(t->event);
  if (!wsx) {
    xi_wsx_post_error(ctx->reply, XI_REPLY_OVERLOADED);
    return;
  }
  // A body over the bound is refused before it is read.
  if (wsx->post_size > rpc_max_body) {
    log_refused("wsx_rpc: request refused: body of %u bytes (at most %zu)", wsx->post_size, rpc_max_body);
    xi_wsx_request_free(wsx);
    xi_wsx_post_error(ctx->reply, XI_REPLY_TOO_LARGE);
    return;
  }
  if (wsx->post_size >= rpc_pool_body_min) {
    // The job owns the context and the request (the body file stays until
    // the reply: the connection holds it).
    std::shared_ptr<request_ctx> owned(ctx.release());
    owned->wsx = wsx;  // freed with the context, also when the job is dropped
    const smt_qid reply = owned->reply;
    if (!smt_work_post_for<rpc_decoded>(t->queue, reply, "RPC_DECODED", [owned] {
          return rpc_decoded{owned, request_decode_body(owned.get(), owned->wsx) != 0};
        }))
      xi_wsx_post_error(reply, XI_REPLY_OVERLOADED);  // the pool is full: busy, try again
    return;
  }
  if (!request_decode_wsx(ctx.get(), wsx)) return;
  send(*ctx, rpc_handle(*ctx));
}

void rpc_request_decoded(smt_thread* t) {
  std::shared_ptr<rpc_decoded> decoded = smt_work_result<rpc_decoded>(t->event);
  if (!decoded) return;
  request_ctx& ctx = *decoded->ctx;
  if (!decoded->ok) {
    request_decode_report(&ctx);
    return;
  }
  send(ctx, rpc_handle(ctx));
}

}  // namespace

std::string rpc_handle(request_ctx& ctx) {
  ctx.share_credential_sessions = true;
  ctx.credentials_utf8 = true;
  wsx_log_info("wsx_rpc: validating a session");
  user_object* user = request_open_login(&ctx);
  if (!user) return rpc_reply_no_session();
  // The query variables arrive as UTF-8 and stay so (contact.db holds
  // UTF-8): malformed text is refused.
  rpc_node_ptr arguments = rpc_node_new_container("arguments");
  bool malformed = false;
  std::string action;
  sfl_symtab_each(ctx.vars, [&](const sfl_symbol& symbol) {
    const std::string& name = symbol.name;
    const std::string& value = symbol.value;
    malformed = malformed || !utf8_valid(name) || !utf8_valid(value);
    if (name == "action") action = value;
    if (name != "nv_user") rpc_node_add_child(*arguments, rpc_node_new_string(name, value));
    return true;
  });
  // The session user's name in UTF-8 too, as contact.db holds the names of
  // owners and reminded users (the account keeps it in Latin-9).
  rpc_node_add_child(*arguments, rpc_node_new_string("nv_user", latin9_to_utf8(user->name)));
  rpc_node_ptr result = rpc_node_new_container("result");
  rpc_method_table* table = rpc_table();
  if (malformed) {
    // Arguments that cannot be read are answered as a method answers
    // arguments that fail its checks: the empty result; the method is not
    // called. Only an unknown method is error 1.
    const bool known = table && table->methods.find(action) != table->methods.end();
    return known ? rpc_reply_result(*result) : rpc_reply_error(1);
  }
  int error = 1;
  if (table) rpc_call_method(*table, action, *arguments, *result, error);
  return error ? rpc_reply_error(error) : rpc_reply_result(*result);
}

int wsx_rpc() {
  static const smt_dialog dialog{
      .init = {[](smt_thread*) { xi_wsx_post_install(smt_queue_of("smthttp", "main"), nullptr, "rpc", "wsx_rpc"); }},
      .states = {{"ready", {{"WSX_REQBIN", {rpc_request}, ""}, {"RPC_DECODED", {rpc_request_decoded}, ""}}},
                 {"defaults", {{"SHUTDOWN", {[](smt_thread* t) { smt_thread_end(t); }}, ""}}}}};
  return wsx_agent_declare("wsx_rpc", dialog, {"RPC_DECODED"});
}

}  // namespace nv
