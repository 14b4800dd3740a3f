// Text beyond Latin-9 in the contact application of a real nvsock
// (contact_app_rig.h): kept on every path that writes and reads a contact,
// name searches folded for every script, replies well formed whatever a row
// holds, account names beyond ASCII.
#include "server/webapps/tests/contact_app_rig.h"
#include "server/core/charset.h"

#include <sstream>

using namespace contact_app_test;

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
  sql("",
      "insert into callerlist (\\\"time\\\", source, pbx_user, number, incoming, line) values "
      "('2026-12-18T08:00:00', 0, 21, '0304711', 1, '1')");
  std::string callers = as("anna", "get_callerlist", {{"pbx_user", "21"}});
  EXPECT_TRUE(has(callers, "<name>" + name + "</name>")) << callers;
}

// Name searches fold letter case in every script, every normal form alike
// and without accents, the same way on every path: SOAP, /rpc, the contact
// list's search and LDAP find a contact the sqlite3 tool wrote (Polish and
// Greek; a name decomposed, "o" and U+0308, as many exporters write it) and
// those the server wrote (Cyrillic; the decomposed name, which it stores
// composed) by any letter case, normal form and accents of their names.
TEST_F(ContactApp, NameSearchesFoldEveryScriptOnEveryPath) {
  const std::string decomposed = "Go\u0308bel", composed = "G\u00F6bel";
  ASSERT_EQ(sql("",
                "insert into contact (id, name, firstname, company, owner, permissions, lng_id) values "
                "(20, 'Żółć', 'Łukasz', 'Ελένη Bar', 'anna', 0, 1), "
                "(21, '" +
                    decomposed + "', 'Σοφία', 'İstanbul Ltd', 'anna', 0, 1)"),
            "");
  ASSERT_TRUE(has(as("anna", "insert_new_contact", {{"name", "Иванова"}, {"firstname", "Анна"}, {"number", "030 77"}}),
                  "<name>Иванова</name>"));
  ASSERT_TRUE(has(as("anna", "insert_new_contact", {{"name", decomposed}, {"firstname", "Ida"}, {"number", "030 78"}}),
                  "<name>" + composed + "</name>"));
  EXPECT_EQ(sql("", "select hex(name) from contact where firstname = 'Ida'"),
            sql("", "select hex('" + composed + "')"));
  struct search {
    std::string text;
    std::vector<std::string> names;  // the names of the contacts found
  };
  const search searches[] = {
      {"łukasz", {"Żółć"}},
      {"ŁUKASZ", {"Żółć"}},
      {"łUkAsZ", {"Żółć"}},
      {"żółć", {"Żółć"}},
      {"ŻÓŁĆ", {"Żółć"}},
      {"ελένη", {"Żółć"}},
      {"ΕΛΈΝΗ", {"Żółć"}},
      {"ΕλΈνΗ", {"Żółć"}},
      {"ΕΛΕΝΗ", {"Żółć"}},
      {"анна", {"Иванова"}},
      {"АННА", {"Иванова"}},
      {"аННа", {"Иванова"}},
      {"иванова", {"Иванова"}},
      {"MÜLLER", {"Müller"}},
      {"müLLer", {"Müller"}},
      {"MULLER", {"Müller"}},
      // The decomposed name and the one the server stored composed, by
      // either form, any letter case, with or without the accent.
      {composed, {decomposed, composed}},
      {"göbel", {decomposed, composed}},
      {"GÖBEL", {decomposed, composed}},
      {"gobel", {decomposed, composed}},
      {decomposed, {decomposed, composed}},
      {"GO\u0308BEL", {decomposed, composed}},
      // Greek capitals without their accents, the dotted capital I.
      {"ΣΟΦΙΑ", {decomposed}},
      {"σοφια", {decomposed}},
      {"Σοφία", {decomposed}},
      {"istanbul", {decomposed}},
      {"ISTANBUL", {decomposed}},
      {"İSTANBUL", {decomposed}},
  };
  const std::string sid = login("anna");
  ASSERT_EQ(sid.size(), 32u);
  std::string page = get("/contact?NVSID=" + sid);
  for (const search& s : searches) {
    SCOPED_TRACE(s.text);
    const std::string soap_reply = soap("contactLookupByName", "<name xsi:type=\"xsd:string\">" + s.text + "</name>");
    const std::string rpc_reply = as("anna", "lookup_by_name", {{"name", s.text}});
    // The page posts Latin-9, a character it lacks as its reference.
    page = post(sid, page, "contact_filter=" + webtest::url_encode(nv::utf8_to_latin9_refs(s.text)));
    const std::string& t = s.text;
    const std::string entries = ldap("(|(sn=" + t + "*)(givenName=" + t + "*)(o=" + t + "*)(sn=" + t + "))");
    for (const std::string& name : s.names) {
      EXPECT_TRUE(has(soap_reply, "<name xsi:type=\"xsd:string\">" + name + "</name>")) << name << soap_reply;
      EXPECT_TRUE(has(rpc_reply, "<name>" + name + "</name>")) << name << rpc_reply;
      EXPECT_TRUE(has(page, nv::utf8_to_latin9_refs(name))) << name << page;
    }
    // Those and no others.
    std::size_t found = 0;
    for (std::size_t at = entries.find("dn: id="); at != std::string::npos; at = entries.find("dn: id=", at + 1))
      ++found;
    EXPECT_EQ(found, s.names.size()) << entries;
  }
}

