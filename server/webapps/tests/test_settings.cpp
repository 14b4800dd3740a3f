// The settings application served by the real agents over HTTP: the page
// tree by rights and edition, the settings fields with their stored forms
// and refusals, the users and rights rules where they are stored (forged
// posts included), the device list and the network interface search text.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <string>

#include "platform/smt/smt.h"
#include "server/core/settings.h"
#include "server/core/server_state.h"
#include "server/core/users.h"
#include "server/pbxlink/cfg_pool.h"
#include "server/pbxlink/cfgp_access.h"
#include "server/pbxmodel/pbx_extension_numbers.h"
#include "server/pbxmodel/pbx_extensions.h"
#include "server/pbxmodel/pbx_info.h"
#include "server/pbxmodel/pbx_models.h"
#include "server/webapps/settings_app.h"
#include "server/webapps/tests/web_kernel.h"
#include "server/webapps/webapps.h"

using namespace nv;
using namespace webtest;

namespace {

class WebSettings : public WebKernel {
 protected:
  std::string ini() override { return ini_text; }
  void declare() override {
    ASSERT_EQ(wsx_login(), 0);
    ASSERT_EQ(wsx_settings(), 0);
    user_object* admin = add_user("admin", "adminpw");
    admin->rights.set("admin", "1");
    admin->rights.set("phone", "*");
    user_object* boss = add_user("boss", "bosspw");
    boss->rights.set("admin", "1");
    boss->rights.set("phone", "*");
    add_user("keeper", "keeperpw")->rights.set("user", "1");
    add_user("plain", "plainpw")->rights.set("pb", "1");
    ASSERT_TRUE(user_list_save(*users));
  }
  void TearDown() override {
    WebKernel::TearDown();
    cfgp_registry_free(server().pools);
    server().pools = nullptr;
  }
  // The pool "local" with a configuration (first extension 0): slot 1
  // analogue "Anna" (21), slot 2 a group (22), slot 3 DECT (23); the other
  // slots free without a number.
  void load_local_pool() {
    server().pools = cfgp_registry_new();
    cfg_pool* pool = cfgp_registry_add(server().pools, "local", "admin");
    cfgp_set_model_code(pool, "M760");
    pool->version = 55;
    pool->module_count = -1;
    pbx_set_features(pool);
    pool->loaded = 1;
    cfgp_set_string(pool, 15, 0, 1, "Anna", 0);
    for (int slot : {1, 2, 3}) cfgp_set_string(pool, 15, 1, slot, std::to_string(20 + slot).c_str(), 0);
    pbx_info_load_extension_names(pool);
    pbx_info_block* b = pbx_info_edit(pool);
    for (int slot = 0; slot < b->extension_count; ++slot) b->extension_flags[slot] = PBX_EXT_FREE;
    b->extension_flags[1] = PBX_EXT_ANALOGUE;
    b->extension_flags[2] = PBX_EXT_GROUP;
    b->extension_flags[3] = PBX_EXT_DECT;
  }
  // Posts one field of the user page as the session's user.
  reply post_users(const std::string& sid, const std::string& fields) {
    std::string body = page(sid, "page_users");
    return post("/settings?NVSID=" + sid,
                "cur_page=page_users&post_cookie=" + field(body, "post_cookie") + "&" + fields);
  }
  std::string page(const std::string& sid, const std::string& name) {
    return get("/settings?NVSID=" + sid + "&jump_page=" + name).body;
  }
  user_object* find(const char* name) { return user_list_find(*users, name); }
  std::string ini_text = "[variant]\nlng=en\n[app]\nbill_n=1\ncontact=1\n";
};

bool has(const std::string& body, const std::string& text) { return body.find(text) != std::string::npos; }
// The link of a multi-selection item as the page writes it.
std::string item_link(const std::string& name, const std::string& click) {
  return name + "&#39;,&#39;" + std::regex_replace(click, std::regex(" "), "%20") + "&#39;";
}

// The page tree: the administrator's pages by switches and edition, the
// "user"-right holder's two pages, everyone else's sorry page.
TEST_F(WebSettings, PageTreeByRightsAndEdition) {
  std::string admin = session_of("admin", "adminpw");
  ASSERT_FALSE(admin.empty());
  struct row {
    const char* page;
    bool standard;
  };
  for (const row& r : {row{"page_interface", true}, row{"page_users", true}, row{"page_ui", true},
                       row{"page_update", true}, row{"page_pbx_code", true}, row{"page_cfg_settings", true},
                       row{"page_bill_settings", true}, row{"page_contact_settings", true}}) {
    std::string body = page(admin, r.page);
    EXPECT_TRUE(has(body, "name=\"cur_page\" value=\"" + std::string(r.page) + "\"")) << r.page << "\n" << body;
  }
  std::string keeper = session_of("keeper", "keeperpw");
  EXPECT_TRUE(has(page(keeper, "page_users"), "value=\"page_users\""));
  EXPECT_FALSE(has(page(keeper, "page_interface"), "value=\"page_interface\""));
  std::string plain = session_of("plain", "plainpw");
  EXPECT_TRUE(has(get("/settings?NVSID=" + plain).body, "You have no right to change the server settings."));
  EXPECT_FALSE(has(page(plain, "page_users"), "value=\"page_users\""));
  // Without the application switches their pages are gone; the extended
  // edition has no update or PBX code page.
  settings_set("app:bill_n", "0");
  settings_set("app:contact", "0");
  pbx_variant_state state = pbx_variant();
  state.extended_edition = 1;
  pbx_variant_set(state);
  std::string admin2 = session_of("admin", "adminpw");
  for (const char* gone : {"page_update", "page_pbx_code", "page_bill_settings", "page_contact_settings"})
    EXPECT_FALSE(has(page(admin2, gone), "value=\"" + std::string(gone) + "\"")) << gone;
  EXPECT_TRUE(has(page(admin2, "page_cfg_settings"), "Configuration and remote access"));
  state.extended_edition = pbx_variant_built_extended();
  pbx_variant_set(state);
}

// Each field's default, its stored form and its nvsock.ini line.
TEST_F(WebSettings, FieldTable) {
  struct row {
    int id;
    const char* posted;
    const char* stored;
    const char* fallback;
  };
  const row rows[] = {
      {1, "123", "123", "59"},
      {3, "cfg", "cfg", "files"},
      {10, "01013", "01013", "010"},
      {11, "7", "7", "5"},
      {20, "015", "015", "015,016,017"},
      {22, "9600", "9600", "115200"},
      {24, "30", "30", "7"},
      {25, "43", "43", "49"},
      {27, "3", "3", "0"},
      {28, "7", "07:00", "00:00"},
      {30, "0 7 1 * *", "0 7 1 * *", ""},
      {40, "http://u/w", "http://u/w", ""},
      {45, "0", "0", "1"},
  };
  for (const row& r : rows) {
    EXPECT_EQ(settings_load_fields(r.id), r.fallback) << r.id;
    EXPECT_TRUE(settings_apply(r.id, r.posted)) << r.id;
    EXPECT_EQ(settings_load_fields(r.id), r.stored) << r.id;
    settings_set(settings_field_key(r.id), r.fallback);
  }
  EXPECT_TRUE(settings_apply(28, "7:5"));
  EXPECT_EQ(settings_load_fields(28), "07:05");
  for (const row& r : rows) settings_apply(r.id, r.posted);
  ASSERT_TRUE(settings_save());
  std::string file = read_file(dir / "nvsock.ini");
  for (const row& r : rows) {
    std::string key = settings_field_key(r.id);
    std::string section = key.substr(0, key.find(':')), name = key.substr(key.find(':') + 1);
    EXPECT_TRUE(has(file, "[" + section + "]")) << key;
    EXPECT_TRUE(std::regex_search(
        file, std::regex("\n" + name + "=" + std::regex_replace(std::string(r.stored), std::regex("[*/.]"), "\\$&") +
                         "\r?\n")))
        << key << "\n"
        << file;
  }
}

// The PBX code: 4 characters stored scrambled, "" keeps it, another length
// is refused; no field shows it. CR, LF and NUL never reach nvsock.ini.
TEST_F(WebSettings, PbxCodeAndControlCharactersRefused) {
  EXPECT_TRUE(settings_apply(0, "1234"));
  EXPECT_EQ(settings_get("admin:pbx_code", "").size(), 8u);
  EXPECT_EQ(settings_get_pbx_code(), "1234");
  EXPECT_TRUE(settings_apply(0, ""));
  EXPECT_EQ(settings_get_pbx_code(), "1234");
  EXPECT_FALSE(settings_apply(0, "123"));
  EXPECT_FALSE(settings_apply(0, "12a4"));
  EXPECT_EQ(settings_get_pbx_code(), "1234");
  EXPECT_EQ(settings_load_fields(0), "");
  for (const char* bad : {"a\nb=1", "a\rb", "x\tz"}) {
    EXPECT_FALSE(settings_apply(20, bad));
    EXPECT_EQ(settings_load_fields(20), "015,016,017");
  }
  // Over HTTP: the PBX code page never shows the code, a newline post is
  // refused and shown in the message panel, nvsock.ini keeps one line.
  std::string sid = session_of("admin", "adminpw");
  std::string body = page(sid, "page_pbx_code");
  EXPECT_FALSE(has(body, settings_get("admin:pbx_code", "")));
  EXPECT_TRUE(has(body, "name=\"cfg_0\"")) << body;
  std::string contact = page(sid, "page_contact_settings");
  reply r =
      post("/settings?NVSID=" + sid, "cur_page=page_contact_settings&post_cookie=" + field(contact, "post_cookie") +
                                         "&cfg_20=" + url_encode("0151\n[admin]\npbx_code=x") + "&cfg_25=41");
  EXPECT_TRUE(has(r.body, "The value was refused")) << r.body;
  std::string file = read_file(dir / "nvsock.ini");
  EXPECT_TRUE(has(file, "country_code=41")) << file;
  EXPECT_FALSE(has(file, "0151")) << file;
}

// nvsock.ini is written only when a posted value changed.
TEST_F(WebSettings, IniWrittenOnlyWhenChanged) {
  std::string sid = session_of("admin", "adminpw");
  std::string contact = page(sid, "page_contact_settings");
  fs::remove(dir / "nvsock.ini");
  post("/settings?NVSID=" + sid,
       "cur_page=page_contact_settings&post_cookie=" + field(contact, "post_cookie") + "&cfg_25=49");
  EXPECT_FALSE(fs::exists(dir / "nvsock.ini"));
}

// The cron preview lists a monthly pattern at most once in 14 days; an
// invalid one shows "cron_invalid".
TEST_F(WebSettings, BillCronPreview) {
  std::string sid = session_of("admin", "adminpw");
  settings_set("bill:schedule_active", "1");
  settings_set("bill:schedule_cron", "0 7 1 * *");
  std::string body = page(sid, "page_bill_settings");
  EXPECT_TRUE(has(body, "Next runs")) << body;
  std::size_t runs = 0;
  for (std::size_t at = body.find(" 07:00"); at != std::string::npos; at = body.find(" 07:00", at + 1)) ++runs;
  EXPECT_LE(runs, 1u);
  settings_set("bill:schedule_cron", "99 * * * *");
  EXPECT_TRUE(has(page(sid, "page_bill_settings"), "The cron pattern is invalid."));
}

// Two adds give consecutive names; a new user has no password and cannot
// log in until one is set.
TEST_F(WebSettings, AddedUsersCannotLogInWithoutPassword) {
  user_object* a = settings_user_add(*users);
  ASSERT_TRUE(a);
  std::string first = a->name;
  user_object* b = settings_user_add(*users);
  ASSERT_TRUE(b);
  int n1 = std::atoi(first.c_str() + 4), n2 = std::atoi(b->name.c_str() + 4);
  EXPECT_EQ(first.substr(0, 4), "user");
  EXPECT_EQ(n2, n1 + 1);
  EXPECT_FALSE(a->has_password());
  const char* refused = "The user name or the password is wrong.";
  EXPECT_TRUE(has(login(first, "").body, refused));
  EXPECT_TRUE(has(login(first, "x").body, refused));
  user_object* admin = find("admin");
  user_field_value pw;
  pw.text = "newpw";
  EXPECT_TRUE(settings_user_changed(*users, admin->id, a->id, 1, pw));
  EXPECT_FALSE(has(login(first, "newpw").body, refused));
  std::string sid = session_of("admin", "adminpw");
  EXPECT_TRUE(has(page(sid, "page_users"), "No password yet"));
}

// Reserved names ("admin", names beginning with "#") are given and taken
// by administrators only, also where no account "admin" exists yet (the
// free name hid nothing: renaming to it made a plain user administrator).
TEST(SettingsReservedNames, OnlyAdministratorsGiveOrTakeThem) {
  auto users = user_list_new("");
  user_list_add(*users, "boss", nullptr)->rights.set("admin", "1");
  user_list_add(*users, "keeper", nullptr)->rights.set("user", "1");
  user_list_add(*users, "plain", nullptr);
  user_list_add(*users, "#ldap", nullptr);
  // A rename moves the account: it is found by its id again.
  std::map<std::string, std::string> id;
  for (const char* name : {"boss", "keeper", "plain", "#ldap"}) id[name] = user_list_find(*users, name)->id;
  struct Case {
    const char* acting;
    const char* edited;  // the account's first name
    const char* name;
    bool stored;
  } cases[] = {
      {"keeper", "keeper", "admin", false},   {"keeper", "plain", "admin", false}, {"keeper", "plain", "#ldap2", false},
      {"keeper", "#ldap", "ldapuser", false}, {"keeper", "plain", "paul", true},   {"boss", "plain", "admin", true},
  };
  for (const Case& c : cases) {
    std::string before = user_list_find_by_id(*users, id[c.edited])->name;
    user_field_value v;
    v.text = c.name;
    settings_user_changed(*users, id[c.acting], id[c.edited], 0, v);
    std::string after = user_list_find_by_id(*users, id[c.edited])->name;
    EXPECT_EQ(after, c.stored ? c.name : before) << c.acting << " renames " << before << " to " << c.name;
  }
  EXPECT_FALSE(user_is_admin(*user_list_find_by_id(*users, id["keeper"])));
  EXPECT_EQ(user_list_find_by_id(*users, id["#ldap"])->name, "#ldap");
}

// The rights rules where they are stored.
TEST_F(WebSettings, RightsRules) {
  user_object* admin = find("admin");
  user_object* boss = find("boss");
  user_object* keeper = find("keeper");
  user_object* plain = find("plain");
  auto bits = [](std::initializer_list<const char*> on) {
    user_field_value v;
    for (const settings_right& right : settings_rights_table()) {
      bool set = false;
      for (const char* o : on) set = set || std::string(o) == right.name;
      v.bits.push_back(set);
    }
    return v;
  };
  // Extensions 21 and 22, and none.
  user_field_value ext;
  ext.numbers = {19, 20, 21, 22};
  ext.bits = {false, false, true, true};
  EXPECT_TRUE(settings_user_changed(*users, admin->id, plain->id, 2, ext));
  EXPECT_STREQ(user_get_right(*plain, "phone"), "#21#22#");
  ext.bits = {false, false, false, false};
  EXPECT_TRUE(settings_user_changed(*users, admin->id, plain->id, 2, ext));
  EXPECT_STREQ(user_get_right(*plain, "phone"), "#");
  // An administrator clearing his own "admin" keeps it.
  EXPECT_TRUE(settings_user_changed(*users, boss->id, boss->id, 3, bits({})));
  EXPECT_TRUE(user_is_admin(*boss));
  // Demotion clears phone "*".
  EXPECT_TRUE(settings_user_changed(*users, admin->id, boss->id, 3, bits({"pb"})));
  EXPECT_FALSE(user_get_right(*boss, "admin"));
  EXPECT_STREQ(user_get_right(*boss, "phone"), "#");
  boss->rights.set("admin", "1");
  boss->rights.set("phone", "*");
  ASSERT_TRUE(user_list_save(*users));
  std::string before = read_file(dir / "users.xml");
  // A "user"-right holder: no admin for himself, nothing of a hidden admin.
  EXPECT_TRUE(settings_user_changed(*users, keeper->id, keeper->id, 3, bits({"user", "admin"})));
  EXPECT_FALSE(user_get_right(*keeper, "admin"));
  user_field_value pw;
  pw.text = "stolen";
  EXPECT_FALSE(settings_user_changed(*users, keeper->id, boss->id, 1, pw));
  EXPECT_FALSE(settings_user_changed(*users, keeper->id, admin->id, 2, ext));
  EXPECT_FALSE(settings_user_changed(*users, keeper->id, boss->id, 3, bits({})));
  // "admin" is also hidden from other administrators.
  EXPECT_FALSE(settings_user_changed(*users, boss->id, admin->id, 1, pw));
  ASSERT_TRUE(user_list_save(*users));
  EXPECT_EQ(read_file(dir / "users.xml"), before);
  EXPECT_TRUE(user_check_password(*boss, "bosspw"));
}

// The user page's multi-selections "um_<id>_2" (extensions of the pool
// "local", from the extension list) and "um_<id>_3" (rights) store through
// the rights rules and reach users.xml; phones of extensions the list does
// not offer stay.
TEST_F(WebSettings, ExtensionAndRightsSelections) {
  load_local_pool();
  std::string sid = session_of("admin", "adminpw");
  user_object* plain = find("plain");
  const std::string ext = "um_" + plain->id + "_2", rights = "um_" + plain->id + "_3";
  std::string body = page(sid, "page_users");
  for (const std::string& name : {ext, rights, "um_" + plain->id + "_4"})
    EXPECT_TRUE(has(body, "name=\"" + name + "\"")) << name << "\n" << body;
  // Listed: the analogue and the DECT extension; the group is not in the mask.
  EXPECT_TRUE(has(body, "Anna")) << body;
  EXPECT_TRUE(has(body, item_link(ext, "s 3"))) << body;
  EXPECT_FALSE(has(body, item_link(ext, "s 2")));
  struct step {
    const char* field_kind;
    const char* click;
    const char* phone;
  };
  // The group (22) is not offered, and its phone stays through every click.
  plain->rights.set("phone", "#22#");
  for (const step& st : {step{"_2", "s 1", "#21#22#"}, step{"_2", "s 3", "#21#22#23#"}, step{"_2", "u 1", "#22#23#"},
                         step{"_2", "n", "#22#"}, step{"_2", "a", "#21#22#23#"}}) {
    post_users(sid, "um_" + plain->id + st.field_kind + "=" + url_encode(st.click));
    EXPECT_STREQ(user_get_right(*plain, "phone"), st.phone) << st.click;
  }
  post_users(sid, rights + "=" + url_encode("s 7"));
  EXPECT_STREQ(user_get_right(*plain, "bill"), "1");
  EXPECT_TRUE(has(shell("xmllint --xpath '//user[name=\"plain\"]' '" + (dir / "users.xml").string() + "'"), "bill"))
      << read_file(dir / "users.xml");
  post_users(sid, rights + "=" + url_encode("u 0"));
  EXPECT_FALSE(user_get_right(*plain, "pb"));
  // "lcr" needs the PBX feature: without it the right is no choice.
  EXPECT_TRUE(has(page(sid, "page_users"), item_link(rights, "s 6")));
  cfgp_registry_find(server().pools, "local")->features.set("lcr", "0");
  EXPECT_FALSE(has(page(sid, "page_users"), item_link(rights, "s 6")));
  post_users(sid, rights + "=" + url_encode("s 6"));
  EXPECT_FALSE(user_get_right(*plain, "lcr"));
  // Slot 2 is not listed: a click on it stores nothing.
  post_users(sid, ext + "=" + url_encode("s 2"));
  EXPECT_STREQ(user_get_right(*plain, "phone"), "#21#22#23#");
}

// Forged posts of a "user"-right holder through the page: a hidden
// administrator's password and phones, the "admin" right for himself, all
// refused with users.xml unchanged (checked by xmllint); the page never
// holds a password.
TEST_F(WebSettings, ForgedUserPostsRefused) {
  load_local_pool();
  std::string sid = session_of("keeper", "keeperpw");
  std::string body = page(sid, "page_users");
  EXPECT_TRUE(has(body, "value=\"plain\"")) << body;
  EXPECT_FALSE(has(body, "value=\"boss\""));
  for (const char* pw : {"adminpw", "bosspw", "keeperpw", "plainpw"}) EXPECT_FALSE(has(body, pw));
  user_object* boss = find("boss");
  user_object* keeper = find("keeper");
  user_object* admin = find("admin");
  // The "admin" right is shown to him, but not as a choice.
  EXPECT_TRUE(has(body, "name=\"um_" + keeper->id + "_3\""));
  EXPECT_TRUE(has(body, item_link("um_" + keeper->id + "_3", "u 9"))) << body;
  EXPECT_FALSE(has(body, item_link("um_" + keeper->id + "_3", "s 10")));
  std::string before = shell("xmllint --format '" + (dir / "users.xml").string() + "'");
  ASSERT_TRUE(has(before, "boss"));
  for (const std::string& forged :
       {"um_" + boss->id + "_1=stolen", "um_" + keeper->id + "_3=" + url_encode("s 10"), "um_" + keeper->id + "_3=a",
        "um_" + admin->id + "_2=" + url_encode("s 1"), "um_" + boss->id + "_3=n"}) {
    post_users(sid, forged);
    EXPECT_TRUE(user_check_password(*boss, "bosspw")) << forged;
    EXPECT_FALSE(user_get_right(*keeper, "admin")) << forged;
    EXPECT_TRUE(user_is_admin(*boss)) << forged;
    EXPECT_STREQ(user_get_right(*admin, "phone"), "*") << forged;
  }
  // "a" on his own rights gave him every right he may give: all but "admin".
  EXPECT_STREQ(user_get_right(*keeper, "pb"), "1");
  keeper->rights = {};
  keeper->rights.set("user", "1");
  ASSERT_TRUE(user_list_save(*users));
  EXPECT_EQ(shell("xmllint --format '" + (dir / "users.xml").string() + "'"), before);
}

// A user marked deleted is gone from users.xml after the save.
TEST_F(WebSettings, DeletedUserLeavesUsersXml) {
  find("plain")->deleted = true;
  ASSERT_TRUE(user_list_save(*users));
  user_list_purge(*users);
  ASSERT_TRUE(user_list_save(*users));
  EXPECT_FALSE(has(read_file(dir / "users.xml"), "plain"));
}

// The device list: exact comparison, the state column, only passive.
TEST_F(WebSettings, DevicePage) {
  std::string sid = session_of("admin", "adminpw");
  settings_set("device:interface", "serial,a,com3");
  std::string body = page(sid, "page_interface");
  EXPECT_TRUE(std::regex_search(body, std::regex("class=\"textb\"[^>]*>Serial port 3<"))) << body;
  EXPECT_TRUE(has(body, "name=\"cfg_22\""));
  EXPECT_TRUE(has(body, "name=\"cfg_32\""));
  settings_set("device:interface", "serial,p,COM1");
  body = page(sid, "page_interface");
  EXPECT_FALSE(has(body, "class=\"textb\""));
  EXPECT_FALSE(has(body, "name=\"cfg_22\""));
  EXPECT_TRUE(has(body, "dev_1_a"));
  settings_set("variant:onlypassive", "1");
  body = page(sid, "page_interface");
  EXPECT_FALSE(has(body, "dev_1_a"));
  EXPECT_TRUE(has(body, "dev_1_p"));
  auto list = settings_device_entries();
  ASSERT_EQ(list.size(), 6u);
  EXPECT_TRUE(list[2].current("serial,a,com3"));
  EXPECT_FALSE(list[0].current("serial,p,COM1"));
}

// The framer switch stores the new device only when its job succeeded.
TEST_F(WebSettings, FramerSwitchStoresDeviceOnSuccessOnly) {
  session_object* s = session_create(*sessions);
  ASSERT_TRUE(s);
  settings_set("device:interface", "serial,p,com1");
  settings_framer_switch(*s, "serial,a,com2");
  EXPECT_EQ(s->variables.get_or_empty("job_nr"), std::string("-1"));
  EXPECT_EQ(s->variables.get_or_empty("return_page"), std::string("page_interface"));
  EXPECT_EQ(settings_get("device:interface", ""), "serial,p,com1");
  settings_framer_switch_done(*s, false);
  EXPECT_EQ(settings_get("device:interface", ""), "serial,p,com1");
  settings_framer_switch(*s, "serial,a,com2");
  settings_framer_switch_done(*s, true);
  EXPECT_EQ(settings_get("device:interface", ""), "serial,a,com2");
}

// The restart clock: with the restart flag set (the control port's
// "restart"), the page after it starts a one-second clock whose alarm asks
// the kernel to shut down; without the flag no page does. A second kernel
// run (the main loop's restart) runs the clock again.
class WebSettingsClock : public WebSettings {
 protected:
  bool fake_clock() override { return true; }
};

TEST_F(WebSettingsClock, RestartClockShutsDownAfterTheNextPage) {
  for (int run = 0; run < 2; ++run) {
    if (run) {
      TearDown();
      SetUp();
    }
    std::string sid = session_of("admin", "adminpw");
    ASSERT_FALSE(sid.empty());
    page(sid, "page_ui");
    smt_clock_advance(2000);
    smt_kernel_run_until_idle();
    EXPECT_FALSE(smt_shutdown_requested()) << run;
    server().restart_requested = true;
    page(sid, "page_ui");
    smt_kernel_run_until_idle();
    EXPECT_FALSE(smt_shutdown_requested()) << run;
    smt_clock_advance(1000);
    smt_kernel_run_until_idle();
    EXPECT_TRUE(smt_shutdown_requested()) << run;
    server().restart_requested = false;
  }
}

// The network interface search text: address and broadcast address.
TEST(SettingsXport, SearchText) {
  network_adapter a;
  a.ip = {127, 0, 0, 1};
  a.netmask = {255, 0, 0, 0};
  EXPECT_EQ(settings_xport_search_text(a), "127.0.0.1/127.255.255.255");
  a.ip = {192, 168, 1, 20};
  a.netmask = {255, 255, 255, 0};
  EXPECT_EQ(settings_xport_search_text(a), "192.168.1.20/192.168.1.255");
}

}  // namespace
