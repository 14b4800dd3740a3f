/*
 * Runs the winsys facilities against real files, sockets, signals and child processes, and checks
 * what they leave behind. Where a second process is needed, this same executable is started again
 * with NV_WINSYS_HELPER set; a static object in helper_modes.cpp reads that variable, plays the
 * requested part and exits before a test can run. The fixture gives a test its own root folder,
 * and environment variables steer the code under test there. These variables, the signal handlers
 * and the event log belong to the whole process, so tests undo their changes before the next one
 * starts.
 */
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/sfl/sfl_file.h"
#include "platform/sfl/sfl_process.h"
#include "platform/winsys/winsys.h"

namespace {

// The kernel's link to the running binary works whatever the working directory or argv[0] is.
// readlink adds no terminator, so the string is built from the returned length; a failure gives
// "".
std::string self_path() {
    char path[4096];
    ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    return length > 0 ? std::string(path, static_cast<std::size_t>(length)) : "";
}

// A temporary root for one test; the runtime folder of the events lives in it.
class WinsysTest : public ::testing::Test {
protected:
    // The process id and the random suffix keep test programs that run side by side out of each
    // other's folders.
    void SetUp() override {
        std::string pattern =
            (std::filesystem::temp_directory_path() / ("winsys-" + std::to_string(::getpid()) + "-XXXXXX"))
                .string();
        // mkdtemp replaces the X's in place, so it needs a writable buffer, and pattern holds the
        // real folder name afterwards.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        // Just a name so far: the folder is left for the event code to create, which lets a test
        // check the mode it is created with.
        runtime_ = root_ + "/run";
        ::setenv("NV_RUNTIME_DIR", runtime_.c_str(), 1);
    }
    void TearDown() override {
        ::unsetenv("NV_RUNTIME_DIR");
        // With an error_code remove_all reports failure instead of throwing, so a failed clean-up
        // does not fail the test.
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }

    // Runs this program as a helper and returns its exit code.
    int run_helper(const std::vector<std::string>& env) {
        // The list passed in holds the helper's own variables. NV_RUNTIME_DIR from SetUp has to
        // reach the child as well, or the two processes would look for events in different
        // folders.
        sfl_process_options options;
        options.env = env;
        sfl_process* process = sfl_process_start({self_path()}, options);
        if (!process) return -1;
        sfl_process_status status = sfl_process_wait(process, 30000);
        // An exit code is passed on as it is, and death by a signal becomes 128 plus its number,
        // so SIGSEGV (11) gives 139. -2 stands for another outcome such as the 30 s time-out, and
        // -1 above for a child that did not start.
        int code = status == SFL_PROCESS_ENDED ? process->exit_code
            : status == SFL_PROCESS_KILLED     ? 128 + process->signal
                                               : -2;
        // After a time-out the child still runs and must be ended before its handle is given up.
        if (status == SFL_PROCESS_RUNNING) sfl_process_terminate(process);
        sfl_process_release(process);
        return code;
    }

    // Removed with its contents in TearDown, so whatever a test creates below it needs no clean-up
    // of its own.
    std::string root_;
    std::string runtime_;
};

}  // namespace

