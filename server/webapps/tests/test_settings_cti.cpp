// The settings application in a running nvsock: an administrator adds a
// user and changes a contact setting at /settings; a control-port client
// hears "changed key=rights", users.xml and nvsock.ini show the changes.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>
#include <thread>

#include "server/cti/tests/ctrl_fixture.h"
#include "server/webapps/tests/soap_rig.h"

using namespace cti_test;

namespace {

class SettingsCti : public server_fixture {
 protected:
  std::string http(const std::string& path, const std::string& body = "") {
    std::string data;
    if (!body.empty()) {
      write("post.txt", body);
      data = " --data-binary @'" + (dir / "post.txt").string() + "'";
    }
    return soap_test::run("curl -s -m 10 --retry 30 --retry-connrefused --retry-delay 1" + data +
                          " 'http://127.0.0.1:" + std::to_string(base + 80) + path + "'");
  }
  static std::string match(const std::string& html, const std::string& re) {
    std::smatch m;
    return std::regex_search(html, m, std::regex(re)) ? m[1].str() : std::string();
  }
  std::string cookie(const std::string& html) { return match(html, "name=\"post_cookie\" value=\"([0-9]+)\""); }
  std::string session(const std::string& user, const std::string& password) {
    std::string first = http("/login");
    std::string action =
        std::regex_replace(match(first, "<form name=\"mainform\"[^>]*action=\"([^\"]*)\""), std::regex("&amp;"), "&");
    std::string done = http(action, "cur_page=top&post_cookie=" + cookie(first) + "&user=" + user + "&pw=" + password);
    // A valid login forwards to the menu.
    return match(done, "/menu\\?NVSID=([0-9]{32})");
  }
  static std::string line_with(line_client& c, const std::string& text) {
    for (int i = 0; i < 20; ++i) {
      auto l = c.line(5000);
      if (!l) break;
      if (l->find(text) != std::string::npos) return *l;
    }
    return "";
  }
  // Clicks a device button on the interface page and polls /job until the
  // switch ended: the back button of a failed job, or the return form of
  // one that succeeded. Returns the last job page.
  std::string switch_device(const std::string& sid, const std::string& button) {
    std::string devices = http("/settings?NVSID=" + sid + "&jump_page=page_interface");
    EXPECT_NE(devices.find(button), std::string::npos) << devices;
    std::string click =
        http("/settings?NVSID=" + sid, "cur_page=page_interface&post_cookie=" + cookie(devices) + "&" + button + "=1");
    EXPECT_NE(click.find("/job?NVSID=" + sid), std::string::npos) << click;
    std::string job;
    // Polled until the job ended, within a minute (a loaded machine runs the
    // switch slowly).
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      job = http("/job?NVSID=" + sid);
      if (job.find("return_page") != std::string::npos) break;
      if (job.find("window.location.href") != std::string::npos) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return job;
  }
};

TEST_F(SettingsCti, AddUserAndContactSettingReachFilesAndClients) {
  ini_extra = "[app]\ncontact=1\n";
  start(false);
  line_client bob = client("ctibob:bobpw");
  std::string sid = session("admin", "adminpw");
  ASSERT_FALSE(sid.empty()) << log();
  std::string users = http("/settings?NVSID=" + sid + "&jump_page=page_users");
  ASSERT_NE(users.find("value=\"page_users\""), std::string::npos) << users;
  http("/settings?NVSID=" + sid, "cur_page=page_users&post_cookie=" + cookie(users) + "&add_user=1");
  EXPECT_EQ(line_with(bob, "changed"), "||@#nvsock|*|changed key=\"rights\" \n");
  std::string xml = soap_test::run("xmllint --xpath '//user[name=\"user5\"]/full_name/text()' '" +
                                   (dir / "users.xml").string() + "' 2>&1");
  EXPECT_EQ(xml, "A user\n") << read("users.xml");
  // A new user logs in nowhere before a password is set.
  EXPECT_TRUE(session("user5", "").empty());
  std::string contact = http("/settings?NVSID=" + sid + "&jump_page=page_contact_settings");
  http("/settings?NVSID=" + sid, "cur_page=page_contact_settings&post_cookie=" + cookie(contact) + "&cfg_25=43");
  EXPECT_NE(read("nvsock.ini").find("country_code=43"), std::string::npos) << read("nvsock.ini");
}

// With the simulated PBX's demo configuration as the pool "local" (numbers
// from the number plan: slot i is 11 + i), an administrator gives the user
// "nopw" a right and an extension on the user page: users.xml shows them
// and a control-port client hears "changed key=rights".
TEST_F(SettingsCti, RightsAndExtensionsReachUsersXmlAndClients) {
  start();
  wait_link();
  load_demo_pool();
  if (HasFatalFailure()) return;
  line_client anna = client("ctianna:annapw");
  std::string sid = session("admin", "adminpw");
  ASSERT_FALSE(sid.empty()) << log();
  std::string users = http("/settings?NVSID=" + sid + "&jump_page=page_users");
  const std::string id = match(users, "name=\"um_([0-9a-z]+)_0\"[^>]*value=\"nopw\"");
  ASSERT_FALSE(id.empty()) << users;
  auto xml = [&](const std::string& right) {
    return soap_test::run("xmllint --xpath 'string(//user[name=\"nopw\"]/right[@name=\"" + right + "\"])' '" +
                          (dir / "users.xml").string() + "'");
  };
  EXPECT_EQ(xml("pb"), "\n");
  http("/settings?NVSID=" + sid, "cur_page=page_users&post_cookie=" + cookie(users) + "&um_" + id + "_3=s%200");
  EXPECT_EQ(line_with(anna, "changed"), "||@#nvsock|*|changed key=\"rights\" \n");
  EXPECT_EQ(xml("pb"), "1\n") << read("users.xml");
  users = http("/settings?NVSID=" + sid + "&jump_page=page_users");
  http("/settings?NVSID=" + sid, "cur_page=page_users&post_cookie=" + cookie(users) + "&um_" + id + "_2=s%204");
  EXPECT_EQ(xml("phone"), "#15#\n") << users;
  EXPECT_EQ(line_with(anna, "changed"), "||@#nvsock|*|changed key=\"rights\" \n");
}

// A framer switch through /job that fails (no such serial port) leaves
// "device:interface" at the old device, in memory and in nvsock.ini.
TEST_F(SettingsCti, FailedFramerSwitchKeepsTheDevice) {
  start(false);
  std::string sid = session("admin", "adminpw");
  ASSERT_FALSE(sid.empty()) << log();
  std::string job = switch_device(sid, "dev_6_a");
  EXPECT_EQ(job.find("name=\"return_page\""), std::string::npos) << log();
  // The way back leads to the page that started the switch.
  EXPECT_NE(job.find("return_page=page_interface"), std::string::npos) << job;
  std::string again = http("/settings?NVSID=" + sid + "&jump_page=page_interface");
  EXPECT_NE(read("nvsock.ini").find("interface=serial,a,COM1"), std::string::npos) << read("nvsock.ini");
  EXPECT_EQ(read("nvsock.ini").find("com6"), std::string::npos) << read("nvsock.ini");
}

// A framer switch through /job that the simulated PBX takes (on its media
// link) stores the new device, in memory and in nvsock.ini.
TEST_F(SettingsCti, FramerSwitchStoresTheNewDevice) {
  start();
  wait_link();
  std::string sid = session("admin", "adminpw");
  ASSERT_FALSE(sid.empty()) << log();
  std::string job = switch_device(sid, "dev_3_a");
  EXPECT_NE(job.find("name=\"return_page\""), std::string::npos) << job << log();
  EXPECT_NE(read("nvsock.ini").find("interface=serial,a,com3"), std::string::npos) << read("nvsock.ini") << log();
  std::string again = http("/settings?NVSID=" + sid + "&jump_page=page_interface");
  EXPECT_NE(again.find("dev_3_a"), std::string::npos) << again;
}

// Through nvmedia: the link runs on the serial port as the device list
// writes it ("serial,a,com3", the simulated PBX's pseudo-terminal) and a
// switch through /job moves it to a network PBX interface of the list
// ("xport,a,127.0.0.1/<port>", the simulated PBX's TCP front end).
TEST_F(SettingsCti, FramerSwitchThroughNvmediaFromSerialToNetwork) {
  if (!fs::exists(fs::path(NV_BINARY_DIR) / "server/nvsock/nvmedia")) GTEST_SKIP() << "nvmedia not built";
  through_nvmedia = true;
  device_ini = "interface=serial,a,com3\nen_xport=1\n";
  start();
  const std::string port = std::to_string(pbx->raw_tcp_port());
  write("xport.ini", "count=\"1\"\nxp0_name=\"pbxsim\"\nxp0_ip=\"127.0.0.1\"\nxp0_port=\"" + port + "\"\n");
  wait_link();
  std::string sid = session("admin", "adminpw");
  ASSERT_FALSE(sid.empty()) << log();
  // The six serial ports, then the interface of the list.
  std::string job = switch_device(sid, "dev_7_a");
  EXPECT_NE(job.find("name=\"return_page\""), std::string::npos) << job << log();
  EXPECT_NE(read("nvsock.ini").find("interface=xport,a,127.0.0.1/" + port), std::string::npos) << read("nvsock.ini");
  // The PBX answers over the new link.
  wait_link();
}

// Switching "contact:ldap" starts and stops the LDAP listener at once.
TEST_F(SettingsCti, LdapSwitchStartsAndStopsTheListener) {
  // The rig's nvsock.ini ends in its [variant] section.
  ini_extra = "ldap=1\nlng=en\n[app]\ncontact=1\n";
  for (const auto& e : fs::directory_iterator(fs::path(NV_BINARY_DIR) / "server/nvsock"))
    if (e.path().extension() == ".lng") fs::copy_file(e.path(), dir / e.path().filename());
  start(false);
  std::string sid = session("admin", "adminpw");
  ASSERT_FALSE(sid.empty()) << log();
  // Waits (at most 5 s) until the port is in the state asked for.
  auto port_becomes = [&](bool open) {
    // A connect through bash's /dev/tcp (no netcat on the machine).
    std::string nc = "bash -c 'exec 3<>/dev/tcp/127.0.0.1/" + std::to_string(base + 389) + "' 2>/dev/null";
    std::string test = open ? nc : "! " + nc;
    return soap_test::run("for i in $(seq 50); do if " + test +
                          "; then echo yes; exit; fi; sleep 0.1; done; echo no") == "yes\n";
  };
  EXPECT_TRUE(port_becomes(false));
  for (const char* value : {"1", "0"}) {
    std::string contact = http("/settings?NVSID=" + sid + "&jump_page=page_contact_settings");
    ASSERT_NE(contact.find("name=\"cfg_33\""), std::string::npos) << contact;
    http("/settings?NVSID=" + sid,
         "cur_page=page_contact_settings&post_cookie=" + cookie(contact) + "&cfg_33=" + value);
    EXPECT_TRUE(port_becomes(std::string(value) == "1")) << value << "\n" << read("nvsock.ini") << log();
    // The page names the port the listener uses (the port base is nvsock.cfg's).
    contact = http("/settings?NVSID=" + sid + "&jump_page=page_contact_settings");
    const std::string said = "listens on port " + std::to_string(base + 389) + ".";
    EXPECT_EQ(contact.find(said) != std::string::npos, std::string(value) == "1") << contact;
  }
}

}  // namespace

