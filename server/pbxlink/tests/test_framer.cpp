// The framer and the protocol switch against the simulated PBX behind the
// media link.
#include <gtest/gtest.h>

#include "server/pbxlink/nvframer.h"
#include "server/pbxlink/pbx_frame.h"
#include "server/pbxlink/tests/framer_fixture.h"

namespace {

using Framer = FramerFixture;

// One byte is enough for a valid request; an empty body would be refused, as
// EmptyWriteIsRefusedAndTheServerRuns shows.
const std::vector<std::uint8_t> kModuleRequest{0x00};

// The hook receives only the thread pointer, so the count sits in a global and the test must reset
// it before use.
int g_hook_calls = 0;
void count_hook(smt_thread*) { ++g_hook_calls; }

TEST_F(Framer, OpensProbesAndSwitchesToProtocol2) {
  g_hook_calls = 0;
  // Installed before the open, because the hook's single call is expected to have happened by the
  // time the device is ready.
  nvframer_set_active_hook(count_hook);
  ASSERT_TRUE(open("capi_x31,a,1"));
  EXPECT_EQ(count("FRAMER_PROBE_PROT2"), 1);
  // The handshake in order: date/time, 0x23, switch, CTI login, 0x28.
  std::vector<std::uint8_t> ops;
  // Only entries of kind 'F' are frames; the log also holds media messages of kind 'M', which
  // would disturb the sequence.
  for (const auto& e : sim->log().snapshot())
    if (e.kind == 'F') ops.push_back(e.opcode);
  EXPECT_EQ(ops, (std::vector<std::uint8_t>{0x20, 0x23, 0x76, 'r', 0x28}));
  EXPECT_TRUE(sim->command("status").find("protocol2=1") != std::string::npos);
  EXPECT_EQ(nvframer_prot2_active(), 1);
  EXPECT_EQ(nvframer_cti_state(), 1);
  EXPECT_EQ(g_hook_calls, 1);
  // Requests pass now, with the block numbers started afresh at 20.
  sim_do("clear log");
  ASSERT_EQ(write(0x42, kModuleRequest), 1);
  ASSERT_TRUE(wait_for("FRAMER_READ_OK"));
  EXPECT_EQ(seen("rec").back().body[0], 0x42);
  // The log was cleared after the handshake, so its first entry is the request just written.
  auto log = sim->log().snapshot();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.front().lead_block, 20);
  EXPECT_TRUE(log.front().check_ok);
}

TEST_F(Framer, CreatingTheSameFramerAgainReopensTheDevice) {
  ASSERT_TRUE(open("capi_x31,a,1"));
  smt_qid again;
  ASSERT_EQ(nvframer_create(rec, "local", "capi_x31,a,1", &again), 1);
  EXPECT_EQ(again, framer);
  // Counts run from the start of the test: the first FRAMER_DEVICE_OK came from open(), the second
  // from the reopening.
  ASSERT_TRUE(wait_for("FRAMER_DEVICE_OK", 2));
  EXPECT_EQ(opens(), 2);
  write(0x42, kModuleRequest);
  ASSERT_TRUE(wait_for("FRAMER_READ_OK"));
}

TEST_F(Framer, PassiveInterfaceIsReadyWithoutFramesAndWithoutCti) {
  // The p in the middle field selects passive use: the device becomes ready without a single
  // date/time frame.
  ASSERT_TRUE(open("serial,p,COM1"));
  EXPECT_EQ(frames(0x20), 0);
  EXPECT_EQ(nvframer_cti_state(), 0);
  EXPECT_EQ(count("FRAMER_PROBE_PROT2"), 0);
}

TEST_F(Framer, Protocol1PbxEndsTheProbeWithoutSwitching) {
  sim_do("set protocol2 0");
  ASSERT_TRUE(open("capi_x31,a,1"));
  // The switch frame 0x76 is left out, yet the closing 0x28 is still sent once.
  EXPECT_EQ(frames(0x76), 0);
  EXPECT_EQ(frames(0x28), 1);
  EXPECT_EQ(nvframer_prot2_active(), 0);
}

