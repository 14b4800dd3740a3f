// Standard agents of the kernel: timer ("smttime"), operator ("smtoper")
// and log ("smtlog").
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <set>
#include <unordered_map>

#include "platform/smt/smt.h"
#include "platform/smt/smt_internal.h"

namespace {

// ---------------------------------------------------------------------------
// Output lines

struct out_file {
  std::string path;
  std::FILE* f = nullptr;
  ~out_file() { close(); }
  void close() {
    if (f) std::fclose(f);
    f = nullptr;
  }
  // Only records the path; the file is opened by the next line written. Null or an empty path
  // sends later lines to standard error.
  void set(const char* p) {
    close();
    path = p ? p : "";
  }
  std::FILE* stream() {
    if (path.empty()) return stderr;
    // When the open fails f stays null, so this line goes to standard error and the next one tries
    // the file again.
    if (!f) {
      // Owner-only: the operator and server logs name users and addresses.
      int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
      // fdopen takes over the descriptor only when it succeeds; otherwise it must be closed here.
      if (fd >= 0 && !(f = ::fdopen(fd, "a"))) ::close(fd);
    }
    return f ? f : stderr;
  }
};

out_file oper_out, log_out;

// Writes one line with the local time in front. Line ends at the end of text are cut, so "ab\r\n"
// (len 4) comes out as "ab" and one newline; those inside the text stay.
void write_stamped(out_file& out, const char* text, std::size_t len) {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);
  while (len && (text[len - 1] == '\n' || text[len - 1] == '\r')) --len;
  std::FILE* f = out.stream();
  // The precision stops the read after len bytes, so text needs no NUL there.
  std::fprintf(f, "%s %.*s\n", stamp, static_cast<int>(len), text);
  std::fflush(f);
}

// The text of an event body: up to its NUL.
void write_body(out_file& out, const smt_event* e) {
  if (!e) return;
  const char* p = reinterpret_cast<const char*>(e->body.data());
  std::size_t n = 0;
  while (n < e->body.size() && p[n]) ++n;
  // data() of an empty body may be null.
  write_stamped(out, p ? p : "", n);
}

// On "SHUTDOWN" the text agents write what is still queued, then end.
void drain_and_end(smt_thread* t, out_file& out) {
  // smt_event_next only looks at the front event. smt_event_take removes it, which moves the loop
  // on, sends its accept reply and leaves it to this function to free.
  while (smt_event* e = smt_event_next(t)) {
    if (smt_event* taken = smt_event_take(t, e)) {
      if (taken->method && taken->name != "SHUTDOWN") write_body(out, taken);
      smt_event_free(taken);
    }
  }
  smt_thread_end(t);
}

// ---------------------------------------------------------------------------
// Timer agent

struct timer_request {
  smt_qid reply;
  std::int64_t interval = 0;
  int cycles = 0;  // remaining; 0 = endless
  std::string tag;
  std::uint64_t timer = 0;
};

std::unordered_map<std::uint64_t, timer_request> timer_requests;  // by request id
// Request ids by the serial of the reply queue, so that a flush finds them without a search.
// Changed together with timer_requests.
std::unordered_map<std::uint32_t, std::set<std::uint64_t>> timer_by_reply;
// Not reset with the maps, so a new request never gets the id of an old one.
std::uint64_t timer_request_seq = 0;
smt_qid timer_queue;

// Leaves the kernel timer alone: callers cancel it first or run from the timer that just fired.
void timer_forget(std::uint64_t id) {
  auto it = timer_requests.find(id);
  if (it == timer_requests.end()) return;
  auto r = timer_by_reply.find(it->second.reply.serial);
  if (r != timer_by_reply.end()) {
    r->second.erase(id);
    if (r->second.empty()) timer_by_reply.erase(r);
  }
  timer_requests.erase(it);
}

// The callback holds the id, not a reference, and looks the request up again when it fires. A
// clock is armed again from its due time, not from now, so it does not drift. With interval 100
// and due 1000, a pass at 1350 sends the alarms of 1000, 1100, 1200 and 1300 and leaves the timer
// at 1400.
void timer_arm(std::uint64_t id, std::int64_t due) {
  timer_requests[id].timer = smt_internal::timer_add(due, [id, due] {
    auto it = timer_requests.find(id);
    if (it == timer_requests.end()) return;
    timer_request& r = it->second;
    bool alive = smt_event_send(r.reply, timer_queue, "TIME_ALARM", "s", r.tag) != 0;
    // Decided before the count goes down: cycles 3 sends at 3, 2 and 1 and then forgets the
    // request. 0 stays 0 and goes on until the send fails or the request is flushed.
    bool again = alive && r.interval > 0 && r.cycles != 1;
    if (r.cycles > 1) --r.cycles;
    if (again)
      timer_arm(id, due + r.interval);
    else
      timer_forget(id);
  });
}

void timer_add_request(smt_qid reply, std::uint32_t days, std::uint32_t cs, int cycles, bool repeat,
                       const std::string& tag) {
  if (!reply.valid()) return;
  // Widened before multiplying, as 50 days in milliseconds no longer fit 32 bits. One day and 50
  // centiseconds give 86400500.
  std::int64_t delay = static_cast<std::int64_t>(days) * 86400000 + static_cast<std::int64_t>(cs) * 10;
  std::uint64_t id = ++timer_request_seq;
  timer_request& r = timer_requests[id];
  r.reply = reply;
  r.tag = tag;
  if (repeat) {
    r.interval = delay < 10 ? 10 : delay;  // a clock ticks at most every centisecond
    r.cycles = cycles < 0 ? 0 : cycles;
  }
  timer_by_reply[reply.serial].insert(id);
  timer_arm(id, smt_clock_ms() + (repeat ? r.interval : delay));
}

