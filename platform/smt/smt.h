// The agent kernel: event-driven agents with cooperative threads, run in one
// operating-system thread on a Boost.Asio io_context. No locks anywhere: every
// call below must be made from the kernel's thread.
//
// Usage pattern
// -------------
//   struct echo_ctx { int sock = -1; int count = 0; };       // thread context
//
//   static void store_socket(smt_thread* t) {
//     auto& c = smt_context<echo_ctx>(t);
//     std::uint32_t sock = 0;
//     if (smt_event_unpack(t->event, "q", &sock) < 0) { smt_exception_raise(t, "failed"); return; }
//     c.sock = static_cast<int>(sock);
//   }
//   static void start_read(smt_thread* t) {
//     smt_sock_post_readr(t->queue, 0, smt_context<echo_ctx>(t).sock, 1024, 1);
//   }
//   static void end_thread(smt_thread* t) { smt_thread_end(t); }
//
//   static const smt_dialog echo_dialog{
//       .states = {
//           {"starting", {
//               {"_CLIENT",      {store_socket, start_read}, "reading"},
//           }},
//           {"reading", {
//               {"SOCK_READ_OK", {echo_back},                ""},   // "" = same state
//               {"lost",         {end_thread},               ""},
//           }},
//           {"defaults", {                                           // every state
//               {"SHUTDOWN",     {end_thread},               ""},
//               {"failed",       {end_thread},               ""},
//           }},
//       }};
//
//   int echo_init() {
//     if (smt_agent_find("echo")) return 0;                // declared already
//     smt_agent* a = smt_agent_new("echo");
//     if (!a) return -1;
//     smt_agent_context<echo_ctx>(a);                      // one echo_ctx per thread
//     smt_agent_dialog(a, echo_dialog);
//     smt_method_add(a, "SHUTDOWN", nullptr, 255);         // nullptr: event = method name
//     smt_method_add(a, "_CLIENT", nullptr, 0);            // 0: priority 100
//     smt_method_add(a, "SOCK_READ_OK", nullptr, 0);
//     smt_method_add(a, "SOCK_CLOSED", "lost", 0);         // several methods, one event
//     smt_method_add(a, "SOCK_ERROR", "lost", 0);
//     smt_sock_agent_start();
//     return 0;
//   }
//
//   // Somewhere else: a new thread gets its socket as a packed body.
//   smt_thread* t = smt_thread_new("echo", "");
//   smt_event_send(t->queue, SMT_NO_QUEUE, "_CLIENT", "q", sock);
//
// Dialog rules: an event is looked up in the thread's state, then in the
// defaults state. Its actions run in order; then the thread moves to the
// transition's next state ("" keeps the state). An action may name the event
// the dialog continues with (smt_next_event); it is handled before any queued
// event. smt_exception_raise skips the rest of the action list and the
// exception event is handled in the same state (not the next one).
// A thread's first transition: the dialog's init actions run when the thread
// is first scheduled (they usually name the first event); without init
// actions the thread waits in the first state of the table.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/smt/sfl_exdr.h"

// ---------------------------------------------------------------------------
// Queue ids, events, agents, threads

// The address of a thread's event queue (two 32-bit words: slot and serial).
// Ids are never reused within a process, so a stale id simply finds nothing.
struct smt_qid {
  std::uint32_t slot = 0;
  std::uint32_t serial = 0;
  bool valid() const { return serial != 0; }
  friend bool operator==(const smt_qid&, const smt_qid&) = default;
};
inline constexpr smt_qid SMT_NO_QUEUE{};

struct smt_agent;
struct smt_thread;
struct smt_method;

// One event in a queue, or the event a thread is handling (thread->event).
struct smt_event {
  std::string name;                // method name ("SOCK_READ_OK")
  std::vector<std::uint8_t> body;  // packed parameters
  smt_qid sender;                  // reply queue, or SMT_NO_QUEUE
  std::string accept_reply;        // sent to sender when the event is taken
  std::string reject_reply;        // sent when it is refused
  std::string expire_reply;        // sent when its time-out passes unserved
  std::int64_t expires_ms = 0;     // kernel clock; 0 = never
  int priority = 100;
  const smt_method* method = nullptr;  // null: the agent has no such method
  std::uint64_t seq = 0;               // arrival order
  // Internal: runs once when the event leaves its queue (handled, taken,
  // refused, expired or dropped with its thread).
  std::function<void()> on_leave;
  // Internal: a worker pool result carried by the event (smt_work.h).
  std::shared_ptr<void> payload;
};

