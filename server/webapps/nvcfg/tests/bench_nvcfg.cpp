// The first /nvcfg page of a new session (the session pool copied from the
// local pool, both page trees, the render) against a real nvsock whose local
// pool holds 20,000 elements: each sample is a fresh login and its first
// page, timed by curl. Reports p50 and p99 in milliseconds; the target is a
// p50 under 50 ms.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "server/cfgpages/cfg_page_services.h"
#include "server/pbxlink/cfg_pool_file.h"
#include "tools/cfgfixture/cfg_fixture_read.h"
#include "tools/testkit/nvsock_process.h"
#include "tools/testkit/ports.h"
#include "tools/testkit/shell.h"

namespace fs = std::filesystem;

namespace {

#ifdef NDEBUG
constexpr int kElements = 20000;
constexpr int kSamples = 40;
#else
constexpr int kElements = 2000;
constexpr int kSamples = 4;
#endif

std::string run(const std::string& command) { return nvtest::shell_output(command); }

// The modular fixture PBX filled up to the element count with elements of a
// module no page shows.
bool write_local_pool(const fs::path& file) {
  pbx_set_page_services(cfg_page_services());
  cfg_pool* pool = cfgp_new("local", "bench");
  std::string error;
  bool ok =
      cfg_fixture_read(pool, std::string(NV_SOURCE_DIR) + "/server/cfgpages/tests/fixtures/modular_pbx.txt", &error);
  const unsigned char bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  for (int i = 0; cfgp_element_count(pool) < kElements; ++i)
    cfgp_set_data(pool, 250, i % 200, i / 200, sizeof bytes, bytes);
  ok = ok && cfgp_save_file(pool, file.c_str()) == 1;
  cfgp_free(pool);
  return ok;
}

struct server {
  fs::path dir;
  int base = 0;
  pid_t pid = -1;
  std::string why;

  bool start() {
    dir = fs::temp_directory_path() / ("nv_bench_nvcfg_" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "files");
    fs::create_directories(dir / "run");
    fs::create_directories(dir / "webpages");
    for (const auto& e : fs::directory_iterator(fs::path(NV_BINARY_DIR) / "server/nvsock"))
      if (e.path().extension() == ".lng") fs::copy_file(e.path(), dir / e.path().filename());
    if (!write_local_pool(dir / "files/local.lnvf")) return fail("cannot write the local pool");
    base = nvtest::free_port_base();
    std::ofstream(dir / "nvsock.cfg") << "[server]\nportbase=" << base << "\n";
    std::ofstream(dir / "nvsock.ini") << "[variant]\nlng=en\n[path]\nfiles=files\n[device]\ninterface=serial,p,COM9\n";
    std::ofstream(dir / "users.xml") << "<users><user><name>admin</name><password>pw</password>"
                                        "<right name=\"admin\">1</right></user></users>";
    pid = nvtest::start_nvsock(dir);
    run("curl -s -o /dev/null -m 5 --retry 60 --retry-connrefused --retry-delay 1 --retry-max-time 60 " + url("/"));
    // The start-up's job loads the local pool: wait until a page shows it.
    for (int i = 0; i < 100; ++i) {
      if (first_page(login()).find("name=\"pool_pbx_send\"") != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return fail("the local pool never loaded");
  }
  bool fail(const std::string& text) {
    why = text;
    return false;
  }
  void stop() {
    nvtest::stop_nvsock(pid);
    fs::remove_all(dir);
  }
  std::string url(const std::string& path) const {
    return "'http://127.0.0.1:" + std::to_string(base + 80) + path + "'";
  }
  // A new session of a valid login (the login form's two requests).
  std::string login() {
    std::smatch m;
    const std::string form = run("curl -s -m 10 " + url("/login"));
    std::string cookie =
        std::regex_search(form, m, std::regex("name=\"post_cookie\" value=\"([0-9]+)\"")) ? m[1].str() : "";
    std::string action = std::regex_search(form, m, std::regex("action=\"([^\"]*)\"")) ? m[1].str() : "/login";
    action = std::regex_replace(action, std::regex("&amp;"), "&");
    const std::string done =
        run("curl -s -m 10 --data 'cur_page=top&post_cookie=" + cookie + "&user=admin&pw=pw' " + url(action));
    return std::regex_search(done, m, std::regex("NVSID=([0-9]{32})")) ? m[1].str() : "";
  }
  std::string first_page(const std::string& sid) { return run("curl -s -m 10 " + url("/nvcfg?NVSID=" + sid)); }
  // The seconds curl took for the first page.
  double time_first_page(const std::string& sid) {
    return std::atof(run("curl -s -m 10 -o /dev/null -w '%{time_total}' " + url("/nvcfg?NVSID=" + sid)).c_str());
  }
};

void BM_FirstNvcfgPage(benchmark::State& state) {
  server s;
  if (!s.start()) {
    s.stop();
    state.SkipWithError(s.why.c_str());
    return;
  }
  std::vector<double> ms;
  for (auto _ : state) {
    ms.clear();
    for (int i = 0; i < kSamples; ++i) {
      const std::string sid = s.login();
      if (sid.empty()) break;
      ms.push_back(s.time_first_page(sid) * 1000.0);
    }
  }
  s.stop();
  if (ms.empty()) {
    state.SkipWithError("no login");
    return;
  }
  std::sort(ms.begin(), ms.end());
  state.counters["elements"] = kElements;
  state.counters["p50_ms"] = ms[ms.size() / 2];
  state.counters["p99_ms"] = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
}

BENCHMARK(BM_FirstNvcfgPage)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
