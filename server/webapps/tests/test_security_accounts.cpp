// Attacks on accounts, sessions, the failed-login limiter and the control
// port, run against a real nvsock (its control port, web server, SOAP,
// XML query service and LDAP directory over real sockets, ldapsearch as
// the LDAP peer). Each row attacks from its own client address (127.0.0.x),
// checks the refusal, and then checks that the server still serves an
// ordinary request. The memory rows compare the server's resident size
// before and after a flood.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "server/core/login_limit.h"
#include "server/core/session_manager.h"
#include "server/cti/nvcti.h"
#include "server/cti/ldap_server.h"
#include "server/cti/nvctrl.h"
#include "server/cti/tests/ctrl_rig.h"
#include "server/webapps/tests/soap_rig.h"
#include "server/webapps/tests/web_kernel.h"

namespace {

using cti_test::line_client;
using webtest::shell;
namespace fs = std::filesystem;

// No account named "admin": an administrator by right only, so that a
// free "admin" hides nothing.
constexpr const char* kUsers = R"(<?xml version="1.0"?>
<users>
<user><name>boss</name><password>bosspw</password><number>1</number><right name="admin">1</right></user>
<user><name>bob</name><password>bobpw</password><number>2</number><right name="phone">#22#</right></user>
<user><name>carol</name><password>carolpw</password><number>3</number><right name="chat">1</right></user>
</users>
)";

const std::string kNoSession = "<error>\n<code>15</code>\n</error>";

class SecurityAccounts : public ::testing::Test {
 protected:
  void SetUp() override { start(kUsers); }
  void start(const char* users) {
    rig = std::make_unique<cti_test::nvsock_rig>(::testing::UnitTest::GetInstance()->current_test_info()->name());
    rig->users_xml = users;
    rig->cfg_extra = "[security]\nwebmask=127.*\n";
    // The login deadline is a setting of nvsock.ini (the web server's
    // nvsock.cfg does not hold it).
    rig->ini_extra = "[app]\ncontact=1\n[variant]\nlng=en\nldap=1\n[contact]\nldap=1\n[security]\nlogin_timeout=10\n";
    // A small allocator quarantine, so that the resident size follows what
    // the server keeps rather than what the checker holds back.
    std::string asan = std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "";
    setenv("ASAN_OPTIONS", (asan + ":quarantine_size_mb=1:thread_local_quarantine_size_kb=64").c_str(), 1);
    std::string error;
    bool ok = rig->start(error, false);
    setenv("ASAN_OPTIONS", asan.c_str(), 1);
    ASSERT_TRUE(ok) << error;
    ASSERT_TRUE(wait_web()) << rig->log();
  }
  void TearDown() override { rig.reset(); }

