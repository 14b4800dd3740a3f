// The contact application's test rig: a real nvsock with "app:contact" on,
// a contact.db filled with the sqlite3 tool before every test, the
// simulated PBX, and the clients the tests speak through (/rpc and SOAP
// through curl, the pages through the login form, LDAP through ldapsearch),
// every reply checked by xmllint and python3's expat. Shared by the
// contact application's test files.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "server/cti/tests/ctrl_rig.h"
#include "server/webapps/tests/web_kernel.h"

namespace contact_app_test {

using cti_test::line_client;
using webtest::shell;
namespace fs = std::filesystem;

constexpr const char* kUsers = R"(<?xml version="1.0"?>
<users>
<user><name>admin</name><password>adminpw</password><number>1</number><right name="admin">1</right></user>
<user><name>anna</name><password>annapw</password><number>2</number><right name="phone">#21#</right><right name="dial_for">21</right></user>
<user><name>bert</name><password>bertpw</password><number>3</number><right name="phone">#22#</right><right name="dial_for">23</right><right name="pb">1</right></user>
<user><name>jörg</name><password>jörgpw</password><number>4</number></user>
</users>
)";

// Own, shared and others' private contacts; names with "ä", an apostrophe,
// "%" and "_" (sqlite3 reads the script as UTF-8).
constexpr const char* kContacts = R"(
insert into contact (id, name, firstname, company, owner, permissions, lng_id) values
 (1, 'Müller', 'Anna', 'Acme', 'anna', 0, 1),
 (2, 'O''Neil', 'Bea', '', 'bert', 1, 1),
 (3, 'Secret', 'Carl', '', 'bert', 0, 1),
 (4, '100% Sale', '', 'Under_score', 'bert', 3, 1),
 (5, 'Nullmann', 'Ute', '', 'anna', 0, 1),
 (6, '1000 Sale', '', 'Underscore', 'anna', 0, 1);
insert into communication (comm_id, id, number, realnumber, type_id, kind_id, standard, powerdial, rings, pb_index) values
 (1, 1, '030 1234', '0301234', 0, 1, 1, 1, 4, -1),
 (2, 1, '0171 555', '0171555', 1, 0, 1, 2, 3, -1),
 (3, 2, '0309999', '0309999', 0, 1, 1, 0, 4, -1),
 (4, 3, '030555', '030555', 0, 1, 1, 0, 4, -1),
 (5, 5, 'www.example.org', 'www.example.org', 3, 0, 0, 0, 0, -1);
)";

