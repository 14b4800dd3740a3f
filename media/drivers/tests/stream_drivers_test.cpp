// The serial and network drivers, loaded as modules and driven through the
// link server comm_master as nvmedia does.
#include "platform/nvmedia_lib/nvmedia_lib.h"
#include "platform/nvmedia_lib/tests/link_peer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <sys/socket.h>

using nvtest::bytes;

namespace {

// Each test gets its own socket pair: comm_master serves one end in a thread, and the test plays
// the server on the other. The driver modules are loaded once for the whole suite.
struct MediaStreamDrivers : ::testing::Test {
  sthread_t server = nullptr;
  std::unique_ptr<nvtest::link_client> link;

  static void SetUpTestSuite() {
    setenv("NVMEDIA_DRIVER_PATH", NV_BINARY_DIR "/media/transport", 1);
    driver_module_init();
    ASSERT_NE(driver_module_load("nvmedia_serial"), nullptr);
    ASSERT_NE(driver_module_load("nvmedia_xport"), nullptr);
  }
  static void TearDownTestSuite() { driver_module_unload_all(); }

  void SetUp() override {
    shutdown_reset();
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    link = std::make_unique<nvtest::link_client>(sv[1]);
    // The socket number itself travels in the pointer argument, so no variable has to outlive this
    // call.
    ASSERT_TRUE(sthread_create(&server, comm_master, reinterpret_cast<void*>(static_cast<intptr_t>(sv[0]))));
  }
  void TearDown() override {
    link.reset();  // the link thread ends when its peer leaves
    sthread_join(server);
  }
  // Returns the letter of the next answer, or 0 when none came, which matches none of the expected
  // letters and so fails the comparison.
  char answer(bytes* payload = nullptr) {
    char t = 0;
    bytes p;
    if (!link->answer(t, p)) return 0;
    if (payload) *payload = p;
    return t;
  }
};

// A pseudo-terminal whose slave side is the "serial port".
struct pty {
  int master = -1;
  std::string slave;
  pty() {
    master = posix_openpt(O_RDWR | O_NOCTTY);
    grantpt(master);
    unlockpt(master);
    slave = ptsname(master);
  }
  ~pty() { close(master); }
};

}  // namespace

TEST_F(MediaStreamDrivers, SerialLinePassesFramesBothWays) {
  pty p;
  // Must be set before the open: serial_device_path looks the variable up by the digits after COM
  // and would otherwise return /dev/ttyS6.
  setenv("NVMEDIA_COM7", p.slave.c_str(), 1);
  link->send('I', "serial,p,COM7:");
  ASSERT_EQ(answer(), 'O');
  bytes f = nvtest::pbx_frame(21, 0x45, 3, {0x0D});
  link->send('W', f);
  bytes got;
  // The stream keeps no message boundaries, so the frame is searched for in all that has been read
  // so far.
  EXPECT_TRUE(nvtest::read_until(
      p.master, got, [&](const bytes& b) { return nvtest::contains(b, f); }, 5000));
  bytes r = nvtest::pbx_frame(22, 0x46, 1);
  ASSERT_EQ(write(p.master, r.data(), r.size()), static_cast<ssize_t>(r.size()));
  EXPECT_TRUE(link->received(r));
  // The line is still up, so stream_connect returns 1 without opening it again.
  link->send('C', "");
  EXPECT_EQ(answer(), 'C');
  link->send('P', "115200");
  EXPECT_EQ(answer(), 'O');
  link->send('U');
  EXPECT_EQ(answer(), 'O');
}

