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
    // The contact application registers the SOAP methods.
    std::ofstream(dir / "nvsock.ini") << "[variant]\nsoap=" << soap_setting() << "\n[app]\ncontact=1\n";
    pid = start_nvsock(dir, base);
    // The server created contact.db; the fixture's rows go in beside it.
    ASSERT_EQ(sql(".read '" + fixture_dir() + "/contacts.sql'"), "");
  }
  void TearDown() override {
    stop_nvsock(pid);
    fs::remove_all(dir);
  }
  virtual const char* soap_setting() { return "1"; }
  std::string url(const std::string& path) { return "http://127.0.0.1:" + std::to_string(base + 80) + path; }
  // Runs SQL on the server's contact.db with sqlite3; its output. It waits
  // for the server's writes (the agent contact_fold folds the rows the tool
  // wrote) up to 10 s.
  std::string sql(const std::string& text) {
    fs::path file = dir / "query.sql";
    std::ofstream(file) << text << "\n";
    return run("sqlite3 -batch -cmd '.timeout 10000' '" + (dir / "dbf" / "contact.db").string() + "' < '" +
               file.string() + "' 2>&1");
  }
  // Posts a file or a text; the reply body (with -i also the header).
  std::string post_file(const fs::path& file, const char* extra = "") {
    return run(std::string("curl -s -m 10 ") + extra + " -H 'Content-Type: text/xml' --data-binary @'" + file.string() +
               "' " + url("/soap"));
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
