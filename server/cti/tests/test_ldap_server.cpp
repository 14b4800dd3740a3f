// The LDAP directory of a running nvsock, asked by OpenLDAP's ldapsearch and
// ldapwhoami and by crafted BER over a raw socket.
#include <gtest/gtest.h>
#include <signal.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "server/cti/ldap_ber.h"
#include "server/cti/ldap_server.h"
#include "server/cti/tests/descriptor_fill.h"
#include "server/cti/tests/ldap_test_support.h"
#include "tools/testkit/ports.h"
#include "tools/testkit/shell.h"

namespace fs = std::filesystem;
using namespace nv;

namespace {

// The command's output; with both, its standard error too.
std::string run(const std::string& command, bool both = true) {
  std::unique_ptr<FILE, int (*)(FILE*)> p(popen((command + (both ? " 2>&1" : " 2>/dev/null")).c_str(), "r"), pclose);
  std::string out;
  char buf[4096];
  while (p && fgets(buf, sizeof buf, p.get())) out += buf;
  return out;
}

// Contacts of three owners; "#ldap" may search anonymously.
const char* const contacts_sql = R"(
INSERT INTO contact (id, name, firstname, company, owner, permissions) VALUES
  (1, 'Meier', 'Anna', 'Acme', 'admin', 1),
  (2, 'Meiser', 'Bernd', 'O''Neil & Co', 'bob', 0),
  (3, 'Müller', 'Jörg', 'Bäcker €', 'bob', 1),
  (4, 'Schulz', '', '100% Bio', 'carl', 0),
  (5, 'Żółć – Ελένη', 'Łukasz', 'Meier-Bau', 'carl', 0);
INSERT INTO communication (id, number, realnumber, type_id, kind_id, standard) VALUES
  (1, '089 1234', '0891234', 0, 1, 1),
  (1, '089 9999', '0899999', 0, 1, 0),
  (1, 'anna@example.org', 'anna@example.org', 2, 0, 1),
  (2, '030 555', '030555', 1, 1, 1),
  (3, '+49 40 777', '040777', 0, 0, 1),
  (5, 'Anna@Meier-Bau.example', 'Anna@Meier-Bau.example', 2, 0, 1);
INSERT INTO address (id, kind_id, street, zip, city) VALUES (1, 0, 'Hauptstraße 1', '01067', 'Dresden');
)";

