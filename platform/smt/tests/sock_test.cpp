/*
 * Drives the socket agent over real loopback sockets and checks the events it sends back. Most
 * tests post a request for one end of a connected pair, run the kernel on the test's own thread
 * until enough events have reached the recorder, then decode them from the shared records() list.
 * Nothing is recorded while the kernel is not running, so waiting always means running it with a
 * condition and a time limit. The last test swaps the recorder for an agent of its own, whose
 * handlers count into one static object while a second thread floods the socket.
 */
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <algorithm>
#include <memory>
#include <thread>
#include <vector>

#include "platform/smt/smt.h"
#include "platform/smt/tests/smt_test_util.h"
#include "platform/smt/tests/sock_util.h"

namespace {

// A recorded event in decoded form. The data field holds the bytes of a SOCK_READ_OK or the reason
// text of a SOCK_ERROR, and stays empty for other events.
struct sock_answer {
  std::string name;
  int timeout = 0;
  int sock = -1;
  std::uint32_t tag = 0;
  std::string data;
};

// Picks the unpack format by event name, as the bodies differ in layout: a read has size and bytes
// before the tag, an error has its text after it. A new event with a different body needs a branch
// here, or it is unpacked as time-out, socket and tag.
sock_answer answer(const recorded& r) {
  sock_answer a;
  a.name = r.name;
  std::uint16_t timeout = 0, size = 0;
  std::uint32_t sock = 0, tag = 0;
  const std::uint8_t* data = nullptr;
  std::string error;
  const auto& b = r.body;
  if (r.name == "SOCK_READ_OK") {
    EXPECT_GT(sfl_exdr_unpack(b.data(), b.size(), "dqmMq", &timeout, &sock, &size, &data, &tag), 0);
    a.data.assign(reinterpret_cast<const char*>(data), size);
  } else if (r.name == "SOCK_ERROR") {
    EXPECT_GT(sfl_exdr_unpack(b.data(), b.size(), "dqqs", &timeout, &sock, &tag, &error), 0);
    a.data = error;
  } else {
    EXPECT_GT(sfl_exdr_unpack(b.data(), b.size(), "dqq", &timeout, &sock, &tag), 0);
  }
  a.timeout = timeout;
  // The socket travels as an unsigned 32-bit number; the cast turns it back into a descriptor that
  // can be compared with those of a tcp_pair.
  a.sock = static_cast<int>(sock);
  a.tag = tag;
  return a;
}

// Order matters in SetUp: the base class starts the kernel, then the socket agent is started in
// it, then the recorder thread is made whose queue receives the answers. An event name that a test
// expects must be in the recorder's list.
class Sock : public KernelTest {
 protected:
  smt_qid rec;
  void SetUp() override {
    KernelTest::SetUp();
    ASSERT_EQ(smt_sock_agent_start(), 0);
    rec = recorder({"SOCK_READ_OK", "SOCK_WRITE_OK", "SOCK_INPUT_OK", "SOCK_CLOSED", "SOCK_ERROR", "SOCK_TIMEOUT",
                    "SOCK_CONNECT_OK"});
  }
  // Counts events of whatever name, so an unexpected SOCK_ERROR also ends the wait; tests
  // therefore check the names afterwards. False means the time limit passed first.
  bool wait_for(std::size_t n) {
    return smt_kernel_run_until([n] { return records().size() >= n; }, 5000);
  }
  // Indexes from 0 in order of arrival. An index past the end throws instead of reading beyond the
  // list.
  sock_answer at(std::size_t i) { return answer(records().at(i)); }
};

TEST_F(Sock, RepeatedReadIsRearmedUntilThePeerCloses) {
  tcp_pair p;
  // A single request with at most 1024 and at least 1 byte per answer. Nothing is posted again
  // below, so the second answer and the close show that the request stays in force.
  ASSERT_EQ(smt_sock_post_readr(rec, 0, p.server, 1024, 1, 42), 1);
  p.send("abc");
  ASSERT_TRUE(wait_for(1));
  p.send("de");
  ASSERT_TRUE(wait_for(2));
  p.close_client();
  ASSERT_TRUE(wait_for(3));
  sock_answer a = at(0), b = at(1), c = at(2);
  EXPECT_EQ(a.name, "SOCK_READ_OK");
  EXPECT_EQ(a.data, "abc");
  EXPECT_EQ(a.sock, p.server);
  EXPECT_EQ(a.tag, 42u);
  EXPECT_EQ(records()[0].sender, smt_queue_of("smtsock", ""));
  EXPECT_EQ(b.data, "de");
  EXPECT_EQ(c.name, "SOCK_CLOSED");
}

TEST_F(Sock, ReadsCollectAtLeastMinAndAtMostMaxBytes) {
  tcp_pair p;
  // With a maximum of 4 and a minimum of 3, the lone "a" is held back. After "bcdefg" seven bytes
  // are there: the first answer takes four, "abcd", and the remaining three, "efg", just meet the
  // minimum.
  smt_sock_post_readr(rec, 0, p.server, 4, 3);
  p.send("a");
  // A condition that is never true makes the kernel run for the whole time limit, which is how
  // these tests show that an event does not come.
  smt_kernel_run_until([] { return false; }, 50);  // one byte is not enough
  EXPECT_TRUE(records().empty());
  p.send("bcdefg");
  ASSERT_TRUE(wait_for(2));
  EXPECT_EQ(at(0).data, "abcd");
  EXPECT_EQ(at(1).data, "efg");
}

TEST_F(Sock, WritesAreAnsweredInOrder) {
  tcp_pair p;
  std::string big(40000, 'x');
  smt_sock_post_write(rec, 0, p.server, big.data(), big.size(), 1);
  smt_sock_post_write(rec, 0, p.server, "end", 3, 2);
  // Without a reply queue this write gets no answer, hence the wait for two events only. That it
  // was sent, and sent last, shows in the "!" at the end of the 40004 bytes read below.
  smt_sock_post_write(SMT_NO_QUEUE, 0, p.server, "!", 1, 3);
  ASSERT_TRUE(wait_for(2));
  EXPECT_EQ(at(0).name, "SOCK_WRITE_OK");
  EXPECT_EQ(at(0).tag, 1u);
  EXPECT_EQ(at(1).tag, 2u);
  EXPECT_EQ(read_within(p.client, big.size() + 4, 5000), big + "end!");
}

// Lines written while the peer does not read wait behind the full socket
// and go out together, in order, each answered in order; a line written
// after they left goes straight out again.
TEST_F(Sock, LinesBehindAFullSocketKeepTheirOrder) {
  tcp_pair p;
  int small = 4096;
  ::setsockopt(p.server, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  ::setsockopt(p.client, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  std::string expected;
  const std::uint32_t lines = 300;
  // The lines are 210 to 212 bytes long, 63490 in all, far more than the small buffers asked for
  // above. Number and fill letter change from line to line, so a swapped or torn line cannot go
  // unnoticed.
  for (std::uint32_t i = 0; i < lines; ++i) {
    std::string line = "record " + std::to_string(i) + " " + std::string(200, 'a' + i % 26) + "\n";
    expected += line;
    smt_sock_post_write(rec, 0, p.server, line.data(), line.size(), i);
  }
  std::string got;
  // The condition does the reading itself: the kernel runs on this same thread, so the peer has to
  // be drained between its steps or the server's socket would stay full. MSG_DONTWAIT keeps an
  // empty socket from blocking the kernel.
  ASSERT_TRUE(smt_kernel_run_until(
      [&] {
        char buf[65536];
        ssize_t n = ::recv(p.client, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) got.append(buf, static_cast<std::size_t>(n));
        return records().size() >= lines && got.size() >= expected.size();
      },
      10000));
  // Comparing inside EXPECT_TRUE prints just the two sizes on failure, not both texts.
  EXPECT_TRUE(got == expected) << got.size() << " of " << expected.size();
  for (std::uint32_t i = 0; i < lines; ++i) {
    EXPECT_EQ(at(i).name, "SOCK_WRITE_OK");
    EXPECT_EQ(at(i).tag, i);
  }
  smt_sock_post_write(rec, 0, p.server, "last\n", 5, lines);
  ASSERT_TRUE(wait_for(lines + 1));
  EXPECT_EQ(at(lines).tag, lines);
  EXPECT_EQ(read_within(p.client, 5, 5000), "last\n");
}

// Connected pairs, the first two with small buffers (they fill up at once).
std::vector<std::unique_ptr<tcp_pair>> socket_pairs(int count) {
  // Held by pointer because a tcp_pair closes its descriptors when destroyed: a growing vector
  // would copy the pairs and destroy the old ones, closing sockets still in use. The count must be
  // at least 2, since pairs 0 and 1 are indexed below.
  std::vector<std::unique_ptr<tcp_pair>> pairs;
  for (int i = 0; i < count; ++i) pairs.push_back(std::make_unique<tcp_pair>());
  int small = 4096;
  for (int i : {0, 1}) {
    ::setsockopt(pairs[i]->server, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    ::setsockopt(pairs[i]->client, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  }
  return pairs;
}

// One write to many sockets (enough to share the sends out): each socket
// gets the bytes after what it had queued, whether it takes them at once,
// only in part (the rest is queued) or is named twice; a closed peer and
// a -1 are no harm, and later writes follow in order.
TEST_F(Sock, AWriteToManySocketsKeepsEachSocketsOrder) {
  auto pairs = socket_pairs(48);
  const std::string before(100000, 'b'), line = std::string(30000, 'l') + "\n", tail = "tail\n";
  smt_sock_post_write(SMT_NO_QUEUE, 0, pairs[0]->server, before.data(), before.size());
  // Makes sure that socket 0 really has output queued, as otherwise the case of a line going
  // behind earlier bytes would not be tested.
  ASSERT_GT(smt_sock_pending_output(pairs[0]->server), 0u);
  pairs[47]->close_client();
  std::vector<int> socks{-1};
  for (auto& p : pairs) socks.push_back(p->server);
  socks.push_back(pairs[2]->server);
  // The list has 50 entries: -1, the 48 servers and server 2 again. All but the -1 count, also the
  // one whose peer has closed, which gives 49.
  EXPECT_EQ(smt_sock_post_write_all(socks, line.data(), line.size()), 49);
  for (auto& p : pairs) smt_sock_post_write(SMT_NO_QUEUE, 0, p->server, tail.data(), tail.size());
  std::vector<std::string> got(pairs.size());
  // Socket 0 gets 100000 + 30001 + 5 = 130006 bytes, socket 2 gets the line twice and so 60007,
  // the others 30006.
  auto expected = [&](std::size_t i) { return (i == 0 ? before : "") + line + (i == 2 ? line : "") + tail; };
  EXPECT_TRUE(smt_kernel_run_until(
      [&] {
        bool all = true;
        // Stops before the last pair, whose client end was closed above and has no descriptor to
        // read from.
        for (std::size_t i = 0; i + 1 < pairs.size(); ++i) {
          char buf[65536];
          ssize_t n = ::recv(pairs[i]->client, buf, sizeof buf, MSG_DONTWAIT);
          if (n > 0) got[i].append(buf, static_cast<std::size_t>(n));
          // The read comes before this test and the loop has no early exit, so a socket that is
          // behind does not keep the later ones from being drained in the same pass.
          all = all && got[i].size() >= expected(i).size();
        }
        return all;
      },
      20000));
  for (std::size_t i = 0; i + 1 < pairs.size(); ++i)
    EXPECT_TRUE(got[i] == expected(i)) << "socket " << i << ": " << got[i].size() << " of " << expected(i).size();
}

// Writes to descriptors that are no sockets are refused with the reason.
// A stream of writes to many sockets, faster than the sockets are read:
// every socket that is read gets every line whole and in order (several
// lines may come in one send, a full socket has the rest sent as it drains),
// a socket that is not read and fills up has the rest queued until its
// output limit, whose owner is told, and does not hold up the others.
TEST_F(Sock, AStreamOfWritesToManySocketsKeepsOrderAndLimits) {
  // Socket 0 is never read, socket 1 is read but fills up in between.
  auto pairs = socket_pairs(40);
  ASSERT_EQ(smt_sock_set_output_limit(rec, pairs[0]->server, 50000), 1);
  std::vector<int> socks;
  for (auto& p : pairs) socks.push_back(p->server);
  std::string expected;
  std::vector<std::string> got(pairs.size());
  // Starts at 1 so that socket 0 stays unread, and reads each of the others until nothing is left
  // at the moment.
  auto read_some = [&] {
    for (std::size_t i = 1; i < pairs.size(); ++i) {
      char buf[65536];
      ssize_t n;
      while ((n = ::recv(pairs[i]->client, buf, sizeof buf, MSG_DONTWAIT)) > 0)
        got[i].append(buf, static_cast<std::size_t>(n));
    }
  };
  // A line is 96 bytes plus the digits of k, which makes 198890 bytes per socket over the loop,
  // well past the limit of 50000 for the unread socket 0.
  for (int k = 0; k < 2000; ++k) {
    const std::string line =
        "raw_in i1=\"11\" i2=\"" + std::to_string(k) + "\" i3=\"ring\" " + std::string(64, 'p') + "\n";
    expected += line;
    EXPECT_EQ(smt_sock_post_write_all(socks, line.data(), line.size()), 40);
    // The kernel runs and the peers are read after each hundredth line only, so about 10000 bytes
    // per socket pile up in between.
    if (k % 100 == 99) {
      smt_kernel_run_until_idle();
      read_some();
    }
  }
  for (auto& p : pairs) smt_sock_post_write(SMT_NO_QUEUE, 0, p->server, "end\n", 4);
  expected += "end\n";
  EXPECT_TRUE(smt_kernel_run_until(
      [&] {
        read_some();
        return std::all_of(got.begin() + 1, got.end(),
                           [&](const std::string& g) { return g.size() >= expected.size(); });
      },
      20000));
  for (std::size_t i = 1; i < pairs.size(); ++i) EXPECT_TRUE(got[i] == expected) << "socket " << i;
  // None of the writes names the recorder as its reply queue, so the error can reach it only as
  // the owner given with the output limit. That is why it is expected as the first record.
  ASSERT_TRUE(smt_kernel_run_until(
      [&] {
        return std::any_of(records().begin(), records().end(),
                           [](const recorded& r) { return r.name == "SOCK_ERROR"; });
      },
      5000));
  EXPECT_EQ(at(0).sock, pairs[0]->server);
  EXPECT_EQ(at(0).data, "output limit of 50000 bytes reached");
  EXPECT_LE(smt_sock_pending_output(pairs[0]->server), 50000u);
  // The pairs close their descriptors when the test body ends, while the kernel still runs until
  // TearDown. Flushing first drops what is queued for them while the numbers still mean these
  // sockets.
  for (auto& p : pairs) smt_sock_post_flush(p->server);
}

TEST_F(Sock, WritesToNoSocketAreAnsweredWithAnError) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // The pipe end is a valid descriptor here and closed before the kernel is run, so the expected
  // "not a socket" describes the moment of the post. The second write is posted after the close
  // and gets the other reason.
  smt_sock_post_write(rec, 0, fds[1], "x", 1, 1);
  ::close(fds[0]);
  ::close(fds[1]);
  smt_sock_post_write(rec, 0, fds[1], "x", 1, 2);
  ASSERT_TRUE(wait_for(2));
  EXPECT_EQ(at(0).name, "SOCK_ERROR");
  EXPECT_EQ(at(0).data, "not a socket");
  EXPECT_EQ(at(1).name, "SOCK_ERROR");
  EXPECT_EQ(at(1).data, "bad descriptor");
}

// A peer that does not read: once the queued output would pass the
// socket's limit, that write and every later one is refused and the owner
// hears of it once; what was queued is dropped. Below the limit writes
// queue as before.
TEST_F(Sock, OutputBeyondTheLimitIsRefusedAndTheOwnerTold) {
  tcp_pair p;
  ASSERT_EQ(smt_sock_set_output_limit(rec, p.server, 300000), 1);
  std::string chunk(100000, 'z');
  std::size_t posted = 0;
  // The system's buffers take some chunks; the rest queue until the limit.
  while (posted < 200 && !smt_kernel_run_until(
                             [&] {
                               return std::any_of(records().begin(), records().end(),
                                                  [](const recorded& r) { return r.name == "SOCK_ERROR"; });
                             },
                             20)) {
    // Posted without a reply queue, so that a SOCK_ERROR counted below can only be the message to
    // the owner and not the answer to a single write.
    smt_sock_post_write(SMT_NO_QUEUE, 0, p.server, chunk.data(), chunk.size(), static_cast<std::uint32_t>(posted));
    ++posted;
    EXPECT_LE(smt_sock_pending_output(p.server), 300000u);
  }
  ASSERT_LT(posted, 200u) << "the limit was never reached";
  std::size_t errors = 0;
  for (std::size_t i = 0; i < records().size(); ++i)
    if (at(i).name == "SOCK_ERROR") {
      ++errors;
      EXPECT_EQ(at(i).data, "output limit of 300000 bytes reached");
    }
  EXPECT_EQ(errors, 1u);
  EXPECT_LE(smt_sock_pending_output(p.server), chunk.size());
  // This write does name a reply queue, so its refusal comes back as an answer of its own with tag
  // 99, apart from the one message to the owner.
  smt_sock_post_write(rec, 0, p.server, "x", 1, 99);
  // Needs at least one record, since size() - 1 would wrap on an empty list and at() would throw.
  // The error that ended the loop above provides it.
  ASSERT_TRUE(smt_kernel_run_until([&] { return at(records().size() - 1).tag == 99; }, 5000));
  EXPECT_EQ(at(records().size() - 1).name, "SOCK_ERROR");
  smt_sock_post_flush(p.server);
}

TEST_F(Sock, WriteToAClosedPeerIsReportedNotFatal) {
  tcp_pair p;
  p.close_client();
  std::string chunk(100000, 'y');
  for (std::uint32_t i = 0; i < 5; ++i) smt_sock_post_write(rec, 0, p.server, chunk.data(), chunk.size(), i);
  ASSERT_TRUE(wait_for(5));
  for (std::size_t i = 0; i < records().size(); ++i) {
    std::string n = at(i).name;
    // The first write may still succeed: TCP accepts bytes locally until the closed peer's reset
    // arrives. From the second on, only a close or an error will do.
    EXPECT_TRUE(n == "SOCK_CLOSED" || n == "SOCK_ERROR" || (i == 0 && n == "SOCK_WRITE_OK")) << n;
  }
}

TEST_F(Sock, InputOnAListeningSocketMeansACaller) {
  int port = 0;
  int l = listen_loopback(&port);
  ASSERT_GE(l, 0);
  smt_sock_post_input(rec, 0, l, 7);
  // Connects before anyone accepts: the system completes the connection into the listener's
  // backlog. The agent merely reports it, so the accept below still finds the caller.
  int c = connect_loopback(port);
  ASSERT_TRUE(wait_for(1));
  EXPECT_EQ(at(0).name, "SOCK_INPUT_OK");
  EXPECT_EQ(at(0).tag, 7u);
  int s = ::accept(l, nullptr, nullptr);
  EXPECT_GE(s, 0);
  smt_sock_post_flush(l);
  ::close(s);
  ::close(c);
  ::close(l);
}

TEST_F(Sock, ReadTimeOutOnTheFakeClockKeepsLateData) {
  smt_clock_fake(0);
  tcp_pair p;
  // The time-out of 100 runs out after 1000 on the fake clock, ten clock units for each unit of
  // time-out. At 999 nothing may be recorded; one more unit brings SOCK_TIMEOUT, which carries the
  // 100 that was asked for.
  smt_sock_post_readr(rec, 100, p.server, 1024, 1, 1);
  smt_kernel_run_until_idle();
  smt_clock_advance(999);
  smt_kernel_run_until_idle();
  EXPECT_TRUE(records().empty());
  smt_clock_advance(1);
  smt_kernel_run_until_idle();
  ASSERT_EQ(records().size(), 1u);
  EXPECT_EQ(at(0).name, "SOCK_TIMEOUT");
  EXPECT_EQ(at(0).timeout, 100);
  p.send("late");
  smt_kernel_run_until([] { return false; }, 50);
  EXPECT_EQ(records().size(), 1u) << "no read request: the data waits";
  // The time-out ended the repeated read, so the bytes stay in the socket until this new request
  // fetches them.
  smt_sock_post_read(rec, 0, p.server, 1024, 1, 2);
  ASSERT_TRUE(wait_for(2));
  EXPECT_EQ(at(1).data, "late");
  EXPECT_EQ(at(1).tag, 2u);
}

TEST_F(Sock, InputWaitTimesOutOnTheFakeClock) {
  smt_clock_fake(0);
  int port = 0;
  int l = listen_loopback(&port);
  smt_sock_post_input(rec, 50, l, 3);
  smt_kernel_run_until_idle();
  // The same scale as for reads: a time-out of 50 is due at 500.
  smt_clock_advance(500);
  smt_kernel_run_until_idle();
  ASSERT_EQ(records().size(), 1u);
  EXPECT_EQ(at(0).name, "SOCK_TIMEOUT");
  EXPECT_EQ(at(0).tag, 3u);
  smt_sock_post_flush(l);
  ::close(l);
}

TEST_F(Sock, TraceLinesGoToTheOperatorOutput) {
  // The process id in the name keeps test processes that run at the same time from sharing a file.
  std::string file = ::testing::TempDir() + "smt_trace_" + std::to_string(::getpid()) + ".txt";
  smt_oper_set_file(file.c_str());
  smt_sock_trace_set(1);
  tcp_pair p;
  smt_sock_post_write(rec, 0, p.server, "abc", 3);
  // The answer is awaited before tracing is switched off, so that the first write is finished
  // while it is on. The second write must then leave no line.
  ASSERT_TRUE(wait_for(1));
  smt_sock_trace_set(0);
  smt_sock_post_write(rec, 0, p.server, "def", 3);
  ASSERT_TRUE(wait_for(2));
  smt_oper_set_file(nullptr);
  std::FILE* f = std::fopen(file.c_str(), "r");
  ASSERT_TRUE(f);
  char buf[4096] = {};
  std::size_t n = std::fread(buf, 1, sizeof buf - 1, f);
  std::fclose(f);
  std::remove(file.c_str());
  std::string text(buf, n);
  EXPECT_NE(text.find("smtsock: wrote 3 bytes to socket " + std::to_string(p.server)), std::string::npos) << text;
  // Looks for a second "smtsock:" after the first. Without a first one npos + 1 wraps to 0 and
  // this check alone would pass; the check before it covers that case.
  EXPECT_EQ(text.find("smtsock:", text.find("smtsock:") + 1), std::string::npos) << "one line only";
}

TEST_F(Sock, FlushDropsPendingRequests) {
  tcp_pair p;
  smt_sock_post_readr(rec, 0, p.server, 1024, 1, 1);
  smt_kernel_run_until_idle();
  // The result tells whether there was something to drop: 1 with the read pending, 0 on the second
  // call.
  EXPECT_EQ(smt_sock_post_flush(p.server), 1);
  EXPECT_EQ(smt_sock_post_flush(p.server), 0) << "nothing left to flush";
  smt_sock_post_readr(rec, 0, p.server, 1024, 1, 2);
  p.send("x");
  ASSERT_TRUE(wait_for(1));
  // Tag 2 shows that the bytes went to the new request; had the flushed one survived, tag 1 could
  // have taken them. The run below gives a stray second answer time to appear.
  EXPECT_EQ(at(0).tag, 2u);
  smt_kernel_run_until([] { return false; }, 30);
  EXPECT_EQ(records().size(), 1u);
}

TEST_F(Sock, ConnectDoesNotBlockAndHandsOverTheSocket) {
  int port = 0;
  int l = listen_loopback(&port);
  std::string service = std::to_string(port);
  ASSERT_EQ(smt_sock_post_connect(rec, 500, "localhost", service.c_str(), 9), 1);
  ASSERT_TRUE(wait_for(1));
  sock_answer a = at(0);
  ASSERT_EQ(a.name, "SOCK_CONNECT_OK");
  EXPECT_EQ(a.tag, 9u);
  ASSERT_GE(a.sock, 0);
  int s = accept_within(l, 5000);
  ASSERT_GE(s, 0);
  smt_sock_post_write(rec, 0, a.sock, "hi", 2);
  // read_within just polls the descriptor and does not run the kernel, so the bytes have to go out
  // without another kernel run on this thread.
  EXPECT_EQ(read_within(s, 2, 5000), "hi");
  ::close(s);
  ::close(l);  // now nobody listens on the port
  smt_sock_post_connect(rec, 500, "127.0.0.1", service.c_str(), 10);
  // Three records: the first connect, the answer to the write of "hi" and the refused connect. The
  // last two may arrive in either order, so the error is looked up in both places.
  ASSERT_TRUE(wait_for(3));
  sock_answer refused = records()[1].name == "SOCK_ERROR" ? at(1) : at(2);
  EXPECT_EQ(refused.name, "SOCK_ERROR");
  EXPECT_EQ(refused.tag, 10u);
  EXPECT_FALSE(refused.data.empty());
  // The connected socket belongs to the requester, so the test flushes and closes it itself.
  smt_sock_post_flush(a.sock);
  ::close(a.sock);
}

TEST_F(Sock, ADescriptorNumberReusedWithoutFlushServesTheNewSocket) {
  tcp_pair a, b;
  int number = a.server;
  smt_sock_post_readr(rec, 0, number, 100, 1, 1);
  // Lets the agent take up the first read before the number changes its meaning; the case under
  // test is a request left over from the old socket.
  smt_kernel_run_until_idle();
  ASSERT_EQ(::dup2(b.server, number), number);  // closes a's socket, the number now means b's
  // Keeps a's destructor from closing the number, which is closed by hand at the end. b.server
  // remains a second descriptor of the same socket and is closed by b.
  a.server = -1;
  smt_sock_post_readr(rec, 0, number, 100, 1, 2);
  b.send("new");
  ASSERT_TRUE(wait_for(1));
  EXPECT_EQ(at(0).data, "new");
  EXPECT_EQ(at(0).tag, 2u);
  smt_sock_post_flush(number);
  ::close(number);
}

TEST_F(Sock, BadDescriptorsAreAnsweredWithAnError) {
  // A negative descriptor is turned down by the return value alone, without an event: the first
  // record below belongs to the pipe.
  EXPECT_EQ(smt_sock_post_readr(rec, 0, -1, 10, 1), 0) << "-1 is no socket";
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  smt_sock_post_readr(rec, 0, fds[0], 10, 1);
  ASSERT_TRUE(wait_for(1));
  EXPECT_EQ(at(0).name, "SOCK_ERROR");
  EXPECT_EQ(at(0).data, "not a socket");
  ::close(fds[0]);
  ::close(fds[1]);
}

TEST_F(Sock, StopReleasesButDoesNotCloseSockets) {
  tcp_pair p;
  smt_sock_post_readr(rec, 0, p.server, 10, 1);
  smt_kernel_run_until_idle();
  // Stops with a read still pending. The write and read that follow use the descriptor directly,
  // which works only if the stop left it open.
  smt_kernel_stop();
  EXPECT_EQ(::write(p.server, "ok", 2), 2) << "the descriptor is still the owner's";
  EXPECT_EQ(read_within(p.client, 2, 5000), "ok");
  smt_kernel_start();
  ASSERT_EQ(smt_sock_agent_start(), 0);
  records().clear();
  // The old queue went with the stopped kernel, so a new recorder is needed before the same
  // descriptor can be used again.
  rec = recorder({"SOCK_READ_OK"});
  smt_sock_post_readr(rec, 0, p.server, 10, 1);
  p.send("again");
  ASSERT_TRUE(wait_for(1));
  EXPECT_EQ(at(0).data, "again");
}

}  // namespace

// A peer that writes as fast as it can must not flood the reader's queue or
// hold up the kernel's timers: the socket agent stops reading while the
// reader has a few reads it has not taken yet.
struct flood_stats {
  // Progress of the flood test. The handlers and the test body use it on the kernel's thread and
  // the writer thread does not touch it, so it needs no lock.
  std::size_t bytes = 0;
  bool in_order = true;
  bool closed = false;
  std::size_t max_queued = 0;
  int ticks = 0;
};

flood_stats& flood() {
  static flood_stats s;
  return s;
}

void flood_read(smt_thread* t) {
  auto& s = flood();
  // Sampled at each read event; the maximum shows how far the agent ran ahead of the reader.
  s.max_queued = std::max(s.max_queued, t->queued);
  std::uint16_t timeout = 0, size = 0;
  std::uint32_t sock = 0, tag = 0;
  const std::uint8_t* data = nullptr;
  smt_event_unpack(t->event, "dqmMq", &timeout, &sock, &size, &data, &tag);
  // The byte at offset n of the stream must be n % 251, with s.bytes as the running offset. As
  // 1024 % 251 is 20, a lost or swapped block of 1024 shifts the pattern and is noticed.
  for (std::uint16_t i = 0; i < size; ++i, ++s.bytes)
    if (data[i] != static_cast<std::uint8_t>(s.bytes % 251)) s.in_order = false;
}

void flood_tick(smt_thread*) { ++flood().ticks; }

TEST_F(Sock, AFloodingPeerWaitsForTheReaderAndTimersStayOnTime) {
  // The static object outlives a test, so a repeated run has to start from zero.
  flood() = {};
  static const smt_dialog dialog{.states = {{"running",
                                             {{"SOCK_READ_OK", {flood_read}, ""},
                                              {"SOCK_CLOSED", {[](smt_thread*) { flood().closed = true; }}, ""},
                                              {"TIME_ALARM", {flood_tick}, ""},
                                              {"SHUTDOWN", {[](smt_thread* t) { smt_thread_end(t); }}, ""}}}}};
  smt_agent* a = smt_agent_new("flood");
  smt_agent_dialog(a, dialog);
  for (const char* m : {"SOCK_READ_OK", "SOCK_CLOSED", "TIME_ALARM"}) smt_method_add(a, m, nullptr, 0);
  smt_method_add(a, "SHUTDOWN", nullptr, 255);
  smt_thread* reader = smt_thread_new("flood", "reader");
  // A second thread of the same agent takes the alarms, so that they do not count in the reader's
  // queue, whose length is checked below.
  smt_thread* clock = smt_thread_new("flood", "clock");
  ASSERT_EQ(smt_timer_agent_start(), 0);

  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  // 16777216 bytes; at no more than 1024 per read that is at least 16384 read events.
  constexpr std::size_t total = 16u << 20;
  std::thread writer([fd = fds[1]] {
    std::vector<std::uint8_t> chunk(65536);
    for (std::size_t sent = 0; sent < total;) {
      // A send may take less than the chunk. The next round refills it from the new offset, so the
      // pattern goes on without a gap.
      std::size_t n = std::min(chunk.size(), total - sent);
      for (std::size_t i = 0; i < n; ++i) chunk[i] = static_cast<std::uint8_t>((sent + i) % 251);
      // MSG_NOSIGNAL turns a vanished reader into an error return; without it SIGPIPE would end
      // the whole test process.
      ssize_t w = ::send(fd, chunk.data(), n, MSG_NOSIGNAL);
      if (w <= 0) break;  // the reader's end went away
      sent += static_cast<std::size_t>(w);
    }
    ::shutdown(fd, SHUT_WR);
  });

  smt_timer_post_clock(clock->queue, 0, 1, 0);
  ASSERT_EQ(smt_sock_post_readr(reader->queue, 0, fds[0], 1024, 1), 1);
  bool done = smt_kernel_run_until([] { return flood().closed; }, 60000);
  smt_sock_post_flush(fds[0]);
  ::shutdown(fds[0], SHUT_RDWR);
  // If the wait above timed out, the writer may be blocked in send; shutting down the reader's end
  // makes that send fail, so the join returns.
  writer.join();
  ::close(fds[0]);
  ::close(fds[1]);

  // Checked only after the join: a failed ASSERT returns from the test, and destroying a thread
  // that is still joinable ends the process.
  ASSERT_TRUE(done);
  const auto& s = flood();
  EXPECT_EQ(s.bytes, total);
  EXPECT_TRUE(s.in_order);
  EXPECT_LE(s.max_queued, 5u);  // four reads and the close at most
  // The clock kept ticking through the flood. How late it ticks is a
  // matter of machine load: bench_smt measures it.
  EXPECT_GT(s.ticks, 0);
}
