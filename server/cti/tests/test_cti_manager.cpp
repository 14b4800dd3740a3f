// The CTI manager of a real nvsock: calls scripted at the simulated PBX as
// CTI records, checked as the exact lines two control-port clients receive
// (an administrator asking for differences, a user restricted to the
// extension 21 getting full lists) and as the caller-list rows that land in
// contact.db (read with the sqlite3 tool).
#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "server/cti/tests/ctrl_fixture.h"

using namespace cti_test;

namespace {

// carl sees only his extension 21 (and busy extensions).
const std::string kUsers = std::string(kUsersXml).replace(
    std::string(kUsersXml).find("</users>"), 8,
    "<user><name>carl</name><password>carlpw</password><number>5</number><right name=\"phone\">#21#</right>"
    "<right name=\"phone_notify_restrict\">1</right></user>\n</users>\n");

struct entry {
  int guid, prefix, user;
  std::string peer;
  int call, internal, state, cause, outgoing;
  std::string msn;
};

std::string pairs(const entry& e) {
  char b[512];
  std::snprintf(b, sizeof b,
                "guid=\"%d\" prefix=\"%d\" user=\"%d\" peer=\"%s\" call_id=\"%d\" internal=\"%d\" state=\"%d\" "
                "cause=\"%d\" outgoing=\"%d\" msn=\"%s\" cbc=\"\" \n",
                e.guid, e.prefix, e.user, e.peer.c_str(), e.call, e.internal, e.state, e.cause, e.outgoing,
                e.msn.c_str());
  return b;
}
std::string modify(const std::vector<entry>& entries) {
  std::string s;
  for (const entry& e : entries) s += "list_modify " + pairs(e);
  return s + "modify_end\n";
}
std::string deleted(std::initializer_list<int> guids) {
  std::string s;
  for (int g : guids) s += "list_delete guid=\"" + std::to_string(g) + "\" \n";
  return s + "modify_end\n";
}
std::string full(const std::vector<entry>& entries) {
  std::string s = "list_begin\n";
  for (const entry& e : entries) s += "list_entry " + pairs(e);
  return s + "list_end\n";
}
std::string event(const char* word, const char* code, const char* cause, int user, int call) {
  return std::string(word) + " code=\"" + code + "\" cause=\"" + cause + "\" user=\"" + std::to_string(user) +
         "\" callid=\"" + std::to_string(call) + "\" \n";
}
std::string incoming(const std::string& from, const std::string& to, const std::string& line, int internal) {
  return "incomingcall from=\"" + from + "\" to=\"" + to + "\" line=\"" + line + "\" internal=\"" +
         std::to_string(internal) + "\" \n";
}
const std::string kCallingLog = "||@#nvsock|*|callinglog \n";

// The rows of a query by the sqlite3 tool, columns separated by a blank.
std::string sqlite_rows(const fs::path& db, const std::string& sql) {
  std::string cmd = "sqlite3 -separator ' ' '" + db.string() + "' '" + sql + "' 2>&1";
  std::unique_ptr<FILE, int (*)(FILE*)> p(popen(cmd.c_str(), "r"), pclose);
  std::string out;
  char buf[512];
  while (p && fgets(buf, sizeof buf, p.get())) out += buf;
  return out;
}

class CtiManager : public server_fixture {
 protected:
  void SetUp() override {
    users_xml = kUsers;
    start();
    wait_link();
    diff = client("ctiadmin:adminpw");
    ASSERT_TRUE(diff.send("diff\n"));
    ASSERT_EQ(diff.line(), "ok\n");
    restricted = client("cticarl:carlpw");
  }
  // Sends one CTI record (kind X: CTI version 3).
  void record(const std::string& i1, const std::string& i2, const std::string& i3 = "", char kind = 'X') {
    std::string out = pbx->command(std::string("cti-record ") + kind + " \"" + i1 + "\" \"" + i2 + "\" \"" + i3 + "\"");
    ASSERT_EQ(out, "ok") << i1 << " " << i2;
  }
  // The next lines of a client are exactly the text.
  static void expect(line_client& c, const std::string& text, const std::string& step) {
    std::size_t lines = 0;
    for (char ch : text) lines += ch == '\n';
    std::string got;
    for (std::size_t i = 0; i < lines; ++i) got += c.line(20000).value_or("<none>\n");
    EXPECT_EQ(got, text) << step;
  }
  void both(const std::string& to_diff, const std::string& to_full, const std::string& step) {
    expect(diff, to_diff, step + " (differences)");
    expect(restricted, to_full, step + " (full lists)");
  }
  // A record's lines: the event line (or none), the changed entries as
  // differences, and the restricted client's full list.
  // The restricted client hears the event line only when it concerns its
  // extension (hears false: another extension's call).
  // then: lines every client hears after them.
  void see(const std::string& line, const std::vector<entry>& changed, const std::vector<entry>& listed,
           const std::string& step, bool hears = true, const std::string& then = "") {
    both(line + (changed.empty() ? "" : modify(changed)) + then, (hears ? line : "") + full(listed) + then, step);
  }
  // 030 1234567 calls 21 on the MSN 123 (call id 7): the first entry.
  entry ring_21() {
    entry e{1, 1, 21, "0301234567", 7, 0, 2, 0, 0, "123"};
    record("10301234567", "00217", "123");
    see(incoming("0301234567", "21", "123", 0), {e}, {e}, "ringing at 21");
    return e;
  }
  // The entry's extension answers and hangs up; the restricted client lists
  // the entry when it is its own extension. The call is stored with the
  // hang-up, and every client hears so.
  void talk(entry& e) {
    char i2[16];
    std::snprintf(i2, sizeof i2, "%04d%d", e.user, e.call);
    const bool own = e.user == 21;
    record("21042", i2);
    e.state = 1;
    see(event("connect_ind", "1042", "0", e.user, e.call), {e}, own ? std::vector<entry>{e} : std::vector<entry>{},
        "connect", own);
    record("21052", i2);
    e.state = 3;
    see(event("disconnect_ind", "1052", "0", e.user, e.call), {e}, own ? std::vector<entry>{e} : std::vector<entry>{},
        "hang up", own, kCallingLog);
  }
  // Nothing more arrived for either client.
  void quiet() {
    for (line_client* c : {&diff, &restricted}) {
      auto extra = c->line(300);
      EXPECT_FALSE(extra) << *extra;
    }
  }
  std::string rows(const std::string& columns) {
    return sqlite_rows(dir / "dbf" / "contact.db",
                       "select " + columns + " from callerlist order by pbx_user, entry_id");
  }
  static constexpr const char* kColumns = "source, pbx_user, number, incoming, internal, line, state, winner";

