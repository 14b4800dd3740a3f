// The page registry: which declared pages a user's tree holds for the
// PBX's features, counts, the edition and the test mode, in order and
// with their titles, groups and print kinds; what gets registered into a
// navigator; the titles by hardware; and the two top pages.
#include "server/cfgpages/pbx_profi_pages.h"

#include <gtest/gtest.h>

#include <sstream>

#include "server/cfgpages/tests/page_sim.h"
#include "server/core/users.h"
#include "server/pbxmodel/pbx_extensions.h"
#include "server/pbxmodel/pbx_lines.h"
#include "server/pbxmodel/pbx_models.h"

using namespace cfgtest;

namespace {

// Lets std::unique_ptr release a pool through cfgp_free, so a test that builds several pools, one
// per case of a table, frees each at the end of its scope, also when an ASSERT leaves the test
// early.
struct pool_free {
    void operator()(cfg_pool* p) const { cfgp_free(p); }
};

// A pool whose dictionaries hold just the given features and counts.
std::unique_ptr<cfg_pool, pool_free> pool_with(const char* features, const char* counts = "") {
    // The names are split at white space, so "alarm relay" becomes two features and an empty
    // string adds none. The pool holds no PBX data beyond these dictionaries, which ties every
    // difference between two trees to the names given here.
    std::unique_ptr<cfg_pool, pool_free> pool(cfgp_new("t", "admin"));
    std::istringstream f(features), c(counts);
    std::string name;
    while (f >> name)
        pool->features.set(name, "1");
    // A count gets the value 1, which is enough where a page only asks whether something exists. A
    // test that needs another number sets it on the pool itself, as TitlesByHardware does.
    while (c >> name)
        pool->counts.set(name, "1");
    return pool;
}

// Writes the gated tree as text, one row per line: id, title key, group or "-", print kind, and
// "|unlinked" when the page is not linked. A row reads, for example,
// "profi_impexp_lcr|page_profi_upload_lcr|group_upload|0|unlinked". The newline that ends each row
// is what holds() and count_of() use to find row borders, so the format and those two must change
// together.
std::string tree_of(const cfg_pool* pool, const nv::user_object& user) {
    std::string out;
    for (const cfg_page_row* d : cfg_page_tree_gated(pool, &user))
        out += std::string(d->id) + "|" + cfg_page_title_key(*d, pool) + "|" + (d->group ? d->group : "-") + "|" +
               std::to_string(d->page->print_kind) + (d->page->linked ? "" : "|unlinked") + "\n";
    return out;
}

// The appended newline pins the match to the end of a row: asking for a row that ends in "|0" does
// not match one that ends in "|0|unlinked". A passing check therefore also proves that the page is
// linked.
bool holds(const std::string& tree, const std::string& line) { return tree.find(line + "\n") != std::string::npos; }
// Counts rows with exactly this id. The "|" closes the id, so "profi_phonebook" does not match
// "profi_phonebook2|", and the character before must be a newline or the start of the text, so the
// same words inside a title key such as "page_profi_phonebook|" are not counted either.
int count_of(const std::string& tree, const std::string& id) {
    int n = 0;
    for (size_t p = tree.find(id + "|"); p != std::string::npos; p = tree.find(id + "|", p + 1))
        n += p == 0 || tree[p - 1] == '\n';
    return n;
}

// Builds a user who is not an administrator from a list of rights. Each right is stored with an
// empty value; the cases below show that for these rights the presence of the key is enough to
// open a page.
nv::user_object personal(const char* rights) {
    nv::user_object u("anna", nullptr);
    std::istringstream in(rights);
    std::string r;
    while (in >> r)
        u.rights.set(r, "");
    return u;
}

// The edition and the test mode are global state that the gating reads, so the fixture copies them
// when it is constructed and puts them back in TearDown, which gtest also runs after a failed
// assertion. Otherwise one test's edition would decide the pages seen by the next.
struct Registry : ::testing::Test {
    pbx_variant_state saved = pbx_variant();
    void TearDown() override { pbx_variant_set(saved); }
    // Starts from the saved state and not from the current one, so a second call in the same test
    // does not build on the first, and the fields other than these two keep their saved values.
    void variant(int test_mode, int extended) {
        pbx_variant_state v = saved;
        v.test_mode = test_mode;
        v.extended_edition = extended;
        pbx_variant_set(v);
    }
};

// Compares whole trees, so a surplus page or a changed order fails as well as a missing one. The
// cases come in pairs where a right alone is not enough: "lcr" needs the feature of the same name,
// and "pk" needs the count "has_systel". The top page is there even when no right leads to another
// page.
TEST_F(Registry, PersonalTreeByRightsFeaturesAndCounts) {
    struct Case {
        const char* rights;
        const char* features;
        const char* counts;
        const char* tree;
    } cases[] = {
        {"pb", "", "", "top|page_top|-|1|unlinked\npersonal_phonebook|page_personal_phonebook|-|1\n"},
        {"lcr", "", "", "top|page_top|-|1|unlinked\n"},
        {"lcr", "lcr", "",
         "top|page_top|-|1|unlinked\nprofi_lcr|page_profi_lcr|-|1\n"
         "profi_impexp_lcr|page_profi_upload_lcr|group_upload|0|unlinked\n"},
        {"pk", "", "", "top|page_top|-|1|unlinked\n"},
        {"pk", "", "has_systel", "top|page_top|-|1|unlinked\npersonal_systel_keys|page_personal_systel_keys|-|2\n"},
        {"pd vxp ps tmr", "", "",
         "top|page_top|-|1|unlinked\npersonal_diversions|page_personal_diversions|-|1\n"
         "personal_vxp|page_personal_vxp|-|1\npersonal_phone_options|page_personal_phone_options|-|1\n"
         "personal_timer|page_personal_timer|-|1\n"},
    };
    for (const Case& c : cases) {
        // A fresh pool for each case keeps the features of one case from opening pages in the
        // next.
        auto pool = pool_with(c.features, c.counts);
        EXPECT_EQ(tree_of(pool.get(), personal(c.rights)), c.tree) << c.rights << " / " << c.features;
    }
}

// Compares three pools, without features, with "combine_ava" and with many features, in the
// standard edition first and then the last of them in the extended edition with test mode. The
// user has no rights set here: the name "admin" already leads to the administrators' tree.
TEST_F(Registry, ProfiTreeByFeaturesEditionAndTestMode) {
    nv::user_object admin("admin", nullptr);
    variant(0, 0);
    auto plain = pool_with("");
    const std::string base = tree_of(plain.get(), admin);
    // The administrators' top row differs from the personal one in title and print kind:
    // page_profi_top with 0 against page_top with 1.
    EXPECT_EQ(base.substr(0, base.find('\n')), "top|page_profi_top|-|0|unlinked");
    EXPECT_EQ(count_of(base, "profi_ava_1") + count_of(base, "profi_ava_2") + count_of(base, "profi_ava_3"), 3);
    EXPECT_TRUE(holds(base, "profi_impexp_lcr|page_profi_upload_lcr|group_upload|0|unlinked"))
        << "for administrators whatever the features";
    EXPECT_TRUE(holds(base, "profi_impexp_pb|page_profi_upload_pb|group_upload|0|unlinked"));
    EXPECT_TRUE(holds(base, "profi_user_name|page_profi_user_name|group_internal|1")) << "no \"fnp\"";
    EXPECT_TRUE(holds(base, "profi_phonebook|page_profi_phonebook|group_phonebook|1"));
    EXPECT_TRUE(holds(base, "profi_prefixes|page_profi_prefixes|group_outgoing|1"));
    EXPECT_TRUE(holds(base, "profi_systel_keys|page_profi_systel_keys|group_phones|2"));
    // The row is absent here and present with the larger set of features below, so the two checks
    // together show that it depends on them.
    EXPECT_TRUE(holds(base, "profi_service_dect|page_profi_service_dect|group_maintenance|0") == false);
    // These ids depend on a feature, or on test mode in the case of profi_phonebook2, and a pool
    // without features must show none of them. They are checked by id, so a row with any title or
    // group would be noticed.
    for (const char* gated : {"profi_hardware", "profi_clip_no_screening_numbers", "profi_diagnosis", "profi_lcr",
                              "profi_number_plan", "profi_phonebook2", "profi_impexp_holiday"})
        EXPECT_EQ(count_of(base, gated), 0) << gated;

    // With "combine_ava" the first row takes the title of the combined page and the separate
    // second page goes. As the first row is known to be present, a sum of 1 means that there is no
    // row profi_ava_2.
    auto combined = pool_with("combine_ava");
    const std::string one = tree_of(combined.get(), admin);
    EXPECT_TRUE(holds(one, "profi_ava_1|page_profi_ava_combined|group_incoming|1"));
    EXPECT_EQ(count_of(one, "profi_ava_1") + count_of(one, "profi_ava_2"), 1);

    auto rich = pool_with(
        "hw fnp fnp_editable simple_pbx barring_ext clip_no_scr holiday diagnose services_ext "
        "costs_limit time_limit");
    // The edition is still the standard one from variant(0, 0), so whatever is missing from this
    // tree in spite of its feature is held back by the edition or the test mode.
    const std::string tree = tree_of(rich.get(), admin);
    // With these features the page with the user name title is served under the id
    // profi_number_plan, and the row profi_user_name goes. The two are alternatives, and both at
    // once would show the same title twice.
    EXPECT_TRUE(holds(tree, "profi_number_plan|page_profi_user_name|group_internal|1"));
    EXPECT_EQ(count_of(tree, "profi_user_name"), 0);
    EXPECT_TRUE(holds(tree, "profi_prefixes|page_profi_prefixes_ext|group_outgoing|1"));
    // The id stays profi_costs_limit while the title changes to the one for the time limit:
    // features can choose a row's title without changing its id.
    EXPECT_TRUE(holds(tree, "profi_costs_limit|page_profi_time_limit|group_connections|1"));
    EXPECT_TRUE(holds(tree, "profi_clip_no_screening_numbers|page_profi_clip_no_screening_numbers|group_outgoing|1"));
    EXPECT_TRUE(holds(tree, "profi_impexp_holiday|page_profi_impexp_holiday|group_upload|0|unlinked"));
    EXPECT_TRUE(holds(tree, "profi_service_dect|page_profi_service_dect|group_maintenance|0"));
    EXPECT_EQ(count_of(tree, "profi_diagnosis"), 0) << "standard edition";
    // Compares positions in the text. The first hit of "profi_hardware|" is the row's id, because
    // the title key that contains the same words follows it in the row.
    EXPECT_LT(tree.find("profi_hardware|"), tree.find("profi_lines|")) << "registration order";

    // The same pool is used again: the tree is worked out anew on each call, so the change of
    // edition and test mode shows without building another pool.
    variant(1, 1);
    const std::string test_look = tree_of(rich.get(), admin);
    EXPECT_TRUE(holds(test_look, "profi_diagnosis|page_profi_diagnosis|group_diagnosis|1"));
    EXPECT_TRUE(holds(test_look, "profi_phonebook2|page_profi_phonebook|group_phonebook|1"));
    // The second phonebook row replaces the first but keeps its title key, so the text still
    // contains "profi_phonebook|" within "page_profi_phonebook|". Only the check of the preceding
    // character in count_of() makes this 0.
    EXPECT_EQ(count_of(test_look, "profi_phonebook"), 0);

    // A user holding the right "admin" gets the administrators' tree.
    nv::user_object boss = personal("admin");
    // personal() stores rights with an empty value, so this one is overwritten with "1". The user
    // is called "anna", which means that the equal tree can only come from the right and not from
    // the name.
    boss.rights.set("admin", "1");
    EXPECT_EQ(tree_of(rich.get(), boss), test_look);
}

// Runs the registration on whole PBX fixtures and compares the navigator's pages with a full list,
// so a page that is added, dropped or moved in the declarations has to be changed here as well.
TEST(RegistryPages, OnlyBuiltPagesAreRegisteredInTheirOrder) {
    struct Case {
        const char* fixture;
        const char* user;
        bool admin;
        std::vector<std::string> pages;
    } cases[] = {
        {"modular_pbx",
         "admin",
         true,
         {"top",
          "profi_hardware",
          "profi_virtual_io",
          "profi_dect_station",
          "eib_settings",
          "eib_objects",
          "eib_scenes",
          "eib_actors",
          "network_wan",
          "network_lan",
          "network_sip",
          "network_iop",
          "profi_lines",
          "profi_acl",
          "profi_number_plan",
          "profi_phone_ports_analog",
          "profi_phone_ports_systel",
          "profi_phone_ports_dect",
          "profi_isdn_devices",
          "profi_door_relay",
          "profi_groups",
          "profi_ais",
          "profi_ava_1",
          "profi_ava_sms",
          "profi_line_settings",
          "profi_div_ext",
          "profi_vxp",
          "profi_access_class",
          "profi_prefixes",
          "profi_dial",
          "profi_clip_no_screening_numbers",
          "profi_systel_keys",
          "profi_systel_func",
          "profi_tam",
          "profi_phone_func",
          "profi_wakeup",
          "profi_connection_list",
          "profi_costs_limit",
          "profi_codes",
          "profi_hotline",
          "profi_batch_dial",
          "profi_holiday",
          "profi_impexp_holiday",
          "profi_timer",
          "profi_lcr",
          "profi_event",
          "profi_switchbox",
          "profi_x31",
          "profi_world_clock",
          "profi_other",
          "profi_remote_service",
          "profi_service_systel",
          "profi_service_dect",
          "profi_service_lan_module",
          "profi_service_s0s",
          "profi_phonebook",
          "profi_impexp_lcr",
          "profi_impexp_pb"}},
        {"simple_pbx",
         "admin",
         true,
         {"top",
          "profi_virtual_io",
          "profi_dect_station",
          "eib_settings",
          "eib_objects",
          "eib_scenes",
          "network_wan",
          "network_lan",
          "network_sip",
          "network_iop",
          "profi_lines",
          "profi_phone_ports_analog",
          "profi_phone_ports_systel",
          "profi_phone_ports_dect",
          "profi_isdn_devices",
          "profi_door_relay",
          "profi_groups",
          "profi_user_name",
          "profi_ava_1",
          "profi_ava_2",
          "profi_ava_3",
          "profi_line_settings",
          "profi_access_class",
          "profi_prefixes",
          "profi_dial",
          "profi_systel_keys",
          "profi_systel_func",
          "profi_phone_func",
          "profi_div_user",
          "profi_div_isdn",
          "profi_connection_list",
          "profi_costs_limit",
          "profi_codes",
          "profi_hotline",
          "profi_timer",
          "profi_event",
          "profi_switchbox",
          "profi_other",
          "profi_remote_service",
          "profi_phonebook",
          "profi_impexp_lcr",
          "profi_impexp_pb"}},
        {"modular_pbx", "anna", false, {"top", "personal_phonebook"}},
    };
    for (const Case& c : cases) {
        page_sim sim(c.fixture, c.user, c.admin);
        // The right is set before start(), because the pages are read straight afterwards. It
        // matters for "anna", whose list has personal_phonebook beside the top page.
        sim.account()->rights.set("pb", "");
        sim.start();
        std::vector<std::string> names;
        for (const auto& p : sim.nav()->pages)
            names.push_back(p->name);
        // Comparing vectors checks the order and the number of pages as well as the names.
        EXPECT_EQ(names, c.pages) << c.fixture << " " << c.user;
        nv::navigator_page* top = nv::navigator_find_page(sim.nav(), "top");
        ASSERT_TRUE(top);
        EXPECT_EQ(top->style_name, c.admin ? "profi" : "personal");
        // Every page but the upload pages is linked under top.
        std::vector<std::string> linked(c.pages.begin() + 1, c.pages.end());
        // The expected children are the page list without "top" itself and without the upload
        // pages. std::erase removes nothing when a name is absent, so the same three calls also
        // fit the simple_pbx case, which has no holiday import, and the personal one.
        std::erase(linked, "profi_impexp_pb");
        std::erase(linked, "profi_impexp_lcr");
        std::erase(linked, "profi_impexp_holiday");
        EXPECT_EQ(top->children, linked) << "linked under top";
        // Of the three cases only the administrator on modular_pbx has this page, and the others
        // skip the block. It follows one declaration into the navigator: the title key becomes the
        // title, the group key is the page's data pointer, and the help text is found under
        // "info".
        if (nv::navigator_page* cns = nv::navigator_find_page(sim.nav(), "profi_clip_no_screening_numbers")) {
            EXPECT_EQ(cns->title, "page_profi_clip_no_screening_numbers");
            EXPECT_STREQ(static_cast<const char*>(cns->data), "group_outgoing");
            EXPECT_EQ(nv::navigator_page_get_text(cns, "info"), "info_profi_clip_no_screening_numbers");
        }
    }
}

// A declaration that serves both trees gets its tree's frame from the
// registry: the side menu for administrators, a bare content container for
// the personal LCR and timer pages; each keeps its help box.
TEST(RegistryPages, SharedDeclarationsTakeTheirTreesFrame) {
    // A case without a right runs as an administrator, one with a right as "anna" holding just
    // that right. The menu column shows that the frame does not follow from the kind of user
    // alone: the personal vxp and systel key pages have the side menu, the LCR and timer pages do
    // not.
    struct Case {
        const char* user;
        const char* right;
        const char* page;
        bool menu;
    } cases[] = {
        {"admin", nullptr, "profi_lcr", true},         {"anna", "lcr", "profi_lcr", false},
        {"admin", nullptr, "profi_timer", true},       {"anna", "tmr", "personal_timer", false},
        {"admin", nullptr, "profi_vxp", true},         {"anna", "vxp", "personal_vxp", true},
        {"admin", nullptr, "profi_systel_keys", true}, {"anna", "pk", "personal_systel_keys", true},
    };
    for (const Case& c : cases) {
        page_sim sim("modular_pbx", c.user, !c.right);
        if (c.right)
            sim.account()->rights.set(c.right, "");
        sim.start();
        // Checks the registration before opening, so that a page missing from the tree is reported
        // as such and not as a failed open.
        ASSERT_TRUE(nv::navigator_find_page(sim.nav(), c.page)) << c.user << " " << c.page;
        sim.open(c.page);
        // Without this stop the checks below could look at another page's HTML and pass or fail
        // for the wrong reason.
        ASSERT_EQ(sim.cur_page(), c.page) << c.user;
        // The side menu and the "cfgframe" class must agree with the column and so with each
        // other: a page has both or neither.
        EXPECT_EQ(sim.html().find("profi_sidebar") != std::string::npos, c.menu) << c.user << " " << c.page;
        EXPECT_EQ(sim.html().find("class=\"cfgframe\"") != std::string::npos, c.menu) << c.user << " " << c.page;
        EXPECT_NE(sim.html().find("helpbox"), std::string::npos) << c.user << " " << c.page;
    }
}

// Uses a navigator filled by hand, so the titles are tested without the gating. Each page starts
// with the title "old", and a title that the update leaves alone would therefore be seen.
TEST(RegistryPages, TitlesByHardware) {
    struct Case {
        const char* features;
        const char* door_relay;
    } cases[] = {
        {"alarm relay", "page_profi_door_relay_alarm"},
        {"door", "page_profi_door"},
        {"door relay", "page_profi_door_relay"},
        {"", "page_profi_door_relay"},
    };
    // "alarm relay" gives the alarm title, "door" alone the door title, and both "door relay" and
    // no feature at all the general door relay title.
    for (const Case& c : cases) {
        nv::navigator nav;
        for (const char* id :
             {"profi_door_relay", "profi_connection_list", "network_wan", "profi_groups", "profi_isdn_devices"})
            nv::navigator_add_page(&nav, nv::navigator_page_new(id, "old", "profi", nullptr, nullptr, 1));
        auto pool = pool_with(c.features);
        // There are one DSL and two ISDN dial-in modules, and the WAN title becomes
        // "text_dsl/text_isdn": it names the kinds that are present, not how many there are.
        pool->counts.set("#lan_dsl_modules", "1");
        pool->counts.set("#lan_isdn_dial_in_modules", "2");
        pool->features.set("usb", "1");
        cfg_page_titles_update(&nav, pool.get());
        EXPECT_EQ(nv::navigator_find_page(&nav, "profi_door_relay")->title, c.door_relay) << c.features;
        EXPECT_EQ(nv::navigator_find_page(&nav, "profi_connection_list")->title,
                  "page_profi_connection_list, text_cti");
        EXPECT_EQ(nv::navigator_find_page(&nav, "network_wan")->title, "page_network_wan text_dsl/text_isdn");
        EXPECT_EQ(nv::navigator_find_page(&nav, "profi_groups")->title, "page_profi_groups");
        EXPECT_EQ(nv::navigator_find_page(&nav, "profi_isdn_devices")->title, "text_usb_dev");
        // This page was not added above, and the update must pass over it without creating it.
        EXPECT_FALSE(nv::navigator_find_page(&nav, "profi_phone_ports_dect")) << "only pages that exist";
    }
}

TEST(TopPages, ProfiTopWithAndWithoutPool) {
    page_sim sim("isdn_pbx", "admin", true);
    sim.start();
    const page_doc doc(sim.html());
    EXPECT_NE(sim.html().find("class=\"pbxname\""), std::string::npos);
    EXPECT_NE(sim.html().find("profi_sidebar"), std::string::npos) << "the menu starts at top";
    EXPECT_EQ(sim.html().find("name=\"eel\""), std::string::npos);
    // Posting "hidden_options" does not store the posted "1" but "0000", and it makes the field
    // "eel" appear. The text then posted in that field becomes the new value of the variable, so
    // the two posts have to come in this order.
    sim.post({{"hidden_options", "1"}});
    EXPECT_EQ(nv::navigator_var(sim.nav(), "hidden_options"), "0000");
    EXPECT_NE(sim.html().find("name=\"eel\""), std::string::npos) << "the service-options field";
    sim.post({{"eel", "4711"}});
    EXPECT_EQ(nv::navigator_var(sim.nav(), "hidden_options"), "4711");

    // Clearing the flag stands for a session whose pool has not been loaded. The page has to be
    // opened again, because the HTML held by the simulator was made while the pool was still
    // loaded.
    sim.pool()->loaded = 0;
    sim.open("top");
    for (const char* button : {"main_pool_pbx_recv", "main_pool_new", "main_pool_load"})
        EXPECT_NE(sim.html().find(button), std::string::npos) << button;
    EXPECT_EQ(sim.html().find("profi_sidebar"), std::string::npos) << "no menu without a pool";
}

TEST(TopPages, PersonalReadButtonWritesTheReadJob) {
    page_sim sim("simple_pbx", "anna", false);
    sim.start();
    EXPECT_NE(page_doc(sim.html()).text().find("info_personal_top"), std::string::npos);
    EXPECT_EQ(sim.html().find("name=\"personal\""), std::string::npos) << "loaded: no read button";
    sim.pool()->loaded = 0;
    sim.open("top");
    EXPECT_NE(sim.html().find("info_personal_top_nopool"), std::string::npos);
    // The post carries the name of the read button. The server answers it by writing jobs into the
    // session's variables, which the checks below read back.
    sim.post({{"personal", "1"}});
    nv::session_object* s = sim.nav()->session;
    ASSERT_TRUE(s);
    EXPECT_GT(s->variables.get_int("num_jobs"), 0);
    EXPECT_STREQ(s->variables.get("job_nr"), "-1");
    bool reads = false;
    // Jobs are stored as "job1", "job2" and so on up to "num_jobs", so the loop starts at 1. One
    // job that begins with "job_set_r" is enough, wherever it stands in the list.
    for (int i = 1; i <= s->variables.get_int("num_jobs"); ++i)
        reads |= std::string(s->variables.get(("job" + std::to_string(i)).c_str())).find("job_set_r") == 0;
    EXPECT_TRUE(reads) << "a read of the PBX";
    EXPECT_STREQ(s->variables.get("return_page"), "@");
    // The address carries the session id, by which the job page can find the variables written
    // above.
    EXPECT_NE(sim.html().find("/job?NVSID=" + s->id), std::string::npos) << "the browser goes to the job";
}

}  // namespace

