/*
 * Exercises the message codec, device strings, access check, events, sockets and log through their
 * public calls, with a real thread, loopback TCP and a log file in a temporary folder. The codec
 * tests work on byte vectors alone. The port base is shared by the whole process, so the socket
 * test sets it first and puts it back to 0 at its end.
 */
#include "platform/nvmedia_lib/nvmedia_lib.h"
#include "platform/nvmedia_lib/tests/link_peer.h"

#include <gtest/gtest.h>

using nvtest::bytes;

TEST(MediaLinkMessage, EncodesLengthTypeAndPayload) {
  auto m = link_msg_encode('W', "\x01\x02\x03", 3);
  EXPECT_EQ(m, (bytes{0x00, 0x04, 'W', 1, 2, 3}));
  EXPECT_EQ(link_msg_encode('O', nullptr, 0), (bytes{0x00, 0x01, 'O'}));
  // 70000 bytes plus the type byte exceed what the two-byte length can hold, so the encoder
  // returns nothing rather than a cut message.
  EXPECT_TRUE(link_msg_encode('W', std::string(70000, 'x').data(), 70000).empty());
}

TEST(MediaLinkMessage, ReaderCutsMessagesAcrossAnySplit) {
  bytes stream;
  for (auto& [t, p] :
       std::vector<std::pair<char, std::string>>{{'I', "serial,p,COM1:"}, {'O', ""}, {'W', std::string(300, 'z')}}) {
    auto m = link_msg_encode(t, p.data(), p.size());
    stream.insert(stream.end(), m.begin(), m.end());
  }
  // The stream has 17 + 3 + 303 = 323 bytes. Chunk sizes run 1, 8, 15 up to 316, so some splits
  // fall inside a length field, some inside a payload, and some chunks hold several messages.
  for (size_t cut = 1; cut < stream.size(); cut += 7) {
    link_msg_reader r;
    std::vector<char> types;
    char t;
    bytes p;
    for (size_t off = 0; off < stream.size(); off += cut) {
      r.feed(stream.data() + off, std::min(cut, stream.size() - off));
      while (r.next(t, p)) types.push_back(t);
    }
    EXPECT_EQ(types, (std::vector<char>{'I', 'O', 'W'})) << "cut " << cut;
    // The last call of next returns false without touching p, so p still holds the payload of the
    // 'W' message.
    EXPECT_EQ(p.size(), 300u);
  }
}

TEST(MediaLinkMessage, ZeroLengthBreaksTheStream) {
  link_msg_reader r;
  // A well-formed 'O' message follows the zero length; it must not come out, because the reader
  // gives up instead of looking for the next boundary.
  bytes b{0x00, 0x00, 0x00, 0x01, 'O'};
  r.feed(b.data(), b.size());
  char t;
  bytes p;
  EXPECT_FALSE(r.next(t, p));
  EXPECT_TRUE(r.broken());
}

TEST(MediaLinkTarget, DeviceStringsMapToDriverDeviceAndMode) {
  struct row {
    const char* text;
    bool ok;
    const char* driver;
    const char* device;
    int mode, fc;
  } rows[] = {
      {"serial,p,COM1:", true, "serial", "COM1", 0, 0},
      {"serial,a,COM2:fc", true, "serial", "COM2", 0, 1},
      {"xport,p,192.168.1.5:10001:", true, "xport", "192.168.1.5:10001", 0, 0},
      // The forms of the server's device list.
      {"serial,a,com3:", true, "serial", "com3", 0, 0},
      {"xport,a,192.168.1.5/10001:fc", true, "xport", "192.168.1.5/10001", 0, 1},
      {"capi_b,p,:", true, "capi", "b", 0, 0},
      {"capi_x31,a,dial:", true, "capi", "x31", 1, 0},
      {"usb_b,p,dial:", true, "usb", "b", 1, 0},
      {"usb_x31,p,:", true, "usb", "x31", 0, 0},
      {"modem,p,COM1:", false, "", "", 0, 0},
      {"serial,x,COM1:", false, "", "", 0, 0},
      {"serial,p,:", false, "", "", 0, 0},
      {"serial", false, "", "", 0, 0},
  };
  for (const auto& r : rows) {
    link_target t;
    ASSERT_EQ(link_target_parse(r.text, t), r.ok) << r.text;
    // For a refused string only the return value counts; what the parser left in t is not checked.
    if (!r.ok) continue;
    EXPECT_EQ(t.driver, r.driver) << r.text;
    EXPECT_EQ(t.device, r.device) << r.text;
    EXPECT_EQ(t.mode, r.mode) << r.text;
    EXPECT_EQ(t.flow_control, r.fc) << r.text;
  }
}

