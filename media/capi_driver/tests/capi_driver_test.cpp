// The CAPI link driver (USB build) against the emulated controller.
#include "media/capi_driver/capi_driver.h"
#include "platform/nv2032/nv2032.h"
#include "platform/nvmedia_lib/link_owner.h"
#include "platform/nvmedia_lib/tests/link_peer.h"

#include <gtest/gtest.h>

#include <sys/socket.h>

using namespace capi_drv;
using nvtest::bytes;

namespace {

// Each test runs the whole driver between two fake ends: the emulated controller with a raw PBX
// peer behind it, and a socket pair whose far end stands for the link that receives the driver's
// messages. Driver state is module-wide, so SetUp resets the emulator and rewrites the timings
// before entering the driver, and TearDown removes the devices before leaving it.
struct CapiDriver : ::testing::Test {
  nvtest::temp_dir tmp;
  std::string dir = tmp.path;
  std::string log_file = dir + "/driver.log";
  nvtest::raw_peer pbx;
  link_owner owner;
  std::unique_ptr<nvtest::link_client> link;
  std::vector<cdev*> devices;

  void SetUp() override {
    shutdown_reset();
    logger = logging_new(3, log_file.c_str());
    nv2032_emu::reset();
    nv2032_emu::set_pbx_endpoint(pbx.endpoint());
    // These limits multiply: 30 checks 20 ms apart give up after about 600 ms, where the defaults
    // of 30 checks at 1000 ms would take 30 seconds. They live in the module state, so a test that
    // lowers checks relies on this reset for the tests after it.
    module().poll_ms = 20;
    module().checks = 30;
    module().ring_wait_ms = 200;
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    owner.socket = sv[0];
    link = std::make_unique<nvtest::link_client>(sv[1]);
    link_owner_register(&owner);
    ASSERT_STREQ(comm_driver_enter(), "usb");
  }
  void TearDown() override {
    // Devices go first, while the module they use is still entered; the owner they were created
    // with is unregistered only after the driver has left.
    for (cdev* d : devices) {
      d->close(d);
      d->destroy(d);
      cdev_delete(d);
    }
    comm_driver_leave();
    link_owner_unregister(&owner);
    close(owner.socket);
    logging_delete(logger);
  }
  // Creates a device without opening it and records it for TearDown. The mode has to be set before
  // open: with 0 open places the call itself, with 1 the device stays idle until connect.
  cdev* make(const char* name, int mode) {
    cdev* d = comm_driver_new(&owner, name, 0, 0);
    d->mode = mode;
    devices.push_back(d);
    return d;
  }
  device_state* st(cdev* d) { return static_cast<device_state*>(d->driver_data); }
  // A B-channel device connected at open, with the PBX peer's side accepted.
  cdev* connected_b() {
    // Mode 0, so open has already dialled when it returns 1. The checks are EXPECT because gtest's
    // ASSERT macros cannot be used in a function that returns a value.
    cdev* d = make("b", 0);
    EXPECT_EQ(d->open(d), 1);
    EXPECT_TRUE(pbx.accept_one());
    return d;
  }
  std::string log() { return nvtest::read_file(log_file); }
  // Counts entries in the module's table, not in a device, so a connection that leaked after its
  // device dropped the cid still shows up.
  int used_connections() {
    int n = 0;
    for (auto& c : module().conn) n += c.used ? 1 : 0;
    return n;
  }
};

// Builds the block expected on the B channel: as many whole copies as fit, then zeros. A 100-byte
// frame gives 5 copies (500 bytes) and 12 zeros. The frame must not be empty, since its size is
// the divisor.
bytes block_of(const bytes& frame) {
  bytes b;
  for (size_t n = 512 / frame.size(); n > 0; --n) b.insert(b.end(), frame.begin(), frame.end());
  b.resize(512, 0);
  return b;
}

}  // namespace

