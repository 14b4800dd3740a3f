// The page frame and its building blocks on the fixture PBXs: menu and
// content, print view, extension and port cells, slot and unit captions.
#include "server/cfgpages/cfg_page_frame.h"

#include <gtest/gtest.h>

#include "server/cfgpages/tests/page_sim.h"
#include "server/pbxmodel/pbx_port_extension.h"
#include "server/pbxmodel/pbx_text.h"
#include "server/webui/web_form.h"

using namespace cfgtest;

namespace {

// A null widget gives an empty string instead of being dereferenced, so a caption that was not
// created can be passed in as well.
std::string render(nv::visual_object* w) { return w ? nv::html_node_to_string(*nv::visual_render_wrapped(w)) : ""; }

// The page is looked up after the start and not opened; tests hang cells on it directly, and only
// the menu test opens it by name. The pointer is borrowed from the navigator.
struct Frame : ::testing::Test {
    page_sim sim{"modular_pbx", "admin", true};
    nv::navigator_page* cns = nullptr;
    void SetUp() override {
        sim.start();
        cns = nv::navigator_find_page(sim.nav(), "profi_clip_no_screening_numbers");
        ASSERT_TRUE(cns);
    }
    nv::web_form* form() { return sim.nav()->form.get(); }
};

TEST_F(Frame, MenuRootAndPrintView) {
    sim.open(cns->name);
    EXPECT_NE(sim.html().find("class=\"cfgframe\""), std::string::npos);
    EXPECT_NE(sim.html().find("profi_clip_no_screening_numbers"), std::string::npos);
    EXPECT_NE(sim.html().find("profi_sidebar"), std::string::npos) << "siblings under the parent";
    // The print must lack the frame and the sibling page's name, both found in the normal view
    // just above; the "textb" class shows that content was still printed.
    const std::string print = sim.print_view();
    EXPECT_EQ(print.find("cfgframe"), std::string::npos);
    EXPECT_EQ(print.find("profi_sidebar"), std::string::npos);
    EXPECT_NE(print.find("class=\"textb\""), std::string::npos);
}

TEST_F(Frame, ExtensionAndPortCells) {
    // The last argument picks the form of the cell: 1 gives the name with an icon, -1 the icon
    // without the name, 0 a "cfg_user_nr" element. In the name, the markup characters become
    // references while the two Latin-9 bytes pass unchanged.
    const std::string named = render(cfg_ext_cell_add(cns, form(), 21, 1));
    EXPECT_NE(named.find("Anna \xe4\xa4&#39;&lt;b&gt;&amp;"), std::string::npos) << named;
    EXPECT_NE(named.find("<img"), std::string::npos);
    EXPECT_EQ(render(cfg_ext_cell_add(cns, form(), 21, -1)).find("Anna"), std::string::npos) << "icon only";
    EXPECT_NE(render(cfg_ext_cell_add(cns, form(), 21, 0)).find("cfg_user_nr"), std::string::npos);
    // A port without an extension shows "-" in both modes.
    int free_port = -1;
    // Stops at the first port whose extension is 0, meaning none; -1 remains if all 64 are taken,
    // and the assertion then ends the test.
    for (int p = 0; p < 64 && free_port < 0; ++p)
        if (pbx_info_port_extension(sim.pool(), p) == 0)
            free_port = p;
    ASSERT_GE(free_port, 0);
    // The angle brackets in the pattern require the dash to be the whole content of an element, so
    // a hyphen inside an attribute does not count.
    for (int mode : {0, 1})
        EXPECT_NE(render(cfg_port_cell_add(cns, form(), free_port, mode)).find(">-<"), std::string::npos) << mode;
}

TEST_F(Frame, CaptionsAreEscapedElementTrees) {
    const std::string unit = render(cfg_unit_header_add(cns, form(), "u1", 3, "Unit <1>", "S0 & 'a'"));
    EXPECT_NE(unit.find("Unit &lt;1&gt; 3"), std::string::npos) << unit;
    EXPECT_NE(unit.find("S0 &amp; &#39;a&#39;"), std::string::npos) << unit;
    EXPECT_NE(unit.find("class=\"unitnr\""), std::string::npos);
    const std::string whole = render(cfg_unit_header_add(cns, form(), "u2", 255, "Unit", "type"));
    EXPECT_EQ(whole.find("unitnr"), std::string::npos) << "unit 255: the type cell alone";
    EXPECT_NE(whole.find("width=\"100%\""), std::string::npos);
    for (int slot = 0; slot < 15; ++slot) {
        nv::safe_string text(64, 64);
        pbx_text_slot(sim.pool(), slot, text);
        nv::visual_object* caption = cfg_slot_header_add(cns, form(), ("s" + std::to_string(slot)).c_str(), slot);
        // Compares two truth values, so it fails both for a caption without a text and for a text
        // without a caption.
        EXPECT_EQ(caption == nullptr, text.str().empty()) << "slot " << slot << ": no text, no caption";
        if (caption) {
            EXPECT_NE(render(caption).find("class=\"slotnr\""), std::string::npos);
        }
    }
    EXPECT_STREQ(cfg_slot_row_class(sim.pool(), -1), "sloteven");
}

TEST(FrameSimple, UnitCaptionOfASimplePbxHasOnlyTheType) {
    page_sim sim("simple_pbx", "admin", true);
    sim.start();
    nv::navigator_page* top = nv::navigator_find_page(sim.nav(), "top");
    // Unit 2 is an ordinary number, unlike the 255 that drops the number cell on the modular PBX,
    // where unit 3 shows its number. Its absence here therefore comes from the simple PBX.
    const std::string unit = render(cfg_unit_header_add(top, sim.nav()->form.get(), "u", 2, "Unit", "analogue"));
    EXPECT_EQ(unit.find("unitnr"), std::string::npos) << unit;
    EXPECT_NE(unit.find("analogue"), std::string::npos);
}

}  // namespace
