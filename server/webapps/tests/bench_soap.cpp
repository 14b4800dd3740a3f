// contactLookupByNumber over HTTP against a real nvsock holding 100,000
// contacts with 250,000 numbers, measured with ab (-p, one request per
// connection) at 1 and 8 clients, beside a static file of the reply's size
// served by the same server. Each row reports p50 and p99 in milliseconds
// and requests per second; the SOAP rows also their rate as a share of the
// static file's rate at the same concurrency.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <thread>

#include "server/db/contact_db.h"
#include "server/webapps/tests/soap_rig.h"
#include "tools/testkit/ports.h"

namespace fs = std::filesystem;
using namespace soap_test;

namespace {

// The optimised build holds the full data set; the test build's brief run
// a small one, so that it stays quick.
#ifdef NDEBUG
constexpr int kContacts = 100000;
constexpr int kRequests = 5000;
#else
constexpr int kContacts = 300;
constexpr int kRequests = 40;
#endif
constexpr int kNumbers = kContacts * 5 / 2;

std::string number_of(int i) { return "0301" + std::to_string(1000000 + i); }

// contact.db with the schema of the server and the data set, written in one
// transaction.
bool build_database(const fs::path& file) {
  sqlite3* db = nullptr;
  if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) return false;
  std::unique_ptr<sqlite3, int (*)(sqlite3*)> guard(db, sqlite3_close);
  if (!nv::contact_db_schema(db)) return false;
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* contact = nullptr;
  sqlite3_stmt* number = nullptr;
  sqlite3_prepare_v2(db,
                     "INSERT INTO contact (id, name, firstname, company, owner, permissions) VALUES (?, ?, ?, ?, ?, ?)",
                     -1, &contact, nullptr);
  sqlite3_prepare_v2(db,
                     "INSERT INTO communication (id, number, realnumber, type_id, kind_id, standard, powerdial, "
                     "pb_index, rings) VALUES (?, ?, ?, ?, ?, 1, 0, -1, 0)",
                     -1, &number, nullptr);
  for (int i = 1; i <= kContacts; ++i) {
    std::string name = "Name" + std::to_string(i), first = "First" + std::to_string(i % 977);
    sqlite3_bind_int(contact, 1, i);
    sqlite3_bind_text(contact, 2, name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(contact, 3, first.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(contact, 4, "Firma", -1, SQLITE_STATIC);
    // A third of the contacts are another user's private ones.
    sqlite3_bind_text(contact, 5, i % 3 == 0 ? "bob" : "anna", -1, SQLITE_STATIC);
    sqlite3_bind_int(contact, 6, 0);
    sqlite3_step(contact);
    sqlite3_reset(contact);
  }
  for (int n = 0; n < kNumbers; ++n) {
    std::string text = number_of(n);
    sqlite3_bind_int(number, 1, n % kContacts + 1);
    sqlite3_bind_text(number, 2, text.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(number, 3, text.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(number, 4, n % 3);
    sqlite3_bind_int(number, 5, n % 2);
    sqlite3_step(number);
    sqlite3_reset(number);
  }
  sqlite3_finalize(contact);
  sqlite3_finalize(number);
  return sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
}

struct figures {
  double p50 = 0, p99 = 0, rate = 0;
};

figures ab(const std::string& arguments) {
  std::string out = run("ab -q -n " + std::to_string(kRequests) + " " + arguments + " 2>&1");
  figures f;
  std::smatch m;
  if (std::regex_search(out, m, std::regex("Requests per second:\\s+([0-9.]+)"))) f.rate = std::stod(m[1]);
  if (std::regex_search(out, m, std::regex("\n\\s+50%\\s+([0-9]+)"))) f.p50 = std::stod(m[1]);
  if (std::regex_search(out, m, std::regex("\n\\s+99%\\s+([0-9]+)"))) f.p99 = std::stod(m[1]);
  if (out.find("Non-2xx responses") != std::string::npos || out.find("Failed requests:        0") == std::string::npos)
    f.rate = -1;
  return f;
}

// The server with the data set, started once for every row.
class rig {
 public:
  rig() {
    dir_ = fs::temp_directory_path() / ("nv_bench_soap_" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "dbf");
    fs::create_directories(dir_ / "webpages");
    fs::create_directories(dir_ / "run");
    base_ = nvtest::free_port_base();
    if (base_ <= 0 || !build_database(dir_ / "dbf" / "contact.db")) {
      why_ = "the contact database could not be built";
      return;
    }
    std::ofstream(dir_ / "nvsock.cfg") << "[server]\nportbase=" << base_ << "\n";
    std::ofstream(dir_ / "users.xml") << kUsersXml;
    // The SOAP contact and session methods come with the contact database ("app:contact").
    std::ofstream(dir_ / "nvsock.ini") << "[variant]\nsoap=1\nnoui=1\n[app]\ncontact=1\n";
    pid_ = start_nvsock(dir_, base_);
    std::string session = post(envelope("norviaCreateSession", login("anna", "secret")));
    std::string sid = sid_of(session);
    if (sid.empty()) {
      why_ = "no session: " + session;
      return;
    }
    // A number of one of anna's contacts in the middle of the table, looked
    // up as a prefix.
    int n = kNumbers / 2;
    while ((n % kContacts + 1) % 3 == 0) ++n;
    std::ofstream(dir_ / "request.xml", std::ios::binary)
        << envelope("contactLookupByNumber", str("sid", sid) + str("number", number_of(n)));
    std::string reply = run("curl -s -m 30 --data-binary @'" + (dir_ / "request.xml").string() + "' " + url("/soap"));
    if (reply.find("<name xsi:type=\"xsd:string\">") == std::string::npos) {
      why_ = "the look-up found nothing: " + reply;
      return;
    }
    std::ofstream(dir_ / "webpages" / "static.xml", std::ios::binary) << std::string(reply.size(), 'x');
    ready_ = true;
  }
  ~rig() {
    stop_nvsock(pid_);
    fs::remove_all(dir_);
  }
  bool ready() const { return ready_; }
  const std::string& why() const { return why_; }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(base_ + 80) + path; }
  std::string post(const std::string& text) const {
    std::ofstream(dir_ / "post.xml", std::ios::binary) << text;
    return run("curl -s -m 30 --data-binary @'" + (dir_ / "post.xml").string() + "' " + url("/soap"));
  }
  std::string soap_arguments() const {
    return "-p '" + (dir_ / "request.xml").string() + "' -T 'text/xml; charset=utf-8' " + url("/soap");
  }
  std::string static_arguments() const { return url("/static.xml"); }
  std::map<int, double> static_rate;

 private:
  fs::path dir_;
  int base_ = 0;
  pid_t pid_ = -1;
  bool ready_ = false;
  std::string why_;
};

rig& server_rig() {
  static rig r;
  return r;
}


// One row: ab with the arguments at the row's number of clients.
figures measure(benchmark::State& state, const std::string& arguments) {
  rig& r = server_rig();
  figures f;
  if (!r.ready()) {
    state.SkipWithError(r.why().c_str());
    return f;
  }
  for (auto _ : state) f = ab("-c " + std::to_string(state.range(0)) + " " + arguments);
  if (f.rate <= 0) state.SkipWithError("ab failed");
  state.counters["p50_ms"] = f.p50;
  state.counters["p99_ms"] = f.p99;
  state.counters["requests_per_s"] = f.rate;
  return f;
}

void BM_StaticFile(benchmark::State& state) {
  figures f = measure(state, server_rig().static_arguments());
  server_rig().static_rate[static_cast<int>(state.range(0))] = f.rate;
}

void BM_ContactLookupByNumber(benchmark::State& state) {
  figures f = measure(state, server_rig().soap_arguments());
  auto& rates = server_rig().static_rate;
  auto it = rates.find(static_cast<int>(state.range(0)));
  if (it != rates.end() && it->second > 0) state.counters["rate_vs_static"] = f.rate / it->second;
}

BENCHMARK(BM_StaticFile)->Arg(1)->Arg(8)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ContactLookupByNumber)->Arg(1)->Arg(8)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
