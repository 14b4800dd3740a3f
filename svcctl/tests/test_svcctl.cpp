// nvsockctrl against real nvsock processes in a program folder of its own:
// copies of nvsockctrl and nvsock, a link to nvmedia, nvsock.cfg with a free
// port base and a web root.  Events, service records and autostart entries
// live inside the folder too.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <thread>

#include "platform/winsys/named_lock.h"
#include "platform/winsys/stop_event.h"
#include "svcctl/nvsockctrl.h"
#include "tools/testkit/ports.h"

namespace fs = std::filesystem;
using svcctl::Switches;

namespace {

// ---- the switch search ------------------------------------------------------

std::string describe(const Switches& s) {
    std::string out;
    auto add = [&out](bool on, const char* name) {
        if (on) out += std::string(out.empty() ? "" : " ") + name;
    };
    add(s.background_start, "bgstart");
    add(s.background_stop, "bgstop");
    add(s.basic_stop, "basicstop");
    add(s.mysql, ("mysql[" + s.mysql_command + "]").c_str());
    add(s.install, "i");
    add(s.uninstall, "u");
    add(s.service_start, "srvstart");
    add(s.service_stop, "srvstop");
    add(s.quit_all, "quitall");
    add(s.silent_start, "silentsrv");
    return out;
}

TEST(SwitchSearch, Table) {
    struct Case {
        std::vector<std::string> args;
        const char* expected;
    } cases[] = {
        {{}, ""},
        // Only the arguments are searched: the program path may hold "-i".
        {{"-srvstart"}, "srvstart"},
        {{"-install"}, "i"},
        {{"x-uy"}, "u"},
        // The order of the command line does not matter, each acts once.
        {{"-quitall", "-w95stop"}, "bgstop quitall"},
        {{"-w95stop", "-quitall"}, "bgstop quitall"},
        {{"-i", "-i", "-install"}, "i"},
        {{"-bgrun"}, "bgstart"},
        {{"-w95start"}, "bgstart"},
        {{"-w95srv"}, "bgstart"},
        {{"-bgstop"}, "bgstop"},
        {{"-basicstop"}, "basicstop"},
        {{"-srvstop"}, "srvstop"},
        {{"-w95silentsrv"}, "silentsrv"},
        // Arguments are joined by blanks: a switch may span two of them only
        // where it has a blank itself (none has).
        {{"-sr", "vstart"}, ""},
        // The words of a -mysql command trigger nothing.
        {{"-mysql[mysqld", "--init-file=x", "-u", "y]"}, "mysql[mysqld --init-file=x -u y]"},
        {{"-mysql[mysqld -u y]", "-i"}, "mysql[mysqld -u y] i"},
        {{"-mysql[mysqld -u y", "-i"}, ""},
        {{"-mysql[a]", "-mysql[b -u]"}, "mysql[a]"},
        // A cut never joins the pieces around it into a switch.
        {{"-w95st-mysql[x]op"}, "mysql[x]"},
        {{"-mysql[]-srvstop"}, "mysql[] srvstop"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(describe(svcctl::parse_switches(c.args)), c.expected) << ::testing::PrintToString(c.args);
}

TEST(ErrorText, SystemTextAndHexCode) {
    EXPECT_EQ(svcctl::error_text(ENOENT), "No such file or directory (0x2)");
    EXPECT_EQ(svcctl::error_text(EACCES), "Permission denied (0xd)");
    EXPECT_EQ(svcctl::error_text(123456), "");
}

// ---- processes ----------------------------------------------------------------

std::string read_file(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_file(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }

bool wait_for(const std::function<bool()>& condition, int timeout_ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// The processes running a program file (by its path) whose command line
// holds `argument` (any when empty).
std::vector<pid_t> processes_of(const fs::path& program, const std::string& argument = "") {
    std::vector<pid_t> pids;
    DIR* proc = opendir("/proc");
    if (!proc) return pids;
    while (dirent* entry = readdir(proc)) {
        pid_t pid = std::atoi(entry->d_name);
        if (pid <= 0) continue;
        std::string base = std::string("/proc/") + entry->d_name;
        std::error_code error;
        fs::path exe = fs::read_symlink(base + "/exe", error);
        if (error || exe != program) continue;
        std::string status = read_file(base + "/stat");
        std::size_t close = status.rfind(')');
        if (close != std::string::npos && close + 2 < status.size() && status[close + 2] == 'Z') continue;
        std::string cmdline = read_file(base + "/cmdline");
        if (!argument.empty() && cmdline.find(argument) == std::string::npos) continue;
        pids.push_back(pid);
    }
    closedir(proc);
    return pids;
}

// Reads an Exec value the way the desktop entry rules read it: the string
// escapes, then the quoted words, then "%%" as "%".
std::vector<std::string> exec_words(const std::string& value) {
    std::string text;
    for (std::size_t i = 0; i < value.size(); ++i) {
        char c = value[i];
        if (c == '\\' && i + 1 < value.size()) {
            char next = value[++i];
            text += next == 's' ? ' ' : next == 'n' ? '\n' : next == 't' ? '\t' : next == 'r' ? '\r' : next;
        } else {
            text += c;
        }
    }
    std::vector<std::string> words;
    std::string word;
    bool quoted = false, in_word = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (quoted) {
            if (c == '\\' && i + 1 < text.size()) word += text[++i];
            else if (c == '"') quoted = false;
            else word += c;
        } else if (c == '"') {
            quoted = in_word = true;
        } else if (c == ' ') {
            if (in_word) words.push_back(word);
            word.clear();
            in_word = false;
        } else {
            word += c;
            in_word = true;
        }
    }
    if (in_word) words.push_back(word);
    for (std::string& w : words) {
        std::string out;
        for (std::size_t i = 0; i < w.size(); ++i) {
            out += w[i];
            if (w[i] == '%' && i + 1 < w.size() && w[i + 1] == '%') ++i;
        }
        w = out;
    }
    return words;
}

// The text is the head, at least `least` progress dots, then the tail.
bool dots_then(const std::string& text, const std::string& head, const std::string& tail, std::size_t least) {
    if (!text.starts_with(head) || !text.ends_with(tail) || text.size() < head.size() + tail.size() + least)
        return false;
    std::string dots = text.substr(head.size(), text.size() - head.size() - tail.size());
    return dots.find_first_not_of('.') == std::string::npos;
}

// Whether a TCP connection to 127.0.0.1:port is established: the server's
// keep-alive link to nvmedia (port base + 10).  A server stopped before it
// has the link waits for nvmedia to time out.
bool connected_to(int port) {
    char local_port[8];
    std::snprintf(local_port, sizeof local_port, ":%04X", port);
    std::istringstream table(read_file("/proc/net/tcp"));
    std::string line;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        if (state == "01" && local.ends_with(local_port)) return true;
    }
    return false;
}

std::string built(const char* path) { return std::string(NV_BINARY_DIR) + "/" + path; }

// A hard link where the file system allows it (the programs are large),
// else a copy: either way the program's own path is inside the folder.
void place_program(const fs::path& from, const fs::path& to) {
    std::error_code error;
    fs::create_hard_link(from, to, error);
    if (error) fs::copy_file(from, to);
}

struct Result {
    int code = -1;
    std::string out, err;
};

class Ctl : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("nv_svcctl_" + std::to_string(getpid()) + "_" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        base = nvtest::free_port_base();
        ASSERT_GT(base, 0);
        programs = prepare_folder(dir / "bin");
        fs::create_directories(dir / "run");
        setenv("NV_RUNTIME_DIR", (dir / "run").c_str(), 1);
        setenv("NV_SERVICE_BACKEND", "own", 1);
        setenv("NV_SERVICE_ROOT", (dir / "services").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (dir / "config-home").c_str(), 1);
        setenv("XDG_CONFIG_DIRS",
               (dir / "config-system" / "first").string().append(":").append(dir / "config-system" / "second").c_str(),
               1);
        setenv("NVMEDIA_COM1", (dir / "no-such-device").c_str(), 1);
        unsetenv("NV_PLATFORM_CLASS");
        scope.port_base = base;
    }

    void TearDown() override {
        // Whatever a failed test left running ends here.
        for (pid_t pid : children) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        for (const fs::path& folder : folders) {
            for (const char* name : {"nvsockctrl", "nvsock"})
                for (pid_t pid : processes_of(folder / name)) kill(pid, SIGKILL);
        }
        for (pid_t pid : processes_of(fs::canonical(built("media/transport/nvmedia")), "-p" + std::to_string(base)))
            kill(pid, SIGKILL);
        for (const char* name : {"NV_RUNTIME_DIR", "NV_SERVICE_BACKEND", "NV_SERVICE_ROOT", "XDG_CONFIG_HOME",
                                 "XDG_CONFIG_DIRS", "NVMEDIA_COM1", "NV_PLATFORM_CLASS"})
            unsetenv(name);
        fs::remove_all(dir);
    }

    // A program folder: nvsockctrl, nvsock, nvmedia, nvsock.cfg, a web root.
    fs::path prepare_folder(const fs::path& folder) {
        fs::create_directories(folder / "webpages");
        place_program(built("svcctl/nvsockctrl"), folder / "nvsockctrl");
        place_program(built("server/nvsock/nvsock"), folder / "nvsock");
        fs::create_symlink(built("media/transport/nvmedia"), folder / "nvmedia");
        write_file(folder / "nvsock.cfg", "[server]\nportbase=" + std::to_string(base) + "\n");
        write_file(folder / "webpages" / "hello.txt", "hello from nvsock\n");
        folders.push_back(folder);
        return folder;
    }

    pid_t spawn(const fs::path& program, std::vector<std::string> args, const std::string& tag,
                const fs::path& workdir = {}) {
        fs::path out = dir / (tag + ".out"), err = dir / (tag + ".err");
        pid_t pid = fork();
        if (pid == 0) {
            if (!workdir.empty() && chdir(workdir.c_str()) != 0) _exit(126);
            if (!freopen(out.c_str(), "w", stdout) || !freopen(err.c_str(), "w", stderr)) _exit(126);
            std::string path = program.string();
            std::vector<char*> argv{path.data()};
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(path.c_str(), argv.data());
            _exit(127);
        }
        children.push_back(pid);
        return pid;
    }

    // The exit code, -1 when the process has not ended in time.
    int wait_exit(pid_t pid, int timeout_ms) {
        int code = -1;
        wait_for(
            [&] {
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) != pid) return false;
            code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            std::erase(children, pid);
            return true;
            },
            timeout_ms);
        return code;
    }