// The rows sit on the edges of the ranges: 0x3304 still gives 3 while 0x3305 gives 4, and 0x320D
// gives 2 while its neighbour 0x320E falls to the general code 1. Reason 0 maps to 2, not to
// success; normal clearing, 0x3480, is what yields 0.
TEST(CapiReasons, ReasonsMapToDeviceErrorCodes) {
  struct {
    uint16_t reason;
    int code;
  } rows[] = {{0x0000, 2}, {0x320D, 2}, {0x3301, 3}, {0x3304, 3}, {0x3305, 4}, {0x330A, 4}, {0x3400, 0},
              {0x3480, 0}, {0x3481, 6}, {0x3490, 6}, {0x3491, 6}, {0x34A1, 6}, {0x34BB, 6}, {0x3489, 5},
              {0x348A, 5}, {0x34A2, 5}, {0x34A3, 5}, {0x34D9, 5}, {0x34A5, 7}, {0x34B5, 7}, {0x34B8, 7},
              {0x34BA, 8}, {0x320E, 1}, {0x3482, 1}, {0xFFFF, 1}};
  for (auto r : rows) EXPECT_EQ(reason_to_error(r.reason), r.code) << std::hex << r.reason;
}

// The colon separates called from calling number. The default 9997 replaces only a null or empty
// text, so ":7" keeps an empty called number, while a text without a colon gets the calling number
// 59. The last two rows are 31 and 32 characters long, either side of the limit.
TEST(CapiDialText, SplitsCalledAndCallingNumbers) {
  struct {
    const char* dial;
    bool ok;
    const char* called;
    const char* calling;
  } rows[] = {{"0123:45", true, "0123", "45"},
              {"0123", true, "0123", "59"},
              {nullptr, true, "9997", "59"},
              {"", true, "9997", "59"},
              {":7", true, "", "7"},
              {"0123456789012345678901234567890", true, "0123456789012345678901234567890", "59"},
              {"01234567890123456789012345678901", false, "", ""}};
  for (auto r : rows) {
    std::string called, calling;
    ASSERT_EQ(split_dial_text(r.dial, called, calling), r.ok) << (r.dial ? r.dial : "null");
    if (!r.ok) continue;
    EXPECT_EQ(called, r.called);
    EXPECT_EQ(calling, r.calling);
  }
}

TEST_F(CapiDriver, DeviceNameSelectsChannelMode) {
  struct {
    const char* name;
    int bmode;
  } rows[] = {{"b", 1}, {"B", 0}, {"b1", 0}, {nullptr, 0}, {"x31", 0}};
  // Only the exact lower-case "b" selects the B channel. The choice is made when the device is
  // created, as none of these devices is opened.
  for (auto r : rows) EXPECT_EQ(st(make(r.name, 1))->bmode, r.bmode) << (r.name ? r.name : "null");
}

TEST_F(CapiDriver, DefaultAndExplicitBChannelProfiles) {
  cdev* d = make("b", 1);
  ASSERT_EQ(d->open(d), 1);
  ASSERT_EQ(d->connect(d, nullptr), 1);
  auto s = nv2032_emu::get_stats();
  EXPECT_EQ(s.last_cip, 2u);
  EXPECT_EQ(s.last_called, "9997");
  EXPECT_EQ(s.last_calling, "59");
  EXPECT_EQ(s.last_hlc, "00");  // none
  // The first call has to end before the second connect, because a device with a live call refuses
  // another one. The second call then shows that a dial text switches the whole profile, not just
  // the numbers.
  ASSERT_EQ(d->disconnect(d), 1);
  EXPECT_EQ(d->error, 0);  // normal clearing
  ASSERT_EQ(d->connect(d, "0123:45"), 1);
  s = nv2032_emu::get_stats();
  EXPECT_EQ(s.last_cip, 0u);
  EXPECT_EQ(s.last_called, "0123");
  EXPECT_EQ(s.last_calling, "45");
  EXPECT_EQ(s.last_hlc, "039133B3");
}

// Mode 0 makes open place the call, so the profile can be read before the peer accepts. Unlike on
// the B channel, the block holds the frame alone, without copies or zero fill.
TEST_F(CapiDriver, X31ConnectionOnTheDChannel) {
  cdev* d = make("x31", 0);
  ASSERT_EQ(d->open(d), 1);
  auto s = nv2032_emu::get_stats();
  EXPECT_EQ(s.last_cip, 7u);
  EXPECT_EQ(s.last_b2, 3u);
  ASSERT_TRUE(pbx.accept_one());
  bytes f = nvtest::pbx_frame(21, 0x45, 3, {0x0D, 0x02});
  ASSERT_EQ(d->write(d, static_cast<int>(f.size()), f.data()), 1);
  EXPECT_TRUE(pbx.expect(f));
  EXPECT_EQ(nv2032_emu::get_stats().last_block, std::string(f.begin(), f.end()));  // sent once, unfilled
}

