#include <gtest/gtest.h>

#include <string>

#include "server/core/login_limit.h"
#include "server/core/session_manager.h"
#include "server/core/users.h"

using namespace nv;

namespace {

class LoginLimit : public ::testing::Test {
 protected:
  void SetUp() override {
    login_limit_reset();
    session_set_clock([this] { return now; });
  }
  void TearDown() override {
    login_limit_reset();
    session_set_clock(nullptr);
  }
  void fail(const char* address, const char* account, int times) {
    for (int i = 0; i < times; ++i) login_limit_failed(address, account);
  }
  std::time_t now = 1'700'000'000;
};

// Failures lock one account at one address; other accounts and addresses
// go on until the address as a whole reaches its higher cap.
TEST_F(LoginLimit, CountsPerAccountAndPerAddress) {
  fail("10.0.0.1", "bob", login_limit_failures);
  EXPECT_FALSE(login_limit_allowed("10.0.0.1", "bob"));
  EXPECT_TRUE(login_limit_allowed("10.0.0.1", "carol"));
  EXPECT_TRUE(login_limit_allowed("10.0.0.2", "bob"));
  // Guessing at many accounts from one address stops at the address's cap.
  for (int i = login_limit_failures; i < login_limit_address_failures; ++i) {
    std::string name = "u" + std::to_string(i);
    ASSERT_TRUE(login_limit_allowed("10.0.0.1", name)) << i;
    login_limit_failed("10.0.0.1", name);
  }
  EXPECT_FALSE(login_limit_allowed("10.0.0.1", "carol"));
  EXPECT_TRUE(login_limit_allowed("10.0.0.2", "carol"));
  now += login_limit_window_s;
  EXPECT_TRUE(login_limit_allowed("10.0.0.1", "bob"));
  EXPECT_TRUE(login_limit_allowed("10.0.0.1", "carol"));
}

// A success clears its own account's count only: one known account gives
// no further guesses at another.
TEST_F(LoginLimit, SuccessClearsOnlyItsOwnAccount) {
  fail("10.0.0.1", "bob", login_limit_failures);
  fail("10.0.0.1", "carol", login_limit_failures - 1);
  login_limit_succeeded("10.0.0.1", "dave");
  EXPECT_FALSE(login_limit_allowed("10.0.0.1", "bob"));
  login_limit_failed("10.0.0.1", "carol");
  EXPECT_FALSE(login_limit_allowed("10.0.0.1", "carol"));
  login_limit_succeeded("10.0.0.1", "carol");
  EXPECT_TRUE(login_limit_allowed("10.0.0.1", "carol"));
  EXPECT_FALSE(login_limit_allowed("10.0.0.1", "bob"));
}

// A session's password check goes through the limiter; a session that
// passed stays open without it, even while its account is blocked, and
// setting "user" and "password" alone logs nothing in.
TEST_F(LoginLimit, SessionsAreLoggedInOnlyByACountedCheck) {
  auto users = user_list_new("");
  user_set_password(*user_list_add(*users, "bob", nullptr), "bobpw");
  user_set_password(*user_list_add(*users, "carol", nullptr), "bobpw");
  auto manager = session_manager_new();
  manager->users = users.get();
  session_object* open = session_create(*manager);
  open->variables.set("user", "bob");
  open->variables.set("password", "bobpw");
  EXPECT_EQ(session_user(*users, *open), nullptr);
  bool fresh = false;
  ASSERT_NE(session_login(*users, *open, "10.0.0.1", &fresh), nullptr);
  EXPECT_TRUE(fresh);
  EXPECT_NE(session_user(*users, *open), nullptr);

  session_object* guess = session_create(*manager);
  guess->variables.set("user", "bob");
  for (int i = 0; i < login_limit_failures; ++i) {
    guess->variables.set("password", "guess" + std::to_string(i));
    EXPECT_EQ(session_login(*users, *guess, "10.0.0.1"), nullptr);
  }
  guess->variables.set("password", "bobpw");
  EXPECT_EQ(session_login(*users, *guess, "10.0.0.1"), nullptr);  // blocked: not even checked
  EXPECT_EQ(session_user(*users, *guess), nullptr);
  ASSERT_NE(session_login(*users, *open, "10.0.0.1", &fresh), nullptr);  // the open one goes on
  EXPECT_FALSE(fresh);
  // Another name in the variables is another login, checked anew (even
  // with a password that would pass).
  open->variables.set("user", "carol");
  EXPECT_EQ(session_user(*users, *open), nullptr);
}

// Requests with USER and PWD from one address share one short-lived
// session per user; reached by its id it becomes an ordinary session.
TEST_F(LoginLimit, CredentialRequestsShareOneShortSession) {
  auto manager = session_manager_new();
  session_object* a = session_for_credentials(*manager, "10.0.0.1", "bob");
  ASSERT_NE(a, nullptr);
  std::string id = a->id;
  EXPECT_LE(a->lifetime, now + session_credential_lifetime_s);
  session_touch(*a);
  EXPECT_LE(a->lifetime, now + session_credential_lifetime_s);
  EXPECT_EQ(session_for_credentials(*manager, "10.0.0.1", "bob")->id, id);
  EXPECT_NE(session_for_credentials(*manager, "10.0.0.2", "bob")->id, id);
  EXPECT_NE(session_for_credentials(*manager, "10.0.0.1", "carol")->id, id);
  EXPECT_EQ(manager->sessions.size(), 3u);
  session_remove(*manager, id);
  EXPECT_NE(session_for_credentials(*manager, "10.0.0.1", "bob")->id, id);
  now += session_credential_lifetime_s;
  session_sweep(*manager);
  EXPECT_EQ(manager->sessions.size(), 0u);
  EXPECT_TRUE(manager->by_credentials.empty());
  session_object* kept = session_for_credentials(*manager, "10.0.0.1", "bob");
  session_keep(*manager, *kept);
  EXPECT_FALSE(kept->short_lived);
  session_touch(*kept);
  EXPECT_EQ(kept->lifetime, now + session_lifetime_s);
  EXPECT_NE(session_for_credentials(*manager, "10.0.0.1", "bob"), kept);
}

// A renewed session keeps its variables, tasks and login under a new id;
// the old id is gone.
TEST_F(LoginLimit, RenewedSessionMovesEverythingToANewId) {
  auto manager = session_manager_new();
  session_object* s = session_create(*manager);
  s->variables.set("user", "bob");
  s->login_user = "bob";
  session_set_task(*s, "app", new int(7), 1, [](void* p) { delete static_cast<int*>(p); });
  std::string old = s->id;
  session_object* renewed = session_renew(*manager, *s);
  ASSERT_NE(renewed, nullptr);
  EXPECT_NE(renewed->id, old);
  EXPECT_EQ(session_find(*manager, old), nullptr);
  EXPECT_EQ(session_find(*manager, renewed->id), renewed);
  EXPECT_STREQ(renewed->variables.get("user"), "bob");
  EXPECT_EQ(renewed->login_user, "bob");
  auto* task = static_cast<int*>(session_get_task(*renewed, "app", 1));
  ASSERT_NE(task, nullptr);
  EXPECT_EQ(*task, 7);
  EXPECT_EQ(manager->sessions.size(), 1u);
}

}  // namespace
