// The client control port of a real nvsock, driven by a plain TCP client.
#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "server/cti/nvctrl.h"
#include "server/cti/tests/ctrl_fixture.h"
#include "server/cti/tests/descriptor_fill.h"
#include "tools/testkit/shell.h"

using namespace cti_test;

namespace {

using ControlPort = server_fixture;

const std::string kAuthFailed = "err code=\"20\" info=\"authentification failed\"\n";

TEST_F(ControlPort, LoginTable) {
  ini_extra = "[app]\nbill=1\n";
  start(false);
  struct Case {
    const char* line;
    const char* answer;  // the whole first line, or its start when it ends in "*"
    bool closes;
  } cases[] = {
      {"ctianna:annapw",
       "ok id=\"nvsock\" version=\"3.3.20\" apps=\"|set||settings||bill|\" user=\"anna\" oem=\"olvek\" \n", false},
      {"jobanna:annapw", "ok *", false},
      {"stoanna:annapw", "ok *", false},
      {"cfganna:annapw", "ok *", false},
      {"bilanna:annapw", "ok *", false},
      {"disanna:annapw", "ok *", false},
      {"ctladmin:adminpw", "ok *", false},
      {"ctianna:wrong", kAuthFailed.c_str(), true},
      {"ctianna", kAuthFailed.c_str(), true},   // no colon: no password
      {"cti", kAuthFailed.c_str(), true},       // no user
      {"ctinopw:", kAuthFailed.c_str(), true},  // an account without password
      {"ctinobody:x", kAuthFailed.c_str(), true},
      {"cti#nvsock:", kAuthFailed.c_str(), true},  // the server's own sender name
      {"xyzanna:annapw", "err code=\"11\" info=\"invalid client type\"\n", true},
      {"xyzanna:wrong", kAuthFailed.c_str(), true},
      {"ses", "ok id=\"nvsock\" version=\"3.3.20\" apps=\"|set||bill|\" oem=\"olvek\" \n", false},
      {"sesanna:wrong", "ok id=\"nvsock\" version=\"3.3.20\" apps=\"|set||bill|\" user=\"anna\" oem=\"olvek\" \n",
       false},
      {"sesanna:annapw",
       "ok id=\"nvsock\" version=\"3.3.20\" apps=\"|set||settings||bill|\" user=\"anna\" oem=\"olvek\" \n", false},
  };
  int n = 0;
  for (const Case& c : cases) {
    // Each case from its own address, so failed logins do not add up.
    std::string source = "127.0.1." + std::to_string(++n);
    line_client cl;
    ASSERT_TRUE(cl.connect(port(), source.c_str()));
    std::string answer = cl.login(c.line);
    std::string expected = c.answer;
    if (expected.ends_with('*')) {
      EXPECT_EQ(answer.rfind(expected.substr(0, expected.size() - 1), 0), 0u) << c.line << " -> " << answer;
    } else {
      EXPECT_EQ(answer, expected) << c.line;
    }
    if (c.closes) {
      EXPECT_TRUE(cl.closed()) << c.line;
    }
  }
}

TEST_F(ControlPort, FailedLoginsAreLimitedPerAddress) {
  start(false);
  for (int i = 0; i < 5; ++i) {
    line_client c;
    ASSERT_TRUE(c.connect(port(), "127.0.2.1"));
    EXPECT_EQ(c.login("ctianna:guess" + std::to_string(i)), kAuthFailed);
  }
  line_client locked;
  ASSERT_TRUE(locked.connect(port(), "127.0.2.1"));
  EXPECT_EQ(locked.login("ctianna:annapw"), kAuthFailed);  // even the right password
  line_client other;
  ASSERT_TRUE(other.connect(port(), "127.0.2.2"));
  EXPECT_EQ(other.login("ctianna:annapw").rfind("ok ", 0), 0u);
}

TEST_F(ControlPort, LineAssemblyOverTheWire) {
  start(false);
  line_client c = client("ctlanna:annapw");
  // ctl lines from a user other than admin get no answer; logout answers.
  // Each case ends in "logout", and the first answer must be its "ok".
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"CR LF", "sessions\r\nlogout\r\n"},
      {"CR inside a line", "log\rout\n"},
      {"NUL drops the rest of the block", std::string("logout\n\0logout\n", 15)},
      {"1023 characters", std::string(1023, 's') + "\nlogout\n"},
  };
  for (const Case& k : cases) {
    ASSERT_TRUE(c.send(k.bytes));
    EXPECT_EQ(c.line(), "ok\n") << k.name;
    EXPECT_EQ(c.login("ctlanna:annapw").rfind("ok ", 0), 0u) << k.name;
  }
  // One character more: error 1, and the surplus starts the next line.
  ASSERT_TRUE(c.send(std::string(1024, 'z') + "\n"));
  EXPECT_EQ(c.line(), "err code=\"1\" info=\"request too long\"\n");
  // Lines split over several writes and pipelined in one.
  ASSERT_TRUE(c.send("log"));
  ASSERT_TRUE(c.send("out\nctlanna:annapw\nlogout\n"));
  EXPECT_EQ(c.line(), "ok\n");
  EXPECT_EQ(c.line().value_or("").rfind("ok ", 0), 0u);
  EXPECT_EQ(c.line(), "ok\n");
}