TEST_F(Framer, SerialInterfaceSwitchesTheLineSpeed) {
  nv::settings_set("device:serialspeed", "57600");
  // Created directly, since the test has to step the clock before the device becomes ready.
  nvframer_create(rec, "local", "serial,a,COM1", &framer);
  ASSERT_TRUE(wait_frames(0x45, 1));
  // The speed command follows 3 seconds after the speed request.
  EXPECT_EQ(count("FRAMER_DEVICE_OK"), 0);
  advance_s(3);
  ASSERT_TRUE(wait_for("FRAMER_DEVICE_OK"));
  bool command = false;
  // The new speed travels as a media message of type 'P' with the number as text, not as a frame
  // to the PBX.
  for (const auto& e : sim->log().snapshot())
    command =
        command || (e.kind == 'M' && e.msg_type == 'P' && std::string(e.payload.begin(), e.payload.end()) == "57600");
  EXPECT_TRUE(command);
  // The setting is changed by a global call and not through the fixture, so it is put back for
  // later tests.
  nv::settings_set("device:serialspeed", "115200");
}

TEST_F(Framer, RefusedSpeedCommandRestartsTheProbe) {
  // The error applies to one command only, which lets the second probe succeed.
  sim_do("command-error 1 2 1");
  nvframer_create(rec, "local", "serial,a,COM1", &framer);
  ASSERT_TRUE(wait_frames(0x45, 1));
  advance_s(3);
  ASSERT_TRUE(wait_for("FRAMER_DEVICE_NOT_READY"));
  // The framer probes again after 10 s; the second speed command passes.
  advance_s(10);
  ASSERT_TRUE(wait_frames(0x45, 2));
  advance_s(3);
  ASSERT_TRUE(wait_for("FRAMER_DEVICE_OK"));
}

TEST_F(Framer, BusyPbxIsAskedAgainAfter3sThenEvery60s) {
  sim_do("busy 2");
  nvframer_create(rec, "local", "capi_x31,a,1", &framer);
  ASSERT_TRUE(wait_frames(0x20, 1));
  // Stopping one second short and then adding one pins the retry to 3 seconds; 59 and 1 below do
  // the same for 60 seconds.
  advance_s(2);
  EXPECT_EQ(frames(0x20), 1);
  advance_s(1);
  ASSERT_TRUE(wait_frames(0x20, 2));
  advance_s(59);
  EXPECT_EQ(frames(0x20), 2);
  advance_s(1);
  ASSERT_TRUE(wait_for("FRAMER_DEVICE_OK"));
  // Two busy answers and one good one: requests at 0, 3 and 63 seconds.
  EXPECT_EQ(frames(0x20), 3);
}

TEST_F(Framer, EndlessBusyEndsAfter21RetriesAndProbesAgain) {
  // 22 busy answers cover the first request and its 21 retries, so the PBX is free again exactly
  // when the framer gives up.
  sim_do("busy 22");
  nvframer_create(rec, "local", "capi_x31,a,1", &framer);
  ASSERT_TRUE(wait_frames(0x20, 1));
  for (int k = 1; k <= 21; ++k) {
    // The first retry comes after 3 seconds and the other 20 after 60 each, 1203 seconds of kernel
    // clock in total.
    advance_s(k == 1 ? 3 : 60);
    ASSERT_TRUE(wait_frames(0x20, k + 1)) << k;
  }
  ASSERT_TRUE(wait_for("FRAMER_DEVICE_NOT_READY"));
  // The next probe starts after 10 s and finds the PBX free.
  advance_s(9);
  EXPECT_EQ(frames(0x20), 22);
  advance_s(1);
  ASSERT_TRUE(wait_for("FRAMER_DEVICE_OK"));
  EXPECT_EQ(frames(0x20), 23);
}