  line_client diff, restricted;
};

TEST_F(CtiManager, InternalCallAnswered) {
  entry a{1, 0, 21, "22", 22, 1, 0, 0, 1, ""}, b{2, 0, 22, "21", 21, 1, 0, 0, 0, ""};
  record("00021", "0022");
  const std::string inc = incoming("21", "22", "", 1);
  both(inc + modify({a, b}), inc + full({a}), "call");
  record("21032", "002221");
  a.state = b.state = 2;
  see(event("alert_ind", "1032", "0", 22, 21), {a, b}, {a}, "alert");
  record("21042", "002221");
  b.state = 1;
  see(event("connect_ind", "1042", "0", 22, 21), {b}, {a}, "connect 22");
  record("21042", "002122");
  a.state = 1;
  see(event("connect_ind", "1042", "0", 21, 22), {a}, {a}, "connect 21");
  record("21052", "002122");
  a.state = b.state = 3;
  // An internal call is stored at once.
  both(event("disconnect_ind", "1052", "0", 21, 22) + modify({a, b}) + kCallingLog,
       event("disconnect_ind", "1052", "0", 21, 22) + full({a}) + kCallingLog, "hang up");
  // The ended entries leave on the clock, with no further record.
  both(deleted({1, 2}), full({}), "dropped");
  quiet();
  EXPECT_EQ(rows(kColumns), "1 21 #22 0 1  1 21\n1 22 #21 1 1  1 22\n");
}

TEST_F(CtiManager, IncomingExternalAnsweredAndNot) {
  entry e = ring_21();
  record("21032", "00217");
  // An alert that changes no entry: differences-only clients get no list.
  see(event("alert_ind", "1032", "0", 21, 7), {}, {e}, "alert");
  talk(e);
  // Its ended entry leaves the table once it has been quiet for three seconds.
  both(deleted({1}), full({}), "dropped");

  // The caller hangs up before anyone answers (cause 16).
  entry m{2, 1, 21, "0891112222", 8, 0, 2, 0, 0, "123"};
  const std::string inc2 = incoming("0891112222", "21", "123", 0);
  record("10891112222", "00218", "123");
  both(inc2 + modify({m}), inc2 + full({m}), "second call");
  record("2105216", "00218");
  m.state = 3;
  m.cause = 0x16;
  see(event("disconnect_ind", "1052", "16", 21, 8), {m}, {m}, "missed");
  both(deleted({2}) + kCallingLog, full({}) + kCallingLog, "missed stored");
  quiet();
  EXPECT_EQ(rows(kColumns), "1 21 0301234567 1 0 123 1 21\n1 21 0891112222 1 0 123 0 -1\n");
}

TEST_F(CtiManager, OutgoingExternal) {
  entry e{1, 5, 21, "0891112222", 9, 0, 0, 0, 1, "123"};
  record("50891112222", "00219", "123");
  both(modify({e}), full({e}), "dialled");
  record("21032", "00219");
  e.state = 2;
  see(event("alert_ind", "1032", "0", 21, 9), {e}, {e}, "ringing");
  talk(e);
  both(deleted({1}), full({}), "dropped");
  quiet();
  EXPECT_EQ(rows(kColumns), "1 21 0891112222 0 0 123 1 21\n");
}

TEST_F(CtiManager, BusyExtension) {
  // carl asking for differences: he is told of 22's busy entry, and so of
  // its deletion, but not of the deletion of 22's entry of the call.
  line_client carl_diff = client("cticarl:carlpw");
  ASSERT_TRUE(carl_diff.send("diff\n"));
  ASSERT_EQ(carl_diff.line(), "ok\n");
  // The PBX reports 22 busy: restricted users see busy extensions too.
  entry busy{1, -1, 22, "", 0, 1, 7, 0, 0, ""};
  record("20000", "#10022");
  both(modify({busy}), full({busy}), "busy");
  expect(carl_diff, modify({busy}), "busy (restricted, differences)");
  entry a{2, 0, 21, "22", 22, 1, 0, 0, 1, ""}, b{3, 0, 22, "21", 21, 1, 0, 0, 0, ""};
  record("00021", "0022");
  const std::string inc = incoming("21", "22", "", 1);
  both(inc + modify({a, b}), inc + full({busy, a}), "call");
  expect(carl_diff, inc + modify({a}), "call (restricted, differences)");
  record("2105217", "002122");
  a.state = b.state = 3;
  a.cause = b.cause = 0x17;
  const std::string tone = event("disconnect_ind", "1052", "17", 21, 22);
  both(tone + modify({a, b}) + kCallingLog, tone + full({busy, a}) + kCallingLog, "busy tone");
  expect(carl_diff, tone + modify({a}) + kCallingLog, "busy tone (restricted, differences)");
  both(deleted({2, 3}), full({busy}), "dropped");
  expect(carl_diff, deleted({2}), "dropped (restricted, differences)");
  // Free again: the busy entry goes at once, from every list.
  record("20000", "#00022");
  both(deleted({1}), full({}), "free");
  expect(carl_diff, deleted({1}), "free (restricted, differences)");
  quiet();
  EXPECT_FALSE(carl_diff.line(300));
  EXPECT_EQ(rows(kColumns), "1 21 #22 0 1  0 -1\n1 22 #21 1 1  0 -1\n");
}

TEST_F(CtiManager, Pickup) {
  entry ring = ring_21();
  record("21086", "00227");
  entry picked{2, 1, 22, "0301234567", 7, 0, 9, 0, 0, "123"};
  both(modify({picked}), full({ring}), "22 picks up");
  // 21 stops ringing (cause 16) before 22 talks.
  record("2105216", "00217");
  ring.state = 3;
  ring.cause = 0x16;
  see(event("disconnect_ind", "1052", "16", 21, 7), {ring}, {ring}, "21 stops ringing");
  both(deleted({1}), full({}), "dropped 21");
  talk(picked);
  both(deleted({2}), full({}), "dropped");
  quiet();
  EXPECT_EQ(rows(kColumns), "1 21 0301234567 1 0 123 1 22\n1 22 0301234567 1 0 123 1 22\n");
}

TEST_F(CtiManager, TransferIsStoredAtOnce) {
  entry first = ring_21();
  record("21042", "00217");
  first.state = 1;
  see(event("connect_ind", "1042", "0", 21, 7), {first}, {first}, "connect 21");
  // 21 hands the call to 22: 21's part of the call is stored at once.
  record("2205276", "00227", "10301234567");
  first.state = 11;
  entry moved{2, 1, 22, "0301234567", 7, 0, 2, 0, 0, "123"};
  both(modify({first, moved}) + kCallingLog, full({first}) + kCallingLog, "transfer");
  EXPECT_EQ(rows(kColumns), "1 21 0301234567 1 0 123 1 21\n");
  both(deleted({1}), full({}), "moved entry dropped");
  talk(moved);
  both(deleted({2}), full({}), "dropped");
  quiet();
  EXPECT_EQ(rows(kColumns), "1 21 0301234567 1 0 123 1 21\n1 22 0301234567 1 0 123 1 22\n");
}

TEST_F(CtiManager, ConsultedTransferEndsTheConsultationAndMovesTheCall) {
  entry first = ring_21();
  record("21042", "00217");
  first.state = 1;
  see(event("connect_ind", "1042", "0", 21, 7), {first}, {first}, "connect 21");
  record("21062", "00217");
  first.state = 4;
  see("", {first}, {first}, "hold");
  // 21 consults 22.
  entry a{2, 0, 21, "22", 22, 1, 0, 0, 1, ""}, b{3, 0, 22, "21", 21, 1, 0, 0, 0, ""};
  record("00021", "0022");
  see(incoming("21", "22", "", 1), {a, b}, {first, a}, "consultation");
  record("21042", "002221");
  b.state = 1;
  see(event("connect_ind", "1042", "0", 22, 21), {b}, {first, a}, "22 answers");
  record("21042", "002122");
  a.state = 1;
  see(event("connect_ind", "1042", "0", 21, 22), {a}, {first, a}, "21 connected");
  // The held call moves to 22 in the consultation's state; the consultation
  // and 21's part of the call are stored at once.
  record("2205276", "00227", "10301234567");
  first.state = 11;
  a.state = b.state = 3;
  entry moved{4, 1, 22, "0301234567", 7, 0, 1, 0, 0, "123"};
  both(modify({first, a, b, moved}) + kCallingLog, full({first, a}) + kCallingLog, "transfer");
  EXPECT_EQ(rows(kColumns), "1 21 0301234567 1 0 123 1 21\n1 21 #22 0 1  1 21\n1 22 #21 1 1  1 22\n");
  both(deleted({1, 2, 3}), full({}), "dropped");
  record("21052", "00227");
  moved.state = 3;
  see(event("disconnect_ind", "1052", "0", 22, 7), {moved}, {}, "hang up", false, kCallingLog);
  both(deleted({4}), full({}), "dropped");
  quiet();
  EXPECT_EQ(rows(kColumns),
            "1 21 0301234567 1 0 123 1 21\n1 21 #22 0 1  1 21\n1 22 #21 1 1  1 22\n"
            "1 22 0301234567 1 0 123 1 22\n");
}

// carl (restricted to 21) hears nothing of a call to 22: no event line
// carries its caller's number to him, as his lists leave it out.
TEST_F(CtiManager, RestrictedUsersHearOnlyTheirExtensionsEvents) {
  // carl asking for differences too: not even the deletion of 22's entry
  // reaches him.
  line_client carl_diff = client("cticarl:carlpw");
  ASSERT_TRUE(carl_diff.send("diff\n"));
  ASSERT_EQ(carl_diff.line(), "ok\n");
  entry e{1, 1, 22, "0301234567", 7, 0, 2, 0, 0, "123"};
  record("10301234567", "00227", "123");
  see(incoming("0301234567", "22", "123", 0), {e}, {}, "ringing at 22", false);
  record("21032", "00227");
  see(event("alert_ind", "1032", "0", 22, 7), {}, {}, "alert", false);
  talk(e);
  expect(carl_diff, kCallingLog, "stored (restricted, differences)");
  both(deleted({1}), full({}), "dropped");
  // An internal call of 22 with 21 concerns him.
  entry a{2, 0, 22, "21", 21, 1, 0, 0, 1, ""}, b{3, 0, 21, "22", 22, 1, 0, 0, 0, ""};
  record("00022", "0021");
  see(incoming("22", "21", "", 1), {a, b}, {b}, "internal");
  record("21032", "002122");
  a.state = b.state = 2;
  see(event("alert_ind", "1032", "0", 21, 22), {a, b}, {b}, "alert 21");
  quiet();
}

// Fields that are not digits name no extension: a status list in a '2'
// record changes only the extensions it lists (no entry for an extension
// 0), and a version-2 record "x17" changes nothing.
TEST_F(CtiManager, RecordsWhoseFieldsAreNotDigitsNameNoExtension) {
  entry busy{1, -1, 23, "", 0, 1, 7, 0, 0, ""};
  record("2105216", "#10023");
  both(modify({busy}), full({busy}), "status list");
  record("21052", "x17", "", 'S');
  record("021x", "22", "", 'S');
  record("1030", "2x", "", 'S');
  expect(restricted, full({busy}) + full({busy}) + full({busy}), "no change");
  quiet();
}

// With "cti:cl" off no row is written, yet the finished call is announced;
// when the framer leaves its device, the tables are emptied and every CTI
// client reads "flush".
class CtiManagerWithoutCallerList : public CtiManager {
 protected:
  void SetUp() override {
    ini_extra = "[cti]\ncl=0\n";
    CtiManager::SetUp();
  }
};

TEST_F(CtiManagerWithoutCallerList, AnnouncesTheCallAndFlushesWithTheFramer) {
  entry a{1, 0, 21, "22", 22, 1, 0, 0, 1, ""}, b{2, 0, 22, "21", 21, 1, 0, 0, 0, ""};
  record("00021", "0022");
  const std::string inc = incoming("21", "22", "", 1);
  see(inc, {a, b}, {a}, "call");
  record("21052", "002122");
  a.state = b.state = 3;
  see(event("disconnect_ind", "1052", "0", 21, 22), {a, b}, {a}, "cancelled");
  expect(diff, kCallingLog, "announced");
  expect(restricted, kCallingLog, "announced");
  EXPECT_EQ(rows("count(*)"), "0\n");
  both(deleted({1, 2}), full({}), "dropped");
  line_client admin = client("jobadmin:adminpw");
  ASSERT_TRUE(admin.send("create num=\"1\" job1=\"job_framer_ctrl 1 quit local\"\n"));
  both("flush\n", "flush\n", "framer gone");
}

TEST_F(CtiManager, VersionTwoInternalCallAndDump) {
  record("021", "22", "", 'S');
  entry a{1, 0, 21, "22", 22, 1, 2, 0, 1, ""}, b{2, 0, 22, "21", 21, 1, 2, 0, 0, ""};
  const std::string inc = incoming("21", "22,", "", 1);
  both(inc + modify({a, b}), inc + full({a}), "call");
  // A version-2 status string: extensions 31 to 50 busy. The lists grow
  // with the table (well beyond a few entries).
  record("20000", "311111111111111111111", "", 'S');
  std::vector<entry> busy;
  for (int i = 0; i < 20; ++i) busy.push_back(entry{3 + i, -1, 31 + i, "", 0, 1, 7, 0, 0, ""});
  std::vector<entry> seen{a};
  seen.insert(seen.end(), busy.begin(), busy.end());
  see("", busy, seen, "busy extensions");
  // dump: the whole list on request, whatever the client's list form.
  ASSERT_TRUE(diff.send("dump\n"));
  std::vector<entry> all{a, b};
  all.insert(all.end(), busy.begin(), busy.end());
  expect(diff, full(all), "dump");
}

}  // namespace