TEST_F(ControlPort, TooLongLineWhileWaitingForLoginKeepsWaiting) {
  start(false);
  line_client c;
  ASSERT_TRUE(c.connect(port()));
  // The characters after the 1023rd start the next line: here a login line.
  ASSERT_TRUE(c.send(std::string(1023, 'q') + "ctianna:annapw\n"));
  EXPECT_EQ(c.line(), "err code=\"1\" info=\"request too long\"\n");
  EXPECT_EQ(c.line().value_or("").rfind("ok ", 0), 0u);
}

TEST_F(ControlPort, InputBeyondTheRingIsHeldBackNotLost) {
  start(false);
  line_client c = client("ctladmin:adminpw");
  // 2,000 pipelined requests (far more than the 5,120-byte ring) sent in
  // one go: every one is answered, in order.
  std::string burst;
  for (int i = 0; i < 2000; ++i) burst += "sessions\n";
  ASSERT_TRUE(c.send(burst));
  int answered = 0;
  for (int i = 0; i < 2000; ++i) {
    auto l = c.line();
    ASSERT_TRUE(l) << "after " << answered;
    if (*l == "sessions:\n") ++answered;
  }
  EXPECT_EQ(answered, 2000);
}

// A script piped into the port (socat sends the lines, then closes its
// sending side): every complete line is answered before the connection
// ends; the unfinished last one is not.
TEST_F(ControlPort, LinesSentBeforeTheClientsCloseAreAllAnswered) {
  start(false);
  const std::string out = nvtest::shell_output(
      "printf 'ctlanna:annapw\\nlogout\\nctlanna:annapw\\nsessions\\nlogout\\nlogout' | timeout 30 socat -t 20 - "
      "TCP:127.0.0.1:" +
      std::to_string(port()));
  std::vector<std::string> lines;
  for (std::size_t at = 0, end; (end = out.find('\n', at)) != std::string::npos; at = end + 1)
    lines.push_back(out.substr(at, end - at));
  ASSERT_EQ(lines.size(), 4u) << out;
  EXPECT_EQ(lines[0].rfind("ok ", 0), 0u) << out;
  EXPECT_EQ(lines[1], "ok");
  EXPECT_EQ(lines[2].rfind("ok ", 0), 0u) << out;
  EXPECT_EQ(lines[3], "ok");  // "sessions" from anna has no answer
}

TEST_F(ControlPort, QuitAndLogout) {
  start(false);
  line_client c = client("disanna:annapw");
  ASSERT_TRUE(c.send("logout\n"));
  EXPECT_EQ(c.line(), "ok\n");
  EXPECT_EQ(c.login("ses").rfind("ok ", 0), 0u);  // another service
  ASSERT_TRUE(c.send("quit\n"));
  EXPECT_TRUE(c.closed());
  EXPECT_EQ(c.pending(), "");
}

