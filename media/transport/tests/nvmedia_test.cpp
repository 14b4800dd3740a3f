// nvmedia as a process: its command line, log switch, keep-alive service and
// the link end to end through its drivers to a raw-frame PBX peer. The test
// plays the server: link on port base + 1, keep-alive on port base + 10.
#include "platform/nvmedia_lib/tests/link_peer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <ifaddrs.h>
#include <netinet/in.h>

using nvtest::bytes;

namespace {

const std::string nvmedia_bin = NV_BINARY_DIR "/media/transport/nvmedia";

struct Nvmedia : ::testing::Test {
  nvtest::temp_dir tmp;
  std::string dir = tmp.path;
  int base = nvtest::free_port_base();
  nvtest::child proc;
  nvtest::raw_peer pbx;
  std::string control = dir + "/nv2032.ctl";

  void log_on() {
    FILE* f = std::fopen((dir + "/nvmedia.ini").c_str(), "w");
    std::fputs("1\n", f);
    std::fclose(f);
  }
  void start(std::vector<std::string> extra = {}, std::vector<std::string> env = {}) {
    std::vector<std::string> args{nvmedia_bin, "-p" + std::to_string(base)};
    args.insert(args.end(), extra.begin(), extra.end());
    env.push_back("NV2032_PBX=" + pbx.endpoint());
    env.push_back("NV2032_CONTROL=" + control);
    ASSERT_TRUE(proc.start(args, dir, env));
  }
  int k = -1;  // the keep-alive connection start_kept_alive opened
  // Starts nvmedia and opens its keep-alive connection k.
  void start_kept_alive(std::vector<std::string> extra = {}, std::vector<std::string> env = {}) {
    start(std::move(extra), std::move(env));
    k = keep_alive();
    ASSERT_GE(k, 0);
  }
  std::string log() { return nvtest::read_file(dir + "/nvmedia.log"); }
  bool log_has(const std::string& s, int timeout_ms = 5000) {
    return nvtest::wait_for([&] { return log().find(s) != std::string::npos; }, timeout_ms);
  }
  // The keep-alive connection; reads its first idle message.
  int keep_alive() {
    nvtest::link_client k;
    if (!k.connect_to(base + 10)) return -1;
    int fd = k.fd;
    k.fd = -1;
    return fd;
  }
  // The server stopping: "shutdown" on the keep-alive connection; the exit code.
  int shutdown_by_server(int fd, int timeout_ms = 5000) {
    write_TCP(fd, "shutdown", 8);
    int rc = proc.wait_exit(timeout_ms);
    close(fd);
    return rc;
  }
  static bool idle_message(int fd) {
    bytes got;
    bytes want{'p', 'i', 'p', 'i', '!', 0};
    return nvtest::read_until(
        fd, got, [&](const bytes& b) { return nvtest::contains(b, want); }, 4000);
  }
  bool emulator(const std::string& cmd) { return nvtest::unix_command(control, cmd).find("ok") != std::string::npos; }
  char answer(nvtest::link_client& l, bytes* payload = nullptr, int timeout_ms = 10000) {
    char t = 0;
    bytes p;
    if (!l.answer(t, p, timeout_ms)) return 0;
    if (payload) *payload = p;
    return t;
  }
};

// An IPv4 address of this host that is not a loopback address, or "".
std::string external_address() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return "";
  std::string out;
  for (ifaddrs* i = list; i && out.empty(); i = i->ifa_next) {
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
    char buf[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr, buf, sizeof buf);
    if (std::string(buf).rfind("127.", 0) != 0) out = buf;
  }
  freeifaddrs(list);
  return out;
}

}  // namespace

