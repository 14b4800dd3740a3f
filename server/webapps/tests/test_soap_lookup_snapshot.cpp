// What a look-up keeps from one request to the next (where the first
// contacts of the order end, the numbers' type texts, the contacts it
// wrote) follows every commit to the contact file, of another program (the
// file written with sqlite3) or of the server, against a real nvsock.
#include <regex>
#include <string>
#include <vector>

#include "server/webapps/tests/soap_server.h"

using namespace soap_test;

namespace {

// The ids of the contacts in a reply, in order.
std::vector<int> lookup_ids(const std::string& reply) {
  std::vector<int> out;
  std::regex id("<item>\n\\s*<id xsi:type=\"xsd:string\">([0-9]+)</id>");
  for (std::sregex_iterator it(reply.begin(), reply.end(), id), end; it != end; ++it)
    out.push_back(std::stoi((*it)[1]));
  return out;
}

// Thirty ids from the first on.
std::vector<int> thirty_ids_from(int first) {
  std::vector<int> out;
  for (int i = 0; i < 30; ++i) out.push_back(first + i);
  return out;
}

using SoapLookupSnapshot = Server;

// Each round's look-ups run twice (the second one is answered from what the
// first kept, where nothing changed); between rounds another program adds
// contacts that come first in the order, and renames the numbers' type.
TEST_F(SoapLookupSnapshot, LookupsFollowEveryCommitOfAnotherProgram) {
  const auto add = [this](int first, const char* prefix, const char* type) {
    return sql(
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 199) "
        "INSERT INTO contact (id, name, firstname, owner, permissions) SELECT " +
        std::to_string(first) + " + i, printf('" + prefix +
        "%03d', i), 'snapshot', 'bob', 1 FROM n;"
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 199) "
        "INSERT INTO communication (id, number, realnumber, type_id, kind_id) SELECT " +
        std::to_string(first) +
        " + i, '0301' || i, '0301' || i, 0, 0 FROM n;"
        "UPDATE commtype SET \"type\" = '" +
        type + "' WHERE type_id = 0;");
  };
  struct Round {
    int first;
    const char* prefix;
    const char* type;
  } rounds[] = {{1000, "Sn", "FirstType"}, {2000, "Sa", "SecondType"}, {3000, "Ra", "ThirdType"}};
  for (const Round& r : rounds) {
    ASSERT_EQ(add(r.first, r.prefix, r.type), "");
    for (int again = 0; again < 2; ++again) {
      const std::string reply = call("contactLookupByName", login("admin", "adminpw") + str("name", "snapshot"));
      EXPECT_EQ(lookup_ids(reply), thirty_ids_from(r.first)) << r.prefix << " " << again;
      EXPECT_NE(reply.find(std::string("<type xsi:type=\"xsd:string\">") + r.type + "</type>"), std::string::npos)
          << r.type << " " << again;
    }
  }
}

// A look-up writes the contacts it wrote before as it kept them: the same
// bytes while nothing changed; each write (another program's, a SOAP
// method's) is in the next reply; and what one user's look-up kept is no
// other user's to see. Each look-up runs a few times so that the thread that
// answers has kept what it wrote.
TEST_F(SoapLookupSnapshot, KeptContactsFollowEveryWriteAndEveryUsersRule) {
  const std::string anna = login("anna", "secret"), bob = login("bob", "bobpw");
  struct Lookup {
    const char* method;
    std::string params;
  } lookups[] = {
      {"contactLookupByName", anna + str("name", "Müller")},
      {"contactLookupByNumber", anna + str("number", "0891234")},
      {"contactLookupComplex",
       anna + array("conditions", "<item>" + str("table", "address") + str("attribute", "city") +
                                      str("value", "Dresden") + "</item>")},
      {"contactLookupById", anna + str("id", "1")},
  };
  // Every reply of the look-ups, each the same each time; the text of all.
  const auto replies = [&] {
    std::string all;
    for (const Lookup& l : lookups) {
      const std::string first = call(l.method, l.params);
      EXPECT_NE(first.find("<id xsi:type=\"xsd:string\">1</id>"), std::string::npos) << l.method << "\n" << first;
      for (int again = 0; again < 6; ++again) EXPECT_EQ(call(l.method, l.params), first) << l.method << " " << again;
      all += first;
    }
    return all;
  };
  const std::string before = replies();
  EXPECT_NE(before.find("Gartenweg 2"), std::string::npos);

  // Another program changes the contact's name, a number and an address.
  ASSERT_EQ(sql("UPDATE contact SET firstname = 'Jörgen' WHERE id = 1;"
                "UPDATE communication SET description = 'Pforte' WHERE comm_id = 1;"
                "UPDATE address SET street = 'Gartenweg 9' WHERE addr_id = 2;"),
            "");
  const std::string changed = replies();
  for (const char* now : {"<firstname xsi:type=\"xsd:string\">Jörgen</firstname>",
                          "<description xsi:type=\"xsd:string\">Pforte</description>", "Gartenweg 9"})
    EXPECT_EQ(count_of(changed, now), 4) << now;
  EXPECT_EQ(changed.find("Gartenweg 2"), std::string::npos);

  // A SOAP method adds a number.
  ASSERT_NE(call("contactAssignNumberToContact", anna + str("id", "1") + str("number", "0351 777")).find("0351777"),
            std::string::npos);
  EXPECT_EQ(count_of(replies(), "<number xsi:type=\"xsd:string\">0351 777</number>"), 4);

  // Bob's private contact, which his look-ups keep, stays his.
  struct Seen {
    const std::string& who;
    bool sees;
  } seen[] = {{bob, true}, {anna, false}, {bob, true}, {anna, false}};
  for (const Seen& s : seen)
    for (int again = 0; again < 4; ++again) {
      const std::string by_name = call("contactLookupByName", s.who + str("name", "Geheim"));
      const std::string by_number = call("contactLookupByNumber", s.who + str("number", "0891200"));
      const std::string by_id = call("contactLookupById", s.who + str("id", "3"));
      for (const std::string* reply : {&by_name, &by_number, &by_id}) {
        EXPECT_NE(reply->find("ContactObject["), std::string::npos) << *reply;
        EXPECT_EQ(reply->find("Geheim") != std::string::npos, s.sees) << *reply;
      }
    }
}

}  // namespace