  int web_port() const { return rig->base + 80; }
  // One HTTP exchange from the source address; the whole reply.
  std::string http(const std::string& source, const std::string& request) {
    line_client c;
    if (!c.connect(web_port(), source.c_str(), 10000)) return "<no connection>";
    c.send(request);
    c.closed(20000);
    return c.pending();
  }
  std::string get(const std::string& source, const std::string& path) {
    return http(source, "GET " + path + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  }
  std::string post(const std::string& source, const std::string& path, const std::string& type,
                   const std::string& body) {
    return http(source, "POST " + path + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Type: " + type +
                            "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
  }
  std::string soap(const std::string& source, const std::string& method, const std::string& params) {
    return post(source, "/soap", "text/xml; charset=utf-8", soap_test::envelope(method, params));
  }
  std::string soap_session(const std::string& source, const std::string& user, const std::string& password) {
    return soap_test::sid_of(
        soap(source, "norviaCreateSession", "<user>" + user + "</user><pwd>" + password + "</pwd>"));
  }
  std::string rpc_echo(const std::string& source, const std::string& credentials) {
    return get(source, "/rpc?" + credentials + "&action=echo_test&x=1");
  }
  bool wait_web() {
    for (int i = 0; i < 300; ++i) {
      if (get("127.0.0.1", "/login").find("HTTP/1.1 200") == 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }
  line_client client(const std::string& source, const std::string& login_line, const char* expect = "ok ") {
    line_client c;
    EXPECT_TRUE(c.connect(rig->port(), source.c_str()));
    std::string answer = c.login(login_line);
    EXPECT_EQ(answer.rfind(expect, 0), 0u) << login_line << " from " << source << " -> " << answer;
    return c;
  }
  // Sends one line and returns the answer line.
  static std::string ask(line_client& c, const std::string& line) {
    c.send(line + "\n");
    return c.line().value_or("<none>");
  }
  static std::string create(line_client& c) {
    std::string answer = ask(c, "create");
    return answer.rfind("ok sid=\"", 0) == 0 ? answer.substr(8, 32) : "";
  }
  // An ordinary request of every entry point still succeeds (from an
  // address no row attacks from).
  void serves() {
    SCOPED_TRACE("the server serves on");
    ASSERT_TRUE(rig->server_alive()) << rig->log();
    line_client c = client("127.0.0.99", "cticarol:carolpw");
    // Broadcasts still on their way may come first.
    std::string answer = ask(c, "ping");
    while (answer.rfind("||", 0) == 0) answer = c.line().value_or("<none>");
    EXPECT_EQ(answer.rfind("ping_ok ", 0), 0u) << answer;
    std::string echo = rpc_echo("127.0.0.99", "USER=carol&PWD=carolpw");
    EXPECT_NE(echo.find("<x>1</x>"), std::string::npos) << echo;
    EXPECT_NE(soap_session("127.0.0.99", "bob", "bobpw"), "");
  }
  // Posts bob's login to the form the address was given: true when it led
  // to the menu.
  bool logs_in(const std::string& source, const std::string& form) {
    std::string done = post(source, webtest::action(form), "application/x-www-form-urlencoded",
                            "cur_page=top&post_cookie=" + webtest::field(form, "post_cookie") + "&user=bob&pw=bobpw");
    return std::regex_search(done, std::regex("action=\"/menu\\?NVSID=[0-9]{32}\""));
  }
  // Addresses asking for login forms as fast as they can fill the total of
  // unchecked sessions many times over, from 40 threads: a user on another
  // address who posts his form after more forms than the total were handed
  // out still logs in, each time. The number of logins that passed.
  int logins_during_a_login_form_flood(int addresses, int logins) {
    // Each thread takes its share of the addresses in turn: 40 addresses of
    // the user's own network, or more of another network.
    auto address = [&](int thread, int round) {
      if (addresses == 40) return "127.0.0." + std::to_string(100 + thread);
      const int n = (thread + 40 * round) % addresses;
      return "127.1." + std::to_string(n / 250) + "." + std::to_string(1 + n % 250);
    };
    std::atomic<bool> stop = false;
    std::mutex lock;
    std::condition_variable handed_out;
    std::size_t forms = 0;
    std::vector<std::thread> flood;
    for (int i = 0; i < 40; ++i)
      flood.emplace_back([&, i] {
        for (int round = 0; !stop; ++round) {
          if (get(address(i, round), "/login").find("HTTP/1.1 200") != 0) continue;
          std::lock_guard held(lock);
          ++forms;
          handed_out.notify_all();
        }
      });
    // A form lives session_auth_lifetime_s: a login that failed later than
    // that after its form was asked for (a flood slowed by a loaded machine)
    // shows nothing, and another one is tried.
    int passed = 0, tried = 0;
    for (int attempt = 0; tried < logins && attempt < 5 * logins; ++attempt) {
      const auto asked = std::chrono::steady_clock::now();
      const std::string form = get("127.0.0.44", "/login");
      std::unique_lock held(lock);
      const std::size_t enough = forms + nv::session_unchecked_web_total + nv::session_unchecked_web_total / 4;
      EXPECT_TRUE(handed_out.wait_for(held, std::chrono::seconds(180), [&] { return forms >= enough; }));
      held.unlock();
      const bool in = logs_in("127.0.0.44", form);
      if (!in && std::chrono::steady_clock::now() - asked >= std::chrono::seconds(nv::session_auth_lifetime_s - 1))
        continue;
      ++tried;
      passed += in;
    }
    stop = true;
    for (std::thread& t : flood) t.join();
    std::printf("login form flood from %d addresses: %d of %d logins passed, %zu forms handed out\n", addresses, passed,
                logins, forms);
    return passed;
  }
  // Prints the measurement of a memory row (kept in the test's output).
  static void report(const char* row, long before, long after) {
    std::printf("%s: resident %ld kB before, %ld kB after\n", row, before, after);
  }
  long rss_kb() {
    std::string status = nvtest::read_file("/proc/" + std::to_string(rig->pid) + "/status");
    std::smatch m;
    return std::regex_search(status, m, std::regex("VmRSS:\\s*([0-9]+) kB")) ? std::stol(m[1].str()) : -1;
  }
  int ldap_bind(const std::string& user, const std::string& password) {
    std::string file = (rig->dir / "ldap_pw").string();
    rig->write("ldap_pw", password);
    std::string out = shell("ldapsearch -x -o nettimeout=10 -H ldap://127.0.0.1:" + std::to_string(rig->base + 389) +
                            " -l 10 -D 'uid=" + user + ",dc=contact' -y '" + file +
                            "' -b dc=contact '(sn=nobody)' 1.1 "
                            ">/dev/null 2>&1; echo $?");
    return std::atoi(out.c_str());
  }
  std::unique_ptr<cti_test::nvsock_rig> rig;
};

// One row per attack: what is done, the refusals checked inside it.
struct attack_row {
  const char* name;
  std::function<void()> run;
};

TEST_F(SecurityAccounts, AttacksAreRefusedAndTheServerServesOn) {
  const std::vector<attack_row> rows = {
      {"ses password checks count in the limiter and mint no web session",
       [&] {
         line_client c = client("127.0.0.11", "ses");
         std::string sid = create(c);
         ASSERT_EQ(sid.size(), 32u);
         const std::string s = " sid=\"" + sid + "\"";
         EXPECT_EQ(ask(c, "set_var key=\"user\" value=\"bob\"" + s), "ok\n");
         for (int i = 0; i < 5; ++i) {
           EXPECT_EQ(ask(c, "set_var key=\"password\" value=\"guess" + std::to_string(i) + "\"" + s), "ok\n");
           EXPECT_EQ(ask(c, "check" + s), "ok state=\"nouser\" \n");
         }
         // The right password is no longer even tried from this address.
         EXPECT_EQ(ask(c, "set_var key=\"password\" value=\"bobpw\"" + s), "ok\n");
         EXPECT_EQ(ask(c, "check" + s), "ok state=\"nouser\" \n");
         EXPECT_EQ(ask(c, "get_right right=\"phone\"" + s), "ok value=\"\" \n");
         EXPECT_NE(rpc_echo("127.0.0.11", "NVSID=" + sid).find(kNoSession), std::string::npos);
         client("127.0.0.11", "ctibob:bobpw", "err code=\"20\"");
         // Another account from the same address is not locked out.
         client("127.0.0.11", "cticarol:carolpw");
       }},
      {"a logged-in session is not rewritten or ended by another connection",
       [&] {
         line_client owner = client("127.0.0.12", "ses");
         std::string sid = create(owner);
         const std::string s = " sid=\"" + sid + "\"";
         EXPECT_EQ(ask(owner, "set_var key=\"user\" value=\"bob\"" + s), "ok\n");
         EXPECT_EQ(ask(owner, "set_var key=\"password\" value=\"bobpw\"" + s), "ok\n");
         EXPECT_EQ(ask(owner, "check" + s), "ok state=\"valid\" \n");
         line_client other = client("127.0.0.13", "ses");
         const std::string denied = "err code=\"13\" info=\"access denied\"\n";
         EXPECT_EQ(ask(other, "set_var key=\"user\" value=\"carol\"" + s), denied);
         EXPECT_EQ(ask(other, "set_var key=\"password\" value=\"x\"" + s), denied);
         EXPECT_EQ(ask(other, "destroy" + s), denied);
         EXPECT_EQ(ask(other, "destroy password=\"wrong\"" + s), denied);
         EXPECT_EQ(ask(owner, "check" + s), "ok state=\"valid\" \n");
         EXPECT_NE(rpc_echo("127.0.0.12", "NVSID=" + sid).find("<x>1</x>"), std::string::npos);
         // The owner, and whoever presents the current password, may.
         EXPECT_EQ(ask(owner, "set_var key=\"password\" value=\"bobpw\"" + s), "ok\n");
         EXPECT_EQ(ask(other, "destroy password=\"bobpw\"" + s), "ok\n");
         EXPECT_EQ(ask(owner, "check" + s), "ok state=\"invalid\" \n");
       }},
      {"the user list is for a checked login only, on both entry points",
       [&] {
         line_client anonymous = client("127.0.0.14", "ses");
         EXPECT_EQ(ask(anonymous, "get_users"), "err code=\"13\" info=\"access denied\"\n");
         EXPECT_EQ(ask(anonymous, "get_users online=\"1\" right=\"chat\""), "err code=\"13\" info=\"access denied\"\n");
         std::string refused = soap("127.0.0.14", "norviaGetUserList", "");
         EXPECT_EQ(refused.find("<xsd:string>bob</xsd:string>"), std::string::npos) << refused;
         refused = soap("127.0.0.14", "norviaGetUserList", "<user>bob</user><pwd>wrong</pwd>");
         EXPECT_EQ(refused.find("<xsd:string>bob</xsd:string>"), std::string::npos) << refused;
         // A plain user (no administrator) with a checked login reads them.
         line_client plain = client("127.0.0.14", "sesbob:bobpw");
         EXPECT_EQ(ask(plain, "get_users"), "ok users=\"carol,boss,bob\"\n");
         std::string sid = soap_session("127.0.0.14", "bob", "bobpw");
         std::string list = soap("127.0.0.14", "norviaGetUserList", "<sid>" + sid + "</sid>");
         EXPECT_NE(list.find("<xsd:string>carol</xsd:string>"), std::string::npos) << list;
       }},
      {"anonymous ses create is capped per address",
       [&] {
         line_client anonymous = client("127.0.0.15", "ses");
         for (std::size_t i = 0; i < nv::session_anonymous_per_address; ++i) ASSERT_NE(create(anonymous), "") << i;
         EXPECT_EQ(ask(anonymous, "create"), "err code=\"13\" info=\"too many sessions\"\n");
         line_client logged_in = client("127.0.0.15", "sesbob:bobpw");
         EXPECT_NE(create(logged_in), "");
         line_client elsewhere = client("127.0.0.16", "ses");
         EXPECT_NE(create(elsewhere), "");
       }},
      {"one account's success gives no guesses at another",
       [&] {
         for (int i = 0; i < 5; ++i) client("127.0.0.17", "ctibob:guess" + std::to_string(i), "err code=\"20\"");
         client("127.0.0.17", "cticarol:carolpw");
         client("127.0.0.17", "ctibob:bobpw", "err code=\"20\"");
         client("127.0.0.18", "ctibob:bobpw");
       }},
      {"wrong LDAP binds lock only their account",
       [&] {
         for (int i = 0; i < 8; ++i) EXPECT_EQ(ldap_bind("carol", "guess" + std::to_string(i)), 49);
         EXPECT_EQ(ldap_bind("carol", "carolpw"), 49);  // blocked
         client("127.0.0.1", "ctibob:bobpw");
         EXPECT_EQ(ldap_bind("bob", "bobpw"), 0);
       }},
      {"failed logins and noise never drop an open session",
       [&] {
         std::string sid = soap_session("127.0.0.19", "carol", "carolpw");
         ASSERT_EQ(sid.size(), 32u);
         for (int i = 0; i < nv::login_limit_address_failures + 5; ++i)
           client("127.0.0.19", "cti" + std::string(i % 2 ? "name" : "\x01\x02garbage") + std::to_string(i) + ":x",
                  "err code=\"20\"");
         EXPECT_NE(rpc_echo("127.0.0.19", "NVSID=" + sid).find("<x>1</x>"), std::string::npos);
         std::string list = soap("127.0.0.19", "norviaGetUserList", "<sid>" + sid + "</sid>");
         EXPECT_NE(list.find("<xsd:string>bob</xsd:string>"), std::string::npos) << list;
         // A password presented from the address is refused meanwhile.
         std::string refused = rpc_echo("127.0.0.19", "USER=bob&PWD=bobpw");
         EXPECT_NE(refused.find(kNoSession), std::string::npos) << refused;
       }},
      {"a web login gets a new session id and the old one is gone",
       [&] {
         std::string form = post("127.0.0.20", "/login", "application/x-www-form-urlencoded", "dummy=&return=%2Fmenu");
         std::string target = webtest::action(form);
         std::smatch m;
         ASSERT_TRUE(std::regex_search(target, m, std::regex("NVSID=([0-9]{32})"))) << form;
         const std::string before = m[1].str();
         std::string done =
             post("127.0.0.20", target, "application/x-www-form-urlencoded",
                  "cur_page=top&post_cookie=" + webtest::field(form, "post_cookie") + "&user=bob&pw=bobpw");
         ASSERT_TRUE(std::regex_search(done, m, std::regex("NVSID=([0-9]{32})"))) << done;
         const std::string after = m[1].str();
         EXPECT_NE(after, before);
         EXPECT_NE(rpc_echo("127.0.0.20", "NVSID=" + after).find("<x>1</x>"), std::string::npos);
         EXPECT_NE(rpc_echo("127.0.0.20", "NVSID=" + before).find(kNoSession), std::string::npos);
       }},
  };
  for (const attack_row& row : rows) {
    SCOPED_TRACE(row.name);
    row.run();
    serves();
  }
}

// One sender's broadcasts are throttled: a burst goes through, the rest of
// a flood is refused, and the sender's other lines are still served.
TEST_F(SecurityAccounts, BroadcastsOfOneSenderAreThrottled) {
  line_client sender = client("127.0.0.30", "discarol:carolpw");
  int refused = 0, passed = 0;
  for (int i = 0; i < 200; ++i) {
    sender.send("*|hello n=\"" + std::to_string(i) + "\"\n");
    // A passed broadcast has no answer; a refused one is answered at once.
  }
  sender.send("carol|done\n");  // no such receiver: its refusal ends the flood's answers
  for (;;) {
    std::string line = sender.line().value_or("<none>");
    if (line == "err code=\"12\" info=\"too many broadcasts\"\n") {
      ++refused;
      continue;
    }
    EXPECT_EQ(line, "err code=\"12\" info=\"invalid receiver!\"\n");
    break;
  }
  passed = 200 - refused;
  EXPECT_GE(passed, nv::cti_broadcast_burst);
  EXPECT_GT(refused, 0);
  serves();
}

// Connections that never log in: one address holds at most its share of
// the control port and of the LDAP directory (a further one is closed at
// once, long before the login deadline of 10 s), a connection within the
// share can still log in, and the rest are closed at the deadline.
TEST_F(SecurityAccounts, IdleConnectionsHoldAShareAndEndAtTheLoginDeadline) {
  struct port_case {
    const char* name;
    int port;
    std::size_t share;
    const char* source;
  };
  const port_case cases[] = {
      {"control port", rig->port(), nv::ctrl_connections_per_address, "127.0.0.60"},
      {"LDAP", rig->base + 389, nv::ldap_connections_per_address, "127.0.0.61"},
  };
  for (const port_case& pc : cases) {
    SCOPED_TRACE(pc.name);
    std::vector<line_client> held(pc.share);
    for (line_client& c : held) ASSERT_TRUE(c.connect(pc.port, pc.source));
    line_client extra;
    ASSERT_TRUE(extra.connect(pc.port, pc.source));
    EXPECT_TRUE(extra.closed(5000)) << "beyond the share";
    if (pc.port == rig->port())
      EXPECT_EQ(held.back().login("cticarol:carolpw").rfind("ok ", 0), 0u);
    else
      held.pop_back();
    for (std::size_t i = 0; i + 1 < held.size(); ++i) ASSERT_TRUE(held[i].closed(30000)) << i;
    serves();
  }
  if (HasFailure()) return;
  EXPECT_EQ(ldap_bind("bob", "bobpw"), 0);
}

// One sender's lines to one receiver are throttled: a burst goes at once,
// the rest of a flood at the rate (each line waits its turn in the hub,
// nothing is refused or lost), and the receiver's link stays open.
TEST_F(SecurityAccounts, DirectedLinesOfOneSenderAreThrottled) {
  line_client victim = client("127.0.0.33", "ctibob:bobpw");
  line_client sender = client("127.0.0.34", "discarol:carolpw");
  const int lines = 2000;
  const std::string text(900, 'x');
  std::string flood;
  for (int i = 0; i < lines; ++i) flood += "@bob|note t=\"" + text + "\" n=\"" + std::to_string(i) + "\"\n";
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(sender.send(flood + "*|end n=\"1\"\n"));
  // The receiver's lines, in their order, up to the broadcast that followed the flood.
  int arrived = 0;
  for (;;) {
    std::optional<std::string> line = victim.line(20000);
    ASSERT_TRUE(line) << "the receiver's link ended after " << arrived << " lines";
    if (line->find("end n=") != std::string::npos) break;
    if (line->find("note t=") == std::string::npos) continue;
    ASSERT_NE(line->find(" n=\"" + std::to_string(arrived) + "\""), std::string::npos) << *line;
    ++arrived;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(arrived, lines);
  // Beyond the burst, no faster than the rate.
  EXPECT_GE(seconds, 0.9 * (lines - nv::cti_directed_burst) / nv::cti_directed_rate);
  while (std::optional<std::string> line = sender.line(300))
    EXPECT_EQ(line->rfind("err ", 0), std::string::npos) << "a line of the flood was refused: " << *line;
  EXPECT_EQ(ask(victim, "ping").rfind("ping_ok ", 0), 0u);
  serves();
}

// A client that never reads while others broadcast to it is closed once
// its pending output passes the cap; the server's memory stays bounded.
TEST_F(SecurityAccounts, MemoryANeverReadingClientIsClosedAtItsOutputCap) {
  line_client sleeper;
  ASSERT_TRUE(sleeper.connect(rig->port(), "127.0.0.31", 30000, 4096));
  ASSERT_EQ(sleeper.login("ctibob:bobpw").rfind("ok ", 0), 0u);
  // Many senders, each within its own throttle, together far past the cap.
  const std::string text(900, 'x');
  std::vector<line_client> senders;
  for (int i = 0; i < 100; ++i) senders.push_back(client("127.0.0.32", "discarol:carolpw"));
  const long before = rss_kb();
  for (line_client& s : senders)
    for (int k = 0; k < nv::cti_broadcast_burst; ++k) s.send("*|note t=\"" + text + "\"\n");
  std::string log;
  for (int i = 0; i < 600 && log.find("does not read its output") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    log = rig->log();
  }
  EXPECT_NE(log.find("nvctrl: client 127.0.0.31 (user bob) closed: it does not read its output"), std::string::npos)
      << log.substr(log.size() > 4000 ? log.size() - 4000 : 0);
  EXPECT_NE(log.find("output limit of " + std::to_string(nv::ctrl_output_limit) + " bytes reached"), std::string::npos);
  EXPECT_TRUE(sleeper.closed(30000));  // after the bytes that were on their way
  const long after = rss_kb();
  report("never-reading client", before, after);
  // 100 senders x 50 broadcasts of about 1 kB reach the sleeper: without
  // the cap all of it (and every further one) would stay queued.
  EXPECT_LT(after - before, 12 * 1024) << before << " kB -> " << after << " kB";
  serves();
}

// 20,000 anonymous "ses create" lines: only the capped few sessions stay.
// A session not logged in stops counting once its login time has passed
// (session_auth_lifetime_s): a flood that runs longer (a loaded machine)
// gets the cap again for every such span.
TEST_F(SecurityAccounts, MemoryAnonymousSessionCreatesStayBounded) {
  line_client c = client("127.0.0.40", "ses");
  const long before = rss_kb();
  const auto start = std::chrono::steady_clock::now();
  int created = 0, refused = 0;
  const int batches = 40, per_batch = 500;
  for (int b = 0; b < batches; ++b) {
    std::string lines;
    for (int i = 0; i < per_batch; ++i) lines += "create\n";
    ASSERT_TRUE(c.send(lines));
    for (int i = 0; i < per_batch; ++i) {
      std::string answer = c.line().value_or("<none>");
      if (answer.rfind("ok sid=", 0) == 0)
        ++created;
      else if (answer == "err code=\"13\" info=\"too many sessions\"\n")
        ++refused;
      else
        FAIL() << answer;
    }
    // The first batch takes well under a second: the cap exactly.
    if (b == 0) {
      EXPECT_EQ(created, static_cast<int>(nv::session_anonymous_per_address));
    }
  }
  const long after = rss_kb();
  report("anonymous ses create", before, after);
  // The server counts whole seconds: a session stops counting at most a
  // second before its span has passed.
  const auto spans =
      1 + (std::chrono::steady_clock::now() - start) / std::chrono::seconds(nv::session_auth_lifetime_s - 1);
  EXPECT_LE(created, static_cast<int>(nv::session_anonymous_per_address * spans));
  EXPECT_EQ(refused, batches * per_batch - created);
  EXPECT_LT(after - before, 8 * 1024) << before << " kB -> " << after << " kB";
  serves();
}

// 5,000 XML queries with USER and PWD and no NVSID share one short-lived
// session instead of leaving one two-hour session each.
TEST_F(SecurityAccounts, MemoryCredentialQueriesShareOneSession) {
  const std::string request = "GET /rpc?USER=bob&PWD=bobpw&action=echo_test&x=1 HTTP/1.1\r\nHost: x\r\n\r\n";
  auto run = [&](int n) {
    for (int i = 0; i < n; ++i) {
      line_client c;
      ASSERT_TRUE(c.connect(web_port(), "127.0.0.41"));
      ASSERT_TRUE(c.send(request.substr(0, request.size() - 2) + "Connection: close\r\n\r\n"));
      ASSERT_TRUE(c.closed(20000));
      ASSERT_NE(c.pending().find("<x>1</x>"), std::string::npos) << c.pending();
    }
  };
  // The first 2,500 let the server's buffers and the allocator's caches of
  // its threads settle (several MB with its I/O threads); the next
  // 2,500 would leave about 8 MB behind with one session each, and leave
  // about 1.5 MB with the shared one.
  run(2500);
  const long before = rss_kb();
  run(2500);
  const long after = rss_kb();
  report("USER/PWD queries", before, after);
  EXPECT_LT(after - before, 4 * 1024) << before << " kB -> " << after << " kB";
  serves();
}

// A flood of login forms from one address: only that address's share of
// unchecked sessions stays (the newest forms still log in, the oldest are
// gone), and the server's memory does not grow with the flood.
TEST_F(SecurityAccounts, MemoryLoginFormFloodStaysBounded) {
  const std::string source = "127.0.0.42";
  auto forms = [&](int n) {
    std::string last;
    for (int i = 0; i < n; ++i) {
      last = get(source, "/login");
      if (last.find("HTTP/1.1 200") != 0) return std::string();
    }
    return last;
  };
  const std::string first = get(source, "/login");
  ASSERT_NE(forms(500), "");
  const long before = rss_kb();
  const std::string last = forms(2500);
  ASSERT_NE(last, "");
  const long after = rss_kb();
  report("login form flood", before, after);
  // One session each would be about 50 MB for the 2,500.
  EXPECT_LT(after - before, 8 * 1024) << before << " kB -> " << after << " kB";
  EXPECT_FALSE(logs_in(source, first));
  EXPECT_TRUE(logs_in(source, last));
  serves();
}

TEST_F(SecurityAccounts, LoginsPassDuringALoginFormFloodFromManyAddresses) {
  EXPECT_EQ(logins_during_a_login_form_flood(40, 4), 4);
  serves();
}

// 2,000 addresses each asking once in a while: the busiest networks give
// up their forms, not the user's.
TEST_F(SecurityAccounts, LoginsPassDuringALoginFormFloodFrom2000Addresses) {
  EXPECT_EQ(logins_during_a_login_form_flood(2000, 4), 4);
  serves();
}

// Logins of one account in a loop (a script that never logs out) keep the
// account's share of sessions: the least recently used end, whatever way
// they logged in, and the newest stay valid.
TEST_F(SecurityAccounts, LoginsOfOneAccountKeepABoundedShare) {
  auto valid = [&](const std::string& sid) {
    return soap("127.0.0.43", "norviaValidateSession", "<sid>" + sid + "</sid>").find(">true</valid>") !=
           std::string::npos;
  };
  const std::string form = get("127.0.0.43", "/login");
  const std::string done =
      post("127.0.0.43", webtest::action(form), "application/x-www-form-urlencoded",
           "cur_page=top&post_cookie=" + webtest::field(form, "post_cookie") + "&user=bob&pw=bobpw");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(done, m, std::regex("NVSID=([0-9]{32})"))) << done;
  const std::string web_sid = m[1];
  const std::string carol = soap_session("127.0.0.43", "carol", "carolpw");
  ASSERT_TRUE(valid(web_sid));
  std::vector<std::string> sids;
  for (std::size_t i = 0; i < nv::session_logged_in_per_account + 10; ++i) {
    sids.push_back(soap_session("127.0.0.43", "bob", "bobpw"));
    ASSERT_EQ(sids.back().size(), 32u);
  }
  EXPECT_FALSE(valid(web_sid));
  EXPECT_FALSE(valid(sids.front()));
  EXPECT_TRUE(valid(sids.back()));
  EXPECT_TRUE(valid(sids[sids.size() - nv::session_logged_in_per_account + 1]));
  EXPECT_TRUE(valid(carol));  // another account's session is not counted
  serves();
}

// A new installation's password-less "admin" gets no first use on the
// control port; its first password is set at the web login only.
TEST_F(SecurityAccounts, NoFirstUseOfAdminOnTheControlPort) {
  rig.reset();
  start("");
  ASSERT_TRUE(fs::exists(rig->dir / "users.xml"));
  for (const char* line : {"ctiadmin:chosen", "ctladmin:chosen", "jobadmin:", "sesadmin:chosen"}) {
    line_client c;
    ASSERT_TRUE(c.connect(rig->port(), "127.0.0.50"));
    std::string answer = c.login(line);
    if (std::string(line).rfind("ses", 0) == 0) {
      // ses takes anyone, but the login names no user with rights.
      EXPECT_EQ(answer.find("|settings|"), std::string::npos) << answer;
      EXPECT_EQ(ask(c, "get_users"), "err code=\"13\" info=\"access denied\"\n");
    } else {
      EXPECT_EQ(answer, "err code=\"20\" info=\"authentification failed\"\n") << line;
    }
  }
  EXPECT_EQ(nvtest::read_file(rig->dir / "users.xml").find("password_hash"), std::string::npos);
  // The web login still offers the first password.
  std::string form = post("127.0.0.50", "/login", "application/x-www-form-urlencoded", "dummy=&return=%2Fmenu");
  std::string done = post("127.0.0.50", webtest::action(form), "application/x-www-form-urlencoded",
                          "cur_page=top&post_cookie=" + webtest::field(form, "post_cookie") + "&user=admin&pw=");
  EXPECT_NE(done.find("pw_new"), std::string::npos) << done;
}

}  // namespace
