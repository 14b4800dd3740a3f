// Attacks on the input bounds of a real nvsock, one row each: the request,
// the refusal it must get, the log line it leaves, and a check that the
// server still serves ordinary requests afterwards. Memory rows compare the
// server's resident size before and after.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <thread>

#include "server/cti/tests/ldap_test_support.h"
#include "server/webapps/tests/web_kernel.h"
#include "tools/testkit/ports.h"

namespace fs = std::filesystem;
using webtest::shell;

namespace {

const char* const soap_head =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<SOAP-ENV:Envelope "
    "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
    "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\">"
    "<SOAP-ENV:Body><add>";
const char* const soap_tail = "</add></SOAP-ENV:Body></SOAP-ENV:Envelope>";

std::string repeat(const std::string& text, std::size_t times) {
  std::string out;
  out.reserve(text.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += text;
  return out;
}

class SecurityInput : public ::testing::Test {
 protected:
  // "security:webmask" of the server, "" for none.
  virtual std::string webmask() { return ""; }
  void SetUp() override {
    dir = fs::temp_directory_path() / ("nv_security_" + std::to_string(getpid()) + "_" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    webtest::lay_out_web_folder(dir);
    fs::create_directories(dir / "run");
    fs::create_directories(dir / "dbf");
    base = nvtest::free_port_base();
    ASSERT_GT(base, 0);
    std::ofstream cfg(dir / "nvsock.cfg");
    cfg << "[server]\nportbase=" << base << "\n";
    if (!webmask().empty()) cfg << "[security]\nwebmask=" << webmask() << "\n";
    cfg.close();
    std::ofstream(dir / "nvsock.ini") << "[variant]\nlng=en\nnoui=1\nldap=1\n[device]\ninterface=serial,p,COM9\n"
                                         "[app]\ncontact=1\n[contact]\nldap=1\n[path]\ndbf=dbf\n";
    std::ofstream(dir / "users.xml") << "<users><user><name>chef</name><password>Chef-pw1</password>"
                                        "<right name=\"admin\">1</right></user></users>";
    pid = nvtest::start_nvsock(dir);
    // The web port answers (curl's retries wait with their own time-out).
    shell("curl -s -o /dev/null -m 5 --retry 60 --retry-connrefused --retry-delay 1 --retry-max-time 30 " + url("/"));
  }
  void TearDown() override {
    nvtest::stop_nvsock(pid);
    if (!HasFailure()) fs::remove_all(dir);
  }
  std::string url(const std::string& path) { return "http://127.0.0.1:" + std::to_string(base + 80) + path; }
  // Status code and reply body of a request; a body is posted from a file.
  std::pair<std::string, std::string> request(const std::string& path, const std::string& type = "",
                                              const std::string& body = "", const std::string& from = "") {
    std::string command = "curl -s -m 60 -o '" + (dir / "reply.txt").string() + "' -w '%{http_code}'";
    if (!from.empty()) command += " --interface " + from;
    if (!type.empty()) {
      std::ofstream(dir / "post.txt", std::ios::binary) << body;
      command += " -H 'Content-Type: " + type + "' -H 'Expect:' --data-binary @'" + (dir / "post.txt").string() + "'";
    }
    std::string code = shell(command + " '" + url(path) + "'");
    std::string reply = webtest::read_file(dir / "reply.txt");
    fs::remove(dir / "reply.txt");
    return {code, reply};
  }
  // The server answers a static file, a page and a SOAP call.
  void expect_serving() {
    EXPECT_EQ(request("/lib/jsfuncs.js").first, "200");
    auto login = request("/login");
    EXPECT_EQ(login.first, "200");
    EXPECT_NE(login.second.find("name=\"post_cookie\""), std::string::npos);
    std::string add = std::string(soap_head) + "<a xsi:type=\"xsd:int\">2</a><b xsi:type=\"xsd:int\">3</b>" + soap_tail;
    EXPECT_NE(request("/soap", "text/xml", add).second.find("<xsd:int>5</xsd:int>"), std::string::npos);
  }
  long rss_kb() {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
      if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return -1;
  }
  std::string server_log() { return webtest::read_file(dir / "out.txt") + webtest::read_file(dir / "err.txt"); }
  // True once the server's log holds the text (the operator log is written
  // by its own agent, a moment after the event); at most 10 s.
  bool logged(const std::string& text) {
    for (int i = 0; i < 500; ++i) {
      if (server_log().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  fs::path dir;
  int base = 0;
  pid_t pid = -1;
};

// Each bound answers with its protocol's error: HTTP 413 for a body or a
// field count over the bound, the SOAP parse fault for nesting and element
// count. The unbounded readers took gigabytes (or crashed) on these.
TEST_F(SecurityInput, BoundsRefuseAndTheServerKeepsServing) {
  struct Row {
    const char* name;
    std::string path, type;
    std::function<std::string()> body;
    std::string code, reply_has, log_has;
    long rss_budget_mb;  // 0: not measured
  };
  const Row rows[] = {
      {"SOAP document nested 50,000 deep", "/soap", "text/xml",
       [] { return soap_head + repeat("<a>", 50000) + repeat("</a>", 50000) + soap_tail; }, "200",
       "error occurred at line 2, column ", "wsx_soap: request refused: elements nested too deep", 64},
      {"SOAP body of 40 MB of small elements", "/soap", "text/xml",
       [] { return soap_head + repeat("<a>1</a>", 5 * 1024 * 1024) + soap_tail; }, "413", "",
       "wsx_soap: request refused: body of ", 64},
      {"SOAP body of 300,000 elements", "/soap", "text/xml",
       [] { return soap_head + repeat("<a/>", 300000) + soap_tail; }, "200", ": too many elements</faultstring>",
       "wsx_soap: request refused: too many elements", 64},
      {"XML query body of 9 MB", "/rpc", "application/x-www-form-urlencoded",
       [] { return "action=echo_test&data=" + std::string(9 * 1024 * 1024, 'x'); }, "413", "",
       "wsx_rpc: request refused: body of ", 0},
      {"form post of a million fields (10 MB)", "/login", "application/x-www-form-urlencoded",
       [] { return repeat("ab=12345&", 1000000) + "cur_page=top"; }, "413", "",
       "login: request refused: form post of 1000001 fields", 64},
      {"XML query post of 30,000 fields", "/rpc", "application/x-www-form-urlencoded",
       [] { return repeat("a=1&", 30000); }, "413", "", "rpc: request refused: form post of 30000 fields", 0},
      {"upload of 30,000 parts", "/login", "multipart/form-data; boundary=B",
       [] { return repeat("--B\r\nContent-Disposition: form-data; name=\"f\"\r\n\r\n1\r\n", 30000) + "--B--\r\n"; },
       "413", "", "login: request refused: multipart post of more than", 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    long before = rss_kb();
    auto [code, reply] = request(row.path, row.type, row.body());
    EXPECT_EQ(code, row.code);
    if (!row.reply_has.empty()) {
      EXPECT_NE(reply.find(row.reply_has), std::string::npos) << reply.substr(0, 600);
    }
    if (row.rss_budget_mb > 0) {
      long after = rss_kb();
      EXPECT_LT(after - before, row.rss_budget_mb * 1024) << before << " kB before, " << after << " kB after";
    }
    expect_serving();
    EXPECT_TRUE(logged(row.log_has)) << row.log_has;
  }
}

// Session ids and passwords in a query never reach the access log, and the
// log files are the owner's alone.
TEST_F(SecurityInput, AccessLogMasksSecretsAndLogsAreOwnerOnly) {
  request("/rpc?USER=chef&PWD=Hunter-2&action=echo_test");
  request("/menu?NVSID=12345678901234567890123456789012&x=1");
  request("/soap?sid=98765&password=Hunter-3");
  std::string log;
  for (int i = 0; i < 500 && log.find("/soap?") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    log = webtest::read_file(dir / "access.log");
  }
  EXPECT_NE(log.find("GET /rpc?USER=*&PWD=*&action=echo_test HTTP/1.1"), std::string::npos) << log;
  EXPECT_NE(log.find("GET /menu?NVSID=*&x=1 HTTP/1.1"), std::string::npos) << log;
  EXPECT_NE(log.find("GET /soap?sid=*&password=* HTTP/1.1"), std::string::npos) << log;
  for (const char* secret : {"Hunter-2", "Hunter-3", "chef", "1234567890", "98765"})
    EXPECT_EQ(log.find(secret), std::string::npos) << secret;
  int logs = 0;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path().extension() != ".log") continue;
    ++logs;
    struct stat st {};
    ASSERT_EQ(stat(e.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << e.path();
  }
  EXPECT_GE(logs, 1);
  expect_serving();
}

// A critical control the directory does not support (paged results) is
// answered unavailableCriticalExtension; the same control not marked
// critical is ignored.
TEST_F(SecurityInput, LdapRefusesUnsupportedCriticalControls) {
  std::string ldap = "ldapsearch -x -LLL -o nettimeout=10 -l 10 -H ldap://127.0.0.1:" + std::to_string(base + 389) +
                     " -D chef -w Chef-pw1 -b dc=contact ";
  std::string up;
  for (int i = 0; i < 300; ++i) {
    up = shell(ldap + "-s base '(objectClass=*)' 2>&1");
    if (up.find("Can't contact") == std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  struct Row {
    const char* name;
    std::string options, expected;
  } rows[] = {
      {"critical paged results", "-E '!pr=10/noprompt'", "Critical extension is unavailable (12)"},
      {"critical unknown control", "-e '!1.2.3.4'", "Critical extension is unavailable (12)"},
      {"paged results, not critical", "-E 'pr=10/noprompt'", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::string out = shell(ldap + row.options + " '(cn=*)' cn 2>&1; echo rc=$?");
    if (row.expected.empty())
      EXPECT_NE(out.find("rc=0"), std::string::npos) << out;
    else
      EXPECT_NE(out.find(row.expected), std::string::npos) << out;
    EXPECT_NE(shell(ldap + "'(cn=*)' cn 2>&1; echo rc=$?").find("rc=0"), std::string::npos);
  }
  // A filter nested 10,000 deep is refused with its reader's error (a
  // bare SearchResultDone); the connection and the server go on.
  using namespace nv::testing;
  std::string deep = tlv(0x87, "cn");
  for (int i = 0; i < 10000; ++i) deep = tlv(0xA2, deep);
  raw_ldap_client client(base + 389);
  ASSERT_TRUE(client.connected());
  ASSERT_TRUE(client.send_bytes(simple_bind(1, "chef", "Chef-pw1")));
  EXPECT_EQ(client.until(nv::ldap_bind_response), 0);
  ASSERT_TRUE(client.send_bytes(search_request(2, "dc=contact", deep, {"cn"})));
  EXPECT_EQ(client.until(nv::ldap_search_done), 0);
  EXPECT_TRUE(logged("ldap: search request from 127.0.0.1 not understood"));
  ASSERT_TRUE(client.send_bytes(search_request(3, "", tlv(0x87, "objectClass"), {})));
  EXPECT_GE(client.until(nv::ldap_search_done), 0);
  expect_serving();
}

class SecurityInputMasked : public SecurityInput {
  std::string webmask() override { return "127.0.0.1"; }
};

// The LDAP listener admits the peers "security:webmask" admits, like the
// web server: from 127.0.0.2 both refuse, from 127.0.0.1 both serve.
TEST_F(SecurityInputMasked, LdapHonoursTheWebmask) {
  auto ldap_answers = [&](const char* from) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, from, &local.sin_addr);
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(static_cast<uint16_t>(base + 389));
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool connected = false;
    for (int i = 0; i < 300 && !connected; ++i) {
      connected = connect(fd, reinterpret_cast<sockaddr*>(&server), sizeof server) == 0;
      if (!connected) {
        close(fd);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        fd = socket(AF_INET, SOCK_STREAM, 0);
        bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
      }
    }
    EXPECT_TRUE(connected);
    std::string bind_request = nv::testing::simple_bind(1, "chef", "Chef-pw1");
    EXPECT_EQ(send(fd, bind_request.data(), bind_request.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bind_request.size()));
    pollfd p{fd, POLLIN, 0};
    char reply[256];
    ssize_t n = poll(&p, 1, 10000) == 1 ? recv(fd, reply, sizeof reply, 0) : -1;
    close(fd);
    return n > 0;  // 0: closed by the server, -1: reset or no answer in time
  };
  EXPECT_TRUE(ldap_answers("127.0.0.1"));
  EXPECT_FALSE(ldap_answers("127.0.0.2"));
  EXPECT_TRUE(logged("ldap: connection from 127.0.0.2 refused (security:webmask)"));
  EXPECT_EQ(request("/lib/jsfuncs.js", "", "", "127.0.0.2").first, "403");
  expect_serving();
}

}  // namespace
