// The PBX phone book over HTTP, curl as the browser: its export answers
// administrators only, and a file imported on the upload page reaches the
// simulated PBX through the job page in the PBX's bytes, after which a
// second send is the no-changes step.
#include <cctype>
#include <cstdio>
#include <fstream>

#include "server/webapps/nvcfg/tests/nvcfg_rig.h"

using namespace nvcfgtest;

namespace {

// Follows phone book entries through their encodings: the upload in ISO-8859-15, the pool and the
// simulated PBX in the PBX's own character set, and the export in the stored bytes.
// read_as_admin() fills sid and is called by the tests themselves, since one of them first checks
// requests without an administrator. hex() and pbx_element() bring expected and stored bytes into
// the same form.
class NvcfgPhoneBook : public NvcfgRig {
 protected:
  // An administrator's session with the PBX's configuration read.
  void read_as_admin() {
    sid = session_of_user("admin");
    page(sid);
    send_form(sid, "pool_pbx_recv=1");
    send_form(sid, "pool_load_force=1");
    // In a helper a failed ASSERT only leaves the helper; the calling test goes on.
    ASSERT_TRUE(follow_job(sid));
  }
  // An empty id leaves the NVSID parameter out altogether and does not send it empty.
  static std::string export_path(const std::string& id) {
    return "/download?" + (id.empty() ? std::string() : "NVSID=" + id + "&") +
           "page=profi_impexp_pb&filename=export.txt&mimetype=application/octet-stream";
  }
  static std::string hex(const std::string& bytes) {
    std::string out;
    char b[4];
    // The unsigned type matters: 0x81 gives "81", while a negative char would be widened to
    // ffffff81 and cut to "fff" by the small buffer.
    for (unsigned char c : bytes) {
      std::snprintf(b, sizeof b, "%02x", c);
      out += b;
    }
    return out;
  }
  // An element of the simulated PBX as hex digits.
  std::string pbx_element(const std::string& where) {
    // Lower-case digits without separators, the form hex() produces, so the two can be compared
    // directly.
    std::string out;
    for (char c : sim->command("get " + where))
      if (std::isxdigit(static_cast<unsigned char>(c)))
        out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
  }
  std::string sid;
};

}  // namespace

TEST_F(NvcfgPhoneBook, ExportAnswersAdministratorsOnly) {
  EXPECT_EQ(get(export_path("")).status, 404) << "without a login";
  add_user("paula", "secret")->rights.set("pb", "1");
  const std::string pb = session_of_user("paula");
  page(pb);
  // For this user the page request itself starts the read, so the job is followed without pressing
  // a tool.
  ASSERT_TRUE(follow_job(pb));
  send_form(pb, "jump_page=personal_phonebook");
  ASSERT_EQ(field(last.body, "cur_page"), "personal_phonebook") << last.body;
  // The right is enough to open the personal phone book, as just checked, but not to get the
  // export.
  EXPECT_EQ(get(export_path(pb)).status, 404) << "a user with the right \"pb\"";

  read_as_admin();
  send_form(sid, "jump_page=profi_phonebook");
  ASSERT_EQ(field(last.body, "cur_page"), "profi_phonebook");
  reply dl = get(export_path(sid));
  ASSERT_EQ(dl.status, 200) << dl.head;
  EXPECT_EQ(dl.header("Content-disposition"), "attachment; filename=export.txt");
  // 0x81 is the PBX's code for the u-umlaut. It must arrive unchanged, neither as 0xfc nor as
  // UTF-8.
  const std::string first_lines = "\"005\"\t\"\"\t\"0305555\"\r\n\"006\"\t\"Doris M\x81ller\"\t\"0301111\"\r\n";
  EXPECT_EQ(dl.body.substr(0, first_lines.size()), first_lines) << "the stored bytes";
}

TEST_F(NvcfgPhoneBook, ImportedEntriesReachThePbxThenNothingIsLeftToSend) {
  read_as_admin();
  send_form(sid, "jump_page=profi_impexp_pb");
  ASSERT_EQ(field(last.body, "cur_page"), "profi_impexp_pb") << last.body;
  send_form(sid, "pb_imp_an=1");
  // Written by an editor in ISO-8859-15: the u-umlaut is 0xfc.
  std::string file;
  // Entries 100 to 119; number 119, for example, becomes the name "M\xfcller 19" with the phone
  // number 030119.
  for (int i = 0; i < 20; ++i)
    file += "\"" + std::to_string(100 + i) + "\"\t\"M\xfcller " + std::to_string(i) + "\"\t\"0301" + std::to_string(i) +
            "\"\r\n";
  const std::string path = (dir / "phonebook.txt").string();
  std::ofstream(path, std::ios::binary) << file;
  upload_file(sid, path, "text/plain");
  ASSERT_NE(last.body.find("pb_imp_ok"), std::string::npos) << "the preview offers OK: " << last.body;
  send_form(sid, "pb_imp_ok=1");

  send_form(sid, "pool_pbx_send=1");
  // Checked for null first, because building a std::string from a null pointer is undefined.
  ASSERT_NE(session(sid)->variables.get("job1"), nullptr);
  EXPECT_NE(std::string(session(sid)->variables.get("job1")), "job_cfgpool 0 nochanges");
  ASSERT_TRUE(follow_job(sid));
  EXPECT_TRUE(job_ok);
  for (int i = 0; i < 20; ++i) {
    const std::string name = "M\x81ller " + std::to_string(i);
    // Element 30 0 holds the name and 30 1 the number. Only as many digits as the expected text
    // has are compared, so whatever fills the rest of the element does not matter.
    EXPECT_EQ(pbx_element("30 0 " + std::to_string(100 + i)).substr(0, hex(name).size()), hex(name)) << i;
    const std::string number = "0301" + std::to_string(i);
    EXPECT_EQ(pbx_element("30 1 " + std::to_string(100 + i)).substr(0, hex(number).size()), hex(number)) << i;
  }

  // Empties the log so that the frames counted below can only come from the second send.
  sim_do("clear log");
  send_form(sid, "pool_pbx_send=1");
  ASSERT_NE(session(sid)->variables.get("job1"), nullptr);
  EXPECT_EQ(std::string(session(sid)->variables.get("job1")), "job_cfgpool 0 nochanges");
  ASSERT_TRUE(follow_job(sid));
  int frames = 0;
  for (const auto& e : sim->log().snapshot()) frames += e.kind == 'F';
  EXPECT_EQ(frames, 0) << "the second send writes nothing to the PBX";
}
