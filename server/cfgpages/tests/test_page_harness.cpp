// The checks every configuration page gets, over every registered page of
// both trees on the three fixture PBXs (and the test mode's pages on the
// PBX with the split phone book), through the real request cycle:
// showing a page changes nothing, the form posted back unchanged marks
// nothing, values outside a list and fields that are disabled or not
// rendered store nothing, every typed field has a kind, texts are held to
// their limits, tricky texts come back intact; and the golden form
// summaries of each page.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

#include "server/cfgpages/cfg_page_body.h"
#include "server/cfgpages/tests/page_sim.h"
#include "server/webui/button.h"
#include "server/webui/combo.h"
#include "server/webui/vtable.h"

using namespace cfgtest;

namespace {

const std::string tricky_name = "Anna \xe4\xa4'<b>&";

struct tree_case {
    const char* user;
    bool admin;
    const char* rights;  // blank-separated rights of a personal user
};
const tree_case trees[] = {{"admin", true, ""}, {"anna", false, "pb pd ps pk tmr vxp lcr"}};

void grant(nv::user_object* u, const char* rights) {
    std::istringstream in(rights);
    std::string r;
    while (in >> r)
        u->rights.set(r, "1");
}

// The registered pages a session can reach.
std::vector<std::string> page_ids(nv::navigator* nav) {
    std::vector<std::string> ids;
    for (const auto& p : nav->pages)
        if (nv::navigator_page_available(p.get()))
            ids.push_back(p->name);
    return ids;
}

std::string summary(const std::vector<form_field>& fields) {
    std::string out;
    for (const form_field& f : fields) {
        if (f.name == "post_cookie")
            continue;  // a new random number on every page
        out += f.name + " " + f.kind + " \"" + f.value + "\"";
        if (!f.options.empty()) {
            out += " [";
            for (size_t i = 0; i < f.options.size(); ++i)
                out += (i ? "," : "") + f.options[i];
            out += "]";
        }
        if (f.max_length >= 0)
            out += " max " + std::to_string(f.max_length);
        if (f.disabled)
            out += " disabled";
        if (f.checked)
            out += " checked";
        out += "\n";
    }
    return out;
}

// The tab variants of the shown page: (tab group field, tab value) of
// every tabbed table, none for a page without tabs.
std::vector<std::pair<std::string, int>> tab_choices(page_sim& sim) {
    std::vector<std::pair<std::string, int>> out;
    for (const auto& w : sim.nav()->form->widgets) {
        auto* t = dynamic_cast<nv::visual_table*>(w.get());
        if (t && !t->discarded() && t->tab_group)
            for (const auto& tab : t->tabs)
                out.emplace_back(t->tab_group->name, tab.second);
    }
    return out;
}

// The fixture PBX of the pages only test mode registers: the PBX with the
// split phone book.
constexpr const char* test_mode_fixture = "pb2_pbx";

// The fixture PBX with door, relay, virtual I/O and building-bus units:
// only the pages of those units run on it.
constexpr const char* io_fixture = "door_pbx";
const std::set<std::string> io_pages = {"profi_door_relay", "profi_virtual_io", "eib_settings",
                                        "eib_objects",      "eib_scenes",       "eib_actors"};

// Runs fn for every page only test mode registers, in test mode.
template <class Fn>
void each_test_mode_page(Fn fn) {
    struct test_mode_scope {
        pbx_variant_state saved = pbx_variant();
        test_mode_scope() {
            pbx_variant_state v = saved;
            v.test_mode = 1;
            pbx_variant_set(v);
        }
        ~test_mode_scope() { pbx_variant_set(saved); }
    } test_mode;
    for (const char* id : {"profi_phonebook2"}) {
        page_sim sim(test_mode_fixture, "admin", true);
        sim.start();
        sim.open(id);
        ASSERT_EQ(sim.cur_page(), id);
        const std::string label = std::string(test_mode_fixture) + "_admin_" + id;
        SCOPED_TRACE(label);
        fn(sim, label);
    }
}

// Runs fn for every (tree, page, tab) of the fixture with a session on
// that page.
template <class Fn>
void each_page(const char* fixture, Fn fn) {
    if (std::string(fixture) == test_mode_fixture) {
        each_test_mode_page(fn);
        return;
    }
    {
        for (const tree_case& t : trees) {
            std::vector<std::string> ids;
            {
                page_sim sim(fixture, t.user, t.admin);
                grant(sim.account(), t.rights);
                sim.start();
                ids = page_ids(sim.nav());
            }
            ASSERT_FALSE(ids.empty()) << fixture << " " << t.user;
            if (std::string(fixture) == io_fixture)
                std::erase_if(ids, [](const std::string& id) { return !io_pages.count(id); });
            for (const std::string& id : ids) {
                std::vector<std::pair<std::string, int>> tabs{{"", 0}};
                {
                    page_sim sim(fixture, t.user, t.admin);
                    grant(sim.account(), t.rights);
                    sim.start();
                    sim.open(id);
                    if (auto choices = tab_choices(sim); !choices.empty())
                        tabs = choices;
                }
                for (const auto& [group, tab] : tabs) {
                    page_sim sim(fixture, t.user, t.admin);
                    grant(sim.account(), t.rights);
                    sim.start();
                    sim.open(id);
                    if (!group.empty())
                        sim.post({{group, std::to_string(tab)}});
                    ASSERT_EQ(sim.cur_page(), id) << fixture << " " << t.user;
                    std::string label = std::string(fixture) + "_" + t.user + "_" + id;
                    if (!group.empty())
                        label += "_tab" + std::to_string(tab);
                    SCOPED_TRACE(label);
                    fn(sim, label);
                }
            }
        }
    }
}

// Each check runs once per fixture PBX, as a test of its own.
class PageHarness : public ::testing::TestWithParam<const char*> {};

INSTANTIATE_TEST_SUITE_P(Fixtures, PageHarness, ::testing::ValuesIn(fixture_names),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });
INSTANTIATE_TEST_SUITE_P(IoUnits, PageHarness, ::testing::Values(io_fixture),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });
// The PBXs with a LAN/SIP module and with an ISDN dial-in module.
INSTANTIATE_TEST_SUITE_P(LanModules, PageHarness, ::testing::Values("lan_pbx", "isp_pbx"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });
INSTANTIATE_TEST_SUITE_P(TestMode, PageHarness, ::testing::Values(test_mode_fixture),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

// The elements of the pool marked to be sent, one "module element index"
// line each.
std::string changed_elements(const cfg_pool* pool) {
    std::set<std::string> lines;
    cfgp_const_iter it(pool);
    while (const cfg_data* e = it.next())
        if (e->flags & CFG_CHANGED)
            lines.insert(std::to_string(e->module) + " " + std::to_string(e->element) + " " + std::to_string(e->index));
    std::string out;
    for (const std::string& l : lines)
        out += l + "\n";
    return out;
}

TEST_P(PageHarness, ShowingAndPostingBackChangesNothing) {
    each_page(GetParam(), [](page_sim& sim, const std::string&) {
        // Opened (and its tab chosen), the page left nothing to send.
        EXPECT_EQ(changed_elements(sim.pool()), "") << "opened";
        const pool_state shown = pool_snapshot(sim.pool());
        sim.open(sim.cur_page());
        EXPECT_EQ(pool_diff(shown, pool_snapshot(sim.pool())), "") << "a page shown again";
        EXPECT_EQ(sim.pool()->restart_needed, 0u);
        sim.post(browser_post(sim.fields()));
        EXPECT_EQ(pool_diff(shown, pool_snapshot(sim.pool())), "") << "the form posted back unchanged";
        EXPECT_EQ(sim.pool()->restart_needed, 0u);
        EXPECT_EQ(changed_elements(sim.pool()), "") << "posted back";
    });
}

TEST_P(PageHarness, ForeignValuesStoreNothing) {
    each_page(GetParam(), [](page_sim& sim, const std::string&) {
        const pool_state before = pool_snapshot(sim.pool());
        const std::vector<form_field> fields = sim.fields();
        std::set<std::string> rendered;
        for (const form_field& f : fields)
            rendered.insert(f.name);
        // Every select given a value its list does not hold.
        std::vector<std::pair<std::string, std::string>> outside;
        for (const form_field& f : fields) {
            if (f.kind == "select")
                outside.emplace_back(f.name, "4711");
        }
        sim.post(outside);
        EXPECT_EQ(pool_diff(before, pool_snapshot(sim.pool())), "") << "values outside the lists";
        // Every widget of the page that is not in the shown form, and every
        // disabled field, given a new value.
        std::vector<std::pair<std::string, std::string>> hidden;
        for (const auto& [name, w] : sim.nav()->form->by_name) {
            if (!rendered.count(name) && name.rfind("cfg_", 0) == 0)
                hidden.emplace_back(name, "1");
        }
        for (const form_field& f : sim.fields()) {
            if (f.disabled)
                hidden.emplace_back(f.name, f.value + "1");
        }
        sim.post(hidden);
        EXPECT_EQ(pool_diff(before, pool_snapshot(sim.pool())), "") << "fields not shown or disabled";
    });
}

TEST_P(PageHarness, TextsAreHeldToTheirLimits) {
    each_page(GetParam(), [](page_sim& sim, const std::string&) {
        std::vector<std::pair<std::string, std::string>> long_texts;
        for (const form_field& f : sim.fields()) {
            if (f.kind == "text" && f.max_length > 0 && !f.disabled)
                long_texts.emplace_back(f.name, std::string(static_cast<size_t>(f.max_length) + 5, '7'));
        }
        sim.post(long_texts);
        // The edit of a searchable select shows the label of the chosen
        // entry (a name and its number), which its limit does not bind.
        auto is_select = [&sim](const std::string& name) {
            auto [from, to] = sim.nav()->form->by_name.equal_range(name);
            for (auto it = from; it != to; ++it)
                if (dynamic_cast<nv::visual_combo*>(it->second))
                    return true;
            return false;
        };
        for (const form_field& f : sim.fields()) {
            // A disabled field takes no typing (its text may be a list
            // entry's, such as an extension's name and number).
            if (f.kind == "text" && f.max_length > 0 && !f.disabled && !is_select(f.name)) {
                EXPECT_LE(static_cast<int>(f.value.size()), f.max_length) << f.name;
            }
        }
        cfgp_const_iter it(sim.pool());
        while (const cfg_data* e = it.next())
            EXPECT_LE(e->length, 255);
    });
}

// Every field a user types in names its kind of value: the one check that
// takes the typed text whole or refuses it whole; and it has a label as the
// page shows it, by which the message that refuses a value names it.
TEST_P(PageHarness, EveryTypedFieldHasAKind) {
    each_page(GetParam(), [](page_sim& sim, const std::string&) {
        std::set<std::string> rendered;
        for (const form_field& f : sim.fields())
            if (!f.disabled)
                rendered.insert(f.name);
        for (const auto& w : sim.nav()->form->widgets) {
            auto* edit = dynamic_cast<nv::visual_lineedit*>(w.get());
            if (edit && !edit->discarded() && !edit->read_only && rendered.count(edit->name)) {
                EXPECT_TRUE(edit->check) << edit->name << " has no kind";
            }
        }
        // Every field typed into (a line edit, a searchable selection's
        // text) has the label the message that refuses its value names it by.
        for (const form_field& f : sim.fields())
            if (!f.disabled && (f.kind == "text" || f.kind == "password" || f.kind == "textarea"))
                if (const nv::visual_object* w = nv::form_find_widget(sim.nav()->form.get(), f.name)) {
                    EXPECT_NE(nv::form_field_label(w), "") << f.name << " has no label";
                }
    });
}

TEST_P(PageHarness, TrickyTextsStayIntactInPageAndPrint) {
    each_page(GetParam(), [](page_sim& sim, const std::string&) {
        for (const std::string& html : {sim.html(), sim.print_view()}) {
            EXPECT_EQ(html.find("<b>"), std::string::npos) << "markup of outside data";
            EXPECT_EQ(html.find("</script>\\"), std::string::npos);
            const page_doc doc(html);
            if (html.find("Anna") != std::string::npos) {
                // As text or as a field's value; an extension name may be
                // held to the PBX's name length.
                const int name_length = pbx_count(sim.pool(), "extn_name_length");
                const std::string held =
                    tricky_name.substr(0, name_length > 0 ? static_cast<size_t>(name_length) : tricky_name.size());
                bool intact = false;
                for (const std::string& name : {tricky_name, held}) {
                    intact |= doc.text().find(name) != std::string::npos;
                    for (const form_field& f : doc.fields())
                        intact |= f.value.find(name) != std::string::npos;
                }
                EXPECT_TRUE(intact) << html;
            }
        }
    });
}

// The page without its random numbers (the session id and the post
// cookie), which may hold any digits.
std::string without_random(std::string html) {
    for (const char* mark : {"NVSID=", "name=\"post_cookie\" value=\""}) {
        for (size_t at = html.find(mark); at != std::string::npos; at = html.find(mark, at + 1)) {
            size_t end = at + std::strlen(mark);
            while (end < html.size() && std::isdigit(static_cast<unsigned char>(html[end])))
                ++end;
            html.erase(at + std::strlen(mark), end - at - std::strlen(mark));
        }
    }
    return html;
}

// Every field that shows a placeholder is given a code; neither the page
// nor its print holds it then. The code is one that neither holds before
// (a fixed one may be part of any number the page shows).
TEST_P(PageHarness, NoPageOrPrintHoldsACode) {
    each_page(GetParam(), [](page_sim& sim, const std::string&) {
        const std::string before = without_random(sim.html()) + without_random(sim.print_view());
        std::string code;
        for (const char* candidate : {"4711", "5822", "6933", "3044", "2155"})
            if (before.find(candidate) == std::string::npos) {
                code = candidate;
                break;
            }
        ASSERT_NE(code, "") << "every code is in the way";
        int secrets = 0;
        for (const auto& w : sim.nav()->form->widgets) {
            auto* edit = dynamic_cast<nv::visual_lineedit*>(w.get());
            const nv::widget_binding* inner = edit && !edit->discarded() ? cfg_secret_inner(edit->binding) : nullptr;
            if (inner) {
                nv::binding_store_text(*inner, code.c_str());
                ++secrets;
            }
        }
        if (!secrets)
            return;
        sim.open(sim.cur_page());
        EXPECT_EQ(without_random(sim.html()).find(code), std::string::npos);
        EXPECT_EQ(without_random(sim.print_view()).find(code), std::string::npos);
    });
}

TEST_P(PageHarness, GoldenFormSummaries) {
    each_page(GetParam(), [](page_sim& sim, const std::string& label) {
        if (sim.cur_page() == "top")
            return;  // the top pages hold no field of the pool
        expect_golden(label + ".txt", summary(sim.fields()));
    });
}

}  // namespace
