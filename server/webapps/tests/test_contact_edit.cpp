// Editing a contact in the contact application of a real nvsock
// (contact_app_rig.h): numbers, notes and fields stored, the header's
// permissions and delete, language and greeting, tabs, the picture button,
// and the numbers linked to the PBX phone book.
#include "server/webapps/tests/contact_app_rig.h"
#include "server/webapps/contact_ops.h"
#include "tools/pbxsim/pool.h"

using namespace contact_app_test;

// ---- editing a contact -----------------------------------------------------------------

TEST(ContactEditing, NumberTypeSetOnStore) {
  struct {
    const char* number;
    int chosen, stored;
  } cases[] = {{"https://example.org", 0, 3},
               {"www.example.org", 0, 3},
               {"http://example.org", 4, 3},
               {"anna@example.org", 0, 2},
               {"0171 555", 0, 1},
               {"030 1234", 4, 4},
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
    EXPECT_TRUE(std::regex_search(
        page, std::regex(std::string("<select[^>]*name=\"") + list + "\"[^>]*onchange=\"do_submit_current")))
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
  page =
      post(sid, page,
           "c_name=M%FCller&c_firstname=Anna&c_title=Dr.&c_company=Acme&c_birthday=%7C1.2.1950%7C0%3A0&contact_ok=1");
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
  sql("",
      "insert into contact (id, name, owner, permissions, lng_id) values (40, 'Gone', 'anna', 0, 1); "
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
  EXPECT_EQ(sql("",
                "select (select count(*) from contact where id = 40) || (select count(*) from communication "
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
      EXPECT_TRUE(std::regex_search(
          page, std::regex(std::string("name=\"") + tab + "\"[^<]*>\\s*<button class=\"" + style + "\"")))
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
    std::vector<std::string> steps{"job_connect 0 c",          "job_rvd 0 set_r",
                                   "job_set_r 0 local",        "job_cfgpool 0 features local",
                                   "job_cfgpool 0 sync local", "job_cfgpool 1 unlock local",
                                   "job_connect 1 d"};
    if (!file.empty()) steps.push_back("job_cfgpool 0 save local \\\"" + (rig->dir / file).string() + "\\\"");
    std::string script = "create num=\"" + std::to_string(steps.size()) + "\"";
    for (std::size_t i = 0; i < steps.size(); ++i) script += " job" + std::to_string(i + 1) + "=\"" + steps[i] + "\"";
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
  ASSERT_EQ(sql("",
                "insert into communication (comm_id, id, number, realnumber, type_id, kind_id, standard, "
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
    page = post(sid, link,
                "pb_index=" + std::to_string(step.to) + "&pb_name=" + webtest::url_encode(step.name) + "&pb_ok=1");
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
  ASSERT_EQ(sql("",
                "insert into contact (id, name, owner, permissions) values (81, 'Eins', 'bert', 0), "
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
  ASSERT_EQ(sql("",
                "insert into contact (id, name, owner, permissions) values (71, 'Seven', 'anna', 0), "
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
  EXPECT_EQ(sql("",
                "select id, realnumber, type_id, kind_id, standard, powerdial, rings, description from "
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