    Result ctl_at(const fs::path& folder, const std::vector<std::string>& args, int timeout_ms = 90000) {
        std::string tag = "ctl" + std::to_string(++runs);
        pid_t pid = spawn(folder / "nvsockctrl", args, tag);
        Result r;
        r.code = wait_exit(pid, timeout_ms);
        r.out = read_file(dir / (tag + ".out"));
        r.err = read_file(dir / (tag + ".err"));
        return r;
    }
    Result ctl(const std::vector<std::string>& args) { return ctl_at(programs, args); }

    // A background instance: nvsockctrl -bgrun, left running.
    pid_t background(const fs::path& folder, const char* option = "-bgrun") {
        return spawn(folder / "nvsockctrl", {option}, "bg" + std::to_string(++runs));
    }

    std::string curl(const std::string& path, int port_base = 0) {
        std::string cmd =
            "curl -s -m 5 --retry 60 --retry-connrefused --retry-delay 1 --retry-max-time 30 "
            "http://127.0.0.1:" +
            std::to_string((port_base ? port_base : base) + 80) + path;
        std::unique_ptr<FILE, int (*)(FILE*)> p(popen(cmd.c_str(), "r"), pclose);
        std::string out;
        char buf[256];
        while (p && fgets(buf, sizeof buf, p.get())) out += buf;
        return out;
    }