// A NUL in a text (every reader takes a text up to it) is refused at input
// with a message, and nothing of the request is stored: /rpc and the
// contact page ("%00") answer 400 and log which field held it, SOAP (XML
// cannot carry it, as a byte or as "&#0;") answers a fault.
TEST_F(ContactApp, ANulIsRefusedAtInputAndNothingIsStored) {
  const std::string nul("a\0b", 3);
  const std::string rpc_reply = shell(
      "curl -s -m 10 -o /dev/null -w '%{http_code}' -G --data-urlencode 'USER=anna' "
      "--data-urlencode 'PWD=annapw' --data-urlencode 'action=insert_new_contact' "
      "--data 'name=a%00b' --data 'firstname=rpc' '" +
      url("/rpc") + "'");
  EXPECT_EQ(rpc_reply, "400");
  EXPECT_TRUE(rig->wait_log("rpc: request refused: the field \"name\" holds a NUL character")) << rig->log();
  const std::string sid = login("anna");
  std::string form = post(sid, get("/contact?NVSID=" + sid), "add_contact=1");
  ASSERT_TRUE(has(form, "name=\"new_name\"")) << form;
  rig->write("post.txt", "cur_page=" + webtest::field(form, "cur_page") + "&post_cookie=" +
                             webtest::field(form, "post_cookie") + "&new_name=a%00b&new_firstname=web&new_ok=1");
  EXPECT_EQ(shell("curl -s -m 10 -o /dev/null -w '%{http_code}' --data-binary @'" + (rig->dir / "post.txt").string() +
                  "' '" + url("/contact?NVSID=" + sid) + "'"),
            "400");
  EXPECT_TRUE(rig->wait_log("contact: request refused: the field \"new_name\" holds a NUL character")) << rig->log();
  for (const std::string& name : {nul, std::string("a&#0;b")}) {
    const std::string reply = soap("contactImportContacts",
                                   "<contacts xsi:type=\"SOAP-ENC:Array\"><item><name xsi:type=\"xsd:string\">" + name +
                                       "</name><firstname xsi:type=\"xsd:string\">soap</firstname></item></contacts>");
    EXPECT_TRUE(has(reply, "<faultcode xsi:type=\"xsd:string\">SOAP-ENV:Client</faultcode>")) << reply;
  }
  EXPECT_EQ(sql("", "select count(*) from contact where firstname in ('rpc', 'web', 'soap')"), "0\n");
}