void timer_flush_reply(smt_qid reply) {
  auto r = timer_by_reply.find(reply.serial);
  if (r == timer_by_reply.end()) return;
  // Walks a copy, because timer_forget erases from the set and, with the last id, the map entry
  // holding it. The cancel comes first, as it needs the request's timer id.
  for (std::uint64_t id : std::set<std::uint64_t>(r->second)) {
    smt_internal::timer_cancel(timer_requests[id].timer);
    timer_forget(id);
  }
}

void timer_on_alarm(smt_thread* t) {
  std::uint32_t days = 0, cs = 0;
  std::string tag;
  if (smt_event_unpack(t->event, "qqs", &days, &cs, &tag) >= 0)
    timer_add_request(t->event->sender, days, cs, 0, false, tag);
}

void timer_on_clock(smt_thread* t) {
  std::uint32_t days = 0, cs = 0, cycles = 0;
  std::string tag;
  // The cast turns 0xFFFFFFFF back into -1, which timer_add_request takes as endless.
  if (smt_event_unpack(t->event, "qqqs", &days, &cs, &cycles, &tag) >= 0)
    timer_add_request(t->event->sender, days, cs, static_cast<int>(cycles), true, tag);
}

void timer_on_flush(smt_thread* t) { timer_flush_reply(t->event->sender); }

// Cancels no kernel timers: timer_on_shutdown does so before, and smt_kernel_stop clears them
// itself after its hooks.
void timer_reset() {
  timer_requests.clear();
  timer_by_reply.clear();
  timer_queue = SMT_NO_QUEUE;
}

void timer_on_shutdown(smt_thread* t) {
  for (auto& [id, r] : timer_requests) smt_internal::timer_cancel(r.timer);
  timer_reset();
  smt_thread_end(t);
}

int post_to_timer(smt_qid reply, const char* method, const std::vector<std::uint8_t>& body) {
  if (!smt_thread_of(timer_queue)) return 0;
  return smt_event_post(timer_queue, reply, method, body.data(), body.size());
}

}  // namespace

// Writes directly, without an event to the operator agent, so it also works when that agent or the
// kernel is not running.
void smt_internal::oper_write_line(const char* text) {
  write_stamped(oper_out, text, std::char_traits<char>::length(text));
}

int smt_timer_agent_start() {
  static const smt_dialog dialog{.states = {{"ready",
                                             {{"ALARM", {timer_on_alarm}, ""},
                                              {"CLOCK", {timer_on_clock}, ""},
                                              {"FLUSH", {timer_on_flush}, ""},
                                              {"SHUTDOWN", {timer_on_shutdown}, ""}}}}};
  bool fresh = false;
  smt_thread* t = smt_internal::standard_agent("smttime", dialog, {"ALARM", "CLOCK", "FLUSH"}, &fresh);
  if (!t) return -1;
  // Only a new thread starts with empty tables; a repeated start must not lose the requests of the
  // running one.
  if (fresh) {
    timer_reset();
    timer_queue = t->queue;
    smt_internal::on_stop(timer_reset);
  }
  return 0;
}

int smt_timer_post_alarm(smt_qid reply, int days, int centiseconds, const char* tag) {
  return post_to_timer(reply, "ALARM", sfl_exdr_pack_vector("qqs", days, centiseconds, tag ? tag : ""));
}

int smt_timer_post_clock(smt_qid reply, int days, int centiseconds, int cycles, const char* tag) {
  return post_to_timer(reply, "CLOCK", sfl_exdr_pack_vector("qqqs", days, centiseconds, cycles, tag ? tag : ""));
}

int smt_timer_post_flush(smt_qid reply) {
  if (!smt_thread_of(timer_queue)) return 0;
  return smt_event_post(timer_queue, reply, "FLUSH", nullptr, 0);
}

int smt_oper_agent_start() {
  static const smt_dialog dialog{
      .states = {{"ready",
                  {{{"INFO", "ERROR", "WARNING"}, {[](smt_thread* t) { write_body(oper_out, t->event); }}, ""},
                   {"SHUTDOWN", {[](smt_thread* t) { drain_and_end(t, oper_out); }}, ""}}}}};
  bool created = false;
  return smt_internal::standard_agent("smtoper", dialog, {"INFO", "ERROR", "WARNING"}, &created) ? 0 : -1;
}

void smt_oper_set_file(const char* path) { oper_out.set(path); }

int smt_log_agent_start() {
  static const smt_dialog dialog{.states = {{"ready",
                                             {{"PUT", {[](smt_thread* t) { write_body(log_out, t->event); }}, ""},
                                              {"SHUTDOWN", {[](smt_thread* t) { drain_and_end(t, log_out); }}, ""}}}}};
  bool created = false;
  return smt_internal::standard_agent("smtlog", dialog, {"PUT"}, &created) ? 0 : -1;
}

void smt_log_set_file(const char* path) { log_out.set(path); }
