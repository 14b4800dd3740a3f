// A kernel with the HTTP agent on a real port and the web applications, in
// a folder of its own (language files, web root, nvsock.ini, users.xml);
// curl is the client. The kernel runs on the test's thread while curl runs
// in another, so every request is served by the real agents over a socket.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <regex>
#include <sstream>
#include <string>

#include "platform/smt/smt.h"
#include "platform/websrv/websrv.h"
#include "server/core/login_limit.h"
#include "server/core/server_state.h"
#include "server/core/session_manager.h"
#include "server/core/settings.h"
#include "server/core/users.h"
#include "tools/testkit/nvsock_process.h"
#include "tools/testkit/ports.h"
#include "tools/testkit/shell.h"

namespace webtest {

namespace fs = std::filesystem;

using nvtest::read_file;

inline std::string shell(const std::string& command) { return nvtest::shell_output(command); }

struct reply {
  int status = 0;
  std::string head;  // status line and header lines (CR LF)
  std::string body;
  bool has_header(const std::string& line) const { return head.find("\r\n" + line + "\r\n") != std::string::npos; }
  std::string header(const std::string& name) const {
    std::smatch m;
    std::regex re("\r\n" + name + ": ([^\r]*)\r\n", std::regex::icase);
    return std::regex_search(head, m, re) ? m[1].str() : std::string("<none>");
  }
};

// The value of a hidden field, or "<none>".
inline std::string field(const std::string& html, const std::string& name) {
  std::smatch m;
  std::regex re("<input type=\"hidden\" name=\"" + name + "\" value=\"([^\"]*)\"");
  return std::regex_search(html, m, re) ? m[1].str() : std::string("<none>");
}

// The action of the form "mainform" (entities of "&" undone), or "<none>".
inline std::string action(const std::string& html) {
  std::smatch m;
  std::regex re("<form name=\"mainform\"[^>]*action=\"([^\"]*)\"");
  if (!std::regex_search(html, m, re)) return "<none>";
  return std::regex_replace(m[1].str(), std::regex("&amp;"), "&");
}

inline std::string url_encode(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.') {
      out += static_cast<char>(c);
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    }
  }
  return out;
}

// A test's server folder, emptied: the web root and the build's rendered
// images in "webpages", the build's language files beside it.
inline void lay_out_web_folder(const fs::path& dir) {
  fs::remove_all(dir);
  fs::create_directories(dir / "webpages");
  fs::copy(fs::path(NV_SOURCE_DIR) / "webroot", dir / "webpages", fs::copy_options::recursive);
  fs::copy(fs::path(NV_BINARY_DIR) / "server/nvsock/images", dir / "webpages/images", fs::copy_options::recursive);
  for (const auto& e : fs::directory_iterator(fs::path(NV_BINARY_DIR) / "server/nvsock"))
    if (e.path().extension() == ".lng") fs::copy_file(e.path(), dir / e.path().filename());
}

// Base is the test fixture the kernel fixture builds on (a fixture that
// started the kernel with more agents, or ::testing::Test).
template <class Base>
class WebKernelOn : public Base {
 protected:
  // Settings of nvsock.ini for the test ("[section]" lines and keys).
  virtual std::string ini() { return "[variant]\nlng=en\n"; }
  // Declares the agents under test (the kernel and the HTTP agent run).
  virtual void declare() = 0;
  // Files the test puts into the folder before the agents start.
  virtual void prepare() {}
  // The kernel's clock stands still until the test advances it.
  virtual bool fake_clock() { return false; }

