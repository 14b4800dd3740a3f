// The SOAP tests' helpers: envelopes, a shell runner and a real nvsock
// (run option -m) in a temporary folder with the users, contacts, caller
// list and pictures of the fixture files, reached over HTTP with curl.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include "tools/testkit/ports.h"

namespace soap_test {

namespace fs = std::filesystem;

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline std::string envelope(const std::string& method, const std::string& params) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
         "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
         "xmlns:SOAP-ENC=\"http://schemas.xmlsoap.org/soap/encoding/\">"
         "<SOAP-ENV:Body><" + method + ">" + params + "</" + method + "></SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

// Typed parameters of a request.
inline std::string str(const std::string& name, const std::string& value) {
  return "<" + name + " xsi:type=\"xsd:string\">" + value + "</" + name + ">";
}
inline std::string num(const std::string& name, long value) {
  return "<" + name + " xsi:type=\"xsd:int\">" + std::to_string(value) + "</" + name + ">";
}
inline std::string flag(const std::string& name, bool value) {
  return "<" + name + " xsi:type=\"xsd:boolean\">" + (value ? "true" : "false") + "</" + name + ">";
}
inline std::string login(const std::string& user, const std::string& password) {
  return str("user", user) + str("pwd", password);
}

// The body of a reply text (after its header lines).
inline std::string body_of(const std::string& reply) {
  std::size_t at = reply.find("\n\n");
  return at == std::string::npos ? "" : reply.substr(at + 2);
}

inline std::string golden_dir() { return std::string(NV_SOURCE_DIR) + "/server/webapps/tests/soap_golden"; }
inline std::string fixture_dir() { return std::string(NV_SOURCE_DIR) + "/server/webapps/tests/fixtures"; }

// Replaces what differs from run to run: session ids and times.
inline std::string masked(const std::string& text) {
  std::string out = std::regex_replace(text, std::regex("<sid xsi:type=\"xsd:string\">[0-9]{32}</sid>"),
                                       "<sid xsi:type=\"xsd:string\">SID</sid>");
  return std::regex_replace(out, std::regex("<(timenow|expires) xsi:type=\"xsd:int\">[0-9]+</"),
                            "<$1 xsi:type=\"xsd:int\">TIME</");
}

inline std::string run(const std::string& command) {
  std::unique_ptr<FILE, int (*)(FILE*)> p(popen(command.c_str(), "r"), pclose);
  std::string out;
  char buf[4096];
  std::size_t n;
  while (p && (n = fread(buf, 1, sizeof buf, p.get())) > 0) out.append(buf, n);
  return out;
}

inline std::string sid_of(const std::string& reply) {
  std::smatch m;
  return std::regex_search(reply, m, std::regex("<sid xsi:type=\"xsd:string\">([0-9]{32})</sid>")) ? m[1].str() : "";
}

// How often a text occurs.
inline int count_of(const std::string& text, const std::string& what) {
  int n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The users of the fixture: anna has the phone 21, bob the phone 22.
inline const char* kUsersXml =
    "<users><user><name>admin</name><password>adminpw</password></user>"
    "<user><name>anna</name><password>secret</password><right name=\"phone\">#21#</right></user>"
    "<user><name>bob</name><password>bobpw</password><right name=\"phone\">#22#</right></user></users>";

class Server : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("nv_soap_" + std::to_string(getpid()) + "_" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir / "webpages");
    fs::create_directories(dir / "run");
    fs::create_directories(dir / "images");
    fs::copy_file(fs::path(fixture_dir()) / "con_1.img", dir / "images" / "con_1.img");
    base = nvtest::free_port_base();
    ASSERT_GT(base, 0);
    std::ofstream(dir / "nvsock.cfg") << "[server]\nportbase=" << base << "\n";
    std::ofstream(dir / "users.xml") << kUsersXml;
    std::ofstream(dir / "nvsock.ini") << "[variant]\nsoap=" << soap_setting() << "\n";
    setenv("NV_RUNTIME_DIR", (dir / "run").c_str(), 1);
    pid = fork();
    if (pid == 0) {
      if (chdir(dir.c_str()) != 0) _exit(126);
      if (!freopen("out.txt", "w", stdout) || !freopen("err.txt", "w", stderr)) _exit(126);
      std::string bin = std::string(NV_BINARY_DIR) + "/server/nvsock/nvsock";
      execl(bin.c_str(), bin.c_str(), "-d", "-m", static_cast<char*>(nullptr));
      _exit(127);
    }
    // The web port answers (every wait has its time-out).
    run("curl -s -o /dev/null -m 5 --retry 60 --retry-connrefused --retry-delay 1 --retry-max-time 30 " + url("/"));
    // The server created contact.db; the fixture's rows go in beside it.
    ASSERT_EQ(sql(".read '" + fixture_dir() + "/contacts.sql'"), "");
  }
  void TearDown() override {
    if (pid > 0) {
      kill(pid, SIGTERM);
      for (int i = 0; i < 1000 && waitpid(pid, nullptr, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    unsetenv("NV_RUNTIME_DIR");
    fs::remove_all(dir);
  }
  virtual const char* soap_setting() { return "1"; }
  std::string url(const std::string& path) { return "http://127.0.0.1:" + std::to_string(base + 80) + path; }
  // Runs SQL on the server's contact.db with sqlite3; its output.
  std::string sql(const std::string& text) {
    fs::path file = dir / "query.sql";
    std::ofstream(file) << text << "\n";
    return run("sqlite3 -batch '" + (dir / "dbf" / "contact.db").string() + "' < '" + file.string() + "' 2>&1");
  }
  // Posts a file or a text; the reply body (with -i also the header).
  std::string post_file(const fs::path& file, const char* extra = "") {
    return run(std::string("curl -s -m 10 ") + extra + " -H 'Content-Type: text/xml' --data-binary @'" +
               file.string() + "' " + url("/soap"));
  }
  std::string post(const std::string& text, const char* extra = "") {
    fs::path file = dir / "request.xml";
    std::ofstream(file, std::ios::binary) << text;
    return post_file(file, extra);
  }
  std::string call(const std::string& method, const std::string& params) { return post(envelope(method, params)); }
  fs::path dir;
  int base = 0;
  pid_t pid = -1;
};

}  // namespace soap_test