// Control characters (a NUL too), invalid UTF-8 and U+FFFE in any text of a
// row reach no reply raw: every SOAP and /rpc reply that writes row texts
// (look-ups, the caller list, reminders, notes) stays well-formed XML, each
// such byte or character written as U+FFFD and nothing after it lost; LDAP
// values likewise.
TEST_F(ContactApp, RepliesStayWellFormedWhateverARowHolds) {
  const std::string bad =
      "'a' || char(1) || char(27) || 'b' || cast(x'C328FF' as text) || char(65534) || 'c' || char(0) || 'd'";
  ASSERT_EQ(
      sql("",
          "insert into contact (id, name, firstname, company, title, owner, permissions, lng_id) values "
          "(30, 'Bad' || " +
              bad + ", " + bad + ", " + bad + ", " + bad +
              ", 'anna', 0, 1);"
              "insert into communication (id, number, realnumber, description, type_id, kind_id, standard, "
              "powerdial, rings, pb_index) values (30, '0307' || " +
              bad + ", '0307', " + bad +
              ", 0, 1, 1, 0, 0, -1);"
              "insert into address (id, kind_id, street, city, description) values (30, 0, " +
              bad + ", " + bad + ", " + bad +
              ");"
              "insert into note (owner, id, title, note) values ('anna', 30, '__SCRATCH_BUFFER__', " +
              bad +
              ");"
              "insert into reminder (created_by, \\\"user\\\", id, number, due_on, comment) values ('anna', 'anna', "
              "30, " +
              bad + ", '2026-12-24T10:00:00', " + bad +
              ");"
              "insert into callerlist (\\\"time\\\", source, pbx_user, number, incoming, internal, line, id, "
              "comm_id, state, duration, winner) values ('2026-12-20T08:00:00', 0, 21, '0307', 1, 0, " +
              bad + ", 30, -1, 1, 0, -1)"),
      "");
  const std::string shown =
      "a\xEF\xBF\xBD\xEF\xBF\xBD"
      "b\xEF\xBF\xBD(\xEF\xBF\xBD\xEF\xBF\xBD"
      "c\xEF\xBF\xBD"
      "d";
  const std::string id = "<id xsi:type=\"xsd:string\">30</id>";
  struct call {
    const char* label;
    std::string reply;
  };
  const call calls[] = {
      {"contactLookupByName", soap("contactLookupByName", "<name xsi:type=\"xsd:string\">Bad</name>")},
      {"contactLookupByName addimage",
       soap("contactLookupByName",
            "<name xsi:type=\"xsd:string\">Bad</name><addimage xsi:type=\"xsd:boolean\">true"
            "</addimage>")},
      {"contactLookupById", soap("contactLookupById", id)},
      {"contactLookupByNumber", soap("contactLookupByNumber", "<number xsi:type=\"xsd:string\">0307</number>")},
      {"contactLookupComplex", soap("contactLookupComplex",
                                    "<conditions xsi:type=\"SOAP-ENC:Array\"><item><table xsi:type=\"xsd:string\">"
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
  // LDAP sends every value as valid UTF-8 (an LDAPString), with the same
  // replacements: python3's ldap3 reads each as text, never as bytes.
  rig->write("ldap3_entry.py",
             "import sys, ldap3\n"
             "s = ldap3.Server('127.0.0.1', port=int(sys.argv[1]), get_info=ldap3.NONE, connect_timeout=10)\n"
             "c = ldap3.Connection(s, 'uid=anna,dc=contact', 'annapw', auto_bind=True, receive_timeout=10)\n"
             "c.search('id=30,dc=contact', '(objectClass=*)', ldap3.BASE, attributes=['*'])\n"
             "for name, values in sorted(c.response[0]['attributes'].items()):\n"
             "  for v in values if isinstance(values, list) else [values]:\n"
             "    print(name, type(v).__name__, v.encode('utf-8').hex() if isinstance(v, str) else v.hex())\n");
  const std::string values = shell("/usr/bin/python3 '" + (rig->dir / "ldap3_entry.py").string() + "' " +
                                   std::to_string(rig->base + 389) + " 2>&1");
  std::string shown_hex;
  for (unsigned char c : shown) shown_hex += "0123456789abcdef"[c >> 4], shown_hex += "0123456789abcdef"[c & 15];
  std::size_t lines = 0;
  std::istringstream in(values);
  for (std::string line; std::getline(in, line); ++lines) {
    EXPECT_TRUE(has(line, " str ")) << line;
    if (!line.starts_with("objectClass ") && !line.starts_with("id ")) {
      EXPECT_TRUE(has(line, shown_hex)) << line;
    }
  }
  // sn, givenName, cn, o, title, telephoneNumber, street, l, the id and
  // the object classes at least.
  EXPECT_GE(lines, 10u) << values;
}

// The names of owners and reminded users are UTF-8 in contact.db on every
// path, as the contact pages write them: a user whose name holds "ö" finds
// the private contact he owns (SOAP, /rpc, LDAP), and what SOAP and /rpc
// store for him carries his name in UTF-8.
TEST_F(ContactApp, AccountNamesBeyondAsciiAreUtf8InTheDatabase) {
  ASSERT_EQ(sql("", "insert into contact (id, name, owner, permissions, lng_id) values (40, 'Jörgs', 'jörg', 0, 1)"),
            "");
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