// The parent creates and polls the event while child processes try to set it. The helper exits
// with 0 when it set the event and with 3 when it found none, so the exit codes show which event a
// name and port base lead to.
TEST_F(WinsysTest, StopEventIsSetByAnotherProcess) {
    winsys::EventScope scope;
    scope.port_base = 5000;
    auto event = winsys::NamedEvent::create("nvsockstopevent", scope);
    ASSERT_TRUE(event);
    EXPECT_FALSE(event->is_set());

    // Other port base, other name: no such event, nothing set.
    EXPECT_EQ(run_helper({"NV_WINSYS_HELPER=set-event", "NV_HELPER_EVENT=nvsockstopevent",
                          "NV_HELPER_PORTBASE=6000"}),
              3);
    // Now the port base matches and the name does not; both have to agree before an event is
    // found.
    EXPECT_EQ(run_helper({"NV_WINSYS_HELPER=set-event", "NV_HELPER_EVENT=nvsocksastopevent",
                          "NV_HELPER_PORTBASE=5000"}),
              3);
    EXPECT_FALSE(event->is_set());

    EXPECT_EQ(run_helper({"NV_WINSYS_HELPER=set-event", "NV_HELPER_EVENT=nvsockstopevent",
                          "NV_HELPER_PORTBASE=5000"}),
              0);
    EXPECT_TRUE(event->is_set());
    // Polling does not use the event up, so a second look gives the same answer until reset().
    EXPECT_TRUE(event->is_set());  // manual reset: it stays set
    EXPECT_TRUE(event->reset());
    EXPECT_FALSE(event->is_set());

    // Only the owner may open it.
    struct stat info {};
    ASSERT_EQ(::stat(event->path().c_str(), &info), 0);
    // The mask drops the file type bits of st_mode and leaves the permissions: 0600 for the event
    // file, 0700 for its folder.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(runtime_.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    // Copied while the event is open, because path() returns a reference into the object that
    // close() is about to change.
    std::string path = event->path();
    event->close();
    EXPECT_FALSE(sfl_file_exists(path));
    // The creator's close() removed the file, so opening and setting by name both find nothing.
    EXPECT_FALSE(winsys::NamedEvent::open("nvsockstopevent", scope));
    EXPECT_FALSE(winsys::set_named_event("nvsockstopevent", scope));
}

// The default scope means port base 0, which is why the helper below is given
// NV_HELPER_PORTBASE=0: it must leave its event under the name this process then takes over.
TEST_F(WinsysTest, StopEventOfALiveProcessIsRefusedALeftOverOneTakenOver) {
    EXPECT_FALSE(winsys::named_event_held("nvsockstopevent"));
    auto first = winsys::NamedEvent::create("nvsockstopevent");
    ASSERT_TRUE(first);
    EXPECT_TRUE(winsys::named_event_held("nvsockstopevent"));
    std::string error;
    // The creator counts as alive even when it is the calling process itself, so a second create()
    // is refused here too.
    EXPECT_FALSE(winsys::NamedEvent::create("nvsockstopevent", {}, &error));
    EXPECT_NE(error.find("running process"), std::string::npos) << error;
    // The refused second creator left the first one's event as it was.
    EXPECT_TRUE(winsys::set_named_event("nvsockstopevent"));
    // Set by name, seen through the first handle: had the refused create() replaced the file, the
    // set would have landed in a new one and this handle would still read as not set.
    EXPECT_TRUE(first->is_set());
    first->close();

    // A process that ended without closing leaves its (set) event behind.
    ASSERT_EQ(run_helper({"NV_WINSYS_HELPER=leave-event", "NV_HELPER_EVENT=nvsockstopevent",
                          "NV_HELPER_PORTBASE=0"}),
              0);
    // The file is still there, but its creator has ended; held means a live creator, not an
    // existing file.
    EXPECT_FALSE(winsys::named_event_held("nvsockstopevent"));
    auto taken = winsys::NamedEvent::create("nvsockstopevent");
    ASSERT_TRUE(taken);
    // Taking over must clear the old state, or a restarted server would find its stop event set
    // and end at once.
    EXPECT_FALSE(taken->is_set());
    EXPECT_TRUE(winsys::set_named_event("nvsockstopevent"));
    EXPECT_TRUE(taken->is_set());
}

TEST_F(WinsysTest, StopEventRefusesUnsafeNamesAndFolders) {
    // The names break the rules in turn: empty, a path upwards, a slash, a leading dot, a space. A
    // name becomes part of a file name, so a slash could lead out of the runtime folder.
    for (const char* name : {"", "../x", "a/b", ".hidden", "sp ace"}) {
        EXPECT_FALSE(winsys::event_name_valid(name)) << name;
        EXPECT_FALSE(winsys::NamedEvent::create(name)) << name;
    }
    EXPECT_TRUE(winsys::event_name_valid("nvsockctrlstopevent"));
    // A folder that is a symbolic link is refused.
    std::string target = root_ + "/elsewhere";
    ::mkdir(target.c_str(), 0700);
    // The target is an owner-only folder of this user and would do by itself, so the link is what
    // causes the refusal.
    std::string link = root_ + "/link";
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    ::setenv("NV_RUNTIME_DIR", link.c_str(), 1);
    std::string error;
    EXPECT_FALSE(winsys::NamedEvent::create("nvsockstopevent", {}, &error));
    EXPECT_FALSE(error.empty());
}