// A dialog action; runs in the thread's context.
using smt_action = std::function<void(smt_thread*)>;

// One or more event names on one transition line.
struct smt_events {
  std::vector<std::string> names;
  smt_events(const char* one) : names{one} {}
  smt_events(std::initializer_list<const char*> many) : names(many.begin(), many.end()) {}
};

struct smt_transition {
  smt_events events{""};              // dialog event(s)
  std::vector<smt_action> actions{};  // run in order
  std::string next{};                 // next state; "" = unchanged
};

struct smt_state {
  std::string name{};
  std::vector<smt_transition> transitions{};
};

struct smt_dialog {
  std::vector<smt_action> init{};     // run when a thread is first scheduled
  std::vector<smt_state> states{};    // the first one is the initial state
  std::string defaults = "defaults";  // name of the defaults state (may be absent)
};

struct smt_method {
  std::string name;
  int event = -1;  // dialog event number
  int priority = 100;
};

struct smt_kernel_impl;
struct smt_dialog_compiled;

struct smt_agent {
  std::string name;
  int priority = 100;   // threads of higher-priority agents run first in a pass
  int max_threads = 0;  // thread limit; 0 = no limit
  std::unordered_map<std::string, smt_method> methods;
  std::vector<smt_thread*> threads;  // in creation order
  // Thread context factory (see smt_agent_context); null: no context.
  void* (*context_new)() = nullptr;
  void (*context_free)(void*) = nullptr;
  // Internal.
  smt_dialog dialog;
  std::unordered_map<std::string, int> event_ids;
  std::vector<std::string> event_names;
  bool has_dialog = false;
  std::vector<std::vector<int>> table;  // [state][event] -> transition index or -1
  std::vector<const smt_transition*> transitions;
  std::vector<int> transition_next;  // next state per transition, -1 = unchanged
  int defaults_state = -1;
  std::vector<smt_action> init_actions;
};

struct smt_thread {
  smt_agent* agent = nullptr;
  std::string name;            // "" for the main/unnamed threads
  smt_qid queue;               // address of this thread's queue
  void* context = nullptr;     // the agent's thread context (smt_context<T>)
  smt_event* event = nullptr;  // the event being handled (null in init actions)
  int state = 0;               // current dialog state number
  // Internal.
  std::vector<std::pair<int, std::deque<smt_event*>>> queues;  // by priority, descending
  std::size_t queued = 0;
  int pending = -1;     // dialog event to handle next (continuation/exception)
  int next_event = -1;  // set by smt_next_event during an action list
  int exception = -1;   // set by smt_exception_raise
  bool needs_init = true;
  bool ended = false;
  bool ready = false;
  bool shutdown_posted = false;
  std::uint64_t stepped_in = 0;  // the kernel pass of its last step
};

// ---------------------------------------------------------------------------
// Kernel

// Starts the kernel (a no-op when it runs already). Returns 1.
int smt_kernel_start();
// One pass: runs ready socket/timer completions, then lets every ready thread
// handle one dialog event (higher agent priority first). When nothing is
// ready it waits for I/O or the next timer, at most the idle wait (default
// 100 ms, so that a caller can poll a stop flag between passes).
// Returns non-zero while any thread lives.
int smt_kernel_run_once();
// Frees all agents, threads, events and timers and releases (does not close)
// the sockets handed to the socket agent. The kernel can start again.
// Never call it from inside an action.
void smt_kernel_stop();
// True between smt_kernel_start and smt_kernel_stop.
bool smt_kernel_running();
// The kernel's state borrowed by another thread while the kernel's thread
// idles: the kernel's thread holds it from smt_kernel_start to
// smt_kernel_stop except in a pass's idle wait. The borrow never blocks:
// it holds (true) only when the kernel runs, idles and is not lent already,
// and never on the kernel's own thread. While it holds, the borrower runs
// as if on the kernel's thread (agents' data, the kernel's queues and
// posts); the kernel's thread, woken meanwhile, waits for its end before it
// goes on, so a borrow must be short (microseconds: no I/O, no waits).
class smt_kernel_borrow {
 public:
  smt_kernel_borrow();
  ~smt_kernel_borrow();
  smt_kernel_borrow(const smt_kernel_borrow&) = delete;
  smt_kernel_borrow& operator=(const smt_kernel_borrow&) = delete;
  explicit operator bool() const { return held_; }

