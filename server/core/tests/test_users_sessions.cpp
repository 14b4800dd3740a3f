/*
 * Drives the user list and the session manager through their free functions and checks the state
 * they leave behind. Tests that need a users file put it in a folder of their own; the others use
 * a list that is not saved or loaded. Session tests run on a hand-moved clock, so expiry, idle
 * times and clock glitches are reached by adding to one number and then sweeping. Sweeps have to
 * stay less than ten minutes apart in those tests, because a longer gap renews sessions instead of
 * ending them. Ids are copied as strings wherever a later call may remove the session behind a
 * pointer.
 */
#include <gtest/gtest.h>

#include <thread>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "server/core/session_manager.h"
#include "server/core/tests/temp_dir.h"
#include "server/core/text_log.h"
#include "server/core/users.h"
#include "server/core/utilities.h"

using namespace nv;

namespace {

// The process id and the test name go into the folder name, so parallel runs and different tests
// do not share files. Works only while a test is running, since current_test_info() is null
// otherwise. Two calls with the same name in one test give the same path.
std::string temp_file(const char* name) {
  auto dir = std::filesystem::temp_directory_path() / ("nv_users_" + std::to_string(getpid()) + "_" +
                                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
  std::filesystem::create_directories(dir);
  return (dir / name).string();
}

// The temporary stream is destroyed at the end of the statement, which flushes and closes the file
// before the next call reads it. Earlier content is replaced.
void write_file(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

// A file that cannot be opened gives an empty string instead of an error, so a check that some
// text is absent needs a companion check that other text is present.
std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(Users, OldFileLoadsAndSaveStoresHashesOnly) {
  std::string path = temp_file("users.xml");
  // Old-format input: the account and the right are both called root, root has two password
  // elements, bob has an unscrambled password first, and the third user has no name.
  write_file(path,
             "<?xml version=\"1.0\"?>\n<users>\n"
             "<user><name>root</name><xpassword>" +
                 password_scramble("secret") +
                 "</xpassword><password>other</password><number>4</number>"
                 "<right name=\"root\">1</right></user>\n"
                 "<user><name>bob</name><password>plain</password><xpassword>" +
                 password_scramble("x") +
                 "</xpassword><full_name>Bob B</full_name><user_id>123</user_id>"
                 "<right name=\"phone\">#21#22#</right><setting key=\"app:g:k\">v</setting></user>\n"
                 "<user><full_name>nameless</full_name></user>\n"
                 "</users>\n");
  auto list = user_list_new(path);
  ASSERT_TRUE(user_list_load(*list));
  // Three user elements are in the file; the nameless one is dropped, and loading still succeeds.
  EXPECT_EQ(list->users.count(), 2u);
  // The load renames the account root to admin, and the right root likewise, so both are looked up
  // under the new name.
  user_object* admin = user_list_find(*list, "admin");
  ASSERT_NE(admin, nullptr);
  EXPECT_TRUE(admin->rights.contains("admin"));
  EXPECT_NE(user_list_login(*list, "admin", "secret"), nullptr);  // first password element wins
  EXPECT_EQ(user_list_login(*list, "admin", "other"), nullptr);
  // The file holds a single number, 4 for root, and none for bob; the highest number after the
  // load is one more than that.
  EXPECT_EQ(list->highest_number, 5);
  user_object* bob = user_list_find(*list, "bob");
  ASSERT_NE(bob, nullptr);
  EXPECT_EQ(bob->id, "123");
  EXPECT_EQ(*bob->full_name, "Bob B");
  EXPECT_NE(user_list_login(*list, "bob", "plain"), nullptr);
  EXPECT_EQ(user_list_find_by_id(*list, "123"), bob);

  // Saving goes to the path the list was made with, so it replaces the old-format file just
  // loaded.
  ASSERT_TRUE(user_list_save(*list));
  std::string saved = read_file(path);
  EXPECT_EQ(saved.find("xpassword"), std::string::npos);
  EXPECT_EQ(saved.find("plain"), std::string::npos);
  // The scrambled form must be gone as well, not just moved under another element name.
  EXPECT_EQ(saved.find(password_scramble("secret")), std::string::npos);
  // Also proves that the file was read at all, without which the absence checks above would pass
  // on an empty string.
  EXPECT_NE(saved.find("<password_hash>$argon2id$"), std::string::npos);

  // A second list built from the saved file shows that the stored hashes alone are enough to log
  // in with the original passwords, and that settings survive the round trip.
  auto again = user_list_new(path);
  ASSERT_TRUE(user_list_load(*again));
  EXPECT_NE(user_list_login(*again, "bob", "plain"), nullptr);
  EXPECT_NE(user_list_login(*again, "admin", "secret"), nullptr);
  EXPECT_STREQ(user_list_find(*again, "bob")->settings.get("app:g:k"), "v");
}

TEST(Users, MalformedOrMissingFileLeavesListAsItWas) {
  std::string path = temp_file("users.xml");
  auto list = user_list_new(path);
  // An account that exists only in memory; it makes a failed load that clears the list visible.
  user_list_add(*list, "keep", nullptr);
  EXPECT_FALSE(user_list_load(*list));
  // The user element is left open, so parsing fails after a name has already been seen. The count
  // of 1 below shows that x was not added and keep was not dropped.
  write_file(path, "<users><user><name>x</name></users>");
  EXPECT_FALSE(user_list_load(*list));
  EXPECT_EQ(list->users.count(), 1u);
  EXPECT_FALSE(user_list_load(*user_list_new("")));
}

// The first-use account without a password takes its first one once, saved
// at once; every other account (also one without a password) and a second
// attempt are refused.
TEST(Users, FirstPasswordOnlyForTheFirstUseAccount) {
  std::string path = temp_file("users.xml");
  auto list = user_list_new(path);
  user_list_add(*list, "admin", "Administrator");
  user_object* eva = user_list_add(*list, "eva", nullptr);
  user_set_password(*eva, "old");
  user_list_add(*list, "nopw", nullptr);
  EXPECT_FALSE(user_list_needs_first_password(*list, "admin"));  // not marked
  // Naming the account is what opens the first-password path. Both admin and nopw lack a password,
  // and only this field tells them apart.
  list->first_use_account = "admin";
  EXPECT_FALSE(user_list_needs_first_password(*list, "nopw"));
  EXPECT_FALSE(user_list_first_password(*list, "nopw", "mine"));
  EXPECT_TRUE(user_list_needs_first_password(*list, "admin"));
  EXPECT_FALSE(user_list_needs_first_password(*list, "eva"));
  EXPECT_FALSE(user_list_needs_first_password(*list, "nobody"));
  EXPECT_EQ(user_list_login(*list, "admin", ""), nullptr);
  EXPECT_FALSE(user_list_first_password(*list, "admin", ""));
  EXPECT_FALSE(user_list_first_password(*list, "eva", "taken"));
  EXPECT_TRUE(user_list_first_password(*list, "admin", "first"));
  EXPECT_FALSE(user_list_first_password(*list, "admin", "second"));
  // There is no call to user_list_save in this test, so a successful login from a fresh list
  // proves that setting the first password wrote the file itself.
  auto again = user_list_new(path);
  ASSERT_TRUE(user_list_load(*again));
  EXPECT_NE(user_list_login(*again, "admin", "first"), nullptr);
  EXPECT_FALSE(user_list_needs_first_password(*again, "admin"));
  // Not saved, not set: a folder that cannot hold the file.
  auto unsaved = user_list_new(temp_file("missing-folder") + "/x/users.xml");
  user_list_add(*unsaved, "admin", nullptr);
  unsaved->first_use_account = "admin";
  // The save fails because temp_file creates only the test's own folder, not missing-folder/x
  // below it. The password has to be taken back in that case, or the account would count as set up
  // in memory while the file knows nothing of it.
  EXPECT_FALSE(user_list_first_password(*unsaved, "admin", "first"));
  EXPECT_TRUE(user_list_needs_first_password(*unsaved, "admin"));
}

TEST(Users, LoginRules) {
  auto list = user_list_new("");
  user_object* fresh = user_list_add(*list, "fresh", nullptr);
  user_object* empty = user_list_add(*list, "empty", nullptr);
  user_set_password(*empty, "");
  EXPECT_EQ(user_list_login(*list, "fresh", ""), nullptr);  // password never set
  EXPECT_EQ(user_list_login(*list, "empty", nullptr), empty);
  EXPECT_EQ(user_list_login(*list, "empty", "x"), nullptr);
  EXPECT_EQ(user_list_login(*list, nullptr, ""), nullptr);
  EXPECT_EQ(user_list_login(*list, "nobody", ""), nullptr);
  // "#ldap" may exist, but logs in only through the LDAP bind.
  user_object* ldap = user_list_add(*list, "#ldap", nullptr);
  ASSERT_NE(ldap, nullptr);
  EXPECT_EQ(user_list_login_ldap(*list, "#ldap", ""), nullptr);  // no password set yet
  user_set_password(*ldap, "");
  EXPECT_EQ(user_list_login(*list, "#ldap", ""), nullptr);
  EXPECT_EQ(user_list_login_ldap(*list, "#ldap", ""), ldap);
  EXPECT_EQ(user_list_login_ldap(*list, "#ldap", "x"), nullptr);
  // The variant that reads name and password from a property list has to refuse this account too,
  // just as the direct login does.
  prop_list ldap_vars;
  ldap_vars.set("user", "#ldap");
  ldap_vars.set("password", "");
  EXPECT_EQ(user_list_login_params(*list, ldap_vars), nullptr);
  // The whole password counts: with 40 characters set, the first 31 must not log in. A hash or
  // comparison cut at a fixed length would accept both.
  std::string long_password(40, 'p');
  user_set_password(*fresh, long_password.c_str());
  EXPECT_EQ(user_list_login(*list, "fresh", long_password.c_str()), fresh);
  EXPECT_EQ(user_list_login(*list, "fresh", long_password.substr(0, 31).c_str()), nullptr);
  prop_list vars;
  vars.set("user", "fresh");
  vars.set("password", long_password);
  EXPECT_EQ(user_list_login_params(*list, vars), fresh);
}

TEST(Users, RightsTable) {
  user_object user("u", nullptr), admin_right("a", nullptr), admin_name("admin", nullptr);
  // A right with several values is stored with a # on both sides of each. That is why 21 and 22
  // match but 2 does not, though the character 2 occurs in the text.
  user.rights.set("phone", "#21#22#");
  // The value is 0 on purpose: having the admin right is enough, whatever it is set to.
  admin_right.rights.set("admin", "0");
  struct Case {
    const user_object* account;
    const char* right;
    const char* value;
    bool expected;
  } cases[] = {
      {&user, "phone", "2", false}, {&user, "phone", "21", true},       {&user, "phone", "22", true},
      {&user, "bill", "21", false}, {&admin_right, "phone", "2", true}, {&admin_name, "pb", "1", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(user_has_right(*c.account, c.right, c.value), c.expected) << c.account->name << " " << c.right;
  }
  EXPECT_TRUE(user_has_right_int(user, "phone", 21));
  // For an administrator, a right that is not stored comes back as a non-null string, while an
  // ordinary account gets null. Callers can therefore tell "allowed" from "not there".
  EXPECT_STREQ(user_get_right(admin_right, "bill"), "");
  EXPECT_EQ(user_get_right(user, "bill"), nullptr);
  EXPECT_STREQ(user_get_right(user, "phone"), "#21#22#");
  // This account has no rights set; the name admin alone makes it an administrator.
  EXPECT_TRUE(user_is_admin(admin_name));
  EXPECT_FALSE(user_is_admin(user));
  // Looks only at the stored value and skips the administrator shortcut, so it is false here
  // although user_has_right is true for the same account, right and value.
  EXPECT_FALSE(user_right_contains(admin_right, "phone", "2"));
}

TEST(Users, NumbersSortingRenameAndInternalNames) {
  auto list = user_list_new("");
  user_object* a = user_list_add(*list, "alice", nullptr);
  user_object* b = user_list_add(*list, "Bob", nullptr);
  EXPECT_EQ(a->number, b->number);  // no sorted list built in between
  user_list_add(*list, "admin", nullptr);
  user_list_add(*list, "carol", nullptr);
  auto sorted = user_list_sorted(*list);
  std::vector<std::string> names;
  for (auto* u : sorted) names.push_back(u->name);
  // Accounts with equal numbers come in descending name order, ignoring case. A case-sensitive
  // order would put Bob last, since capital letters sort before small ones.
  EXPECT_EQ(names, (std::vector<std::string>{"carol", "Bob", "alice", "admin"}));
  // Four accounts were added, yet the highest number is 1: it does not count accounts.
  EXPECT_EQ(list->highest_number, 1);

  // Names starting with # are reserved, so adding and renaming both refuse them here; "#ldap" in
  // LoginRules is an accepted exception for adding.
  EXPECT_EQ(user_list_add(*list, "#internal", nullptr), nullptr);
  user_object* carol = user_list_find(*list, "carol");
  EXPECT_FALSE(user_list_rename(*list, *carol, "#x"));
  // A rename to the name the account already has is refused, not treated as a success without
  // effect.
  EXPECT_FALSE(user_list_rename(*list, *carol, "carol"));
  EXPECT_FALSE(user_list_rename(*list, *carol, nullptr));
  EXPECT_TRUE(user_list_rename(*list, *carol, "dave"));
  EXPECT_EQ(user_list_find(*list, "carol"), nullptr);
  ASSERT_NE(user_list_find(*list, "dave"), nullptr);
  // Setting the flag only marks the account; user_list_purge does the removal, which brings the
  // four accounts down to three.
  user_list_find(*list, "dave")->deleted = true;
  user_list_purge(*list);
  EXPECT_EQ(user_list_find(*list, "dave"), nullptr);
  EXPECT_EQ(list->users.count(), 3u);
}

// Replaces the session clock for each test. The installed function captures the fixture, so it
// must be taken out again in TearDown, or it would refer to a destroyed object in the next test.
class Sessions : public ::testing::Test {
 protected:
  void SetUp() override {
    session_set_clock([this] { return now; });
  }
  void TearDown() override { session_set_clock(nullptr); }
  // Read anew on each clock call, so assigning to it moves time at once. Only differences from
  // this start value matter to the tests.
  std::time_t now = 1'700'000'000;
};

TEST_F(Sessions, UnauthorisedExpireAfter30sAuthorisedAfter7200s) {
  auto users = user_list_new("");
  user_set_password(*user_list_add(*users, "u", nullptr), "pw");
  auto manager = session_manager_new();
  // The manager gets a plain pointer and does not own the list, so the list has to outlive its use
  // there.
  manager->users = users.get();
  session_object* anon = session_create(*manager);
  session_object* auth = session_create(*manager);
  ASSERT_NE(anon, nullptr);
  ASSERT_EQ(anon->id.size(), 32u);
  EXPECT_NE(anon->id, auth->id);
  // Copied now because the sweeps free the sessions, after which anon and auth must not be used.
  std::string anon_id = anon->id, auth_id = auth->id;
  // session_login takes the name and password from these session variables, so they have to be set
  // first.
  auth->variables.set("user", "u");
  auth->variables.set("password", "pw");
  ASSERT_NE(session_login(*users, *auth, "10.0.0.1"), nullptr);

  // Exactly 30 s is already enough: a session ends when the clock reaches its lifetime, not one
  // second later.
  now += 30;
  session_sweep(*manager);
  EXPECT_EQ(session_find(*manager, anon_id), nullptr);
  ASSERT_NE(session_find(*manager, auth_id), nullptr);
  // 11 steps of 599 s plus the first 30 s make 6619 s, still below the 7200 s of a logged-in
  // session.
  for (int i = 0; i < 11; ++i) {  // sweeps every 10 minutes, no glitch
    now += 599;
    session_sweep(*manager);
  }
  ASSERT_NE(session_find(*manager, auth_id), nullptr);
  // Jumps to the exact end of the lifetime. From 6619 s that is 581 s more, short enough not to
  // count as a clock glitch, which would renew the session instead.
  now = session_find(*manager, auth_id)->lifetime;
  nv::testing::temp_dir d;
  std::string log = (d.path / "log.txt").string();
  ASSERT_TRUE(log_open_file(log));
  log_enable(true);
  session_sweep(*manager);
  // The log is closed before it is read back, so the expiry line has reached the file.
  log_enable(false);
  log_close_file();
  EXPECT_EQ(session_find(*manager, auth_id), nullptr);
  // The expiry is logged with the user, never with the session id.
  std::ifstream in(log);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("expired session of u "), std::string::npos) << text;
  EXPECT_EQ(text.find(auth_id), std::string::npos) << text;
}

// The sweep's three steps: the plan holds only sessions that may expire,
// its check runs on another thread with nothing but the plan, and a session
// used between the plan and its removal stays.
TEST_F(Sessions, SweepInStepsChecksOffTheThreadAndKeepsSessionsUsedMeanwhile) {
  auto users = user_list_new("");
  user_set_password(*user_list_add(*users, "u", nullptr), "pw");
  auto manager = session_manager_new();
  manager->users = users.get();
  // One row per session: which credentials it holds, whether it is marked as logged in, whether it
  // is used between check and removal, and whether it must survive.
  struct Case {
    const char* name;
    const char* user;
    const char* password;
    bool logged_in;
    bool touched_meanwhile;
    bool kept;
  };
  const Case cases[] = {
      {"anonymous", nullptr, nullptr, false, false, false},
      {"wrong password", "u", "bad", true, false, false},
      {"unknown user", "nobody", "pw", true, false, false},
      {"right password, never logged in", "u", "pw", false, false, false},
      {"logged in", "u", "pw", true, false, true},
      {"anonymous, used meanwhile", nullptr, nullptr, false, true, true},
  };
  std::vector<std::string> ids;
  for (const Case& c : cases) {
    session_object* s = session_create(*manager);
    if (c.user) s->variables.set("user", c.user);
    if (c.password) s->variables.set("password", c.password);
    if (c.logged_in) {
      // session_set_login marks the session without checking a password. This lets the
      // wrong-password and unknown-user rows reach the sweep looking logged in, so that the
      // sweep's own check has to reject them.
      user_object as{};
      as.name = c.user;
      session_set_login(*s, as);
    }
    ids.push_back(s->id);
  }
  session_sweep(*manager);  // the first sweep records its time
  now += 30;                // past the lifetime of a session without a valid login
  // Created after the clock moved, so it still has its full lifetime when the plan is made.
  std::string fresh = session_create(*manager)->id;
  std::optional<session_sweep_plan> plan = session_sweep_prepare(*manager);
  // The plan is optional, so it must be tested before it is dereferenced.
  ASSERT_TRUE(plan);
  // All six rows are in the plan, the validly logged-in one too; whether a session goes is settled
  // only by the check and by the later uses.
  EXPECT_EQ(plan->entries.size(), std::size(cases)) << "the fresh session is not in the plan";
  // Joined at once, so the results written to the plan are complete and visible to this thread
  // before they are applied.
  std::thread([&plan] { session_sweep_check(*plan); }).join();
  // The use comes after the check has already judged the session, so the apply step has to notice
  // it by itself.
  for (std::size_t i = 0; i < std::size(cases); ++i)
    if (cases[i].touched_meanwhile) session_touch(*session_find(*manager, ids[i]));
  session_sweep_apply(*manager, *plan);
  for (std::size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(session_find(*manager, ids[i]) != nullptr, cases[i].kept) << cases[i].name;
  EXPECT_NE(session_find(*manager, fresh), nullptr);
}

TEST_F(Sessions, ClockGlitchRenewsInsteadOfExpiring) {
  auto manager = session_manager_new();
  manager->users = user_list_new("").release();
  // Takes back the list released on the line before, so it is freed at the end of the test; the
  // manager only borrows it.
  std::unique_ptr<user_list> owner(manager->users);
  std::string id = session_create(*manager)->id;
  // An hour without a sweep is over the ten-minute limit and is taken as a jump of the clock. The
  // session is far past its lifetime by then, yet it gets a new lifetime and lock time counted
  // from the new time.
  now += 3600;
  session_sweep(*manager);
  session_object* s = session_find(*manager, id);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->lifetime, now + session_lifetime_s);
  EXPECT_EQ(s->lock_time, now + session_lock_delay_s);
  EXPECT_FALSE(session_is_locked(*s, now));
  // Locking is worked out from the time passed in; nothing has to be swept or changed for the
  // session to become locked.
  EXPECT_TRUE(session_is_locked(*s, now + session_lock_delay_s + 1));
}

TEST_F(Sessions, IdsLongerThan32AreRefusedWithoutSearch) {
  auto manager = session_manager_new();
  std::string id = session_create(*manager)->id;
  // The first 32 characters are a valid id, so a lookup that cut its input at 32 would wrongly
  // find the session. The removal below is refused for the same reason, and the one after it shows
  // the session was still there.
  EXPECT_EQ(session_find(*manager, id + "1"), nullptr);
  EXPECT_FALSE(session_remove(*manager, id + "1"));
  EXPECT_TRUE(session_remove(*manager, id));
  EXPECT_EQ(session_find(*manager, id), nullptr);
}

// At namespace scope so that destroy functions without captures can count in it. Tests share it,
// so each one that uses it resets it to 0 first.
int destroyed = 0;

TEST_F(Sessions, TasksByNameAndTagReplaceDestroysOnce) {
  auto manager = session_manager_new();
  session_object* s = session_create(*manager);
  destroyed = 0;
  // Tasks are held as void pointers, so the function given with a task must delete it as the type
  // it was created with.
  auto destroy = [](void* p) {
    ++destroyed;
    delete static_cast<int*>(p);
  };
  ASSERT_TRUE(session_set_task(*s, "page", new int(1), 7, destroy));
  EXPECT_NE(session_get_task(*s, "page", 7), nullptr);
  // The name alone is not enough for a lookup: the tag has to match as well.
  EXPECT_EQ(session_get_task(*s, "page", 8), nullptr);
  // Setting a task under a name in use destroys the old one at once and exactly once; the value 2
  // below shows the new one took its place.
  ASSERT_TRUE(session_set_task(*s, "page", new int(2), 7, destroy));
  EXPECT_EQ(destroyed, 1);
  EXPECT_EQ(*static_cast<int*>(session_get_task(*s, "page", 7)), 2);
  EXPECT_TRUE(session_remove_task(*s, "page"));
  EXPECT_EQ(destroyed, 2);
  EXPECT_FALSE(session_remove_task(*s, "page"));
}

// A task with an idle time goes (destroyed once) at the first sweep after
// its session idled that long, unless its keep function holds it; a session
// used meanwhile keeps it, and the session itself stays.
TEST_F(Sessions, IdleTasksGoAfterTheirIdleTime) {
  auto manager = session_manager_new();
  destroyed = 0;
  auto destroy = [](void* p) {
    ++destroyed;
    delete static_cast<int*>(p);
  };
  // Reads the task's own value: "kept" holds 3 and is held back, while a task with an even value
  // would be let go.
  auto keep_odd = [](void* p) { return *static_cast<int*>(p) % 2 == 1; };
  session_object* s = session_create(*manager);
  const std::string id = s->id;
  ASSERT_TRUE(session_set_task(*s, "idle", new int(2), 0, destroy));
  ASSERT_TRUE(session_set_task(*s, "kept", new int(3), 0, destroy));
  ASSERT_TRUE(session_set_task(*s, "plain", new int(4), 0, destroy));
  ASSERT_TRUE(session_set_task_idle(*s, "idle", 900));
  ASSERT_TRUE(session_set_task_idle(*s, "kept", 900, keep_odd));
  // An idle time can be set only on a task that exists.
  EXPECT_FALSE(session_set_task_idle(*s, "none", 900));
  // Sweeps less than 10 minutes apart (a longer gap counts as a clock glitch).
  now += 500;
  // Restarts the idle count at 500 s, so the 900 s run out 1400 s after creation instead of 900 s.
  session_touch(*s);
  session_sweep(*manager);
  // After the first step the task is 950 s old but its session idle for only 450 s; after the
  // second the session has idled 899 s, one short of the limit.
  for (const std::time_t step : {450, 449}) {
    now += step;
    session_sweep(*manager);
    ASSERT_NE(session_get_task(*s, "idle", 0), nullptr) << step;
  }
  // Idle for exactly 900 s now, which is enough for the task to go.
  now += 1;
  session_sweep(*manager);
  s = session_find(*manager, id);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(session_get_task(*s, "idle", 0), nullptr);
  EXPECT_NE(session_get_task(*s, "kept", 0), nullptr);
  EXPECT_NE(session_get_task(*s, "plain", 0), nullptr);
  // Only "idle" was destroyed; "kept" is held by its function, and "plain" has no idle time.
  EXPECT_EQ(destroyed, 1);
}

// A flood of login forms from one address keeps only that address's share
// of unchecked sessions (the newest); other addresses and logged-in
// sessions keep theirs; all addresses together stay within the total,
// which a flood from many addresses fills with its own forms only.
TEST_F(Sessions, LoginFormFloodKeepsABoundedShare) {
  auto users = user_list_new("");
  user_set_password(*user_list_add(*users, "u", nullptr), "pw");
  auto manager = session_manager_new();
  manager->users = users.get();
  // Comes from the same address as the flood below. Once logged in it no longer counts as
  // unchecked, so the flood cannot push it out.
  session_object* logged = session_create_web(*manager, "10.0.0.1");
  logged->variables.set("user", "u");
  logged->variables.set("password", "pw");
  ASSERT_NE(session_login(*users, *logged, "10.0.0.1"), nullptr);
  const std::string logged_id = logged->id;
  const std::string other = session_create_web(*manager, "10.0.0.2")->id;
  std::vector<std::string> flood;
  for (int i = 0; i < 1000; ++i) flood.push_back(session_create_web(*manager, "10.0.0.1")->id);
  const std::size_t share = session_unchecked_web_per_address;
  // The flood leaves its share; the other two are the logged-in session and the form of the second
  // address.
  EXPECT_EQ(manager->sessions.count(), share + 2);
  // Checks each id, not just the count: exactly the last ones created remain, so the oldest forms
  // give way first.
  for (std::size_t i = 0; i < flood.size(); ++i)
    EXPECT_EQ(session_find(*manager, flood[i]) != nullptr, i >= flood.size() - share) << i;
  EXPECT_NE(session_find(*manager, logged_id), nullptr);
  EXPECT_NE(session_find(*manager, other), nullptr);
  // 40 addresses flooding together beyond the total: each keeps an equal
  // part of it, and the form of the address that asked for one stays.
  for (int i = 0; i < 40 * 100; ++i) session_create_web(*manager, "10.2.0." + std::to_string(i % 40));
  // The logged-in session is the one on top; the total limits unchecked sessions only.
  EXPECT_EQ(manager->sessions.count(), session_unchecked_web_total + 1);
  EXPECT_NE(session_find(*manager, other), nullptr);
  EXPECT_NE(session_find(*manager, logged_id), nullptr);
  EXPECT_NE(session_find(*manager, flood.back()), nullptr);
  // More addresses than the total holds, each asking once: the busiest
  // network makes room, from its busiest part down to its address; the
  // form of an address of another network stays, also one of the same /16
  // network while its own /24 network is not the busiest.
  const std::string near = session_create_web(*manager, "10.1.200.7")->id;
  for (int i = 0; i < 3000; ++i)
    session_create_web(*manager, "10.1." + std::to_string(i / 250) + "." + std::to_string(i % 250));
  EXPECT_EQ(manager->sessions.count(), session_unchecked_web_total + 1);
  EXPECT_NE(session_find(*manager, logged_id), nullptr);
  EXPECT_NE(session_find(*manager, other), nullptr);
  EXPECT_NE(session_find(*manager, near), nullptr);
  // The groups of an address.
  struct Case {
    const char* address;
    // From the widest network down to the address itself. IPv4 gives /16, /24 and the address,
    // also when written in IPv6-mapped form; IPv6 gives the first 32, 48 and 64 bits as 8, 12 and
    // 16 hex digits, so 2001:db8:1:2 ends as 20010db800010002. Text that is no address is its own
    // single group.
    std::vector<std::string> groups;
  } cases[] = {
      {"10.1.2.3", {"10.1.", "10.1.2.", "10.1.2.3"}},
      {"::ffff:10.1.2.3", {"10.1.", "10.1.2.", "10.1.2.3"}},
      {"2001:db8:1:2::5", {"6:20010db8", "6:20010db80001", "6:20010db800010002", "2001:db8:1:2::5"}},
      {"unknown", {"unknown"}},
  };
  for (const Case& c : cases) EXPECT_EQ(session_address_groups(c.address), c.groups) << c.address;
}

// Logins of one account beyond its share end its least recently used
// sessions, never one a control-port connection holds, one whose task must
// stay, or another account's.
TEST_F(Sessions, LoginsBeyondAnAccountsShareEndItsLeastRecentlyUsed) {
  auto users = user_list_new("");
  user_set_password(*user_list_add(*users, "u", nullptr), "pw");
  user_set_password(*user_list_add(*users, "v", nullptr), "pw");
  auto manager = session_manager_new();
  manager->users = users.get();
  // session_count_login follows the login, so the new session is included when the account's share
  // is enforced. The id is returned, not the pointer, because a later login may end this session.
  auto login = [&](const char* user) {
    session_object* s = session_create(*manager);
    s->variables.set("user", user);
    s->variables.set("password", "pw");
    EXPECT_NE(session_login(*users, *s, "10.0.0.1"), nullptr);
    session_count_login(*manager, *s);
    return s->id;
  };
  const std::string owned = login("u");
  // Marks the session as held by a connection, which protects it although it is the oldest and is
  // not used again.
  session_find(*manager, owned)->owner = 7;
  const std::string busy = login("u");
  ASSERT_TRUE(session_set_task(*session_find(*manager, busy), "job", new int(1), 0,
                               [](void* p) { delete static_cast<int*>(p); }));
  // The keep function returns true each time, so the task must stay and its session is passed over
  // as well.
  ASSERT_TRUE(session_set_task_idle(*session_find(*manager, busy), "job", 900, [](void*) { return true; }));
  const std::string used = login("u");
  const std::string other = login("v");
  std::vector<std::string> loop;
  // The clock stands still in this test, so the order of use cannot be told from the seconds
  // alone.
  for (int i = 0; i < 200; ++i) {
    loop.push_back(login("u"));
    session_touch(*session_find(*manager, used));  // in use all along
  }
  std::size_t of_u = 0;
  for (const session_object& s : manager->sessions) of_u += s.login_user == "u" ? 1 : 0;
  EXPECT_EQ(of_u, session_logged_in_per_account);
  for (const std::string& id : {owned, busy, used, other}) EXPECT_NE(session_find(*manager, id), nullptr);
  EXPECT_EQ(session_find(*manager, loop.front()), nullptr);
  EXPECT_NE(session_find(*manager, loop.back()), nullptr);
  // Three places of the account's share are taken by owned, busy and used; the session of v counts
  // against its own account. The newest logins of the loop fill the rest.
  const std::size_t kept_of_loop = session_logged_in_per_account - 3;
  for (std::size_t i = 0; i < loop.size(); ++i)
    EXPECT_EQ(session_find(*manager, loop[i]) != nullptr, i >= loop.size() - kept_of_loop) << i;
}

TEST_F(Sessions, StatusTextShowsUsersNeverIds) {
  auto manager = session_manager_new();
  session_object* a = session_create(*manager);
  // Only the variable is set and no login takes place, yet the status text shows this name; the
  // second session has none and appears as a dash.
  a->variables.set("user", "alice");
  session_create(*manager);
  safe_string text;
  session_status_text(*manager, text, 20000);
  EXPECT_NE(text.view().find("(alice)\n"), std::string::npos);
  EXPECT_NE(text.view().find("(-)\n"), std::string::npos);
  for (const session_object& s : manager->sessions) EXPECT_EQ(text.view().find(s.id), std::string::npos);
  safe_string cut;
  // Two sessions exist, but with a limit of 1 the text ends after one complete line.
  session_status_text(*manager, cut, 1);
  EXPECT_EQ(std::count(cut.view().begin(), cut.view().end(), '\n'), 1);
}

}  // namespace
