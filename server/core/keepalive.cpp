/*
 * Holds a TCP connection to a local port and requests the shutdown of the whole server when that
 * connection cannot be kept up. One thread runs the dialog: it connects, reads until the
 * connection is lost, then closes the socket, waits for an alarm and connects again. Two counters
 * in the thread's context bound this, one for the attempts of a single open and one for losses
 * with no data in between. The port base must be set before the thread first connects.
 */
#include "server/core/keepalive.h"

#include <string>

#include "platform/sfl/sfl_sock.h"
#include "platform/smt/smt.h"

namespace nv {

namespace {

constexpr int connect_attempts = 10;
constexpr int give_up_after = 5;  // reconnections in a row; the next loss ends the server

int port_base = 0;

struct keepalive_ctx {
  // -1 while no connection is held; close_socket and send_shutdown do nothing then.
  int sock = -1;
  int attempts = 0;  // connection attempts of the current open
  int retries = 0;   // losses in a row; reset once data arrives again
  std::string last_error;
};

keepalive_ctx& ctx(smt_thread* t) { return smt_context<keepalive_ctx>(t); }

void info(const char* format, const char* text) { smt_post_text(smt_queue_of("smtoper", ""), "INFO", format, text); }

// Connecting goes through the socket agent, so the kernel thread never
// waits for it; a failed attempt is retried one second later.
void open_connection(smt_thread* t) {
  std::string port = std::to_string(port_base + 10);
  // Counted before the outcome is known, so attempt_failed sees a number that includes the attempt
  // that just failed.
  ++ctx(t).attempts;
  smt_sock_post_connect(t->queue, 100, "127.0.0.1", port.c_str());
}

void store_socket(smt_thread* t) {
  std::uint16_t timeout = 0;
  std::uint32_t sock = 0, tag = 0;
  smt_event_unpack(t->event, "dqq", &timeout, &sock, &tag);
  ctx(t).sock = static_cast<int>(sock);
  // The next reconnection starts with its full number of attempts; retries stays as it is, because
  // a connection that opens but delivers nothing must still count towards giving up.
  ctx(t).attempts = 0;
  info("keepalive: opened connection %s", std::to_string(ctx(t).sock).c_str());
}

void read_socket(smt_thread* t) { smt_sock_post_readr(t->queue, 0, ctx(t).sock, 1024, 1); }

void attempt_failed(smt_thread* t) {
  // The agent's methods turn SOCK_ERROR into the dialog event "lost", so the error text is
  // recognised by the name of the event itself.
  if (t->event && t->event->name == "SOCK_ERROR") {
    std::uint16_t timeout = 0;
    std::uint32_t sock = 0, tag = 0;
    std::string text;
    if (smt_event_unpack(t->event, "dqqs", &timeout, &sock, &tag, &text) >= 0) ctx(t).last_error = text;
  } else {
    ctx(t).last_error = "time-out";
  }
  // Failures 1 to 9 set an alarm and stay in "connecting"; the tenth raises open_failed, which
  // ends in a shutdown request.
  if (ctx(t).attempts < connect_attempts) {
    smt_timer_post_alarm(t->queue, 0, 100, "CONNECT");
    return;
  }
  info("keepalive: could not open keep alive connection: %s", ctx(t).last_error.c_str());
  smt_exception_raise(t, "open_failed");
}

// The content of the data is ignored: its arrival alone ends the run of losses.
void discard(smt_thread* t) { ctx(t).retries = 0; }

// Turns the counter into an event, so that the "deciding" state can choose between reconnecting
// and ending the server.
void count_check(smt_thread* t) { smt_next_event(t, ctx(t).retries > give_up_after ? "give_up" : "retry"); }

void close_socket(smt_thread* t) {
  if (ctx(t).sock >= 0) {
    smt_sock_post_flush(ctx(t).sock);
    sfl_sock_close(ctx(t).sock);
    // Keeps a SHUTDOWN that arrives while waiting to reconnect from sending on or closing the old
    // descriptor again.
    ctx(t).sock = -1;
  }
}

void set_alarm(smt_thread* t) {
  smt_timer_post_alarm(t->queue, 0, 100, "TOKEN");
  ++ctx(t).retries;
}

void send_shutdown(smt_thread* t) {
  // 8 is the length of the word without its terminating NUL. This has to run before close_socket,
  // which clears the descriptor.
  if (ctx(t).sock >= 0) sfl_sock_send(ctx(t).sock, "shutdown", 8, 1000);
}

void request_server_shutdown(smt_thread*) { smt_shutdown_request(); }

void end_thread(smt_thread* t) { smt_thread_end(t); }

const smt_dialog keepalive_dialog{.init = {[](smt_thread* t) { smt_next_event(t, "_open"); }},
                                  .states = {
                                      {"starting", {{"_open", {open_connection}, "connecting"}}},
                                      {"connecting",
                                       {
                                           {"SOCK_CONNECT_OK", {store_socket, read_socket}, "reading"},
                                           {{"lost", "SOCK_TIMEOUT"}, {attempt_failed}, ""},
                                           {"TIME_ALARM", {open_connection}, ""},
                                       }},
                                      {"reading",
                                       {
                                           {"SOCK_READ_OK", {discard}, ""},
                                           {"lost", {count_check}, "deciding"},
                                       }},
                                      {"deciding",
                                       {
                                           {"retry", {close_socket, set_alarm}, "waiting"},
                                           {"give_up", {request_server_shutdown}, ""},
                                       }},
                                      {"waiting", {{"TIME_ALARM", {open_connection}, "connecting"}}},
                                      {"defaults",
                                       {
                                           {{"lost", "open_failed"}, {request_server_shutdown}, ""},
                                           {"SHUTDOWN", {send_shutdown, close_socket, end_thread}, ""},
                                       }},
                                  }};

}  // namespace

void keepalive_set_port_base(int base) { port_base = base; }

int keepalive_init() {
  // A repeated call leaves the existing agent and its thread alone and reports success.
  if (smt_agent_find("keepalive")) return 0;
  smt_agent* agent = smt_agent_new("keepalive");
  if (!agent) return -1;
  smt_agent_context<keepalive_ctx>(agent);
  smt_agent_dialog(agent, keepalive_dialog);
  smt_method_add(agent, "SHUTDOWN", nullptr, 255);
  // ERROR, SOCK_CLOSED and SOCK_ERROR share one dialog event, so each state handles a broken
  // connection in one place.
  smt_method_add(agent, "ERROR", "lost", 0);
  smt_method_add(agent, "SOCK_READ_OK", nullptr, 0);
  smt_method_add(agent, "SOCK_CLOSED", "lost", 0);
  smt_method_add(agent, "SOCK_ERROR", "lost", 0);
  smt_method_add(agent, "SOCK_TIMEOUT", nullptr, 0);
  smt_method_add(agent, "SOCK_CONNECT_OK", nullptr, 0);
  smt_method_add(agent, "TIME_ALARM", nullptr, 0);
  smt_sock_agent_start();
  smt_oper_agent_start();
  smt_log_agent_start();
  smt_timer_agent_start();
  return smt_thread_new("keepalive", "") ? 0 : -1;
}

}  // namespace nv