// The three signals would end the process by default; with the handler installed they leave a flag
// and the signal's number for the program to poll.
TEST_F(WinsysTest, ConsoleHandlerOnlySetsAFlag) {
    ASSERT_TRUE(winsys::console_handler_install());
    winsys::console_stop_clear();
    EXPECT_FALSE(winsys::console_stop_requested());
    // raise() returns after the handler has run in this thread, so the flag can be checked at
    // once. Clearing it at the end of a round makes the next signal prove itself.
    for (int signal_number : {SIGINT, SIGHUP, SIGTERM}) {
        ::raise(signal_number);  // the process keeps running
        EXPECT_TRUE(winsys::console_stop_requested());
        EXPECT_EQ(winsys::console_stop_signal(), signal_number);
        winsys::console_stop_clear();
    }
    // Handlers are process-wide: left in place, an interrupt during the remaining tests would
    // merely set the flag.
    winsys::console_handler_remove();
}

// The time is given as UTC seconds plus an offset in seconds. 1193394389 is 10:26:29 UTC, and 7200
// moves it to 12:26:29 with the zone written as +0200.
TEST(WinsysCrash, RecordFormat) {
    char buffer[256];
    std::size_t length =
        winsys::crash_record_format(buffer, sizeof buffer, 1193394389, 7200, "nvsock with xitami v2.5b3",
                                    "agent nvframer, state idle", 11);
    EXPECT_EQ(std::string(buffer, length),
              "26/Oct/2007:12:26:29 +0200 nvsock with xitami v2.5b3\r\n"
              "agent nvframer, state idle\r\nsignal 11\r\n");
    // The offset can change the date: 951782400 is midnight UTC on 29 February 2000, and five
    // hours less is 19:00 on the 28th. A null description leaves out its line.
    length = winsys::crash_record_format(buffer, sizeof buffer, 951782400, -18000, "p", nullptr, 6);
    EXPECT_EQ(std::string(buffer, length), "28/Feb/2000:19:00:00 -0500 p\r\nsignal 6\r\n");
    // A small buffer is cut, never overrun.
    char small[10];
    length = winsys::crash_record_format(small, sizeof small, 0, 0, "p", "d", 1);
    // Ten bytes hold nine characters and the terminator. The result is the length written, not the
    // length the full record would need as with snprintf.
    EXPECT_EQ(length, 9u);
    EXPECT_EQ(std::string(small), "01/Jan/19");
}

// A system log socket of our own: the datagrams the event log sends.
struct LogSocket {
    // Stays or becomes -1 when the socket could not be bound; tests check it before they rely on
    // the log.
    int fd = -1;
    explicit LogSocket(const std::string& path) {
        // Datagrams keep their boundaries, so one recv() gives one log line. Close-on-exec keeps
        // the socket out of the helper processes.
        fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The address starts zeroed and the last byte is left alone, so the path is terminated
        // even if it had to be cut.
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        ::unlink(path.c_str());
        // bind() fails on a path that already exists, hence the unlink before it.
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd);
            fd = -1;
        }
    }
    // Closing does not remove the socket file; it goes with the test's root folder or is unlinked
    // by the test.
    ~LogSocket() {
        if (fd >= 0) ::close(fd);
    }
    // The next line, or "" after the time-out.
    std::string next(int timeout_ms) {
        pollfd p{fd, POLLIN, 0};
        // A time-out, a poll error and an unbound socket all give "", so a missing line shows up
        // as a failed comparison and not as a hang.
        if (fd < 0 || ::poll(&p, 1, timeout_ms) <= 0) return "";
        char buffer[4096];
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : "";
    }
};

