// The web applications as nvsock's start-up declares them, in a real nvsock
// process: the login leads to the menu and the glossary opens, the
// producers answer 404 without a login, and a new installation's
// password-less administrator sets its password at its first login.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>

#include "server/webapps/tests/web_kernel.h"
#include "tools/testkit/ports.h"

namespace fs = std::filesystem;
using webtest::shell;

namespace {

class NvsockWeb : public ::testing::Test {
 protected:
  virtual bool with_users() { return true; }
  void SetUp() override {
    dir = fs::temp_directory_path() / ("nv_nvsockweb_" + std::to_string(getpid()) + "_" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    webtest::lay_out_web_folder(dir);
    fs::create_directories(dir / "run");
    base = nvtest::free_port_base();
    ASSERT_GT(base, 0);
    std::ofstream(dir / "nvsock.cfg") << "[server]\nportbase=" << base << "\n";
    std::ofstream(dir / "nvsock.ini") << "[variant]\nlng=en\nnoui=1\n[device]\ninterface=serial,p,COM9\n";
    if (with_users())
      std::ofstream(dir / "users.xml") << "<users><user><name>anna</name><password>secret</password></user></users>";
    pid = nvtest::start_nvsock(dir);
    // The login answers: static files (and a 404 for an application's path)
    // are served before start-up has installed the applications.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (code("/login") != "200" && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  void TearDown() override {
    nvtest::stop_nvsock(pid);
    if (!HasFailure()) fs::remove_all(dir);
  }
  std::string url(const std::string& path) { return "http://127.0.0.1:" + std::to_string(base + 80) + path; }
  std::string get(const std::string& path) { return shell("curl -s -m 10 '" + url(path) + "'"); }
  std::string code(const std::string& path) {
    return shell("curl -s -o /dev/null -w '%{http_code}' -m 10 '" + url(path) + "'");
  }
  std::string post(const std::string& path, const std::string& body) {
    std::ofstream(dir / "post.txt") << body;
    return shell("curl -s -m 10 --data-binary @'" + (dir / "post.txt").string() + "' '" + url(path) + "'");
  }
  // The form of the login page, then the fields posted to its action.
  std::string submit(const std::string& page, const std::string& fields) {
    return post(webtest::action(page),
                "cur_page=top&post_cookie=" + webtest::field(page, "post_cookie") + "&" + fields);
  }
  fs::path dir;
  int base = 0;
  pid_t pid = -1;
};

TEST_F(NvsockWeb, LoginMenuGlossaryAndProducers) {
  std::string login = post("/login", "dummy=&return=%2Fglossary");
  std::string redirect = submit(login, "user=anna&pw=secret");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(redirect, m, std::regex("action=\"/glossary\\?NVSID=([0-9]{32})\""))) << redirect;
  std::string sid = m[1].str();
  EXPECT_NE(get("/glossary?NVSID=" + sid).find("<title>Norvia Server - Help"), std::string::npos);
  std::string menu = get("/menu?NVSID=" + sid);
  EXPECT_NE(menu.find("name=\"app_nvcfg\""), std::string::npos) << menu;
  EXPECT_NE(menu.find("Norvia Server Version 3.3.20"), std::string::npos);
  EXPECT_EQ(code("/download?page=x&filename=a&mimetype=text/plain"), "404");
  EXPECT_EQ(code("/print"), "404");
  EXPECT_EQ(code("/pdfprint?filename=a.pdf&NVSID=1"), "404");
  EXPECT_NE(get("/job").find("Invalid session id "), std::string::npos);
  // Without "app:contact" neither the contacts nor the XML query service.
  EXPECT_EQ(code("/contact"), "404");
  EXPECT_EQ(code("/rpc?action=echo_test"), "404");
  // A session id from the login page alone (no login) is not enough.
  std::string fresh = get("/login");
  std::string bare = webtest::action(fresh).substr(std::string("/login?NVSID=").size());
  EXPECT_EQ(code("/print?NVSID=" + bare), "404");
  EXPECT_NE(get("/glossary?NVSID=" + bare).find("name=\"return\" value=\"/glossary\""), std::string::npos);
}

class NvsockWebNewInstallation : public NvsockWeb {
  bool with_users() override { return false; }
};

// Without users.xml the start-up creates "admin" without a password; its
// first login asks for the password, which is then saved as a hash.
TEST_F(NvsockWebNewInstallation, AdministratorSetsItsFirstPassword) {
  std::string asked = submit(get("/login"), "user=admin&pw=");
  ASSERT_NE(asked.find("name=\"pw_new\""), std::string::npos) << asked;
  std::string done = submit(asked, "pw_new=Start-1&pw_repeat=Start-1");
  EXPECT_TRUE(std::regex_search(done, std::regex("action=\"/menu\\?NVSID=[0-9]{32}\""))) << done;
  std::string file = webtest::read_file(dir / "users.xml");
  EXPECT_NE(file.find("password_hash"), std::string::npos) << file;
  EXPECT_EQ(file.find("Start-1"), std::string::npos);
  // Now the password is asked like any other, and the first-use form is gone.
  std::string again = submit(get("/login"), "user=admin&pw=");
  EXPECT_EQ(again.find("name=\"pw_new\""), std::string::npos);
  EXPECT_NE(again.find("The user name or the password is wrong."), std::string::npos);
  EXPECT_TRUE(std::regex_search(submit(get("/login"), "user=admin&pw=Start-1"),
                                std::regex("action=\"/menu\\?NVSID=[0-9]{32}\"")));
}

}  // namespace