 private:
  bool held_ = false;
};
// Runs fn on the kernel's thread, soon, with the kernel's state held (taken
// back from a borrower when the pass's idle wait runs it), where it may do
// what an action does but must not block. The one way for another layer or
// thread (the web server's I/O threads, the worker pool) to hand work to the
// kernel's thread. Any thread; a thread other than the kernel's must have
// stopped posting before smt_kernel_stop returns (its stop registered as a
// kernel stop hook). False, and fn dropped, when the kernel does not run.
bool smt_kernel_post(std::function<void()> fn);
// Asks the system scheduler for short time slices (0.1 ms) for the calling
// OS thread, for a thread that sleeps most of the time and must answer at
// once (the kernel thread, the I/O threads): woken on a core where another
// program's thread runs, it then takes the core at once instead of waiting
// out that thread's slice (about 3 ms). Its share of the processor stays
// the same. Linux 6.12 and later; no effect on older systems.
void smt_os_thread_short_slices();
// Posts "SHUTDOWN" (priority 255) to every thread, and to threads created
// later; a thread whose agent has no "SHUTDOWN" method is ended by the kernel.
// The passes end once every thread has ended.
void smt_shutdown_request();
// True once smt_shutdown_request was called in this run of the kernel.
bool smt_shutdown_requested();
// Longest wait of an idle pass, in milliseconds (0: never wait).
void smt_kernel_set_idle_wait(int ms);
// Tests: passes without waiting until no thread is ready and no completion is
// pending (max_passes bounds a dialog that keeps itself busy). Returns the
// number of threads alive.
int smt_kernel_run_until_idle(int max_passes = 1000000);
// Tests: passes (waiting for I/O) until done() is true or timeout_ms of real
// time passed. Returns done().
bool smt_kernel_run_until(const std::function<bool()>& done, int timeout_ms);
// Describes the action that is running ("agent=... thread=... state=...
// event=... action=N"), or "" outside an action; for crash records. It does
// not allocate (a fatal-signal handler may call it); the text lives in a
// static buffer until the next call.
const char* smt_abort_text();

// Kernel clock (milliseconds, monotonic). Timers, time-outs and event expiry
// use it. A fake clock makes them deterministic: it stands still until
// advanced. smt_kernel_stop switches back to the real clock.
std::int64_t smt_clock_ms();
void smt_clock_fake(std::int64_t start_ms = 0);
void smt_clock_advance(std::int64_t ms);
void smt_clock_real();

// ---------------------------------------------------------------------------
// Agents, methods, threads

// Declares an agent; declaring an existing agent returns it unchanged.
// Null when the kernel does not run.
smt_agent* smt_agent_new(const char* name);
// The agent of that name, or null.
smt_agent* smt_agent_find(const char* name);
// Gives the agent its dialog (copied). Returns 1, or 0 when a transition
// names a next state the table does not have.
int smt_agent_dialog(smt_agent* agent, const smt_dialog& dialog);
// Adds (or replaces) a method: the event name other agents post, the dialog
// event it becomes (null or "": the method name) and its priority (0 = 100;
// higher is taken first). Returns the method, or null.
smt_method* smt_method_add(smt_agent* agent, const char* name, const char* event, int priority);
// The agent's method of that name, or null.
const smt_method* smt_method_find(const smt_agent* agent, const char* name);

// Every thread of the agent gets a value-initialised T, destroyed when the
// thread ends.
template <class T>
void smt_agent_context(smt_agent* agent) {
  agent->context_new = []() -> void* { return new T(); };
  agent->context_free = [](void* p) { delete static_cast<T*>(p); };
}
template <class T>
T& smt_context(smt_thread* thread) {
  return *static_cast<T*>(thread->context);
}