TEST_F(WinsysTest, CrashFilterWritesTheRecordAndEndsTheProcess) {
    std::string socket_path = root_ + "/log.sock";
    // Bound before the child starts, since a datagram sent to a path nobody listens on would be
    // lost.
    LogSocket system_log(socket_path);
    ASSERT_GE(system_log.fd, 0);
    sfl_process_options options;
    // The helper sets no log path, so crash.log lands in its working directory; this puts it where
    // the test reads it.
    options.workdir = root_;
    options.env = {"NV_WINSYS_HELPER=crash", "NV_EVENT_LOG_SOCKET=" + socket_path};
    sfl_process* process = sfl_process_start({self_path()}, options);
    ASSERT_NE(process, nullptr);
    // The filter must let the signal end the process after writing. Had it returned, the helper
    // would have ended through _exit(99), which counts as ENDED.
    ASSERT_EQ(sfl_process_wait(process, 30000), SFL_PROCESS_KILLED);
    EXPECT_EQ(process->signal, SIGSEGV);
    sfl_process_release(process);
    auto log = sfl_file_read_all(root_ + "/crash.log");
    ASSERT_TRUE(log);
    // The search begins after the time stamp, which differs from run to run.
    EXPECT_NE(log->find(" nvsock with xitami v2.5b3\r\nagent helper, module crash, state running, event "
                        "FAULT\r\nsignal 11\r\n"),
              std::string::npos)
        << *log;
    // The same record reached the system log as one error line of the daemon facility.
    std::string line = system_log.next(5000);
    // The syslog priority is facility times 8 plus severity: daemon (3) and error (3) give 27.
    EXPECT_EQ(line.rfind("<27>nvsock-helper[", 0), 0u) << line;
    // The line breaks of the file record have become single spaces, so the system log gets it as
    // one line.
    EXPECT_NE(
        line.find(
            " nvsock with xitami v2.5b3 agent helper, module crash, state running, event FAULT signal 11"),
        std::string::npos)
        << line;
}

TEST(WinsysEventLog, ReportsReachSinkAndStandardErrorInConsoleMode) {
    std::vector<std::string> seen;
    // The sink refers to the local vector, so it has to be taken out again before this test
    // returns.
    winsys::event_log_redirect([&](winsys::EventType, std::string_view text) { seen.emplace_back(text); });
    std::string socket_path = "/tmp/nv_event_log_" + std::to_string(::getpid()) + ".sock";
    LogSocket system_log(socket_path);
    ASSERT_GE(system_log.fd, 0);
    ::setenv("NV_EVENT_LOG_SOCKET", socket_path.c_str(), 1);
    // The environment variable is unset straight after this call, yet the report below still
    // arrives: the socket is chosen when the log is opened.
    winsys::event_log_open("nvsock-test", true);
    ::unsetenv("NV_EVENT_LOG_SOCKET");
    ::testing::internal::CaptureStderr();
    winsys::event_log_error("Could not create server stop event - aborting");
    std::string console = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(console, "nvsock-test: Could not create server stop event - aborting\n");
    std::string line = system_log.next(5000);
    EXPECT_EQ(line.rfind("<27>nvsock-test[", 0), 0u) << line;
    EXPECT_NE(line.find("]: Could not create server stop event - aborting"), std::string::npos) << line;
    ::unlink(socket_path.c_str());
    // Reopened without console mode: the next report must stay off standard error and still reach
    // the sink.
    winsys::event_log_open("nvsock-test", false);
    ::testing::internal::CaptureStderr();
    winsys::event_log_report(winsys::EventType::info, "quiet");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    winsys::event_log_close();
    winsys::event_log_redirect(nullptr);
    EXPECT_EQ(seen, (std::vector<std::string>{"Could not create server stop event - aborting", "quiet"}));
}