namespace {

TEST(RegistryHooks, CallVariantHooksWriteBackAndRebuildTheDerivedTables) {
    page_sim sim("modular_pbx", "admin", true);
    sim.start();
    nv::navigator_page* top = nv::navigator_find_page(sim.nav(), "top");
    pbx_line_record* line = pbx_info_writable(sim.pool(), pbx_info_line(sim.pool(), 0));
    ASSERT_TRUE(line);
    // Changes only the derived line record and not the pool data behind it, so a rebuild from the
    // pool must lose the name. If the name survived, page_ava_prepare would not have rebuilt the
    // table.
    std::snprintf(line->name, sizeof line->name, "%s", "Hotline");
    page_ava_prepare(top);
    EXPECT_STRNE(pbx_info_line(sim.pool(), 0)->name, "Hotline") << "prepare rebuilds the lines from the pool";
    // After-post: the derived tables go back to the pool, and the extension
    // map is built again from it.
    const uint32_t group = pbx_info_extension_flags(sim.pool(), 21);
    // Spoils one entry of the derived extension map. The hook has to bring back the value read
    // before, which it can only get by building the map again from the pool.
    pbx_info_edit(sim.pool())->extension_flags[21] = PBX_EXT_FREE;
    page_ava_apply_hook(top);
    EXPECT_EQ(pbx_info_extension_flags(sim.pool(), 21), group);
    // The lines are written back as they were and the spoiled map entry does not reach the pool,
    // so the pool does not count as changed by a post that altered nothing.
    EXPECT_EQ(cfgp_is_changed(sim.pool()), 0) << "unchanged tables mark nothing";
    // The same entry is spoiled again, because the second hook must restore the map by itself,
    // without the write-back that page_ava_apply_hook does first.
    pbx_info_edit(sim.pool())->extension_flags[21] = PBX_EXT_FREE;
    page_hook_rebuild_ext_map(top);
    EXPECT_EQ(pbx_info_extension_flags(sim.pool(), 21), group);

    // The declared hooks of the call-variant pages.
    int with_hooks = 0;
    // Goes through the declarations and not a gated tree, so pages that exclude each other, such
    // as the separate and the combined ones, are not filtered out by features.
    for (const cfg_page_row& d : cfg_profi_tree())
        if (std::string(d.id).rfind("profi_ava_", 0) == 0 || std::string(d.id) == "profi_line_settings") {
            EXPECT_EQ(d.page->prepare, page_ava_prepare) << d.id;
            EXPECT_EQ(d.page->before_apply, page_ava_apply_hook) << d.id;
            ++with_hooks;
        }
    // The count keeps the loop honest: if the ids were renamed, no row would match and the checks
    // inside would pass without testing anything.
    EXPECT_EQ(with_hooks, 6);
}

}  // namespace