TEST_F(CapiDriver, FramesTravelBothWaysOnTheBChannel) {
  cdev* d = connected_b();
  bytes f = nvtest::pbx_frame(21, 0x45, 3, {0x0D, 0x02});
  ASSERT_EQ(d->write(d, static_cast<int>(f.size()), f.data()), 1);
  EXPECT_TRUE(pbx.expect(f));
  // the block: the frame repeated to fill 512 bytes
  bytes blk = block_of(f);
  EXPECT_EQ(nv2032_emu::get_stats().last_block, std::string(blk.begin(), blk.end()));
  bytes reply = nvtest::pbx_frame(22, 0x46, 1, {1, 2, 3});
  pbx.send(reply);
  // The byte before 0x03 is dropped on the way up, so the expected data is one byte shorter than
  // what the peer sent.
  bytes want(reply.begin() + 1, reply.end());  // handed up from its 0x03
  EXPECT_TRUE(link->received(want));
  // The frame may reach the link before the driver has answered the indication that carried it,
  // hence the wait.
  ASSERT_TRUE(nvtest::wait_for([] { return nv2032_emu::get_stats().unanswered_ind == 0; }, 2000));
}

TEST_F(CapiDriver, KeepAliveFrameHas21CopiesAndEightZeros) {
  cdev* d = connected_b();
  ASSERT_EQ(d->write(d, 24, keep_alive_frame), 1);
  std::string blk = nv2032_emu::get_stats().last_block;
  ASSERT_EQ(blk.size(), 512u);
  // 512 / 24 is 21 with 8 left over: the copies end at byte 504, and the rest is zeros, not the
  // start of a 22nd copy.
  for (int i = 0; i < 21; ++i) EXPECT_EQ(std::memcmp(blk.data() + i * 24, keep_alive_frame, 24), 0);
  EXPECT_EQ(blk.substr(504), std::string(8, '\0'));
}

TEST_F(CapiDriver, ReassemblyHandsUpEachFrameOnce) {
  // The D channel carries a frame once, so this exercises reassembly without the dropping of
  // copies.
  cdev* d = make("x31", 0);
  ASSERT_EQ(d->open(d), 1);
  auto up = [](const bytes& f) { return bytes(f.begin() + 1, f.end()); };
  bytes a = nvtest::pbx_frame(20, 0x41, 1), b = nvtest::pbx_frame(21, 0x42, 2, {9, 9});
  // two frames in one indication, in order
  std::string two(a.begin(), a.end());
  two.append(b.begin(), b.end());
  nv2032_emu::send_to_driver(two);
  bytes both = up(a);
  auto ub = up(b);
  EXPECT_TRUE(link->received(ub));
  // a frame split over two indications
  nv2032_emu::set_indication_chunk(5);
  bytes c = nvtest::pbx_frame(22, 0x43, 3, {7});
  nv2032_emu::send_to_driver(std::string(c.begin(), c.end()));
  EXPECT_TRUE(link->received(up(c)));
  nv2032_emu::set_indication_chunk(0);
  // a 0x03 inside a partial frame restarts it
  bytes e = nvtest::pbx_frame(23, 0x44, 4);
  std::string broken = "\x03\x02\x17\x55";
  broken.append(e.begin(), e.end());
  nv2032_emu::send_to_driver(broken);
  EXPECT_TRUE(link->received(up(e)));
  // a frame over 512 bytes is discarded, the next one found
  std::string big = "\x03\x02\x18" + std::string(520, 'A');
  bytes g = nvtest::pbx_frame(24, 0x45, 5);
  big.append(g.begin(), g.end());
  nv2032_emu::send_to_driver(big);
  EXPECT_TRUE(link->received(up(g)));
  EXPECT_NE(log().find("trashy, frame does not fit in buffer"), std::string::npos);
}

