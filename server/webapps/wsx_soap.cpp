// The web application agent "wsx_soap": one SOAP request per "WSX_REQBIN".
#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "platform/smt/smt.h"
#include "platform/smt/smt_work.h"
#include "platform/websrv/websrv.h"
#include "server/core/text_log.h"
#include "server/webapps/soap.h"
#include "server/webapps/wsx_frame.h"

namespace nv {
namespace {

// A CGI variable of the request's block ("NAME=value" texts up to an
// empty one), "" when absent.
std::string symbol(const xi_wsx_request* request, std::string_view name) {
  std::string_view block(request->symbols);
  while (!block.empty()) {
    std::string_view entry = block.substr(0, block.find('\0'));
    if (entry.empty()) break;
    if (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=')
      return std::string(entry.substr(name.size() + 1));
    block.remove_prefix(std::min(block.size(), entry.size() + 1));
  }
  return "";
}

// Bodies from this size on are read and parsed on the worker pool: their
// parse would hold every other request and call event up.
constexpr std::size_t soap_pool_body_min = 64 * 1024;

// A request parsed by the early step on the web server's I/O thread, for
// the agent: the parse and its refusal line, if any, to be logged here.
struct soap_prepared {
  XMLRPC_REQUEST request = nullptr;
  std::string refusal;
  soap_prepared() = default;
  soap_prepared(const soap_prepared&) = delete;
  ~soap_prepared() {
    if (request) soap_request_free(request);
  }
};

// The caller's address and the server's URL of a request the I/O thread
// holds.
soap_call_context early_context(const xi_wsx_early_request& request) {
  soap_call_context context;
  context.remote_addr = request.symbol("REMOTE_ADDR");
  context.server_url = request.symbol("SERVER_URL");
  return context;
}

// The early step: a body in memory below the pool's size is parsed on the
// I/O thread. A method that needs its parameters only is answered there
// too; every other request (faults included) goes on to the agent with its
// parse.
bool soap_early(const xi_wsx_early_request& request, std::string* reply, std::shared_ptr<void>* prepared) {
  if (request.body.empty() || request.body.size() >= soap_pool_body_min) return false;
  auto parsed = std::make_shared<soap_prepared>();
  parsed->request = soap_request_parse_xml(request.body.data(), request.body.size(), &parsed->refusal);
  if (!parsed->request) return false;
  const char* method = XMLRPC_RequestGetMethodName(parsed->request);
  soap_handler handler = parsed->refusal.empty() && !XMLRPC_RequestGetError(parsed->request)
                             ? soap_parameters_only_find(method ? method : "")
                             : nullptr;
  if (!handler) {
    *prepared = std::move(parsed);
    return false;
  }
  soap_call_context context = early_context(request);
  *reply = wsx_soap_respond(std::exchange(parsed->request, nullptr), handler, context);
  log_printf("wsx_soap: done\n");
  return true;
}

bool soap_direct(const xi_wsx_early_request& request, const std::shared_ptr<void>& prepared,
                 const xi_wsx_reply_fn& send);

void soap_thread_init(smt_thread*) {
  xi_wsx_post_install(smt_queue_of("smthttp", "main"), nullptr, "soap", "wsx_soap", soap_early, soap_direct);
  soap_server_register(soap_server_get(), "add", soap_method_add, soap_needs::parameters_only);
}

// A request parsed on a worker, on its way back to the kernel thread.
struct soap_parsed {
  smt_qid reply;
  soap_call_context context;
  bool have_body = false;
  XMLRPC_REQUEST request = nullptr;
  std::string refusal;  // logged on the kernel thread
  soap_parsed() = default;
  soap_parsed(soap_parsed&& other) noexcept
      : reply(other.reply), context(std::move(other.context)), have_body(other.have_body),
        request(std::exchange(other.request, nullptr)), refusal(std::move(other.refusal)) {}
  soap_parsed(const soap_parsed&) = delete;
  ~soap_parsed() {
    if (request) soap_request_free(request);
  }
};

// A request answered by its handler: the reply's values (with the request,
// whose values the reply may share), written into the reply text later and
// on another thread if need be.
struct soap_made_reply {
  XMLRPC_REQUEST request = nullptr;
  XMLRPC_REQUEST response = nullptr;
  soap_array_types types;
  soap_made_reply() = default;
  soap_made_reply(const soap_made_reply&) = delete;
  ~soap_made_reply() {
    if (request) soap_request_free(request);
    if (response) XMLRPC_RequestFree(response, 1);
  }
};

void log_request(XMLRPC_REQUEST request) {
  log_printf("wsx_soap: SOAP-Request\n");
  const char* method = XMLRPC_RequestGetMethodName(request);
  if (method && *method) log_printf("wsx_soap: method %s \n", method);
}

// The reply's values for a request, which it takes: the request's parse
// fault, else what compute gives. Logs nothing (it may run on a worker).
std::shared_ptr<soap_made_reply> reply_of(XMLRPC_REQUEST request, const std::function<XMLRPC_VALUE()>& compute) {
  const char* method = XMLRPC_RequestGetMethodName(request);
  auto made = std::make_shared<soap_made_reply>();
  made->request = request;
  made->response = XMLRPC_RequestNew();
  XMLRPC_RequestSetRequestType(made->response, xmlrpc_request_response);
  XMLRPC_RequestSetMethodName(made->response, method ? method : "");
  XMLRPC_VALUE result = nullptr;
  if (XMLRPC_VALUE error = XMLRPC_RequestGetError(request))
    result = XMLRPC_CopyValue(error);
  else
    result = compute();
  if (result) XMLRPC_RequestSetData(made->response, result);
  made->types = soap_array_types_take();
  return made;
}

// Runs the handler (null: the fault "method not found"; a parse fault is
// the reply instead); takes the request.
std::shared_ptr<soap_made_reply> make_reply(XMLRPC_REQUEST request, soap_handler handler, soap_call_context& context) {
  log_request(request);
  return reply_of(request, [&]() -> XMLRPC_VALUE {
    if (handler) return handler(request, context);
    const char* method = XMLRPC_RequestGetMethodName(request);
    return soap_fault_new(-32601, method ? method : "");
  });
}

// The reply text with its header lines; frees the values.
// The header lines of every reply; the kit writes the body length in the
// letter case given here.
constexpr const char* reply_header =
    "Content-Type: text/xml; charset=utf-8\n"
    "Pragma: no-cache\n"
    "Cache-Control: no-cache, must-revalidate\n"
    "Expires: Mon, 26 Jul 1997 05:00:00 GMT\n"
    "Content-length: 0\n\n";

std::string write_reply(soap_made_reply& made) {
  std::string text = reply_header;
  soap_array_types_put(std::move(made.types));
  soap_reply_append(made.response, text);
  soap_request_free(std::exchange(made.request, nullptr));
  XMLRPC_RequestFree(std::exchange(made.response, nullptr), 1);
  soap_array_types_clear();
  return text;
}

// A reply made on a worker, on its way to the connection through the
// kernel thread, which logs the job's lines.
struct soap_pooled_reply {
  smt_qid reply;
  std::string text;
  std::string log_lines;
};

// Hands a reply made off the kernel thread to its connection, then logs
// the job's lines and the end of the request (the log takes lines from any
// thread).
void send_logged(const xi_wsx_reply_fn& send, std::string text, const std::string& log_lines) {
  send(std::move(text));
  if (!log_lines.empty()) log_printf("%s", log_lines.c_str());
  log_printf("wsx_soap: done\n");
}

// The text job of a pooled method, which takes the request: it writes the
// reply text (on a worker).
std::function<soap_pooled_reply()> text_run(smt_qid reply, XMLRPC_REQUEST request,
                                            std::function<void(soap_writer&, std::string&)> job) {
  auto held = std::make_shared<soap_prepared>();
  held->request = request;
  return [reply, held, job = std::move(job)] {
    soap_pooled_reply out;
    out.reply = reply;
    XMLRPC_REQUEST request = std::exchange(held->request, nullptr);
    const char* method = XMLRPC_RequestGetMethodName(request);
    // The value is written into the reply text, which has room for what
    // the thread's last reply took (up to 256 KB): neither is copied, nor
    // grown as it goes.
    thread_local std::size_t last_size = 0;
    out.text.reserve(std::min<std::size_t>(last_size + last_size / 8, 256 * 1024));
    out.text.assign(reply_header);
    const std::size_t start = soap_reply_text_begin(method ? method : "", out.text);
    soap_writer writer(out.text, 3);
    job(writer, out.log_lines);
    soap_reply_text_end(method ? method : "", start, out.text);
    last_size = out.text.size();
    soap_request_free(request);
    return out;
  };
}

// Answers a method registered with a pool step: the step on the kernel
// thread, the job and the reply text on a worker. When the pool takes no
// more jobs, the job runs here.
void answer_pooled(smt_qid self, smt_qid reply, XMLRPC_REQUEST request, soap_pool_step step,
                   soap_call_context& context) {
  log_request(request);
  soap_pool_work work = step(request, context);
  if (work.text_job) {
    auto run = text_run(reply, request, std::move(work.text_job));
    // The worker hands the reply to the connection itself and logs the
    // job's lines (the log takes lines from any thread): the request does
    // not come back through this thread, which a client waited for twice.
    if (xi_wsx_reply_fn send = xi_wsx_take_reply(reply)) {
      auto answer = [run, send] {
        soap_pooled_reply done = run();
        send_logged(send, std::move(done.text), done.log_lines);
      };
      if (!smt_work_post_detached(answer)) answer();
      return;
    }
    if (smt_work_post_quick<soap_pooled_reply>(self, "SOAP_POOLED", run)) return;
    soap_pooled_reply done = run();
    if (!done.log_lines.empty()) log_printf("%s", done.log_lines.c_str());
    xi_wsx_post_bin_render(reply, [text = std::move(done.text)] { return text; });
    log_printf("wsx_soap: done\n");
    return;
  }
  if (!work.job) {
    std::shared_ptr<soap_made_reply> made = reply_of(request, [&] { return work.reply; });
    xi_wsx_post_bin_render(reply, [made] { return write_reply(*made); });
    log_printf("wsx_soap: done\n");
    return;
  }
  auto held = std::make_shared<soap_prepared>();
  held->request = request;
  if (smt_work_post_quick<soap_pooled_reply>(self, "SOAP_POOLED", [reply, held, job = work.job] {
        soap_pooled_reply out;
        out.reply = reply;
        std::shared_ptr<soap_made_reply> made =
            reply_of(std::exchange(held->request, nullptr), [&] { return job(out.log_lines); });
        out.text = write_reply(*made);
        return out;
      }))
    return;
  std::string lines;
  std::shared_ptr<soap_made_reply> made =
      reply_of(std::exchange(held->request, nullptr), [&] { return work.job(lines); });
  if (!lines.empty()) log_printf("%s", lines.c_str());
  xi_wsx_post_bin_render(reply, [made] { return write_reply(*made); });
  log_printf("wsx_soap: done\n");
}

// Answers a parsed request on the kernel thread: the handler runs here (a
// pooled method's job on a worker), the reply text is written on the
// connection's I/O thread. No request, or no server object: 404.
void answer(smt_qid self, smt_qid reply, XMLRPC_REQUEST request, soap_call_context& context) {
  soap_server* server = soap_server_get();
  if (!request || !server) {
    if (request) soap_request_free(request);
    xi_wsx_post_error(reply, XI_REPLY_NOT_FOUND);
    return;
  }
  const char* method = XMLRPC_RequestGetMethodName(request);
  if (!XMLRPC_RequestGetError(request))
    if (soap_pool_step step = soap_server_find_pooled(server, method ? method : "")) {
      answer_pooled(self, reply, request, step, context);
      return;
    }
  std::shared_ptr<soap_made_reply> made = make_reply(request, soap_server_find(server, method ? method : ""), context);
  xi_wsx_post_bin_render(reply, [made] { return write_reply(*made); });
  log_printf("wsx_soap: done\n");
}

// Whether a short job runs on an I/O thread now. One at a time, and only
// while the pool runs nothing: look-ups that come together go to the pool's
// workers, which run more of them at once, and the I/O threads stay free
// for their other connections (one held by a look-up made the replies of
// eight clients' look-ups wait behind it: a fifth fewer a second).
std::atomic<bool> short_job_here{false};

// The direct step, on the web server's I/O thread: a pooled method whose
// request the early step parsed without a fault is answered without the
// hand-over to the kernel thread, when the kernel idles. Its pool step then
// runs here with the kernel's state borrowed (the same data and order as on
// the kernel thread: the session and login checks, the login limits, the
// user's visibility rule, the log lines), and its job goes to a worker that
// sends the reply itself; the request never queues behind the kernel's work
// nor waits for its thread to wake up. When the kernel is busy (or the
// method is another one) the request goes on to the agent as before.
bool soap_direct(const xi_wsx_early_request& request, const std::shared_ptr<void>& prepared,
                 const xi_wsx_reply_fn& send) {
  auto parsed = std::static_pointer_cast<soap_prepared>(prepared);
  if (!parsed || !parsed->request || !parsed->refusal.empty() || XMLRPC_RequestGetError(parsed->request)) return false;
  const char* method = XMLRPC_RequestGetMethodName(parsed->request);
  soap_pool_work work;
  XMLRPC_REQUEST taken = nullptr;
  std::function<void()> job;  // the reply made and sent, with its log lines
  bool here = false;          // the job runs on this thread
  {
    smt_kernel_borrow kernel;
    if (!kernel) return false;
    soap_pool_step step = soap_server_find_pooled(soap_server_get(), method ? method : "");
    if (!step) return false;
    soap_call_context context = early_context(request);
    taken = std::exchange(parsed->request, nullptr);
    log_request(taken);
    work = step(taken, context);
    if (work.text_job) {
      bool none = false;
      here = work.short_job && smt_work_running() == 0 &&
             short_job_here.compare_exchange_strong(none, true, std::memory_order_acquire);
      job = [run = text_run(SMT_NO_QUEUE, taken, std::move(work.text_job)), send] {
        soap_pooled_reply done = run();
        send_logged(send, std::move(done.text), done.log_lines);
      };
    } else if (work.job) {
      auto held = std::make_shared<soap_prepared>();
      held->request = taken;
      job = [held, send, compute = std::move(work.job)] {
        std::string lines;
        std::shared_ptr<soap_made_reply> made =
            reply_of(std::exchange(held->request, nullptr), [&] { return compute(lines); });
        send_logged(send, write_reply(*made), lines);
      };
    }
    // A short job (a look-up by name or number, written straight from at
    // most the limit's rows) runs here once the borrow is given back, when
    // no other job runs: its work is less than handing it to a worker and the
    // reply back to this thread, two wake-ups a request. Any other job goes
    // to the pool, which is the kernel's (it may start here): posted in the
    // borrow.
    if (job && !here && smt_work_post_detached(job)) return true;
  }
  if (job) {  // a short job, or the pool takes no more jobs: the job runs here
    job();
    if (here) short_job_here.store(false, std::memory_order_release);
    return true;
  }
  std::shared_ptr<soap_made_reply> made = reply_of(taken, [&] { return work.reply; });
  send_logged(send, write_reply(*made), "");
  return true;
}

void soap_request(smt_thread* thread) {
  smt_qid reply = thread->event->sender;
  std::unique_ptr<xi_wsx_request, void (*)(xi_wsx_request*)> request(xi_wsx_request_decode(thread->event),
                                                                     xi_wsx_request_free);
  if (!request) {
    xi_wsx_post_error(reply, XI_REPLY_OVERLOADED);
    return;
  }
  // A body over the bound is refused before it is read, let alone parsed.
  if (request->post_size > soap_max_body) {
    log_refused("wsx_soap: request refused: body of %u bytes (at most %zu)", request->post_size, soap_max_body);
    xi_wsx_post_error(reply, XI_REPLY_TOO_LARGE);
    return;
  }
  soap_call_context context;
  context.remote_addr = symbol(request.get(), "REMOTE_ADDR");
  context.server_url = symbol(request.get(), "SERVER_URL");
  if (auto parsed = std::static_pointer_cast<soap_prepared>(xi_wsx_request_prepared(thread->event))) {
    if (!parsed->refusal.empty() && soap_server_get()) log_refused("%s", parsed->refusal.c_str());
    answer(thread->queue, reply, std::exchange(parsed->request, nullptr), context);
    return;
  }
  if (request->post_size >= soap_pool_body_min) {
    // The job owns a copy of the request; the body file stays until the
    // reply (the connection holds it).
    std::shared_ptr<xi_wsx_request> copy(new xi_wsx_request(*request), xi_wsx_request_free);
    int posted = smt_work_post<soap_parsed>(thread->queue, "SOAP_PARSED", [copy, reply, context]() mutable {
      soap_parsed parsed;
      parsed.reply = reply;
      parsed.context = std::move(context);
      std::string body;
      if (!xi_wsx_request_body(copy.get(), &body)) body.clear();
      parsed.have_body = !body.empty();
      if (parsed.have_body) parsed.request = soap_request_parse_xml(body.data(), body.size(), &parsed.refusal);
      return parsed;
    });
    if (!posted) xi_wsx_post_error(reply, XI_REPLY_OVERLOADED);  // the pool is full: busy, try again
    return;
  }
  std::string body;
  if (!xi_wsx_request_body(request.get(), &body)) body.clear();
  answer(thread->queue, reply,
         body.empty() || !soap_server_get() ? nullptr : soap_request_parse_xml(body.data(), body.size()), context);
}

void soap_request_parsed(smt_thread* thread) {
  std::shared_ptr<soap_parsed> parsed = smt_work_result<soap_parsed>(thread->event);
  if (!parsed) return;
  if (!parsed->refusal.empty()) log_refused("%s", parsed->refusal.c_str());
  if (!parsed->have_body || !soap_server_get()) {
    answer(thread->queue, parsed->reply, nullptr, parsed->context);
    return;
  }
  answer(thread->queue, parsed->reply, std::exchange(parsed->request, nullptr), parsed->context);
}

void soap_pooled_done(smt_thread* thread) {
  std::shared_ptr<soap_pooled_reply> done = smt_work_result<soap_pooled_reply>(thread->event);
  if (!done) return;
  if (!done->log_lines.empty()) log_printf("%s", done->log_lines.c_str());
  xi_wsx_post_bin_pointer(done->reply, std::move(done->text));
  log_printf("wsx_soap: done\n");
}

void soap_end(smt_thread* thread) { smt_thread_end(thread); }

}  // namespace

void soap_request_free(XMLRPC_REQUEST request) {
  // The request does not free its error value itself.
  if (XMLRPC_VALUE error = XMLRPC_RequestGetError(request)) XMLRPC_CleanupValue(error);
  XMLRPC_RequestFree(request, 1);
}

std::optional<std::string> wsx_soap_handle_request(const std::string& body, soap_call_context& context) {
  soap_server* server = soap_server_get();
  if (body.empty() || !server) return std::nullopt;
  return wsx_soap_answer(soap_request_parse_xml(body.data(), body.size()), context);
}

std::optional<std::string> wsx_soap_answer(XMLRPC_REQUEST request, soap_call_context& context) {
  soap_server* server = soap_server_get();
  if (!request || !server) {
    if (request) soap_request_free(request);
    return std::nullopt;
  }
  const char* method = XMLRPC_RequestGetMethodName(request);
  return wsx_soap_respond(request, soap_server_find(server, method ? method : ""), context);
}

std::string wsx_soap_respond(XMLRPC_REQUEST request, soap_handler handler, soap_call_context& context) {
  return write_reply(*make_reply(request, handler, context));
}

int wsx_soap() {
  static const smt_dialog dialog{.init = {soap_thread_init},
                                 .states = {{"ready",
                                             {{"WSX_REQBIN", {soap_request}, ""},
                                              {"SOAP_PARSED", {soap_request_parsed}, ""},
                                              {"SOAP_POOLED", {soap_pooled_done}, ""}}},
                                            {"defaults", {{"SHUTDOWN", {soap_end}, ""}}}}};
  return wsx_agent_declare("wsx_soap", dialog, {"SOAP_PARSED", "SOAP_POOLED"});
}

}  // namespace nv
