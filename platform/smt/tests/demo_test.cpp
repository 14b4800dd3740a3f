// A small agent driven end to end by socket, timer and posted events: it
// greets a caller, answers "ping" lines, writes posted "SAY" texts and a
// "tick" per alarm, refuses "bad" lines through a dialog exception and says
// "bye" on "quit" before it closes the connection.
#include <gtest/gtest.h>

#include "platform/smt/smt.h"
#include "platform/smt/tests/smt_test_util.h"
#include "platform/smt/tests/sock_util.h"

namespace {

// Holds one connection's state between actions. A sock of -1 means there is none to close, input
// keeps bytes not yet cut into lines, and line hands the current line from cut_line to
// answer_line, since the continuation event is given only a name.
struct demo_ctx {
  int sock = -1;
  std::string input;
  std::string line;
  int ticks = 0;
  int unwritten = 0;  // writes not yet confirmed
};

// Every write goes through here so that unwritten matches the confirmations that written counts
// down. A write posted past this count would let the connection close too early.
void write_text(smt_thread* t, const std::string& text) {
  smt_context<demo_ctx>(t).unwritten++;
  smt_sock_post_write(t->queue, 0, smt_context<demo_ctx>(t).sock, text.data(), text.size());
}

void store_socket(smt_thread* t) {
  std::uint32_t sock = 0;
  // Raising "lost" skips start_reading, greet and set_alarm. The defaults then end the thread, and
  // close_socket does nothing because sock is still -1.
  if (smt_event_unpack(t->event, "q", &sock) < 0) return smt_exception_raise(t, "lost");
  smt_context<demo_ctx>(t).sock = static_cast<int>(sock);
}
void start_reading(smt_thread* t) { smt_sock_post_readr(t->queue, 0, smt_context<demo_ctx>(t).sock, 1024, 1); }
// The test's clock advance of 1000 makes this alarm due.
void set_alarm(smt_thread* t) { smt_timer_post_alarm(t->queue, 0, 100, "TOKEN"); }
void greet(smt_thread* t) { write_text(t, "hello\n"); }

// Takes the received bytes and continues with one event per complete line.
void take_input(smt_thread* t) {
  auto& c = smt_context<demo_ctx>(t);
  std::uint16_t timeout = 0, size = 0;
  std::uint32_t sock = 0, tag = 0;
  const std::uint8_t* data = nullptr;
  if (smt_event_unpack(t->event, "dqmMq", &timeout, &sock, &size, &data, &tag) < 0)
    return smt_exception_raise(t, "lost");
  // A read can end in the middle of a line or bring several lines, so the bytes are added to what
  // is left over and cut_line finds the borders.
  c.input.append(reinterpret_cast<const char*>(data), size);
  smt_next_event(t, "next_line");
}
// Cuts one line for each "next_line" event, and the answering action asks for the next. For
// "ping\nwhat\n" the first pass leaves "what\n" in input, the second empties it, and the third
// finds no newline and ends the chain.
void cut_line(smt_thread* t) {
  auto& c = smt_context<demo_ctx>(t);
  auto nl = c.input.find('\n');
  if (nl == std::string::npos) return;  // wait for more bytes
  c.line = c.input.substr(0, nl);
  // The line leaves input before anything is raised. Otherwise refuse_line, which asks for the
  // next line, would meet the same "bad" again without end.
  c.input.erase(0, nl + 1);
  if (c.line == "bad") return smt_exception_raise(t, "bad_line");
  // After "quit" nothing asks for "next_line", so lines behind it are not answered.
  smt_next_event(t, c.line == "quit" ? "quit" : "line");
}
void answer_line(smt_thread* t) {
  auto& c = smt_context<demo_ctx>(t);
  write_text(t, c.line == "ping" ? "pong\n" : "? " + c.line + "\n");
  smt_next_event(t, "next_line");
}
void refuse_line(smt_thread* t) {
  write_text(t, "err\n");
  smt_next_event(t, "next_line");
}
void say(smt_thread* t) {
  std::string text;
  // A body that does not unpack as a string is dropped without an answer, and the connection goes
  // on.
  if (smt_event_unpack(t->event, "s", &text) >= 0) write_text(t, text + "\n");
}
void tick(smt_thread* t) {
  write_text(t, "tick\n");
  // The first and second ticks set the next alarm and the third does not, so a connection gets at
  // most three.
  if (++smt_context<demo_ctx>(t).ticks < 3) set_alarm(t);
}
void say_bye(smt_thread* t) {
  smt_timer_post_flush(t->queue);
  // This write makes unwritten at least 1 before the state becomes "closing", so a later
  // confirmation is sure to bring it to zero and name "all_written" there.
  write_text(t, "bye\n");
}
void close_socket(smt_thread* t) {
  auto& c = smt_context<demo_ctx>(t);
  // Makes a second call harmless. The flush below is posted while the number still names this
  // connection, since the system may reuse it after the close.
  if (c.sock < 0) return;
  smt_sock_post_flush(c.sock);
  ::close(c.sock);
  c.sock = -1;
}
void end_thread(smt_thread* t) { smt_thread_end(t); }
void written(smt_thread* t) {
  // Zero can also be reached while still "talking", for example once the greeting is confirmed.
  // The defaults then swallow "all_written", and only "closing" acts on it.
  if (--smt_context<demo_ctx>(t).unwritten == 0) smt_next_event(t, "all_written");
}

// A state's own entries are tried before "defaults", and an empty next state means the thread
// stays where it is. The default entry with no actions absorbs reads, alarms and SAY events that
// arrive during "closing".
const smt_dialog demo_dialog{.states = {
                                 {"starting",
                                  {
                                      {"_CLIENT", {store_socket, start_reading, greet, set_alarm}, "talking"},
                                  }},
                                 {"talking",
                                  {
                                      {"SOCK_READ_OK", {take_input}, ""},
                                      {"next_line", {cut_line}, ""},
                                      {"line", {answer_line}, ""},
                                      {"bad_line", {refuse_line}, ""},
                                      {"quit", {say_bye}, "closing"},
                                      {"SAY", {say}, ""},
                                      {"TIME_ALARM", {tick}, ""},
                                  }},
                                 {"closing",
                                  {
                                      {"all_written", {close_socket, end_thread}, ""},
                                  }},
                                 {"defaults",
                                  {
                                      {"SOCK_WRITE_OK", {written}, ""},
                                      {{"SOCK_READ_OK", "TIME_ALARM", "SAY", "all_written"}, {}, ""},
                                      {"lost", {close_socket, end_thread}, ""},
                                      {"SHUTDOWN", {close_socket, end_thread}, ""},
                                  }},
                             }};

void demo_init() {
  // Lets several tests call this under one kernel without adding the methods again.
  if (smt_agent_find("demo")) return;
  smt_agent* a = smt_agent_new("demo");
  smt_agent_context<demo_ctx>(a);
  smt_agent_dialog(a, demo_dialog);
  // The highest priority in this agent, so a shutdown is taken before events already queued.
  smt_method_add(a, "SHUTDOWN", nullptr, 255);
  for (const char* m : {"_CLIENT", "SAY", "SOCK_READ_OK", "SOCK_WRITE_OK", "TIME_ALARM"})
    smt_method_add(a, m, nullptr, 0);
  // The second name is the dialog event, so a closed or failed socket takes the same path as a
  // "lost" raised by an action.
  smt_method_add(a, "SOCK_CLOSED", "lost", 0);
  smt_method_add(a, "SOCK_ERROR", "lost", 0);
  smt_sock_agent_start();
  smt_timer_agent_start();
}

class Demo : public KernelTest {};

TEST_F(Demo, DialogDrivenBySocketTimerAndPostedEvents) {
  // With the fake clock, alarms come due only at the smt_clock_advance calls, so no tick can slip
  // in between the expected lines.
  smt_clock_fake(0);
  demo_init();
  tcp_pair p;
  smt_thread* t = smt_thread_new("demo", "");
  smt_event_send(t->queue, SMT_NO_QUEUE, "_CLIENT", "q", p.server);
  auto expect_line = [&](const std::string& want) {
    std::string got;
    ASSERT_TRUE(smt_kernel_run_until(
        [&] {
          // Asks only for the bytes still wanted, so the start of a following line stays in the
          // socket for the next call.
          got += read_within(p.client, want.size() - got.size(), 1);
          return got.size() >= want.size();
        },
        5000))
        << "waiting for " << want << ", got " << got;
    EXPECT_EQ(got, want);
  };
  expect_line("hello\n");
  p.send("ping\nwhat\n");
  expect_line("pong\n? what\n");
  smt_event_send(t->queue, SMT_NO_QUEUE, "SAY", "s", "news");
  expect_line("news\n");
  smt_clock_advance(1000);
  expect_line("tick\n");
  p.send("bad\nping\n");  // the exception is handled in "talking" and the next line still runs
  expect_line("err\npong\n");
  smt_clock_advance(1000);
  expect_line("tick\n");
  p.send("quit\n");
  expect_line("bye\n");
  // Keeps the queue id because the thread may be gone after the next passes. Looking up an ended
  // thread's id gives null, while t itself must not be touched any more.
  smt_qid q = t->queue;
  ASSERT_TRUE(smt_kernel_run_until([&] { return smt_thread_of(q) == nullptr; }, 5000));
  p.server = -1;  // the agent closed it
  EXPECT_EQ(read_within(p.client, 1, 5000), "") << "end of stream after bye";
}

}  // namespace