TEST_F(Framer, AccessRefusalWaits60sThenProbesAgain) {
  sim_do("deny 3");
  nvframer_create(rec, "local", "capi_x31,a,1", &framer);
  ASSERT_TRUE(wait_frames(0x23, 1));  // sent without waiting for an answer
  advance_s(59);
  EXPECT_EQ(count("FRAMER_DEVICE_NOT_READY"), 0);
  advance_s(1);
  ASSERT_TRUE(wait_for("FRAMER_DEVICE_NOT_READY"));
  // The usual 10-second pause before a new probe follows the 60-second wait, so recovery takes 70
  // seconds.
  advance_s(10);
  ASSERT_TRUE(wait_for("FRAMER_DEVICE_OK"));
}

TEST_F(Framer, RefusingPbxIsProbedAgainOnlyAfterAPause) {
  // The count is far larger than the test can use up, so the PBX refuses throughout.
  sim_do("refuse 1000");
  nvframer_create(rec, "local", "capi_x31,a,1", &framer);
  ASSERT_TRUE(wait_for("FRAMER_DEVICE_NOT_READY"));
  // Lets pending work run without moving the clock; a framer that probed again at once would show
  // a second 0x20 here.
  settle();
  EXPECT_EQ(frames(0x20), 1);
  advance_s(10);
  ASSERT_TRUE(wait_frames(0x20, 2));
  EXPECT_EQ(frames(0x20), 2);
}

TEST_F(Framer, RefusedOpenIsRetriedEvery10s) {
  sim_do("open-error 1 2 1");
  nvframer_create(rec, "local", "capi_x31,a,1", &framer);
  ASSERT_TRUE(wait_for("FRAMER_DEVICE_NOT_READY"));
  // Requests are refused while the device is not ready.
  write(0x42, kModuleRequest);
  // The second report is the answer to the write, not a new attempt to open the device.
  ASSERT_TRUE(wait_for("FRAMER_DEVICE_NOT_READY", 2));
  advance_s(9);
  EXPECT_EQ(count("FRAMER_DEVICE_OK"), 0);
  advance_s(1);
  ASSERT_TRUE(wait_for("FRAMER_DEVICE_OK"));
}

TEST_F(Framer, MissingMediaTransportIsRetried) {
  // The port is read first and the simulator then stopped, so the framer dials a port that nothing
  // serves any more.
  const int port = sim->media_port();
  sim->stop();
  nv::server().portbase = port - 1;
  nvframer_create(rec, "local", "capi_x31,a,1", &framer);
  ASSERT_TRUE(smt_kernel_run_until(
      [&] {
        // Each poll also moves the kernel clock, so timers in the connection attempt can run out
        // while the loop waits.
        smt_clock_advance(100);
        return count("FRAMER_DEVICE_NOT_READY") > 0;
      },
      5000));
}

TEST_F(Framer, CtiFrameBetweenWriteAndAnswerGoesToTheHub) {
  ASSERT_TRUE(open("capi_x31,a,1"));
  // Holding the answer back opens the window in which the CTI frame can arrive between request and
  // answer.
  sim_do("delay 300 1 0x42");
  write(0x42, kModuleRequest);
  ASSERT_TRUE(wait_frames(0x42, 1));
  sim_do("cti 1 0A0B0C0D");
  ASSERT_TRUE(wait_for("FRAMER_CTI_SIGNAL", 1, "nvcti"));
  // The body is one leading byte, the data length in two bytes with the high one first, then the
  // data: 1, then 0 and 4, then four bytes.
  EXPECT_EQ(seen("nvcti")[0].body, (std::vector<std::uint8_t>{1, 0, 4, 0x0A, 0x0B, 0x0C, 0x0D}));
  // The CTI frame must not be taken for the answer to the pending request.
  EXPECT_EQ(count("FRAMER_READ_OK"), 0);
  ASSERT_TRUE(wait_for("FRAMER_READ_OK"));
  EXPECT_EQ(seen("rec").back().body[0], 0x42);
}

