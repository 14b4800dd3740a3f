// The DECT and service pages on the modular fixture PBX (base station 4 on
// S0 port 3, registered; an analogue system phone on port 1): the RFPI
// text, the service buttons' PBX action jobs with their three values and
// the remote flag, which a pool from a file never starts; S0 ports of a
// registered station, firmware texts and status selects that posts do not
// change; the station's port errors and delete; the S0 ports listed.
#include <gtest/gtest.h>

#include "server/cfgpages/telephony/cfg_service.h"
#include "server/cfgpages/tests/page_sim.h"
#include "server/core/session_manager.h"
#include "server/pbxmodel/pbx_info.h"
#include "server/pbxmodel/pbx_phone_ports.h"
#include "server/pbxmodel/pbx_models.h"
#include "server/pbxmodel/pbx_slots.h"
#include "server/pbxmodel/pbx_text.h"
#include "server/pbxmodel/pbx_texts.h"

using namespace cfgtest;

namespace {

TEST(DectRfpi, FiveBytesAsTwelveOctalDigits) {
    struct Case {
        std::vector<uint8_t> bytes;  // the element's bytes (its terminating zero included)
        const char* text;
    } cases[] = {
        {{0x01, 0x23, 0x45, 0x67, 0x89, 0x00}, "004432126361"},
        {{0xff, 0xff, 0xff, 0xff, 0xff, 0x00}, "777777777777"},
        {{0x80, 0x00, 0x00, 0x00, 0x07, 0x00}, "000000000000"},  // neither the top bit nor the low three
        {{0x01, 0x02, 0x03, 0x04}, "?"},
        {{}, "?"},
    };
    for (const Case& c : cases) {
        cfg_pool* pool = cfgp_new("t", "admin");
        if (!c.bytes.empty())
            cfgp_set_data(pool, 44, 4, 1, static_cast<int>(c.bytes.size()), c.bytes.data());
        cfg_binding_sub* b = cfg_binding_sub_new(pool, 44, 4, 1, 0, 0, 0);
        nv::bound_text text;
        cfg_dect_rfpi_get(b, &text, 0);
        EXPECT_EQ(text, c.text) << c.bytes.size();
        cfg_binding_free_cb(b);
        cfgp_free(pool);
    }
}

struct ServicePages : ::testing::Test {
    page_sim sim{"modular_pbx", "admin", true};
    pbx_variant_state saved = pbx_variant();
    void SetUp() override {
        sim.start();
        sim.pool()->origin_kind = ORIGIN_PBX;
        cfgp_set_remote_number(sim.pool(), "-");
    }
    void TearDown() override { pbx_variant_set(saved); }
    void edition(bool extended) {
        pbx_variant_state v = saved;
        v.extended_edition = extended ? 1 : 0;
        pbx_variant_set(v);
    }
    nv::session_object* session() { return sim.nav()->session; }
    void clear_jobs() { session()->variables.set("num_jobs", "0"); }
};

TEST_F(ServicePages, ButtonsStartTheirActionJobs) {
    edition(true);
    struct Case {
        const char* page;
        const char* button;
        const char* step;  // action, value 1, value 2 as 16-bit little-endian words
    } cases[] = {
        {"profi_service_dect", "dect_16_3_8", "job_gen 0 71 6 100003000800"},
        {"profi_service_dect", "dect_16_3_9", "job_gen 0 71 6 100003000900"},
        {"profi_service_dect", "dect_16_3_10", "job_gen 0 71 6 100003000a00"},
        {"profi_service_dect", "dect_17_3_5", "job_gen 0 71 6 110003000500"},
        {"profi_service_systel", "systel_update_1", "job_gen 0 71 6 200001000100"},
        {"profi_service_s0s", "s0_status_reset", "job_gen 0 71 6 300000000000"},
    };
    for (const Case& c : cases) {
        sim.open(c.page);
        ASSERT_EQ(sim.cur_page(), c.page);
        clear_jobs();
        sim.post({{c.button, "1"}});
        const std::string jobs = session_job_script(session());
        EXPECT_NE(jobs.find(c.step), std::string::npos) << c.button << ": " << jobs;
        EXPECT_NE(jobs.find("job_connect 1 c"), std::string::npos) << "the local PBX: " << jobs;
        EXPECT_EQ(std::string(session()->variables.get_or_empty("return_page")), c.page);
    }
    // A pool of a remote PBX connects by its dial number first.
    cfgp_set_remote_number(sim.pool(), "0991");
    clear_jobs();
    dect_action_click(sim.nav(), dect_action_value(18, 2, 8));
    const std::string remote = session_job_script(session());
    EXPECT_NE(remote.find("0991"), std::string::npos) << remote;
    EXPECT_NE(remote.find("job_gen 0 71 6 120002000800"), std::string::npos) << remote;
}

// A pool from a file starts nothing: its buttons are disabled, a crafted
// post is refused, and so is the action itself.
TEST_F(ServicePages, APoolFromAFileStartsNothing) {
    edition(true);
    sim.pool()->origin_kind = ORIGIN_FILE;
    for (const auto& [page, button] : {std::pair<const char*, const char*>{"profi_service_dect", "dect_16_3_8"},
                                       {"profi_service_systel", "systel_update_1"},
                                       {"profi_service_s0s", "s0_status_reset"}}) {
        sim.open(page);
        clear_jobs();
        auto [from, to] = sim.nav()->form->by_name.equal_range(button);
        ASSERT_NE(from, to) << button;
        EXPECT_FALSE(from->second->enabled()) << button;
        EXPECT_FALSE(find(sim.fields(), "read_group")) << "no read button for a pool from a file";
        const pool_state before = pool_snapshot(sim.pool());
        sim.post({{button, "1"}});
        EXPECT_EQ(session_job_script(session()), "") << button;
        EXPECT_EQ(sim.cur_page(), page) << "the browser stays on the page";
        EXPECT_EQ(pool_diff(before, pool_snapshot(sim.pool())), "");
    }
    for (auto click : {+[](nv::navigator* nav) { dect_action_click(nav, dect_action_value(16, 3, 8)); },
                       +[](nv::navigator* nav) { systel_update_click(nav, reinterpret_cast<void*>(1 << 16)); },
                       +[](nv::navigator* nav) { s0_status_reset_click(nav, nullptr); }}) {
        clear_jobs();
        nv::navigator_set_var(sim.nav(), "forward", "/job");
        click(sim.nav());
        EXPECT_EQ(session_job_script(session()), "");
        EXPECT_EQ(nv::navigator_var(sim.nav(), "forward"), "") << "no way to a job that was not written";
    }
    EXPECT_EQ(pbx_action_start(sim.nav(), 16, 3, 8), 0);
}

TEST_F(ServicePages, UpdateCellsOnlyInTheExtendedEdition) {
    edition(false);
    sim.open("profi_service_dect");
    EXPECT_TRUE(find(sim.fields(), "dect_16_3_8"));
    EXPECT_FALSE(find(sim.fields(), "dect_17_3_5"));
    EXPECT_TRUE(find(sim.fields(), "read_group")) << "the status read again from the PBX";
    sim.open("profi_service_systel");
    EXPECT_FALSE(find(sim.fields(), "systel_update_1"));
    edition(true);
    sim.open("profi_service_systel");
    EXPECT_TRUE(find(sim.fields(), "systel_update_1"));
    // A station without an active port is not listed.
    cfgp_set_byte(sim.pool(), 44, 3, 3, 0, 0);
    sim.open("profi_service_dect");
    EXPECT_FALSE(find(sim.fields(), "dect_16_3_8"));
}

// Disabled fields store nothing: the S0 ports of a registered station, the
// firmware texts and the status selects.
TEST_F(ServicePages, DisabledFieldsAreNotStored) {
    sim.open("profi_dect_station");
    const pool_state before = pool_snapshot(sim.pool());
    sim.post({{"cfg_44_1_3", "2"}, {"cfg_44_2_3", "1"}, {"cfg_44_5_3", "ffff"}, {"cfg_44_4_3_0", "1"}});
    sim.open("profi_service_systel");
    sim.post({{"cfg_41_28_1", "X9"}});
    sim.open("profi_service_s0s");
    sim.post({{"cfg_7_0_1", "0"}, {"cfg_7_1_1", "0"}});
    sim.open("profi_service_dect");
    sim.post({{"cfg_44_8_3", "2"}});
    EXPECT_EQ(pool_diff(before, pool_snapshot(sim.pool())), "");
}

TEST_F(ServicePages, StationPortsErrorsAndDelete) {
    sim.open("profi_dect_station");
    // Station 2: port 1 carries an ISDN device, then the same port twice.
    sim.post({{"cfg_44_1_1", "1"}});
    EXPECT_EQ(pbx_pool_byte(sim.pool(), 44, 1, 1), 1) << "stored all the same";
    std::string text = page_doc(sim.html()).text();
    EXPECT_NE(text.find(pbx_text("text_dect_s0_not_excl")), std::string::npos);
    EXPECT_EQ(text.find(pbx_text("text_dect_same_s0")), std::string::npos);
    sim.post({{"cfg_44_2_1", "1"}});
    text = page_doc(sim.html()).text();
    EXPECT_NE(text.find(pbx_text("text_dect_same_s0")), std::string::npos);

    // Deleting station 4 clears its registration; its ports can change then.
    EXPECT_FALSE(find(sim.fields(), "cfg_44_1_3")) << "a registered station keeps its ports";
    sim.post({{"ds_del_3", "1"}});
    uint8_t rfpi[5] = {1, 1, 1, 1, 1};
    cfgp_get_bytes(sim.pool(), 44, 4, 3, rfpi, 5);
    EXPECT_EQ(std::vector<uint8_t>(rfpi, rfpi + 5), std::vector<uint8_t>(5, 0));
    EXPECT_EQ(pbx_pool_byte(sim.pool(), 44, 1, 3), 255);
    EXPECT_EQ(pbx_pool_byte(sim.pool(), 44, 3, 3), 0);
    EXPECT_EQ(text_of(sim.pool(), 44, 5, 3), "");
    ASSERT_TRUE(find(sim.fields(), "cfg_44_1_3"));
    sim.post({{"cfg_44_1_3", "2"}});
    EXPECT_EQ(pbx_pool_byte(sim.pool(), 44, 1, 3), 2);
}

TEST_F(ServicePages, MulticellNeedsCapableStations) {
    cfg_pool* pool = sim.pool();
    pool->features.set("dect_multicell", "1");
    sim.open("profi_dect_station");
    ASSERT_TRUE(find(sim.fields(), "cfg_0_29_0"));
    EXPECT_EQ(page_doc(sim.html()).text().find(pbx_text("text_no_multicell")), std::string::npos);
    cfgp_set_byte(pool, 44, 1, 1, 2, 0);  // station 2 in use, not capable
    sim.open("profi_dect_station");
    EXPECT_NE(page_doc(sim.html()).text().find(pbx_text("text_no_multicell")), std::string::npos);
}

TEST_F(ServicePages, SystemPhonesAndS0PortsListed) {
    // A second system phone on the extension's other port is listed too.
    cfgp_set_byte(sim.pool(), 10, 0, 2, 22, 0);
    cfgp_set_byte(sim.pool(), 10, 13, 2, 19, 0);
    pbx_info_build_phone_ports(sim.pool());
    sim.open("profi_service_systel");
    EXPECT_TRUE(find(sim.fields(), "cfg_41_28_1"));
    EXPECT_TRUE(find(sim.fields(), "cfg_41_28_2"));
    EXPECT_FALSE(find(sim.fields(), "cfg_10_21_1"));
    sim.pool()->features.set("systel_lng", "1");
    sim.open("profi_service_systel");
    const std::vector<form_field> fields = sim.fields();
    const form_field* language = find(fields, "cfg_10_21_1");
    ASSERT_TRUE(language) << "the display language with \"systel_lng\"";
    EXPECT_EQ(language->options, (std::vector<std::string>{"0", "1", "2"}));
    sim.post({{"cfg_10_21_1", "2"}});
    EXPECT_EQ(pbx_pool_byte(sim.pool(), 10, 21, 1), 2);

    // The S0 ports by their flags: exactly 4 is left out, 4 among others not.
    sim.open("profi_service_s0s");
    const std::string units = pbx_text("cfg_s0_unit_val_0x02");
    auto count_of = [](const std::string& text, const std::string& what) {
        int n = 0;
        for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1))
            ++n;
        return n;
    };
    const int internal = count_of(page_doc(sim.html()).text(), units);
    ASSERT_GE(internal, 3);
    pbx_info_writable(sim.pool(), pbx_info_s0_port(sim.pool(), 2))->flags = 4;
    sim.open("profi_service_s0s");
    EXPECT_EQ(count_of(page_doc(sim.html()).text(), units), internal - 1);
    pbx_info_writable(sim.pool(), pbx_info_s0_port(sim.pool(), 2))->flags = 6;
    sim.open("profi_service_s0s");
    EXPECT_GE(count_of(page_doc(sim.html()).text(), "cfg_s0_unit_val_0x06") +
                  count_of(page_doc(sim.html()).text(), pbx_text("cfg_s0_unit_val_0x06")),
              1);
}

}  // namespace