namespace {

using CallerListJob = server_fixture;

std::string callerlist_rows(const fs::path& db) {
  return sqlite_rows(db,
                     "select source, pbx_user, number, incoming, internal, line, state, winner from callerlist "
                     "order by entry_id");
}

// With "cti:cl_pbx" on, the framer's active hook reads the PBX's caller
// list: each entry once per port its bitmap names. A job line runs the same
// script again, and every CTI client hears "callinglog" when it ends.
TEST_F(CallerListJob, FramerHookAndJobLineStoreThePbxCallers) {
  ini_extra = "[cti]\ncl_pbx=1\n";
  pbx_script = "caller 0301234567 \"Line 1\" 0; caller 0891112222 \"Line 2\" 1,2,5";
  start();
  const fs::path db = dir / "dbf" / "contact.db";
  const std::string once =
      "0 0 0301234567 1 0 Line 1 0 -1\n0 0 0891112222 1 0 Line 2 0 -1\n0 0 0891112222 1 0 Line 2 0 -1\n"
      "0 0 0891112222 1 0 Line 2 0 -1\n";
  auto deadline = clock_type::now() + std::chrono::seconds(60);
  while (callerlist_rows(db) != once && clock_type::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_EQ(callerlist_rows(db), once) << log();
  wait_link();
  line_client cti = client("ctianna:annapw");
  line_client admin = client("jobadmin:adminpw");
  ASSERT_TRUE(
      admin.send("create num=\"4\" job1=\"job_connect 0 c\" job2=\"job_rvd 0 set_r\" "
                 "job3=\"job_callerlist 0 0\" job4=\"job_connect 1 d\"\n"));
  EXPECT_EQ(cti.line(30000), "||@#nvsock|*|callinglog \n");
  EXPECT_EQ(callerlist_rows(db), once + once);
}

}  // namespace

namespace {

// The same calls from a version-3 and a version-2 PBX (their i2 fields in
// the forms each version writes), played one after the other at one nvsock:
// at each checkpoint the phone list of a control-port client shows the same
// entries, and both leave the same caller-list rows.
struct call_step {
  const char* i1;
  const char* v3;  // i2 of version 3 (null: version 2 sends nothing here)
  const char* v2;  // i2 of version 2 (null: version 3 only)
  const char* i3;
  const char* list;  // the entries afterwards as prefix/user/peer/state/internal (null: no check)
};
struct call_scenario {
  const char* name;
  std::vector<call_step> steps;
  const char* rows;  // sorted, kColumns of the CTI manager tests
};

const std::vector<call_scenario>& call_scenarios() {
  static const std::vector<call_scenario> table = {
      {"internal_answered",
       {{"00021", "0022", "22", "", nullptr},
        {"21032", "002221", "2221", "", nullptr},
        {"21042", "002221", "2221", "", nullptr},
        {"21042", "002122", nullptr, "", "0/21/22/1/1 0/22/21/1/1"},
        {"21052", "002122", "2122", "", "0/21/22/3/1 0/22/21/3/1"}},
       "1 21 #22 0 1  1 21\n1 22 #21 1 1  1 22\n"},
      {"internal_missed",
       {{"00021", "0022", "22", "", nullptr},
        {"21032", "002221", "2221", "", "0/21/22/2/1 0/22/21/2/1"},
        {"21052", "002122", "2122", "", "0/21/22/3/1 0/22/21/3/1"}},
       "1 21 #22 0 1  0 -1\n1 22 #21 1 1  0 -1\n"},
      {"incoming_answered",
       {{"10301234567", "00217", "21", "123", "1/21/0301234567/2/0"},
        {"21032", "00217", "217", "", nullptr},
        {"21042", "00217", "217", "", "1/21/0301234567/1/0"},
        {"21052", "00217", "217", "", "1/21/0301234567/3/0"}},
       "1 21 0301234567 1 0 123 1 21\n"},
      {"incoming_missed",
       {{"10891112222", "00218", "21", "123", nullptr},
        {"21032", "00218", "218", "", "1/21/0891112222/2/0"},
        {"2105216", "00218", "218", "", "1/21/0891112222/3/0"}},
       "1 21 0891112222 1 0 123 0 -1\n"},
      {"outgoing",
       {{"50891112222", "00219", "21", "123", "5/21/0891112222/0/0"},
        {"21032", "00219", "219", "", "5/21/0891112222/2/0"},
        {"21042", "00219", "219", "", "5/21/0891112222/1/0"},
        {"21052", "00219", "219", "", nullptr}},
       "1 21 0891112222 0 0 123 1 21\n"},
      {"busy",
       {{"20000", "#10022", "201000000000000000000", "", "-1/22//7/1"},
        {"00021", "0022", "22", "", nullptr},
        {"2105217", "002122", "2122", "", "-1/22//7/1 0/21/22/3/1 0/22/21/3/1"},
        {"20000", "#00022", "200000000000000000000", "", ""}},
       "1 21 #22 0 1  0 -1\n1 22 #21 1 1  0 -1\n"},
      {"transfer",
       {{"10301234567", "00217", "21", "123", nullptr},
        // Version 2 learns the call id with the connect.
        {"21042", "00217", "217", "", "1/21/0301234567/1/0"},
        {"2205276", "00227", "227", "10301234567", "1/21/0301234567/11/0 1/22/0301234567/2/0"},
        {"21042", "00227", "227", "", nullptr},
        {"21052", "00227", "227", "", nullptr}},
       "1 21 0301234567 1 0 123 1 21\n1 22 0301234567 1 0 123 1 22\n"},
      {"pickup",
       {{"10301234567", "00217", "21", "123", nullptr},
        {"21032", "00217", "217", "", nullptr},
        {"21086", "00227", "227", "", "1/21/0301234567/2/0 1/22/0301234567/9/0"},
        {"2105216", "00217", "217", "", nullptr},
        {"21042", "00227", "227", "", "1/22/0301234567/1/0"},
        {"21052", "00227", "227", "", nullptr}},
       "1 21 0301234567 1 0 123 1 22\n1 22 0301234567 1 0 123 1 22\n"},
  };
  return table;
}

// Test names and failure texts name the scenario.
void PrintTo(const call_scenario& s, std::ostream* os) { *os << s.name; }

std::string pair_value(const std::string& line, const std::string& key) {
  const std::string k = " " + key + "=\"";
  const std::size_t at = line.find(k);
  if (at == std::string::npos) return "?";
  const std::size_t from = at + k.size();
  return line.substr(from, line.find('"', from) - from);
}

// The live entries of a full list as sorted prefix/user/peer/state/internal.
std::string project(const std::vector<std::string>& entries) {
  std::vector<std::string> items;
  for (const std::string& l : entries) {
    const std::string state = pair_value(l, "state");
    if (state == "-1") continue;  // reset, about to be deleted
    items.push_back(pair_value(l, "prefix") + "/" + pair_value(l, "user") + "/" + pair_value(l, "peer") + "/" + state +
                    "/" + pair_value(l, "internal"));
  }
  std::sort(items.begin(), items.end());
  std::string out;
  for (const std::string& i : items) out += (out.empty() ? "" : " ") + i;
  return out;
}

class CallScenario : public CtiManager, public ::testing::WithParamInterface<call_scenario> {
 protected:
  // Reads the lists pushed to the full-list client (asking with "dump"
  // when it is quiet) until one shows the entries; the last one seen.
  std::string wait_list(const std::string& expected) {
    std::string last = "<no list>";
    std::vector<std::string> entries;
    const auto deadline = clock_type::now() + std::chrono::seconds(20);
    while (clock_type::now() < deadline) {
      auto l = lists.line(500);
      if (!l) {
        lists.send("dump\n");
        continue;
      }
      if (*l == "list_begin\n")
        entries.clear();
      else if (l->starts_with("list_entry "))
        entries.push_back(*l);
      else if (*l == "list_end\n" && (last = project(entries)) == expected)
        return last;
    }
    return last;
  }
  // Reads the client's lines until the line came (within 20 s).
  static bool heard(line_client& c, const std::string& line) {
    const auto deadline = clock_type::now() + std::chrono::seconds(20);
    while (clock_type::now() < deadline)
      if (c.line(1000) == line) return true;
    return false;
  }
  std::string sorted_rows_after(int skip) {
    std::string all = sqlite_rows(dir / "dbf" / "contact.db",
                                  std::string("select ") + kColumns + " from callerlist order by entry_id");
    std::vector<std::string> lines;
    std::size_t at = 0;
    for (int n = 0; at < all.size(); ++n) {
      std::size_t end = all.find('\n', at);
      if (end == std::string::npos) end = all.size();
      if (n >= skip) lines.push_back(all.substr(at, end - at + 1));
      at = end + 1;
    }
    std::sort(lines.begin(), lines.end());
    std::string out;
    for (const std::string& l : lines) out += l;
    return out;
  }
  // Plays the scenario in one version and checks its lists and rows.
  void play(char kind, int rows_before) {
    const bool v3 = kind == 'X';
    const call_scenario& s = GetParam();
    for (const call_step& step : s.steps) {
      const char* i2 = v3 ? step.v3 : step.v2;
      if (i2) record(step.i1, i2, step.i3, kind);
      if (HasFatalFailure()) return;
      if (step.list) {
        EXPECT_EQ(wait_list(step.list), step.list) << (v3 ? "v3 " : "v2 ") << step.i1 << " " << (i2 ? i2 : "-");
      }
    }
    const std::string want = s.rows;
    const auto deadline = clock_type::now() + std::chrono::seconds(30);
    std::string got;
    while ((got = sorted_rows_after(rows_before)) != want && clock_type::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(got, want) << (v3 ? "v3" : "v2") << log();
    // The other clients (differences, restricted full lists) heard of the
    // stored calls.
    for (line_client* c : {&diff, &restricted}) EXPECT_TRUE(heard(*c, kCallingLog)) << (v3 ? "v3" : "v2");
    // The next calls start with an empty table.
    EXPECT_EQ(wait_list(""), "") << (v3 ? "v3" : "v2");
  }
  line_client lists;
};

TEST_P(CallScenario, VersionTwoAndThreeGiveTheSameListsAndCallerList) {
  lists = client("ctiadmin:adminpw");
  play('X', 0);
  if (HasFatalFailure()) return;
  int stored = 0;
  for (char c : std::string(GetParam().rows)) stored += c == '\n';
  play('S', stored);
}

INSTANTIATE_TEST_SUITE_P(Calls, CallScenario, ::testing::ValuesIn(call_scenarios()),
                         [](const ::testing::TestParamInfo<call_scenario>& i) { return std::string(i.param.name); });

}  // namespace
