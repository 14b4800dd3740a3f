// The call-charge pages at 100,000 records (24 months, 20 extensions): the
// list page counted afresh and from the kept counts ("skip_count"), the
// comparison charts and the progress chart, each the median of 20 requests
// over HTTP (counter p50_ms), against the sqlite3 tool running the queries
// of the list page and of the charts. Targets: each page within twice its
// queries' tool time; the kept-counts list under 50 ms.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "platform/smt/smt.h"
#include "platform/websrv/websrv.h"
#include "server/core/db_view.h"
#include "server/core/server_state.h"
#include "server/core/session_manager.h"
#include "server/core/settings.h"
#include "server/core/users.h"
#include "server/db/bill_db.h"
#include "server/pbxlink/bill_pool.h"
#include "server/pbxlink/cfg_pool.h"
#include "server/webapps/bill/wsx_bill.h"
#include "tools/testkit/ports.h"

namespace fs = std::filesystem;
using namespace nv;

namespace {

#ifdef NDEBUG
// Without NDEBUG the store holds 2,000 rows only, so the figures of such a build say nothing about
// the targets, which are meant for 100,000.
constexpr int records = 100000;
#else
constexpr int records = 2000;
#endif

// Sends one raw request over the loopback and reads until the server closes the connection, which
// is why the requests are HTTP/1.0. A failed connect gives an empty text, and ten seconds of
// silence end the reading with what has come so far.
std::string http(int port, const std::string& request) {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  timeval tv{10, 0};
  ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string out;
  if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    ::send(s, request.data(), request.size(), 0);
    char buf[65536];
    ssize_t n;
    while ((n = ::recv(s, buf, sizeof buf, 0)) > 0) out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(s);
  return out;
}

// One server with its data and one session, shared by the benchmarks through env(). The session
// keeps its state between them: the view a click chose is still shown when the next benchmark
// fetches its first page. The thread that builds this object also runs the kernel in request().
struct page_env {
  fs::path dir, old_dir;
  std::unique_ptr<session_manager> sessions;
  std::unique_ptr<user_list> users;
  std::unique_ptr<db_registry> registry;
  std::string sid, last_body;
  int port = 0;