TEST_F(ControlPort, SessionsForAdminOnly) {
  start(false);
  line_client admin = client("ctladmin:adminpw");
  ASSERT_TRUE(admin.send("sessions\n"));
  EXPECT_EQ(admin.line(), "sessions:\n");
  line_client anna = client("ctlanna:annapw");
  ASSERT_TRUE(anna.send("sessions\nlogout\n"));
  EXPECT_EQ(anna.line(), "ok\n");
}

TEST_F(ControlPort, WebmaskRefusesOtherAddressesWithoutReply) {
  cfg_extra = "[security]\nwebmask=127.0.0.1\n";
  start(false);
  line_client outside;
  ASSERT_TRUE(outside.connect(port(), "127.0.0.2"));
  outside.send("ctianna:annapw\n");
  EXPECT_TRUE(outside.closed());
  EXPECT_EQ(outside.pending(), "");
  line_client inside = client("ctianna:annapw", "127.0.0.1");
}

TEST_F(ControlPort, JobLinesCheckRightsAndWaitForTheResult) {
  start(false);
  line_client anna = client("jobanna:annapw");
  ASSERT_TRUE(anna.send("create num=\"1\" job1=\"job_func 0 x\"\n"));
  EXPECT_EQ(anna.line(), "err code=\"13\" info=\"access denied\"\n");
  ASSERT_TRUE(anna.send("progress nr=\"77\"\n"));
  EXPECT_EQ(anna.line(), "err code=\"4\"\n");
  line_client admin = client("jobadmin:adminpw");
  ASSERT_TRUE(admin.send("create num=\"0\"\n"));
  EXPECT_EQ(admin.line(), "err code=\"2\"\n");
  // cancel has no answer from the runner: the connection does not wait for one.
  ASSERT_TRUE(admin.send("cancel nr=\"77\"\nprogress nr=\"77\"\n"));
  EXPECT_EQ(admin.line(), "err code=\"4\"\n");
}

TEST_F(ControlPort, BillLinesNeedTheBillRight) {
  start(false);
  line_client bob = client("bilbob:bobpw");
  ASSERT_TRUE(bob.send("info pool=\"local\"\n"));
  EXPECT_EQ(bob.line(), "err code=\"13\" info=\"access denied\"\n");
}

// The port offers no first-use step: a password-less administrator does not
// log in here whatever it sends, and its file keeps no password; its first
// password is set at the web login only.
TEST_F(ControlPort, AdminWithoutPasswordNeverLogsInHere) {
  users_xml = "<users><user><name>admin</name><number>1</number><right name=\"admin\">1</right></user></users>";
  start(false);
  for (const char* line : {"ctladmin:", "ctladmin:fresh-secret", "ctiadmin:fresh-secret"}) {
    line_client c;
    ASSERT_TRUE(c.connect(port()));
    EXPECT_EQ(c.login(line), kAuthFailed) << line;
  }
  std::string users = read("users.xml");
  EXPECT_EQ(users.find("password_hash"), std::string::npos) << users;
  EXPECT_EQ(users.find("fresh-secret"), std::string::npos);
}