// Creates a thread of the agent. A non-empty name that exists already gives
// the existing thread; "" always creates a new (unnamed) thread. Null when
// there is no such agent or the agent has max_threads threads already.
smt_thread* smt_thread_new(const char* agent, const char* name);
// The thread of that agent and name ("" finds the first unnamed thread), or null.
smt_thread* smt_thread_find(const char* agent, const char* name);
// The thread behind a queue id, or null when it has ended.
smt_thread* smt_thread_of(smt_qid queue);
// Queue id of smt_thread_find(agent, name), or SMT_NO_QUEUE.
smt_qid smt_queue_of(const char* agent, const char* name);
// Ends the thread after the running action list (at once when called from
// outside). Its queued events are dropped and its context freed.
void smt_thread_end(smt_thread* thread);

// ---------------------------------------------------------------------------
// Dialog control (from inside an action)

// The dialog continues with this event after the action list.
void smt_next_event(smt_thread* thread, const char* event);
// Skips the rest of the action list; the event is handled in the same state
// (or the defaults state).
void smt_exception_raise(smt_thread* thread, const char* event);

// ---------------------------------------------------------------------------
// Events

// Posts an event to a thread's queue. reply: the queue that gets answers
// (SMT_NO_QUEUE for none). accept/reject/expire: the names of the answers
// sent when the event is taken, refused (no such method) or not taken within
// timeout_cs centiseconds (0 = no time-out); null or "" sends none.
// Returns 1, or 0 when no thread has that queue.
int smt_event_post(smt_qid target, smt_qid reply, const char* method, const void* body, std::size_t size,
                   const char* accept = nullptr, const char* reject = nullptr, const char* expire = nullptr,
                   int timeout_cs = 0);
// Packs the arguments by the format (sfl_exdr_pack) and posts them.
template <class... A>
int smt_event_send(smt_qid target, smt_qid reply, const char* method, const char* format, A&&... args) {
  auto body = sfl_exdr_pack_vector(format, std::forward<A>(args)...);
  return smt_event_post(target, reply, method, body.data(), body.size());
}
// Posts a printf-formatted text, NUL included, as the body of the method
// (reply queue none); "INFO"/"ERROR"/"WARNING" to the operator agent, "PUT"
// to the log agent.
int smt_post_text(smt_qid target, const char* method, const char* format, ...) __attribute__((format(printf, 3, 4)));
// Unpacks an event's body (sfl_exdr_unpack); -1 for a null event.
template <class... O>
int smt_event_unpack(const smt_event* event, const char* format, O... outs) {
  if (!event) return -1;
  return sfl_exdr_unpack(event->body.data(), event->body.size(), format, outs...);
}

// Draining a thread's own queue from inside an action:
// the next event that would be taken (highest priority first), or null.
// Events whose time-out passed are answered with their expire name first.
smt_event* smt_event_next(smt_thread* thread);
// Removes the event from the queue, sends its accept answer and hands it to
// the caller, who frees it with smt_event_free.
smt_event* smt_event_take(smt_thread* thread, smt_event* event);
// Removes the event from the queue, sends its reject answer and frees it.
void smt_event_refuse(smt_thread* thread, smt_event* event);
// Frees a taken event.
void smt_event_free(smt_event* event);

// ---------------------------------------------------------------------------
// Standard agents. Each start declares the agent and its thread "" once
// (a second call does nothing); 0, or -1 when the kernel does not run.
// Their agent priority is 1, so on shutdown they end after the product's
// agents, whose last texts and writes they still handle in the same pass.

// Timer agent "smttime". Answers "TIME_ALARM" with body "s" (the tag).
int smt_timer_agent_start();
// One "TIME_ALARM" to reply after days and centiseconds.
int smt_timer_post_alarm(smt_qid reply, int days, int centiseconds, const char* tag = "");
// A "TIME_ALARM" every days + centiseconds, cycles times (0 = endless).
int smt_timer_post_clock(smt_qid reply, int days, int centiseconds, int cycles, const char* tag = "");
// Cancels every alarm and clock of that reply queue. (Posting "FLUSH" to the
// timer thread does the same for the sender; "ALARM" bodies are "qqs" days,
// centiseconds, tag; "CLOCK" bodies "qqqs" days, centiseconds, cycles, tag.)
int smt_timer_post_flush(smt_qid reply);

