// The contact application and the XML query service in a real nvsock
// (contact_app_rig.h): /rpc through curl, the list page, the "call" request,
// the dial buttons and the contact pictures.
#include "server/webapps/tests/contact_app_rig.h"
#include "tools/pbxsim/pool.h"

using namespace contact_app_test;

namespace {

// ---- the XML query service ---------------------------------------------------------

TEST_F(ContactApp, RpcRepliesAreUtf8XmlForEveryMethod) {
  std::string reply = as("anna", "lookup_by_name", {{"name", "Mü"}});
  EXPECT_EQ(parse_errors(reply), "") << reply;
  EXPECT_TRUE(
      reply.starts_with("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<result>\n<contact>\n<id>1</id>\n"
                        "<name>Müller</name>\n"))
      << reply;
  EXPECT_TRUE(has(reply,
                  "<communication>\n<number>030 1234</number>\n<realnumber>0301234</realnumber>\n"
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
      // Accents ignored.
      {"anna", "lookup_by_name", {{"name", "ull"}}, {"Nullmann", "Müller"}, {}},
      {"anna", "lookup_by_name", {{"name", "üll"}}, {"Müller", "Nullmann"}, {}},
      {"anna", "lookup_by_name", {{"name", "MU"}}, {"Müller"}, {"Nullmann"}},
      // One case fold, beyond ASCII too.
      {"anna", "lookup_by_name", {{"name", "ÜLL"}}, {"Müller", "Nullmann"}, {}},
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
  EXPECT_TRUE(has(echo,
                  "<echo>\n<action>echo_test</action>\n<x>a&#x3c;b &amp; &#x22;c&#x22; &#x3e; d</x>\n"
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
  for (const auto& [flag, name] :
       std::vector<std::pair<std::string, std::string>>{{"0", "Pub0"}, {"1", "Pub1"}, {"2", "Pub2"}}) {
    std::string reply = as("anna", "insert_new_contact",
                           {{"name", name}, {"firstname", "Jörg"}, {"number", "0171 999"}, {"create_public", flag}});
    EXPECT_EQ(parse_errors(reply), "") << reply;
    EXPECT_TRUE(has(reply, "<name>" + name + "</name>")) << reply;
  }
  EXPECT_EQ(sql("", "select name, firstname, owner, permissions from contact where name like 'Pub%' order by name"),
            "Pub0|Jörg|anna|0\nPub1|Jörg|anna|3\nPub2|Jörg|anna|1\n");
  EXPECT_EQ(sql("",
                "select distinct c.type_id, c.kind_id, c.pb_index, c.realnumber from communication c join contact "
                "k on k.id = c.id where k.name like 'Pub%'"),
            "1|1|-1|0171999\n");
  // A scratch note: put before get changes nothing; get creates it.
  EXPECT_EQ(as("anna", "put_scratch", {{"id", "5"}, {"data", "early"}}),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<result></result>\n");
  EXPECT_EQ(sql("", "select count(*) from note where id = 5"), "0\n");
  EXPECT_TRUE(has(as("anna", "get_scratch", {{"id", "5"}, {"data", "first"}}), "<data>first</data>"));
  as("anna", "put_scratch", {{"id", "5"}, {"data", "second & <more>"}});
  EXPECT_TRUE(
      has(as("anna", "get_scratch", {{"id", "5"}, {"data", "ignored"}}), "<data>second &amp; &#x3c;more&#x3e;</data>"));
  EXPECT_EQ(sql("", "select owner, title, note from note where id = 5"), "anna|__SCRATCH_BUFFER__|second & <more>\n");
  // A reminder on another user's private contact names no contact.
  std::string added = as("anna", "add_reminder",
                         {{"user", "anna"},
                          {"contact_id", "3"},
                          {"number", "030555"},
                          {"comment", "call back"},
                          {"due_on", "2026-12-24T10:00:00"}});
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
  EXPECT_EQ(sql("", "select \\\"user\\\", comment from reminder where reminder_id = " + rid[1].str()),
            "anna|call back\n");
  EXPECT_TRUE(has(as("anna", "edit_reminder", {{"reminder_id", rid[1].str()}, {"user", "anna"}, {"comment", "again"}}),
                  "<reminder_id>" + rid[1].str() + "</reminder_id>"));
  EXPECT_EQ(sql("", "select comment from reminder where reminder_id = " + rid[1].str()), "again\n");
  EXPECT_FALSE(has(reminders, "Secret")) << reminders;
  // The caller list: only for an extension the user holds "phone" for; the
  // contact element only when readable.
  sql("",
      "insert into callerlist (\\\"time\\\", source, pbx_user, number, incoming, line, id, comm_id) values "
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
  EXPECT_EQ(sql("",
                "insert into contact (id, name, owner, permissions, lng_id) values (70, 'Shared', 'bert', 1, 1); "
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
  // A search "ll" matches at the start only, "ull" in the middle, accents
  // ignored; the shared O'Neil stays out of both. The page posts Latin-9.
  std::string start = post(sid, page, "contact_filter=ll");
  EXPECT_FALSE(has(start, "Nullmann")) << start;
  EXPECT_FALSE(has(start, "M\xFCller")) << start;
  std::string found = post(sid, start, "contact_filter=ull");
  EXPECT_TRUE(has(found, "Nullmann")) << found;
  EXPECT_TRUE(has(found, "M\xFCller")) << found;
  EXPECT_FALSE(has(found, "Neil"));
  // Capitals beyond ASCII find their small letters, at the start and
  // inside, and letters with accents those without.
  std::string umlaut = found;
  const std::pair<const char*, bool> accented[] = {{"%FCll", true}, {"%DCLL", true}, {"m%DC", false}, {"MU", false}};
  for (const auto& [posted, both] : accented) {
    umlaut = post(sid, umlaut, std::string("contact_filter=") + posted);
    EXPECT_TRUE(has(umlaut, "M\xFCller")) << posted << umlaut;
    EXPECT_EQ(has(umlaut, "Nullmann"), both) << posted;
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
        return e.kind == 'F' && e.opcode == 0x72 &&
               std::string(e.data.begin(), e.data.end()).find("P23") != std::string::npos;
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
