// The CTI hub of a real nvsock between the simulated PBX and control-port
// clients.
#include <string>

#include "server/cti/nvcti.h"
#include "server/cti/tests/ctrl_fixture.h"

using namespace cti_test;

namespace {

using CtiHub = server_fixture;

TEST_F(CtiHub, RequestsBecomeCtiFramesAtThePbx) {
  start();
  wait_link();
  line_client admin = client("ctiadmin:adminpw");
  ASSERT_TRUE(admin.send("login_req user=\"00\"\n"));
  EXPECT_EQ(admin.line(), "ok\n");
  ASSERT_TRUE(wait_cti_command("P00DIAL20010"));
  // The whole frame data: the length byte (text + 1), the text and a NUL.
  bool exact = false;
  for (const auto& e : pbx->log().snapshot())
    if (e.opcode == 0x72 &&
        e.data == pbxsim::Bytes{0x0D, 'P', '0', '0', 'D', 'I', 'A', 'L', '2', '0', '0', '1', '0', 0})
      exact = true;
  EXPECT_TRUE(exact);
  struct Case {
    const char* line;
    const char* command;
  } cases[] = {
      {"setup_req user=\"21\" prefix=\"0\" number=\"123\"", "P21DIAL0123"},
      {"disconnect_req user=\"21\" cause=\"7\"", "P21DIAL210507"},
      {"raw_out o1=\"21\" o2=\"21010\"", "P21DIAL21010"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(admin.send(std::string(c.line) + "\n"));
    EXPECT_EQ(admin.line(), "ok\n") << c.line;
    EXPECT_TRUE(wait_cti_command(c.command)) << c.line;
  }
  ASSERT_TRUE(admin.send("setup_req user=\"21\" number=\"123\"\nbogus\n"));
  EXPECT_EQ(admin.line(), "err code=\"12\" info=\"Prefix invalid\"\n");
  EXPECT_EQ(admin.line(), "err code=\"12\" info=\"invalid request name\"\n");  // the hub goes on after a refusal
}

TEST_F(CtiHub, ExtensionRequestsNeedTheUsersRights) {
  start();
  wait_link();
  struct Case {
    const char* login;
    const char* extension;
    bool allowed;
  } cases[] = {
      {"ctianna:annapw", "21", true},  // her phone
      {"ctianna:annapw", "22", false}, {"ctibob:bobpw", "22", true},
      {"ctibob:bobpw", "23", true},  // the extension he dials for
      {"ctibob:bobpw", "21", false},   {"ctiadmin:adminpw", "99", true},
  };
  // Extension fields are digits only: "21x" and " 21" are not anna's 21.
  line_client anna = client("ctianna:annapw");
  for (const char* user : {"21x", " 21"}) {
    ASSERT_TRUE(anna.send(std::string("setup_req user=\"") + user + "\" prefix=\"0\" number=\"123\"\n"));
    EXPECT_EQ(anna.line(), "err code=\"12\" info=\"Parse error\"\n") << user;
  }
  for (const auto& e : pbx->log().snapshot())
    EXPECT_EQ(std::string(e.data.begin(), e.data.end()).find("DIAL0123"), std::string::npos);
  for (const Case& c : cases) {
    line_client cl = client(c.login);
    ASSERT_TRUE(cl.send(std::string("raw_out o1=\"") + c.extension + "\" o2=\"5\"\n"));
    EXPECT_EQ(cl.line(), c.allowed ? "ok\n" : "err code=\"12\" info=\"access denied\"\n")
        << c.login << " " << c.extension;
  }
}

TEST_F(CtiHub, RawClientsGetRecordsAndTheVersionFlipIsKept) {
  // Without the CTI manager plain clients get no event lines or lists.
  ini_extra = "ctimanager=0\n";
  start();
  wait_link();
  line_client raw = client("ctianna:annapw");
  line_client plain = client("ctibob:bobpw");
  ASSERT_TRUE(raw.send("raw\n"));
  EXPECT_EQ(raw.line(), "ok\n");
  pbx->command("cti-record S 11 0301234567 ring");
  EXPECT_EQ(raw.line(), "raw_in i1=\"11\" i2=\"0301234567\" i3=\"ring\" \n");
  ASSERT_TRUE(plain.send("ping\n"));  // the plain client got no raw line before its answer
  EXPECT_EQ(plain.line(), "ping_ok cti=\"1\" \n");
  pbx->command("cti-record X 0021 x conn");
  EXPECT_EQ(raw.line(), "raw_ix i1=\"0021\" i2=\"x\" i3=\"conn\" \n");
  EXPECT_NE(read("nvsock.ini").find("ver=3"), std::string::npos);
  // Version 3 writes the user with four digits.
  line_client admin = client("ctiadmin:adminpw");
  ASSERT_TRUE(admin.send("setup_req user=\"21\" prefix=\"0\" number=\"123\"\n"));
  EXPECT_EQ(admin.line(), "ok\n");
  EXPECT_TRUE(wait_cti_command("P0021DIAL0123"));
  ASSERT_TRUE(raw.send("diff\ndis_comp\n"));
  EXPECT_EQ(raw.line(), "ok\n");
  EXPECT_EQ(raw.line(), "ok\n");
}

// Records sent back to back queue up behind each other in nvsock and go out
// together: every raw client still gets each of them once and in order, and
// the call manager still handles each (its event lines in the same order).
TEST_F(CtiHub, BurstOfRecordsReachesEveryClientInOrder) {
  start();
  wait_link();
  line_client raw1 = client("ctianna:annapw");
  line_client raw2 = client("ctibob:bobpw");
  line_client events = client("ctiadmin:adminpw");
  for (line_client* c : {&raw1, &raw2}) {
    ASSERT_TRUE(c->send("raw\n"));
    ASSERT_EQ(c->line(), "ok\n");
  }
  ASSERT_TRUE(events.send("diff\n"));
  ASSERT_EQ(events.line(), "ok\n");
  constexpr int kRecords = 300;
  std::string script;
  for (int i = 0; i < kRecords; ++i) script += "cti-record S 1030" + std::to_string(i) + " 21 ring;";
  ASSERT_EQ(pbx->command(script), "ok");
  for (line_client* c : {&raw1, &raw2}) {
    for (int i = 0; i < kRecords; ++i)
      ASSERT_EQ(c->line(20000).value_or("<none>\n"),
                "raw_in i1=\"1030" + std::to_string(i) + "\" i2=\"21\" i3=\"ring\" \n")
          << i;
    ASSERT_TRUE(c->send("ping\n"));  // nothing more came before the answer
    EXPECT_EQ(c->line(), "ping_ok cti=\"1\" \n");
  }
  int seen = 0;
  while (seen < kRecords) {
    std::optional<std::string> l = events.line(20000);
    ASSERT_TRUE(l) << "incoming calls seen: " << seen;
    if (!l->starts_with("incomingcall ")) continue;
    ASSERT_EQ(*l, "incomingcall from=\"030" + std::to_string(seen) + "\" to=\"21,\" line=\"ring\" internal=\"0\" \n");
    ++seen;
  }
}

TEST_F(CtiHub, MalformedRecordEndsItsSignalOnly) {
  start();
  wait_link();
  line_client raw = client("ctianna:annapw");
  ASSERT_TRUE(raw.send("raw\n"));
  EXPECT_EQ(raw.line(), "ok\n");
  // A good record "11", "22", "ab", then one whose first field claims 90 bytes.
  pbx->command(
      "cti 2 0C434953023131023232026162"
      "0C4349535A3131023232026162");
  EXPECT_EQ(raw.line(), "raw_in i1=\"11\" i2=\"22\" i3=\"ab\" \n");
  pbx->command("cti-record S 12 0301 ring");
  EXPECT_EQ(raw.line(), "raw_in i1=\"12\" i2=\"0301\" i3=\"ring\" \n");
  EXPECT_TRUE(wait_log("CTI signal cut short")) << log();
}

TEST_F(CtiHub, RoutingBetweenClients) {
  start(false);
  line_client anna = client("ctianna:annapw", "127.0.0.1");
  line_client bob = client("ctibob:bobpw", "127.0.0.2");
  line_client dis = client("disanna:annapw", "127.0.0.3");
  ASSERT_TRUE(dis.send("*|hello\n"));
  EXPECT_EQ(anna.line(), "||@anna|*|hello\n");
  EXPECT_EQ(bob.line(), "||@anna|*|hello\n");
  ASSERT_TRUE(dis.send("@bob|for bob\n#127.0.0.2@bob|by host\n"));
  EXPECT_EQ(bob.line(), "||@anna|@bob|for bob\n");
  EXPECT_EQ(bob.line(), "||@anna|#127.0.0.2@bob|by host\n");
  // "#" with a host only: the receiver must be the sender's own user.
  ASSERT_TRUE(dis.send("#127.0.0.2|nobody\n"));
  EXPECT_EQ(dis.line(), "err code=\"12\" info=\"invalid receiver!\"\n");
  // A plain host target: the text alone, to the sender's own client there.
  ASSERT_TRUE(dis.send("127.0.0.1|plain text\n"));
  EXPECT_EQ(anna.line(), "plain text\n");
  ASSERT_TRUE(dis.send("no bar here\n"));
  EXPECT_EQ(dis.line(), "err code=\"12\" info=\"invalid receiver!\"\n");
  // A logged-out client receives nothing more.
  ASSERT_TRUE(bob.send("logout\n"));
  EXPECT_EQ(bob.line(), "ok\n");
  ASSERT_TRUE(dis.send("*|again\n"));
  EXPECT_EQ(anna.line(), "||@anna|*|again\n");
  ASSERT_TRUE(bob.send("ctibob:bobpw\n"));
  EXPECT_EQ(bob.line().value_or("").rfind("ok ", 0), 0u);
}

// Lines a dispatcher sends in one write go to the hub in runs: every line
// still has its own answer in its order, a receiver gets its lines whole and
// in order, and a logout after them is answered after all of theirs.
TEST_F(CtiHub, RunOfDispatchedLinesAnsweredLineByLine) {
  start(false);
  line_client bob = client("ctibob:bobpw", "127.0.0.2");
  line_client dis = client("disanna:annapw", "127.0.0.3");
  std::string run;
  for (int i = 0; i < 150; ++i)
    run += (i == 40 || i == 120 ? "#10.9.9.9@bob|lost " : "#127.0.0.2@bob|part ") + std::to_string(i) + "\n";
  ASSERT_TRUE(dis.send(run + "logout\n"));
  for (int i = 0; i < 150; ++i) {
    if (i == 40 || i == 120) continue;
    EXPECT_EQ(bob.line(), "||@anna|#127.0.0.2@bob|part " + std::to_string(i) + "\n");
  }
  EXPECT_EQ(dis.line(), "err code=\"12\" info=\"invalid receiver!\"\n");
  EXPECT_EQ(dis.line(), "err code=\"12\" info=\"invalid receiver!\"\n");
  EXPECT_EQ(dis.line(), "ok\n");
}

// A broadcast that follows directed lines held back by the sender's rate
// in the same run waits behind them: the receiver gets every line of the
// sender in the order it was sent.
TEST_F(CtiHub, ABroadcastWaitsBehindTheSendersHeldLines) {
  start(false);
  line_client bob = client("ctibob:bobpw", "127.0.0.2");
  line_client dis = client("disanna:annapw", "127.0.0.3");
  const int directed = nv::cti_directed_burst + 30;
  std::string run;
  for (int i = 0; i < directed; ++i) run += "@bob|part " + std::to_string(i) + "\n";
  ASSERT_TRUE(dis.send(run + "*|end\n"));
  for (int i = 0; i < directed; ++i) {
    const std::string line = bob.line().value_or("");
    ASSERT_NE(line.find("|part " + std::to_string(i) + "\n"), std::string::npos) << i << ": " << line;
  }
  EXPECT_EQ(bob.line(), "||@anna|*|end\n");
}

TEST_F(CtiHub, OverLongLinesAreDroppedWithoutReply) {
  start(false);
  line_client c = client("ctianna:annapw");
  std::string ok_length = "ping sid=\"" + std::string(963, '1') + "\"";  // 974 characters
  std::string too_long = "ping sid=\"" + std::string(964, '1') + "\"";   // 975
  ASSERT_EQ(ok_length.size(), 974u);
  ASSERT_TRUE(c.send(too_long + "\n" + ok_length + "\n"));
  // The framer's thread exists (it retries its device): the request of 974
  // characters is answered; the one of 975 got nothing.
  EXPECT_EQ(c.line(), "ping_ok cti=\"0\" \n");
}

TEST_F(CtiHub, WithoutFramerEveryRequestIsRefused) {
  start();
  wait_link();
  line_client job = client("jobadmin:adminpw");
  ASSERT_TRUE(job.send("create num=\"1\" job1=\"job_framer_ctrl 0 quit local\"\n"));
  EXPECT_EQ(job.line().value_or("").rfind("ok ", 0), 0u);
  line_client c = client("ctiadmin:adminpw");
  auto deadline = clock_type::now() + std::chrono::seconds(20);
  std::string answer;
  while (clock_type::now() < deadline) {
    c.send("ping\n");
    answer = c.line().value_or("");
    if (answer.starts_with("err")) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(answer, "err code=\"12\" info=\"No framer active\"\n");
  ASSERT_TRUE(c.send("raw\n"));
  EXPECT_EQ(c.line(), "err code=\"12\" info=\"No framer active\"\n");
}

}  // namespace