// Socket agent "smtsock". Sockets are OS descriptors (-1 = none); the agent
// never closes them: the owner flushes and then closes. The agent makes them
// non-blocking. Answers (to reply; bodies in EXDR):
//   "SOCK_READ_OK"  "dqmMq": time-out, socket, received bytes, tag
//   "SOCK_WRITE_OK", "SOCK_INPUT_OK", "SOCK_CLOSED", "SOCK_TIMEOUT",
//   "SOCK_CONNECT_OK"  "dqq": time-out, socket, tag
//   "SOCK_ERROR"    "dqqs": time-out, socket, tag, error text
int smt_sock_agent_start();
// Repeated read: each read of at least min and at most max bytes (max is
// capped at 65535) answers "SOCK_READ_OK" and the read is armed again, until
// "SOCK_CLOSED" (peer closed), "SOCK_ERROR", "SOCK_TIMEOUT" (no data for
// timeout_cs centiseconds; 0 = none) or a flush. A new read request for the
// same socket replaces the old one. Back-pressure: while four of its
// "SOCK_READ_OK" wait untaken in the reader's queue the socket is not read
// (and the time-out does not run); taking one resumes the read.
int smt_sock_post_readr(smt_qid reply, int timeout_cs, int sock, std::size_t max, std::size_t min,
                        std::uint32_t tag = 0);
// One read with the same answers, not re-armed.
int smt_sock_post_read(smt_qid reply, int timeout_cs, int sock, std::size_t max, std::size_t min,
                       std::uint32_t tag = 0);
// Writes all bytes (copied) in order after earlier writes of the socket;
// "SOCK_WRITE_OK" when done (no answer with reply SMT_NO_QUEUE). A write
// runs until done or failed; its timeout_cs only comes back in the answer.
int smt_sock_post_write(smt_qid reply, int timeout_cs, int sock, const void* data, std::size_t size,
                        std::uint32_t tag = 0);
// The same bytes to each socket, as smt_sock_post_write with reply
// SMT_NO_QUEUE would write them one after the other; the sends to many
// sockets are shared out between a few sending threads (to a few, the
// calling thread sends itself), and the call returns without waiting for
// them: a socket's later writes, flush and pending output come after them.
// Returns the number of sockets written to (those not -1).
int smt_sock_post_write_all(std::span<const int> socks, const void* data, std::size_t size);
// Caps the socket's pending output (bytes queued by writes and not yet
// taken by the system) at limit (0: none). A write that would exceed it is
// answered "SOCK_ERROR" ("output limit of N bytes reached"), the queued
// writes are dropped, later writes are refused the same way, and owner
// hears the same "SOCK_ERROR" so that it closes the socket.
int smt_sock_set_output_limit(smt_qid owner, int sock, std::size_t limit);
// The bytes queued for the socket and not yet written.
std::size_t smt_sock_pending_output(int sock);
// "SOCK_INPUT_OK" once when the (listening) socket is readable, i.e. has a caller.
int smt_sock_post_input(smt_qid reply, int timeout_cs, int sock, std::uint32_t tag = 0);
// Connects to host:port without blocking (name look-up included);
// "SOCK_CONNECT_OK" carries the new socket, which the caller then owns.
int smt_sock_post_connect(smt_qid reply, int timeout_cs, const char* host, const char* port, std::uint32_t tag = 0);
// Drops every pending request of the socket at once (no answers follow) and
// forgets it; call it before closing the socket.
int smt_sock_post_flush(int sock);
// Socket trace lines ("smtsock: ...") to the operator output on (1) or off (0).
void smt_sock_trace_set(int on);

// Operator agent "smtoper": methods "INFO", "ERROR", "WARNING" write the body
// text as a line "yyyy-mm-dd hh:mm:ss text" to the operator output.
int smt_oper_agent_start();
// Operator output file, appended (null or "": standard error, the default).
void smt_oper_set_file(const char* path);

// Log agent "smtlog": method "PUT" appends the body text as a timestamped
// line to the log file.
int smt_log_agent_start();
// Log file, appended (null or "": standard error until one is set).
void smt_log_set_file(const char* path);
