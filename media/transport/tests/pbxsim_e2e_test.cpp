// The media transport in front of the simulated PBX: nvmedia with the USB
// driver and its emulated controller, and with the serial driver on the
// simulator's pseudo-terminal. The test plays the server.
#include "platform/nvmedia_lib/tests/link_peer.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using nvtest::bytes;

namespace {

const std::string nvmedia_bin = NV_BINARY_DIR "/media/transport/nvmedia";
const std::string pbxsim_bin = NV_BINARY_DIR "/tools/pbxsim/pbxsim";
const bytes date_time{0x0B, 0x10, 0xCA, 0x00, 0x00, 0x1A, 0x0C, 0x10, 0x0A, 0x0B, 0x0C, 0x00};

// Opcodes of the complete frames in a byte stream.
std::vector<int> opcodes(const bytes& s) {
  std::vector<int> out;
  for (size_t i = 0; i + 5 < s.size(); ++i) {
    if (s[i] != 0x03 || s[i + 1] != 0x02) continue;
    size_t j = i + 3;  // after the block number: the check value, maybe escaped
    if (s[j] == 0x0C) ++j;
    ++j;
    if (j < s.size()) out.push_back(s[j] == 0x0C && j + 1 < s.size() ? 0x100 : s[j]);
    i = j;
  }
  return out;
}

struct NvmediaWithPbxsim : ::testing::Test {
  nvtest::temp_dir tmp;
  std::string dir = tmp.path;
  std::string ctl = dir + "/pbxsim.ctl";
  int base = nvtest::free_port_base();
  nvtest::child sim, media;
  int keep = -1;
  nvtest::link_client link;

  void SetUp() override {
    struct stat st {};
    if (stat(pbxsim_bin.c_str(), &st) != 0) GTEST_SKIP() << "no pbxsim in this build";
  }
  void TearDown() override {
    if (keep >= 0) {
      write_TCP(keep, "shutdown", 8);
      EXPECT_EQ(media.wait_exit(10000), 0);
      close(keep);
    }
  }
  bool start_sim(const std::vector<std::string>& front) {
    std::vector<std::string> args{pbxsim_bin, "--no-media", "--control", ctl};
    args.insert(args.end(), front.begin(), front.end());
    if (!sim.start(args, dir)) return false;
    return nvtest::wait_for([&] { return nvtest::unix_command(ctl, "status").find("model=") != std::string::npos; },
                            10000);
  }
  bool start_media(const std::vector<std::string>& env) {
    if (!media.start({nvmedia_bin, "-p" + std::to_string(base)}, dir, env)) return false;
    nvtest::link_client k;
    if (!k.connect_to(base + 10)) return false;
    keep = k.fd;
    k.fd = -1;
    return link.connect_to(base + 1);
  }
  char answer() {
    char t = 0;
    bytes p;
    return link.answer(t, p, 10000) ? t : 0;
  }
  // Collects 'R' bytes until a frame of the opcode arrived.
  bool frame_with(int opcode, int seconds = 10) {
    bytes all;
    char t;
    bytes p;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
      auto ops = opcodes(all);
      if (std::find(ops.begin(), ops.end(), opcode) != ops.end()) return true;
      if (!link.next(t, p, 1000)) continue;
      if (t == 'R') all.insert(all.end(), p.begin(), p.end());
    }
    return false;
  }
  // A version request, repeated on time-out as the framer does.
  bool version_exchange(uint8_t block) {
    for (int attempt = 0; attempt < 3; ++attempt) {
      link.send('W', nvtest::pbx_frame(block, 0x20, 1, date_time));
      if (frame_with(0x20, 3)) return true;
    }
    return false;
  }
};

}  // namespace

TEST_F(NvmediaWithPbxsim, UsbDriverThroughTheEmulatedController) {
  int raw_port = nvtest::free_port_base() + 1;
  ASSERT_TRUE(start_sim({"--raw-tcp", std::to_string(raw_port)}));
  ASSERT_TRUE(start_media({"NV2032_PBX=127.0.0.1:" + std::to_string(raw_port)}));
  link.send('I', "usb_b,p,:");
  ASSERT_EQ(answer(), 'O');
  EXPECT_TRUE(version_exchange(20));
  EXPECT_NE(nvtest::unix_command(ctl, "cti-record S 11 22 33").find("ok"), std::string::npos);
  EXPECT_TRUE(frame_with(0x72));
  // the PBX hangs up: the link hears 'D', a connect calls again
  EXPECT_NE(nvtest::unix_command(ctl, "hangup").find("ok"), std::string::npos);
  ASSERT_EQ(answer(), 'D');
  link.send('C', "");
  ASSERT_EQ(answer(), 'C');
  EXPECT_TRUE(version_exchange(20));
}

TEST_F(NvmediaWithPbxsim, SerialDriverOnThePseudoTerminal) {
  std::string tty = dir + "/tty";
  ASSERT_TRUE(start_sim({"--pty", tty}));
  ASSERT_TRUE(start_media({"NVMEDIA_COM2=" + tty}));
  link.send('I', "serial,p,COM2:");
  ASSERT_EQ(answer(), 'O');
  EXPECT_TRUE(version_exchange(20));
  EXPECT_NE(nvtest::unix_command(ctl, "cti-record S 11 22 33").find("ok"), std::string::npos);
  EXPECT_TRUE(frame_with(0x72));
}