// A flood of idle connections from many addresses, many times the port's
// share for connections not logged in (the total derived from the
// descriptor limit, halved): desktops that log in meanwhile get in and
// keep their connections while the flood holds at most its share; only a
// port full of logged-in connections closes a caller at once, and logs it.
TEST_F(ControlPort, AFloodOfIdleConnectionsLeavesRoomForLogins) {
  start(false, 256);
  ASSERT_TRUE(wait_log("nvctrl: alive: 0")) << "the start's probe connection is gone\n" << log();
  const std::size_t total = nv::ctrl_connection_total(256);
  std::vector<line_client> flood, desktops;
  for (int round = 0; round < 3; ++round) {
    for (std::size_t i = 0; i < total; ++i) {
      flood.emplace_back();
      ASSERT_TRUE(flood.back().connect(port(), ("127.0.2." + std::to_string(1 + i % 40)).c_str())) << i;
    }
    desktops.push_back(client("ctiadmin:adminpw", ("127.0.0." + std::to_string(90 + round)).c_str()));
  }
  for (line_client& d : desktops) {
    ASSERT_TRUE(d.send("ping\n"));
    EXPECT_EQ(d.line().value_or("").rfind("ping_ok", 0), 0u);
  }
  auto open_flood = [&] {
    return std::count_if(flood.begin(), flood.end(), [](line_client& c) { return !c.closed(0); });
  };
  for (int i = 0; i < 500 && open_flood() > static_cast<long>(total / 2); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_LE(open_flood(), static_cast<long>(total / 2));
  flood.clear();
  while (desktops.size() < total)
    desktops.push_back(client("ctiadmin:adminpw", ("127.0.0." + std::to_string(100 + desktops.size() % 8)).c_str()));
  line_client late;
  ASSERT_TRUE(late.connect(port(), "127.0.0.74"));
  EXPECT_TRUE(late.closed(5000)) << "beyond the total";
  EXPECT_TRUE(wait_log("nvctrl: connection from 127.0.0.74 refused: the port holds " + std::to_string(total) +
                       " connections already"))
      << log();
  desktops.front() = line_client();
  EXPECT_TRUE(wait_log("nvctrl: alive: " + std::to_string(total - 1))) << log();
  client("ctiadmin:adminpw", "127.0.0.74");
  EXPECT_TRUE(server_alive());
}

// Callers accepted in a burst, faster than the connections ended for them
// close, leave a login a descriptor of the reserve the port keeps for the
// other services: it takes the place of a connection not logged in, whose
// descriptor goes with it, instead of being refused. Here web callers take
// every descriptor below the reserve.
TEST_F(ControlPort, ALoginOnADescriptorOfTheReserveTakesAnIdleConnectionsPlace) {
  start(false, 256);
  ASSERT_TRUE(wait_log("nvctrl: alive: 0")) << log();
  const int idle = 8;
  std::vector<line_client> flood(idle);
  for (int i = 0; i < idle; ++i) ASSERT_TRUE(flood[i].connect(port(), ("127.0.2." + std::to_string(1 + i)).c_str()));
  // Accepted after the start's probe connection.
  auto accepted = [&] {
    const std::string text = log(), line = "nvctrl: accept connection: ";
    int n = 0;
    for (std::size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
    return n - 1;
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (accepted() < idle && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_EQ(accepted(), idle) << log();
  web_callers web;
  ASSERT_TRUE(web.take_below_reserve(pid, base + 80, 256)) << "the web callers were not all taken";
  line_client desktop = client("ctiadmin:adminpw", "127.0.0.90");
  ASSERT_TRUE(desktop.send("ping\n"));
  EXPECT_EQ(desktop.line().value_or("").rfind("ping_ok", 0), 0u);
  EXPECT_TRUE(wait_log("nvctrl: connection from 127.0.2.8 closed: not logged in while the port was full")) << log();
  EXPECT_TRUE(flood.back().closed(5000));
  for (int i = 0; i + 1 < idle; ++i) EXPECT_FALSE(flood[i].closed(0)) << i;
}

TEST_F(ControlPort, AcceptFailuresDoNotStopTheServer) {
  start(false, 32);
  line_client admin = client("ctladmin:adminpw");
  // Web callers take the descriptors the control port leaves to the other
  // services, then control-port callers come beyond the server's
  // descriptor limit (connects that do not wait).
  std::vector<int> callers;
  for (int i = 0; i < 32; ++i) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(i < 16 ? base + 80 : port()));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    callers.push_back(fd);
  }
  EXPECT_TRUE(wait_log("smtecho: could not accept connection")) << log();
  // The server runs on and serves its clients while callers cannot be taken.
  ASSERT_TRUE(admin.send("sessions\n"));
  EXPECT_EQ(admin.line(), "sessions:\n");
  EXPECT_TRUE(server_alive());
  stop_server();  // while the callers are still there
  for (int fd : callers) ::close(fd);
}

}  // namespace