  void SetUp() override {
    Base::SetUp();
    if (this->HasFatalFailure()) return;
    old_dir = fs::current_path();
    dir = fs::temp_directory_path() / ("nv_web_" + std::to_string(getpid()) + "_" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    lay_out_web_folder(dir);
    fs::current_path(dir);
    prepare();
    std::ofstream("nvsock.ini") << ini();
    nv::settings_load((dir / "nvsock.ini").string());
    nv::variant_decide();
    nv::login_limit_reset();
    smt_kernel_start();
    if (fake_clock()) smt_clock_fake(0);
    smt_oper_set_file(std::getenv("NV_TEST_LOG") ? "" : (dir / "oper.log").c_str());
    sessions = nv::session_manager_new();
    users = nv::user_list_new((dir / "users.xml").string());
    sessions->users = users.get();
    nv::server().sessions = sessions.get();
    nv::server().users = users.get();
    base = nvtest::free_port_base();
    ASSERT_GT(base, 0);
    xi_config_set("server:portbase", std::to_string(base).c_str());
    ASSERT_EQ(xi_http_agent_start("webpages", ""), 0);
    declare();
    smt_kernel_run_until_idle();
  }

  void TearDown() override {
    smt_shutdown_request();
    smt_kernel_run_until_idle();
    smt_kernel_stop();
    Base::TearDown();
    nv::server().sessions = nullptr;
    nv::server().users = nullptr;
    sessions.reset();
    users.reset();
    nv::settings_free();
    fs::current_path(old_dir);
    if (!this->HasFailure()) fs::remove_all(dir);
  }

  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(base + 80) + path; }

  // Runs a client command while the kernel serves; every wait has its
  // time-out (curl's own and the kernel's). The kernel first does the work
  // already queued, such as an application's install into the HTTP agent
  // (posted when its thread starts): a request sent before that would find
  // no application at its path.
  std::string client(const std::string& command) {
    smt_kernel_run_until_idle();
    auto done = std::async(std::launch::async, [command] { return shell(command); });
    smt_kernel_run_until([&] { return done.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 15000);
    return done.get();
  }
  reply curl(const std::string& args) {
    std::string out = client("curl -s -i -m 10 " + args + " 2>&1");
    reply r;
    std::size_t end = out.find("\r\n\r\n");
    r.head = out.substr(0, end == std::string::npos ? out.size() : end + 2);
    r.body = end == std::string::npos ? std::string() : out.substr(end + 4);
    if (out.rfind("HTTP/1.1 ", 0) == 0) r.status = std::atoi(out.c_str() + 9);
    return r;
  }
  reply get(const std::string& path, const std::string& extra = "") { return curl(extra + " '" + url(path) + "'"); }
  reply post(const std::string& path, const std::string& body, const std::string& extra = "") {
    std::ofstream(dir / "post.txt", std::ios::binary) << body;
    return curl(extra + " --data-binary @'" + (dir / "post.txt").string() + "' '" + url(path) + "'");
  }

  // The login through "/login": the first request (with "return" when given,
  // as the login redirect posts it), then the form with user and password.
  reply login(const std::string& user, const std::string& password, const char* ret = nullptr) {
    reply first = ret ? post("/login", "dummy=&return=" + url_encode(ret)) : get("/login");
    return post(action(first.body), "cur_page=top&post_cookie=" + field(first.body, "post_cookie") +
                                        "&user=" + url_encode(user) + "&pw=" + url_encode(password));
  }
  // A session of a valid login: the id from the login's redirect target.
  std::string session_of(const std::string& user, const std::string& password) {
    std::smatch m;
    std::string target = action(login(user, password).body);
    return std::regex_search(target, m, std::regex("NVSID=([0-9]{32})")) ? m[1].str() : std::string();
  }
  nv::user_object* add_user(const char* name, const char* password) {
    nv::user_object* u = nv::user_list_add(*users, name, nullptr);
    if (u && password) nv::user_set_password(*u, password);
    return u;
  }

  fs::path dir, old_dir;
  int base = 0;
  std::unique_ptr<nv::session_manager> sessions;
  std::unique_ptr<nv::user_list> users;
};

using WebKernel = WebKernelOn<::testing::Test>;

}  // namespace webtest