TEST(WinsysAdapters, FiltersAndOrder) {
    // Builds a row with the address 10.0.0.last, so the last argument fixes its place in address
    // order.
    auto row = [](const char* name, std::vector<std::uint8_t> physical, std::uint8_t last) {
        winsys::AdapterRow r;
        r.description = name;
        r.physical = std::move(physical);
        r.ip = {10, 0, 0, last};
        r.netmask = {255, 0, 0, 0};
        return r;
    };
    // One row for each case: an all-zero physical address, ordinary ones (eth0, eth1), none at all
    // (tun0) and one that starts with the letters DEST.
    std::vector<winsys::AdapterRow> table = {
        row("lo", {0, 0, 0, 0, 0, 0}, 1),
        row("eth0", {0x00, 0x11, 0x22, 0x33, 0x44, 0x55}, 2),
        row("tun0", {}, 3),
        row("dest", {'D', 'E', 'S', 'T', 1, 2}, 4),
        row("eth1", {0x02, 0, 0, 0, 0, 1}, 5),
    };
    auto names = [](const std::vector<winsys::AdapterRow>& list) {
        std::vector<std::string> out;
        for (const auto& r : list) out.push_back(r.description);
        return out;
    };
    EXPECT_EQ(names(winsys::adapter_list_from(table, false, false)),
              (std::vector<std::string>{"eth1", "eth0"}));
    // The first flag lets the DEST row in, the second the row without a physical address; lo stays
    // out in either case.
    EXPECT_EQ(names(winsys::adapter_list_from(table, true, false)),
              (std::vector<std::string>{"eth1", "dest", "eth0"}));
    EXPECT_EQ(names(winsys::adapter_list_from(table, true, true)),
              (std::vector<std::string>{"eth1", "dest", "tun0", "eth0"}));
    // The live table is sorted by address and has no physical address above 14 bytes.
    auto live = winsys::adapter_address_table();
    // Starting at 1 makes this hold for an empty or one-row table too, as a machine may have few
    // adapters.
    for (std::size_t i = 1; i < live.size(); ++i) EXPECT_LE(live[i - 1].ip, live[i].ip);
    for (const auto& r : live) EXPECT_LE(r.physical.size(), 14u);
}

TEST(WinsysService, SystemdUnitText) {
    winsys::ServiceSpec spec;
    spec.name = "nvsock";
    spec.display_name = "Norvia Server";
    // The last arguments test the quoting: systemd would expand % and $ inside ExecStart, so they
    // are doubled, and inner quotes get a backslash.
    spec.command = {"/opt/norvia/nvsock", "-b", "5000", "100%", "$HOME", "a \"b\""};
    spec.env = {"SOCK_LNG=en"};
    spec.restart_on_crash = true;
    std::string text = winsys::systemd_unit_text(spec, false);
    EXPECT_NE(text.find("Description=Norvia Server\n"), std::string::npos);
    // No working directory was given, so the program's own folder is used.
    EXPECT_NE(text.find("WorkingDirectory=\"/opt/norvia\"\n"), std::string::npos);
    EXPECT_NE(
        text.find("ExecStart=\"/opt/norvia/nvsock\" \"-b\" \"5000\" \"100%%\" \"$$HOME\" \"a \\\"b\\\"\"\n"),
        std::string::npos)
        << text;
    EXPECT_NE(text.find("Environment=\"SOCK_LNG=en\"\n"), std::string::npos);
    // systemd's on-abnormal restarts after a signal or time-out but not after an ordinary non-zero
    // exit, so a server that ends with an error code stays down.
    EXPECT_NE(text.find("Restart=on-abnormal\n"), std::string::npos);
    EXPECT_NE(text.find("WantedBy=multi-user.target\n"), std::string::npos);
    // The second argument asks for a unit of the user's own service manager, which starts its
    // units from default.target.
    EXPECT_NE(winsys::systemd_unit_text(spec, true).find("WantedBy=default.target\n"), std::string::npos);
}

TEST_F(WinsysTest, ServiceReportStatusWritesTheStatusFile) {
    std::string status = root_ + "/x.status";
    ::setenv("NV_SERVICE_STATUS_FILE", status.c_str(), 1);
    // The file gets the state's name, a space, the exit code and a line feed; with no status file
    // named in the environment the call still succeeds.
    EXPECT_TRUE(winsys::service_report_status(winsys::ServiceState::stopped, 3));
    ::unsetenv("NV_SERVICE_STATUS_FILE");
    EXPECT_EQ(sfl_file_read_all(status).value_or(""), "STOPPED 3\n");
    EXPECT_TRUE(winsys::service_report_status(winsys::ServiceState::running));  // nobody asks: fine
    EXPECT_STREQ(winsys::service_state_name(winsys::ServiceState::start_pending), "START_PENDING");
}

