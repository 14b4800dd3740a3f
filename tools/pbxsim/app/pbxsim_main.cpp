// pbxsim: the simulated PBX as a program. See tools/pbxsim/README.md.
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "tools/pbxsim/sim.h"

namespace {

const char* kUsage =
    "usage: pbxsim [options]\n"
    "  -p N, --port-base N    port base; the media link listens on N + 1 (default 5000)\n"
    "  --media-port N         media link port (0: any free port)\n"
    "  --no-media             no media link front end\n"
    "  --raw-tcp N            raw PBX frames on TCP 127.0.0.1:N (0: any free port)\n"
    "  --raw-unix PATH        raw PBX frames on a Unix socket\n"
    "  --pty [LINK]           raw PBX frames on a pseudo-terminal (LINK: a symlink to it)\n"
    "  --control PATH         Unix socket for script commands\n"
    "  --pool FILE            element table from a pool file\n"
    "  --demo                 the demo configuration (default when no --pool)\n"
    "  --write-demo-pool FILE write the demo pool file and exit\n"
    "  --rate BPS             line speed limit in bit/s (10 bits a byte)\n"
    "  --cut N                at most N bytes per 'R' message\n"
    "  --cut-random N         'R' messages cut at random points, 1..N bytes\n"
    "  --seed N               seed of random cuts and garbage\n"
    "  --script FILE          run the script file at start\n"
    "  -e COMMANDS            run script commands at start (repeatable)\n"
    "  --log FILE             write the frame log to FILE ('-': standard error)\n"
    "  -h, --help             this text\n";

// The whole string must be a decimal number: "12x" fails because end stops at the x, and an empty
// string fails because end stays at s. out is written even on failure, so callers test the result
// first.
bool to_int(const char* s, long& out) {
    char* end = nullptr;
    out = std::strtol(s, &end, 10);
    return end && *end == '\0' && end != s;
}

}  // namespace

