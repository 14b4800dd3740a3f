// What a name look-up keeps from one request to the next (where the first
// contacts of the order end, the numbers' type texts) follows every commit
// of another program to the contact file, against a real nvsock, the file
// written with sqlite3.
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

}  // namespace