TEST_F(Nvmedia, ServicesListenOnLoopbackOnly) {
  std::string ext = external_address();
  if (ext.empty()) GTEST_SKIP() << "no address besides loopback";
  ASSERT_NO_FATAL_FAILURE(start_kept_alive());
  EXPECT_LT(connect_TCP(ext.c_str(), base + 10, 1000), 0);
  EXPECT_LT(connect_TCP(ext.c_str(), base + 1, 1000), 0);
  nvtest::link_client l;
  ASSERT_TRUE(l.connect_to(base + 1));
  l.send('P', "9600");
  char t = 0;
  bytes p;
  ASSERT_TRUE(l.answer(t, p));
  EXPECT_EQ(t, 'O');
  EXPECT_EQ(shutdown_by_server(k), 0);
}

TEST_F(Nvmedia, IdleMessagesUntilTheServerSaysShutdown) {
  ASSERT_NO_FATAL_FAILURE(start_kept_alive());
  EXPECT_TRUE(idle_message(k));
  EXPECT_TRUE(idle_message(k));
  EXPECT_EQ(shutdown_by_server(k), 0);
}

TEST_F(Nvmedia, ClosedKeepAliveEndsTheProgram) {
  ASSERT_NO_FATAL_FAILURE(start_kept_alive());
  ASSERT_TRUE(idle_message(k));
  close(k);
  EXPECT_EQ(proc.wait_exit(5000), 0);
}

// A port scan or any other local process after the server: the listener is
// closed behind the first caller, so a second one can neither talk to the
// watch nor end the program by closing.
TEST_F(Nvmedia, OnlyTheFirstKeepAliveCallerIsServed) {
  log_on();
  ASSERT_NO_FATAL_FAILURE(start_kept_alive());
  ASSERT_TRUE(idle_message(k));
  for (const char* said : {"", "hello"}) {
    int other = connect_TCP("127.0.0.1", base + 10, 1000);
    if (other >= 0) {
      if (*said) write_TCP(other, said, static_cast<int>(std::strlen(said)));
      close(other);
    }
    EXPECT_LT(other, 0) << "a second keep-alive caller was let in";
  }
  EXPECT_TRUE(idle_message(k));
  EXPECT_TRUE(idle_message(k));
  EXPECT_EQ(proc.wait_exit(0), -1) << "nvmedia ended";
  EXPECT_EQ(shutdown_by_server(k), 0);
}

TEST_F(Nvmedia, PortBaseWrittenApartIsAcceptedBadOnesRefused) {
  ASSERT_TRUE(proc.start({nvmedia_bin, "-p", std::to_string(base)}, dir));
  k = keep_alive();
  ASSERT_GE(k, 0);
  EXPECT_TRUE(idle_message(k));
  close(k);
  EXPECT_EQ(proc.wait_exit(5000), 0);
  for (auto bad : {std::vector<std::string>{nvmedia_bin, "-pabc"}, {nvmedia_bin, "-p"}, {nvmedia_bin, "-p70000"}}) {
    nvtest::child c;
    ASSERT_TRUE(c.start(bad, dir));
    EXPECT_EQ(c.wait_exit(5000), 2) << bad.back();
  }
}

// Either port taken: exit code 1, also when asked to go into the
// background (the ports are opened before it goes).
TEST_F(Nvmedia, ExitsWithFailureWhenItCannotListen) {
  ip_portbase(base);
  for (const char* port : {"1", "10"}) {
    for (std::vector<std::string> extra : {std::vector<std::string>{}, {"-b"}}) {
      int taken = passive_TCP(port, 1);
      ASSERT_GE(taken, 0);
      start(extra);
      EXPECT_EQ(proc.wait_exit(20000), 1) << port << " " << extra.size();
      close_socket(taken);
    }
  }
  ip_portbase(0);
}

TEST_F(Nvmedia, LogFileOnlyWhenTheIniSaysSo) {
  ASSERT_NO_FATAL_FAILURE(start_kept_alive());
  close(k);
  ASSERT_EQ(proc.wait_exit(5000), 0);
  EXPECT_NE(access((dir + "/nvmedia.log").c_str(), F_OK), 0);
  log_on();
  ASSERT_NO_FATAL_FAILURE(start_kept_alive());
  close(k);
  ASSERT_EQ(proc.wait_exit(5000), 0);
  std::string l = log();
  EXPECT_NE(l.find("media_master: master socket"), std::string::npos);
  EXPECT_NE(l.find("nvmedia: loaded nvmedia_serial.so"), std::string::npos);
  EXPECT_NE(l.find("media_master: shutdown request"), std::string::npos);
}

