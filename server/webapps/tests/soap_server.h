// A real nvsock (run option -m) in a temporary folder with the users,
// contacts, caller list and pictures of the fixture files, reached over
// HTTP with curl.
#pragma once

#include <gtest/gtest.h>

#include "server/webapps/tests/soap_rig.h"

namespace soap_test {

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