TEST_F(CapiDriver, BChannelCopiesDroppedWhereverTheBlockIsCut) {
  cdev* d = connected_b();
  (void)d;
  bytes f = nvtest::pbx_frame(0xDE, 'r', 1, {0x10, 0x20});
  bytes blk = block_of(f);
  // one block cut in the middle of a copy, then a second frame with the same
  // block number but other content: the copies once, the second frame too.
  bytes g = nvtest::pbx_frame(0xDE, 'r', 1, {0x11});
  bytes blk2 = block_of(g);
  std::string all(blk.begin(), blk.end());
  all.append(blk2.begin(), blk2.end());
  // Pieces of 37 bytes end at shifting positions within the copies, so a copy is recognised by its
  // content and not by where an indication begins.
  nv2032_emu::set_indication_chunk(37);
  nv2032_emu::send_to_driver(all);
  bytes want_f(f.begin() + 1, f.end()), want_g(g.begin() + 1, g.end());
  bytes got;
  char t;
  bytes p;
  // Reads until the link has been silent for a second, so a surplus copy that arrives late is
  // still collected and breaks the comparison.
  while (link->next(t, p, 1000))
    if (t == 'R') got.insert(got.end(), p.begin(), p.end());
  bytes expect = want_f;
  expect.insert(expect.end(), want_g.begin(), want_g.end());
  EXPECT_EQ(got, expect);
}

TEST_F(CapiDriver, EmptyIndicationIsAnswered) {
  connected_b();
  // An indication without data still has to be answered, or the controller would count it as
  // outstanding.
  nv2032_emu::send_empty_indication();
  EXPECT_TRUE(nvtest::wait_for(
      [] {
        auto s = nv2032_emu::get_stats();
        return s.unanswered_ind == 0 && s.protocol_errors == 0;
      },
      2000));
  EXPECT_EQ(nv2032_emu::get_stats().unanswered_ind, 0);
}

TEST_F(CapiDriver, RefusedBlockFreesItsRingSlot) {
  cdev* d = connected_b();
  nv2032_emu::fail_next_data_conf(0x300A);
  bytes f = nvtest::pbx_frame(21, 0x45, 3);
  // The write succeeds although the block will be refused: its result only says that the block was
  // queued, and the refusal arrives later with the confirmation.
  ASSERT_EQ(d->write(d, static_cast<int>(f.size()), f.data()), 1);
  ASSERT_TRUE(nvtest::wait_for([&] { return st(d)->pending == 0; }, 2000));
  // Twelve writes exceed both max_pending (7) and ring_blocks (8), so they succeed only if
  // confirmed slots are released and the ring indices wrap round.
  for (int i = 0; i < 12; ++i) EXPECT_EQ(d->write(d, static_cast<int>(f.size()), f.data()), 1) << i;
  EXPECT_TRUE(nvtest::wait_for([&] { return st(d)->pending == 0; }, 2000));
  EXPECT_NE(log().find("NOT sent"), std::string::npos);
}

TEST_F(CapiDriver, FullRingReportsTheWriteAsFailed) {
  cdev* d = connected_b();
  nv2032_emu::hold_data_conf(true);
  bytes f = nvtest::pbx_frame(21, 0x45, 3);
  // With confirmations held back, seven writes fill the allowance, one less than the ring's eight
  // blocks. The eighth waits ring_wait_ms, 200 ms here, and then returns 0.
  for (int i = 0; i < max_pending; ++i) ASSERT_EQ(d->write(d, static_cast<int>(f.size()), f.data()), 1);
  EXPECT_EQ(d->write(d, static_cast<int>(f.size()), f.data()), 0);
  nv2032_emu::hold_data_conf(false);
  ASSERT_TRUE(nvtest::wait_for([&] { return st(d)->pending == 0; }, 2000));
  EXPECT_EQ(d->write(d, static_cast<int>(f.size()), f.data()), 1);
}