// One serial line whatever the case of its name: a second link cannot take
// "COM3" while "com3" is held.
TEST(MediaLinkTarget, SerialLineKeyIgnoresTheCase) {
  link_target lower, upper, net;
  ASSERT_TRUE(link_target_parse("serial,a,com3:", lower));
  ASSERT_TRUE(link_target_parse("serial,p,COM3:", upper));
  ASSERT_TRUE(link_target_parse("xport,a,pbx.example/10001:", net));
  EXPECT_EQ(link_interface_key(lower), link_interface_key(upper));
  // The key holds driver and device but not the middle field, so links that differ only in "a" or
  // "p" compete for the same interface.
  EXPECT_EQ(link_interface_key(net), "xport,pbx.example/10001");
}

TEST(MediaAccessCheck, OnlyCallersFromThisHost) {
  EXPECT_TRUE(socket_is_permitted("127.0.0.1", "127.0.0.1"));
  // Any 127.x peer passes whatever the local address is; other peers must equal it.
  EXPECT_TRUE(socket_is_permitted("127.0.0.2", "10.0.0.1"));
  EXPECT_TRUE(socket_is_permitted("10.0.0.7", "10.0.0.7"));
  EXPECT_FALSE(socket_is_permitted("10.0.0.8", "10.0.0.7"));
  EXPECT_FALSE(socket_is_permitted("", "10.0.0.7"));
}

TEST(MediaEvents, SignalReleasesWaiterAndWaitTimesOut) {
  sthread_event_t e;
  sthread_event_init(&e);
  EXPECT_EQ(sthread_event_wait(e, 20), 0);
  sthread_t t;
  // The signal may arrive before or during the wait below; both give 1, because the event
  // remembers it.
  ASSERT_TRUE(sthread_create(
      &t, [](void* a) { sthread_event_signal(static_cast<sthread_event_t>(a)); }, e));
  EXPECT_EQ(sthread_event_wait(e, 5000), 1);
  // Joining before the event is freed makes sure the thread has left sthread_event_signal.
  sthread_join(t);
  EXPECT_EQ(sthread_event_wait(e, 0), 0);  // auto-reset
  sthread_event_free(&e);
}

TEST(MediaSockets, PassiveTcpAddsPortBaseAndLoopbackOnly) {
  int base = nvtest::free_port_base();
  ASSERT_GT(base, 0);
  ip_portbase(base);
  int s = passive_TCP("10", 5, true);
  ASSERT_GE(s, 0);
  // The kernel completes the connection into the listen backlog, so connecting before
  // accept_socket works in a single thread.
  int c = connect_TCP("127.0.0.1", base + 10, 2000);
  EXPECT_GE(c, 0);
  int a = accept_socket(s);
  EXPECT_EQ(socket_peeraddr(a), "127.0.0.1");
  EXPECT_EQ(socket_localaddr(a), "127.0.0.1");
  close_socket(a);
  close_socket(c);
  close_socket(s);
  EXPECT_EQ(passive_TCP("x", 5), -1);
  ip_portbase(65530);
  EXPECT_EQ(passive_TCP("10", 5), -1);
  ip_portbase(0);
}

TEST(MediaLogging, LevelDecidesWhatIsWritten) {
  nvtest::temp_dir dir;
  std::string file = dir.path + "/t.log";
  nv_logger* l = logging_new(1, file.c_str());
  log_printf(l, 1, "one %i\n", 1);
  log_printf(l, 2, "two\n");
  // Closing the log before the file is read also ends the use of the folder, which dir removes
  // when the test returns.
  logging_delete(l);
  EXPECT_EQ(nvtest::read_file(file), "one 1\n");
}
