// The directory's searches read contact.db on the worker pool: several
// clients' searches are read while the kernel's thread is held, and their
// entries are then written by the connections' agents, in order, with the
// size limit and the refusals of the kernel's own reading.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/sfl/sfl_sock.h"
#include "platform/smt/smt.h"
#include "platform/smt/smt_work.h"
#include "server/core/db_view.h"
#include "server/core/login_limit.h"
#include "server/core/server_state.h"
#include "server/core/settings.h"
#include "server/core/users.h"
#include "server/cti/ldap_server.h"
#include "server/cti/tests/ldap_test_support.h"
#include "server/db/contact_db.h"
#include "platform/smt/tests/work_gate.h"
#include "tools/testkit/ports.h"

namespace fs = std::filesystem;
using namespace nv::testing;

namespace {

constexpr int contacts = 600;  // more than two pages of entries

// A thread whose jobs hold the workers.
smt_qid holder() {
  static const smt_dialog dialog{
      .states = {{"ready",
                  {{"HELD", {[](smt_thread*) {}}, ""}, {"SHUTDOWN", {[](smt_thread* t) { smt_thread_end(t); }}, ""}}}}};
  if (!smt_agent_find("holder")) {
    smt_agent* a = smt_agent_new("holder");
    smt_agent_dialog(a, dialog);
    smt_method_add(a, "SHUTDOWN", nullptr, 255);
    smt_method_add(a, "HELD", nullptr, 0);
  }
  return smt_thread_new("holder", "")->queue;
}

// Waits, without running the kernel, until the condition holds (at most 30 s).
template <class Fn>
bool wait_for(Fn done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// The LDAP agent in a kernel that runs on the test's thread, on a contact
// database of its own.
class LdapHeldKernel : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string t = (fs::temp_directory_path() / "nvldap_held_XXXXXX").string();
    dir = ::mkdtemp(t.data());
    std::ofstream(dir / "nvsock.ini") << "[variant]\nldap=1\n[contact]\nldap=1\n[path]\ndbf=" << (dir / "dbf").string()
                                      << "\n";
    std::ofstream(dir / "users.xml") << "<users><user><name>bob</name><password>bobpw</password></user></users>\n";
    nv::settings_load((dir / "nvsock.ini").string());
    nv::login_limit_reset();
    users = nv::user_list_new((dir / "users.xml").string());
    ASSERT_TRUE(nv::user_list_load(*users));
    registry = nv::db_registry_new();
    nv::server().users = users.get();
    nv::server().databases = registry.get();
    ASSERT_NE(nv::contact_db_open(*registry), nullptr);
    // Contacts 1..600 that everyone may read; "Sn<i>" and "Given<i>".
    const std::string fill =
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(contacts) +
        ") INSERT INTO contact (id, name, firstname, owner, permissions) SELECT i, 'Sn' || i, 'Given' || i, "
        "'carl', 1 FROM n";
    ASSERT_EQ(sqlite3_exec(nv::contact_db(), fill.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    base = nvtest::free_port_base();
    ASSERT_GT(base, 0);
    sfl_sock_set_port_base(base);
    smt_kernel_start();
    smt_oper_set_file((dir / "oper.log").c_str());
    ASSERT_EQ(nv::ldap_agent_setup(), 0);
    nv::ldap_start();
    smt_kernel_run_until([&] { return raw_ldap_client(base + 389).connected(); }, 30000);
  }
  void TearDown() override {
    held.open();
    smt_shutdown_request();
    smt_kernel_run_until_idle();
    smt_kernel_stop();
    nv::server().users = nullptr;
    nv::server().databases = nullptr;
    nv::registry_free(registry);
    nv::contact_texts_free();
    users.reset();
    nv::settings_free();
    sfl_sock_set_port_base(0);
    if (!HasFailure()) fs::remove_all(dir);
  }

  // Occupies every worker of the quick lane until held.open(), so that
  // searches wait on the pool.
  void hold_workers() {
    const smt_qid q = holder();
    const std::size_t workers = smt_work_threads();
    for (std::size_t i = 0; i < workers; ++i)
      ASSERT_EQ(smt_work_post_quick<int>(q, "HELD",
                                         [this] {
                                           held.pass();
                                           return 0;
                                         }),
                1);
    ASSERT_TRUE(held.wait_waiting(workers));
  }

  work_gate held;
  fs::path dir;
  int base = 0;
  std::unique_ptr<nv::user_list> users;
  std::unique_ptr<nv::db_registry> registry;
};

std::string entry_name(int id) { return "id=" + std::to_string(id) + ",dc=contact"; }

TEST_F(LdapHeldKernel, SearchesOfSeveralClientsAreReadWhileTheKernelIsHeld) {
  struct Case {
    const char* name;
    std::string base;
    std::string filter;
    int size_limit;
    std::vector<std::string> names;  // the entries, in this order
    int code;
    std::string matched;
  };
  // (objectClass=*) from the suffix: the suffix's own entry first.
  std::vector<std::string> all{"dc=contact"}, first_300{"dc=contact"}, with_12;
  for (int i = 1; i <= contacts; ++i) {
    all.push_back(entry_name(i));
    if (i < 300) first_300.push_back(entry_name(i));
    if (std::to_string(i).starts_with("12")) with_12.push_back(entry_name(i));  // "Given12.. Sn12.."
  }
  const std::vector<Case> cases = {
      {"every contact, three pages", "dc=contact", tlv(0x87, "objectClass"), 0, all, 0, ""},
      {"size limit inside the second page", "dc=contact", tlv(0x87, "objectClass"), 300, first_300, 4, ""},
      {"cn substring", "dc=contact", contains("cn", "n12"), 0, with_12, 0, ""},
      {"a base entry that exists", entry_name(7), tlv(0x87, "objectClass"), 0, {entry_name(7)}, 0, ""},
      {"a base entry that does not exist", entry_name(contacts + 1), tlv(0x87, "objectClass"), 0, {}, 32, "dc=contact"},
  };
  hold_workers();

  std::vector<std::unique_ptr<raw_ldap_client>> clients;
  std::vector<std::future<search_answer>> answers;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    clients.push_back(std::make_unique<raw_ldap_client>(base + 389));
    ASSERT_TRUE(clients.back()->connected());
    ASSERT_TRUE(
        clients.back()->send_bytes(simple_bind(1, "uid=bob,dc=contact", "bobpw") +
                                   search_request(2, cases[i].base, cases[i].filter, {"cn"}, cases[i].size_limit)));
    raw_ldap_client* c = clients.back().get();
    answers.push_back(std::async(std::launch::async, [c] {
      if (c->next(30000).first != nv::ldap_bind_response) return search_answer{};
      return c->answer(30000);
    }));
  }
  // The kernel reads the requests and hands every search to the pool.
  ASSERT_TRUE(smt_kernel_run_until([&] { return smt_work_waiting() == cases.size(); }, 30000))
      << smt_work_waiting() << " searches wait on the pool";
  // The kernel is held from here on: the workers read every first page.
  held.open();
  ASSERT_TRUE(wait_for([] { return smt_work_waiting() == 0 && smt_work_running() == 0; }));
  for (auto& a : answers) EXPECT_EQ(a.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  // The kernel writes the entries (and has the further pages read).
  ASSERT_TRUE(smt_kernel_run_until(
      [&] {
        for (auto& a : answers)
          if (a.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return false;
        return true;
      },
      60000));
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const search_answer got = answers[i].get();
    EXPECT_EQ(got.names, cases[i].names) << cases[i].name;
    EXPECT_EQ(got.code, cases[i].code) << cases[i].name;
    EXPECT_EQ(got.matched, cases[i].matched) << cases[i].name;
  }
}

// A client that goes while its search waits on the pool: the search is
// dropped, the others are answered.
TEST_F(LdapHeldKernel, ASearchWhoseClientWentIsDropped) {
  hold_workers();
  const std::string request =
      simple_bind(1, "uid=bob,dc=contact", "bobpw") + search_request(2, "dc=contact", tlv(0x87, "objectClass"), {"cn"});
  auto going = std::make_unique<raw_ldap_client>(base + 389);
  raw_ldap_client staying(base + 389);
  ASSERT_TRUE(going->send_bytes(request));
  ASSERT_TRUE(staying.send_bytes(request));
  ASSERT_TRUE(smt_kernel_run_until([&] { return smt_work_waiting() == 2; }, 30000));
  // The kernel sees the connection close and ends its thread.
  const int alive = smt_kernel_run_until_idle();
  going.reset();
  ASSERT_TRUE(wait_for([&] { return smt_kernel_run_until_idle() < alive; }));
  held.open();
  auto answer = std::async(std::launch::async, [&] {
    staying.next(30000);
    return staying.answer(30000);
  });
  ASSERT_TRUE(smt_kernel_run_until(
      [&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 60000));
  const search_answer got = answer.get();
  EXPECT_EQ(got.code, 0);
  EXPECT_EQ(got.names.size(), static_cast<std::size_t>(contacts) + 1);
}

}  // namespace