TEST_F(CapiDriver, LongWriteGoesInBlocksOnTheDChannel) {
  cdev* d = make("x31", 0);
  ASSERT_EQ(d->open(d), 1);
  ASSERT_TRUE(pbx.accept_one());
  bytes big(1200);
  // The pattern repeats every 90 bytes, which does not divide 512, so each block starts at a
  // different value and a swapped or lost block is noticed. 1200 bytes make blocks of 512, 512 and
  // 176, hence three data requests.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(0x20 + i % 90);
  EXPECT_EQ(d->write(d, static_cast<int>(big.size()), big.data()), 1);
  EXPECT_TRUE(pbx.expect(big));
  EXPECT_EQ(nv2032_emu::get_stats().data_req, 3);
}

TEST_F(CapiDriver, ConnectTimeoutClearsTheHalfOpenCall) {
  // Ten checks 20 ms apart end the connect after about 200 ms.
  module().checks = 10;
  cdev* d = make("b", 1);
  ASSERT_EQ(d->open(d), 1);
  nv2032_emu::ignore_next_connect();
  EXPECT_EQ(d->connect(d, "0123"), 0);
  EXPECT_NE(log().find("connection timeout!"), std::string::npos);
  // Giving up locally is not enough: the call must also disappear from the controller. That may
  // finish after connect has returned, so both counts are waited for.
  EXPECT_TRUE(nvtest::wait_for([] { return nv2032_emu::get_stats().active_calls == 0; }, 2000));
  EXPECT_TRUE(nvtest::wait_for([&] { return used_connections() == 0; }, 2000));
  EXPECT_EQ(st(d)->cid.load(), -1);
  EXPECT_EQ(d->connect(d, "0123"), 1);  // the device is usable again
}

TEST_F(CapiDriver, FailedConnectReportsItsOwnReason) {
  cdev* d = make("b", 1);
  ASSERT_EQ(d->open(d), 1);
  ASSERT_EQ(d->connect(d, nullptr), 1);
  ASSERT_EQ(d->disconnect(d), 1);  // leaves the normal clearing 0x3480 behind
  EXPECT_EQ(d->error, 0);
  // The earlier disconnect left 0x3480, which maps to 0. If a failed connect reported that stale
  // reason, the caller would see no error. Both a refused request and a call rejected afterwards
  // must replace it.
  nv2032_emu::refuse_next_connect(0x2003);
  EXPECT_EQ(d->connect(d, nullptr), 0);
  EXPECT_EQ(d->error, 2);
  nv2032_emu::reject_next_call(0x3491);
  EXPECT_EQ(d->connect(d, nullptr), 0);
  EXPECT_EQ(d->error, 6);
  EXPECT_EQ(used_connections(), 0);
}

TEST_F(CapiDriver, TooLongDialTextIsRefused) {
  cdev* d = make("b", 1);
  ASSERT_EQ(d->open(d), 1);
  // 32 characters is one over the limit. The text is refused before anything is dialled, and no
  // connection entry stays taken.
  EXPECT_EQ(d->connect(d, std::string(32, '1').c_str()), 0);
  EXPECT_EQ(nv2032_emu::get_stats().last_called, "");  // nothing dialled
  EXPECT_EQ(used_connections(), 0);
}

TEST_F(CapiDriver, SecondConnectOnABusyDeviceIsRefused) {
  cdev* d = make("b", 1);
  ASSERT_EQ(d->open(d), 1);
  ASSERT_EQ(d->connect(d, nullptr), 1);
  // The refused second connect must leave the running call alone, so the same cid and its state
  // are compared afterwards.
  int cid = st(d)->cid;
  EXPECT_EQ(d->connect(d, nullptr), 0);
  EXPECT_EQ(st(d)->cid.load(), cid);
  EXPECT_EQ(module().conn[cid].state.load(), Connected);
}

TEST_F(CapiDriver, ThirdDeviceFindsNoSlot) {
  // A slot is taken by open, not by creation, and max_slots is 2. The argument devices.back()
  // names the device just made because C++17 evaluates make before the arguments of the call.
  EXPECT_EQ(make("b", 1)->open(devices.back()), 1);
  EXPECT_EQ(make("b", 1)->open(devices.back()), 1);
  EXPECT_EQ(make("b", 1)->open(devices.back()), 0);
}