namespace {

// The user page lists the users a to z with "admin" first; the directory's
// anonymous account "#ldap" is no user row (no rights, no delete button)
// but the administrator's switch for anonymous searches, which takes the
// account out of users.xml and puts it back.
TEST_F(SettingsCti, UserPageSortsAToZAndShowsTheAnonymousDirectoryAccessAsASwitch) {
  ini_extra = "ldap=1\n";
  users_xml =
      std::string(kUsersXml).replace(std::string(kUsersXml).find("</users>"), 8,
                                     "<user><name>zoe</name><password>zoepw</password><number>5</number></user>\n"
                                     "<user><name>#ldap</name><password></password><number>6</number></user>\n"
                                     "<user><name>Carl</name><password>carlpw</password><number>7</number></user>\n"
                                     "</users>\n");
  start(false);
  std::string sid = session("admin", "adminpw");
  ASSERT_FALSE(sid.empty()) << log();
  std::string users = http("/settings?NVSID=" + sid + "&jump_page=page_users");
  std::string order;
  const std::regex name_input("name=\"um_[0-9a-z]+_0\"[^>]*value=\"([^\"]*)\"");
  for (std::sregex_iterator it(users.begin(), users.end(), name_input), end; it != end; ++it)
    order += (*it)[1].str() + " ";
  EXPECT_EQ(order, "admin anna bob Carl nopw zoe ") << users;
  EXPECT_EQ(users.find("#ldap\""), std::string::npos) << users;
  const char* const box = "name=\"ldap_anonymous\" value=\"([01])\"";
  EXPECT_EQ(match(users, box), "1") << users;
  auto ldap_in_file = [&] {
    return soap_test::run("xmllint --xpath 'count(//user[name=\"#ldap\"])' '" + (dir / "users.xml").string() + "'");
  };
  http("/settings?NVSID=" + sid, "cur_page=page_users&post_cookie=" + cookie(users) + "&ldap_anonymous=0");
  EXPECT_EQ(ldap_in_file(), "0\n") << read("users.xml");
  users = http("/settings?NVSID=" + sid + "&jump_page=page_users");
  EXPECT_EQ(match(users, box), "0") << users;
  http("/settings?NVSID=" + sid, "cur_page=page_users&post_cookie=" + cookie(users) + "&ldap_anonymous=1");
  EXPECT_EQ(ldap_in_file(), "1\n") << read("users.xml");
  // Anna (right "user") may not give a user the reserved name.
  std::string anna = session("anna", "annapw");
  ASSERT_FALSE(anna.empty());
  users = http("/settings?NVSID=" + anna + "&jump_page=page_users");
  EXPECT_EQ(users.find("name=\"ldap_anonymous\""), std::string::npos);
  const std::string zoe = match(users, "name=\"um_([0-9a-z]+)_0\"[^>]*value=\"zoe\"");
  ASSERT_FALSE(zoe.empty()) << users;
  http("/settings?NVSID=" + anna, "cur_page=page_users&post_cookie=" + cookie(users) + "&um_" + zoe + "_0=%23ldap2");
  EXPECT_NE(read("users.xml").find("<name>zoe</name>"), std::string::npos) << read("users.xml");
}

}  // namespace