// Walks one service through its whole life and tries, at each stage, calls that do not fit its
// state. The service is this program in its server mode.
TEST_F(WinsysTest, OwnServiceBackendInstallStartStopRemove) {
    auto backend = winsys::service_backend_own(root_ + "/services");
    ASSERT_STREQ(backend->kind(), "own");
    winsys::ServiceSpec spec;
    spec.name = "nvsock";
    spec.display_name = "Norvia Server";
    spec.command = {self_path()};
    // The event name and port base given to the helper must equal stop_event and port_base below,
    // or stop() would set an event the server does not poll.
    spec.env = {"NV_WINSYS_HELPER=server", "NV_HELPER_EVENT=nvsockstopevent", "NV_HELPER_PORTBASE=7000"};
    spec.stop_event = "nvsockstopevent";
    spec.port_base = 7000;
    std::string message;

    EXPECT_EQ(backend->query("nvsock"), winsys::ServiceState::not_installed);
    EXPECT_EQ(backend->start("nvsock", &message), winsys::ServiceError::not_installed);
    ASSERT_EQ(backend->install(spec, &message), winsys::ServiceError::none) << message;
    EXPECT_EQ(backend->install(spec, &message), winsys::ServiceError::already_installed);
    EXPECT_EQ(backend->query("nvsock"), winsys::ServiceState::stopped);
    EXPECT_EQ(backend->stop("nvsock", &message), winsys::ServiceError::not_running);

    ASSERT_EQ(backend->start("nvsock", &message), winsys::ServiceError::none) << message;
    winsys::ServiceState state = backend->query("nvsock");
    // start() does not wait for the server, so either state is right at this moment.
    EXPECT_TRUE(state == winsys::ServiceState::start_pending || state == winsys::ServiceState::running)
        << winsys::service_state_name(state);
    // The helper reports RUNNING after creating its event, so from here on stop() is sure to find
    // one to set.
    ASSERT_EQ(winsys::service_wait(*backend, "nvsock", winsys::ServiceState::running, 20000),
              winsys::ServiceState::running);
    EXPECT_EQ(backend->start("nvsock", &message), winsys::ServiceError::already_running);
    EXPECT_EQ(backend->remove("nvsock", &message), winsys::ServiceError::already_running);

    ASSERT_EQ(backend->stop("nvsock", &message), winsys::ServiceError::none) << message;
    // stop() only asks; the server still has to notice the event, report and exit.
    ASSERT_EQ(winsys::service_wait(*backend, "nvsock", winsys::ServiceState::stopped, 20000),
              winsys::ServiceState::stopped);
    // The server left through its stop event (exit code 0), not by a signal.
    EXPECT_EQ(sfl_file_read_all(root_ + "/services/nvsock.status").value_or(""), "STOPPED 0\n");
    EXPECT_FALSE(sfl_file_exists(root_ + "/services/nvsock.pid"));

    ASSERT_EQ(backend->remove("nvsock", &message), winsys::ServiceError::none) << message;
    EXPECT_EQ(backend->query("nvsock"), winsys::ServiceState::not_installed);
    EXPECT_EQ(backend->remove("nvsock", &message), winsys::ServiceError::not_installed);
}