TEST_F(CapiDriver, FarEndDisconnectReportedOnceOwnDisconnectNever) {
  cdev* d = make("b", 1);
  ASSERT_EQ(d->open(d), 1);
  ASSERT_EQ(d->connect(d, nullptr), 1);
  ASSERT_EQ(d->disconnect(d), 1);
  char t;
  bytes p;
  // 'D' reports a call that the far end cleared. The caller of disconnect already has its result,
  // so nothing may arrive here.
  EXPECT_FALSE(link->next(t, p, 300));  // own clearing: no report
  ASSERT_EQ(d->connect(d, nullptr), 1);
  nv2032_emu::far_end_clear(false);
  ASSERT_TRUE(link->next(t, p, 3000));
  EXPECT_EQ(t, 'D');
  EXPECT_FALSE(link->next(t, p, 300));
  EXPECT_EQ(d->error, 0);  // the link learns through 'D'; the call is gone
  EXPECT_EQ(st(d)->cid.load(), -1);
}

TEST_F(CapiDriver, FarEndB3ClearingEndsTheCall) {
  cdev* d = connected_b();
  // With true only the B3 connection is cleared, unlike the previous test. The driver has to take
  // down the rest of the call before the controller's count and the connection table return to
  // zero.
  nv2032_emu::far_end_clear(true);
  char t;
  bytes p;
  ASSERT_TRUE(link->next(t, p, 3000));
  EXPECT_EQ(t, 'D');
  EXPECT_TRUE(nvtest::wait_for([] { return nv2032_emu::get_stats().active_calls == 0; }, 2000));
  EXPECT_TRUE(nvtest::wait_for([&] { return used_connections() == 0; }, 2000));
  // a device that calls at open calls again on connect
  EXPECT_EQ(d->connect(d, nullptr), 1);
  EXPECT_EQ(st(d)->state.load(), Connected);
}

TEST_F(CapiDriver, FatalErrorThenRegistrationAgain) {
  cdev* d = connected_b();
  // This count grows with each registration, so a rise by one later proves a new registration and
  // not a leftover of the old one.
  int regs = nv2032_emu::get_stats().registered;
  nv2032_emu::inject_fatal(0x1109);
  char t;
  bytes p;
  ASSERT_TRUE(link->next(t, p, 3000));
  EXPECT_EQ(t, 'D');
  ASSERT_TRUE(nvtest::wait_for([] { return module().registered.load() == 0; }, 2000));
  EXPECT_EQ(d->device_error, 1);
  EXPECT_NE(log().find("Fatal CAPI error detected"), std::string::npos);
  EXPECT_EQ(d->connect(d, nullptr), 1);  // registers again and calls
  EXPECT_EQ(nv2032_emu::get_stats().registered, regs + 1);
  // The new call is a new connection for the peer as well, so it must be accepted again before
  // data can flow.
  ASSERT_TRUE(pbx.accept_one());
  bytes f = nvtest::pbx_frame(21, 0x45, 3);
  ASSERT_EQ(d->write(d, static_cast<int>(f.size()), f.data()), 1);
  EXPECT_TRUE(pbx.expect(f));
}

TEST_F(CapiDriver, ControllerChoiceFallsBackToControllerOne) {
  // Two controllers with one B channel each. Allocating an entry does not assign a controller, so
  // the test fills it in to mark the channel as used. Once both are taken the answer is 1 again,
  // not an error.
  module().bchannels = {1, 1};
  EXPECT_EQ(choose_controller(), 1);
  int a = alloc_connection_id();
  module().conn[a].controller = 1;
  EXPECT_EQ(choose_controller(), 2);
  int b = alloc_connection_id();
  module().conn[b].controller = 2;
  EXPECT_EQ(choose_controller(), 1);
  free_connection_id(a);
  free_connection_id(b);
}