    // The server answers on its web port and holds its link to nvmedia.
    std::string serving(int port_base = 0) {
        std::string page = curl("/hello.txt", port_base);
        int media_port = (port_base ? port_base : base) + 10;
        EXPECT_TRUE(wait_for([&] { return connected_to(media_port); }, 30000));
        return page;
    }

    bool servers_gone(const fs::path& folder, int timeout_ms = 30000) {
        return wait_for([&] { return processes_of(folder / "nvsock").empty(); }, timeout_ms);
    }
    bool lock_held() { return winsys::named_lock_held("nvsockctrl", scope); }

    fs::path dir, programs;
    std::vector<fs::path> folders;
    std::vector<pid_t> children;
    int base = 0, runs = 0;
    winsys::EventScope scope;
};

// ---- service class ------------------------------------------------------------

TEST_F(Ctl, ServiceInstallStartStopRemove) {
    Result r = ctl({"-i"});
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("nvsock: service 'nvsock' installed"), std::string::npos) << r.out;
    ASSERT_TRUE(fs::exists(dir / "services" / "nvsock.service"));

    r = ctl({"-srvstart"});
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_TRUE(dots_then(r.out, "nvsock: starting service 'nvsock'...", " Ok\n", 1)) << r.out;
    EXPECT_EQ(serving(), "hello from nvsock\n");

    r = ctl({"-srvstart"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "nvsock: service 'nvsock' already running\n");

    r = ctl({"-srvstop"});
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_TRUE(dots_then(r.out, "nvsock: stopping service 'nvsock'...", " Ok\n", 0)) << r.out;
    EXPECT_TRUE(processes_of(programs / "nvsock").empty());

    r = ctl({"-srvstop"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "nvsock: service 'nvsock' is not running\n");

    r = ctl({"-u"});
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_FALSE(fs::exists(dir / "services" / "nvsock.service"));
}

TEST_F(Ctl, ServiceFailuresAreTextsAndExitCodes) {
    for (const char* option : {"-srvstart", "-srvstop"}) {
        Result r = ctl({option});
        EXPECT_EQ(r.code, 1) << option;
        EXPECT_EQ(r.out, "nvsockctrl: OpenService 'nvsock' failed: No such file or directory (0x2)\n") << option;
    }
    // nvsock refuses to remove what is not installed, and says so.
    Result r = ctl({"-u"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.out.find("nvsock: OpenService 'nvsock' failed"), std::string::npos) << r.out;

    fs::remove(programs / "nvsock");
    r = ctl({"-i"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "nvsockctrl: Could not launch nvsock\n");
    EXPECT_FALSE(fs::exists(dir / "services" / "nvsock.service"));
}

// Switches of the other class do nothing; -mysql runs nothing in either.
TEST_F(Ctl, SwitchesOfTheOtherClassAndMysql) {
    struct Case {
        const char* platform_class;
        std::vector<std::string> args;
        int code;
        const char* out;
        const char* err;
    } cases[] = {
        {"service", {"-mysql[touch ../marker]"}, 0, "", ""},
        {"service", {"-w95silentsrv"}, 0, "", ""},
        {"background", {"-srvstart", "-srvstop"}, 0, "", ""},
        {"background",
         {"-mysql[touch ../marker]", "-bgstop"},
         2,
         "Stopping nvsock background service...\n",
         "nvsockctrl: -mysql is not supported, nothing started\n"},
    };
    for (const Case& c : cases) {
        setenv("NV_PLATFORM_CLASS", c.platform_class, 1);
        Result r = ctl(c.args);
        EXPECT_EQ(r.code, c.code) << c.platform_class << " " << ::testing::PrintToString(c.args);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
    }
    EXPECT_FALSE(fs::exists(dir / "marker"));
    EXPECT_FALSE(fs::exists(dir / "services"));
    EXPECT_TRUE(processes_of(programs / "nvsock").empty());
}

// ---- background class -----------------------------------------------------------

TEST_F(Ctl, BackgroundRunServesUntilStopAndQuitAll) {
    pid_t first = background(programs);
    EXPECT_EQ(serving(), "hello from nvsock\n");
    EXPECT_TRUE(wait_for([&] { return lock_held(); }, 30000));
    EXPECT_EQ(read_file(dir / "bg1.out"), "Starting nvsock as background service...\n") << read_file(dir / "bg1.err");

    // A second instance would take the events over and orphan the first.
    Result r = ctl({"-bgrun"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "Starting nvsock as background service...\n");
    EXPECT_EQ(r.err, "nvsockctrl: background service already running\n");
    EXPECT_EQ(processes_of(programs / "nvsock").size(), 1u);

    r = ctl({"-w95stop", "-quitall"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "Stopping nvsock background service...\n");
    EXPECT_EQ(wait_exit(first, 10000), 0);
    EXPECT_TRUE(servers_gone(programs));
    EXPECT_FALSE(lock_held());

    // A server started from a console on the same port base afterwards is
    // not the one the background instance started: -bgstop leaves it alone.
    pid_t console = spawn(programs / "nvsock", {"-d", "-m"}, "console", programs);
    ASSERT_EQ(curl("/hello.txt"), "hello from nvsock\n");
    r = ctl({"-bgstop"});
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.err, "nvsockctrl: the server at port base " + std::to_string(base) + " (process " +
                         std::to_string(console) + ") was not started by nvsockctrl; it is not stopped\n");
    EXPECT_EQ(curl("/hello.txt"), "hello from nvsock\n");
    kill(console, SIGTERM);
    EXPECT_EQ(wait_exit(console, 20000), 0);
}

// Two real servers on one port base: one started otherwise (from a console;
// with -e, as the desktop client's local server) holds it. -bgrun sees that
// the server it started is not the one answering, says so and does not stay;
// -bgstop afterwards stops nothing of the other server.
TEST_F(Ctl, BackgroundRunFailsWhenAnotherServerHoldsThePortBase) {
    struct Case {
        std::vector<std::string> options;
        int stop_code;
    } cases[] = {{{"-d", "-m"}, 2}, {{"-d", "-m", "-e"}, 0}};
    for (const Case& c : cases) {
        const std::string label = ::testing::PrintToString(c.options);
        pid_t other = spawn(programs / "nvsock", c.options, "other" + std::to_string(++runs), programs);
        ASSERT_EQ(curl("/hello.txt"), "hello from nvsock\n") << label;
        Result r = ctl({"-bgrun"});
        EXPECT_EQ(r.code, 1) << label;
        EXPECT_EQ(r.out, "Starting nvsock as background service...\nError running server process!\n") << label;
        EXPECT_NE(r.err.find("nvsockctrl: the server ended at its start (exit code 1): another server (process " +
                             std::to_string(other) + ") answers on port " + std::to_string(base + 80)),
                  std::string::npos)
            << label << r.err;
        EXPECT_FALSE(lock_held()) << label;
        EXPECT_EQ(processes_of(programs / "nvsock"), std::vector<pid_t>{other}) << label;

        r = ctl({"-bgstop"});
        EXPECT_EQ(r.code, c.stop_code) << label << r.err;
        EXPECT_EQ(curl("/hello.txt"), "hello from nvsock\n") << label;
        EXPECT_EQ(wait_exit(other, 0), -1) << label;  // still running
        kill(other, SIGTERM);
        EXPECT_EQ(wait_exit(other, 20000), 0) << label;
    }
}

TEST_F(Ctl, QuitAllAloneLeavesTheServerRunning) {
    // -w95silentsrv starts the background instance detached and ends at once.
    setenv("NV_PLATFORM_CLASS", "background", 1);
    Result r = ctl({"-w95silentsrv"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(serving(), "hello from nvsock\n");
    ASSERT_TRUE(wait_for([&] { return lock_held(); }, 30000));

    r = ctl({"-quitall"});
    EXPECT_EQ(r.code, 0);
    EXPECT_FALSE(lock_held());
    // The instance gives its lock up before its process has ended.
    EXPECT_TRUE(wait_for([&] { return processes_of(programs / "nvsockctrl").empty(); }, 10000));
    EXPECT_EQ(curl("/hello.txt"), "hello from nvsock\n");

    r = ctl({"-bgstop"});
    EXPECT_EQ(r.code, 0);
    EXPECT_TRUE(servers_gone(programs));
}

TEST_F(Ctl, SessionEndStopsTheServer) {
    for (int signal_number : {SIGTERM, SIGHUP}) {
        pid_t instance = background(programs);
        EXPECT_EQ(serving(), "hello from nvsock\n") << signal_number;
        ASSERT_TRUE(wait_for([&] { return lock_held(); }, 30000));
        kill(instance, signal_number);
        EXPECT_EQ(wait_exit(instance, 10000), 0) << signal_number;
        EXPECT_TRUE(servers_gone(programs)) << signal_number;
    }
}

TEST_F(Ctl, BackgroundStartsNoServerWithoutItsStopEvent) {
    // Something in the way of the instance's stop event.
    fs::create_directories(dir / "run" / ("nvsockctrlstopevent." + std::to_string(base) + ".event"));
    Result r = ctl({"-bgrun"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "nvsockctrl: could not create stop event\n");
    EXPECT_TRUE(processes_of(programs / "nvsock").empty());
    EXPECT_FALSE(lock_held());

    fs::remove(programs / "nvsock");
    fs::remove(dir / "run" / ("nvsockctrlstopevent." + std::to_string(base) + ".event"));
    r = ctl({"-bgrun"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "Starting nvsock as background service...\nError running server process!\n");
    EXPECT_FALSE(lock_held());
}

TEST_F(Ctl, BasicStopStopsServersOfTheOptionE) {
    int other = nvtest::free_port_base();
    ASSERT_GT(other, 0);
    ASSERT_NE(other, base);
    pid_t private_server = spawn(programs / "nvsock", {"-d", "-m", "-e", "-b", std::to_string(base)}, "e", programs);
    pid_t plain_server = spawn(programs / "nvsock", {"-d", "-m", "-b", std::to_string(other)}, "plain", programs);
    ASSERT_EQ(curl("/hello.txt", base), "hello from nvsock\n");
    ASSERT_EQ(curl("/hello.txt", other), "hello from nvsock\n");

    Result r = ctl({"-basicstop"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "Stopping nvsock basic process...\n");
    EXPECT_EQ(wait_exit(private_server, 20000), 0);
    EXPECT_EQ(curl("/hello.txt", other), "hello from nvsock\n");
    EXPECT_EQ(wait_exit(plain_server, 0), -1);
    kill(plain_server, SIGTERM);
    EXPECT_EQ(wait_exit(plain_server, 20000), 0);
}

TEST_F(Ctl, AutostartEntryStartsTheBackgroundInstance) {
    setenv("NV_PLATFORM_CLASS", "background", 1);
    fs::path odd = prepare_folder(dir / "my tools %d \"q\" $HOME");
    fs::path entry = geteuid() == 0 ? dir / "config-system" / "first" / "autostart" / "nvsockctrl.desktop"
                                    : dir / "config-home" / "autostart" / "nvsockctrl.desktop";
    Result r = ctl_at(odd, {"-i"});
    EXPECT_EQ(r.code, 0) << r.err;
    ASSERT_TRUE(fs::exists(entry));

    std::string validate = "desktop-file-validate '" + entry.string() + "' 2>&1";
    std::unique_ptr<FILE, int (*)(FILE*)> p(popen(validate.c_str(), "r"), pclose);
    std::string complaints;
    char buf[256];
    while (p && fgets(buf, sizeof buf, p.get())) complaints += buf;
    EXPECT_EQ(pclose(p.release()), 0) << complaints;
    EXPECT_EQ(complaints, "");

    std::string text = read_file(entry);
    std::size_t at = text.find("\nExec=");
    ASSERT_NE(at, std::string::npos) << text;
    std::size_t end = text.find('\n', at + 1);
    std::vector<std::string> words = exec_words(text.substr(at + 6, end - at - 6));
    ASSERT_EQ(words.size(), 2u) << text;
    EXPECT_EQ(words[0], (odd / "nvsockctrl").string());
    EXPECT_EQ(words[1], "-w95srv");

    // What the desktop starts at log-in keeps the server serving until
    // -bgstop -quitall ends both.
    pid_t instance = spawn(words[0], {words[1]}, "autostart");
    EXPECT_EQ(serving(), "hello from nvsock\n");
    ASSERT_TRUE(wait_for([&] { return lock_held(); }, 30000));
    r = ctl_at(odd, {"-bgstop", "-quitall"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(wait_exit(instance, 10000), 0);
    EXPECT_TRUE(servers_gone(odd));

    r = ctl_at(odd, {"-u"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_FALSE(fs::exists(entry));
}

}  // namespace