// The port names the server's device list writes ("com3") open the same
// line as "COM3".
TEST_F(MediaStreamDrivers, SerialPortNamesInAnyCase) {
  pty p;
  setenv("NVMEDIA_COM3", p.slave.c_str(), 1);
  // All three spellings leave the digit 3 after the prefix, so they read the same variable and
  // reach the same pty.
  for (const char* open : {"serial,a,com3:", "serial,p,Com3:fc", "serial,a,COM3:"}) {
    link->send('I', open);
    ASSERT_EQ(answer(), 'O') << open;
    bytes f = nvtest::pbx_frame(21, 0x45, 3, {0x0D});
    link->send('W', f);
    bytes got;
    EXPECT_TRUE(nvtest::read_until(
        p.master, got, [&](const bytes& b) { return nvtest::contains(b, f); }, 5000))
        << open;
    link->send('U');
    ASSERT_EQ(answer(), 'O') << open;
  }
}

TEST_F(MediaStreamDrivers, UnknownPortAndDeviceStringGiveErrors) {
  bytes cause;
  // Each name fails in the driver's own parsing: LPT1 lacks the COM prefix, com has no number, x
  // is not a decimal port, and nothing follows the last slash. The open callback returns -1 and
  // stream_open sets the error to 1, the second byte of the expected cause.
  for (const char* bad : {"serial,p,LPT1:", "serial,p,com:", "xport,a,127.0.0.1/x:", "xport,a,127.0.0.1/:"}) {
    link->send('I', bad);
    ASSERT_EQ(answer(&cause), 'E') << bad;
    EXPECT_EQ(cause, (bytes{step_open, 1})) << bad;
  }
  // No loaded driver goes by this name, so the cause differs from that of a driver which could not
  // open its port.
  link->send('I', "nothing,p,x:");
  ASSERT_EQ(answer(&cause), 'E');
  EXPECT_EQ(cause, (bytes{step_open, cause_no_device}));
  // None of the opens above succeeded, so there is no device to connect.
  link->send('C', "123");
  ASSERT_EQ(answer(&cause), 'E');
  EXPECT_EQ(cause, (bytes{step_connect, cause_no_device}));
  link->send('P', "fast");
  EXPECT_EQ(answer(), 'E');
  link->send('D');
  EXPECT_EQ(answer(), 'D');
}

// The device list's form of an adapter: its address, "/", its port.
TEST_F(MediaStreamDrivers, NetworkAdapterAtTheListsAddressForm) {
  nvtest::raw_peer adapter;
  link->send('I', "xport,a,127.0.0.1/" + std::to_string(adapter.port) + ":fc");
  ASSERT_EQ(answer(), 'O');
  // Accepting after the answer works because the kernel completes the TCP connection on the
  // listening socket before accept is called.
  ASSERT_TRUE(adapter.accept_one());
  bytes f = nvtest::pbx_frame(21, 0x45, 3);
  link->send('W', f);
  EXPECT_TRUE(adapter.expect(f));
}

TEST_F(MediaStreamDrivers, NetworkAdapterOverTcp) {
  nvtest::raw_peer adapter;
  link->send('I', "xport,p," + adapter.endpoint() + ":");
  ASSERT_EQ(answer(), 'O');
  ASSERT_TRUE(adapter.accept_one());
  bytes f = nvtest::pbx_frame(21, 0x45, 3);
  link->send('W', f);
  EXPECT_TRUE(adapter.expect(f));
  bytes r = nvtest::pbx_frame(22, 0x46, 1, {1, 2});
  adapter.send(r);
  EXPECT_TRUE(link->received(r));
  // the adapter going away is reported as one disconnect; a connect opens again
  adapter.drop();
  // The reader gets 0 bytes from the closed connection, reports the loss and ends.
  EXPECT_EQ(answer(), 'D');
  char t;
  bytes p;
  // The reader has returned after its single report, so the link must stay silent for the whole
  // wait.
  EXPECT_FALSE(link->next(t, p, 1500));
  // The old descriptor is still held but marked lost, so stream_connect closes it and dials anew;
  // hence the second accept below.
  link->send('C', "");
  ASSERT_EQ(answer(), 'C');
  ASSERT_TRUE(adapter.accept_one());
  // Sending the frame once more shows that writes use the new descriptor.
  link->send('W', f);
  EXPECT_TRUE(adapter.expect(f));
}