class ContactApp : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    rig = new cti_test::nvsock_rig("contact_app");
    rig->users_xml = kUsers;
    rig->ini_extra = "[app]\ncontact=1\n[variant]\nlng=en\nsoap=1\nldap=1\n[contact]\nldap=1\n";
    for (const auto& e : fs::directory_iterator(fs::path(NV_BINARY_DIR) / "server/nvsock"))
      if (e.path().extension() == ".lng") fs::copy_file(e.path(), rig->dir / e.path().filename());
    std::string error;
    ASSERT_TRUE(rig->start(error)) << error;
    ASSERT_TRUE(rig->wait_link()) << rig->log();
    // The server has made contact.db; the fixture's rows go in beside it,
    // before every test (SetUp).
    rig->write("contacts.sql", std::string("delete from callerlist; delete from reminder; delete from note; "
                                           "delete from address; delete from communication; delete from contact;") +
                                   kContacts);
  }
  // Every test starts from the fixture's rows and no contact pictures, as
  // one run alone does: the tests change and add contacts (hand one to
  // another owner, insert fixed ids that a contact added before would hold).
  void SetUp() override {
    ASSERT_EQ(sql("-bail", ".read " + (rig->dir / "contacts.sql").string()), "") << rig->log();
    std::error_code error;
    for (const auto& e : fs::directory_iterator(rig->dir / "images", error))
      if (e.path().filename().string().starts_with("con_")) fs::remove(e.path());
  }
  static void TearDownTestSuite() {
    delete rig;
    rig = nullptr;
  }
  // The sqlite3 tool on contact.db; it waits for the server's writes (the
  // agent contact_fold folds the rows the tool wrote) up to 10 s.
  static std::string sql(const std::string& options, const std::string& statement) {
    return shell("sqlite3 -cmd '.timeout 10000' " + options + " '" + (rig->dir / "dbf/contact.db").string() + "' \"" +
                 statement + "\" 2>&1");
  }
  static std::string url(const std::string& path) {
    return "http://127.0.0.1:" + std::to_string(rig->base + 80) + path;
  }
  // /rpc with the arguments (name, value; curl encodes them as UTF-8).
  static std::string rpc(const std::vector<std::pair<std::string, std::string>>& args, bool headers = false) {
    std::string command = std::string("curl -s -m 10 -G ") + (headers ? "-i " : "");
    int n = 0;
    for (const auto& [name, value] : args) {
      // One file per argument: the value goes as it is (UTF-8), encoded by curl.
      std::string file = "arg_" + std::to_string(n++) + ".txt";
      rig->write(file, value);
      command += "--data-urlencode '" + name + "@" + (rig->dir / file).string() + "' ";
    }
    return shell(command + "'" + url("/rpc") + "'");
  }
  static std::string as(const std::string& user, const std::string& action,
                        std::vector<std::pair<std::string, std::string>> args = {}) {
    args.insert(args.begin(), {{"USER", user}, {"PWD", user + "pw"}, {"action", action}});
    return rpc(args);
  }
  // xmllint accepts the reply (an empty text when it does); expat reads it
  // with the others of the test in one run (expat_errors).
  static std::string parse_errors(const std::string& xml) {
    std::string file = (rig->dir / ("reply_" + std::to_string(replies.size()) + ".xml")).string();
    std::ofstream(file, std::ios::binary) << xml;
    replies.push_back(file);
    return shell("xmllint --noout '" + file + "' 2>&1");
  }
  static std::string expat_errors() {
    std::string command =
        "/usr/bin/python3 -c 'import sys, xml.parsers.expat as e\nfor f in sys.argv[1:]:\n"
        " p = e.ParserCreate()\n try: p.Parse(open(f, \"rb\").read(), True)\n"
        " except Exception as x: print(f, x)' ";
    for (const std::string& f : replies) command += "'" + f + "' ";
    replies.clear();
    return shell(command + "2>&1");
  }
  void TearDown() override { EXPECT_EQ(expat_errors(), ""); }
  static inline std::vector<std::string> replies;
  // Logs in through the login form; the session id.
  static std::string login(const std::string& user) {
    std::string page = shell("curl -s -m 10 -d 'dummy=&return=%2Fcontact' '" + url("/login") + "'");
    rig->write("post.txt", "cur_page=top&post_cookie=" + webtest::field(page, "post_cookie") + "&user=" + user +
                               "&pw=" + user + "pw");
    std::string done = shell("curl -s -m 10 --data-binary @'" + (rig->dir / "post.txt").string() + "' '" +
                             url(webtest::action(page)) + "'");
    std::smatch m;
    return std::regex_search(done, m, std::regex("NVSID=([0-9]{32})")) ? m[1].str() : "";
  }
  static std::string get(const std::string& path) { return shell("curl -s -m 10 '" + url(path) + "'"); }
  // A SOAP call logged in as the user (anna unless named); the reply.
  static std::string soap(const std::string& method, const std::string& params, const std::string& user = "anna") {
    rig->write("soap.xml",
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?><SOAP-ENV:Envelope "
               "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
               "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
               "xmlns:SOAP-ENC=\"http://schemas.xmlsoap.org/soap/encoding/\"><SOAP-ENV:Body><" +
                   method + "><user xsi:type=\"xsd:string\">" + user + "</user><pwd xsi:type=\"xsd:string\">" + user +
                   "pw</pwd>" + params + "</" + method + "></SOAP-ENV:Body></SOAP-ENV:Envelope>");
    return shell("curl -s -m 10 -H 'Content-Type: text/xml' --data-binary @'" + (rig->dir / "soap.xml").string() +
                 "' '" + url("/soap") + "'");
  }
  // The entries of an LDAP search bound as the user (anna unless named), as
  // LDIF.
  static std::string ldap(const std::string& filter, const std::string& base = "dc=contact",
                          const std::string& user = "anna") {
    rig->write("filter.txt", filter);
    return shell("ldapsearch -x -LLL -o ldif-wrap=no -o nettimeout=10 -l 10 -H ldap://127.0.0.1:" +
                 std::to_string(rig->base + 389) + " -D uid=" + user + ",dc=contact -w " + user + "pw -b " + base +
                 " \"$(cat '" + (rig->dir / "filter.txt").string() + "')\" sn 2>&1");
  }
  // Posts the fields to the page last shown (its post cookie taken from it).
  static std::string post(const std::string& sid, const std::string& page, const std::string& fields) {
    rig->write("post.txt", "cur_page=" + webtest::field(page, "cur_page") +
                               "&post_cookie=" + webtest::field(page, "post_cookie") + "&" + fields);
    return shell("curl -s -m 10 --data-binary @'" + (rig->dir / "post.txt").string() + "' '" +
                 url("/contact?NVSID=" + sid) + "'");
  }
  static inline cti_test::nvsock_rig* rig = nullptr;
};

inline bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace contact_app_test