TEST_F(Framer, CtiFrameOfMoreThan255BytesReachesTheHubWhole) {
  ASSERT_TRUE(open("capi_x31,a,1"));
  // 600 hex digits make 300 data bytes, more than one length byte can express. The hub sees 1 and
  // 44, since 1 * 256 + 44 = 300.
  sim_do("cti 2 " + std::string(600, 'A'));
  ASSERT_TRUE(wait_for("FRAMER_CTI_SIGNAL", 1, "nvcti"));
  const std::vector<std::uint8_t>& body = seen("nvcti")[0].body;
  ASSERT_EQ(body.size(), 3u + 300);
  EXPECT_EQ(body[0], 2);
  EXPECT_EQ(body[1] * 256 + body[2], 300);
}

TEST_F(Framer, UnansweredWriteIsRepeatedThenTimesOut) {
  ASSERT_TRUE(open("capi_x31,a,1"));
  // The first two copies are ignored, so the request goes out at 0, 3 and 6 seconds and only the
  // third is answered.
  sim_do("drop 2 0x42");
  write(0x42, kModuleRequest);
  ASSERT_TRUE(wait_frames(0x42, 1));
  advance_s(3);
  ASSERT_TRUE(wait_frames(0x42, 2));
  advance_s(3);
  ASSERT_TRUE(wait_for("FRAMER_READ_OK"));
  // Repeats carry the same block number.
  std::vector<int> blocks;
  for (const auto& e : sim->log().snapshot())
    if (e.kind == 'F' && e.opcode == 0x42) blocks.push_back(e.lead_block);
  ASSERT_EQ(blocks.size(), 3u);
  EXPECT_EQ(blocks[0], blocks[2]);
}

TEST_F(Framer, WriteTimesOutAfter20Repeats) {
  // Protocol 1: no supervision ends the link before the repeats are used up.
  sim_do("set protocol2 0");
  ASSERT_TRUE(open("capi_x31,a,1"));
  // -1 sets no limit, so each repeat is dropped too.
  sim_do("drop -1 0x42");
  write(0x42, kModuleRequest);
  // At most 21 steps of 3 seconds: one after the frame itself and one after each of its 20
  // repeats. settle() lets a repeat go out before the clock moves on.
  for (int i = 0; i < 21 && count("FRAMER_TIMEOUT") == 0; ++i) {
    settle();
    advance_s(3);
  }
  ASSERT_TRUE(wait_for("FRAMER_TIMEOUT"));
  EXPECT_EQ(frames(0x42), 21);  // the frame and its 20 repeats
}

TEST_F(Framer, BadCheckValueAsksThePbxToRepeat) {
  ASSERT_TRUE(open("capi_x31,a,1"));
  sim_do("corrupt 1 0x42");
  write(0x42, kModuleRequest);
  ASSERT_TRUE(wait_for("FRAMER_READ_OK"));
  // The framer sends 0x02 to have the answer repeated. The request itself goes out once, so the
  // PBX does not carry it out twice.
  EXPECT_EQ(frames(0x02), 1);
  EXPECT_EQ(frames(0x42), 1);
}

TEST_F(Framer, JunkBeforeAnAnswerDoesNotWedgeTheReceiver) {
  ASSERT_TRUE(open("capi_x31,a,1"));
  // A start pair with no end, then the real answer: it must be read at once,
  // without any time-out.
  sim_do("garbage 0302FF1122");
  write(0x42, kModuleRequest);
  ASSERT_TRUE(wait_for("FRAMER_READ_OK"));
  // Random bytes may contain start pairs of their own, so the receiver has to find its way back
  // from many false starts.
  sim_do("garbage random 3000");
  write(0x42, kModuleRequest);
  ASSERT_TRUE(wait_for("FRAMER_READ_OK", 2));
}

