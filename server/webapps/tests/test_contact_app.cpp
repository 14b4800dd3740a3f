// The contact application and the XML query service in a real nvsock with
// "app:contact" on, a contact.db filled with the sqlite3 tool, the
// simulated PBX and control-port clients: /rpc through curl, every reply
// checked by xmllint and python3's expat; the list page, the "call" request
// and the dial buttons.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <string>

#include "server/core/charset.h"
#include "server/cti/tests/ctrl_rig.h"
#include "server/webapps/contact_ops.h"
#include "server/webapps/tests/web_kernel.h"
#include "tools/pbxsim/pool.h"

namespace {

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
  static std::string sql(const std::string& options, const std::string& statement) {
    return shell("sqlite3 " + options + " '" + (rig->dir / "dbf/contact.db").string() + "' \"" + statement +
                 "\" 2>&1");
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
    std::string command = "/usr/bin/python3 -c 'import sys, xml.parsers.expat as e\nfor f in sys.argv[1:]:\n"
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
               "xmlns:SOAP-ENC=\"http://schemas.xmlsoap.org/soap/encoding/\"><SOAP-ENV:Body><" + method +
                   "><user xsi:type=\"xsd:string\">" + user + "</user><pwd xsi:type=\"xsd:string\">" + user +
                   "pw</pwd>" + params +
                   "</" + method + "></SOAP-ENV:Body></SOAP-ENV:Envelope>");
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
  static cti_test::nvsock_rig* rig;
};

cti_test::nvsock_rig* ContactApp::rig = nullptr;

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// ---- the XML query service ---------------------------------------------------------

TEST_F(ContactApp, RpcRepliesAreUtf8XmlForEveryMethod) {
  std::string reply = as("anna", "lookup_by_name", {{"name", "Mü"}});
  EXPECT_EQ(parse_errors(reply), "") << reply;
  EXPECT_TRUE(reply.starts_with("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<result>\n<contact>\n<id>1</id>\n"
                                "<name>Müller</name>\n"))
      << reply;
  EXPECT_TRUE(has(reply, "<communication>\n<number>030 1234</number>\n<realnumber>0301234</realnumber>\n"
                         "<powerdial>1</powerdial>\n<rings>4</rings>\n<description></description>\n<type>fon</type>\n"))
      << reply;
  std::string head = rpc({{"USER", "anna"}, {"PWD", "annapw"}, {"action", "echo_test"}}, true);
  EXPECT_TRUE(has(head, "Content-Type: application/xml; charset=utf-8")) << head;  // what the replies are in
  EXPECT_TRUE(has(head, "Pragma: no-cache")) << head;
  EXPECT_TRUE(has(head, "Cache-Control: no-cache, must-revalidate")) << head;
}

TEST_F(ContactApp, RpcLookupsFollowTheReadRule) {
  struct row {
    const char* user;
    const char* action;
    std::vector<std::pair<std::string, std::string>> args;
    std::vector<std::string> present, absent;
  };
  const row rows[] = {
      // Two letters at the start of the name only; three anywhere.
      {"anna", "lookup_by_name", {{"name", "ul"}}, {}, {"Nullmann", "Müller"}},
      {"anna", "lookup_by_name", {{"name", "ull"}}, {"Nullmann"}, {"Müller"}},
      {"anna", "lookup_by_name", {{"name", "üll"}}, {"Müller"}, {"Nullmann"}},
      // One case fold, beyond ASCII too.
      {"anna", "lookup_by_name", {{"name", "ÜLL"}}, {"Müller"}, {"Nullmann"}},
      {"anna", "lookup_by_name", {{"name", "mÜ"}}, {"Müller"}, {"Nullmann"}},
      // Another user's private contact stays out, also when nv_user names him.
      {"anna", "lookup_by_name", {{"name", "Se"}}, {}, {"Secret"}},
      {"anna", "lookup_by_name", {{"name", "Se"}, {"nv_user", "bert"}}, {}, {"Secret"}},
      {"bert", "lookup_by_name", {{"name", "Se"}}, {"Secret"}, {}},
      {"admin", "lookup_by_name", {{"name", "Se"}}, {"Secret"}, {}},
      // "%" and "_" are literal; an apostrophe too.
      {"anna", "lookup_by_name", {{"name", "100%"}}, {"100% Sale"}, {"1000 Sale"}},
      {"anna", "lookup_by_name", {{"name", "r_s"}}, {"100% Sale"}, {"1000 Sale"}},
      {"anna", "lookup_by_name", {{"name", "O'N"}}, {"O'Neil"}, {}},
      // Shared for reading only: not found when a change is asked for.
      {"anna", "lookup_by_name", {{"name", "O'N"}, {"writeable", "1"}}, {}, {"O'Neil"}},
      {"anna", "lookup_by_name", {{"name", ""}}, {}, {"<contact>"}},
      {"anna", "lookup_by_number", {{"number", "030"}}, {"Müller", "O'Neil"}, {"Secret"}},
      {"anna", "lookup_by_number", {{"number", ""}}, {}, {"<contact>"}},
  };
  for (const row& r : rows) {
    std::string reply = as(r.user, r.action, r.args);
    std::string label = std::string(r.user) + " " + r.action + " " + r.args.front().second;
    EXPECT_EQ(parse_errors(reply), "") << label << reply;
    for (const std::string& p : r.present) EXPECT_TRUE(has(reply, "<name>" + p + "</name>")) << label << reply;
    for (const std::string& a : r.absent) EXPECT_FALSE(has(reply, a)) << label << reply;
  }
  // Two matching entries of one contact: the contact twice.
  std::string twice = as("anna", "lookup_by_number", {{"number", "0"}});
  EXPECT_EQ(std::regex_search(twice, std::regex("<id>1</id>[\\s\\S]*<id>1</id>")), true) << twice;
}

