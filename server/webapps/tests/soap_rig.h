// The SOAP tests' and benchmark's helpers: envelopes, typed parameters, a
// shell runner, the masking of the golden replies and the fixture's users.
#pragma once

#include <signal.h>
#include <sys/resource.h>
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
#include "tools/testkit/shell.h"

namespace soap_test {

namespace fs = std::filesystem;

using nvtest::read_file;

inline std::string envelope(const std::string& method, const std::string& params) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
         "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
         "xmlns:SOAP-ENC=\"http://schemas.xmlsoap.org/soap/encoding/\">"
         "<SOAP-ENV:Body><" +
         method + ">" + params + "</" + method + "></SOAP-ENV:Body></SOAP-ENV:Envelope>";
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
inline std::string array(const std::string& name, const std::string& items) {
  return "<" + name + " xsi:type=\"SOAP-ENC:Array\">" + items + "</" + name + ">";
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

inline std::string run(const std::string& command) { return nvtest::shell_output(command); }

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

// Starts nvsock (run option -m) in the folder, which holds its nvsock.cfg,
// nvsock.ini and users.xml, its output going to out.txt and err.txt there,
// and waits until its login page (port base + 80) answers. The process id.
// max_file_size (bytes, 0: none) limits every file the server writes, as a
// full disk would: a write beyond it fails (and does not end the process).
// as_user (not 0): the server runs as that user id when started by root.
inline pid_t start_nvsock(const fs::path& dir, int port_base, rlim_t max_file_size = 0, uid_t as_user = 0) {
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(126);
    if (as_user && geteuid() == 0 && (setgid(as_user) != 0 || setuid(as_user) != 0)) _exit(126);
    if (max_file_size) {
      signal(SIGXFSZ, SIG_IGN);
      rlimit limit{max_file_size, max_file_size};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    setenv("NV_RUNTIME_DIR", (dir / "run").c_str(), 1);
    if (!freopen("out.txt", "w", stdout) || !freopen("err.txt", "w", stderr)) _exit(126);
    std::string bin = std::string(NV_BINARY_DIR) + "/server/nvsock/nvsock";
    execl(bin.c_str(), bin.c_str(), "-d", "-m", static_cast<char*>(nullptr));
    _exit(127);
  }
  // Waits until the login page answers: static files are served as soon as
  // the port listens, before the start-up (contact.db, the applications) has
  // run; an application page only once it is done. Every wait has its
  // time-out.
  const std::string probe =
      "curl -s -o /dev/null -w '%{http_code}' -m 5 http://127.0.0.1:" + std::to_string(port_base + 80) + "/login";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (run(probe) != "200" && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // a refused connect returns at once
  return pid;
}

// Ends the process (SIGTERM, after 20 s SIGKILL) and reaps it.
inline void stop_nvsock(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  for (int i = 0; i < 1000 && waitpid(pid, nullptr, WNOHANG) == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

// The users of the fixture: anna has the phone 21, bob the phone 22.
inline const char* kUsersXml =
    "<users><user><name>admin</name><password>adminpw</password></user>"
    "<user><name>anna</name><password>secret</password><right name=\"phone\">#21#</right></user>"
    "<user><name>bob</name><password>bobpw</password><right name=\"phone\">#22#</right></user></users>";

}  // namespace soap_test