TEST_F(Framer, LinkLossIsReportedAndTheLinkReopens) {
  ASSERT_TRUE(open("capi_x31,a,1"));
  sim_do("hangup");
  ASSERT_TRUE(wait_for("FRAMER_DEVICE_NOT_READY"));
  // Losing the link also ends the CTI state, which the handshake had set to 1.
  EXPECT_EQ(nvframer_cti_state(), 0);
  advance_s(10);
  ASSERT_TRUE(wait_for("FRAMER_DEVICE_OK", 2));
  write(0x42, kModuleRequest);
  ASSERT_TRUE(wait_for("FRAMER_READ_OK"));
}

TEST_F(Framer, CommandWhileBusyWaitsItsTurnAndTheLinkStaysReady) {
  ASSERT_TRUE(open("capi_x31,a,1"));
  sim_do("delay 200 1 0x42");
  write(0x42, kModuleRequest);
  nvframer_command(rec, framer, "P9600");
  ASSERT_TRUE(wait_for("FRAMER_COMMAND_OK"));
  // The answer to the write is already in when the command is confirmed, which proves the command
  // waited its turn.
  EXPECT_EQ(count("FRAMER_READ_OK"), 1);
  EXPECT_EQ(count("FRAMER_DEVICE_ERROR"), 0);
  write(0x42, kModuleRequest);
  ASSERT_TRUE(wait_for("FRAMER_READ_OK", 2));
}

TEST_F(Framer, EmptyWriteIsRefusedAndTheServerRuns) {
  ASSERT_TRUE(open("capi_x31,a,1"));
  // Length 0 with a null pointer must be answered with an error, neither sent nor allowed to bring
  // the server down.
  nvframer_write(rec, framer, 0x42, 1, 0, nullptr, true);
  ASSERT_TRUE(wait_for("FRAMER_DEVICE_ERROR"));
  EXPECT_FALSE(smt_shutdown_requested());
  write(0x42, kModuleRequest);
  ASSERT_TRUE(wait_for("FRAMER_READ_OK"));
}

TEST_F(Framer, QuitWhileIdleReleasesTheDevice) {
  ASSERT_TRUE(open("capi_x31,a,1"));
  ASSERT_EQ(nvframer_quit(rec, "local"), 1);
  // Quitting is confirmed with FRAMER_DEVICE_OK as well, so the second one is the answer to wait
  // for.
  ASSERT_TRUE(wait_for("FRAMER_DEVICE_OK", 2));
  EXPECT_EQ(smt_thread_find("nvframer", "local"), nullptr);
  bool released = false;
  for (const auto& e : sim->log().snapshot()) released = released || (e.kind == 'M' && e.msg_type == 'U');
  EXPECT_TRUE(released);
  // The thread is gone by now, so a second quit finds nobody and returns 0.
  EXPECT_EQ(nvframer_quit(rec, "local"), 0);
}

TEST_F(Framer, QuitWhileAWriteWaitsAnswersAfter2s) {
  ASSERT_TRUE(open("capi_x31,a,1"));
  sim_do("drop 1 0x42");
  write(0x42, kModuleRequest);
  ASSERT_TRUE(wait_frames(0x42, 1));
  nvframer_quit(rec, "local");
  // The quit has to reach the framer before the clock moves, or its 2 seconds would start too
  // late.
  settle();
  advance_s(1);
  EXPECT_EQ(count("FRAMER_DEVICE_OK"), 1);
  advance_s(1);
  ASSERT_TRUE(wait_for("FRAMER_DEVICE_OK", 2));
  EXPECT_EQ(smt_thread_find("nvframer", "local"), nullptr);
}

TEST_F(Framer, CtiWriteOnCapiBIsDropped) {
  ASSERT_TRUE(open("capi_b,p,1"));
  const std::uint8_t d[2] = {0x01, 0x00};
  nvframer_write_cti(rec, framer, 'r', 1, 2, d);
  // Gives a frame that was wrongly sent time to arrive. The count of zero also covers the login
  // 'r', which this interface never sent while opening.
  settle();
  EXPECT_EQ(frames('r'), 0);
}