TEST_F(Nvmedia, TermSignalEndsTheProgram) {
  log_on();
  ASSERT_NO_FATAL_FAILURE(start_kept_alive());
  kill(proc.pid, SIGTERM);
  EXPECT_EQ(proc.wait_exit(5000), 0);
  EXPECT_NE(log().find("sighandler: term, shutting down!"), std::string::npos);
  close(k);
}

TEST_F(Nvmedia, BackgroundCopyServesAndEnds) {
  start({"-b"});
  EXPECT_EQ(proc.wait_exit(5000), 0);  // the foreground copy leaves at once
  k = keep_alive();
  ASSERT_GE(k, 0);
  EXPECT_TRUE(idle_message(k));
  write_TCP(k, "shutdown", 8);
  // the background copy ends and frees its ports
  EXPECT_TRUE(nvtest::wait_for([&] { return nvtest::port_free(base + 10) && nvtest::port_free(base + 1); }, 5000));
  close(k);
}

TEST_F(Nvmedia, CapiWithoutControllerReportsAnOpenError) {
  log_on();
  ASSERT_NO_FATAL_FAILURE(start_kept_alive());
  nvtest::link_client l;
  ASSERT_TRUE(l.connect_to(base + 1));
  l.send('I', "capi_b,p,:");
  bytes cause;
  ASSERT_EQ(answer(l, &cause), 'E');
  EXPECT_EQ(cause[0], step_open);
  EXPECT_TRUE(log_has("Error: ISDN-driver not installed"));
  EXPECT_TRUE(idle_message(k));  // still running
  EXPECT_EQ(shutdown_by_server(k), 0);
}

TEST_F(Nvmedia, UsbLinkEndToEndWithClearingAndReregistration) {
  log_on();
  ASSERT_NO_FATAL_FAILURE(start_kept_alive());
  nvtest::link_client l;
  ASSERT_TRUE(l.connect_to(base + 1));
  l.send('I', "usb_b,p,:");
  ASSERT_EQ(answer(l), 'O');
  ASSERT_TRUE(pbx.accept_one());
  auto exchange = [&](uint8_t blk) {
    bytes f = nvtest::pbx_frame(blk, 0x45, 3, {0x0D, 0x02});
    l.send('W', f);
    EXPECT_TRUE(pbx.expect(f));
    bytes r = nvtest::pbx_frame(blk, 0x46, 1, {0x03, 0x44});
    pbx.send(r);
    EXPECT_TRUE(l.received(bytes(r.begin() + 1, r.end())));
  };
  exchange(21);
  // the PBX side clears: the link hears 'D', a connect calls again
  pbx.drop();
  ASSERT_EQ(answer(l), 'D');
  l.send('C', "");
  ASSERT_EQ(answer(l), 'C');
  ASSERT_TRUE(pbx.accept_one());
  exchange(22);
  // a fatal controller error: 'D', then a connect registers again
  ASSERT_TRUE(emulator("fatal 1109"));
  ASSERT_EQ(answer(l), 'D');
  EXPECT_TRUE(log_has("usb: Fatal CAPI error detected"));
  l.send('C', "");
  ASSERT_EQ(answer(l), 'C');
  ASSERT_TRUE(pbx.accept_one());
  exchange(23);
  // the server stopping ends nvmedia well within its 10 seconds
  EXPECT_EQ(shutdown_by_server(k, 10000), 0);
}

