// The contact, caller-list, reminder, note, picture and dialling methods of
// the SOAP service against a real nvsock, checked with curl, sqlite3 and
// xmllint.
#include <algorithm>
#include <fstream>
#include <future>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "server/webapps/tests/soap_server.h"

using namespace soap_test;

namespace {

// The names of the contacts in a reply, in order.
std::vector<std::string> names_in(const std::string& reply) {
  std::vector<std::string> out;
  std::regex name(
      "<item>\n\\s*<id xsi:type=\"xsd:string\">[0-9]+</id>\n\\s*<name xsi:type=\"xsd:string\">([^<]*)</name>");
  for (std::sregex_iterator it(reply.begin(), reply.end(), name), end; it != end; ++it) out.push_back((*it)[1].str());
  return out;
}

// The ids of the contacts in a reply, in order.
std::vector<int> ids_in(const std::string& reply) {
  std::vector<int> out;
  std::regex id("<item>\n\\s*<id xsi:type=\"xsd:string\">([0-9]+)</id>");
  for (std::sregex_iterator it(reply.begin(), reply.end(), id), end; it != end; ++it)
    out.push_back(std::stoi((*it)[1]));
  return out;
}

std::string condition(const std::string& table, const std::string& attribute, const std::string& value) {
  return "<item>" + str("table", table) + str("attribute", attribute) + str("value", value) + "</item>";
}

using SoapContacts = Server;

// Who sees which contact, for the three look-ups: the owner and admin see
// all; another user sees permissions 1 only when not asking to change, and
// permissions 3 always.
TEST_F(SoapContacts, VisibilityTable) {
  ASSERT_EQ(sql("INSERT INTO contact (id, name, firstname, owner, permissions) VALUES "
                "(100, 'Vis0', 'v', 'anna', 0), (101, 'Vis1', 'v', 'anna', 1), (103, 'Vis3', 'v', 'anna', 3);"
                "INSERT INTO communication (id, number, realnumber, type_id, kind_id, description) VALUES "
                "(100, '07770', '07770', 0, 0, 'c'), (101, '07771', '07771', 0, 1, 'c'), "
                "(103, '07773', '07773', 0, 0, 'c');"
                "INSERT INTO address (id, kind_id, city, description) VALUES (100, 1, 'Vistown', 'a'), "
                "(101, 0, 'Vistown', 'a'), (103, 1, 'Vistown', 'a');"),
            "");
  struct Case {
    const char* user;
    const char* password;
    bool writeable;
    std::vector<std::string> seen;
  } cases[] = {
      {"admin", "adminpw", false, {"Vis0", "Vis1", "Vis3"}},
      {"admin", "adminpw", true, {"Vis0", "Vis1", "Vis3"}},
      {"anna", "secret", false, {"Vis0", "Vis1", "Vis3"}},
      {"anna", "secret", true, {"Vis0", "Vis1", "Vis3"}},
      {"bob", "bobpw", false, {"Vis1", "Vis3"}},
      {"bob", "bobpw", true, {"Vis3"}},
  };
  for (const Case& c : cases) {
    std::string who = login(c.user, c.password) + flag("writeable", c.writeable);
    std::string complex =
        array("conditions", condition("address", "city", "Vistown") + condition("communication", "number", "0777"));
    std::string replies[] = {call("contactLookupByName", who + str("name", "Vis")),
                             call("contactLookupByNumber", who + str("number", "0777")),
                             call("contactLookupComplex", who + complex)};
    for (const std::string& reply : replies) {
      std::vector<std::string> got = names_in(reply);
      EXPECT_EQ(std::set<std::string>(got.begin(), got.end()), std::set<std::string>(c.seen.begin(), c.seen.end()))
          << c.user << " writeable=" << c.writeable << "\n"
          << reply;
    }
  }
}

TEST_F(SoapContacts, NamePatterns) {
  ASSERT_EQ(sql("INSERT INTO contact (name, firstname, owner, permissions) VALUES ('Abxx', '', 'anna', 0), "
                "('xAbx', '', 'anna', 0), ('10% Rabatt', '', 'anna', 0), ('100 Rabatt', '', 'anna', 0), "
                "('a_c', '', 'anna', 0), ('abc', '', 'anna', 0), ('Übersee', 'Ödön', 'anna', 0);"),
            "");
  struct Case {
    const char* name;
    bool exact;
    std::set<std::string> seen;
  } cases[] = {
      {"Ab", false, {"Abxx", "abc"}},    // two letters: the beginning only
      {"Abx", false, {"Abxx", "xAbx"}},  // three: anywhere
      {"abxx", true, {"Abxx"}},          // exact: the whole field, any letter case
      {"Abx", true, {}},
      {"10%", false, {"10% Rabatt"}},  // "%" and "_" are plain characters
      {"a_", false, {"a_c"}},
      {"   Abx", false, {"Abxx", "xAbx"}},  // leading blanks dropped
      {"übe", false, {"Übersee"}},          // one case fold beyond ASCII
      {"üB", false, {"Übersee"}},
      {"ÜBERSEE", true, {"Übersee"}},
      {"ÖDÖN", true, {"Übersee"}},
      {"odon", true, {"Übersee"}},  // accents ignored
      {"ÜBERSE\u0301E", true, {"Übersee"}},
  };
  // The rows sqlite3 wrote hold the names as written (stale) until the
  // server folds them, soon after they appear: the same answers before and
  // after.
  const auto search_all = [&](const char* when) {
    for (const Case& c : cases) {
      std::vector<std::string> got =
          names_in(call("contactLookupByName", login("anna", "secret") + str("name", c.name) + flag("exact", c.exact)));
      EXPECT_EQ(std::set<std::string>(got.begin(), got.end()), c.seen) << c.name << " exact=" << c.exact << " " << when;
    }
  };
  search_all("while stale");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (sql("SELECT count(*) FROM contact_fold WHERE stale = 1;") != "0\n" &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(sql("SELECT f.name, f.firstname, f.cn, f.stale FROM contact_fold f JOIN contact c ON c.id = f.id "
                "WHERE c.name = 'Übersee';"),
            "ubersee|odon|odon ubersee|\n");
  search_all("folded");
  // Two parts: the name holds the first, the first name the second.
  std::vector<std::string> got =
      names_in(call("contactLookupByName", login("anna", "secret") + str("name", "Mül, Jö")));
  EXPECT_EQ(got, std::vector<std::string>{"Müller"});
  // The complex look-up folds the names too.
  got = names_in(call("contactLookupComplex",
                      login("anna", "secret") + array("conditions", condition("contact", "firstname", "DÖN"))));
  EXPECT_EQ(got, std::vector<std::string>{"Übersee"});
  // The lower-case spelling runs the name look-up, not the id look-up.
  EXPECT_TRUE(names_in(call("contactlookupbyid", login("anna", "secret") + str("id", "1"))).empty());
  EXPECT_EQ(names_in(call("contactLookupById", login("anna", "secret") + str("id", "1"))),
            std::vector<std::string>{"Müller"});
}

// Forty private matches of another user come first in the index; the
// visible one is still found, because the limit follows the visibility test.
TEST_F(SoapContacts, LimitAfterVisibility) {
  ASSERT_EQ(sql("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 39) "
                "INSERT INTO contact (id, name, owner, permissions) SELECT 1000 + i, 'Priv' || i, 'bob', 0 FROM n;"
                "INSERT INTO communication (id, number, realnumber, type_id, kind_id) "
                "SELECT id, '0401' || id, '0401' || id, 0, 0 FROM contact WHERE id >= 1000;"
                "INSERT INTO contact (id, name, owner, permissions) VALUES (2000, 'Mine', 'anna', 0);"
                "INSERT INTO communication (id, number, realnumber, type_id, kind_id) VALUES "
                "(2000, '04019999', '04019999', 0, 0);"),
            "");
  EXPECT_EQ(names_in(call("contactLookupByNumber", login("anna", "secret") + str("number", "0401"))),
            std::vector<std::string>{"Mine"});
  EXPECT_EQ(names_in(call("contactLookupByNumber", login("bob", "bobpw") + str("number", "0401"))).size(), 30u);
  // Exact: only the whole number.
  EXPECT_TRUE(
      names_in(call("contactLookupByNumber", login("anna", "secret") + str("number", "0401") + flag("exact", true)))
          .empty());
  EXPECT_EQ(names_in(call("contactLookupByNumber",
                          login("anna", "secret") + str("number", "04019999") + flag("exact", true))),
            std::vector<std::string>{"Mine"});
  // The range uses the realnumber index.
  EXPECT_NE(sql("EXPLAIN QUERY PLAN SELECT m.id FROM communication m WHERE (m.realnumber >= '0401' AND "
                "m.realnumber < '0402') OR m.realnumber = '0401';")
                .find("communication_realnumber"),
            std::string::npos);
}

// Tables joined on the contact id only: rows whose kind and description
// differ between number and address are still found.
// A name found in more contacts than the limit: the first thirty in the
// order of the names (equal names in the order of their ids), whether the
// matches are dense among the first names or sparse, visible or hidden
// between them. Contact 20 + i is named "Zq<i>"; its first name says
// whether i is even and a multiple of seven; one in four is private to bob;
// 150 more share the name "Same".
TEST_F(SoapContacts, NameLookupKeepsTheFirstOfManyMatches) {
  ASSERT_EQ(
      sql("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 299) "
          "INSERT INTO contact (id, name, firstname, owner, permissions) SELECT 20 + i, printf('Zq%03d', i), "
          "iif(i % 2 = 0, 'pair', 'odd') || iif(i % 7 = 0, ' sept', ''), 'bob', iif(i % 4 = 0, 0, 1) FROM n;"
          "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 149) "
          "INSERT INTO contact (id, name, firstname, owner, permissions) SELECT 400 + i, 'Same', 'twin', 'bob', 1 "
          "FROM n;"),
      "");
  const auto zq = [](int from, int step) {
    std::vector<int> ids;
    for (int i = from; ids.size() < 30; i += step) ids.push_back(20 + i);
    return ids;
  };
  std::vector<int> twins, twins_desc;
  for (int i = 0; i < 30; ++i) {
    twins.push_back(400 + i);
    twins_desc.push_back(549 - i);
  }
  struct Case {
    const char* user;
    const char* password;
    const char* name;
    bool desc;
    std::vector<int> ids;
  } cases[] = {
      {"admin", "adminpw", "pair", false, zq(0, 2)},  // every other one
      {"admin", "adminpw", "pair", true, zq(298, -2)},
      {"anna", "secret", "pair", false, zq(2, 4)},    // bob's private ones left out
      {"admin", "adminpw", "sept", false, zq(0, 7)},  // one in seven
      {"anna", "secret", "sept", true,
       [] {
         std::vector<int> ids;
         for (int i = 294; ids.size() < 30; i -= 7)
           if (i % 4 != 0) ids.push_back(20 + i);
         return ids;
       }()},
      {"admin", "adminpw", "Zq", false, zq(0, 1)},  // a beginning of two letters
      {"admin", "adminpw", "Zq", true, zq(299, -1)},
      {"admin", "adminpw", "twin", false, twins},  // equal names
      {"admin", "adminpw", "twin", true, twins_desc},
      // Each part common, both together one in fourteen: fewer than the
      // limit, every one of them.
      {"admin", "adminpw", "pair,sept", false,
       [] {
         std::vector<int> ids;
         for (int i = 0; i < 300; i += 14) ids.push_back(20 + i);
         return ids;
       }()},
      {"admin", "adminpw", "pair,twin", false, {}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(
        ids_in(call("contactLookupByName", login(c.user, c.password) + str("name", c.name) + flag("desc", c.desc))),
        c.ids)
        << c.user << " " << c.name << " desc=" << c.desc;
}

// Contacts without a name come first in the ascending order of the names
// (last in the descending one): a look-up of a common first name keeps
// them where they are, ahead of the named ones.
TEST_F(SoapContacts, NameLookupKeepsContactsWithoutANameInTheOrder) {
  ASSERT_EQ(sql("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 199) "
                "INSERT INTO contact (id, name, firstname, owner, permissions) SELECT 600 + i, "
                "iif(i < 5, NULL, printf('Yr%03d', i)), 'often', 'bob', 1 FROM n;"),
            "");
  std::vector<int> ascending, descending;
  for (int i = 0; i < 30; ++i) {
    ascending.push_back(600 + i);
    descending.push_back(799 - i);
  }
  EXPECT_EQ(ids_in(call("contactLookupByName", login("admin", "adminpw") + str("name", "often"))), ascending);
  EXPECT_EQ(ids_in(call("contactLookupByName", login("admin", "adminpw") + str("name", "often") + flag("desc", true))),
            descending);
}

// A contact's numbers come in the order of their type, kind (descending),
// standard mark (descending) and id, its addresses in that of their kind and
// id: NULL first when ascending and last when descending, as SQLite orders
// them, also where a key holds a text; each number with the texts of its
// type and kind.
TEST_F(SoapContacts, NumbersAndAddressesInTheirOrder) {
  struct order_case {
    int id;
    const char* numbers;    // (number, type_id, kind_id, standard) rows
    const char* addresses;  // (city, kind_id) rows
  } cases[] = {
      {310,
       "('n1', 1, 0, 0), ('n2', 0, 1, 0), ('n3', 0, 1, 1), ('n4', NULL, 0, 0), ('n5', 0, NULL, 0), ('n6', 0, 1, 1)",
       "('a1', 1), ('a2', NULL), ('a3', 0), ('a4', 1)"},
      {311, "('t1', 'x', 0, 0), ('t2', 2, 0, 0), ('t3', 2.5, 0, 0), ('t4', 10, 0, 0)",
       "('b1', 'y'), ('b2', 3), ('b3', 1.5)"},
  };
  auto items = [](const std::string& reply, const char* element) {
    std::vector<std::string> out;
    std::regex item(std::string("<") + element + " xsi:type=\"xsd:string\">([^<]*)<");
    for (std::sregex_iterator it(reply.begin(), reply.end(), item), end; it != end; ++it) out.push_back((*it)[1].str());
    return out;
  };
  auto lines = [](const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  };
  for (const order_case& c : cases) {
    const std::string id = std::to_string(c.id);
    ASSERT_EQ(sql("INSERT INTO contact (id, name, owner, permissions) VALUES (" + id + ", 'Ordered" + id +
                  "', 'anna', 0);"
                  "INSERT INTO communication (id, number, realnumber, type_id, kind_id, standard) SELECT " +
                  id + ", column1, column1, column2, column3, column4 FROM (VALUES " + c.numbers +
                  ");"
                  "INSERT INTO address (id, city, kind_id) SELECT " +
                  id + ", column1, column2 FROM (VALUES " + c.addresses + ");"),
              "");
    const std::string reply = call("contactLookupById", login("anna", "secret") + str("id", id));
    EXPECT_EQ(items(reply, "number"), lines(sql("SELECT number FROM communication WHERE id = " + id +
                                                " ORDER BY type_id, kind_id DESC, standard DESC, comm_id;")))
        << id;
    EXPECT_EQ(items(reply, "city"),
              lines(sql("SELECT city FROM address WHERE id = " + id + " ORDER BY kind_id, addr_id;")))
        << id;
    // Each number's type and kind texts are those a join with the
    // vocabulary in the interface's language (German here, 0) gives: empty
    // for an id the vocabulary lacks, NULL or a text. (The addresses, which
    // have a kind of their own, come after the numbers.)
    const std::string numbers = reply.substr(0, reply.find("<addresses "));
    for (const char* member : {"type", "type_desc", "kind", "kind_desc"}) {
      const std::string_view m(member);
      const std::string column = m == "type"        ? "t.\"type\""
                                 : m == "type_desc" ? "t.description"
                                 : m == "kind"      ? "k.kind"
                                                    : "k.description";
      EXPECT_EQ(items(numbers, member),
                lines(sql("SELECT ifnull(" + column +
                          ", '') FROM communication m LEFT JOIN commtype t ON t.type_id = "
                          "m.type_id AND t.lng_id = 0 LEFT JOIN commkind k ON k.kind_id = m.kind_id AND k.lng_id = 0 "
                          "WHERE m.id = " +
                          id + " ORDER BY m.type_id, m.kind_id DESC, m.standard DESC, m.comm_id;")))
          << id << " " << member;
    }
  }
}

TEST_F(SoapContacts, ComplexLookupJoinsOnTheId) {
  ASSERT_EQ(sql("INSERT INTO contact (id, name, owner, permissions) VALUES (300, 'Joined', 'anna', 0);"
                "INSERT INTO communication (id, number, realnumber, type_id, kind_id, description) VALUES "
                "(300, '0555', '0555', 0, 1, 'one');"
                "INSERT INTO address (id, kind_id, city, description) VALUES (300, 0, 'Jointown', 'two');"),
            "");
  std::string both =
      array("conditions", condition("communication", "number", "555") + condition("address", "city", "Jointown") +
                              condition("contact", "bogus", "x"));
  EXPECT_EQ(names_in(call("contactLookupComplex", login("anna", "secret") + both)), std::vector<std::string>{"Joined"});
  // A condition with an empty value is ignored; none left: an empty array.
  std::string empty = array("conditions", condition("address", "city", ""));
  EXPECT_NE(call("contactLookupComplex", login("anna", "secret") + empty).find("xsd1:ContactObject[0]"),
            std::string::npos);
}

// The look-ups are read off the kernel thread, each thread on a connection
// of its own: clients asking at the same time get what a lone client gets,
// pictures and vocabulary texts included.
TEST_F(SoapContacts, LookupsAtOnceGetTheAnswerOfOne) {
  const std::string anna = login("anna", "secret");
  const std::string requests[] = {
      envelope("contactLookupByName", anna + str("name", "Mül")),
      envelope("contactLookupById", anna + str("id", "1") + flag("addimage", true)),
      envelope("contactLookupByNumber", anna + str("number", "089 12")),
      envelope("contactLookupComplex", anna + array("conditions", condition("address", "city", "Dresden") +
                                                                      condition("contact", "name", "Müll"))),
  };
  constexpr int clients = 8;
  for (const std::string& request : requests) {
    const std::string alone = post(request);
    ASSERT_NE(alone.find("<name xsi:type=\"xsd:string\">M"), std::string::npos) << alone;
    ASSERT_NE(alone.find("<type_desc xsi:type=\"xsd:string\">"), std::string::npos) << alone;
    std::vector<std::future<std::string>> replies;
    for (int c = 0; c < clients; ++c) {
      fs::path file = dir / ("at_once_" + std::to_string(c) + ".xml");
      std::ofstream(file, std::ios::binary) << request;
      replies.push_back(std::async(std::launch::async, [this, file] { return post_file(file); }));
    }
    for (auto& reply : replies) EXPECT_EQ(reply.get(), alone);
  }
}

TEST_F(SoapContacts, ImportCheckdupAndRollback) {
  std::string contact = "<item>" + str("name", "Imp") + str("firstname", "Ort") +
                        array("communications", "<item>" + str("number", "0123") + str("type", "fax") +
                                                    str("kind", "business") + "</item>") +
                        "</item>";
  std::string params = login("anna", "secret") + flag("checkdup", true) + array("contacts", contact);
  std::regex status("<state xsi:type=\"xsd:int\">([12])</state>\n\\s*<id xsi:type=\"xsd:string\">([0-9]+)</id>");
  std::smatch first, second;
  std::string a = call("contactImportContacts", params), b = call("contactImportContacts", params);
  ASSERT_TRUE(std::regex_search(a, first, status)) << a;
  ASSERT_TRUE(std::regex_search(b, second, status)) << b;
  EXPECT_EQ(first[1].str(), "1");
  EXPECT_EQ(second[1].str(), "2");
  EXPECT_EQ(first[2].str(), second[2].str());
  EXPECT_EQ(sql("SELECT owner, permissions, realnumber, type_id, kind_id, standard FROM contact JOIN communication "
                "USING (id) WHERE id = " +
                first[2].str() + ";"),
            "anna|0|0123|4|1|1\n");

  // A row that cannot be stored undoes the whole import and is a fault.
  ASSERT_EQ(sql("CREATE TRIGGER refuse BEFORE INSERT ON communication WHEN new.number = 'FAIL' "
                "BEGIN SELECT RAISE(ABORT, 'refused'); END;"),
            "");
  std::string two = "<item>" + str("name", "Good") + "</item><item>" + str("name", "Bad") +
                    array("communications", "<item>" + str("number", "FAIL") + "</item>") + "</item>";
  std::string fault = call("contactImportContacts", login("anna", "secret") + array("contacts", two));
  EXPECT_NE(fault.find("application error.\n\ndatabase error</faultstring>"), std::string::npos) << fault;
  EXPECT_EQ(sql("SELECT count(*) FROM contact WHERE name IN ('Good', 'Bad');"), "0\n");
}

// An acknowledged batch is stored: the search finds its contacts as soon as
// the reply has come (by a word inside the name too), and they and their
// numbers are in the file when the server is killed (-9) right after the
// reply.
TEST_F(SoapContacts, AcknowledgedImportIsFoundAndSurvivesAKill) {
  std::string contacts;
  for (int i = 0; i < 20; ++i)
    contacts += "<item>" + str("name", "Kept" + std::to_string(100 + i)) + str("firstname", "Ida") +
                array("communications", "<item>" + str("number", "0521 77" + std::to_string(100 + i)) +
                                            str("type", "fon") + str("kind", "business") + "</item>") +
                "</item>";
  std::string reply =
      call("contactImportContacts", login("anna", "secret") + flag("checkdup", true) + array("contacts", contacts));
  ASSERT_EQ(count_of(reply, "<state xsi:type=\"xsd:int\">1</state>"), 20) << reply;
  EXPECT_EQ(names_in(call("contactLookupByName", login("anna", "secret") + str("name", "Kept119"))),
            std::vector<std::string>{"Kept119"});
  EXPECT_EQ(names_in(call("contactLookupByName", login("anna", "secret") + str("name", "ept10"))).size(), 10u);
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  pid = -1;
  EXPECT_EQ(sql("SELECT count(*), count(DISTINCT m.number) FROM contact c JOIN communication m USING (id) "
                "WHERE c.name LIKE 'Kept1%' AND m.number LIKE '0521 77%';"),
            "20|20\n");
}

// The rows of one call go in as they came: a contact equal to one made
// earlier in the same call is that one (state 2, its id), the new ones get
// the ids one above the other, their numbers and addresses follow in order,
// and every text is stored as it was sent (composed), quotes, backslashes,
// tabs and line feeds included.
TEST_F(SoapContacts, ImportStoresTheRowsOfACallInOrder) {
  const std::string odd = "Say \"hi\" \\ back\tnow\nthen";
  const std::string decomposed = "Jose\xcc\x81";  // "José" with a combining accent
  const auto sql_hex = [](const std::string& text) {
    std::string out;
    for (unsigned char c : text) out += "0123456789ABCDEF"[c >> 4], out += "0123456789ABCDEF"[c & 15];
    return out;
  };
  std::string first =
      "<item>" + str("name", decomposed) + str("firstname", odd) +
      array("communications", "<item>" + str("number", "0521 1") + str("type", "fon") + str("kind", "business") +
                                  str("description", odd) + "</item><item>" + str("number", "0521 2") +
                                  str("type", "fax") + str("kind", "private") + "</item>") +
      "</item>";
  std::string again = "<item>" + str("name", decomposed) + str("firstname", odd) + "</item>";
  std::string third = "<item>" + str("name", "Third") +
                      array("addresses", "<item>" + str("street", "Weg 1") + str("city", "Bielefeld") +
                                             str("kind", "private") + "</item>") +
                      "</item>";
  std::string reply = call("contactImportContacts",
                           login("anna", "secret") + flag("checkdup", true) + array("contacts", first + again + third));
  std::regex status("<state xsi:type=\"xsd:int\">([0-9])</state>\n\\s*<id xsi:type=\"xsd:string\">([0-9]+)</id>");
  std::vector<std::pair<std::string, std::string>> states;
  for (std::sregex_iterator it(reply.begin(), reply.end(), status), end; it != end; ++it)
    states.emplace_back((*it)[1].str(), (*it)[2].str());
  ASSERT_EQ(states.size(), 3u) << reply;
  EXPECT_EQ(states[0].first, "1");
  EXPECT_EQ(states[1], (std::pair{std::string("2"), states[0].second}));
  EXPECT_EQ(states[2].first, "1");
  EXPECT_EQ(std::stoll(states[2].second), std::stoll(states[0].second) + 1);
  EXPECT_EQ(sql("SELECT hex(name), hex(firstname) FROM contact WHERE id = " + states[0].second + ";"),
            "4A6F73C3A9|" + sql_hex(odd) + "\n");
  EXPECT_EQ(sql("SELECT number, hex(description), type_id, kind_id FROM communication WHERE id = " + states[0].second +
                " ORDER BY comm_id;"),
            "0521 1|" + sql_hex(odd) + "|0|1\n0521 2||4|0\n");
  EXPECT_EQ(sql("SELECT street, city, kind_id FROM address WHERE id = " + states[2].second + ";"),
            "Weg 1|Bielefeld|1\n");
}

// An import that sends its id has the session note the contacts it created,
// in every call; the client asks for them when an answer was lost. A new
// import id starts a new note; another session, or no id, has none.
TEST_F(SoapContacts, ImportNotesWhatItCreatedUnderItsId) {
  std::string sid = sid_of(call("norviaCreateSession", login("anna", "secret")));
  ASSERT_EQ(sid.size(), 32u);
  std::regex created("<state xsi:type=\"xsd:int\">1</state>\n\\s*<id xsi:type=\"xsd:string\">([0-9]+)</id>");
  auto import = [&](const std::string& import_id, const std::string& name) {
    std::string reply =
        call("contactImportContacts", str("sid", sid) + str("import_id", import_id) + flag("checkdup", true) +
                                          array("contacts", "<item>" + str("name", name) + "</item>"));
    std::smatch m;
    return std::regex_search(reply, m, created) ? m[1].str() : "(" + reply + ")";
  };
  auto noted = [&](const std::string& session, const std::string& import_id) {
    std::string reply = call("contactImportCreated", str("sid", session) + str("import_id", import_id));
    std::vector<std::string> ids;
    std::regex id("<string>([0-9]+)</string>|<xsd:string>([0-9]+)</xsd:string>");
    for (std::sregex_iterator it(reply.begin(), reply.end(), id), end; it != end; ++it)
      ids.push_back((*it)[1].matched ? (*it)[1].str() : (*it)[2].str());
    return ids;
  };
  const std::string a = import("one", "Noted A"), b = import("one", "Noted B");
  import("one", "Noted A");  // a duplicate creates nothing
  EXPECT_EQ(noted(sid, "one"), (std::vector<std::string>{a, b}));
  EXPECT_TRUE(noted(sid, "two").empty());
  const std::string c = import("two", "Noted C");
  EXPECT_EQ(noted(sid, "two"), (std::vector<std::string>{c}));
  EXPECT_TRUE(noted(sid, "one").empty());
  std::string other = sid_of(call("norviaCreateSession", login("anna", "secret")));
  EXPECT_TRUE(noted(other, "two").empty());
  EXPECT_TRUE(noted(sid, "").empty());
}

// The duplicate test of an import compares name, first name and company
// exactly, a missing member or a NULL column as an empty text, among the
// contacts the caller may read; a contact created earlier in the same call
// counts too.
TEST_F(SoapContacts, ImportCheckdupComparesMissingAsEmpty) {
  ASSERT_EQ(
      sql("INSERT INTO contact (name, firstname, company, owner, permissions) VALUES "
          "('Dup1', NULL, NULL, 'anna', 0), ('Dup2', '', 'Firm', 'anna', 0), ('Dup3', 'Ann', 'Firm', 'anna', 0), "
          "(NULL, NULL, 'OnlyFirm', 'anna', 0), (NULL, 'Solo', NULL, 'anna', 0), ('Dup6', 'Ann', NULL, 'anna', 0), "
          "('Hidden', NULL, NULL, 'bob', 0);"),
      "");
  struct Case {
    std::string members;
    const char* state;  // "2": the stored contact is found, "1": a new one
  } cases[] = {
      {str("name", "Dup1"), "2"},
      {str("name", "Dup1") + str("firstname", "") + str("company", ""), "2"},
      {str("name", "Dup2") + str("company", "Firm"), "2"},
      {str("name", "Dup3") + str("firstname", "Ann") + str("company", "Other"), "1"},
      {str("name", "Dup3") + str("firstname", "Ann"), "1"},
      {str("company", "OnlyFirm"), "2"},
      {str("firstname", "Solo"), "2"},
      {str("firstname", "Solo") + str("company", "OnlyFirm"), "1"},
      {str("name", "Dup6") + str("firstname", "ann"), "1"},
      {str("name", "Hidden"), "1"},
  };
  std::regex status("<state xsi:type=\"xsd:int\">([0-9])</state>\n\\s*<id xsi:type=\"xsd:string\">([0-9]*)</id>");
  for (const Case& c : cases) {
    std::string reply = call("contactImportContacts", login("anna", "secret") + flag("checkdup", true) +
                                                          array("contacts", "<item>" + c.members + "</item>"));
    std::smatch m;
    ASSERT_TRUE(std::regex_search(reply, m, status)) << reply;
    EXPECT_EQ(m[1].str(), c.state) << c.members;
    // A new contact is found by the next import of the same members.
    if (m[1].str() == "1") {
      std::string again = call("contactImportContacts", login("anna", "secret") + flag("checkdup", true) +
                                                            array("contacts", "<item>" + c.members + "</item>"));
      std::smatch n;
      ASSERT_TRUE(std::regex_search(again, n, status)) << again;
      EXPECT_EQ(n[1].str() + ":" + n[2].str(), "2:" + m[2].str()) << c.members;
    }
  }
  // Twice in one call: the second is the first.
  std::string twice = "<item>" + str("name", "Twin") + str("company", "Same") + "</item>";
  std::string reply = call("contactImportContacts",
                           login("anna", "secret") + flag("checkdup", true) + array("contacts", twice + twice));
  std::vector<std::string> got;
  for (std::sregex_iterator it(reply.begin(), reply.end(), status), end; it != end; ++it)
    got.push_back((*it)[1].str() + ":" + (*it)[2].str());
  ASSERT_EQ(got.size(), 2u) << reply;
  EXPECT_EQ(got[0].substr(0, 2), "1:");
  EXPECT_EQ(got[1], "2:" + got[0].substr(2));
}

// Items that are no contact structures (a string, an int) make no empty
// contacts: each gets the status refused (state 0, no id); the contact
// among them is created.
TEST_F(SoapContacts, ImportRefusesItemsThatAreNoContacts) {
  const std::string before = sql("SELECT count(*) FROM contact;");
  std::string items = "<item xsi:type=\"xsd:string\">junk</item><item xsi:type=\"xsd:int\">5</item><item>" +
                      str("name", "Real") + "</item>";
  std::string reply = call("contactImportContacts", login("anna", "secret") + array("contacts", items));
  std::vector<std::string> states;
  std::regex status("<state xsi:type=\"xsd:int\">([0-9])</state>\n\\s*<id xsi:type=\"xsd:string\">([0-9]*)</id>");
  for (std::sregex_iterator it(reply.begin(), reply.end(), status), end; it != end; ++it)
    states.push_back((*it)[1].str() + ":" + ((*it)[2].str().empty() ? "-" : "id"));
  EXPECT_EQ(states, (std::vector<std::string>{"0:-", "0:-", "1:id"})) << reply;
  EXPECT_EQ(sql("SELECT count(*) - " + before.substr(0, before.size() - 1) + " FROM contact;"), "1\n");
  EXPECT_EQ(sql("SELECT count(*) FROM contact WHERE coalesce(name, '') = '';"), "0\n");
}

TEST_F(SoapContacts, DeletedContactTakesItsPicture) {
  std::string gif = "<image xsi:type=\"SOAP-ENC:base64\">R0lGODlhAQABAAAAADs=</image>";
  EXPECT_NE(call("contactSetImage", login("anna", "secret") + str("id", "6") + gif).find(">1</status>"),
            std::string::npos);
  ASSERT_TRUE(fs::exists(dir / "images" / "con_6.img"));
  // Only own contacts are deleted, administrator or not.
  EXPECT_NE(
      call("contactDeleteContacts", login("admin", "adminpw") + array("ids", str("item", "6"))).find(">0</status>"),
      std::string::npos);
  EXPECT_NE(call("contactDeleteContacts", login("anna", "secret") + array("ids", str("item", "6"))).find(">1</status>"),
            std::string::npos);
  EXPECT_FALSE(fs::exists(dir / "images" / "con_6.img"));
  EXPECT_EQ(sql("SELECT count(*) FROM contact WHERE id = 6; SELECT count(*) FROM communication WHERE id = 6;"),
            "0\n0\n");
  // A picture that cannot be written is not answered as stored.
  fs::remove_all(dir / "images");
  std::ofstream(dir / "images") << "a file where the folder belongs";
  EXPECT_NE(call("contactSetImage", login("anna", "secret") + str("id", "2") + gif).find(">0</status>"),
            std::string::npos);
}

TEST_F(SoapContacts, CallerList) {
  // 600 rows for the phone 21 beside the fixture's five (entry ids 6..605),
  // alternating incoming and outgoing, a missed incoming call every tenth.
  ASSERT_EQ(
      sql("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 599) "
          "INSERT INTO callerlist (\"time\", source, pbx_user, number, incoming, internal, line, state, duration, "
          "winner) SELECT printf('2026-12-02T%02d:%02d:00', i / 60, i % 60), 1, 21, '0301' || i, (i + 1) % 2, 0, "
          "'Amt', CASE WHEN i % 10 = 0 THEN 0 ELSE 1 END, 1, -1 FROM n;"),
      "");
  auto entries = [](const std::string& reply) {
    std::vector<int> out;
    std::regex id("<entry_id xsi:type=\"xsd:int\">([0-9]+)</entry_id>");
    for (std::sregex_iterator it(reply.begin(), reply.end(), id), end; it != end; ++it)
      out.push_back(std::stoi((*it)[1].str()));
    return out;
  };
  std::string anna = login("anna", "secret") + str("ext", "21");
  std::vector<int> all = entries(call("contactGetCallerList", anna));
  ASSERT_EQ(all.size(), 500u);  // the cap
  EXPECT_EQ(all.front(), 605);
  EXPECT_TRUE(std::is_sorted(all.rbegin(), all.rend()));

  std::vector<int> offset = entries(call("contactGetCallerList", anna + num("offset", 120)));
  EXPECT_EQ(offset.size(), 486u);
  EXPECT_EQ(offset.back(), 120);

  // "outgoing" 1 gives the incoming calls.
  std::string incoming = call("contactGetCallerList", anna + num("outgoing", 1) + num("offset", 590));
  EXPECT_EQ(count_of(incoming, "<incoming xsi:type=\"xsd:int\">1</incoming>"), 8);
  EXPECT_EQ(count_of(incoming, "<incoming xsi:type=\"xsd:int\">0</incoming>"), 0);
  std::string outgoing = call("contactGetCallerList", anna + num("outgoing", 2) + num("offset", 590));
  EXPECT_EQ(count_of(outgoing, "<incoming xsi:type=\"xsd:int\">0</incoming>"), 8);

  std::vector<int> late = entries(call("contactGetCallerList", anna + str("timelimit", "2026-12-02T09:55:00")));
  EXPECT_EQ(late, (std::vector<int>{605, 604, 603, 602}));

  // Missed: incoming, not reached, external, after the given time.
  std::string missed = call("contactGetCallerList", anna + str("checkformissed", "2026-12-02T09:00:00"));
  EXPECT_NE(missed.find("<missed xsi:type=\"xsd:int\">5</missed>\n    <latest xsi:type=\"xsd:string\">"
                        "2026-12-02T09:50:00</latest>"),
            std::string::npos)
      << missed.substr(missed.size() > 300 ? missed.size() - 300 : 0);
  std::string with_internal = call(
      "contactGetCallerList", anna + str("checkformissed", "2026-12-01T00:00:00") + flag("checkmissedinternal", true));
  EXPECT_NE(with_internal.find("<missed xsi:type=\"xsd:int\">62</missed>"), std::string::npos);

  // Without the right for the extension: an empty list, no count.
  std::string refused = call("contactGetCallerList", login("bob", "bobpw") + str("ext", "21"));
  EXPECT_NE(refused.find("xsd1:CallObject[0]"), std::string::npos);
  EXPECT_EQ(refused.find("<missed"), std::string::npos);

  // Marking touches only rows of the caller's own phones; deleting only
  // rows of the named extension with its right.
  std::string ids = array("entry_id", num("item", 1) + num("item", 5));
  call("contactUpdateCallerList", login("bob", "bobpw") + ids);
  EXPECT_EQ(sql("SELECT entry_id, mark FROM callerlist WHERE entry_id IN (1, 5) ORDER BY entry_id;"), "1|\n5|1\n");
  call("contactDeleteFromCallerList", login("bob", "bobpw") + str("ext", "21") + ids);
  call("contactDeleteFromCallerList", login("anna", "secret") + str("ext", "21") + ids);
  EXPECT_EQ(sql("SELECT entry_id FROM callerlist WHERE entry_id IN (1, 5) ORDER BY entry_id;"), "5\n");
}

TEST_F(SoapContacts, ExportInPages) {
  ASSERT_EQ(sql("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 24) "
                "INSERT INTO contact (name, owner, permissions) SELECT 'Exp' || i, 'bob', 0 FROM n;"),
            "");
  std::string sid = sid_of(call("norviaCreateSession", login("bob", "bobpw")));
  ASSERT_EQ(sid.size(), 32u);
  std::string start =
      call("contactExportStart", str("sid", sid) + array("conditions", str("item", "Exp")) + num("max_in_set", 10));
  EXPECT_NE(start.find("<count xsi:type=\"xsd:int\">25</count>"), std::string::npos) << start;
  // Every contact once, in id order, however the ids are spread.
  ASSERT_EQ(sql("DELETE FROM contact WHERE name IN ('Exp3', 'Exp11');"), "");
  std::vector<int> got;
  for (int expected : {10, 10, 3, 0, 0}) {
    std::string page = call("contactExport", str("sid", sid));
    EXPECT_EQ(static_cast<int>(names_in(page).size()), expected) << page;
    for (int id : ids_in(page)) got.push_back(id);
  }
  std::vector<int> stored;
  std::string ids = sql("SELECT id FROM contact WHERE name LIKE 'Exp%' ORDER BY id;");
  for (std::size_t at = 0, end; (end = ids.find('\n', at)) != std::string::npos; at = end + 1)
    stored.push_back(std::stoi(ids.substr(at, end - at)));
  EXPECT_EQ(got, stored);
  // Without a sid: the fault; an unknown one: an empty response.
  EXPECT_NE(call("contactExport", login("bob", "bobpw")).find("session required"), std::string::npos);
  EXPECT_NE(
      call("contactExport", str("sid", std::string(32, '1'))).find("<contactExportResponse></contactExportResponse>"),
      std::string::npos);
}

TEST_F(SoapContacts, ScratchRemindersAndTricyTexts) {
  // Carriage returns as a client's XML writer sends them (a parser turns
  // those written as they are into line feeds): stored, and sent back so.
  const std::string tricky = "ä € ' \" \\ &lt;b&gt; &lt;/script&gt; % _ \nCR&#13;\nLF\n&#13;";
  std::string anna = login("anna", "secret");
  call("contactGetScratch", anna + str("id", "2"));
  EXPECT_NE(
      call("contactPutScratch", anna + "<note>" + str("id", "2") + str("text", tricky) + "</note>").find(">true</ok>"),
      std::string::npos);
  std::string note = call("contactGetScratch", anna + str("id", "2"));
  EXPECT_NE(note.find("<text xsi:type=\"xsd:string\">" + tricky + "</text>"), std::string::npos) << note;
  // The database holds UTF-8.
  EXPECT_EQ(sql("SELECT note FROM note WHERE id = 2 AND owner = 'anna';"),
            "ä € ' \" \\ <b> </script> % _ \nCR\r\nLF\n\r\n");

  // A reminder for someone else's contact shows it only when readable.
  std::string list = call("contactGetReminderList", anna);
  EXPECT_EQ(count_of(list, "<contact>"), 1) << list;
  EXPECT_EQ(list.find("Geheim"), std::string::npos);
  // Another user's reminder is not changed: a new one is made instead.
  std::string r = "<reminder>" + num("reminder_id", 3) + str("user", "anna") + str("comment", "mine") + "</reminder>";
  call("contactPutReminder", anna + r);
  EXPECT_EQ(sql("SELECT reminder_id, \"user\", comment FROM reminder WHERE reminder_id >= 3 ORDER BY reminder_id;"),
            "3|bob|his\n4|anna|mine\n");
}

TEST_F(SoapContacts, FailedWritesAreFaults) {
  ASSERT_EQ(sql("CREATE TRIGGER refuse_reminder BEFORE INSERT ON reminder BEGIN SELECT RAISE(ABORT, 'no'); END;"), "");
  std::string r = "<reminder>" + num("reminder_id", -1) + str("user", "anna") + "</reminder>";
  EXPECT_NE(call("contactPutReminder", login("anna", "secret") + r).find("database error"), std::string::npos);
}

}  // namespace

// What an export writes, an import reads back: a contact with every field
// set (texts beyond Latin-9 among them), exported, imported again and
// exported once more, comes out the same but for its id; contact.db holds
// the texts as they were sent.
TEST_F(SoapContacts, ExportedContactImportsWithEveryField) {
  const std::string name = "Łukasz Żółć – Ελένη";
  std::string contact =
      "<item>" + str("name", name) + str("firstname", "Ęwa ¤") + str("middlename", "Σ") + str("company", "Ącme € ©") +
      str("title", "Dr.") + str("position", "Prokurent – główny") + str("birthday", "1970-12-24") +
      array("communications", "<item>" + str("number", "030 4711") + str("type", "fon") + str("kind", "business") +
                                  str("description", "Biuro – Ελένη") + num("powerdial", 2) + num("rings", 5) +
                                  num("standard", 1) + "</item><item>" + str("number", "0171 4711") +
                                  str("type", "mobile") + str("kind", "private") + str("description", "prywatny") +
                                  num("powerdial", 1) + num("rings", 3) + num("standard", 0) + "</item>") +
      array("addresses", "<item>" + str("street", "ulica Żółta 1") + str("zip", "90-001") + str("city", "Łódź") +
                             str("country", "Polska") + str("province", "łódzkie") +
                             str("description", "siedziba – główna") + str("kind", "private") + "</item>") +
      "</item>";
  ASSERT_NE(call("contactImportContacts", login("anna", "secret") + array("contacts", contact)).find("<state"),
            std::string::npos);
  std::string sid = sid_of(call("norviaCreateSession", login("anna", "secret")));
  ASSERT_EQ(sid.size(), 32u);
  // The exported contacts without their ids, each "<item>" block of the
  // array; the first one as it was exported.
  std::string first;
  auto exported = [&] {
    call("contactExportStart", str("sid", sid) + num("max_in_set", 10) + array("conditions", str("item", "Ελένη")));
    std::string page = call("contactExport", str("sid", sid));
    std::vector<std::string> items;
    std::regex item("\n(    <item>\n[\\s\\S]*?\n    </item>)");
    for (std::sregex_iterator it(page.begin(), page.end(), item), end; it != end; ++it) {
      if (first.empty()) first = (*it)[1].str();
      items.push_back(std::regex_replace((*it)[1].str(), std::regex("<id xsi:type=\"xsd:string\">[0-9]+</id>"), ""));
    }
    return items;
  };
  std::vector<std::string> once = exported();
  ASSERT_EQ(once.size(), 1u);
  for (const char* member :
       {"<position xsi:type=\"xsd:string\">Prokurent – główny</position>",
        "<middlename xsi:type=\"xsd:string\">Σ</middlename>", "<birthday xsi:type=\"xsd:string\">1970-12-24</birthday>",
        "<description xsi:type=\"xsd:string\">siedziba – główna</description>",
        "<standard xsi:type=\"xsd:int\">1</standard>", "<powerdial xsi:type=\"xsd:int\">2</powerdial>",
        "<rings xsi:type=\"xsd:int\">5</rings>"})
    EXPECT_NE(once[0].find(member), std::string::npos) << member << "\n" << once[0];
  const std::string again =
      call("contactImportContacts",
           login("anna", "secret") + "<contacts xsi:type=\"SOAP-ENC:Array\">" + first + "</contacts>");
  ASSERT_NE(again.find("<state"), std::string::npos) << again;
  std::vector<std::string> twice = exported();
  ASSERT_EQ(twice.size(), 2u) << again;
  EXPECT_EQ(twice[0], once[0]);
  EXPECT_EQ(twice[1], once[0]);
  EXPECT_EQ(sql("SELECT count(*) FROM contact WHERE name = '" + name +
                "' AND firstname = 'Ęwa ¤' AND "
                "\"position\" = 'Prokurent – główny';"),
            "2\n");
}