TEST_F(Framer, BreakIsConfirmed) {
  ASSERT_TRUE(open("capi_x31,a,1"));
  sim_do("drop 1 0x42");
  write(0x42, kModuleRequest);
  ASSERT_TRUE(wait_frames(0x42, 1));
  // The request is still unanswered here, so the break has to cancel its repeats as well.
  nvframer_break(rec, framer);
  ASSERT_TRUE(wait_for("FRAMER_BREAK_CONF"));
  // The dropped request gets no answer, and the framer serves the next.
  write(0x42, kModuleRequest);
  ASSERT_TRUE(wait_for("FRAMER_READ_OK"));
  EXPECT_EQ(count("FRAMER_TIMEOUT"), 0);
}

TEST_F(Framer, ConnectAndDisconnectReportTheLinkState) {
  ASSERT_TRUE(open("capi_x31,a,1"));
  nvframer_connect(rec, framer, 1, "9997:");
  ASSERT_TRUE(wait_for("FRAMER_CONNECT_STATE"));
  EXPECT_EQ(seen("rec").back().body[0], FRAMER_CONNECTED);
  sim_do("connect-error 3 4 1");
  nvframer_connect(rec, framer, 1, "1");
  ASSERT_TRUE(wait_for("FRAMER_CONNECT_STATE", 2));
  // The two numbers given to the simulator come back behind FRAMER_ERROR in the reported state.
  EXPECT_EQ(seen("rec").back().body, (std::vector<std::uint8_t>{FRAMER_ERROR, 3, 4}));
  // The argument 0 asks for a disconnect, and the link then reports FRAMER_READY.
  nvframer_connect(rec, framer, 0, "");
  ASSERT_TRUE(wait_for("FRAMER_CONNECT_STATE", 3));
  EXPECT_EQ(seen("rec").back().body[0], FRAMER_READY);
}

TEST_F(Framer, SupervisionSendsKeepAlivesAndGivesUpASilentLink) {
  ASSERT_TRUE(open("capi_x31,a,1"));
  advance_s(11);
  ASSERT_TRUE(wait_frames('w', 1));
  // At 20 seconds there is still one keep-alive and by 22 there are two, which pins the interval
  // from both sides.
  advance_s(9);
  EXPECT_EQ(frames('w'), 1);
  advance_s(2);
  ASSERT_TRUE(wait_frames('w', 2));
  EXPECT_EQ(count("FRAMER_DEVICE_NOT_READY"), 0);
  // A PBX that falls silent: 30 s after the last frame the link is reopened.
  sim->with_model([](pbxsim::PbxModel& m) { m.set_muted(true); });
  const int before = opens();
  advance_s(32);
  // The PBX must speak again before the reopening, or the new handshake would go unanswered too.
  sim->with_model([](pbxsim::PbxModel& m) { m.set_muted(false); });
  advance_s(10);
  ASSERT_TRUE(smt_kernel_run_until([&] { return opens() > before; }, 5000));
  ASSERT_TRUE(wait_for("FRAMER_DEVICE_OK", 2));
}

