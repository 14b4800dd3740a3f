/*
 * Checks who may read or write which pool element. Deriving the features installs
 * pbx_info_check_element as the pool's hook; the first test sends a table of accounts and
 * addresses through that hook, the second calls the function directly. For the elements tied to an
 * extension, the index is turned into an extension number and looked up in the account's phone
 * right. That conversion depends on the pool's format and on whether it is loaded, so both tests
 * build pools of different formats.
 */
#include <gtest/gtest.h>

#include "platform/sfl/sfl_console.h"
#include "server/pbxlink/cfgp_access.h"
#include "server/pbxmodel/pbx_info.h"
#include "server/pbxmodel/tests/pbx_test_support.h"

namespace {

class PbxCheck : public ::testing::Test {
protected:
    void SetUp() override {
        sfl_console_redirect([](std::string_view) {});
        set_variant(1, 0, 0, 0);
    }
    void TearDown() override {
        sfl_console_redirect({});
        pbx_variant_set(pbx_variant_state{});
    }
};

// These are the mode values the check receives, with 0 for writing.
enum { WRITE = 0, READ = 1 };

TEST_F(PbxCheck, ElementCheckTable) {
    // A format-55 pool: extension slot i has the number 10 + i until the pool
    // is loaded, so slot 11 is extension 21.
    pool_ptr pool = make_pool("M760", 55);
    // Has to come before the loop: cfgp_call_hook reaches the check through the hook set here.
    pbx_set_features(pool.get());
    ASSERT_EQ(pool->check_hook, &pbx_info_check_element);

    // Made without the admin right, yet the table expects administrator results: the name is
    // enough. The account "boss" has an ordinary name and gets there by the right.
    nv::user_object admin = make_account("admin", false);
    nv::user_object boss = make_account("boss", true);
    nv::user_object internal = make_account("#cron", false);
    // The right lists extensions between # signs. In this pool slot 11 gives 10 + 11 = 21 and slot
    // 12 gives 22, both listed, so writing is allowed; slot 13 gives 23 and is refused.
    nv::user_object user = make_account("anna", false, "#21#22#");
    nv::user_object stranger = make_account("bert", false);

    struct Case {
        const nv::user_object* who;
        int mode, module, element, index;
        int expected;
    } cases[] = {
        {nullptr, READ, 0, 0, 0, 0},
        {nullptr, WRITE, 0, 0, 0, 0},
        // administrators: everything but writing module 51 elements 0 and 1
        {&admin, WRITE, 51, 0, 0, 0},
        {&admin, WRITE, 51, 1, 0, 0},
        {&admin, READ, 51, 0, 0, 1},
        {&admin, WRITE, 51, 2, 0, 1},
        {&boss, WRITE, 55, 0, 0, 1},
        {&boss, WRITE, 1, 3, 0, 1},
        {&admin, WRITE, 50, 4, 99, 1},
        // the server's internal senders count as administrators
        {&internal, WRITE, 57, 1, 0, 1},
        {&internal, WRITE, 51, 0, 0, 0},
        // ordinary users: read, but not write, ordinary elements
        {&user, READ, 0, 5, 0, 1},
        {&user, WRITE, 0, 5, 0, 0},
        {&user, WRITE, 51, 0, 0, 0},
        // ... never the protected elements
        {&user, READ, 1, 0, 0, 0},
        {&user, READ, 1, 3, 0, 0},
        {&user, READ, 1, 1, 0, 1},
        {&user, READ, 3, 0, 0, 0},
        {&user, READ, 17, 0, 0, 0},
        {&user, READ, 68, 0, 0, 0},
        {&user, READ, 68, 1, 0, 1},
        {&user, READ, 55, 9, 0, 0},
        {&user, READ, 59, 0, 3, 0},
        {&user, WRITE, 56, 0, 0, 0},
        {&user, READ, 54, 0, 0, 1},
        {&user, READ, 60, 0, 0, 1},
        // ... and the check-in and wake-up settings of their own extensions only
        {&user, READ, 50, 4, 11, 1},
        {&user, WRITE, 50, 4, 11, 1},
        {&user, WRITE, 50, 5, 12, 1},
        {&user, WRITE, 50, 6, 12, 1},
        {&user, WRITE, 50, 6, 13, 0},
        {&user, WRITE, 50, 7, 11, 0},
        {&user, WRITE, 50, 3, 11, 0},
        {&user, READ, 50, 6, 40, 1},
        {&stranger, WRITE, 50, 4, 11, 0},
        {&stranger, READ, 50, 4, 11, 1},
    };
    for (const Case& c : cases) {
        // A row without an account passes null, which as_user cannot produce because it takes a
        // reference; such calls are refused for reading and writing alike.
        const user_object* u = c.who ? as_user(*c.who) : nullptr;
        EXPECT_EQ(cfgp_call_hook(pool.get(), u, c.mode, c.module, c.element, c.index), c.expected)
            << (c.who ? c.who->name : "(none)") << " mode " << c.mode << " " << c.module << "/" << c.element << "/"
            << c.index;
    }
}

TEST_F(PbxCheck, PhoneRightFollowsTheNumberPlan) {
    nv::user_object user = make_account("anna", false, "#214#");
    pool_ptr pool = make_pool("M760", 61);
    cfgp_set_string(pool.get(), 15, 1, 4, "214", 0);
    // Marks the pool as loaded so that slot 4 counts with its stored number 214; the rule for
    // unloaded pools would make it 10 + 4 = 14, which the account does not have.
    pool->loaded = 1;
    pbx_set_features(pool.get());
    EXPECT_EQ(pbx_info_check_element(pool.get(), as_user(user), WRITE, 50, 5, 4), 1);
    EXPECT_EQ(pbx_info_check_element(pool.get(), as_user(user), WRITE, 50, 5, 3), 0);
    // Slots without a number never match.
    nv::user_object zero = make_account("zero", false, "#0#");
    EXPECT_EQ(pbx_info_check_element(pool.get(), as_user(zero), WRITE, 50, 5, 3), 0);

    // Formats below 48: slot i is extension i + 11, so extension 21 is slot 10
    // (and slot 21 is extension 32).
    pool_ptr old = make_pool("M760", 45);
    pbx_set_features(old.get());
    nv::user_object own = make_account("own", false, "#21#");
    // Elements 4 to 6 share one rule: slot 10 is 10 + 11 = 21 and matches the right, while slot 21
    // is 32 and does not. Taking the slot itself for the extension would turn both results round.
    for (int element = 4; element <= 6; ++element) {
        EXPECT_EQ(pbx_info_check_element(old.get(), as_user(own), WRITE, 50, element, 10), 1) << element;
        EXPECT_EQ(pbx_info_check_element(old.get(), as_user(own), WRITE, 50, element, 21), 0) << element;
    }
    // A slot far up the range must be refused as well; by the same sum it would be 136, not 21.
    EXPECT_EQ(pbx_info_check_element(old.get(), as_user(own), WRITE, 50, 4, 125), 0);
}

}  // namespace