class LdapServer : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string t = (fs::temp_directory_path() / "nvldap_XXXXXX").string();
    dir = ::mkdtemp(t.data());
    base = nvtest::free_port_base();
    ASSERT_GT(base, 0);
    fs::create_directories(dir / "run");
    fs::create_directories(dir / "dbf");
    std::ofstream(dir / "nvsock.cfg") << "[server]\nportbase=" << base << "\n";
    std::ofstream(dir / "nvsock.ini") << "[variant]\nldap=1\n[contact]\nldap=1\n[path]\ndbf=dbf\n";
    std::ofstream(dir / "users.xml")
        << "<users><user><name>admin</name><password>adminpw</password><right name=\"admin\">1</right></user>"
           "<user><name>bob</name><password>bobpw</password></user>"
           "<user><name>#ldap</name><password></password></user></users>\n";
    // The schema comes from a first start; the contacts go in before the
    // server that is tested starts.
    start();
    stop();
    std::string db = (dir / "dbf" / "contact.db").string();
    std::ofstream(dir / "contacts.sql") << contacts_sql;
    ASSERT_EQ(run("sqlite3 '" + db + "' < '" + (dir / "contacts.sql").string() + "'"), "");
    start();
  }
  void TearDown() override {
    stop();
    fs::remove_all(dir);
  }
  void start() {
    launch();
    // Up when the directory answers (at most 60 s).
    for (int i = 0; i < 600; ++i) {
      if (run(search("-b '' -s base '(objectClass=*)'")).find("Can't contact") == std::string::npos) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    FAIL() << "the LDAP server did not answer";
  }
  void launch() {
    pid = fork();
    if (pid == 0) {
      fs::current_path(dir);
      setenv("NV_RUNTIME_DIR", (dir / "run").c_str(), 1);
      freopen((dir / "out.txt").c_str(), "w", stdout);
      freopen((dir / "err.txt").c_str(), "w", stderr);
      if (max_files) {
        rlimit r{max_files, max_files};
        setrlimit(RLIMIT_NOFILE, &r);
      }
      std::string bin = std::string(NV_BINARY_DIR) + "/server/nvsock/nvsock";
      execl(bin.c_str(), bin.c_str(), "-d", "-m", "-S", static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  void stop() {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    for (int i = 0; i < 500; ++i) {
      if (waitpid(pid, nullptr, WNOHANG) == pid) {
        pid = -1;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    pid = -1;
  }
  std::string url() const { return "ldap://127.0.0.1:" + std::to_string(base + 389); }
  std::string search(const std::string& args) const {
    return "ldapsearch -x -LLL -o ldif-wrap=no -o nettimeout=10 -l 10 -H " + url() + " " + args;
  }
  // The DNs of a search, each without the suffix ",dc=contact".
  std::string dns(const std::string& args) {
    std::string out = run(search(args + " dn"));
    std::string dns;
    std::size_t at = 0;
    while ((at = out.find("dn: ", at)) != std::string::npos) {
      std::size_t end = out.find('\n', at);
      std::string dn = out.substr(at + 4, end - at - 4);
      if (dn.ends_with(",dc=contact")) dn.resize(dn.size() - 11);
      dns += dn + " ";
      at = end;
    }
    return dns;
  }

  fs::path dir;
  int base = 0;
  pid_t pid = -1;
  rlim_t max_files = 0;  // the server's descriptor limit; 0 keeps this process's
};

const std::string as_bob = "-D uid=bob,dc=contact -w bobpw -b dc=contact ";
const std::string as_admin = "-D admin -w adminpw -b dc=contact ";
const std::string anonymous = "-b dc=contact ";

TEST_F(LdapServer, FiltersScopesAndRights) {
  struct Case {
    std::string bind, filter, expected;
  };
  const Case cases[] = {
      {as_bob, "'(sn=Mei*)'", "id=1 id=2 "},
      {as_bob, "'(sn=meier)'", "id=1 "},  // equality ignores case
      {as_bob, "'(sn=Meier)'", "id=1 "},
      {as_bob, "'(cn=*nna Mei*)'", "id=1 "},
      {as_bob, "'(telephoneNumber=089 1234)'", "id=1 "},
      {as_bob, "'(telephoneNumber=+49 89 9999)'", "id=1 "},
      {as_bob, "'(&(sn=M*)(!(o=Acme)))'", "id=2 id=3 "},
      {as_bob, "'(|(mail=anna*)(mobile=*555))'", "id=1 id=2 "},
      {as_bob, "'(o=O'\\''Neil & Co)'", "id=2 "},
      {as_bob, "'(o=*%*)'", ""},  // carl's contact is private
      {as_admin, "'(o=*%*)'", "id=4 "},
      // Mail addresses and other IA5 or directory strings ignore case.
      {as_admin, "'(mail=anna@meier-bau.EXAMPLE)'", "id=5 "},
      {as_admin, "'(o=MEIER-BAU)'", "id=5 "},
      {as_admin, "'(mail=anna@meier-bau*)'", "id=5 "},
      // Names beyond Latin-9, as UTF-8.
      {as_admin, "'(cn=Łukasz Żółć – Ελένη)'", "id=5 "},
      {as_admin, "'(sn=*Ελένη)'", "id=5 "},
      {as_admin, "'(givenName=Łu*)'", "id=5 "},
      {as_bob, "'(|(cn=*e*)(foo=1))'", "id=1 id=2 id=3 "},  // foo is no attribute: nothing
      {as_bob, "'(foo=*)'", ""},
      {as_bob, "'(objectClass=*)'", "dc=contact id=1 id=2 id=3 "},  // the suffix's entry too
      {as_bob, "'(objectClass=inetOrgPerson)'", "id=1 id=2 id=3 "},
      {as_bob, "'(l=Dresden)'", "id=1 "},
      {as_bob, "'(sn=Müller)'", "id=3 "},
      {anonymous, "'(sn=*)'", "id=1 id=3 "},  // #ldap sees the shared contacts
      {"-D bob -w wrong -b dc=contact ", "'(sn=*)'", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(dns(c.bind + c.filter), c.expected) << c.bind << c.filter;
}

// What a mail client's address book asks, answered as a directory server
// answers it: the base and scope, case-insensitive names (beyond ASCII),
// attributes that match only their own values, the naming context.
TEST_F(LdapServer, MailClientSession) {
  struct Case {
    std::string args, expected;
  };
  const std::string bob = "-D uid=bob,dc=contact -w bobpw ";
  const Case cases[] = {
      // Base and scope.
      {bob + "-b id=3,dc=contact -s base '(objectClass=*)'", "id=3 "},
      {bob + "-b 'ID=3, DC=Contact' -s base '(objectClass=*)'", "id=3 "},
      {bob + "-b id=3,dc=contact -s base '(sn=Meier)'", ""},
      {bob + "-b id=3,dc=contact -s one '(objectClass=*)'", ""},
      {bob + "-b id=3,dc=contact '(objectClass=*)'", "id=3 "},
      {bob + "-b dc=contact -s base '(objectClass=*)'", "dc=contact "},
      {bob + "-b dc=contact -s one '(objectClass=*)'", "id=1 id=2 id=3 "},
      {bob + "-b dc=contact -s one '(sn=Mei*)'", "id=1 id=2 "},
      // Presence and equality on the attribute's own values.
      {as_bob + "'(mail=*)'", "id=1 "},
      {as_bob + "'(telephoneNumber=*)'", "id=1 "},
      {as_bob + "'(homePhone=*)'", "id=3 "},
      {as_bob + "'(telephoneNumber=030 555)'", ""},
      {as_bob + "'(mobile=030 555)'", "id=2 "},
      {as_bob + "'(mobile=030*)'", "id=2 "},
      {as_bob + "'(l=*)'", "id=1 "},
      {as_bob + "'(givenName=*)'", "id=1 id=2 id=3 "},
      // Names ignore case, also beyond ASCII.
      {as_bob + "'(givenName=anna)'", "id=1 "},
      {as_bob + "'(cn=JÖRG MÜLLER)'", "id=3 "},
      {as_bob + "'(sn=müller)'", "id=3 "},
      {as_bob + "'(o=ACME)'", "id=1 "},
      {as_bob + "'(cn=*jörg*)'", "id=3 "},
      {as_bob + "'(cn=*RG MÜ*)'", "id=3 "},
      {as_bob + "'(givenName=JÖ*)'", "id=3 "},
      {as_bob + "'(o=*BÄCKER*)'", "id=3 "},
      {as_bob + "'(|(cn=*jörg*)(mail=anna@*))'", "id=1 id=3 "},
      {as_bob + "'(cn=a*n*meier)'", "id=1 "},
      {as_bob + "'(cn=*[*)'", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(dns(c.args), c.expected) << c.args;
  // Bases outside the directory, and an entry the user may not read.
  for (const char* base : {"dc=other", "id=99,dc=contact", "id=4,dc=contact", "ou=people,dc=contact", "id=1"})
    EXPECT_NE(run(search(bob + "-b '" + base + "' '(objectClass=*)'")).find("No such object (32)"), std::string::npos)
        << base;
  // The root DSE names the naming context; a successful bind says "ok", a
  // refused one "bye".
  std::string root = run(search("-b '' -s base '(objectClass=*)' namingContexts"), false);
  EXPECT_EQ(root, "dn:\nnamingContexts: dc=contact\n\n");
  EXPECT_NE(run(search(as_bob + "'(sn=Meier)' dn")).find("additional info: ok"), std::string::npos);
  EXPECT_NE(run(search("-D bob -w wrong -b dc=contact '(sn=Meier)' dn")).find("additional info: bye"),
            std::string::npos);
  // The listener's start reaches the console.
  std::string console = nvtest::read_file(dir / "err.txt");
  EXPECT_NE(console.find("I: opened port " + std::to_string(base + 389)), std::string::npos) << console;
}

TEST_F(LdapServer, AttributesTextsAndSizeLimit) {
  std::string out = run(search(as_bob + "'(sn=Meier)'"));
  for (const char* line :
       {"dn: id=1,dc=contact", "objectClass: person", "objectClass: inetOrgPerson", "cn: Anna Meier", "sn: Meier",
        "givenName: Anna", "o: Acme", "telephoneNumber: 089 1234", "mail: anna@example.org", "l: Dresden",
        "postalCode: 01067", "street:: SGF1cHRzdHJhw59lIDE="})
    EXPECT_NE(out.find(std::string(line) + "\n"), std::string::npos) << line << "\n" << out;
  // Only the first business phone by "standard".
  EXPECT_EQ(out.find("089 9999"), std::string::npos);
  // Selected attributes only; texts arrive as UTF-8.
  out = run(search(as_bob + "'(sn=M*ller)' sn o"), false);
  EXPECT_EQ(out,
            "dn: id=3,dc=contact\nobjectClass: person\nobjectClass: inetOrgPerson\nobjectClass: organizationalPerson\n"
            "sn:: TcO8bGxlcg==\no:: QsOkY2tlciDigqw=\n\n");
  // A size limit of one: one entry and the code that says so.
  out = run(search(as_bob + "-z 1 '(sn=*)' dn"));
  EXPECT_NE(out.find("dn: id=1,dc=contact\n"), std::string::npos);
  EXPECT_EQ(out.find("dn: id=2"), std::string::npos);
  EXPECT_NE(out.find("Size limit exceeded (4)"), std::string::npos) << out;
  // The root DSE only for the empty base.
  EXPECT_NE(run(search("-b '' -s base '(objectClass=*)'")).find("objectClass: nvLDAProotDSE"), std::string::npos);
  EXPECT_EQ(run(search(as_bob + "-s base '(objectClass=*)'")).find("nvLDAProotDSE"), std::string::npos);
}

TEST_F(LdapServer, RefusalsCarryResultCodes) {
  EXPECT_NE(run(search("-D bob -w wrong -b dc=contact '(sn=*)'")).find("Invalid credentials (49)"), std::string::npos);
  std::string whoami = run("ldapwhoami -x -o nettimeout=10 -H " + url() + " -D bob -w bobpw");
  EXPECT_NE(whoami.find("Protocol error (2)"), std::string::npos) << whoami;
  // Five failed binds from one address: even the right password is refused.
  for (int i = 0; i < 5; ++i) run(search("-D bob -w wrong" + std::to_string(i) + " -b dc=contact '(sn=*)'"));
  EXPECT_NE(run(search(as_bob + "'(sn=*)'")).find("Invalid credentials (49)"), std::string::npos);
  // Without "#ldap" an anonymous bind is refused.
  stop();
  std::ofstream(dir / "users.xml") << "<users><user><name>bob</name><password>bobpw</password></user></users>\n";
  start();
  std::string out = run(search(anonymous + "'(sn=*)'"));
  EXPECT_NE(out.find("Invalid credentials (49)"), std::string::npos) << out;
}


// ---- crafted BER over a raw socket ----------------------------------------------

std::string search_sn(int id, std::string_view sn) {
  return nv::testing::search_request(id, "dc=contact", nv::testing::equality("sn", sn), {"sn"});
}

TEST_F(LdapServer, PipelinedRequestsAreAnsweredInOrder) {
  nv::testing::raw_ldap_client c(base + 389);
  ASSERT_TRUE(c.connected());
  // Bind, two searches and an unbind in one segment.
  c.send_bytes(nv::testing::simple_bind(1, "bob", "bobpw") + search_sn(2, "Meier") + search_sn(3, "Nobody") +
               nv::testing::ldap_message(4, 0x42, ""));
  const std::pair<int, int> expected[] = {{1, 1}, {4, 2}, {5, 2}, {5, 3}, {-1, 0}};
  for (const auto& e : expected) EXPECT_EQ(c.next(), e);
}

// A search that reads a page after the suffix's entry answers in one write:
// the first bytes to arrive hold every entry and the SearchResultDone.
TEST_F(LdapServer, AnswerOfSeveralPartsArrivesInOneWrite) {
  nv::testing::raw_ldap_client c(base + 389);
  ASSERT_TRUE(c.connected());
  c.send_bytes(nv::testing::simple_bind(1, "bob", "bobpw"));
  ASSERT_EQ(c.next(), std::make_pair(1, 1));
  c.send_bytes(nv::testing::search_request(2, "dc=contact", nv::testing::tlv(0x87, "objectClass"), {"sn"}));
  std::string bytes = c.receive_once();
  std::vector<int> operations;
  ldap_message_header h;
  while (ldap_read_message_header(bytes, h) == 0) {
    operations.push_back(static_cast<int>(h.operation));
    bytes.erase(0, h.total);
  }
  EXPECT_EQ(operations, (std::vector<int>{4, 4, 4, 4, 5}));  // dc=contact, id=1..3, done
  EXPECT_TRUE(bytes.empty());
}

// Every accepted LDAP connection of the server sends without waiting for
// the peer's acknowledgement (TCP_NODELAY), as seen on nvsock's own socket.
TEST_F(LdapServer, ConnectionsSendWithoutDelay) {
  nv::testing::raw_ldap_client c(base + 389);
  ASSERT_TRUE(c.connected());
  c.send_bytes(nv::testing::simple_bind(1, "bob", "bobpw"));
  ASSERT_EQ(c.next(), std::make_pair(1, 1));  // accepted and set up
  int process = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  ASSERT_GE(process, 0) << strerror(errno);
  int accepted = 0;
  for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
    int fd = static_cast<int>(syscall(SYS_pidfd_getfd, process, std::stoi(e.path().filename().string()), 0));
    if (fd < 0) continue;
    sockaddr_in local{}, peer{};
    socklen_t n1 = sizeof local, n2 = sizeof peer;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &n1) == 0 && local.sin_family == AF_INET &&
        ntohs(local.sin_port) == base + 389 && getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &n2) == 0) {
      int on = 0;
      socklen_t size = sizeof on;
      ASSERT_EQ(getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, &size), 0);
      EXPECT_EQ(on, 1);
      ++accepted;
    }
    ::close(fd);
  }
  ::close(process);
  EXPECT_EQ(accepted, 1);
}

// A flood of connections that never bind, from many addresses, holds at
// most the unbound half of the directory's total (derived from the
// descriptor limit) while a reader still gets his answer; bound readers
// keep their places, and once they fill the total a further caller is
// closed at once.
TEST_F(LdapServer, WebmaskRefusesOtherAddressesWithALogLine) {
  stop();
  std::ofstream(dir / "nvsock.cfg", std::ios::app) << "[security]\nwebmask=127.0.0.1\n";
  start();
  nv::testing::raw_ldap_client outside(base + 389, "127.0.0.2");
  ASSERT_TRUE(outside.send_bytes(nv::testing::simple_bind(1, "", "")));
  EXPECT_EQ(outside.next(5000).first, -1) << "closed without an answer";
  const std::string refused = "ldap: connection from 127.0.0.2 refused (security:webmask)";
  for (int i = 0; i < 500 && nvtest::read_file(dir / "err.txt").find(refused) == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_NE(nvtest::read_file(dir / "err.txt").find(refused), std::string::npos) << nvtest::read_file(dir / "err.txt");
  EXPECT_EQ(dns(as_bob + "'(sn=Meier)'"), "id=1 ");
}

TEST_F(LdapServer, FloodsStayWithinTheTotalAndBoundReadersKeepTheirPlaces) {
  stop();
  max_files = 256;
  start();
  const std::size_t total = nv::ldap_connection_total(256);
  ASSERT_LT(total, nv::ldap_connections_per_address);
  const int port = base + 389;
  auto open_count = [](const std::vector<std::unique_ptr<nv::testing::raw_ldap_client>>& clients) {
    return std::count_if(clients.begin(), clients.end(), [](const auto& c) { return !c->closed_by_server(); });
  };
  auto wait_until = [](auto condition) {
    for (int i = 0; i < 500 && !condition(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return condition();
  };
  std::vector<std::unique_ptr<nv::testing::raw_ldap_client>> flood;
  for (std::size_t i = 0; i < 3 * total; ++i) {
    flood.push_back(
        std::make_unique<nv::testing::raw_ldap_client>(port, ("127.0.2." + std::to_string(1 + i % 20)).c_str()));
    ASSERT_TRUE(flood.back()->connected()) << i;
  }
  EXPECT_TRUE(wait_until([&] { return open_count(flood) <= static_cast<long>(total / 2); })) << open_count(flood);
  EXPECT_EQ(dns(as_bob + "'(sn=Meier)'"), "id=1 ");
  flood.clear();

  std::vector<std::unique_ptr<nv::testing::raw_ldap_client>> readers;
  for (std::size_t i = 0; i < total; ++i) {
    readers.push_back(
        std::make_unique<nv::testing::raw_ldap_client>(port, ("127.0.3." + std::to_string(1 + i % 8)).c_str()));
    ASSERT_TRUE(readers.back()->send_bytes(nv::testing::simple_bind(1, "", "")));
    ASSERT_EQ(readers.back()->next(), std::make_pair(1, 1)) << i;
  }
  nv::testing::raw_ldap_client late(port, "127.0.3.100");
  EXPECT_EQ(late.next(5000).first, -1) << "beyond the total";
  EXPECT_EQ(open_count(readers), static_cast<long>(total));
  ASSERT_TRUE(readers.front()->send_bytes(
      nv::testing::search_request(2, "dc=contact", nv::testing::equality("sn", "Meier"), {"sn"})));
  EXPECT_EQ(readers.front()->answer().code, 0);
  const std::string refused = "ldap: connection from 127.0.3.100 refused: the directory holds " +
                              std::to_string(total) + " connections already";
  EXPECT_TRUE(wait_until([&] { return nvtest::read_file(dir / "err.txt").find(refused) != std::string::npos; }))
      << nvtest::read_file(dir / "err.txt");
}

// Callers accepted in a burst, faster than the connections ended for them
// close, leave a reader a descriptor of the reserve kept for the other
// services: its bind takes the place of a connection that did not bind,
// instead of being refused. Here web callers take every descriptor below
// the reserve.
TEST_F(LdapServer, ABindOnADescriptorOfTheReserveTakesAnUnboundConnectionsPlace) {
  stop();
  max_files = 256;
  start();
  const int port = base + 389;
  auto wait_until = [](auto condition) {
    for (int i = 0; i < 500 && !condition(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return condition();
  };
  std::vector<std::unique_ptr<nv::testing::raw_ldap_client>> idle;
  for (int i = 0; i < 8; ++i) {
    idle.push_back(std::make_unique<nv::testing::raw_ldap_client>(port, ("127.0.2." + std::to_string(1 + i)).c_str()));
    ASSERT_TRUE(idle.back()->connected()) << i;
  }
  ASSERT_TRUE(wait_until([&] { return cti_test::connections_on_port(pid, port) == 8; }));
  cti_test::web_callers web;
  ASSERT_TRUE(web.take_below_reserve(pid, base + 80, 256)) << "the web callers were not all taken";
  nv::testing::raw_ldap_client reader(port, "127.0.3.1");
  ASSERT_TRUE(reader.send_bytes(nv::testing::simple_bind(1, "", "")));
  EXPECT_EQ(reader.next(), std::make_pair(1, 1));
  EXPECT_TRUE(wait_until([&] {
    return std::count_if(idle.begin(), idle.end(), [](const auto& c) { return c->closed_by_server(); }) == 1;
  }));
}

TEST_F(LdapServer, CraftedInputGetsCodesOrClosesTheConnection) {
  {  // A delete request of a read-only directory: refused with its response.
    nv::testing::raw_ldap_client c(base + 389);
    c.send_bytes(nv::testing::ldap_message(7, 0x4A, "id=1"));
    EXPECT_EQ(c.next(), std::make_pair(11, 7));
  }
  {  // A message announcing more than the cap: closed.
    nv::testing::raw_ldap_client c(base + 389);
    c.send_bytes(std::string("\x30\x84\x01\x00\x00\x00", 6));
    EXPECT_EQ(c.next().first, -1);
  }
  {  // Not LDAP at all: closed.
    nv::testing::raw_ldap_client c(base + 389);
    c.send_bytes("GET / HTTP/1.0\r\n\r\n");
    EXPECT_EQ(c.next().first, -1);
  }
  {  // A message in pieces is answered once it is whole.
    nv::testing::raw_ldap_client c(base + 389);
    std::string bind = nv::testing::simple_bind(9, "bob", "bobpw");
    c.send_bytes(bind.substr(0, 5));
    EXPECT_EQ(c.next(300).first, -2);
    c.send_bytes(bind.substr(5));
    EXPECT_EQ(c.next(), std::make_pair(1, 9));
  }
}

}  // namespace
