// Database files the server cannot use, in a real nvsock run without debug
// switches: a refused contact.db or bill.db is named on the console and in
// the operator log with what to do, and left as it was; a database whose
// disk is full (a file size limit on the process) answers SOAP with the
// database fault and logs the SQLite error with the file once per incident.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/webapps/tests/soap_rig.h"

using namespace soap_test;

namespace {

class DatabaseFaults : public ::testing::Test {
 public:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("nv_dbfault_" + std::to_string(getpid()) + "_" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir / "webpages");
    fs::create_directories(dir / "run");
    fs::create_directories(dir / "dbf");
    base = nvtest::free_port_base();
    ASSERT_GT(base, 0);
    std::ofstream(dir / "nvsock.cfg") << "[server]\nportbase=" << base << "\n";
    std::ofstream(dir / "users.xml") << kUsersXml;
    std::ofstream(dir / "nvsock.ini") << "[variant]\nsoap=1\n[app]\ncontact=1\nbill_n=1\n";
  }
  void TearDown() override {
    stop_nvsock(pid);
    fs::remove_all(dir);
  }
  void start(rlim_t max_file_size = 0) { pid = start_nvsock(dir, base, max_file_size); }
  void stop() {
    stop_nvsock(pid);
    pid = -1;
  }
  std::string sqlite(const fs::path& db, const std::string& text) {
    std::ofstream(dir / "script.sql") << text << "\n";
    return run("sqlite3 -batch '" + db.string() + "' < '" + (dir / "script.sql").string() + "' 2>&1");
  }
  std::string call(const std::string& method, const std::string& params) {
    std::ofstream(dir / "request.xml", std::ios::binary) << envelope(method, params);
    return run("curl -s -m 10 -H 'Content-Type: text/xml' --data-binary @'" + (dir / "request.xml").string() +
               "' http://127.0.0.1:" + std::to_string(base + 80) + "/soap");
  }
  std::string console() { return read_file(dir / "out.txt"); }
  std::string operator_log() { return read_file(dir / "err.txt"); }
  fs::path dir;
  int base = 0;
  pid_t pid = -1;
};

// A valid SQLite 3 file whose tables lie beyond its first 8 KB, cut there.
std::string truncated_database(DatabaseFaults& t, const fs::path& file) {
  t.sqlite(file,
           "CREATE TABLE pad (b); INSERT INTO pad VALUES (randomblob(200000)); CREATE TABLE meta (key, value); "
           "INSERT INTO meta VALUES ('version', '11');");
  fs::resize_file(file, 8192);
  return read_file(file);
}

TEST_F(DatabaseFaults, RefusedDatabasesAreSaidWithoutDebugSwitches) {
  struct kind {
    const char* name;
    std::string (*make)(DatabaseFaults&, const fs::path&);
    const char* said;  // part of the line that names the fault
  } kinds[] = {
      {"SQLite 2",
       [](DatabaseFaults&, const fs::path& f) {
         std::string bytes = std::string("** This file contains an SQLite 2.1 database **") + std::string(16, '\0');
         std::ofstream(f, std::ios::binary) << bytes;
         return bytes;
       },
       "is an SQLite 2 database; it is left unchanged: convert it"},
      {"not a database",
       [](DatabaseFaults&, const fs::path& f) {
         std::ofstream(f, std::ios::binary) << "name;number\nMeier;0301234\n";
         return read_file(f);
       },
       "is not an SQLite 3 database; it is left unchanged: restore it"},
      {"truncated", truncated_database, "is left unchanged, its tables could not be set up"},
  };
  for (const char* file : {"contact.db", "bill.db"}) {
    for (const kind& k : kinds) {
      SCOPED_TRACE(std::string(file) + ": " + k.name);
      const fs::path path = dir / "dbf" / file;
      fs::remove(dir / "dbf" / "contact.db");
      fs::remove(dir / "dbf" / "bill.db");
      const std::string before = k.make(*this, path);
      start();
      const std::string application =
          std::string(file) == "contact.db" ? "the contact application is off" : "the call-charge application is off";
      EXPECT_NE(console().find("nvsock: fatal sqlite error: dbf/" + std::string(file) + " " + k.said),
                std::string::npos)
          << console();
      EXPECT_NE(console().find(application), std::string::npos) << console();
      // The operator log has the same lines.
      EXPECT_NE(operator_log().find("fatal sqlite error: dbf/" + std::string(file)), std::string::npos)
          << operator_log();
      EXPECT_NE(operator_log().find(application), std::string::npos) << operator_log();
      stop();
      EXPECT_EQ(read_file(path), before);
    }
  }
}

// A contact.db the server may not write (as a user other than root: root
// writes any file) is said at start, and left as it is.
TEST_F(DatabaseFaults, AReadOnlyDatabaseIsSaidAtStart) {
  start();
  stop();
  const fs::path db = dir / "dbf" / "contact.db";
  const std::string before = read_file(db);
  // The server runs as "nobody" (65534); its folder is that user's, the file is not writable.
  const uid_t nobody = 65534;
  if (geteuid() == 0)
    run("chown -R " + std::to_string(nobody) + ":" + std::to_string(nobody) + " '" + dir.string() + "'");
  fs::permissions(db, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  pid = start_nvsock(dir, base, 0, nobody);
  EXPECT_NE(console().find("nvsock: sqlite error: dbf/contact.db is read-only"), std::string::npos) << console();
  EXPECT_NE(operator_log().find("dbf/contact.db is read-only"), std::string::npos) << operator_log();
  stop();
  EXPECT_EQ(read_file(db), before);
}

// The contact database's file may not grow: SOAP answers "database error"
// and the SQLite error is logged once, however often it repeats, until a
// change succeeds again; the next failure is a new incident.
TEST_F(DatabaseFaults, AFullDiskIsLoggedOncePerIncident) {
  start();
  const fs::path db = dir / "dbf" / "contact.db";
  stop();
  // No free pages left: every contact that is added needs the file to grow.
  ASSERT_EQ(sqlite(db, "INSERT INTO contact (id, name, owner, permissions) VALUES (90, 'Keep', 'anna', 0); VACUUM;"),
            "");
  start(static_cast<rlim_t>(fs::file_size(db)));
  std::string many;
  for (int i = 0; i < 40; ++i)
    many += "<item>" + str("name", "Contact " + std::string(300, 'x') + std::to_string(i)) + "</item>";
  const std::string import = login("anna", "secret") + "<contacts xsi:type=\"SOAP-ENC:Array\">" + many + "</contacts>";
  const std::string line = "sqlite error on " + db.string() + ": ";
  for (int i = 0; i < 3; ++i)
    EXPECT_NE(call("contactImportContacts", import).find("application error.\n\ndatabase error"), std::string::npos);
  EXPECT_EQ(count_of(console(), "nvsock: " + line), 1) << console();
  EXPECT_EQ(count_of(operator_log(), line), 1) << operator_log();
  // A change that needs no room ends the incident.
  EXPECT_NE(call("contactDeleteContacts",
                 login("anna", "secret") + "<ids xsi:type=\"SOAP-ENC:Array\">" + str("item", "90") + "</ids>")
                .find(">1</status>"),
            std::string::npos);
  EXPECT_NE(call("contactImportContacts", import).find("database error"), std::string::npos);
  EXPECT_EQ(count_of(console(), "nvsock: " + line), 2) << console();
}

}  // namespace
