// Call charges, link control, job functions, generic requests and the
// interface discovery against the simulated PBX.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <thread>

#include "server/pbxlink/xport_list.h"
#include "server/pbxlink/tests/job_agent_fixture.h"

namespace {

// Looked up afresh on each call, so the tests hold no pointer to the pool across jobs.
bill_pool* bills() { return bill_pool_find(nv::server().bill_pools, "local"); }

TEST_F(JobAgents, CallChargesAreRead) {
  sim_do("clear bills; bill 1 0301234 60 3; bill 2 0305678 120 6 in; bill 3 0309999 30 1");
  // The expected number is read from the simulator's own model instead of being written down here.
  // It is copied out inside the callback, which is the only place where the model is at hand.
  const int records = [&] {
    int n = 0;
    sim->with_model([&](pbxsim::PbxModel& m) { n = static_cast<int>(m.call_records().size()); });
    return n;
  }();
  ASSERT_GT(records, 0);
  ASSERT_EQ(run({"job_rvd 0 bill_r", "job_bill 0 local 0"}), 0);
  EXPECT_EQ(static_cast<int>(bills()->records.size()), records);
  // The job publishes the id of the last record read; with nothing to read it is "-1", as the next
  // test shows.
  EXPECT_EQ(value("last_id"), std::to_string(bills()->records.back().id));
  EXPECT_EQ(frame_data(0x32).at(0), (pbxsim::Bytes{6, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(frame_data(0x24).size(), 1u);
}

TEST_F(JobAgents, CallChargeFailures) {
  EXPECT_EQ(run({"job_bill 0 nosuchpool"}), 1);
  sim_do("clear bills");
  ASSERT_EQ(run({"job_bill 0 local 0"}), 0);
  EXPECT_EQ(value("last_id"), "-1");
  ASSERT_EQ(run({"job_bill 0 local trace log"}), 0);
  EXPECT_EQ(frame_data(0x37).size(), 2u);  // the log wins
  EXPECT_EQ(bills()->raw, 1);
  sim_do("bill 7 0301234 60 3");
  // The simulator now replies to request 0x01 with an answer numbered 0x33, which the job must
  // treat as a failure although a charge is waiting.
  sim_do("answer 0x01 0x33 1 00");
  EXPECT_EQ(run({"job_bill 0 local 0"}), 4);  // an unknown answer is no success
}

TEST_F(JobAgents, ConnectAndDisconnect) {
  ASSERT_EQ(run({"job_connect 0 c 9997:59"}), 0);
  bool dialled = false;
  // Entries of kind M with type C are the connect requests on the link, and their payload carries
  // the number to dial.
  for (const auto& e : sim->log().snapshot())
    dialled |= e.kind == 'M' && e.msg_type == 'C' &&
               std::string(e.payload.begin(), e.payload.end()).find("9997:59") != std::string::npos;
  EXPECT_TRUE(dialled);
  EXPECT_EQ(run({"job_connect 0 d"}), 0);
  sim_do("connect-error 1 2");
  EXPECT_EQ(run({"job_connect 0 c"}), 7);
}

// The caller-list job of the framer's active hook: whether its list step
// is missing or fails, the link it opened is closed by its flagged last step.
TEST_F(JobAgents, CallerListJobClosesItsLinkWhenTheListStepFails) {
  // The 1 in the last step is the flag that makes it run after an earlier step has failed. The job
  // still reports the code of the step that failed, not the success of the disconnect.
  const std::vector<std::string> script{"job_connect 0 c", "job_rvd 0 set_r", "job_callerlist 0 0", "job_connect 1 d"};
  auto disconnects = [&] {
    int n = 0;
    for (const auto& e : sim->log().snapshot()) n += e.kind == 'M' && e.msg_type == 'D';
    return n;
  };
  // The first half of the test depends on this agent not being declared; it is declared further
  // down for the second half.
  ASSERT_EQ(smt_agent_find("job_callerlist"), nullptr);
  EXPECT_EQ(run(script), JOB_CODE_MISSING);
  EXPECT_EQ(disconnects(), 1);

  // A list step that exists and fails.
  static const smt_dialog failing{
      .states = {{"main",
                  {{"ARGUMENTS",
                    {[](smt_thread* t) {
                      std::string args;
                      std::int32_t job = 0;
                      smt_event_unpack(t->event, "sq", &args, &job);
                      // Reports failure with code 9, a number the test can recognise in the result
                      // of the whole job.
                      nvjob_subjob_finished(t, job, JOB_FAILED, 9);
                      smt_thread_end(t);
                    }},
                    ""},
                   {{"CANCEL", "SHUTDOWN"}, {[](smt_thread* t) { smt_thread_end(t); }}, ""}}}}};
  smt_agent* a = smt_agent_new("job_callerlist");
  smt_agent_dialog(a, failing);
  for (const char* m : {"ARGUMENTS", "CANCEL", "SHUTDOWN"}) smt_method_add(a, m, nullptr, 0);
  EXPECT_EQ(run(script), 9);
  EXPECT_EQ(disconnects(), 1);  // the log starts anew with each job
}

// The speed step runs after a handshake in the same job. Asking for 14400 sends one 0x45 request
// and then a link command with 9600. If the PBX does not offer the switch, the step succeeds
// without sending 0x45, and a link that rejects the command makes it fail with 1.
TEST_F(JobAgents, SpeedSwitchFollowsTheHandshake) {
  ASSERT_EQ(run({"job_rvd 0 set_r", "job_speed 1 14400"}, 5), 0);
  ASSERT_EQ(frame_data(0x45).size(), 1u);
  EXPECT_EQ(frame_data(0x45)[0], (pbxsim::Bytes{1, 1, 0}));
  bool command = false;
  // The type letter is put in front of the payload, so the searched text may begin with the letter
  // itself.
  for (const auto& e : sim->log().snapshot())
    command |= e.kind == 'M' &&
               (e.msg_type + std::string(e.payload.begin(), e.payload.end())).find("P9600") != std::string::npos;
  EXPECT_TRUE(command);
  sim_do("set speed-switch 0");
  ASSERT_EQ(run({"job_rvd 0 set_r", "job_speed 1 115200"}, 5), 0);
  EXPECT_EQ(frame_data(0x45).size(), 0u);
  sim_do("set speed-switch 1; command-error 4 0");
  EXPECT_EQ(run({"job_rvd 0 set_r", "job_speed 1 115200"}, 5), 1);
}

// Globals, because fn_ok is a plain function and has no other way to hand its arguments to the
// test.
int g_seen_job = -1;
std::string g_seen_arg;
int fn_ok(const char* arg, int job) {
  // A missing argument arrives as null, which must not be assigned to a string. The marker also
  // keeps it apart from an empty argument.
  g_seen_arg = arg ? arg : "<null>";
  g_seen_job = job;
  return 0;
}
int fn_three(const char*, int) { return 3; }

// The function gets only the first word after its name, so "more" is dropped, along with the
// number of the running job. Its return value becomes the error code of the job. An unknown name
// and a missing name both give 1.
TEST_F(JobAgents, JobFunctions) {
  job_func_register("test_ok", fn_ok);
  job_func_register("test_three", fn_three);
  ASSERT_EQ(run({"job_func 0 test_ok admin more"}), 0);
  EXPECT_EQ(g_seen_arg, "admin");
  EXPECT_EQ(g_seen_job, last_job);
  ASSERT_EQ(run({"job_func 0 test_ok"}), 0);
  EXPECT_EQ(g_seen_arg, "<null>");
  EXPECT_EQ(run({"job_func 0 test_three"}), 3);
  EXPECT_EQ(run({"job_func 0 nosuch"}), 1);
  EXPECT_EQ(run({"job_func 0"}), 1);
}

// The second number is the data length, sent as the first byte. The payload is two bytes longer
// than the data: length 6 gives 8 bytes, length 3 gives 5. Hex data is used only if it fills the
// length.
TEST_F(JobAgents, GenericRequests) {
  ASSERT_EQ(run({"job_gen 0 53 6"}), 0);
  EXPECT_EQ(frame_data(53).at(0), (pbxsim::Bytes{6, 0, 0, 0, 0, 0, 0, 0}));
  ASSERT_EQ(run({"job_gen 0 71 3 0a0b0c"}), 0);
  EXPECT_EQ(frame_data(71).at(0), (pbxsim::Bytes{3, 0x0a, 0x0b, 0x0c, 0}));
  ASSERT_EQ(run({"job_gen 0 72 3 0a"}), 0);  // too short: zeros
  EXPECT_EQ(frame_data(72).at(0), (pbxsim::Bytes{3, 0, 0, 0, 0}));
  // The length is capped at 64, so asking for 70 gives 64 + 2 = 66 bytes.
  ASSERT_EQ(run({"job_gen 0 73 70"}), 0);
  EXPECT_EQ(frame_data(73).at(0).size(), 66u);
  sim_do("answer 25 0x17 1 00");
  EXPECT_EQ(run({"job_gen 0 25"}), 3);  // a refusal is reported
  ASSERT_TRUE(reopen_passive());
  sim_do("drop always 40");
  EXPECT_EQ(run({"job_gen 0 40"}, 120), 2);
}

TEST_F(JobAgents, CancelledGenericRequest) {
  sim_do("delay 100000 1 40");
  const int nr = submit({"job_gen 0 40"});
  // Cancelling only after the request is out makes sure that the job is waiting for its answer,
  // which the delay holds back.
  ASSERT_TRUE(wait_frames(40, 1));
  cancel(nr);
  ASSERT_TRUE(wait_job(nr));
  EXPECT_EQ(nvjob_find(nr)->error_code, 5);
}

// A discovery responder on 127.0.0.2: answers the first query with a name
// and the second with a port.
class Responder {
 public:
  explicit Responder(int port) {
    // It listens on a second loopback address, so it can use the same port number as a socket on
    // the first one. The result of bind is kept for ok(), since a constructor cannot run ASSERT.
    // The thread starts last, when the socket is fully set up.
    sock_ = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    inet_aton("127.0.0.2", &a.sin_addr);
    ok_ = bind(sock_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    // Receiving gives up after 100 ms, so that the loop looks at stop_ regularly even if no query
    // comes in.
    timeval tv{0, 100000};
    setsockopt(sock_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    thread_ = std::thread([this] { serve(); });
  }
  ~Responder() {
    // The thread is stopped and joined before the socket is closed, since it uses the socket until
    // its loop ends.
    stop_ = true;
    thread_.join();
    close(sock_);
  }
  bool ok() const { return ok_; }
  // Atomic because the serving thread counts while the test thread reads.
  std::atomic<int> queries{0};

 private:
  void serve() {
    while (!stop_) {
      std::uint8_t q[16];
      sockaddr_in from{};
      socklen_t len = sizeof from;
      const long n = recvfrom(sock_, q, sizeof q, 0, reinterpret_cast<sockaddr*>(&from), &len);
      // Skips time-outs, which return -1, as well as datagrams that are not four bytes long;
      // neither is counted as a query.
      if (n != 4) continue;
      ++queries;
      std::uint8_t a[64] = {};
      // The fourth byte of the query picks the answer, not the order in which queries arrive.
      if (q[3] == 0xF6) {
        a[3] = 0xD6;
        std::memcpy(a + 29, "ADAPTER-ONE-WITH-A-LONG-NAME", 28);  // cut to 20
        sendto(sock_, a, 64, 0, reinterpret_cast<sockaddr*>(&from), len);
        a[3] = 0xD6;
        sendto(sock_, a, 10, 0, reinterpret_cast<sockaddr*>(&from), len);  // short: no name
      } else if (q[3] == 0xF8) {
        a[3] = 0xF9;
        // The port is sent low byte first: 0x10 and 0x27 make 0x2710, which is 10000.
        a[24] = 0x10;
        a[25] = 0x27;  // 10000
        sendto(sock_, a, 30, 0, reinterpret_cast<sockaddr*>(&from), len);
      }
    }
  }
  int sock_ = -1;
  bool ok_ = false;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Binding to port 0 lets the system choose a free port, and getsockname reads it back. The socket
// is closed again so that the caller can bind the number itself.
int free_udp_port() {
  const int s = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  inet_aton("127.0.0.1", &a.sin_addr);
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  close(s);
  return ntohs(a.sin_port);
}

TEST_F(JobAgents, InterfaceDiscoveryRecordsTheAnswers) {
  // The process id in the name keeps test runs at the same time out of each other's folder.
  const auto dir = std::filesystem::temp_directory_path() / ("jobs_xport_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  xport_list_set_folder(dir.string());
  const int port = free_udp_port();
  job_xport_search_set_port(port);
  Responder r(port);
  ASSERT_TRUE(r.ok());
  const int nr = submit({"job_xport_search 0 bc=127.0.0.1/127.0.0.2"});
  // Three queries show that the job asks repeatedly and that the responder had time to answer both
  // kinds.
  ASSERT_TRUE(smt_kernel_run_until([&] { return r.queries >= 3; }, 5000));
  settle();
  // Each tick's alarm posts the next one: every pass runs until the kernel
  // is idle, so that a slow machine does not let the chain fall behind the
  // clock.
  for (int i = 0; i < 20; ++i) {
    smt_clock_advance(500);
    smt_kernel_run_until_idle(10000);
    EXPECT_FALSE(finished(nr)) << i;
  }
  smt_clock_advance(500);
  ASSERT_TRUE(wait_job(nr));
  EXPECT_EQ(nvjob_find(nr)->state, JOB_STATE_DONE);
  xport_list list;
  xport_list_init(&list);
  xport_list_load(&list);
  // The responder answers several times, yet one address makes one entry, which later answers
  // update.
  ASSERT_EQ(list.entries.size(), 1u);
  EXPECT_EQ(list.entries.front().address, "127.0.0.2");
  EXPECT_EQ(list.entries.front().port, 10000);
  EXPECT_EQ(list.entries.front().name, "");  // the short answer came last
  xport_list_clear(&list);
  // Port and folder are global settings, so both are put back before the next test, and the folder
  // is removed only when it is no longer in use.
  job_xport_search_set_port(30718);
  xport_list_use_var_dir();
  std::filesystem::remove_all(dir);
}

TEST_F(JobAgents, InterfaceDiscoveryFailsAndIsCancelled) {
  const int port = free_udp_port();
  job_xport_search_set_port(port);
  EXPECT_EQ(run({"job_xport_search 0 bc=10.255.255.1"}), 10);  // not a local address
  const int nr = submit({"job_xport_search 0 bc=127.0.0.1/127.0.0.2"});
  settle();
  cancel(nr);
  ASSERT_TRUE(wait_job(nr));
  EXPECT_EQ(nvjob_find(nr)->error_code, 5);
  job_xport_search_set_port(30718);
}

}  // namespace

namespace {

TEST_F(JobAgents, ConnectAnsweredDisconnectedFails) {
  const int nr = submit({"job_connect 0 c"});
  // The event goes to the queue of the running step, so it can be sent only once the job has a
  // valid one.
  ASSERT_TRUE(smt_kernel_run_until([&] { return nvjob_find(nr) && nvjob_find(nr)->step_queue.valid(); }, 5000));
  // The link answers the connect request with "disconnected".
  smt_event_send(nvjob_find(nr)->step_queue, SMT_NO_QUEUE, "FRAMER_CONNECT_STATE", "bbb", 1, 0, 0);
  ASSERT_TRUE(wait_job(nr));
  EXPECT_EQ(nvjob_find(nr)->error_code, 7);
}

TEST_F(JobAgents, CallChargeReadTimesOutAndIsCancelled) {
  sim_do("delay 100000 1 0x01");
  const int nr = submit({"job_bill 0 local 0"});
  // The request must be out before the cancel, so that the job is interrupted while it waits for
  // the delayed answer.
  ASSERT_TRUE(wait_frames(0x01, 1));
  cancel(nr);
  ASSERT_TRUE(wait_job(nr));
  EXPECT_EQ(nvjob_find(nr)->error_code, 5);
  ASSERT_TRUE(reopen_passive());
  // The delay rule is cleared first so that only the drop applies; without an answer the job ends
  // with code 2 instead of 5.
  sim_do("clear rules; drop always 0x01");
  EXPECT_EQ(run({"job_bill 0 local 0"}, 120), 2);
}

TEST_F(JobAgents, SpeedSwitchIsCancelled) {
  ASSERT_EQ(run({"job_rvd 0 set_r"}), 0);
  const int nr = submit({"job_rvd 0 set_r", "job_speed 1 115200"});
  // Waiting for the 0x45 request puts the cancel in the middle of the speed switch rather than in
  // the handshake before it.
  ASSERT_TRUE(smt_kernel_run_until([&] { return frames(0x45) >= 1; }, 5000));
  cancel(nr);
  ASSERT_TRUE(wait_job(nr));
  EXPECT_EQ(nvjob_find(nr)->error_code, 5);
}

}  // namespace