TEST_F(CapiDriver, KeepAliveOnlyAfterSixtyIdleSecondsAndOnlyInMode0) {
  cdev* d = connected_b();
  int before = nv2032_emu::get_stats().data_req;
  keep_alive_func(d);
  EXPECT_EQ(nv2032_emu::get_stats().data_req, before);
  // Moving last_write back by 61 seconds stands in for a real minute of silence. The mode 1 device
  // below is just as idle but sends nothing.
  st(d)->last_write = now_seconds() - 61;
  keep_alive_func(d);
  EXPECT_EQ(nv2032_emu::get_stats().data_req, before + 1);
  EXPECT_TRUE(pbx.expect(bytes(keep_alive_frame, keep_alive_frame + 24)));
  cdev* m1 = make("b", 1);
  ASSERT_EQ(m1->open(m1), 1);
  ASSERT_EQ(m1->connect(m1, nullptr), 1);
  st(m1)->last_write = now_seconds() - 61;
  int n = nv2032_emu::get_stats().data_req;
  keep_alive_func(m1);
  EXPECT_EQ(nv2032_emu::get_stats().data_req, n);
}

TEST_F(CapiDriver, NotInstalledLeavesTheModuleUnregistered) {
  // SetUp has already entered the driver, so it must leave before a start without the controller
  // can be tried. Entering then fails quietly, and the later open makes up for the registration.
  comm_driver_leave();
  nv2032_emu::set_installed(false);
  comm_driver_enter();
  EXPECT_EQ(module().registered.load(), 0);
  cdev* d = make("b", 0);
  EXPECT_EQ(d->open(d), 0);
  EXPECT_NE(log().find("Error: ISDN-driver not installed"), std::string::npos);
  nv2032_emu::set_installed(true);
  EXPECT_EQ(d->open(d), 1);  // tries again at the next open
}

TEST_F(CapiDriver, LeaveEndsTheReceiveThreadPromptly) {
  connected_b();
  auto t0 = std::chrono::steady_clock::now();
  for (cdev* d : devices) {
    d->close(d);
    d->destroy(d);
    cdev_delete(d);
  }
  // The devices are already deleted; clearing the list keeps TearDown from closing and deleting
  // them a second time.
  devices.clear();
  comm_driver_leave();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
  EXPECT_EQ(module().rx, nullptr);
  // Enters again so that the leave in TearDown has a matching enter.
  comm_driver_enter();
}

TEST_F(CapiDriver, IncomingCallIsAlertedAndRejected) {
  cdev* d = make("b", 1);
  ASSERT_EQ(d->open(d), 1);
  nv2032_emu::incoming_call("0815");
  ASSERT_TRUE(nvtest::wait_for([] { return nv2032_emu::get_stats().active_calls == 0; }, 3000));
  auto s = nv2032_emu::get_stats();
  EXPECT_EQ(s.alerts, 1);
  EXPECT_EQ(s.rejected, 1);
  // The incoming call may hold a connection entry until its rejection completes; it must be given
  // back without touching the device's own slot.
  EXPECT_TRUE(nvtest::wait_for([&] { return used_connections() == 0; }, 2000));
  EXPECT_NE(log().find("caller: \"0815\""), std::string::npos);
  EXPECT_EQ(d->connect(d, nullptr), 1);  // the device is untouched
}

TEST_F(CapiDriver, X31DataLinkLossFlagsTheDevice) {
  cdev* d = make("x31", 0);
  ASSERT_EQ(d->open(d), 1);
  nv2032_emu::far_end_clear(true);
  char t;
  bytes p;
  ASSERT_TRUE(link->next(t, p, 3000));
  EXPECT_EQ(t, 'D');
  // Read without a wait right after 'D', so the driver has to set the flag before it reports the
  // loss.
  EXPECT_EQ(d->device_error, 1);
  EXPECT_NE(log().find("setting device->error = 1"), std::string::npos);
}

TEST_F(CapiDriver, DisconnectTimeoutFreesTheConnection) {
  module().checks = 10;
  cdev* d = make("b", 1);
  ASSERT_EQ(d->open(d), 1);
  ASSERT_EQ(d->connect(d, nullptr), 1);
  nv2032_emu::ignore_next_clear();
  // The unanswered clearing fails after about 200 ms, yet the entry and the cid are already free
  // on return. They are checked without a wait, and the device can dial again at once.
  EXPECT_EQ(d->disconnect(d), 0);
  EXPECT_NE(log().find("disconnect timeout!"), std::string::npos);
  EXPECT_EQ(st(d)->cid.load(), -1);
  EXPECT_EQ(used_connections(), 0);
  EXPECT_EQ(d->connect(d, nullptr), 1);
}
