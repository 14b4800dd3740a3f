// The SOAP tests' and benchmark's helpers: envelopes, typed parameters, a
// shell runner, the masking of the golden replies and the fixture's users.
#pragma once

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

}  // namespace soap_test
