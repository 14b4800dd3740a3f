// Searches per second of the LDAP directory against Debian's slapd holding
// the same 100,000 contacts: by a telephone number and by a name prefix.
// Both servers run as their own processes on this machine; each benchmark
// keeps one bound connection and runs one search per iteration. Compare the
// items_per_second of the nvsock and slapd rows of one run.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include "server/core/db_view.h"
#include "server/cti/tests/ldap_test_support.h"
#include "server/db/contact_db.h"
#include "tools/testkit/ports.h"

namespace fs = std::filesystem;
using namespace nv;

namespace {

// The optimised benchmark build holds 100,000 contacts; the test build's
// brief run a few thousand, so that it stays quick.
#ifdef NDEBUG
constexpr int contacts = 100000;
#else
// The searches pick i from 1 to contacts / 10, here 1 to 30, and number searches ask for contact i
// * 10, so the highest is 300 and still exists.
constexpr int contacts = 300;
#endif

using nv::testing::octets;
using nv::testing::tlv;

// Adding 1000000 keeps the digits at one width, so contact 42 gets 03011000042 and an equality
// search matches exactly one contact.
std::string number_of(int i) { return "0301" + std::to_string(1000000 + i); }
// The index is not padded, so one name can be the prefix of others: Name5000 also begins Name50000
// to Name50009.
std::string name_of(int i) { return "Name" + std::to_string(i); }

// Forks and runs args[0], which must be a path because execv does not search PATH. The child works
// in dir, with its output in out.txt and err.txt there; both servers share these names. A failed
// exec leaves through _exit, so the child does not run the parent's exit handlers. A failed fork
// returns -1, which the destructor of servers skips.
pid_t spawn(const fs::path& dir, std::vector<std::string> args) {
  pid_t pid = fork();
  if (pid == 0) {
    fs::current_path(dir);
    setenv("NV_RUNTIME_DIR", (dir / "run").c_str(), 1);
    freopen((dir / "out.txt").c_str(), "w", stdout);
    freopen((dir / "err.txt").c_str(), "w", stderr);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

// Tries a fresh connection up to 1200 times with 50 ms between, so a server gets at least a minute
// to start listening.
bool wait_for_port(int port) {
  for (int i = 0; i < 1200; ++i) {
    nv::testing::raw_ldap_client c(port);
    if (c.connected()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// Owns the temporary folder and both server processes. The constructor's order matters: folders
// and configuration first, then the data, and only then the processes, so that neither database is
// filled while its server runs.
struct servers {
  fs::path dir;
  int base = 0;
  int slapd_port = 0;
  pid_t nvsock = -1, slapd = -1;
  bool ready = false;

  servers() {
    // mkdtemp replaces the XXXXXX in place, so it needs this writable string.
    std::string t = (fs::temp_directory_path() / "nvldapbench_XXXXXX").string();
    dir = ::mkdtemp(t.data());
    base = nvtest::free_port_base();
    slapd_port = base + 390;
    fs::create_directories(dir / "run");
    fs::create_directories(dir / "dbf");
    fs::create_directories(dir / "slapd-db");
    std::ofstream(dir / "nvsock.cfg") << "[server]\nportbase=" << base << "\n";
    std::ofstream(dir / "nvsock.ini") << "[variant]\nldap=1\n[contact]\nldap=1\n[path]\ndbf=dbf\n";
    std::ofstream(dir / "users.xml") << "<users><user><name>#ldap</name><password></password></user></users>\n";
    fill_contact_db();
    fill_slapd();
    nvsock = spawn(dir, {std::string(NV_BINARY_DIR) + "/server/nvsock/nvsock", "-d", "-m"});
    // With -d slapd stays in the foreground, so the forked pid remains the server that the
    // destructor ends.
    slapd = spawn(dir, {"/usr/sbin/slapd", "-d", "0", "-f", (dir / "slapd.conf").string(), "-h",
                        "ldap://127.0.0.1:" + std::to_string(slapd_port) + "/"});
    ready = wait_for_port(base + 389) && wait_for_port(slapd_port);
  }
  ~servers() {
    // Both processes are ended and reaped before the folder they work in is removed. A pid of -1
    // must be skipped, since kill would then signal every process it may reach.
    for (pid_t p : {nvsock, slapd}) {
      if (p <= 0) continue;
      kill(p, SIGTERM);
      waitpid(p, nullptr, 0);
    }
    fs::remove_all(dir);
  }
  void fill_contact_db() {
    auto registry = db_registry_new();
    sqlite3* db = db_registry_open(*registry, "contact", (dir / "dbf" / "contact.db").string(), contact_db_schema);
    auto view = dbvh_new(db, "fill", "contact", false, "id");
    // One transaction around all inserts spares a commit for each row.
    dbvh_transaction_begin(*view, false);
    for (int i = 1; i <= contacts; ++i) {
      dbvh_exec(*view, {"INSERT INTO contact (id, name, firstname, owner, permissions) VALUES (?,?,?,'admin',1)",
                        {i, name_of(i), "First"}});
      dbvh_exec(*view, {"INSERT INTO communication (id, number, realnumber, type_id, kind_id, standard) VALUES "
                        "(?,?,?,0,1,1)",
                        {i, number_of(i), number_of(i)}});
    }
    dbvh_transaction_commit(*view);
  }
  void fill_slapd() {
    std::ofstream(dir / "slapd.conf") << "include /etc/ldap/schema/core.schema\n"
                                         "include /etc/ldap/schema/cosine.schema\n"
                                         "include /etc/ldap/schema/inetorgperson.schema\n"
                                         "modulepath /usr/lib/ldap\nmoduleload back_mdb\n"
                                         "pidfile "
                                      << (dir / "slapd.pid").string()
                                      << "\ndatabase mdb\nsuffix \"dc=contact\"\nrootdn \"cn=admin,dc=contact\"\n"
                                         "directory "
                                      << (dir / "slapd-db").string()
                                      << "\nmaxsize 1073741824\nindex sn eq,sub\nindex telephoneNumber eq\n"
                                         "access to * by * read\n";
    // The dc=contact entry comes first because the uid entries lie below it.
    std::ofstream ldif(dir / "data.ldif");
    ldif << "dn: dc=contact\nobjectClass: dcObject\nobjectClass: organization\no: contact\ndc: contact\n\n";
    for (int i = 1; i <= contacts; ++i)
      ldif << "dn: uid=" << i << ",dc=contact\nobjectClass: inetOrgPerson\nuid: " << i << "\ncn: First " << name_of(i)
           << "\nsn: " << name_of(i) << "\ngivenName: First\ntelephoneNumber: " << number_of(i) << "\n\n";
    // Closing flushes the data to disk before slapadd reads it.
    ldif.close();
    std::string cmd = "slapadd -q -f '" + (dir / "slapd.conf").string() + "' -l '" + (dir / "data.ldif").string() +
                      "' >/dev/null 2>&1";
    (void)!std::system(cmd.c_str());
  }
};

// The servers start at the first call, are shared by all benchmarks and end at program exit.
servers& the_servers() {
  static servers s;
  return s;
}

// Setup, connecting and binding happen before the timed loop, so only building the request,
// sending it and reading the answer are measured.
void run_searches(benchmark::State& state, bool slapd, bool by_number) {
  servers& s = the_servers();
  if (!s.ready) {
    state.SkipWithError("servers did not start");
    return;
  }
  nv::testing::raw_ldap_client c(slapd ? s.slapd_port : s.base + 389);
  if (!c.connected()) {
    state.SkipWithError("no connection");
    return;
  }
  c.send_bytes(nv::testing::simple_bind(1, "", ""));
  c.until(1);
  // The fixed seed gives the nvsock and slapd rows the same sequence of contacts.
  std::mt19937 random(7);
  std::uniform_int_distribution<int> pick(1, contacts / 10);
  int id = 2;
  long entries = 0;
  for (auto _ : state) {
    int i = pick(random);
    // For i = 4217 the number search asks for contact 42170, while the prefix search sends
    // Name4217 as the initial part (0x80) of a substrings filter (0xA4) on sn.
    std::string filter = by_number ? nv::testing::equality("telephoneNumber", number_of(i * 10))
                                   : tlv(0xA4, octets("sn") + tlv(0x30, tlv(0x80, name_of(i))));
    c.send_bytes(nv::testing::search_request(id++, "dc=contact", filter, {"cn", "telephoneNumber"}));
    // Counts the messages before the SearchResultDone (5); zero entries and a lost connection or
    // time-out (-1) both end the run as failed.
    int n = c.until(5);
    if (n < 1) {
      state.SkipWithError("search failed");
      return;
    }
    entries += n;
  }
  // An item is one search, however many entries it returned.
  state.SetItemsProcessed(state.iterations());
  state.counters["entries_per_search"] = benchmark::Counter(static_cast<double>(entries) / state.iterations());
}

void BM_NumberNvsock(benchmark::State& s) { run_searches(s, false, true); }
void BM_NumberSlapd(benchmark::State& s) { run_searches(s, true, true); }
void BM_NamePrefixNvsock(benchmark::State& s) { run_searches(s, false, false); }
void BM_NamePrefixSlapd(benchmark::State& s) { run_searches(s, true, false); }
BENCHMARK(BM_NumberNvsock);
BENCHMARK(BM_NumberSlapd);
BENCHMARK(BM_NamePrefixNvsock);
BENCHMARK(BM_NamePrefixSlapd);

}  // namespace