// The helper leaves a marker file and crashes on its first run; on the second it finds the marker
// and serves. The backend must bring it up again by itself.
TEST_F(WinsysTest, OwnServiceBackendRestartsAfterACrash) {
    auto backend = winsys::service_backend_own(root_ + "/services");
    winsys::ServiceSpec spec;
    spec.name = "crashy";
    spec.command = {self_path()};
    // Both the crash log checked below and the marker end up in the test's root.
    spec.workdir = root_;
    spec.env = {"NV_WINSYS_HELPER=crash-once", "NV_HELPER_EVENT=crashystop",
                "NV_HELPER_MARKER=" + root_ + "/crashed"};
    spec.stop_event = "crashystop";
    spec.restart_on_crash = true;
    std::string message;
    ASSERT_EQ(backend->install(spec, &message), winsys::ServiceError::none) << message;
    ASSERT_EQ(backend->start("crashy", &message), winsys::ServiceError::none) << message;
    // The first run crashes before it reports anything, so RUNNING can come only from the
    // restarted one.
    ASSERT_EQ(winsys::service_wait(*backend, "crashy", winsys::ServiceState::running, 30000),
              winsys::ServiceState::running);
    EXPECT_TRUE(sfl_file_exists(root_ + "/crashed"));
    EXPECT_TRUE(sfl_file_exists(root_ + "/crash.log"));
    ASSERT_EQ(backend->stop("crashy", &message), winsys::ServiceError::none);
    EXPECT_EQ(winsys::service_wait(*backend, "crashy", winsys::ServiceState::stopped, 20000),
              winsys::ServiceState::stopped);
}

TEST_F(WinsysTest, OwnServiceBackendRefusesBadSpecs) {
    auto backend = winsys::service_backend_own(root_ + "/services");
    std::string message;
    winsys::ServiceSpec spec;
    spec.name = "../evil";
    spec.command = {"/bin/true"};
    EXPECT_EQ(backend->install(spec, &message), winsys::ServiceError::bad_spec);
    spec.name = "nvsock";
    spec.command = {"/no/such/program"};
    EXPECT_EQ(backend->install(spec, &message), winsys::ServiceError::bad_spec);
    // The program exists this time, so the line break in the argument is what gets the spec
    // refused.
    spec.command = {"/bin/true", "line\nbreak"};
    EXPECT_EQ(backend->install(spec, &message), winsys::ServiceError::bad_spec);
    spec.command = {};
    EXPECT_EQ(backend->install(spec, &message), winsys::ServiceError::bad_spec);
    // None of the refused specs left a service behind.
    EXPECT_EQ(backend->query("nvsock"), winsys::ServiceState::not_installed);
}

// NV_SERVICE_BACKEND names the backend outright; without it, a set NV_SERVICE_ROOT is enough to
// choose the own backend.
TEST_F(WinsysTest, BackendChoiceFollowsTheEnvironment) {
    ::setenv("NV_SERVICE_BACKEND", "own", 1);
    EXPECT_STREQ(winsys::service_backend_open()->kind(), "own");
    ::setenv("NV_SERVICE_BACKEND", "systemd", 1);
    EXPECT_STREQ(winsys::service_backend_open()->kind(), "systemd");
    ::unsetenv("NV_SERVICE_BACKEND");
    ::setenv("NV_SERVICE_ROOT", root_.c_str(), 1);
    EXPECT_STREQ(winsys::service_backend_open()->kind(), "own");
    ::unsetenv("NV_SERVICE_ROOT");
}