// Options are parsed first, then the log, the element table and the start commands are set up, and
// only then does the simulator start and wait for a signal. Bad usage and a failing start command
// return 2; a file that cannot be read or written and a failed start return 1.
int main(int argc, char** argv) {
    pbxsim::SimOptions opts;
    std::string pool, script_file, log_file;
    std::vector<std::string> commands;
    bool demo = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Takes the option's argument by moving the loop's own i forward, so each call uses up one
        // argument. An argument beginning with "-" is taken too, which "--log -" needs.
        auto value = [&](const char* what) -> const char* {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "pbxsim: %s needs %s\n", a.c_str(), what);
                std::exit(2);
            }
            return argv[++i];
        };
        auto number = [&](const char* what) -> long {
            const char* v = value(what);
            long n;
            if (!to_int(v, n) || n < 0) {
                std::fprintf(stderr, "pbxsim: %s: not a number: %s\n", a.c_str(), v);
                std::exit(2);
            }
            return n;
        };
        // 0 passes, since several port options use it to ask for any free port. The range test
        // comes before the cast to int, so a large number cannot wrap into a valid port.
        auto port = [&](const char* what) -> int {
            const long n = number(what);
            if (n > 65535) {
                std::fprintf(stderr, "pbxsim: %s: port out of range: %ld\n", a.c_str(), n);
                std::exit(2);
            }
            return static_cast<int>(n);
        };
        if (a == "-h" || a == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (a == "-p" || a == "--port-base") {
            opts.port_base = port("a port base");
        } else if (a.rfind("-p", 0) == 0 && a.size() > 2 && a[2] != '-') {
            // The attached form, such as -p5000: the number starts at the third character. "-p-1"
            // does not get here and ends as an unknown option.
            long n;
            if (!to_int(a.c_str() + 2, n) || n < 0 || n > 65535) {
                std::fprintf(stderr, "pbxsim: bad port base: %s\n", a.c_str());
                return 2;
            }
            opts.port_base = static_cast<int>(n);
        } else if (a == "--media-port") {
            opts.media_port = port("a port");
        } else if (a == "--no-media") {
            opts.media = false;
        } else if (a == "--raw-tcp") {
            opts.raw_tcp_port = port("a port");
        } else if (a == "--raw-unix") {
            opts.raw_unix = value("a path");
        } else if (a == "--pty") {
            opts.pty = true;
            // The link name is optional, so the next argument is taken only if it does not begin
            // with "-". In "--pty --no-media" the second word stays an option of its own.
            if (i + 1 < argc && argv[i + 1][0] != '-') opts.pty_link = argv[++i];
        } else if (a == "--control") {
            opts.control = value("a path");
        } else if (a == "--pool") {
            pool = value("a file");
        } else if (a == "--demo") {
            demo = true;
        } else if (a == "--write-demo-pool") {
            std::string err;
            // Ends the program at once: options after this one are not looked at, and those before
            // it have no effect beyond their own checks.
            if (!pbxsim::write_pool_file(value("a file"), pbxsim::demo_table(), err)) {
                std::fprintf(stderr, "pbxsim: %s\n", err.c_str());
                return 1;
            }
            return 0;
        } else if (a == "--rate") {
            opts.rate_bps = number("bits per second");
        } else if (a == "--cut") {
            opts.cut = static_cast<std::size_t>(number("a byte count"));
        } else if (a == "--cut-random") {
            // Shares opts.cut with --cut, so the later of the two sets the number. cut_random
            // stays set even if --cut follows.
            opts.cut = static_cast<std::size_t>(number("a byte count"));
            opts.cut_random = true;
        } else if (a == "--seed") {
            opts.seed = static_cast<unsigned>(number("a number"));
        } else if (a == "--script") {
            script_file = value("a file");
        } else if (a == "-e") {
            commands.push_back(value("commands"));
        } else if (a == "--log") {
            log_file = value("a file");
        } else {
            std::fprintf(stderr, "pbxsim: unknown option %s\n%s", a.c_str(), kUsage);
            return 2;
        }
    }
    // A port base of 65535 passes the range check of port, but the media link would need 65536.
    // The test is skipped when --media-port names a port, as that is never negative.
    if (opts.media && opts.media_port < 0 && (opts.port_base + 1 > 65535)) {
        std::fprintf(stderr, "pbxsim: port base out of range\n");
        return 2;
    }

    std::ofstream log_out;  // outlives the simulator, which writes to it
    pbxsim::Simulator sim(opts);
    if (log_file == "-") {
        sim.log().set_echo([](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); });
    } else if (!log_file.empty()) {
        // Opened for appending, so the log of an earlier run is kept.
        log_out.open(log_file, std::ios::app);
        if (!log_out) {
            std::fprintf(stderr, "pbxsim: cannot write %s\n", log_file.c_str());
            return 1;
        }
        // std::endl flushes after every line, so the file can be followed while the program runs
        // and loses no finished line if it is killed.
        sim.log().set_echo([&log_out](const std::string& line) { log_out << line << std::endl; });
    }
    if (!pool.empty()) {
        pbxsim::ElementTable t;
        std::string err;
        if (!pbxsim::read_pool_file(pool, t, err)) {
            std::fprintf(stderr, "pbxsim: %s: %s\n", pool.c_str(), err.c_str());
            return 1;
        }
        // The lambda moves the table out of t, so t must not be read after this call.
        sim.with_model([&](pbxsim::PbxModel& m) {
            m.load_demo();  // call records and caller list of the demo
            m.load(std::move(t));
        });
    } else {
        (void)demo;
        // Without a pool file the demo is loaded whether or not --demo was given; with one, --demo
        // changes nothing.
        sim.with_model([](pbxsim::PbxModel& m) { m.load_demo(); });
    }
    if (!script_file.empty()) {
        std::ifstream f(script_file);
        if (!f) {
            std::fprintf(stderr, "pbxsim: cannot read %s\n", script_file.c_str());
            return 1;
        }
        std::stringstream ss;
        ss << f.rdbuf();
        // Put in front, so the script file runs before the -e commands wherever the options stood.
        // The whole file is passed on as one command string.
        commands.insert(commands.begin(), ss.str());
    }
    for (const std::string& c : commands) {
        const std::string r = sim.command(c);
        // A reply can have several lines, so "error:" counts at the start of the reply or of a
        // later line, but not in the middle of one. The commands run before start, so a failing
        // one ends the program before the simulator is started.
        if (r.rfind("error:", 0) == 0 || r.find("\nerror:") != std::string::npos) {
            std::fprintf(stderr, "pbxsim: %s\n", r.c_str());
            return 2;
        }
    }

    // The signals that end the program are taken by the main thread only.
    signal(SIGPIPE, SIG_IGN);
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGHUP);
    // Must come before sim.start: a new thread inherits the signal mask of the thread that creates
    // it. A thread with SIGTERM unblocked could take the signal with its default action, and the
    // process would end without sim.stop.
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    std::string err;
    if (!sim.start(err)) {
        std::fprintf(stderr, "pbxsim: %s\n", err.c_str());
        return 1;
    }

    // Ports are asked of the simulator and not read from opts, where 0 may stand for any free
    // port.
    if (sim.media_port() > 0) std::printf("pbxsim: media link on 127.0.0.1:%d\n", sim.media_port());
    if (sim.raw_tcp_port() > 0) std::printf("pbxsim: raw frames on 127.0.0.1:%d\n", sim.raw_tcp_port());
    if (!opts.raw_unix.empty()) std::printf("pbxsim: raw frames on %s\n", opts.raw_unix.c_str());
    if (!sim.pty_path().empty()) {
        if (opts.pty_link.empty()) std::printf("pbxsim: raw frames on %s\n", sim.pty_path().c_str());
        else std::printf("pbxsim: raw frames on %s (%s)\n", sim.pty_path().c_str(), opts.pty_link.c_str());
    }
    if (!opts.control.empty()) std::printf("pbxsim: control on %s\n", opts.control.c_str());
    std::printf("pbxsim: ready\n");
    // Output to a pipe or file is buffered in full, so without the flush a program waiting for the
    // ready line would not see it while this one sleeps in sigwait.
    std::fflush(stdout);
    int sig = 0;
    // The signals stay blocked after this returns, so a second Ctrl-C cannot break off sim.stop.
    sigwait(&stop_signals, &sig);
    sim.stop();
    std::printf("pbxsim: stopped\n");
    return 0;
}