TEST_F(ContactApp, RpcEchoErrorsAndSessionCode) {
  std::string echo = as("anna", "echo_test", {{"x", "a<b & \"c\" > d"}, {"a><b", "1"}, {"nv_user", "bert"}});
  EXPECT_EQ(parse_errors(echo), "") << echo;
  EXPECT_TRUE(has(echo, "<echo>\n<action>echo_test</action>\n<x>a&#x3c;b &amp; &#x22;c&#x22; &#x3e; d</x>\n"
                        "<nv_user>anna</nv_user>\n</echo>\n"))
      << echo;
  EXPECT_FALSE(has(echo, "PWD")) << echo;
  EXPECT_FALSE(has(echo, "annapw")) << echo;
  std::string unknown = as("anna", "no_such_method");
  EXPECT_EQ(unknown, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<error>1</error>");
  EXPECT_EQ(parse_errors(unknown), "");
  // Arguments that are not UTF-8 are no unknown method: the known method
  // answers the empty result, without being called (nothing is written).
  struct bad_case {
    const char* action;
    const char* reply;
  } bad_cases[] = {
      {"insert_new_contact", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<result></result>\n"},
      {"echo_test", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<result></result>\n"},
      {"no_such_method", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<error>1</error>"},
  };
  for (const bad_case& c : bad_cases)
    EXPECT_EQ(as("anna", c.action, {{"name", "Bad\xC3("}, {"number", "0301"}}), c.reply) << c.action;
  EXPECT_EQ(sql("", "select count(*) from contact where name like 'Bad%'"), "0\n");
  for (const auto& args : std::vector<std::vector<std::pair<std::string, std::string>>>{
           {{"action", "echo_test"}},
           {{"NVSID", "12345678901234567890123456789012"}, {"action", "echo_test"}},
           {{"USER", "anna"}, {"PWD", "wrong"}, {"action", "echo_test"}}}) {
    std::string reply = rpc(args);
    EXPECT_EQ(reply, "<error>\n<code>15</code>\n</error>");
    EXPECT_EQ(parse_errors(reply), "");
  }
}

// A posted form of 64 KB and more is read and parsed on the worker pool: it
// gets the answer a small one gets.
TEST_F(ContactApp, RpcLargePostsAreAnsweredAsSmallOnes) {
  for (std::size_t size : {10u, 70000u, 3000000u}) {
    SCOPED_TRACE(size);
    const std::string value(size, 'v');
    rig->write("rpc_post.txt", "USER=anna&PWD=annapw&action=echo_test&x=" + value);
    const std::string reply = shell("curl -s -m 30 --data-binary @'" + (rig->dir / "rpc_post.txt").string() +
                                    "' -H 'Content-Type: application/x-www-form-urlencoded' '" + url("/rpc") + "'");
    EXPECT_TRUE(has(reply, "<x>" + value + "</x>\n<nv_user>anna</nv_user>")) << reply.substr(0, 300);
  }
}

TEST_F(ContactApp, RpcWritesReachTheDatabase) {
  for (const auto& [flag, name] : std::vector<std::pair<std::string, std::string>>{
           {"0", "Pub0"}, {"1", "Pub1"}, {"2", "Pub2"}}) {
    std::string reply = as("anna", "insert_new_contact",
                           {{"name", name}, {"firstname", "Jörg"}, {"number", "0171 999"}, {"create_public", flag}});
    EXPECT_EQ(parse_errors(reply), "") << reply;
    EXPECT_TRUE(has(reply, "<name>" + name + "</name>")) << reply;
  }
  EXPECT_EQ(sql("", "select name, firstname, owner, permissions from contact where name like 'Pub%' order by name"),
            "Pub0|Jörg|anna|0\nPub1|Jörg|anna|3\nPub2|Jörg|anna|1\n");
  EXPECT_EQ(sql("", "select distinct c.type_id, c.kind_id, c.pb_index, c.realnumber from communication c join contact "
                    "k on k.id = c.id where k.name like 'Pub%'"),
            "1|1|-1|0171999\n");
  // A scratch note: put before get changes nothing; get creates it.
  EXPECT_EQ(as("anna", "put_scratch", {{"id", "5"}, {"data", "early"}}),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<result></result>\n");
  EXPECT_EQ(sql("", "select count(*) from note where id = 5"), "0\n");
  EXPECT_TRUE(has(as("anna", "get_scratch", {{"id", "5"}, {"data", "first"}}), "<data>first</data>"));
  as("anna", "put_scratch", {{"id", "5"}, {"data", "second & <more>"}});
  EXPECT_TRUE(has(as("anna", "get_scratch", {{"id", "5"}, {"data", "ignored"}}), "<data>second &amp; &#x3c;more&#x3e;</data>"));
  EXPECT_EQ(sql("", "select owner, title, note from note where id = 5"), "anna|__SCRATCH_BUFFER__|second & <more>\n");
  // A reminder on another user's private contact names no contact.
  std::string added = as("anna", "add_reminder", {{"user", "anna"}, {"contact_id", "3"}, {"number", "030555"},
                                                  {"comment", "call back"}, {"due_on", "2026-12-24T10:00:00"}});
  EXPECT_TRUE(has(added, "<reminder_id>")) << added;
  std::string reminders = as("anna", "get_reminders");
  EXPECT_EQ(parse_errors(reminders), "");
  EXPECT_TRUE(has(reminders, "<comment>call back</comment>")) << reminders;
  // Her reminder is hers to edit: bert's edit changes nothing and says so.
  std::smatch rid;
  ASSERT_TRUE(std::regex_search(added, rid, std::regex("<reminder_id>([0-9]+)</reminder_id>"))) << added;
  const std::vector<std::pair<std::string, std::string>> edit = {
      {"reminder_id", rid[1].str()}, {"user", "bert"}, {"comment", "taken"}};
  EXPECT_EQ(as("bert", "edit_reminder", edit), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<result></result>\n");
  EXPECT_EQ(sql("", "select \\\"user\\\", comment from reminder where reminder_id = " + rid[1].str()), "anna|call back\n");
  EXPECT_TRUE(has(as("anna", "edit_reminder", {{"reminder_id", rid[1].str()}, {"user", "anna"}, {"comment", "again"}}),
                  "<reminder_id>" + rid[1].str() + "</reminder_id>"));
  EXPECT_EQ(sql("", "select comment from reminder where reminder_id = " + rid[1].str()), "again\n");
  EXPECT_FALSE(has(reminders, "Secret")) << reminders;
  // The caller list: only for an extension the user holds "phone" for; the
  // contact element only when readable.
  sql("", "insert into callerlist (\\\"time\\\", source, pbx_user, number, incoming, line, id, comm_id) values "
          "('2026-12-17T08:00:00', 0, 21, '030555', 1, '1', 3, 4), ('2026-12-17T09:00:00', 0, 21, '0301234', 1, "
          "'1', 1, 1)");
  std::string callers = as("anna", "get_callerlist", {{"pbx_user", "21"}});
  EXPECT_EQ(parse_errors(callers), "");
  EXPECT_TRUE(has(callers, "<number>030555</number>")) << callers;
  EXPECT_FALSE(has(callers, "Secret")) << callers;
  EXPECT_TRUE(has(callers, "<name>Müller</name>")) << callers;
  // The row stored a link to bert's private contact: the reader's list
  // names no such id; a contact the reader may read with the same number
  // is linked instead.
  EXPECT_FALSE(has(callers, "<id>3</id>")) << callers;
  EXPECT_FALSE(has(callers, "<comm_id>4</comm_id>")) << callers;
  EXPECT_EQ(sql("", "insert into contact (id, name, owner, permissions, lng_id) values (70, 'Shared', 'bert', 1, 1); "
                    "insert into communication (comm_id, id, number, realnumber, type_id, kind_id, standard, "
                    "powerdial, rings, pb_index) values (60, 70, '030555', '030555', 0, 1, 1, 0, 4, -1)"),
            "");
  callers = as("anna", "get_callerlist", {{"pbx_user", "21"}});
  EXPECT_TRUE(has(callers, "<name>Shared</name>")) << callers;
  EXPECT_TRUE(has(callers, "<id>70</id>")) << callers;
  EXPECT_FALSE(has(callers, "Secret")) << callers;
  EXPECT_FALSE(has(as("anna", "get_callerlist", {{"pbx_user", "22"}}), "<entry>"));
}

// ---- the pages ------------------------------------------------------------------------

TEST_F(ContactApp, ListSearchAndDelete) {
  std::string sid = login("anna");
  ASSERT_EQ(sid.size(), 32u);
  std::string page = get("/contact?NVSID=" + sid);
  EXPECT_TRUE(has(page, "charset=iso-8859-15")) << page;
  EXPECT_TRUE(has(page, "M\xFCller")) << page;  // Latin-9 on the page
  EXPECT_TRUE(has(page, "O&#39;Neil") || has(page, "O&#x27;Neil")) << page;
  EXPECT_FALSE(has(page, "Secret"));
  // Without a desktop client: the dial-for list, empty while the pool
  // "local" is not loaded (with the page's warning); a forged choice is not
  // stored.
  EXPECT_TRUE(has(page, "name=\"dial_for\"")) << page;
  EXPECT_TRUE(has(page, "The PBX configuration is not loaded")) << page;
  std::string users = rig->read("users.xml");
  page = post(sid, page, "dial_for=22");
  EXPECT_EQ(rig->read("users.xml"), users);
  // Delete buttons only for the owner.
  EXPECT_TRUE(has(page, "name=\"del_1\"") || has(page, "del_1")) << page;
  EXPECT_FALSE(has(page, "del_2"));
  // A search "ll" matches at the start only, "ull" in the middle; the
  // shared O'Neil stays out of both. The page posts Latin-9.
  std::string start = post(sid, page, "contact_filter=ll");
  EXPECT_FALSE(has(start, "Nullmann")) << start;
  std::string found = post(sid, start, "contact_filter=ull");
  EXPECT_TRUE(has(found, "Nullmann")) << found;
  EXPECT_FALSE(has(found, "M\xFCller"));
  EXPECT_FALSE(has(found, "Neil"));
  std::string umlaut = post(sid, found, "contact_filter=%FCll");
  EXPECT_TRUE(has(umlaut, "M\xFCller")) << umlaut;
  EXPECT_FALSE(has(umlaut, "Nullmann"));
  // Capitals beyond ASCII find their small letters, at the start and inside.
  for (const char* posted : {"%DCLL", "m%DC"}) {
    umlaut = post(sid, umlaut, std::string("contact_filter=") + posted);
    EXPECT_TRUE(has(umlaut, "M\xFCller")) << posted << umlaut;
    EXPECT_FALSE(has(umlaut, "Nullmann")) << posted;
  }
  // "%", "_" and the apostrophe are literal.
  struct literal {
    const char* posted;
    const char* present;
    const char* absent;
  };
  for (const literal& l : {literal{"100%25", "100% Sale", "1000 Sale"}, literal{"r_s", "100% Sale", "1000 Sale"},
                           literal{"O%27N", "Neil", "Nullmann"}}) {
    umlaut = post(sid, umlaut, std::string("contact_filter=") + l.posted);
    EXPECT_TRUE(has(umlaut, l.present)) << l.posted << umlaut;
    EXPECT_FALSE(has(umlaut, l.absent)) << l.posted;
  }
  // A letter of the bar: "O" at the start.
  std::string letter = post(sid, umlaut, "ls_79=1");
  EXPECT_TRUE(has(letter, "Neil")) << letter;
  EXPECT_FALSE(has(letter, "Nullmann"));
  // Deleting: the contact and its numbers are gone, the count follows.
  std::string all = post(sid, letter, "show_all=1");
  std::string after = post(sid, all, "del_6=1");
  EXPECT_FALSE(has(after, "1000 Sale")) << after;
  EXPECT_EQ(sql("", "select count(*) from contact where id = 6"), "0\n");
  // Another user's contact cannot be deleted by a forged post.
  post(sid, after, "del_2=1");
  EXPECT_EQ(sql("", "select count(*) from contact where id = 2"), "1\n");
}

TEST_F(ContactApp, ContactPageFollowsTheReadRule) {
  std::string sid = login("anna");
  std::string own = get("/contact?NVSID=" + sid + "&contactid=1");
  EXPECT_TRUE(has(own, "class=\"contacttitle\"")) << own;
  EXPECT_TRUE(has(own, "name=\"dial_2\"")) << own;
  EXPECT_TRUE(has(own, "0171 555"));
  std::string web = get("/contact?NVSID=" + sid + "&contactid=5");
  EXPECT_TRUE(has(web, "href=\"http://www.example.org\" target=\"_new\" rel=\"noreferrer\"")) << web;
  // A new contact is anna's, shared for reading and changing; the list
  // count follows.
  std::string fresh = login("anna");
  std::string list = get("/contact?NVSID=" + fresh);
  std::string form = post(fresh, list, "add_contact=1");
  ASSERT_TRUE(has(form, "name=\"new_name\"")) << form;
  std::string stored = post(fresh, form, "new_name=Zander&new_firstname=J%F6rg&new_ok=1");
  EXPECT_TRUE(has(stored, "J\xF6rg Zander")) << stored;
  EXPECT_EQ(sql("", "select firstname, owner, permissions from contact where name = 'Zander'"), "Jörg|anna|3\n");
  std::string other = get("/contact?NVSID=" + sid + "&contactid=3");
  EXPECT_TRUE(has(other, "You may not see this contact.")) << other;
  EXPECT_FALSE(has(other, "Secret"));
}

TEST_F(ContactApp, CallRequestNeedsTheUsersOwnClient) {
  std::string anna = login("anna");
  std::string bert = login("bert");
  EXPECT_EQ(get("/contact?call=0301234"), "<error/>");
  EXPECT_EQ(get("/contact?call=0301234&NVSID=" + anna), "<error/>");  // no client yet
  std::string error;
  auto client = rig->login("ctianna:annapw", "127.0.0.1", error);
  ASSERT_TRUE(client) << error;
  EXPECT_EQ(get("/contact?call=0301234&NVSID=" + bert), "<error/>");
  EXPECT_EQ(get("/contact?call=0301234&NVSID=" + anna), "<ok/>");
  auto line = client->line();
  ASSERT_TRUE(line);
  EXPECT_TRUE(has(*line, "dial num=\"1\" num1=\"0301234\"")) << *line;
}

TEST_F(ContactApp, DialButtonsGoToTheClientElseToThePbx) {
  // A foreign "dial_for" (bert holds no "phone" for 23) dials nothing; then
  // anna's extension 21 is the first CTI command the PBX sees.
  std::string bert = login("bert");
  std::string page = get("/contact?NVSID=" + bert);
  ASSERT_TRUE(has(page, "dial_3")) << page;
  post(bert, page, "dial_3=1");
  std::string anna = login("anna");
  page = get("/contact?NVSID=" + anna);
  post(anna, page, "dial_1=1");
  EXPECT_TRUE(rig->wait_cti_command("P21DIAL10301234")) << rig->log();
  EXPECT_FALSE(rig->pbx->log().wait_for(
      [](const pbxsim::LogEntry& e) {
        return e.kind == 'F' && e.opcode == 0x72 && std::string(e.data.begin(), e.data.end()).find("P23") != std::string::npos;
      },
      std::chrono::milliseconds(0)));
  // With anna's client on this PC the button goes to the client.
  std::string error;
  auto client = rig->login("ctianna:annapw", "127.0.0.1", error);
  ASSERT_TRUE(client) << error;
  page = get("/contact?NVSID=" + anna);
  post(anna, page, "dial_2=1");
  auto line = client->line();
  ASSERT_TRUE(line);
  EXPECT_TRUE(has(*line, "dial id=\"1\" name=\"M")) << *line;
  EXPECT_TRUE(has(*line, "num=\"1\" num1=\"0171 555\"")) << *line;
}

}  // namespace

namespace {

TEST_F(ContactApp, PicturesOnlyForReadersOfTheContact) {
  fs::create_directories(rig->dir / "images");
  rig->write("images/con_1.img", "GIF89a-anna");
  rig->write("images/con_3.img", "GIF89a-bert");
  std::string anna = login("anna");
  auto code = [](const std::string& path) {
    return shell("curl -s -o /dev/null -w '%{http_code}' -m 10 '" + url(path) + "'");
  };
  EXPECT_EQ(code("/contactimages/con_1.img"), "404");
  EXPECT_EQ(code("/contactimages/con_3.img?NVSID=" + anna), "404");
  EXPECT_EQ(code("/contactimages/con_1.img?NVSID=" + anna), "200");
  EXPECT_EQ(get("/contactimages/con_1.img?NVSID=" + anna), "GIF89a-anna");
  EXPECT_EQ(code("/contactimages/..%2Fusers.xml?NVSID=" + anna), "404");
}

}  // namespace

// ---- editing a contact -----------------------------------------------------------------

TEST(ContactEditing, NumberTypeSetOnStore) {
  struct {
    const char* number;
    int chosen, stored;
  } cases[] = {{"https://example.org", 0, 3}, {"www.example.org", 0, 3}, {"http://example.org", 4, 3},
               {"anna@example.org", 0, 2},    {"0171 555", 0, 1},        {"030 1234", 4, 4},
               {"030 1234", 0, 0}};
  for (const auto& c : cases)
    EXPECT_EQ(nv::contact_number_type(c.number, nv::contact_realnumber(c.number), c.chosen), c.stored) << c.number;
}

TEST(ContactEditing, StandardBoxRule) {
  // A business phone is the standard one; a mobile is not.
  std::vector<nv::contact_comm_entry> entries{{1, 0, 1, 1}, {2, 0, 1, 0}, {3, 0, 0, 0}, {4, 1, 0, 0}, {5, 3, 0, 0}};
  EXPECT_TRUE(nv::contact_standard_allowed(entries, entries[0]));   // the standard one itself
  EXPECT_FALSE(nv::contact_standard_allowed(entries, entries[1]));  // a second business phone
  EXPECT_TRUE(nv::contact_standard_allowed(entries, entries[2]));   // a private phone
  EXPECT_TRUE(nv::contact_standard_allowed(entries, entries[3]));   // mobile: no other standard mobile
  EXPECT_FALSE(nv::contact_standard_allowed(entries, entries[4]));  // web: never
  entries[3].standard = 1;
  EXPECT_FALSE(nv::contact_standard_allowed(entries, {9, 1, 1, 0}));  // mobiles ignore the kind
}

TEST_F(ContactApp, NumbersNotesAndFieldsAreStored) {
  std::string sid = login("anna");
  std::string page = get("/contact?NVSID=" + sid + "&contactid=1");
  ASSERT_TRUE(has(page, "name=\"add_comm\"")) << page;
  page = post(sid, page, "add_comm=1");
  ASSERT_TRUE(has(page, "name=\"m_number\"")) << page;
  // Type and kind post at once (the standard box follows them).
  for (const char* list : {"m_type", "m_kind"})
    EXPECT_TRUE(std::regex_search(page, std::regex(std::string("<select[^>]*name=\"") + list +
                                                   "\"[^>]*onchange=\"do_submit_current")))
        << list;
  page = post(sid, page, "m_number=https%3A%2F%2Fexample.com&m_description=Site&comm_ok=1");
  EXPECT_EQ(sql("", "select type_id, rings, pb_index from communication where number = 'https://example.com'"),
            "3|4|-1\n");
  page = post(sid, page, "add_comm=1");
  page = post(sid, page, "m_number=0172+999&comm_ok=1");
  EXPECT_EQ(sql("", "select type_id, kind_id from communication where number = '0172 999'"), "1|1\n");
  // A second business phone gets no standard mark even when posted with one.
  page = post(sid, page, "add_comm=1");
  page = post(sid, page, "m_number=030+777&m_standard=1&comm_ok=1");
  EXPECT_EQ(sql("", "select standard from communication where number = '030 777'"), "0\n");
  // A private phone: the kind posted first, then the offered standard box ticked.
  page = post(sid, page, "add_comm=1");
  page = post(sid, page, "m_number=030+888&m_kind=0");
  ASSERT_TRUE(has(page, "id=\"cb_m_standard\"")) << page;
  page = post(sid, page, "m_number=030+888&m_kind=0&m_standard=1&comm_ok=1");
  EXPECT_EQ(sql("", "select kind_id, standard from communication where number = '030 888'"), "0|1\n");

  // A note dated 2025 keeps its date through an edit of its text.
  page = post(sid, page, "contact_tab_2=1");
  page = post(sid, page, "add_note=1");
  ASSERT_TRUE(has(page, "name=\"n_date\"")) << page;
  page = post(sid, page, "n_title=Call&n_date=%7C4.3.2025%7C0%3A0&n_text=first&note_ok=1");
  // Stored in the one form /rpc and SOAP write too: "yy-mm-dd".
  EXPECT_EQ(sql("", "select \\\"date\\\", owner from note where title = 'Call'"), "25-03-04|anna\n");
  std::string note = sql("", "select note_id from note where title = 'Call'");
  note.pop_back();
  page = post(sid, page, "note_edit_" + note + "=1");
  std::string date = webtest::field(page, "n_date");
  ASSERT_TRUE(has(date, "2025")) << page;
  page = post(sid, page, "n_title=Call&n_date=" + webtest::url_encode(date) + "&n_text=second%0Aline&note_ok=1");
  EXPECT_EQ(sql("", "select \\\"date\\\", note from note where title = 'Call'"), "25-03-04|second\nline\n");
  // Shown with its date and its line break kept.
  EXPECT_TRUE(has(page, ">25-03-04\n")) << page;
  EXPECT_TRUE(has(page, "style=\"white-space:pre-wrap\">second\nline<")) << page;

  // Fields and birthday; an address.
  page = post(sid, page, "edit_contact=1");
  ASSERT_TRUE(has(page, "name=\"c_birthday\"")) << page;
  page = post(sid, page, "c_name=M%FCller&c_firstname=Anna&c_title=Dr.&c_company=Acme&c_birthday=%7C1.2.1950%7C0%3A0&contact_ok=1");
  EXPECT_EQ(sql("", "select name, title, birthday from contact where id = 1"), "Müller|Dr.|1950-02-01\n");
  page = post(sid, page, "contact_tab_1=1");
  page = post(sid, page, "add_address=1");
  page = post(sid, page, "a_street=Hauptstr.+1&a_zip=10115&a_city=Berlin&addr_ok=1");
  EXPECT_EQ(sql("", "select street, zip, city, kind_id from address where id = 1"), "Hauptstr. 1|10115|Berlin|0\n");
  // Address kind 0 is business, in the block and in its list.
  const std::string addr = sql("", "select addr_id from address where id = 1").substr(0, 1);
  std::smatch block;
  ASSERT_TRUE(std::regex_search(page, block, std::regex("address_" + addr + "[\"][^>]*>[\\s\\S]*?</table>"))) << page;
  EXPECT_TRUE(has(block.str(), ">business\n")) << block.str();
  page = post(sid, page, "addr_edit_" + addr + "=1");
  EXPECT_TRUE(std::regex_search(page, std::regex("<option[^>]*value=\"0\"[^>]*>business</option>"))) << page;
}

TEST_F(ContactApp, ReadOnlyContactRefusesCraftedPosts) {
  // O'Neil is bert's, shared for reading only.
  std::string sid = login("anna");
  std::string page = get("/contact?NVSID=" + sid + "&contactid=2");
  ASSERT_TRUE(has(page, "class=\"contacttitle\"")) << page;
  EXPECT_FALSE(has(page, "name=\"add_comm\""));
  EXPECT_FALSE(has(page, "name=\"edit_contact\""));
  post(sid, page, "edit_contact=1&c_name=Hacked&contact_ok=1&add_comm=1&add_note=1&comm_delete_3=1");
  // An edit opened on an own contact, then posted after switching to the
  // read-only one.
  page = get("/contact?NVSID=" + sid + "&contactid=1");
  page = post(sid, page, "add_comm=1");
  page = get("/contact?NVSID=" + sid + "&contactid=2");
  post(sid, page, "m_number=666&comm_ok=1");
  EXPECT_EQ(sql("", "select name from contact where id = 2"), "O'Neil\n");
  EXPECT_EQ(sql("", "select count(*) from communication where id = 2 or number = '666'"), "1\n");
  EXPECT_EQ(sql("", "select count(*) from note where id = 2"), "0\n");
}

// ---- the contact's header, form lists, tabs and picture ----------------------------------


TEST_F(ContactApp, HeaderPermissionsOnlyForAdminOrOwner) {
  // bert's O'Neil, shared for reading: anna sees it read-only.
  std::string anna = login("anna");
  std::string page = get("/contact?NVSID=" + anna + "&contactid=2");
  ASSERT_TRUE(has(page, "class=\"contacttitle\">Bea O&#39;Neil") || has(page, "class=\"contacttitle\">Bea O&#x27;Neil"))
      << page;
  EXPECT_TRUE(has(page, "[r] others read")) << page;
  EXPECT_FALSE(has(page, "/contactimages/")) << page;  // no picture file: an empty cell
  EXPECT_FALSE(has(page, "<select class=\"input\" name=\"permissions\"")) << page;
  for (const char* absent : {"name=\"edit_contact\"", "name=\"contact_delete\"", "name=\"add_comm\"", "comm_cut"})
    EXPECT_FALSE(has(page, absent)) << absent;
  EXPECT_TRUE(has(page, "bert"));
  page = post(anna, page, "permissions=3");
  page = post(anna, page, "contact_delete=1");
  EXPECT_EQ(sql("", "select permissions from contact where id = 2"), "1\n");

  // The owner's list posts a change at once; a value outside the list is
  // refused.
  page = get("/contact?NVSID=" + anna + "&contactid=1");
  ASSERT_TRUE(has(page, "<select class=\"input\" name=\"permissions\"")) << page;
  EXPECT_TRUE(has(page, "onchange=\"do_submit_current(")) << page;
  EXPECT_TRUE(has(page, "name=\"contact_delete\"")) << page;
  std::string error;
  auto client = rig->login("ctibert:bertpw", "127.0.0.1", error);
  ASSERT_TRUE(client) << error;
  page = post(anna, page, "permissions=1");
  EXPECT_EQ(sql("", "select permissions from contact where id = 1"), "1\n");
  EXPECT_TRUE(has(page, "<option value=\"1\" selected>")) << page;
  // Every desktop client hears of the change, the id as a pair.
  std::optional<std::string> line;
  while ((line = client->line()) && !has(*line, "contact_modified")) {
  }
  ASSERT_TRUE(line) << "no contact_modified line";
  EXPECT_TRUE(has(*line, "||@|*|contact_modified id=\"1\"")) << *line;
  page = post(anna, page, "permissions=2");
  EXPECT_EQ(sql("", "select permissions from contact where id = 1"), "1\n");

  // The store asks again: the contact handed to bert after the page was
  // shown keeps its permissions.
  sql("", "update contact set owner = 'bert' where id = 1");
  post(anna, page, "permissions=0");
  EXPECT_EQ(sql("", "select permissions from contact where id = 1"), "1\n");

  // An administrator changes another user's private contact.
  std::string admin = login("admin");
  page = get("/contact?NVSID=" + admin + "&contactid=3");
  ASSERT_TRUE(has(page, "<select class=\"input\" name=\"permissions\"")) << page;
  post(admin, page, "permissions=3");
  EXPECT_EQ(sql("", "select permissions from contact where id = 3"), "3\n");
}

TEST_F(ContactApp, HeaderDeleteRemovesTheContactAndGoesToTheList) {
  sql("", "insert into contact (id, name, owner, permissions, lng_id) values (40, 'Gone', 'anna', 0, 1); "
          "insert into communication (id, number, realnumber, type_id, kind_id, pb_index) values (40, '0401', '0401', "
          "0, 1, -1); insert into address (id, street) values (40, 'Weg 1'); "
          "insert into note (id, owner, title) values (40, 'anna', 'n')");
  // Changeable by others (bert's, permissions 3) is not deletable by them.
  std::string anna = login("anna");
  std::string page = get("/contact?NVSID=" + anna + "&contactid=4");
  EXPECT_TRUE(has(page, "class=\"contacttitle\">100% Sale Under_score<")) << page;  // no first name
  EXPECT_TRUE(has(page, "name=\"edit_contact\"")) << page;
  EXPECT_FALSE(has(page, "name=\"contact_delete\""));
  post(anna, page, "contact_delete=1");
  EXPECT_EQ(sql("", "select count(*) from contact where id = 4"), "1\n");

  std::string error;
  auto client = rig->login("ctibert:bertpw", "127.0.0.1", error);
  ASSERT_TRUE(client) << error;
  page = get("/contact?NVSID=" + anna + "&contactid=40");
  ASSERT_TRUE(has(page, "name=\"contact_delete\"")) << page;
  page = post(anna, page, "contact_delete=1");
  std::optional<std::string> line;
  while ((line = client->line()) && !has(*line, "contact_modified")) {
  }
  ASSERT_TRUE(line) << "no contact_modified line";
  EXPECT_TRUE(has(*line, "contact_modified id=\"40\"")) << *line;
  EXPECT_EQ(webtest::field(page, "cur_page"), "top") << page;
  EXPECT_FALSE(has(page, "Gone"));
  EXPECT_EQ(sql("", "select (select count(*) from contact where id = 40) || (select count(*) from communication "
                    "where id = 40) || (select count(*) from address where id = 40) || (select count(*) from note "
                    "where id = 40)"),
            "0000\n");
}

TEST_F(ContactApp, LanguageAndGreetingAreStored) {
  std::string anna = login("anna");
  std::string page = get("/contact?NVSID=" + anna + "&contactid=1");
  page = post(anna, page, "edit_contact=1");
  ASSERT_TRUE(has(page, "name=\"c_language\"")) << page;
  EXPECT_TRUE(has(page, "<option value=\"1\" selected>English</option>")) << page;
  EXPECT_TRUE(has(page, "Dear Mrs.")) << page;
  EXPECT_FALSE(has(page, "Sehr geehrte Frau"));
  // Choosing German lists the German greetings.
  page = post(anna, page, "c_language=0");
  EXPECT_TRUE(has(page, "Sehr geehrte Frau")) << page;
  EXPECT_FALSE(has(page, "Dear Mrs."));
  post(anna, page, "c_greeting=1&contact_ok=1");
  EXPECT_EQ(sql("", "select lng_id, greeting_id from contact where id = 1"), "0|1\n");

  // A new contact starts in the user-interface language with greeting 0;
  // it has no picture row and no tabs.
  std::string fresh = login("anna");
  page = get("/contact?NVSID=" + fresh);
  page = post(fresh, page, "add_contact=1");
  ASSERT_TRUE(has(page, "name=\"new_language\"")) << page;
  EXPECT_FALSE(has(page, "contact_tab_"));
  EXPECT_FALSE(has(page, "name=\"image_change\""));
  post(fresh, page, "new_name=Neu&new_title=Prof.&new_birthday=%7C2.3.1960%7C0%3A0&new_ok=1");
  EXPECT_EQ(sql("", "select title, birthday, lng_id, greeting_id, owner, permissions from contact where name = 'Neu'"),
            "Prof.|1960-03-02|1|0|anna|3\n");
}

TEST_F(ContactApp, TabsShowOnlyTheirSection) {
  std::string anna = login("anna");
  std::string page = get("/contact?NVSID=" + anna + "&contactid=1");
  struct tab_case {
    const char* post;
    const char* selected;
    const char* shown;
    std::vector<const char*> hidden;
  };
  const tab_case cases[] = {
      {nullptr, "contact_tab_0", "name=\"add_comm\"", {"name=\"add_address\"", "name=\"add_note\""}},
      {"contact_tab_1=1",
       "contact_tab_1",
       "name=\"add_address\"",
       {"name=\"add_comm\"", "name=\"dial_2\"", "name=\"add_note\""}},
      {"contact_tab_2=1", "contact_tab_2", "name=\"add_note\"", {"name=\"add_comm\"", "name=\"add_address\""}},
      {"contact_tab_0=1", "contact_tab_0", "name=\"dial_2\"", {"name=\"add_address\"", "name=\"add_note\""}},
  };
  for (const tab_case& c : cases) {
    if (c.post) page = post(anna, page, c.post);
    // The chosen tab's button is styled "contactviewsel", the others "contactviewunsel".
    for (const char* tab : {"contact_tab_0", "contact_tab_1", "contact_tab_2"}) {
      std::string style = std::string_view(tab) == c.selected ? "contactviewsel" : "contactviewunsel";
      EXPECT_TRUE(std::regex_search(page, std::regex(std::string("name=\"") + tab + "\"[^<]*>\\s*<button class=\"" +
                                                         style + "\"")))
          << c.selected << " " << tab << page;
    }
    EXPECT_TRUE(has(page, c.shown)) << c.selected;
    for (const char* h : c.hidden) EXPECT_FALSE(has(page, h)) << c.selected << " " << h;
  }
  for (const char* image : {"/images/contact_comm.gif", "/images/contact_address.gif", "/images/contact_note.gif"})
    EXPECT_TRUE(has(page, image)) << image;
  // Every image and the style sheet of the contact's page and of the list
  // are in the web root (the images as the build renders them).
  std::string pages = page + get("/contact?NVSID=" + login("anna"));
  const std::regex asset("(/(images|lib)/[a-z_]+\\.(gif|css))");
  for (auto it = std::sregex_iterator(pages.begin(), pages.end(), asset); it != std::sregex_iterator(); ++it)
    EXPECT_TRUE(fs::exists(fs::path(NV_SOURCE_DIR) / ("webroot" + (*it)[1].str())) ||
                fs::exists(fs::path(NV_BINARY_DIR) / ("server/nvsock" + (*it)[1].str())))
        << (*it)[1].str();
  EXPECT_TRUE(has(pages, "/lib/styles_contact.css"));
  EXPECT_TRUE(has(pages, "/images/dial.gif"));
  EXPECT_TRUE(has(page, "contactviewunsel"));
}

TEST_F(ContactApp, PictureButtonAsksTheDesktopClient) {
  fs::create_directories(rig->dir / "images");
  rig->write("images/con_1.img", "GIF89a-anna");
  std::string anna = login("anna");
  std::string page = get("/contact?NVSID=" + anna + "&contactid=1");
  // Every showing of the picture carries a new counter (the browser reloads it).
  auto counter = [&](const std::string& html) {
    std::smatch m;
    return std::regex_search(html, m, std::regex("/contactimages/con_1\\.img\\?NVSID=" + anna + "&amp;rc=([0-9]+)"))
               ? std::stoi(m[1].str())
               : -1;
  };
  int first = counter(page);
  ASSERT_GE(first, 1) << page;
  page = get("/contact?NVSID=" + anna + "&contactid=1");
  EXPECT_EQ(counter(page), first + 1) << page;
  page = post(anna, page, "edit_contact=1");
  EXPECT_TRUE(has(page, "The picture can be changed from a PC running the desktop client.")) << page;
  EXPECT_FALSE(has(page, "name=\"image_change\""));

  std::string error;
  auto client = rig->login("ctianna:annapw", "127.0.0.1", error);
  ASSERT_TRUE(client) << error;
  page = post(anna, page, "contact_cancel=1");
  page = post(anna, page, "edit_contact=1");
  ASSERT_TRUE(has(page, "name=\"image_change\"")) << page;
  EXPECT_TRUE(has(page, "Change the picture"));
  page = post(anna, page, "image_change=1");
  std::optional<std::string> line;
  while ((line = client->line()) && !has(*line, "image_upload")) {
  }
  ASSERT_TRUE(line) << "no image_upload line";
  EXPECT_TRUE(has(*line, "|@anna|#127.0.0.1|image_upload id=\"1\"")) << *line;
  EXPECT_TRUE(has(page, "Picture requested from the desktop client")) << page;
  // Pressed again, the button is reset.
  page = post(anna, page, "image_change=1");
  EXPECT_TRUE(has(page, "Change the picture")) << page;
}

TEST_F(ContactApp, ListTitleNamesTheUserAndClearsTheHistory) {
  std::string anna = login("anna");
  std::string page = get("/contact?NVSID=" + anna);
  EXPECT_TRUE(std::regex_search(page, std::regex("<title>Contact - anna\\s*</title>"))) << page;
  // A plain jump to the contact leaves the list in the history (a back
  // button); back on the list the history is gone.
  page = post(anna, page, "open_1=1");
  page = post(anna, page, "jump_page=top");
  EXPECT_EQ(webtest::field(page, "cur_page"), "top") << page;
  EXPECT_FALSE(has(page, "name=\"nav_back\"")) << page;
  page = post(anna, page, "jump_page=page_contact");
  EXPECT_TRUE(has(page, "name=\"nav_back\"")) << page;
}

TEST_F(ContactApp, AContactWithoutBirthdayKeepsNone) {
  // The form posts the editor's value as the browser shows it.
  std::string anna = login("anna");
  std::string page = get("/contact?NVSID=" + anna + "&contactid=5");
  page = post(anna, page, "edit_contact=1");
  std::string shown = webtest::field(page, "c_birthday");
  ASSERT_FALSE(shown.empty()) << page;
  post(anna, page, "c_name=Nullmann&c_birthday=" + webtest::url_encode(shown) + "&contact_ok=1");
  EXPECT_EQ(sql("", "select ifnull(birthday, '') = '' from contact where id = 5"), "1\n");
  page = get("/contact?NVSID=" + anna);
  page = post(anna, page, "jump_page=top");
  page = post(anna, page, "add_contact=1");
  shown = webtest::field(page, "new_birthday");
  post(anna, page, "new_name=Ohne&new_birthday=" + webtest::url_encode(shown) + "&new_ok=1");
  EXPECT_EQ(sql("", "select ifnull(birthday, '') = '' from contact where name = 'Ohne'"), "1\n");
}

TEST_F(ContactApp, AnEditLeftOpenIsCancelledOnTheNextContact) {
  std::string anna = login("anna");
  std::string page = get("/contact?NVSID=" + anna + "&contactid=1");
  page = post(anna, page, "edit_contact=1");
  ASSERT_TRUE(has(page, "name=\"c_name\"")) << page;
  // Another contact opened by its link is shown, not Müller's form.
  page = get("/contact?NVSID=" + anna + "&contactid=5");
  EXPECT_FALSE(has(page, "name=\"c_name\"")) << page;
  page = post(anna, page, "c_name=M%FCller&contact_ok=1");
  EXPECT_EQ(sql("", "select name from contact where id = 5"), "Nullmann\n");
  // The same through the list.
  page = post(anna, page, "edit_contact=1");
  ASSERT_TRUE(has(page, "name=\"c_name\"")) << page;
  page = post(anna, page, "jump_page=top");
  page = post(anna, page, "open_1=1");
  EXPECT_FALSE(has(page, "name=\"c_name\"")) << page;
  post(anna, page, "c_name=Nullmann&contact_ok=1");
  EXPECT_EQ(sql("", "select name from contact where id = 1"), "Müller\n");
}

// ---- the PBX phone book --------------------------------------------------------------

namespace {

using element_map = std::map<pbxsim::ElementKey, pbxsim::Bytes>;

// The contact application beside a PBX whose configuration (the simulator's
// demo, with its phone book) has been read into the pool "local".
class ContactPbxPhoneBook : public ContactApp {
 protected:
  // Every test starts from the demo as the PBX holds it and as read into
  // "local", with no pool file saved: the tests write entries and change
  // them at the PBX.
  void SetUp() override {
    ContactApp::SetUp();
    if (HasFatalFailure()) return;
    fs::remove_all(rig->dir / "files");
    fs::create_directories(rig->dir / "files");
    rig->pbx->with_model([](pbxsim::PbxModel& m) { m.load_demo(); });
    ASSERT_EQ(run_job(read_script("")), 5) << rig->log();
  }
  // A read of the PBX into "local"; saved to the file when one is named.
  static std::string read_script(const std::string& file) {
    std::vector<std::string> steps{"job_connect 0 c",       "job_rvd 0 set_r",          "job_set_r 0 local",
                                   "job_cfgpool 0 features local", "job_cfgpool 0 sync local", "job_cfgpool 1 unlock local",
                                   "job_connect 1 d"};
    if (!file.empty()) steps.push_back("job_cfgpool 0 save local \\\"" + (rig->dir / file).string() + "\\\"");
    std::string script = "create num=\"" + std::to_string(steps.size()) + "\"";
    for (std::size_t i = 0; i < steps.size(); ++i)
      script += " job" + std::to_string(i + 1) + "=\"" + steps[i] + "\"";
    return script;
  }
  // The job's state once it has ended (5 done, 4 failed), or 0 when it is
  // unknown or still running after 30 seconds.
  static int wait_job(line_client& admin, int nr) {
    auto deadline = cti_test::clock_type::now() + std::chrono::seconds(30);
    while (cti_test::clock_type::now() < deadline) {
      admin.send("progress nr=\"" + std::to_string(nr) + "\"\n");
      std::smatch m;
      std::string l = admin.line().value_or("");
      if (std::regex_search(l, m, std::regex("state=\"([0-9]+)\"")) && (m[1] == "4" || m[1] == "5"))
        return std::stoi(m[1]);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return 0;
  }
  static line_client job_client() {
    std::string error;
    auto c = rig->login("jobadmin:adminpw", "127.0.0.1", error);
    EXPECT_TRUE(c) << error;
    return c ? std::move(*c) : line_client();
  }
  // Runs a job from the control port; its final state. last_job keeps its number.
  static int run_job(const std::string& script) {
    line_client admin = job_client();
    admin.send(script + "\n");
    std::smatch m;
    std::string answer = admin.line().value_or("");
    if (!std::regex_search(answer, m, std::regex("nr=\"([0-9]+)\""))) return 0;
    last_job = std::stoi(m[1]);
    return wait_job(admin, last_job);
  }
  // The elements that the write frames the PBX received carried.
  static element_map written() {
    element_map out;
    for (const pbxsim::LogEntry& e : rig->pbx->log().snapshot()) {
      if (e.kind != 'F' || (e.opcode != 0x11 && e.opcode != 0x1A)) continue;
      for (std::size_t at = 0; at + 5 <= e.data.size() && at + 1 + e.data[at] <= e.data.size(); at += 1 + e.data[at])
        out[pbxsim::ElementKey{e.data[at + 1], e.data[at + 2],
                               static_cast<std::uint16_t>(e.data[at + 3] | e.data[at + 4] << 8)}] =
            pbxsim::Bytes(e.data.begin() + static_cast<std::ptrdiff_t>(at + 5),
                          e.data.begin() + static_cast<std::ptrdiff_t>(at + 1 + e.data[at]));
    }
    return out;
  }
  // The write job a page started (the job after the last one); its final state.
  static int page_job(line_client& admin) { return wait_job(admin, ++last_job); }
  // The answer on the job after the last one: "err code=\"4\"" while none was started.
  static std::string next_job(line_client& admin) {
    admin.send("progress nr=\"" + std::to_string(last_job + 1) + "\"\n");
    return admin.line().value_or("");
  }
  static inline int last_job = -1;
};

pbxsim::Bytes text_of(const std::string& s) {
  pbxsim::Bytes b(s.begin(), s.end());
  b.push_back(0);
  return b;
}

TEST_F(ContactPbxPhoneBook, DeletingLinkedNumbersClearsTheirEntriesThroughOneWriteJob) {
  // Two of anna's numbers linked to the PBX entries 0 and 1.
  ASSERT_EQ(sql("", "insert into communication (comm_id, id, number, realnumber, type_id, kind_id, standard, "
                    "powerdial, rings, pb_index, pb_name) values (10, 1, '0301234567', '0301234567', 0, 1, 0, 0, 4, 0, "
                    "'Anna Mueller'), (11, 5, '089765432', '089765432', 0, 1, 0, 0, 4, 1, 'Bert Service')"),
            "");
  const int read_job = last_job;
  std::string sid = login("anna");
  std::string page = get("/contact?NVSID=" + sid + "&contactid=1");
  ASSERT_TRUE(has(page, "comm_delete_10")) << page;
  rig->pbx->log().clear();
  post(sid, page, "comm_delete_10=1");
  // The page started the write job (the next job after the read); the
  // frames reached the PBX with the two emptied elements of entry 0 only.
  line_client admin = job_client();
  EXPECT_EQ(wait_job(admin, read_job + 1), 5) << rig->log();
  EXPECT_EQ(written(), (element_map{{{30, 0, 0}, {0}}, {{30, 1, 0}, {0}}}));
  admin.send("progress nr=\"" + std::to_string(read_job + 2) + "\"\n");
  EXPECT_EQ(admin.line(), "err code=\"4\"\n");  // one write job, no other
  // Deleting the contact with the other linked number clears entry 1.
  rig->pbx->log().clear();
  sid = login("anna");  // a new session starts on the list
  std::string list = get("/contact?NVSID=" + sid);
  ASSERT_TRUE(has(list, "del_5")) << list;
  post(sid, list, "del_5=1");
  EXPECT_EQ(wait_job(admin, read_job + 2), 5) << rig->log();
  EXPECT_EQ(written(), (element_map{{{30, 0, 1}, {0}}, {{30, 1, 1}, {0}}}));
  // A new read of the PBX brings the cleared entries; entry 2 is untouched.
  ASSERT_EQ(run_job(read_script("reread.lnvf")), 5) << rig->log();
  pbxsim::ElementTable t;
  std::string error;
  ASSERT_TRUE(pbxsim::read_pool_file((rig->dir / "reread.lnvf").string(), t, error)) << error;
  for (std::uint16_t i : {0, 1})
    for (std::uint8_t element : {0, 1}) {
      ASSERT_NE(t.find(30, element, i), nullptr) << i;
      EXPECT_EQ(*t.find(30, element, i), pbxsim::Bytes{0}) << i;
    }
  ASSERT_NE(t.find(30, 0, 2), nullptr);
  EXPECT_EQ(*t.find(30, 0, 2), text_of("Carla Hotline"));
  // The write job saved the pool file as well.
  EXPECT_TRUE(fs::exists(rig->dir / "files/local.lnvf"));
}

TEST_F(ContactPbxPhoneBook, RelinkingClearsTheOldEntryAndWritesTheNewOneThroughOneWriteJob) {
  // bert's number 030555 is linked on the link page to the free entry 5,
  // then moved to entry 6; every OK runs one write job.
  std::string sid = login("bert");
  line_client admin = job_client();
  std::string page = get("/contact?NVSID=" + sid + "&contactid=3");
  struct {
    int from, to;
    const char* name;
  } steps[] = {{-1, 5, "Carl Five"}, {5, 6, "Carl Six"}};
  for (const auto& step : steps) {
    SCOPED_TRACE(step.to);
    std::string link = post(sid, page, "comm_pb_4=1");
    ASSERT_TRUE(has(link, "name=\"pb_name\"")) << link;
    rig->pbx->log().clear();
    page = post(sid, link, "pb_index=" + std::to_string(step.to) + "&pb_name=" + webtest::url_encode(step.name) +
                               "&pb_ok=1");
    EXPECT_EQ(page_job(admin), 5) << rig->log();
    const auto to = static_cast<std::uint16_t>(step.to);
    element_map expected{{{30, 0, to}, text_of(step.name)}, {{30, 1, to}, text_of("030555")}};
    if (step.from >= 0) {
      const auto from = static_cast<std::uint16_t>(step.from);
      expected[{30, 0, from}] = {0};
      expected[{30, 1, from}] = {0};
    }
    EXPECT_EQ(written(), expected);
    EXPECT_EQ(next_job(admin), "err code=\"4\"\n");  // one write job, no other
    EXPECT_EQ(sql("", "select pb_index, pb_name from communication where comm_id = 4"),
              std::to_string(step.to) + "|" + step.name + "\n");
    // Back on the contact page, the number's button shows the new entry.
    EXPECT_TRUE(has(page, ">00" + std::to_string(step.to) + "<")) << page;
  }
}

TEST_F(ContactPbxPhoneBook, APastedNumberKeepsItsLinkOnlyWhileTheEntryHoldsTheNumber) {
  // A number of bert's linked to entry 2, which holds it (the other tests
  // leave that entry alone); it is cut and pasted between his two contacts.
  ASSERT_EQ(sql("", "insert into contact (id, name, owner, permissions) values (81, 'Eins', 'bert', 0), "
                    "(82, 'Zwei', 'bert', 0); insert into communication (comm_id, id, number, realnumber, type_id, "
                    "kind_id, standard, powerdial, rings, pb_index, pb_name) values (80, 81, '0401112233', "
                    "'0401112233', 0, 1, 0, 0, 4, 2, 'Carla Hotline')"),
            "");
  // What the entry holds when the number is pasted: what the cut left
  // (empty), or what was set at the PBX meanwhile and read again; and what
  // the paste then writes to the PBX.
  struct {
    const char* pbx_number;
    bool kept;
    element_map writes;
  } cases[] = {{"", true, {{{30, 0, 2}, text_of("Carla Hotline")}, {{30, 1, 2}, text_of("0401112233")}}},
               {"0401112233", true, {{{30, 0, 2}, text_of("Carla Hotline")}}},
               {"0407654321", false, {}}};
  std::string sid = login("bert");
  line_client admin = job_client();
  int from = 81, to = 82;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pbx_number);
    std::string page = get("/contact?NVSID=" + sid + "&contactid=" + std::to_string(from));
    std::string comm = sql("", "select comm_id from communication where number = '0401112233'");
    ASSERT_FALSE(comm.empty());
    comm.pop_back();
    rig->pbx->log().clear();
    page = post(sid, page, "comm_cut_" + comm + "=1");
    ASSERT_TRUE(has(page, "name=\"paste_comm\"")) << page;
    EXPECT_EQ(page_job(admin), 5) << rig->log();
    EXPECT_EQ(written(), (element_map{{{30, 0, 2}, {0}}, {{30, 1, 2}, {0}}}));
    if (*c.pbx_number) {
      rig->pbx->with_model([&](pbxsim::PbxModel& m) {
        m.table().set(30, 0, 2, text_of("At the PBX"));
        m.table().set(30, 1, 2, text_of(c.pbx_number));
      });
      ASSERT_EQ(run_job(read_script("")), 5) << rig->log();
    }
    rig->pbx->log().clear();
    page = get("/contact?NVSID=" + sid + "&contactid=" + std::to_string(to));
    post(sid, page, "paste_comm=1");
    EXPECT_EQ(sql("", "select id, pb_index, pb_name from communication where number = '0401112233'"),
              std::to_string(to) + (c.kept ? "|2|Carla Hotline\n" : "|-1|\n"));
    if (c.kept) {
      EXPECT_EQ(page_job(admin), 5) << rig->log();
    }
    EXPECT_EQ(written(), c.writes);
    EXPECT_EQ(next_job(admin), "err code=\"4\"\n");
    std::swap(from, to);
  }
}

}  // namespace
TEST_F(ContactApp, PhoneBookButtonNeedsTheRightPb) {
  // anna lacks the right: the button is there but disabled, and a crafted
  // click opens nothing.
  std::string anna = login("anna");
  std::string page = get("/contact?NVSID=" + anna + "&contactid=1");
  EXPECT_TRUE(has(page, "name=\"comm_pb_1_img\"")) << page;
  EXPECT_FALSE(has(page, "do_submit(&#39;comm_pb_1&#39;"));
  EXPECT_FALSE(has(post(anna, page, "comm_pb_1=1"), "name=\"pb_name\""));
  // bert holds it: his number opens the link page with a prefilled name.
  std::string bert = login("bert");
  page = get("/contact?NVSID=" + bert + "&contactid=3");
  EXPECT_TRUE(has(page, "do_submit(&#39;comm_pb_4&#39;")) << page;
  EXPECT_TRUE(has(page, "/images/pb_index_on.gif"));
  EXPECT_TRUE(has(page, ">---<"));
  std::string link = post(bert, page, "comm_pb_4=1");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(link, m, std::regex("<input[^>]*name=\"pb_name\"[^>]*>"))) << link;
  EXPECT_TRUE(has(m[0], "value=\"Secret Carl\"")) << m[0];
  std::string back = post(bert, link, "pb_cancel=1");
  EXPECT_TRUE(has(back, "name=\"comm_pb_4\"")) << back;
}

TEST_F(ContactApp, CutAndPasteMoveANumberBetweenContacts) {
  ASSERT_EQ(sql("", "insert into contact (id, name, owner, permissions) values (71, 'Seven', 'anna', 0), "
                    "(72, 'Eight', 'anna', 0); insert into communication (comm_id, id, number, realnumber, type_id, "
                    "kind_id, standard, powerdial, rings, pb_index, description) values "
                    "(70, 71, '030 70', '03070', 0, 0, 1, 1, 6, -1, 'desk');"),
            "");
  std::string sid = login("anna");
  std::string page = get("/contact?NVSID=" + sid + "&contactid=71");
  ASSERT_TRUE(has(page, "name=\"comm_cut_70\"")) << page;
  EXPECT_FALSE(has(page, "name=\"paste_comm\""));
  page = post(sid, page, "comm_cut_70=1");
  EXPECT_EQ(sql("", "select count(*) from communication where number = '030 70'"), "0\n");
  EXPECT_TRUE(has(page, "name=\"paste_comm\"")) << page;
  page = get("/contact?NVSID=" + sid + "&contactid=72");
  page = post(sid, page, "paste_comm=1");
  EXPECT_EQ(sql("", "select id, realnumber, type_id, kind_id, standard, powerdial, rings, description from "
                    "communication where number = '030 70'"),
            "72|03070|0|0|1|0|6|desk\n");
  EXPECT_FALSE(has(page, "name=\"paste_comm\"")) << page;
  // The pasted number is the contact's only dialable one: power-dial
  // position 1 is offered, 2 is not; the rings list follows the position.
  std::string comm = sql("", "select comm_id from communication where number = '030 70'");
  comm.pop_back();
  page = post(sid, page, "comm_edit_" + comm + "=1");
  ASSERT_TRUE(has(page, "name=\"m_powerdial\"")) << page;
  EXPECT_FALSE(has(page, "name=\"m_rings\""));
  page = post(sid, page, "m_powerdial=2&comm_ok=1");
  EXPECT_EQ(sql("", "select powerdial from communication where comm_id = " + comm), "0\n");
  page = post(sid, page, "comm_edit_" + comm + "=1");
  page = post(sid, page, "m_powerdial=1&comm_ok=1");
  page = post(sid, page, "comm_edit_" + comm + "=1");
  ASSERT_TRUE(has(page, "name=\"m_rings\"")) << page;
  post(sid, page, "m_rings=9&comm_ok=1");
  EXPECT_EQ(sql("", "select powerdial, rings from communication where comm_id = " + comm), "1|9\n");
  // bert's shared-for-reading contact offers no cut.
  page = get("/contact?NVSID=" + sid + "&contactid=2");
  EXPECT_FALSE(has(page, "comm_cut_"));
}

// ---- text beyond Latin-9 ---------------------------------------------------------------

// A name no single-byte set holds, written by every path (SOAP, /rpc, the
// page's form as a browser posts it, the sqlite3 tool) and read back by
// every path (sqlite3, SOAP, /rpc, LDAP, the page, the caller list): each
// reads the same bytes.
TEST_F(ContactApp, TextBeyondLatin9IsKeptOnEveryPath) {
  const std::string name = "Łukasz Żółć – Ελένη";
  // As an ISO-8859-15 page holds it: the characters Latin-9 lacks as their
  // references, "ó" as its byte.
  const std::string on_page = "&#321;ukasz &#379;\xF3&#322;&#263; &#8211; &#917;&#955;&#941;&#957;&#951;";
  auto id_of = [](const std::string& text, const std::string& pattern) {
    std::smatch m;
    return std::regex_search(text, m, std::regex(pattern)) ? m[1].str() : std::string();
  };

  // The writers: each its own contact, told apart by the first name.
  std::string imported = soap("contactImportContacts",
                              "<contacts xsi:type=\"SOAP-ENC:Array\"><item><name xsi:type=\"xsd:string\">" + name +
                                  "</name><firstname xsi:type=\"xsd:string\">soap</firstname><communications "
                                  "xsi:type=\"SOAP-ENC:Array\"><item><number xsi:type=\"xsd:string\">030 4711</number>"
                                  "</item></communications></item></contacts>");
  const std::string soap_id = id_of(imported, "<id xsi:type=\"xsd:string\">([0-9]+)</id>");
  ASSERT_FALSE(soap_id.empty()) << imported;
  const std::string rpc_id =
      id_of(as("anna", "insert_new_contact", {{"name", name}, {"firstname", "rpc"}, {"number", "030 4712"}}),
            "<id>([0-9]+)</id>");
  ASSERT_FALSE(rpc_id.empty());
  std::string sid = login("anna");
  std::string form = post(sid, get("/contact?NVSID=" + sid), "add_contact=1");
  ASSERT_TRUE(has(form, "name=\"new_name\"")) << form;
  post(sid, form, "new_name=" + webtest::url_encode(on_page) + "&new_firstname=web&new_ok=1");
  ASSERT_EQ(sql("", "insert into contact (name, firstname, owner, permissions, lng_id) values ('" + name +
                        "', 'sql', 'anna', 0, 1)"),
            "");
  std::map<std::string, std::string> ids;
  for (const char* writer : {"soap", "rpc", "web", "sql"}) {
    std::string id = sql("", std::string("select id from contact where firstname = '") + writer + "'");
    ASSERT_FALSE(id.empty()) << writer;
    id.pop_back();
    ids[writer] = id;
  }
  EXPECT_EQ(ids["soap"], soap_id);
  EXPECT_EQ(ids["rpc"], rpc_id);

  // The readers.
  const std::string hex = sql("", "select hex(cast('" + name + "' as blob))");
  for (const auto& [writer, id] : ids) {
    EXPECT_EQ(sql("", "select hex(name) from contact where id = " + id), hex) << writer;
    EXPECT_TRUE(has(soap("contactLookupById", "<id xsi:type=\"xsd:string\">" + id + "</id>"),
                    "<name xsi:type=\"xsd:string\">" + name + "</name>"))
        << writer;
    std::string page = get("/contact?NVSID=" + sid + "&contactid=" + id);
    EXPECT_TRUE(has(page, on_page)) << writer << page;
    const std::string entry = ldap("(sn=*Ελένη)", "id=" + id + ",dc=contact -s base");
    rig->write("entry.txt", entry);
    EXPECT_EQ(shell("sed -n 's/^sn:: //p' '" + (rig->dir / "entry.txt").string() + "' | base64 -d"), name) << writer;
  }
  std::string found = as("anna", "lookup_by_name", {{"name", "Żółć"}});
  EXPECT_EQ(parse_errors(found), "") << found;
  std::size_t named = 0;
  for (std::size_t at = found.find("<name>" + name + "</name>"); at != std::string::npos;
       at = found.find("<name>" + name + "</name>", at + 1))
    ++named;
  EXPECT_EQ(named, 4u) << found;
  // A search for part of the name finds them all, on every path.
  EXPECT_EQ(id_of(soap("contactLookupByName", "<name xsi:type=\"xsd:string\">Ελένη</name>"),
                  "(xsd1:ContactObject\\[[0-9]+\\])"),
            "xsd1:ContactObject[4]");
  // The caller list names the caller by the contact.
  sql("", "insert into callerlist (\\\"time\\\", source, pbx_user, number, incoming, line) values "
          "('2026-12-18T08:00:00', 0, 21, '0304711', 1, '1')");
  std::string callers = as("anna", "get_callerlist", {{"pbx_user", "21"}});
  EXPECT_TRUE(has(callers, "<name>" + name + "</name>")) << callers;
}

// Name searches fold letter case in every script, the same way on every
// path: SOAP, /rpc, the contact list's search and LDAP find a contact the
// sqlite3 tool wrote (Polish and Greek) and one the server wrote (Cyrillic)
// by any letter case of its names.
TEST_F(ContactApp, NameSearchesFoldEveryScriptOnEveryPath) {
  ASSERT_EQ(sql("", "insert into contact (id, name, firstname, company, owner, permissions, lng_id) values "
                    "(20, 'Żółć', 'Łukasz', 'Ελένη Bar', 'anna', 0, 1)"),
            "");
  ASSERT_TRUE(has(as("anna", "insert_new_contact", {{"name", "Иванова"}, {"firstname", "Анна"}, {"number", "030 77"}}),
                  "<name>Иванова</name>"));
  struct search {
    const char* text;
    const char* name;  // the name of the contact found
  };
  const search searches[] = {
      {"łukasz", "Żółć"}, {"ŁUKASZ", "Żółć"}, {"łUkAsZ", "Żółć"}, {"żółć", "Żółć"},      {"ŻÓŁĆ", "Żółć"},
      {"ελένη", "Żółć"},  {"ΕΛΈΝΗ", "Żółć"},  {"ΕλΈνΗ", "Żółć"},  {"анна", "Иванова"},  {"АННА", "Иванова"},
      {"аННа", "Иванова"}, {"иванова", "Иванова"}, {"MÜLLER", "Müller"}, {"müLLer", "Müller"},
  };
  const std::string sid = login("anna");
  ASSERT_EQ(sid.size(), 32u);
  std::string page = get("/contact?NVSID=" + sid);
  for (const search& s : searches) {
    SCOPED_TRACE(s.text);
    const std::string soap_reply = soap("contactLookupByName", "<name xsi:type=\"xsd:string\">" + std::string(s.text) +
                                                               "</name>");
    EXPECT_TRUE(has(soap_reply, "<name xsi:type=\"xsd:string\">" + std::string(s.name) + "</name>")) << soap_reply;
    const std::string rpc_reply = as("anna", "lookup_by_name", {{"name", s.text}});
    EXPECT_TRUE(has(rpc_reply, "<name>" + std::string(s.name) + "</name>")) << rpc_reply;
    // The page posts Latin-9, a character it lacks as its reference.
    page = post(sid, page, "contact_filter=" + webtest::url_encode(nv::utf8_to_latin9_refs(s.text)));
    EXPECT_TRUE(has(page, nv::utf8_to_latin9_refs(s.name))) << page;
    const std::string t(s.text);
    const std::string entries = ldap("(|(sn=" + t + "*)(givenName=" + t + "*)(o=" + t + "*)(sn=" + t + "))");
    EXPECT_TRUE(has(entries, "dn: id=")) << entries;
    EXPECT_FALSE(has(entries, "id=2,")) << entries;  // the others stay out
  }
}

// Control characters, invalid UTF-8 and U+FFFE in any text of a row reach
// no reply raw: every SOAP and /rpc reply that writes row texts (look-ups,
// the caller list, reminders, notes) stays well-formed XML, each such byte
// or character written as U+FFFD.
TEST_F(ContactApp, RepliesStayWellFormedWhateverARowHolds) {
  const std::string bad = "'a' || char(1) || char(27) || 'b' || cast(x'C328FF' as text) || char(65534) || 'c'";
  ASSERT_EQ(sql("", "insert into contact (id, name, firstname, company, title, owner, permissions, lng_id) values "
                    "(30, 'Bad' || " + bad + ", " + bad + ", " + bad + ", " + bad + ", 'anna', 0, 1);"
                    "insert into communication (id, number, realnumber, description, type_id, kind_id, standard, "
                    "powerdial, rings, pb_index) values (30, '0307' || " + bad + ", '0307', " + bad +
                    ", 0, 1, 1, 0, 0, -1);"
                    "insert into address (id, kind_id, street, city, description) values (30, 0, " + bad + ", " +
                    bad + ", " + bad + ");"
                    "insert into note (owner, id, title, note) values ('anna', 30, '__SCRATCH_BUFFER__', " + bad +
                    ");"
                    "insert into reminder (created_by, \\\"user\\\", id, number, due_on, comment) values ('anna', 'anna', "
                    "30, " + bad + ", '2026-12-24T10:00:00', " + bad + ");"
                    "insert into callerlist (\\\"time\\\", source, pbx_user, number, incoming, internal, line, id, "
                    "comm_id, state, duration, winner) values ('2026-12-20T08:00:00', 0, 21, '0307', 1, 0, " + bad +
                    ", 30, -1, 1, 0, -1)"),
            "");
  const std::string shown = "a\xEF\xBF\xBD\xEF\xBF\xBD" "b\xEF\xBF\xBD(\xEF\xBF\xBD\xEF\xBF\xBD" "c";
  const std::string id = "<id xsi:type=\"xsd:string\">30</id>";
  struct call {
    const char* label;
    std::string reply;
  };
  const call calls[] = {
      {"contactLookupByName", soap("contactLookupByName", "<name xsi:type=\"xsd:string\">Bad</name>")},
      {"contactLookupByName addimage",
       soap("contactLookupByName", "<name xsi:type=\"xsd:string\">Bad</name><addimage xsi:type=\"xsd:boolean\">true"
                                   "</addimage>")},
      {"contactLookupById", soap("contactLookupById", id)},
      {"contactLookupByNumber", soap("contactLookupByNumber", "<number xsi:type=\"xsd:string\">0307</number>")},
      {"contactLookupComplex",
       soap("contactLookupComplex", "<conditions xsi:type=\"SOAP-ENC:Array\"><item><table xsi:type=\"xsd:string\">"
                                    "contact</table><attribute xsi:type=\"xsd:string\">name</attribute><value "
                                    "xsi:type=\"xsd:string\">Bad</value></item></conditions>")},
      {"contactGetScratch", soap("contactGetScratch", id)},
      {"contactGetReminderList", soap("contactGetReminderList", "")},
      {"contactGetCallerList", soap("contactGetCallerList", "<ext xsi:type=\"xsd:string\">21</ext>")},
      {"lookup_by_name", as("anna", "lookup_by_name", {{"name", "Bad"}})},
      {"lookup_by_number", as("anna", "lookup_by_number", {{"number", "0307"}})},
      {"get_scratch", as("anna", "get_scratch", {{"id", "30"}})},
      {"get_reminders", as("anna", "get_reminders")},
      {"get_callerlist", as("anna", "get_callerlist", {{"pbx_user", "21"}})},
  };
  for (const call& c : calls) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(parse_errors(c.reply), "") << c.reply;
    EXPECT_TRUE(has(c.reply, shown)) << c.reply;
    EXPECT_FALSE(has(c.reply, "\x01")) << c.reply;
  }
}

// The names of owners and reminded users are UTF-8 in contact.db on every
// path, as the contact pages write them: a user whose name holds "ö" finds
// the private contact he owns (SOAP, /rpc, LDAP), and what SOAP and /rpc
// store for him carries his name in UTF-8.
TEST_F(ContactApp, AccountNamesBeyondAsciiAreUtf8InTheDatabase) {
  ASSERT_EQ(sql("", "insert into contact (id, name, owner, permissions, lng_id) values (40, 'Jörgs', 'jörg', 0, 1)"), "");
  const std::string utf8 = sql("", "select hex('jörg')");
  EXPECT_TRUE(has(soap("contactLookupByName", "<name xsi:type=\"xsd:string\">Jörgs</name>", "jörg"),
                  "<name xsi:type=\"xsd:string\">Jörgs</name>"));
  // /rpc in a session the SOAP service made for him.
  std::smatch m;
  const std::string created = soap("norviaCreateSession", "", "jörg");
  ASSERT_TRUE(std::regex_search(created, m, std::regex("<sid xsi:type=\"xsd:string\">([0-9]{32})</sid>"))) << created;
  const std::string sid = m[1].str();
  const auto rpc_as_jorg = [&](const std::string& action, std::vector<std::pair<std::string, std::string>> args) {
    args.insert(args.begin(), {{"NVSID", sid}, {"action", action}});
    return rpc(args);
  };
  EXPECT_TRUE(has(rpc_as_jorg("lookup_by_name", {{"name", "Jörgs"}}), "<name>Jörgs</name>"));
  // /rpc logged in by USER and PWD, which arrive as UTF-8; a name or password
  // that is not UTF-8 (here Latin-9 bytes) makes no session.
  EXPECT_TRUE(has(as("jörg", "lookup_by_name", {{"name", "Jörgs"}}), "<name>Jörgs</name>"));
  EXPECT_TRUE(has(as("jörg", "echo_test"), "<nv_user>jörg</nv_user>"));
  for (const auto& [user, pwd] : std::vector<std::pair<std::string, std::string>>{
           {"j\xF6rg", "jörgpw"}, {"jörg", "j\xF6rgpw"}, {"jörg", "jörgPW"}})
    EXPECT_EQ(rpc({{"USER", user}, {"PWD", pwd}, {"action", "echo_test"}}), "<error>\n<code>15</code>\n</error>")
        << user << " " << pwd;
  EXPECT_TRUE(has(ldap("(sn=Jörgs)", "dc=contact", "jörg"), "dn: id=40,dc=contact"));
  ASSERT_TRUE(has(soap("contactImportContacts",
                       "<contacts xsi:type=\"SOAP-ENC:Array\"><item><name xsi:type=\"xsd:string\">Imported</name>"
                       "</item></contacts>",
                       "jörg"),
                  "<state xsi:type=\"xsd:int\">1</state>"));
  EXPECT_EQ(sql("", "select hex(owner) from contact where name = 'Imported'"), utf8);
  soap("contactPutReminder",
       "<reminder><reminder_id xsi:type=\"xsd:int\">-1</reminder_id><user xsi:type=\"xsd:string\">jörg</user>"
       "<comment xsi:type=\"xsd:string\">soap</comment></reminder>",
       "jörg");
  EXPECT_TRUE(has(soap("contactGetReminderList", "", "jörg"), "<comment xsi:type=\"xsd:string\">soap</comment>"));
  rpc_as_jorg("add_reminder", {{"user", "jörg"}, {"contact_id", "40"}, {"comment", "rpc"}});
  EXPECT_EQ(sql("", "select hex(created_by) from reminder where comment = 'rpc'"), utf8);
  EXPECT_TRUE(has(rpc_as_jorg("get_reminders", {}), "<comment>rpc</comment>"));
  soap("contactGetScratch", "<id xsi:type=\"xsd:string\">40</id>", "jörg");
  EXPECT_EQ(sql("", "select hex(owner) from note where id = 40"), utf8);
}