// The systemd backend against a stand-in systemctl that keeps the unit's
// state in a file and logs its calls.
TEST_F(WinsysTest, SystemdBackendDrivesSystemctl) {
    std::string bin = root_ + "/bin";
    std::string units = root_ + "/units";
    ::mkdir(bin.c_str(), 0700);
    ::mkdir(units.c_str(), 0700);
    // The script logs its arguments and takes the last one as the unit name. For show it answers
    // not-found while the unit file is missing, then the saved state, or inactive before the first
    // start. Mode 0755 makes it executable.
    sfl_file_replace(bin + "/systemctl",
                     "#!/bin/sh\n"
                     "echo \"$*\" >> \"" + root_ + "/calls\"\n"
                     "state=\"" + root_ + "/state\"\n"
                     "for a in \"$@\"; do last=$a; done\n"
                     "case \" $* \" in\n"
                     "  *' show '*) if [ -f \"" + units + "/$last\" ]; then echo LoadState=loaded; "
                     "echo ActiveState=$(cat \"$state\" 2>/dev/null || echo inactive); "
                     "else echo LoadState=not-found; echo ActiveState=inactive; fi ;;\n"
                     "  *' start '*) echo active > \"$state\" ;;\n"
                     "  *' stop '*) echo inactive > \"$state\" ;;\n"
                     "esac\n"
                     "exit 0\n",
                     nullptr, 0755);
    std::string path = bin + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
    std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", path.c_str(), 1);
    ::setenv("NV_SYSTEMD_UNIT_DIR", units.c_str(), 1);

    auto backend = winsys::service_backend_systemd();
    winsys::ServiceSpec spec;
    spec.name = "nvsock";
    spec.display_name = "Norvia Server";
    spec.command = {"/bin/true", "-b", "5000"};
    std::string message;
    EXPECT_EQ(backend->query("nvsock"), winsys::ServiceState::not_installed);
    ASSERT_EQ(backend->install(spec, &message), winsys::ServiceError::none) << message;
    EXPECT_TRUE(sfl_file_exists(units + "/nvsock.service"));
    EXPECT_EQ(backend->install(spec, &message), winsys::ServiceError::already_installed);
    EXPECT_EQ(backend->query("nvsock"), winsys::ServiceState::stopped);
    EXPECT_EQ(backend->stop("nvsock", &message), winsys::ServiceError::not_running);
    EXPECT_EQ(backend->start("nvsock", &message), winsys::ServiceError::none) << message;
    EXPECT_EQ(backend->query("nvsock"), winsys::ServiceState::running);
    EXPECT_EQ(backend->start("nvsock", &message), winsys::ServiceError::already_running);
    EXPECT_EQ(backend->remove("nvsock", &message), winsys::ServiceError::already_running);
    EXPECT_EQ(backend->stop("nvsock", &message), winsys::ServiceError::none);
    EXPECT_EQ(backend->remove("nvsock", &message), winsys::ServiceError::none) << message;
    EXPECT_FALSE(sfl_file_exists(units + "/nvsock.service"));

    ::setenv("PATH", old_path.c_str(), 1);
    ::unsetenv("NV_SYSTEMD_UNIT_DIR");
    std::string calls = sfl_file_read_all(root_ + "/calls").value_or("");
    // Root drives the system's service manager; another user drives their own, and --user then
    // precedes the command.
    std::string mode = ::geteuid() == 0 ? "" : "--user ";
    // The line feed added to the search text makes sure that nothing follows the unit name in the
    // logged call.
    for (const std::string& expected :
         {mode + "daemon-reload", mode + "enable nvsock.service", mode + "start --no-block nvsock.service",
          mode + "stop --no-block nvsock.service", mode + "disable nvsock.service"})
        EXPECT_NE(calls.find(expected + "\n"), std::string::npos) << expected << " in\n" << calls;
}

TEST_F(WinsysTest, OwnServiceBackendIgnoresAStalePidFile) {
    auto backend = winsys::service_backend_own(root_ + "/services");
    winsys::ServiceSpec spec;
    spec.name = "nvsock";
    spec.command = {"/bin/true"};
    std::string message;
    ASSERT_EQ(backend->install(spec, &message), winsys::ServiceError::none) << message;
    // After a reboot the recorded number may belong to another process
    // (here: this test); its other start time gives it away.
    std::string pid = std::to_string(::getpid());
    // The recorded process is alive, so a check of the number alone would take the service for
    // running.
    ASSERT_TRUE(sfl_file_replace(root_ + "/services/nvsock.pid", pid + " " + pid + " 1 1\n"));
    // The old status file claims RUNNING as well, and the query has to overrule it.
    sfl_file_replace(root_ + "/services/nvsock.status", "RUNNING 0\n");
    EXPECT_EQ(backend->query("nvsock"), winsys::ServiceState::stopped);
    // Believing the file here would make stop() act on the test process itself.
    EXPECT_EQ(backend->stop("nvsock", &message), winsys::ServiceError::not_running);
    EXPECT_EQ(backend->remove("nvsock", &message), winsys::ServiceError::none) << message;
}
