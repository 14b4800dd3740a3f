/*
 * Tests the key template store against a real file in a scratch folder. The fixture sets the
 * folder and the key functions, then creates the store; each test loads it, works on the pool it
 * hands out and saves. Change marks steer the saving: without one no file appears, and a
 * successful save clears them. The last test checks which pool a template module is read from.
 */
#include "server/pbxmodel/pbx_btntpl.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/websrv/websrv.h"
#include "server/pbxlink/cfgp_access.h"
#include "server/pbxmodel/pbx_page_services.h"
#include "server/pbxmodel/pbx_text.h"
#include "server/pbxmodel/tests/pbx_test_support.h"

namespace fs = std::filesystem;

namespace {

// Stands in for the pages' key functions: every key function is its code
// byte and two bytes 0xFF.
pbx_page_services fake_services() {
    pbx_page_services s;
    // Puts the requested type into the first byte and ignores the other arguments, so a filled-in
    // key can be told by that byte: the tests expect 31 there.
    s.key_row = [](const cfg_pool*, int type, int, int) {
        return pbx_key_row{static_cast<uint8_t>(type), 0, {0xFF, 0xFF}};
    };
    return s;
}

struct templates : ::testing::Test {
    fs::path dir;
    void SetUp() override {
        // Process id and test name together keep tests that run at the same time out of each
        // other's folders.
        dir = fs::temp_directory_path() / ("btntpl_" + std::to_string(::getpid()) + "_" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir);
        xi_config_set("nvsock:var-dir", dir.c_str());
        pbx_set_page_services(fake_services());
        ASSERT_EQ(pbxbtntp_create("buttons.tpl"), 1);
    }
    void TearDown() override {
        pbxbtntp_free();
        pbx_clear_page_services();
        xi_config_set("nvsock:var-dir", "");
        fs::remove_all(dir);
    }
    fs::path file() const { return dir / "buttons.tpl"; }
};

TEST_F(templates, WithoutAFileEveryKeyIsEmptyAndNothingIsWritten) {
    EXPECT_EQ(pbxbtntp_load(), 0);
    cfg_pool* t = pbxbtntp_pool();
    ASSERT_TRUE(t);
    EXPECT_EQ(cfgp_element_count(t), 20 * 20 + 20 * 30);
    // cfgp_find takes the index first, then module and element, unlike cfgp_set_data: this is
    // module 148, element 29, index 19.
    const cfg_data* k = cfgp_find(t, 19, 148, 29);
    ASSERT_TRUE(k);
    EXPECT_EQ(k->length, 4);
    EXPECT_EQ(k->data()[0], 31);
    // Filling the store with empty keys must not count as a change, or the save below would write
    // a file.
    EXPECT_EQ(cfgp_is_changed(t), 0);
    pbxbtntp_save();
    EXPECT_FALSE(fs::exists(file()));
}

TEST_F(templates, LoadChangeSaveReload) {
    pbxbtntp_load();
    cfg_pool* t = pbxbtntp_pool();
    const uint8_t key[3] = {5, 21, 0};
    cfgp_set_data(t, 140, 3, 7, 3, key);
    cfgp_mark_changed(t, 140, 3, 7);
    pbxbtntp_save();
    ASSERT_TRUE(fs::exists(file()));
    EXPECT_EQ(cfgp_is_changed(t), 0);
    // Saving again without a change writes nothing.
    fs::remove(file());
    pbxbtntp_save();
    EXPECT_FALSE(fs::exists(file()));
    // The mark alone gets the file written again, although the key has not changed since; the
    // reload below needs that file.
    cfgp_mark_changed(t, 140, 3, 7);
    pbxbtntp_save();

    pbxbtntp_free();
    EXPECT_EQ(pbxbtntp_pool(), nullptr);
    pbxbtntp_create("buttons.tpl");
    EXPECT_EQ(pbxbtntp_load(), 1);
    t = pbxbtntp_pool();
    const cfg_data* k = cfgp_find(t, 7, 140, 3);
    ASSERT_TRUE(k);
    EXPECT_EQ(k->data()[0], 5);
    EXPECT_EQ(k->data()[1], 21);
    // Still 1000 elements: the reloaded key takes the place of its empty one and is not added to
    // it.
    EXPECT_EQ(cfgp_element_count(t), 20 * 20 + 20 * 30);
    EXPECT_EQ(cfgp_is_changed(t), 0);
}

TEST_F(templates, AFailedSaveKeepsTheMarksForTheNextTick) {
    pbxbtntp_load();
    cfg_pool* t = pbxbtntp_pool();
    cfgp_mark_changed(t, 148, 0, 0);
    fs::remove_all(dir);  // the folder is gone: the write fails
    pbxbtntp_save();
    EXPECT_EQ(cfgp_is_changed(t), 1);
    fs::create_directories(dir);
    // No new mark is set before this second try, so it writes only because the failed save kept
    // the old one.
    pbxbtntp_save();
    EXPECT_TRUE(fs::exists(file()));
    EXPECT_EQ(cfgp_is_changed(t), 0);
}

TEST_F(templates, TemplateModulesResolveToTheTemplatePool) {
    pbxbtntp_load();
    pool_ptr pbx = make_pool("M760", 55);
    const uint8_t other[2] = {9, 0};
    // The same address holds 9 here and 31 in the template pool, so the byte read back shows which
    // pool answered.
    cfgp_set_data(pbx.get(), 140, 0, 0, 2, other);
    cfgp_set_data(pbx.get(), 40, 0, 0, 2, other);
    EXPECT_EQ(pbxbtntp_pool_for_module(pbx.get(), 140), pbxbtntp_pool());
    EXPECT_EQ(pbxbtntp_pool_for_module(pbx.get(), 40), pbx.get());
    EXPECT_EQ(pbx_pool_byte(pbx.get(), 140, 0, 0), 31);
    EXPECT_EQ(pbx_pool_byte(pbx.get(), 40, 0, 0), 9);
    // With the store gone, module 140 falls back to the PBX pool's own element, and the byte
    // changes from 31 to 9.
    pbxbtntp_free();
    EXPECT_EQ(pbxbtntp_pool_for_module(pbx.get(), 140), pbx.get());
    EXPECT_EQ(pbx_pool_byte(pbx.get(), 140, 0, 0), 9);
}

}  // namespace