  page_env() {
    // The relative names used below ("nvsock.ini", "webpages") are to land in the temporary
    // folder, so the change of folder precedes them; the old folder is kept for the destructor.
    old_dir = fs::current_path();
    std::string t = (fs::temp_directory_path() / "nvbillpages_XXXXXX").string();
    // mkdtemp replaces the six X in the buffer itself, hence the writable data() of a local
    // string.
    dir = ::mkdtemp(t.data());
    fs::create_directories(dir / "webpages");
    fs::current_path(dir);
    std::ofstream("nvsock.ini") << "[variant]\nlng=en\n[app]\nbill_n=1\n";
    settings_load((dir / "nvsock.ini").string());
    smt_kernel_start();
    smt_oper_set_file((dir / "oper.log").c_str());
    sessions = session_manager_new();
    users = user_list_new((dir / "users.xml").string());
    sessions->users = users.get();
    server().sessions = sessions.get();
    server().users = users.get();
    user_object* boss = user_list_add(*users, "boss", nullptr);
    user_set_password(*boss, "secret");
    boss->rights.set("admin", "1");
    registry = db_registry_new();
    server().databases = registry.get();
    server().pools = cfgp_registry_new();
    cfgp_registry_add(server().pools, "local", "admin");
    server().bill_pools = bill_pool_registry_new();
    bill_pool_registry_add(server().bill_pools, "local");
    // The port base is configured before the HTTP agent starts, and requests go to 80 above it:
    // base 20000 gives port 20080.
    const int base = nvtest::free_port_base();
    xi_config_set("server:portbase", std::to_string(base).c_str());
    xi_http_agent_start("webpages", "");
    wsx_bill();
    smt_kernel_run_until_idle();
    port = base + 80;
    fill();
    // The session is made directly, without the login page; its id then travels as NVSID in the
    // address of each request.
    session_object* s = session_create(*sessions);
    s->variables.set("user", "boss");
    s->variables.set("password", "secret");
    s->login_user = "boss";
    sid = s->id;
  }
  // The kernel is stopped before the objects its threads use are taken from server() and freed.
  // The working folder is left before remove_all deletes it.
  ~page_env() {
    smt_shutdown_request();
    smt_kernel_run_until_idle();
    smt_kernel_stop();
    server().sessions = nullptr;
    server().users = nullptr;
    server().databases = nullptr;
    registry.reset();
    cfgp_registry_free(server().pools);
    server().pools = nullptr;
    bill_pool_registry_free(server().bill_pools);
    server().bill_pools = nullptr;
    settings_free();
    fs::current_path(old_dir);
    fs::remove_all(dir);
  }
  // The same rows as the store benchmark's, in one transaction.
  void fill() {
    // The fixed seed, with the values drawn from left to right inside the braces, gives the same
    // rows on every run, so runs can be compared.
    std::mt19937 random(7);
    dbq q(bill_db());
    dbq_exec_text(q, "BEGIN");
    for (int i = 0; i < records; ++i) {
      // Spreads the records evenly over 730 days in rising time: of 100,000, record 50,000 lies
      // 365 days after the first. The ull matters, since 730 * 86400 * 100000 is about 6.3e12 and
      // would overflow 32 bits before the division.
      const unsigned seconds = 3288u * 86400u + static_cast<unsigned>(730ull * 86400u * i / records);
      // The id starts again after 8191, so record 8192 has id 0 once more but a later time. OR
      // IGNORE skips a row that breaks a uniqueness rule instead of failing. Users run from 11 to
      // 30, the 20 extensions.
      dbq_query(q,
                "INSERT OR IGNORE INTO stdbill (id, \"time\", number, lineno, line, linename, \"user\", username, "
                "carrier, s0, duration, costs, ucosts, incoming, oldflag, project_id, object_id) VALUES "
                "(?,?,?,?,'','',?,'','',0,?,?,?,?,1,'',0)",
                {i % 8192, bill_time_text(seconds), "0" + std::to_string(301000000u + random() % 900000),
                 static_cast<int>(random() % 4), static_cast<int>(11 + random() % 20),
                 static_cast<int>(random() % 3600), std::to_string((random() % 500) / 100.0),
                 std::to_string((random() % 500) / 100.0), static_cast<int>(random() % 3 == 0)});
    }
    dbq_exec_text(q, "COMMIT");
  }
  // One request served by the kernel while a thread waits for the answer.
  std::string request(const std::string& text) {
    // The client blocks in recv, while the kernel needs the calling thread to answer, so the
    // client gets a thread of its own. On one thread both would wait for each other.
    auto done = std::async(std::launch::async, [&] { return http(port, text); });
    smt_kernel_run_until([&] { return done.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 30000);
    std::string reply = done.get();
    // The text after the blank line is the page. It is kept because the next click takes its post
    // cookie from it.
    const std::size_t body = reply.find("\r\n\r\n");
    last_body = body == std::string::npos ? "" : reply.substr(body + 4);
    return last_body;
  }
  // A height of 560 gives a list of 20 rows, the same number that BM_CliListQueries selects.
  void get_page() { request("GET /bill?NVSID=" + sid + "&page_height=560 HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n"); }
  // Posts the named button with the cookie of the page last received, so a page must have been
  // fetched before the first click; each answer then supplies the cookie for the next one.
  void click(const std::string& name) {
    std::smatch m;
    std::string cookie;
    if (std::regex_search(last_body, m, std::regex("name=\"post_cookie\" value=\"([0-9]*)\""))) cookie = m[1];
    const std::string body = "cur_page=top&post_cookie=" + cookie + "&page_height=560&" + name + "=1";
    request("POST /bill?NVSID=" + sid +
            " HTTP/1.0\r\nHost: 127.0.0.1\r\nContent-Type: "
            "application/x-www-form-urlencoded\r\nContent-Length: " +
            std::to_string(body.size()) + "\r\n\r\n" + body);
  }
};

// Built on the first call, which the benchmarks make before their timed loop, so starting the
// server and filling the store stay out of the p50_ms figures.
page_env& env() {
  static page_env e;
  return e;
}

// Takes its own time of each of the 20 steps. With Iterations(1) the outer loop runs once, so the
// time column of the benchmark covers all 20 together and p50_ms is the figure to read.
template <class F>
void median_of_20(benchmark::State& state, F&& step) {
  for (auto _ : state) {
    std::vector<double> ms;
    for (int i = 0; i < 20; ++i) {
      const auto start = std::chrono::steady_clock::now();
      step();
      ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(ms.begin(), ms.end());
    // Of 20 sorted times, index 10 is the upper of the two middle ones.
    state.counters["p50_ms"] = ms[10];
  }
}

// Choosing the list view again, even when it is already shown, makes the page count afresh.
void BM_ListPageCounted(benchmark::State& state) {
  env().get_page();
  median_of_20(state, [] { env().click("view_mode_0"); });
}
BENCHMARK(BM_ListPageCounted)->Iterations(1)->Unit(benchmark::kMillisecond);

// The first page, outside the timing, makes the counts that the timed requests reuse. The session
// must be showing the list, as it does after BM_ListPageCounted; after a chart benchmark this
// would time the charts.
void BM_ListPageKeptCounts(benchmark::State& state) {
  env().get_page();
  median_of_20(state, [] { env().get_page(); });
}
BENCHMARK(BM_ListPageKeptCounts)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_ComparisonCharts(benchmark::State& state) {
  env().get_page();
  median_of_20(state, [] { env().click("view_mode_1"); });
}
BENCHMARK(BM_ComparisonCharts)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_ProgressChart(benchmark::State& state) {
  env().get_page();
  median_of_20(state, [] { env().click("view_mode_2"); });
}
BENCHMARK(BM_ProgressChart)->Iterations(1)->Unit(benchmark::kMillisecond);

// The tool running the queries of a page.
void tool(benchmark::State& state, const std::string& queries) {
  // The queries go through a file, which spares quoting their double quotes for the shell. The
  // time measured includes starting the shell and sqlite3.
  const fs::path script = env().dir / "queries.sql";
  std::ofstream(script) << queries;
  const std::string command =
      "sqlite3 '" + (env().dir / "dbf/bill.db").string() + "' < '" + script.string() + "' > /dev/null";
  median_of_20(state, [&] { std::system(command.c_str()); });
}

// The month bar's counts and the newest page: with 100,000 records the offset is 99,980, so the
// tool steps over all earlier rows as it must for the last page.
void BM_CliListQueries(benchmark::State& state) {
  tool(
      state,
      "select count(*) as count, substr(\"time\", 1, 7) as month from stdbill group by substr(\"time\", 1, 7) order by "
      "month asc;\nselect _ROWID_, oldflag, \"time\", number, line, lineno, linename, \"user\", carrier, project_id, "
      "duration, costs, ucosts, incoming from stdbill order by \"time\" asc limit 20 offset " +
          std::to_string(records - 20) + ";\n");
}
BENCHMARK(BM_CliListQueries)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_CliComparisonQueries(benchmark::State& state) {
  tool(
      state,
      "select \"user\" as u, count(*), round(sum(costs), 2), sum(duration) from stdbill group by u order by u;\n"
      "select line, count(*), lineno as ln, round(sum(costs), 2), sum(duration) from stdbill group by ln order by ln;\n"
      "select project_id, count(*), round(sum(costs), 2), sum(duration) from stdbill group by project_id order by "
      "project_id;\n");
}
BENCHMARK(BM_CliComparisonQueries)->Iterations(1)->Unit(benchmark::kMillisecond);

// The first seven characters of a time are its month, "2006-01" of "2006-01-10 23:59:30", so the
// second query gives one row for each month and user.
void BM_CliProgressQueries(benchmark::State& state) {
  tool(state,
       "select count(*), min(\"time\"), max(\"time\") from stdbill;\nselect substr(\"time\", 1, 7) as t, \"user\" as "
       "u, round(sum(costs), 2), sum(duration) from stdbill group by t, u order by u, t;\n");
}
BENCHMARK(BM_CliProgressQueries)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
