// The building-bus pages on the fixture PBX with a bus module: address
// texts, the object, scene object and actor records, adding and removing
// scene objects, and the pages through posts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "server/cfgpages/system/cfg_eib.h"
#include "server/cfgpages/tests/page_sim.h"
#include "server/pbxmodel/pbx_texts.h"

using namespace cfgtest;

namespace {

// The three parts are packed as 5, 3 and 8 bits: "1/2/3" is 1 << 11 | 2 << 8 | 3 = 0x0A03. A part
// that is too large is cut to its maximum, so "16/9/300" becomes 15/7/255. A negative, missing or
// unreadable part makes the whole address 0, which is also the value for "-".
TEST(EibAddress, GroupTexts) {
    struct {
        const char* text;
        uint16_t address;
    } cases[] = {
        {"1/2/3", 0x0A03}, {"1.2.3", 0x0A03}, {"16/9/300", 15 << 11 | 7 << 8 | 255},
        {"-", 0},          {"", 0},           {"-1/2/3", 0},
        {"1/-2/3", 0},     {"1/2", 0},        {"x/y/z", 0},
        {"0/0/1", 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(eib_group_addr_parse(c.text), c.address) << c.text;
    // Without a pool there is no object to look up, so the text is the bare address.
    EXPECT_EQ(eib_group_addr_text(nullptr, 0), "-");
    EXPECT_EQ(eib_group_addr_text(nullptr, 0x0A03), "1/2/3");
}

// Physical addresses are packed as 4, 4 and 8 bits: "1.1.20" is 1 << 12 | 1 << 8 | 20 = 0x1114.
// Unlike group addresses they accept dots alone, so "1/1/20" gives 0.
TEST(EibAddress, PhysicalTexts) {
    struct {
        const char* text;
        uint16_t address;
    } cases[] = {{"1.1.20", 0x1114}, {"1/1/20", 0}, {"16.16.300", 0xFFFF}, {"1.-1.2", 0}, {"", 0}};
    for (const auto& c : cases)
        EXPECT_EQ(eib_phys_addr_parse(c.text), c.address) << c.text;
    EXPECT_EQ(eib_phys_addr_text(0x1114), "1.1.20");
    EXPECT_EQ(eib_phys_addr_text(0), "-");
}

// The value of a field of the shown page ("<none>" without the field).
std::string value_of(page_sim& sim, const std::string& name) {
    // The fields are kept in a local because find returns a pointer into them, which is read after
    // the lookup.
    const std::vector<form_field> fields = sim.fields();
    const form_field* f = find(fields, name);
    return f ? f->value : "<none>";
}

// Reads records from the pool as raw bytes and writes them through the cell setters, so a test can
// name the exact offset at which a field must land. The helpers take module, element and index in
// that order.
struct eib_page : ::testing::Test {
    page_sim sim{"door_pbx", "admin", true};
    cfg_pool* pool = nullptr;
    void SetUp() override {
        sim.start();
        pool = sim.pool();
    }
    std::vector<uint8_t> bytes(int module, int element, int index) {
        // cfgp_find wants the index before module and element, unlike the helpers here. The bytes
        // are copied, so a vector taken earlier does not follow later changes; a missing record
        // gives an empty one.
        const cfg_data* e = cfgp_find(pool, index, module, element);
        return e ? std::vector<uint8_t>(e->data(), e->data() + e->length) : std::vector<uint8_t>{};
    }
    // Joins two bytes, low byte first, from the byte offset at. A record that is missing or too
    // short gives -1, which no stored word can equal.
    int word(int module, int element, int index, int at) {
        const std::vector<uint8_t> b = bytes(module, element, index);
        return static_cast<size_t>(at + 1) < b.size() ? b[static_cast<size_t>(at)] | b[static_cast<size_t>(at) + 1] << 8
                                                      : -1;
    }
    // The size passed is 4 whatever value points to. Texts longer than that are still stored, as
    // the name test shows, so value must be zero-terminated when it is a text.
    int set(int module, int element, int index, int sub, int param1, cfg_sub_set_fn fn, const void* value) {
        return cfg_binding_set_through(pool, module, element, index, sub, param1, 0, value, 4, fn);
    }
};

// With a pool the address is looked up among its objects and the name is added in brackets.
TEST_F(eib_page, AddressOfAnObjectNamesIt) { EXPECT_EQ(eib_group_addr_text(pool, 0x0A03), "1/2/3 (Hall)"); }

TEST_F(eib_page, SettingsThroughPosts) {
    sim.open("eib_settings");
    ASSERT_EQ(sim.cur_page(), "eib_settings");
    EXPECT_EQ(value_of(sim, "cfg_76_0_0_1"), "1.1.20");
    uint16_t before = 0;
    // The stored word and the shown text are kept from before the post, since a refused entry has
    // to leave both unchanged.
    cfgp_get_word(pool, 76, 2, 0, before, 0);
    const std::string shown = value_of(sim, "cfg_76_2_0_0");
    sim.post({{"cfg_76_0_0_1", "1.1.21"}, {"cfg_76_2_0_0", "1.2"}});
    uint16_t w = 0;
    cfgp_get_word(pool, 76, 0, 0, w, 0);
    EXPECT_EQ(w, 0x1115);
    cfgp_get_word(pool, 76, 2, 0, w, 0);
    EXPECT_EQ(w, before) << "an unreadable group address is refused: the stored one stays";
    EXPECT_EQ(value_of(sim, "cfg_76_2_0_0"), shown);
    // The parser returns 0 for "-" and for an incomplete address alike, so the setter has to tell
    // them apart: "-" clears the word, while "1.2" was refused.
    sim.post({{"cfg_76_2_0_0", "-"}});
    cfgp_get_word(pool, 76, 2, 0, w, 0);
    EXPECT_EQ(w, 0) << "\"-\" is no address";
    EXPECT_EQ(value_of(sim, "cfg_76_2_0_0"), "-");
}

// Checks where the fields of an object record land: the name from byte 4, a group address at byte
// 33 for param1 2, and a flag in bit 0 of byte 37.
TEST_F(eib_page, ObjectRecordFields) {
    const pool_state before = pool_snapshot(pool);
    const char* same = "1/2/3";
    EXPECT_EQ(set(74, 0, 0, 5, 0, eib_object_cell_set, same), 0) << "an unchanged address";
    EXPECT_EQ(pool_diff(before, pool_snapshot(pool)), "");
    EXPECT_EQ(set(74, 0, 1, 7, 2, eib_object_cell_set, "2/3/4"), 1);
    EXPECT_EQ(word(74, 0, 1, 33), 2 << 11 | 3 << 8 | 4);
    const int off = 0;
    EXPECT_EQ(set(74, 0, 1, 20, 0, eib_object_cell_set, &off), 1);
    EXPECT_EQ(bytes(74, 0, 1)[37] & 1, 0);
    EXPECT_EQ(set(74, 0, 0, 1, 0, eib_object_cell_set, "A name longer than twenty-four"), 1);
    // The name starts at byte 4 and holds 24 characters. Reading it as a zero-terminated string
    // also checks that a zero follows the cut text at byte 28.
    const std::vector<uint8_t> r = bytes(74, 0, 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.data() + 4)),
              std::string("A name longer than twenty-four").substr(0, 24));
    int slots[3], labels[3];
    // Both arrays are filled in parallel, three entries for 2 and none for 0.
    ASSERT_EQ(eib_object_slots(2, slots, labels), 3);
    EXPECT_EQ(slots[1], 2);
    EXPECT_EQ(labels[1], 5);
    EXPECT_EQ(eib_object_slots(0, slots, labels), 0);
}

TEST_F(eib_page, SceneObjectValues) {
    // Without eib_v2 a dimming value is at most 100, with the table's
    // limit (param1 1) at most 255.
    const int dim = 60;
    // Field 10 stores the type and has to come before field 12, because the type decides how the
    // value text is read: 60 takes a number, 10 takes the on text as 1 and an unknown text as 0.
    EXPECT_EQ(set(75, 5, 3, 10, 0, eib_scene_object_cell_set, &dim), 1);
    set(75, 5, 3, 12, 0, eib_scene_object_cell_set, "150");
    EXPECT_EQ(word(75, 5, 3, 2), 100);
    set(78, 0, 0, 10, 0, eib_scene_object_cell_set, &dim);
    set(78, 0, 0, 12, 1, eib_scene_object_cell_set, "300");
    EXPECT_EQ(word(78, 0, 0, 2), 255);
    const int sw = 10;
    set(78, 0, 0, 10, 0, eib_scene_object_cell_set, &sw);
    set(78, 0, 0, 12, 0, eib_scene_object_cell_set, pbx_text("text_on_val_0x01"));
    EXPECT_EQ(word(78, 0, 0, 2), 1);
    set(78, 0, 0, 12, 0, eib_scene_object_cell_set, "maybe");
    EXPECT_EQ(word(78, 0, 0, 2), 0);
}

// A scene keeps a list of up to 16 references to object records, two bytes each, and the records
// live in a shared table. Removing an object must close the gap in the list and free the record
// for another scene.
TEST_F(eib_page, SceneObjectsAddUpToSixteenAndRemovalCompacts) {
    int refs[16];
    ASSERT_EQ(eib_scene_objects(pool, 0, refs), 1);
    // The fixture scene already has one object, so fifteen additions fill it. Odd n adds type 10,
    // which makes the object at position 1 a 10.
    for (int n = 1; n < 16; ++n)
        ASSERT_TRUE(eib_scene_object_add(pool, 0, n % 2 ? 10 : 60)) << n;
    EXPECT_FALSE(eib_scene_object_add(pool, 0, 10)) << "a 17th object";
    ASSERT_EQ(eib_scene_objects(pool, 0, refs), 16);
    const int second = refs[1], third = refs[2];
    EXPECT_EQ(word(78, 0, second, 0), 10);
    ASSERT_TRUE(eib_scene_object_remove(pool, 0, 1));
    ASSERT_EQ(eib_scene_objects(pool, 0, refs), 15);
    EXPECT_EQ(refs[1], third);
    // Slot 15 starts at byte 15 * 2 = 30, and 0xFFFF marks it as empty after the later references
    // moved up by one.
    EXPECT_EQ(word(75, 2, 0, 30), 0xFFFF) << "the freed last slot";
    EXPECT_EQ(word(78, 0, second, 0), 0) << "the record is free again";
    EXPECT_TRUE(eib_scene_object_add(pool, 1, 10));
    ASSERT_EQ(eib_scene_objects(pool, 1, refs), 1);
    EXPECT_EQ(refs[0], second) << "the first free record";
}

TEST_F(eib_page, ScenesPageAddsAndRemovesObjects) {
    sim.open("eib_scenes");
    ASSERT_EQ(sim.cur_page(), "eib_scenes");
    sim.post({{"eib_scene_expander_0", "1"}});
    ASSERT_NE(find(sim.fields(), "eib_scene_new_0"), nullptr);
    EXPECT_EQ(value_of(sim, "cfg_78_0_0_11"), "1/2/3 (Hall)");
    const pool_state before = pool_snapshot(pool);
    // A post without changes still sends the shown values back, among them "1/2/3 (Hall)", so the
    // setters must read their own display text without storing anything new.
    sim.post({});
    EXPECT_EQ(pool_diff(before, pool_snapshot(pool)), "") << "the scene table posted back unchanged";
    sim.post({{"eib_scene_new_0", "60"}});
    int refs[16];
    ASSERT_EQ(eib_scene_objects(pool, 0, refs), 2);
    EXPECT_EQ(word(78, 0, refs[1], 0), 60);
    // A dimming value entered in the table goes up to 255.
    const std::string value = "cfg_78_0_" + std::to_string(refs[1]) + "_12";
    ASSERT_NE(find(sim.fields(), value), nullptr);
    sim.post({{value, "300"}});
    EXPECT_EQ(word(78, 0, refs[1], 2), 255);
    // The delete button is named by scene and position, the value field by record index. After
    // position 0 is removed, the same field name still reaches the remaining object although it
    // moved up a row.
    sim.post({{"eib_scene_del_0_0", "1"}});
    ASSERT_EQ(eib_scene_objects(pool, 0, refs), 1);
    EXPECT_EQ(word(78, 0, refs[0], 0), 60);
    EXPECT_EQ(value_of(sim, value), "255%") << "the remaining object in the first row";
}

TEST_F(eib_page, FullSceneOffersNoNewObjectUntilOneIsRemoved) {
    // Fifteen additions to the fixture's one object reach the limit of 16, at which the page drops
    // the field for a new one.
    for (int n = 1; n < 16; ++n)
        ASSERT_TRUE(eib_scene_object_add(pool, 0, 10));
    sim.open("eib_scenes");
    sim.post({{"eib_scene_expander_0", "1"}});
    EXPECT_EQ(find(sim.fields(), "eib_scene_new_0"), nullptr);
    ASSERT_NE(find(sim.fields(), "eib_scene_del_0_15"), nullptr);
    sim.post({{"eib_scene_del_0_15", "1"}});
    int refs[16];
    EXPECT_EQ(eib_scene_objects(pool, 0, refs), 15);
    EXPECT_NE(find(sim.fields(), "eib_scene_new_0"), nullptr);
}

TEST_F(eib_page, ActorsTableStoresEachColumnInItsField) {
    sim.open("eib_actors");
    ASSERT_EQ(sim.cur_page(), "eib_actors");
    // The column numbers do not follow the record layout: column 0 is at byte 0, 1 at byte 25, 3
    // at byte 29 and 5 at byte 33. A mix-up of columns would show as a value at the wrong offset.
    sim.post({{"cfg_79_0_2_0", "Door"}, {"cfg_79_0_2_1", "1/2/3"}, {"cfg_79_0_2_5", "1"}, {"cfg_79_0_2_3", "3"}});
    const std::vector<uint8_t> r = bytes(79, 0, 2);
    // The last word read starts at byte 33 and ends at byte 34, so 35 bytes are needed.
    ASSERT_GE(r.size(), 35u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.data())), "Door");
    EXPECT_EQ(word(79, 0, 2, 25), 0x0A03);
    EXPECT_EQ(word(79, 0, 2, 33), 1) << "the trigger";
    EXPECT_EQ(word(79, 0, 2, 29), 3) << "the function";
    EXPECT_EQ(find(sim.fields(), "cfg_79_0_2_2"), nullptr) << "no active flag for function 3";
    EXPECT_EQ(value_of(sim, "cfg_79_0_2_1"), "1/2/3 (Hall)");
    sim.post({{"cfg_79_0_2_3", "1"}});
    EXPECT_NE(find(sim.fields(), "cfg_79_0_2_2"), nullptr);
    EXPECT_NE(find(sim.fields(), "cfg_79_0_2_4"), nullptr) << "a scene parameter";
}