// A 'w' keep-alive between two requests carries the fixed block number but
// takes one of the count, on the server's side and in the PBX alike.
TEST_F(Framer, KeepAliveBetweenTwoRequestsTakesABlockNumberOnBothEnds) {
  ASSERT_TRUE(open("capi_x31,a,1"));
  write(0x42, kModuleRequest);
  ASSERT_TRUE(wait_for("FRAMER_READ_OK"));
  advance_s(11);
  ASSERT_TRUE(wait_frames('w', 1));
  write(0x42, kModuleRequest);
  ASSERT_TRUE(wait_for("FRAMER_READ_OK", 2));
  std::vector<pbxsim::LogEntry> received;
  for (const auto& e : sim->log().snapshot())
    if (e.kind == 'F') received.push_back(e);
  std::vector<int> tail;  // opcodes from the last but one 0x42 on
  int first = -1, second = -1, keep_alive_block = -1;
  for (std::size_t i = 0; i < received.size(); ++i) {
    if (received[i].opcode != 0x42) continue;
    // first trails second by one match, so the loop ends with the positions of the last two
    // requests. With fewer than two, first stays -1 and the check below stops the test.
    first = second;
    second = static_cast<int>(i);
  }
  ASSERT_GE(first, 0);
  for (int i = first + 1; i < second; ++i) {
    tail.push_back(received[static_cast<std::size_t>(i)].opcode);
    if (received[static_cast<std::size_t>(i)].opcode == 'w')
      keep_alive_block = received[static_cast<std::size_t>(i)].lead_block;
  }
  EXPECT_EQ(tail, std::vector<int>{'w'});
  EXPECT_TRUE(keep_alive_block == 0x20 || keep_alive_block == 0xDE) << keep_alive_block;
  const int b1 = received[static_cast<std::size_t>(first)].lead_block;
  const int b2 = received[static_cast<std::size_t>(second)].lead_block;
  // Two steps lie between the requests: one taken by the keep-alive, although it does not show the
  // number, and one by the second request.
  EXPECT_EQ(b2, frame_next_block(frame_next_block(static_cast<std::uint8_t>(b1))));
  // No block number can be -2, so the check fails if the model was never asked.
  int expected = -2;
  sim->with_model([&](pbxsim::PbxModel& m) { expected = m.expected_server_block(); });
  EXPECT_EQ(expected, frame_next_block(static_cast<std::uint8_t>(b2)));
}

TEST_F(Framer, ClockJumpDuringSupervisionKeepsTheLink) {
  ASSERT_TRUE(open("capi_x31,a,1"));
  sim->with_model([](pbxsim::PbxModel& m) { m.set_muted(true); });
  advance_s(5);
  // Only the wall clock jumps by an hour; the kernel clock that advance_s() moves is unaffected.
  wall_clock_jump() = 3600;
  advance_s(28);  // 33 s of silence by the kernel clock, but the windows started anew
  settle();
  EXPECT_EQ(opens(), 1);
  // 28 and 5 seconds exceed the 30-second limit counted from the jump, and 10 more cover the pause
  // before reopening.
  advance_s(5 + 10);  // then the link is given up and reopened
  ASSERT_TRUE(smt_kernel_run_until([&] { return opens() == 2; }, 5000));
}

TEST(FramerRequests, DateTimeAndSpeedData) {
  auto d = framer_datetime_data(nullptr, 16, nullptr, "-", nullptr, 2026, 12, 16, 21, 5, 9);
  // The first byte counts the bytes after it, 11 here, and the year keeps two digits. "-" counts
  // as no number, just like a null pointer.
  EXPECT_EQ(d, (std::vector<std::uint8_t>{11, 16, 0xCA, 0, 0, 26, 12, 16, 21, 5, 9, 0}));
  d = framer_datetime_data("1234", 1, nullptr, "0042", nullptr, 1999, 1, 2, 3, 4, 5);
  // With numbers given, the third byte is 0xCB and each number is packed two digits to a byte:
  // "1234" becomes 0x12 0x34. Absent ones are filled with 0xFF 0xFF.
  EXPECT_EQ(d, (std::vector<std::uint8_t>{17, 1, 0xCB, 0x12, 0x34, 99, 1, 2, 3, 4, 5, 0, 0xFF, 0xFF, 0x00, 0x42, 0xFF,
                                          0xFF}));
  struct {
    int in, code, out;
  } speeds[] = {{9600, 1, 9600},   {19200, 2, 19200},   {38400, 3, 38400},
                {57600, 4, 57600}, {115200, 5, 115200}, {14400, 1, 9600}};
  for (auto s : speeds) {
    // The speed is passed by pointer because an unlisted one is corrected in place: 14400 gets
    // code 1 and baud becomes 9600.
    int baud = s.in;
    EXPECT_EQ(framer_speed_code(&baud), s.code) << s.in;
    EXPECT_EQ(baud, s.out);
  }
}

}  // namespace
