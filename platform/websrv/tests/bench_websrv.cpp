// Speed of the web server: requests per second for one small static file
// over keep-alive connections, in-process and side by side with nginx on
// the same machine, measured with the same client (wrk). nginx is started
// here on a loopback port with a private configuration and folder, and
// stopped at the end. Our server runs on the agent kernel (one thread), so
// nginx gets one worker process.
//
// Two micro-benchmarks time the path resolution of static files.
// With a tiny --benchmark_min_time (the ctest smoke run) the comparison
// runs for one second per server only.
#include <benchmark/benchmark.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <fstream>
#include <future>
#include <regex>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

#include "platform/smt/smt.h"
#include "platform/websrv/http_core.h"
#include "platform/websrv/tests/client.h"
#include "platform/websrv/websrv.h"

// Times path lookup first, then runs a load comparison whose result becomes the program's exit
// code. In each round both servers take turns on a free port of their own and serve the same www
// folder, with one gone before the other starts. Each server's constructor blocks until it answers
// or has failed, so ok() has to be checked before its port is measured. A rate of -1 stands for a
// failed run, and the best rate over the rounds is what gets compared.
extern char **environ;

using namespace wstest;

namespace {

const std::string kPage = [] {
    std::string s = "<!DOCTYPE html>\n<html><head><title>Welcome</title></head><body>\n";
    while (s.size() < 580) s += "<p>Norvia static test page, keep-alive benchmark.</p>\n";
    return s + "</body></html>\n";
}();

// The kit's HTTP agent on the kernel, in its own thread.
class OurServer {
public:
    explicit OurServer(const TempDir &dir) {
        port_ = free_port();
        // The file holds the port less 80, while callers are sent to port_ itself: a free port of
        // 18080 is written as portbase=18000.
        dir.write("nvsock.cfg", "[server]\nportbase=" + std::to_string(port_ - 80) + "\n[serverlog]\nfilename=\n");
        // Shared with the thread, because the constructor may give up waiting while the thread has
        // yet to set the value.
        auto ready = std::make_shared<std::promise<bool>>();
        auto f = ready->get_future();
        std::string root = dir.str();
        th_ = std::thread([this, root, ready] {
            smt_kernel_start();
            smt_oper_set_file((root + "/oper.log").c_str());
            xi_config_load((root + "/nvsock.cfg").c_str());
            xi_http_server_name_set("nvsock");
            xi_log_agent_start();
            int rc = xi_http_agent_start((root + "/www").c_str(), "cgi-bin");
            ready->set_value(rc == 0);
            // The flag is looked at between kernel passes only. After a failed start the loop is
            // entered all the same, and the destructor still ends it through the flag.
            while (!stop_.load() && smt_kernel_run_once()) {
            }
            smt_shutdown_request();
            // The condition is false on every call, so it never cuts this run short: the kernel
            // gets its turns to act on the shutdown request before it is stopped.
            smt_kernel_run_until([] { return false; }, 100);
            smt_kernel_stop();
            xi_config_release();
        });
        // The order matters: get() alone would block without limit if the start hung, so it is
        // called only once the value is there.
        ok_ = f.wait_for(std::chrono::seconds(20)) == std::future_status::ready && f.get();
    }
    ~OurServer() {
        // Set before the join, which would otherwise wait for a loop that has no reason to end.
        // The thread uses this object, so it must be over before the members go.
        stop_ = true;
        if (th_.joinable()) th_.join();
    }
    bool ok() const { return ok_; }
    uint16_t port() const { return port_; }

private:
    uint16_t port_ = 0;
    bool ok_ = false;
    std::atomic<bool> stop_{false};
    std::thread th_;
};

// nginx with a private configuration; stopped (and waited for) at the end.
class Nginx {
public:
    explicit Nginx(const TempDir &dir) {
        port_ = free_port();
        std::string d = dir.str() + "/nginx";
        std::filesystem::create_directories(d + "/tmp");
        // Without daemon and master process, the spawned process is the server itself, so pid_ is
        // the right one to signal and wait for.
        std::string conf = "worker_processes 1;\ndaemon off;\nmaster_process off;\npid " + d +
                           "/nginx.pid;\nerror_log " + d +
                           "/error.log;\nevents { worker_connections 1024; }\n"
                           "http {\n  access_log off;\n  client_body_temp_path " +
                           d +
                           "/tmp/body;\n"
                           "  proxy_temp_path " +
                           d + "/tmp/proxy;\n  fastcgi_temp_path " + d +
                           "/tmp/fastcgi;\n"
                           "  uwsgi_temp_path " +
                           d + "/tmp/uwsgi;\n  scgi_temp_path " + d +
                           "/tmp/scgi;\n"
                           "  types { text/html html htm; }\n"
                           "  server {\n    listen 127.0.0.1:" +
                           std::to_string(port_) +
                           ";\n"
                           "    root " +
                           dir.str() + "/www;\n  }\n}\n";
        std::ofstream(d + "/nginx.conf") << conf;
        std::string err = d + "/error.log", cfg = d + "/nginx.conf";
        const char *argv[] = {"/usr/sbin/nginx", "-e", err.c_str(), "-p", d.c_str(), "-c", cfg.c_str(), nullptr};
        // posix_spawn returns the error number itself. On failure pid_ goes back to -1, which
        // tells the destructor there is nothing to stop.
        if (::posix_spawn(&pid_, argv[0], nullptr, nullptr, const_cast<char **>(argv), environ) != 0) {
            pid_ = -1;
            return;
        }
        // Ready when it answers.
        for (int i = 0; i < 100; ++i) {
            // The page must be in the www folder before this object is made, since only a 200 for
            // it counts as ready. 100 tries with 50 ms pauses give about 5 seconds, plus the time
            // of the requests.
            Reply r = get_once(port_, "/small.html");
            if (r.ok && r.status == 200) {
                ok_ = true;
                break;
            }
            int st;
            // An nginx that exited early, for example over its configuration, ends the wait at
            // once. It has been reaped here, so its number may be reused and must not be signalled
            // later.
            if (::waitpid(pid_, &st, WNOHANG) == pid_) {
                pid_ = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    ~Nginx() {
        // Needed before kill, which takes -1 to mean every process it may signal.
        if (pid_ <= 0) return;
        ::kill(pid_, SIGQUIT);
        // SIGQUIT lets nginx finish its open requests; after about 5 seconds it is killed, and the
        // last waitpid leaves no zombie.
        for (int i = 0; i < 100; ++i) {
            int st;
            if (::waitpid(pid_, &st, WNOHANG) == pid_) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    bool ok() const { return ok_; }
    uint16_t port() const { return port_; }

private:
    pid_t pid_ = -1;
    uint16_t port_ = 0;
    bool ok_ = false;
};

// wrk's "Requests/sec", or -1.
double wrk_rate(uint16_t port, int seconds) {
    std::string out = run_command("wrk -t1 -c8 -d" + std::to_string(seconds) +
                                  "s http://127.0.0.1:" + std::to_string(port) + "/small.html 2>&1");
    std::smatch m;
    if (!std::regex_search(out, m, std::regex("Requests/sec:\\s+([0-9.]+)"))) return -1;
    // Error replies can be quick to produce, so a run containing them gives no rate at all.
    if (out.find("Non-2xx") != std::string::npos) return -1;
    return std::stod(m[1]);
}

// Finding a file below the web root: the one-step open used for plain
// files, and the full resolution used for folders, links and refusals.
void BM_OpenStaticFile(benchmark::State &state) {
    TempDir dir;
    dir.write("www/a/b/small.html", kPage);
    websrv::ServerOptions o;
    o.webroot = dir.str() + "/www";
    for (auto _ : state) {
        // The descriptor is closed in every pass, or the process would run out of them; the time
        // measured therefore includes the close.
        int fd = websrv::open_static_file(o, "/a/b/small.html");
        if (fd < 0) {
            state.SkipWithError("open failed");
            return;
        }
        ::close(fd);
    }
}
BENCHMARK(BM_OpenStaticFile);

void BM_ResolveStaticPath(benchmark::State &state) {
    TempDir dir;
    dir.write("www/a/b/small.html", kPage);
    websrv::ServerOptions o;
    o.webroot = dir.str() + "/www";
    for (auto _ : state) {
        auto r = websrv::resolve_static_path(o, "/a/b/small.html");
        if (r.verdict != websrv::PathVerdict::Ok) {
            state.SkipWithError("resolve failed");
            return;
        }
        // Keeps the compiler from dropping the work because its result is not used.
        benchmark::DoNotOptimize(r.file.data());
    }
}
BENCHMARK(BM_ResolveStaticPath);

int compare_with_nginx(bool quick) {
    if (::access("/usr/bin/wrk", X_OK) != 0 || ::access("/usr/sbin/nginx", X_OK) != 0) {
        std::printf("websrv vs nginx: wrk or nginx missing, comparison skipped\n");
        return 0;
    }
    TempDir dir;
    dir.write("www/small.html", kPage);
    int seconds = quick ? 1 : 5;
    int rounds = quick ? 1 : 2;
    // Starting at -1 lets a failed round lose to any measured one, so one good round per server is
    // enough.
    double ours = -1, theirs = -1;
    for (int round = 0; round < rounds; ++round) {
        {
            // The inner block ends this server and its thread before nginx starts, so the two
            // never compete for the processor.
            OurServer srv(dir);
            if (srv.ok()) ours = std::max(ours, wrk_rate(srv.port(), seconds));
        }
        {
            Nginx ng(dir);
            if (ng.ok()) theirs = std::max(theirs, wrk_rate(ng.port(), seconds));
        }
    }
    if (ours <= 0 || theirs <= 0) {
        std::printf("websrv vs nginx: a run failed (websrv %.0f, nginx %.0f requests/s)\n", ours, theirs);
        // A quick run reports the failure but still passes; a full run turns it into exit code 1.
        return quick ? 0 : 1;
    }
    double ratio = ours / theirs;
    std::printf(
        "websrv vs nginx (%zu-byte file, keep-alive, wrk -t1 -c8, %d s, nginx 1 worker):\n"
        "  websrv %.0f requests/s, nginx %.0f requests/s, ratio %.2f (target >= 0.50)\n",
        kPage.size(), seconds, ours, theirs, ratio);
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    bool quick = false;
    for (int i = 1; i < argc; ++i) {
        const char *p = std::strstr(argv[i], "--benchmark_min_time=");
        // Must run before Initialize, which removes the options it knows from argv. atof stops at
        // the unit, so "0.01s" reads as 0.01 and is quick, while "0.5s" is not.
        if (p == argv[i] && std::atof(argv[i] + std::strlen("--benchmark_min_time=")) < 0.05) quick = true;
    }
    // Writing to a connection the other side has closed then gives an error instead of ending the
    // whole program.
    std::signal(SIGPIPE, SIG_IGN);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return compare_with_nginx(quick);
}