// A parameter has a meaning only together with its function, so a new function resets it to 0.
// Setting the same function again must return 0 and keep the 5, or an unchanged post would lose
// it.
TEST_F(eib_page, ActorFunctionChangeClearsTheParameter) {
    const int scene = 1, param = 5, timer = 2;
    set(79, 0, 3, 3, 0, eib_actor_cell_set, &scene);
    set(79, 0, 3, 4, 0, eib_actor_cell_set, &param);
    EXPECT_EQ(word(79, 0, 3, 31), 5);
    EXPECT_EQ(set(79, 0, 3, 3, 0, eib_actor_cell_set, &scene), 0) << "the same function";
    EXPECT_EQ(word(79, 0, 3, 31), 5);
    set(79, 0, 3, 3, 0, eib_actor_cell_set, &timer);
    EXPECT_EQ(word(79, 0, 3, 29), 2);
    EXPECT_EQ(word(79, 0, 3, 31), 0);
    sim.open("eib_actors");
    ASSERT_EQ(sim.cur_page(), "eib_actors");
    EXPECT_NE(find(sim.fields(), "cfg_79_0_3_4"), nullptr) << "a timer group parameter";
    EXPECT_EQ(find(sim.fields(), "cfg_79_0_0_4"), nullptr) << "no parameter without a function";
}

}  // namespace