TEST_F(Nvmedia, SerialLinkEndToEndOnAPseudoTerminal) {
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  grantpt(master);
  unlockpt(master);
  ASSERT_NO_FATAL_FAILURE(start_kept_alive({}, {std::string("NVMEDIA_COM1=") + ptsname(master)}));
  nvtest::link_client l;
  ASSERT_TRUE(l.connect_to(base + 1));
  l.send('I', "serial,p,COM1:");
  ASSERT_EQ(answer(l), 'O');
  bytes f = nvtest::pbx_frame(20, 0x41, 0);
  l.send('W', f);
  bytes got;
  EXPECT_TRUE(nvtest::read_until(
      master, got, [&](const bytes& b) { return nvtest::contains(b, f); }, 5000));
  bytes r = nvtest::pbx_frame(20, 0x41, 1, {5});
  ASSERT_EQ(write(master, r.data(), r.size()), static_cast<ssize_t>(r.size()));
  EXPECT_TRUE(l.received(r));
  EXPECT_EQ(shutdown_by_server(k), 0);
  close(master);
}

// One pseudo-terminal as COM1 for the serial driver.
struct pty {
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  pty() {
    if (master >= 0) {
      fcntl(master, F_SETFD, FD_CLOEXEC);  // nvmedia must not hold it open
      grantpt(master);
      unlockpt(master);
    }
  }
  ~pty() {
    if (master >= 0) close(master);
  }
  std::string env() const { return std::string("NVMEDIA_COM1=") + ptsname(master); }
};

TEST_F(Nvmedia, AnInterfaceHeldByOneLinkIsRefusedToAnother) {
  pty line;
  ASSERT_GE(line.master, 0);
  ASSERT_NO_FATAL_FAILURE(start_kept_alive({}, {line.env()}));
  nvtest::link_client first, second;
  ASSERT_TRUE(first.connect_to(base + 1));
  first.send('I', "serial,p,COM1:");
  ASSERT_EQ(answer(first), 'O');
  ASSERT_TRUE(second.connect_to(base + 1));
  second.send('I', "serial,p,COM1:");
  bytes cause;
  ASSERT_EQ(answer(second, &cause), 'E');
  EXPECT_EQ(cause, (bytes{step_open, cause_busy}));
  // nothing the second link writes reaches the line
  bytes f = nvtest::pbx_frame(20, 0x41, 0);
  bytes other = nvtest::pbx_frame(21, 0x42, 0);
  second.send('W', other);
  second.send('P', "9600");  // answered after the frame was handled
  ASSERT_EQ(answer(second), 'O');
  first.send('W', f);
  bytes got;
  ASSERT_TRUE(nvtest::read_until(
      line.master, got, [&](const bytes& b) { return nvtest::contains(b, f); }, 5000));
  EXPECT_FALSE(nvtest::contains(got, other));
  // released by the first link ('U'), the interface opens for the second
  first.send('U', "");
  ASSERT_EQ(answer(first), 'O');
  second.send('I', "serial,p,COM1:");
  EXPECT_EQ(answer(second), 'O');
  // and a link that goes away releases it as well
  close(second.fd);
  second.fd = -1;
  EXPECT_TRUE(nvtest::wait_for(
      [&] {
        nvtest::link_client again;
        if (!again.connect_to(base + 1)) return false;
        again.send('I', "serial,p,COM1:");
        return answer(again, nullptr, 2000) == 'O';
      },
      5000));
  EXPECT_EQ(shutdown_by_server(k), 0);
}

TEST_F(Nvmedia, LostLineIsLoggedOnceAndReported) {
  log_on();
  auto* line = new pty;
  ASSERT_GE(line->master, 0);
  ASSERT_NO_FATAL_FAILURE(start_kept_alive({}, {line->env()}));
  nvtest::link_client l;
  ASSERT_TRUE(l.connect_to(base + 1));
  l.send('I', "serial,p,COM1:");
  ASSERT_EQ(answer(l), 'O');
  delete line;  // the line goes away under the driver
  EXPECT_EQ(answer(l), 'D');
  EXPECT_TRUE(log_has("device lost (line lost"));
  EXPECT_TRUE(idle_message(k));  // the device-error tick has run: still one line
  std::string text = log();
  std::size_t first = text.find("device lost");
  EXPECT_EQ(text.find("device lost", first + 1), std::string::npos) << text;
  EXPECT_EQ(shutdown_by_server(k), 0);
}
