#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/sfl/sfl_sock.h"
#include "platform/smt/smt.h"
#include "platform/websrv/websrv.h"
#include "platform/winsys/stop_event.h"
#include "server/core/core_flags.h"
#include "server/core/param_line.h"
#include "server/core/server_state.h"
#include "server/core/settings.h"
#include "server/core/users.h"
#include "server/nvsock/server_main.h"
#include "server/nvsock/server_start.h"
#include "server/webui/pdf_doc.h"
#include "tools/testkit/ports.h"

using namespace nv;
namespace fs = std::filesystem;

namespace {

TEST(RunOptions, Table) {
  struct Case {
    std::vector<std::string> args;
    option_result expected;
  } cases[] = {
      {{}, option_result::ok},
      {{"-b", "5000", "-m", "-e"}, option_result::ok},
      {{"-d", "-q", "-t"}, option_result::ok},
      {{"-b"}, option_result::missing_value},
      {{"-b", "-q"}, option_result::missing_value},
      {{"-r"}, option_result::missing_value},
      {{"word"}, option_result::invalid},
      {{"-x"}, option_result::invalid},
      {{"-"}, option_result::invalid},
  };
  for (const Case& c : cases) {
    server() = server_state{};
    std::string web, cgi, base, ftp;
    EXPECT_EQ(parse_run_options(c.args, web, cgi, base, ftp), c.expected) << ::testing::PrintToString(c.args);
  }
  server() = server_state{};
  std::string web = "webpages", cgi, base = "0", ftp;
  ASSERT_EQ(parse_run_options({"-b", "7000", "-r", "root", "-m", "-e", "-l", "en"}, web, cgi, base, ftp),
            option_result::ok);
  EXPECT_EQ(base, "7000");
  EXPECT_EQ(web, "root");
  EXPECT_FALSE(server().start_media);
  EXPECT_TRUE(server().alt_stop_event);
  EXPECT_EQ(server().language_option, "en");
  server() = server_state{};
}

TEST(RunOptions, StopEventNames) {
  EXPECT_STREQ(stop_event_name(false), "nvsockstopevent");
  std::string alt = stop_event_name(true);
  EXPECT_TRUE(alt == "nvsocksastopevent" || alt == "nvdornsastopevent");
}

TEST(Dumps, HttpTrafficDumpEscapesNonPrintables) {
  const char bytes[] = {'G', 'E', 'T', ' ', 0x7f, '\r', '\n', static_cast<char>(0x80), static_cast<char>(0xff)};
  EXPECT_EQ(http_traffic_dump_text("HTTP READ", bytes, sizeof bytes),
            "HTTP READ BEGIN 9 bytes\nGET \x7f\\x0d\\x0a\\x80\\xff\nHTTP READ END\n");
}

TEST(JobScripts, SettingsCannotAddParameters) {
  EXPECT_EQ(open_initial_device_script("serial,p,COM1"),
            "create num=\"1\" job1=\"job_framer_ctrl 1 create local serial,p,COM1\"");
  EXPECT_EQ(read_current_config_script("files"),
            "create num=\"3\" job1=\"job_cfgpool 0 load local \\\"files/local.lnvf\\\" start\" "
            "job2=\"job_cfgpool 0 origin local pbx local\" job3=\"job_func 1 client_cfg_notify admin\"");
  // A hostile setting stays inside its value.
  param_set parsed;
  ASSERT_TRUE(parsed.parse(open_initial_device_script("x\" job2=\"job_gen 1 evil\\")));
  EXPECT_STREQ(parsed.get("num"), "1");
  EXPECT_EQ(parsed.get("job2"), nullptr);
  EXPECT_STREQ(parsed.get("job1"), "job_framer_ctrl 1 create local x\" job2=\"job_gen 1 evil\\");
  ASSERT_TRUE(parsed.parse(read_current_config_script("a\" job4=\"x")));
  EXPECT_EQ(parsed.get("job4"), nullptr);
}

using nvtest::free_port_base;
using nvtest::port_free;

class TempFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("nv_nvsock_" + std::to_string(getpid()) + "_" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir);
    old = fs::current_path();
    fs::current_path(dir);
    // The start-up binds the control port (port base + 81) in this process.
    sfl_sock_set_port_base(free_port_base());
  }
  void TearDown() override {
    sfl_sock_set_port_base(0);
    fs::current_path(old);
    fs::remove_all(dir);
  }
  void write(const std::string& name, const std::string& text) { std::ofstream(dir / name) << text; }
  std::string read(const std::string& name) {
    std::ifstream in(dir / name);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  fs::path dir, old;
};

TEST_F(TempFolder, SettingsRoundTripKeepsCommentBlock) {
  write("nvsock.ini", "; Norvia settings\n; keep me\n[device]\ninterface=serial,p,COM2\n");
  settings_load((dir / "nvsock.ini").string());
  EXPECT_EQ(settings_get("device:interface", "x"), "serial,p,COM2");
  EXPECT_EQ(settings_get("device:missing", "fallback"), "fallback");
  settings_set("variant:oem", "4");
  ASSERT_TRUE(settings_save());
  std::string text = read("nvsock.ini");
  EXPECT_EQ(text.rfind("; Norvia settings\n; keep me\n", 0), 0u) << text;
  settings_load((dir / "nvsock.ini").string());
  EXPECT_EQ(settings_get("variant:oem", ""), "4");
  settings_free();
}

TEST_F(TempFolder, SettingsAreSavedOnlyWhenChanged) {
  write("nvsock.ini", "[a]\nb=1\n");
  settings_load((dir / "nvsock.ini").string());
  EXPECT_FALSE(settings_changed());
  settings_set("a:b", "1");  // the same value
  EXPECT_FALSE(settings_changed());
  fs::remove(dir / "nvsock.ini");
  EXPECT_TRUE(settings_save_if_changed());
  EXPECT_FALSE(fs::exists(dir / "nvsock.ini"));
  settings_set("a:b", "2");
  EXPECT_TRUE(settings_changed());
  EXPECT_TRUE(settings_save_if_changed());
  EXPECT_NE(read("nvsock.ini").find("b=2"), std::string::npos);
  EXPECT_FALSE(settings_changed());
  settings_free();
}

TEST_F(TempFolder, PbxCodeNeedsExactlyEightStoredCharacters) {
  settings_load((dir / "none.ini").string());
  settings_set_pbx_code("1234");
  EXPECT_EQ(settings_get("admin:pbx_code", "").size(), 8u);
  EXPECT_NE(settings_get("admin:pbx_code", ""), "1234");
  EXPECT_EQ(settings_get_pbx_code(), "1234");
  // Another key reads the stored text differently.
  std::string stored = settings_get("admin:pbx_code", "");
  settings_set("admin:pbx_code_key", "00112233445566778899");
  EXPECT_NE(settings_get_pbx_code(), "1234");
  settings_set_pbx_code("1234");
  EXPECT_NE(settings_get("admin:pbx_code", ""), stored);
  EXPECT_EQ(settings_get_pbx_code(), "1234");
  settings_set("admin:pbx_code", "ABCDEFG");
  EXPECT_EQ(settings_get_pbx_code(), "");
  settings_set("admin:pbx_code", "ABCDEFGHJ");
  EXPECT_EQ(settings_get_pbx_code(), "");
  settings_free();
}

TEST_F(TempFolder, OemVariantTable) {
  struct Case {
    const char* oem_setting;
    const char* oem_cfg;  // null: no file
    bool testlook;
    const char* dev;
    int oem;
    bool test_mode;
  } cases[] = {
      {nullptr, nullptr, false, nullptr, 1, false}, {"4", nullptr, false, nullptr, 4, false},
      {"4", "oem=2\n", false, nullptr, 2, false},   {nullptr, "oem=255\n", false, nullptr, 254, false},
      {"255", nullptr, false, nullptr, 254, false}, {"2", "oem=4\n", true, nullptr, 255, true},
      {"2", nullptr, false, "1", 2, true},
  };
  for (const Case& c : cases) {
    settings_load((dir / "none.ini").string());
    if (c.oem_setting) settings_set("variant:oem", c.oem_setting);
    if (c.dev) settings_set("variant:dev", c.dev);
    fs::remove(dir / "oem.cfg");
    fs::remove(dir / "testlook");
    if (c.oem_cfg) write("oem.cfg", c.oem_cfg);
    if (c.testlook) write("testlook", "");
    variant_decide();
    EXPECT_EQ(variant().oem_number, c.oem)
        << (c.oem_setting ? c.oem_setting : "-") << " " << (c.oem_cfg ? c.oem_cfg : "-");
    EXPECT_EQ(variant().test_mode, c.test_mode);
  }
  EXPECT_STREQ((variant().oem_number = 2, oem_name()), "r_nalvorn");
  EXPECT_STREQ((variant().oem_number = 4, oem_name()), "dorvu");
  EXPECT_STREQ((variant().oem_number = 1, oem_name()), "olvek");
  EXPECT_STREQ(oem_logo_url(), "/images/oem.gif?1");
  settings_free();
}

TEST_F(TempFolder, VarDirAndAliases) {
  xi_config_set("nvsock:var-dir", "");
  EXPECT_EQ(var_path("users.xml"), "users.xml");
  xi_config_set("nvsock:var-dir", "data");
  EXPECT_EQ(var_path("users.xml"), "data/users.xml");
  register_web_aliases();
  EXPECT_STREQ(xi_config_value("alias:contactimages"), "");
  EXPECT_STREQ(xi_config_value("alias:updates"), "data/updates");
  setenv("HOME", "/home/someone", 1);
  xi_config_set("nvsock:var-dir", "$");
  EXPECT_EQ(var_dir(), "/home/someone/.nvsock");
  xi_config_release();
}

// A restart request ends the passes, runs the shutdown and starts the
// server again in the same process with the same stop event.
TEST_F(TempFolder, RestartRunsStartUpAgain) {
  int base = free_port_base();
  ASSERT_GT(base, 0);
  fs::create_directories(dir / "run");
  setenv("NV_RUNTIME_DIR", (dir / "run").c_str(), 1);
  write("nvsock.cfg", "[server]\nportbase=" + std::to_string(base) + "\n");
  xi_config_release();
  xi_config_load("nvsock.cfg");
  server() = server_state{};
  int starts = 0;
  server_start_set_hook([&] {
    ++starts;
    // An agent that asks for a restart on the first start and for the end
    // on the second.
    smt_agent* a = smt_agent_new("restarter");
    smt_agent_dialog(a, smt_dialog{.init = {[&](smt_thread* t) {
                                     if (starts == 1) server().restart_requested = true;
                                     smt_shutdown_request();
                                     smt_thread_end(t);
                                   }},
                                   .states = {{"idle", {}}}});
    smt_thread_new("restarter", "");
  });
  EXPECT_EQ(server_run({"-m"}), 0);
  server_start_set_hook(nullptr);
  EXPECT_EQ(starts, 2);
  EXPECT_FALSE(server().restart_requested);
  server() = server_state{};
  xi_config_release();
  unsetenv("NV_RUNTIME_DIR");
}

// What the start-up declares and posts, seen at the end of server_start.
TEST_F(TempFolder, StartUpDeclaresAgentsBySwitches) {
  fs::create_directories(dir / "run");
  setenv("NV_RUNTIME_DIR", (dir / "run").c_str(), 1);
  struct Case {
    bool start_media;
    const char* noui;
    bool keepalive, read_config;
  } cases[] = {{false, "0", false, true}, {false, "1", false, false}};
  for (const Case& c : cases) {
    write("nvsock.ini", std::string("[variant]\nnoui=") + c.noui + "\n");
    xi_config_release();
    server() = server_state{};
    server().start_media = c.start_media;
    bool seen = false;
    server_start_set_hook([&] {
      seen = true;
      EXPECT_EQ(smt_agent_find("keepalive") != nullptr, c.keepalive);
      EXPECT_NE(smt_agent_find("nvcron"), nullptr);
      EXPECT_NE(smt_agent_find("nvframer"), nullptr);
      EXPECT_NE(smt_agent_find("jobthread"), nullptr);
      EXPECT_NE(smt_agent_find("job_callerlist"), nullptr);
      EXPECT_NE(smt_thread_find("nvpbsync", ""), nullptr);
      EXPECT_NE(smt_thread_find("jobthread", "open_initial_device"), nullptr);
      EXPECT_EQ(smt_thread_find("jobthread", "read_current_config") != nullptr, c.read_config) << c.noui;
      // A new installation gets its administrator, without a password,
      // written to disk at once.
      user_object* admin = user_list_find(*server().users, "admin");
      ASSERT_NE(admin, nullptr);
      EXPECT_FALSE(admin->has_password());
      EXPECT_TRUE(user_is_admin(*admin));
      EXPECT_NE(read("users.xml").find("<name>admin</name>"), std::string::npos);
      EXPECT_EQ(text_mode, 0);  // the server runs with Latin-1 texts
    });
    smt_kernel_start();
    EXPECT_EQ(server_start(), 1);
    server_start_set_hook(nullptr);
    EXPECT_TRUE(seen);
    server_stop();
    smt_kernel_stop();
  }
  server() = server_state{};
  unsetenv("NV_RUNTIME_DIR");
}

// The PDF font metrics are looked for beside the server (where the build
// puts them) or where "path:afm" says; missing ones are reported at start.
TEST_F(TempFolder, StartUpChecksThePdfFontMetrics) {
  fs::create_directories(dir / "run");
  setenv("NV_RUNTIME_DIR", (dir / "run").c_str(), 1);
  struct Case {
    std::string ini;
    std::string folder;
    bool reported;
  } cases[] = {{"", program_folder() + "/afm", false},
               {"[path]\nafm=" + (dir / "noafm").string() + "\n", (dir / "noafm").string(), true}};
  for (const Case& c : cases) {
    write("nvsock.ini", c.ini);
    xi_config_release();
    server() = server_state{};
    server().start_media = false;
    smt_kernel_start();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(server_start(), 1);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(pdf_afm_folder(), c.folder);
    EXPECT_EQ(err.find("font metrics cannot be read: " + c.folder + "/phvr8a.afm") != std::string::npos, c.reported)
        << err;
    server_stop();
    smt_kernel_stop();
  }
  server() = server_state{};
  unsetenv("NV_RUNTIME_DIR");
}

// A users.xml that exists but cannot be read ends the start and stays as it
// is; one that holds no administrator gets none added.
TEST_F(TempFolder, UserFileDecidesTheAdministratorAccount) {
  fs::create_directories(dir / "run");
  setenv("NV_RUNTIME_DIR", (dir / "run").c_str(), 1);
  struct Case {
    const char* content;
    bool starts;
    bool admin;
  } cases[] = {
      {"<users><user><name>admin", false, false},  // malformed
      {"<users><user><name>eva</name></user></users>", true, false},
      {"<users/>", true, false},
  };
  for (const Case& c : cases) {
    write("users.xml", c.content);
    xi_config_release();
    server() = server_state{};
    server().start_media = false;
    smt_kernel_start();
    EXPECT_EQ(server_start(), c.starts ? 1 : 0) << c.content;
    if (c.starts) {
      EXPECT_EQ(user_list_find(*server().users, "admin") != nullptr, c.admin) << c.content;
    } else {
      EXPECT_NE(server().start_error.find("cannot read the user file"), std::string::npos) << server().start_error;
    }
    EXPECT_EQ(read("users.xml"), c.content);  // never rewritten by the start
    server_stop();
    smt_kernel_stop();
  }
  server() = server_state{};
  unsetenv("NV_RUNTIME_DIR");
}

// ---- the real program -----------------------------------------------------------

std::string nvsock_binary() { return std::string(NV_BINARY_DIR) + "/server/nvsock/nvsock"; }

class Program : public TempFolder {
 protected:
  void SetUp() override {
    TempFolder::SetUp();
    base = free_port_base();
    ASSERT_GT(base, 0);
    fs::create_directories(dir / "webpages");
    fs::create_directories(dir / "run");
    write("webpages/hello.txt", "hello from nvsock\n");
    write("nvsock.cfg", "[server]\nportbase=" + std::to_string(base) + "\n");
    setenv("NV_RUNTIME_DIR", (dir / "run").c_str(), 1);
  }
  void TearDown() override {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    unsetenv("NV_RUNTIME_DIR");
    TempFolder::TearDown();
  }
  void start(std::vector<std::string> args) { pid = spawn(std::move(args), "out.txt", "err.txt"); }
  // Starts the program with its output in the two files of the folder.
  pid_t spawn(std::vector<std::string> args, const std::string& out_name, const std::string& err_name) {
    pid_t child = fork();
    if (child == 0) {
      std::string out = (dir / out_name).string();
      freopen(out.c_str(), "w", stdout);
      freopen((dir / err_name).c_str(), "w", stderr);
      std::vector<char*> argv;
      std::string bin = binary;
      argv.push_back(bin.data());
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(bin.c_str(), argv.data());
      _exit(127);
    }
    return child;
  }
  // Waits for the program to end; its exit status, or -1 after the time-out.
  int wait_exit(int timeout_ms) {
    int code = wait_child(pid, timeout_ms);
    if (code >= 0) pid = -1;
    return code;
  }
  static int wait_child(pid_t child, int timeout_ms) {
    for (int waited = 0; waited < timeout_ms; waited += 20) {
      int status = 0;
      if (waitpid(child, &status, WNOHANG) == child)
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
  }
  std::string curl(const std::string& path) {
    std::string cmd =
        "curl -s -m 5 --retry 60 --retry-connrefused --retry-delay 1 --retry-max-time 30 "
        "http://127.0.0.1:" +
        std::to_string(base + 80) + path;
    std::unique_ptr<FILE, int (*)(FILE*)> p(popen(cmd.c_str(), "r"), pclose);
    std::string out;
    char buf[256];
    while (p && fgets(buf, sizeof buf, p.get())) out += buf;
    return out;
  }
  // Waits (up to 60 s on a busy machine) until the program's output holds text.
  bool output_shows(const std::string& text) {
    for (int i = 0; i < 3000; ++i) {
      if ((read("out.txt") + read("err.txt")).find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  // Starts the simulated PBX on a pseudo-terminal that nvmedia reaches as
  // COM1; its pid, or -1 when pbxsim or nvmedia is not built.
  pid_t start_pbxsim() {
    std::string sim = std::string(NV_BINARY_DIR) + "/tools/pbxsim/pbxsim";
    if (!fs::exists(sim) || !fs::exists(fs::path(nvsock_binary()).parent_path() / "nvmedia")) return -1;
    std::string tty = (dir / "tty").string();
    pid_t sim_pid = fork();
    if (sim_pid == 0) {
      freopen((dir / "sim.txt").c_str(), "w", stdout);
      execl(sim.c_str(), sim.c_str(), "--no-media", "--pty", tty.c_str(), "--demo", static_cast<char*>(nullptr));
      _exit(127);
    }
    for (int i = 0; i < 250 && !fs::exists(tty); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(fs::exists(tty));
    setenv("NVMEDIA_COM1", tty.c_str(), 1);
    return sim_pid;
  }
  int base = 0;
  pid_t pid = -1;
  std::string binary = nvsock_binary();
};

TEST_F(Program, ServesWebRootAndStopsOnSigterm) {
  start({"-d", "-m"});
  EXPECT_EQ(curl("/hello.txt"), "hello from nvsock\n");
  kill(pid, SIGTERM);
  EXPECT_EQ(wait_exit(20000), 0);
  std::string out = read("out.txt");
  EXPECT_NE(out.find("nvsock: ready to accept HTTP connections on port " + std::to_string(base + 80)),
            std::string::npos);
  EXPECT_NE(out.find("Allocs="), std::string::npos);
  EXPECT_NE(out.find("shutting down..."), std::string::npos);
}

TEST_F(Program, TextLogOptionWritesNvprintfLog) {
  start({"-d", "-m", "-V"});
  ASSERT_EQ(curl("/hello.txt"), "hello from nvsock\n");
  kill(pid, SIGTERM);
  EXPECT_EQ(wait_exit(20000), 0);
  EXPECT_NE(read("nvprintf.log").find("user file: "), std::string::npos) << read("nvprintf.log");
}

// The web root comes from "server:webpages", and -r replaces it; start-up
// says which nvsock.cfg it read.
TEST_F(Program, WebRootFromTheSettingOrTheOption) {
  fs::create_directories(dir / "site");
  fs::create_directories(dir / "other");
  write("site/hello.txt", "from site\n");
  write("other/hello.txt", "from other\n");
  write("nvsock.cfg", "[server]\nportbase=" + std::to_string(base) + "\nwebpages=site\n");
  start({"-d", "-m"});
  EXPECT_EQ(curl("/hello.txt"), "from site\n");
  kill(pid, SIGTERM);
  EXPECT_EQ(wait_exit(20000), 0);
  EXPECT_NE(read("out.txt").find("nvsock: settings read from " + (dir / "nvsock.cfg").string() + "\n"),
            std::string::npos)
      << read("out.txt");

  fs::remove(dir / "nvsock.cfg");
  start({"-d", "-m", "-b", std::to_string(base), "-r", "other"});
  EXPECT_EQ(curl("/hello.txt"), "from other\n");
  kill(pid, SIGTERM);
  EXPECT_EQ(wait_exit(20000), 0);
  EXPECT_NE(read("out.txt").find("nvsock: no nvsock.cfg found, port base " + std::to_string(base) + " is used\n"),
            std::string::npos)
      << read("out.txt");
}

// A second server on the same port base fails and leaves the first one's
// stop event alone: setting it still stops the first server.
TEST_F(Program, ASecondServerLeavesTheFirstOnesStopEvent) {
  start({"-d", "-m"});
  ASSERT_EQ(curl("/hello.txt"), "hello from nvsock\n");
  pid_t second = spawn({"-d", "-m"}, "out2.txt", "err2.txt");
  int second_code = wait_child(second, 20000);
  if (second_code < 0) {
    kill(second, SIGKILL);
    waitpid(second, nullptr, 0);
  }
  EXPECT_GT(second_code, 0);
  EXPECT_NE(read("err2.txt").find("Could not create server stop event - aborting"), std::string::npos)
      << read("err2.txt");
  winsys::EventScope scope;
  scope.port_base = base;
  ASSERT_TRUE(winsys::set_named_event("nvsockstopevent", scope));
  EXPECT_EQ(wait_exit(20000), 0);
}

// A damaged copy of the configuration is said in the operator log at
// start, by its name, and kept aside (a later save would overwrite it).
TEST_F(Program, ADamagedConfigurationFileIsReportedAndKept) {
  fs::create_directories(dir / "files");
  write("files/local.lnvf", "not a configuration");
  start({"-d", "-m"});
  const std::string file = fs::path("files/local.lnvf").string();
  ASSERT_TRUE(output_shows("the configuration file \"" + file + "\" cannot be read (it is damaged); it is kept as \"" +
                           file + ".corrupt\""))
      << read("out.txt") << read("err.txt");
  EXPECT_EQ(read("files/local.lnvf.corrupt"), "not a configuration");
  EXPECT_FALSE(fs::exists(dir / "files/local.lnvf"));
}

TEST_F(Program, AnUnreadableUserFileStopsTheStart) {
  write("users.xml", "<users><user><name>admin");
  start({"-d", "-m"});
  EXPECT_NE(wait_exit(20000), 0);
  EXPECT_NE(read("err.txt").find("cannot read the user file"), std::string::npos) << read("err.txt");
  EXPECT_EQ(read("users.xml"), "<users><user><name>admin");
}

TEST_F(Program, StopsWhenItsStopEventIsSet) {
  start({"-d", "-m"});
  ASSERT_EQ(curl("/hello.txt"), "hello from nvsock\n");
  winsys::EventScope scope;
  scope.port_base = base;
  ASSERT_TRUE(winsys::set_named_event("nvsockstopevent", scope));
  EXPECT_EQ(wait_exit(20000), 0);
}

TEST_F(Program, BadOptionsArePrintedAndFail) {
  start({"-d", "-m", "-b"});
  EXPECT_NE(wait_exit(20000), 0);
  EXPECT_NE(read("err.txt").find("Argument missing - type 'nvsock -h' for help"), std::string::npos);
  start({"-d", "word"});
  EXPECT_NE(wait_exit(20000), 0);
  EXPECT_NE(read("err.txt").find("Invalid arguments - type 'nvsock -h' for help"), std::string::npos);
}

TEST_F(Program, HelpAndVersion) {
  start({"-h"});
  EXPECT_EQ(wait_exit(20000), 0);
  std::string out = read("out.txt");
  EXPECT_EQ(out.rfind("Norvia Server: Windows service model\nSyntax: nvsock [options...]\n", 0), 0u);
  EXPECT_NE(out.find("are case sensitive. See documentation for detailed information.\n"), std::string::npos);
  start({"-v"});
  EXPECT_EQ(wait_exit(20000), 0);
  EXPECT_NE(read("out.txt").find("  SMT kernel version  .: 2.71\n  SFL library version .: 2.01"), std::string::npos);
}

// The whole chain with real processes: nvsock starts nvmedia, whose serial
// driver reaches the simulated PBX on a pseudo-terminal; the framer reports
// the device ready, and stopping the server ends nvmedia too.
TEST_F(Program, ReachesTheSimulatedPbxThroughNvmedia) {
  pid_t sim_pid = start_pbxsim();
  if (sim_pid < 0) GTEST_SKIP() << "pbxsim or nvmedia not built";
  start({"-d"});
  EXPECT_TRUE(output_shows("nvframer: device ready")) << read("out.txt") << read("err.txt");
  EXPECT_NE((read("out.txt") + read("err.txt")).find("keepalive: opened connection"), std::string::npos);
  kill(pid, SIGTERM);
  EXPECT_EQ(wait_exit(30000), 0);
  // nvmedia heard "shutdown" on the keep-alive connection and ended.
  std::string pgrep = "pgrep -f 'nvmedia -p" + std::to_string(base) + "$' >/dev/null";
  EXPECT_NE(system(pgrep.c_str()), 0);
  unsetenv("NVMEDIA_COM1");
  kill(sim_pid, SIGTERM);
  waitpid(sim_pid, nullptr, 0);
}

// The PBX line going away under a ready link: nvmedia says so on the
// console of the server, and the framer logs it once with the reason.
TEST_F(Program, LostPbxLineIsLoggedByNvmediaAndTheFramer) {
  pid_t sim_pid = start_pbxsim();
  if (sim_pid < 0) GTEST_SKIP() << "pbxsim or nvmedia not built";
  start({"-d"});
  ASSERT_TRUE(output_shows("nvframer: device ready")) << read("out.txt") << read("err.txt");
  kill(sim_pid, SIGKILL);
  waitpid(sim_pid, nullptr, 0);
  unsetenv("NVMEDIA_COM1");
  EXPECT_TRUE(output_shows("media_master: device lost (line lost")) << read("out.txt") << read("err.txt");
  EXPECT_TRUE(output_shows("nvframer: device lost (")) << read("out.txt") << read("err.txt");
  std::string text = read("out.txt") + read("err.txt");
  std::size_t first = text.find("nvframer: device lost");
  EXPECT_EQ(text.find("nvframer: device lost", first + 1), std::string::npos) << text;
  kill(pid, SIGTERM);
  EXPECT_EQ(wait_exit(30000), 0);
}

// Another local process on the keep-alive port (a port scan, a careless
// client) once the server holds it: refused, so neither closing nor talking
// there can end nvmedia and with it the server.
TEST_F(Program, StrangersOnTheKeepAlivePortLeaveTheSystemRunning) {
  if (!fs::exists(fs::path(nvsock_binary()).parent_path() / "nvmedia")) GTEST_SKIP() << "nvmedia not built";
  start({"-d"});
  bool held = false;
  for (int i = 0; i < 1500 && !held; ++i) {  // up to 30 s on a busy machine
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    held = (read("out.txt") + read("err.txt")).find("keepalive: opened connection") != std::string::npos;
  }
  ASSERT_TRUE(held) << read("out.txt") << read("err.txt");
  // Connects to the keep-alive port, says something and hangs up; the
  // connect's result.
  auto call = [&](const char* said) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(base + 10));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int r = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    if (r == 0 && *said) (void)!::write(s, said, std::strlen(said));
    close(s);
    return r;
  };
  // The server's connect completes in nvmedia's backlog a moment before
  // nvmedia takes it and closes the listener behind it.
  bool closed = false;
  for (int i = 0; i < 500 && !closed; ++i) {
    closed = call("") != 0;
    if (!closed) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(closed) << "the keep-alive port still takes callers after the server's";
  for (const char* said : {"", "hello"}) EXPECT_NE(call(said), 0) << "a second keep-alive caller was let in";
  EXPECT_EQ(wait_exit(2000), -1);  // a lost keep-alive would end nvmedia within a second
  std::string pgrep = "pgrep -f 'nvmedia -p" + std::to_string(base) + "$' >/dev/null";
  EXPECT_EQ(system(pgrep.c_str()), 0);
  EXPECT_EQ(curl("/hello.txt"), "hello from nvsock\n");
  kill(pid, SIGTERM);
  EXPECT_EQ(wait_exit(30000), 0);
}

// A stop and an immediate new start while the connections of the first run
// wait out their time on the ports (the keep-alive and media link ports of
// nvmedia, the web and control ports of nvsock): every listener opens again
// and the new run serves.
TEST_F(Program, RestartsAtOnceWhileTheLastRunsConnectionsWaitOutTheirTime) {
  if (!fs::exists(fs::path(nvsock_binary()).parent_path() / "nvmedia")) GTEST_SKIP() << "nvmedia not built";
  auto connect_to = [](int port) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << port;
    return s;
  };
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    start({"-d"});
    ASSERT_TRUE(output_shows("keepalive: opened connection")) << read("out.txt") << read("err.txt");
    ASSERT_EQ(curl("/hello.txt"), "hello from nvsock\n") << read("out.txt") << read("err.txt");
    std::vector<int> open = {connect_to(base + 1), connect_to(base + 80), connect_to(base + 81)};
    kill(pid, SIGTERM);
    EXPECT_EQ(wait_exit(30000), 0) << read("out.txt") << read("err.txt");
    for (int s : open) close(s);
    const std::string out = read("out.txt") + read("err.txt");
    EXPECT_EQ(out.find("cannot listen"), std::string::npos) << out;
    EXPECT_EQ(out.find("could not open"), std::string::npos) << out;
  }
}

// Sends raw bytes to a port and returns what comes back until the server
// closes; connecting is tried again until the port listens. At most
// seconds in all.
std::string raw_exchange(int port, const std::string& bytes, int seconds = 5) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int s = -1;
  while (std::chrono::steady_clock::now() < end) {
    s = socket(AF_INET, SOCK_STREAM, 0);
    if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) break;
    close(s);
    s = -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  std::string out;
  if (s >= 0 && send(s, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size())) {
    pollfd p{s, POLLIN, 0};
    char buf[4096];
    while (std::chrono::steady_clock::now() < end && poll(&p, 1, 500) >= 0) {
      if (!(p.revents & (POLLIN | POLLHUP))) continue;
      ssize_t n = recv(s, buf, sizeof buf, 0);
      if (n <= 0) break;
      out.append(buf, static_cast<size_t>(n));
    }
  }
  if (s >= 0) close(s);
  return out;
}

// A caller that connects the moment the port opens is answered by the
// application it asks for, not by the static files (which knew no /soap
// yet and said 405) while the start-up was still installing the paths.
TEST_F(Program, ACallerDuringTheStartIsAnsweredByItsApplication) {
  start({"-d", "-m"});
  const std::string body =
      "<?xml version=\"1.0\"?><SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
      "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\">"
      "<SOAP-ENV:Body><add><a xsi:type=\"xsd:int\">2</a><b xsi:type=\"xsd:int\">3</b></add></SOAP-ENV:Body>"
      "</SOAP-ENV:Envelope>";
  std::string reply = raw_exchange(base + 80,
                                   "POST /soap HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Type: text/xml\r\n"
                                   "Content-Length: " +
                                       std::to_string(body.size()) + "\r\n\r\n" + body,
                                   60);
  EXPECT_EQ(reply.rfind("HTTP/1.1 200 ", 0), 0u) << reply;
  EXPECT_NE(reply.find("<xsd:int>5</xsd:int>"), std::string::npos) << reply;
  kill(pid, SIGTERM);
  EXPECT_EQ(wait_exit(20000), 0);
}

// Hostile requests to the real server: smuggled bodies, missing or doubled
// Host, folded and bare-LF headers, a body for a static file; each gets its
// answer and the connection closes without answering what was smuggled.
TEST_F(Program, WebServerRefusesHostileRequests) {
  start({"-d", "-m"});
  ASSERT_EQ(curl("/hello.txt"), "hello from nvsock\n");
  const std::string next = "GET /hello.txt HTTP/1.1\r\nHost: x\r\n\r\n";
  struct Case {
    std::string raw;
    const char* status;
  } cases[] = {
      {"POST /hello.txt HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\n\r\n" + next, "HTTP/1.1 400 "},
      {"POST /hello.txt HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: xchunked\r\nContent-Length: 3\r\n\r\nabc" + next,
       "HTTP/1.1 501 "},
      {"GET /hello.txt HTTP/1.1\r\n\r\n", "HTTP/1.1 400 "},
      {"GET /hello.txt HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", "HTTP/1.1 400 "},
      {"GET /hello.txt HTTP/1.1\r\nHost: x\r\nX: a\r\n b\r\n\r\n", "HTTP/1.1 400 "},
      {"GET /hello.txt HTTP/1.1\nHost: x\n\n", "HTTP/1.1 400 "},
      {"POST /hello.txt HTTP/1.1\r\nHost: x\r\nContent-Length: 67108864\r\n\r\n", "HTTP/1.1 405 "},
      {"GET http://localhost/hello.txt HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", "HTTP/1.1 200 "},
  };
  for (auto& c : cases) {
    std::string reply = raw_exchange(base + 80, c.raw);
    EXPECT_EQ(reply.rfind(c.status, 0), 0u) << c.raw << "\n---\n" << reply;
    EXPECT_EQ(reply.find("HTTP/1.1", 1), std::string::npos) << "answered twice:\n" << reply;
  }
  kill(pid, SIGTERM);
  EXPECT_EQ(wait_exit(20000), 0);
}

// A port the settings turn on held by another program (web, control port,
// LDAP directory): the start fails with exit code 1 saying which port and
// why, and never claims to be ready.
TEST_F(Program, ATakenPortIsReportedWithItsReasonAndNeverReady) {
  struct Case {
    int port;
    const char* name;
  } cases[] = {{80, "HTTP"}, {81, "control"}, {389, "LDAP"}, {1, "media"}, {10, "media"}};
  write("nvsock.ini", "[variant]\nldap=1\n[contact]\nldap=1\n");
  const bool media_built = fs::exists(fs::path(nvsock_binary()).parent_path() / "nvmedia");
  for (const Case& c : cases) {
    const bool media = std::string(c.name) == "media";
    if (media && !media_built) continue;
    int holder = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(holder, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(base + c.port));
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << c.name;
    ASSERT_EQ(listen(holder, 1), 0);
    // nvmedia is started (from the program's folder) only for its ports.
    start(media ? std::vector<std::string>{"-d"} : std::vector<std::string>{"-d", "-m"});
    EXPECT_EQ(wait_exit(30000), 1) << c.name;
    close(holder);
    const std::string out = read("out.txt"), err = read("err.txt");
    EXPECT_NE(err.find(std::string("Could not open the ") + c.name + " port " + std::to_string(base + c.port) + ": " +
                       std::strerror(EADDRINUSE)),
              std::string::npos)
        << err;
    EXPECT_EQ((out + err).find("ready to accept HTTP connections"), std::string::npos) << out;
    EXPECT_NE(out.find("nvsock: settings read from"), std::string::npos) << out;
  }
}

TEST_F(Program, FailsWhenNvmediaCannotStart) {
  // Without -m the server starts nvmedia from its own folder; a copy of the
  // program in a folder without it must end the start with a clear error
  // and a failure status.
  fs::create_directories(dir / "bin");
  fs::copy_file(nvsock_binary(), dir / "bin" / "nvsock");
  binary = (dir / "bin" / "nvsock").string();
  start({"-d"});
  EXPECT_NE(wait_exit(20000), 0);
  EXPECT_NE(read("err.txt").find("Could not start media socket"), std::string::npos);
}


// The start-up creates contact.db under "path:dbf", or upgrades an older
// file there, to the current schema.
TEST_F(Program, CreatesOrUpgradesTheContactDatabase) {
  const std::string fixtures = std::string(NV_SOURCE_DIR) + "/server/db/tests/fixtures/";
  struct Case {
    std::vector<std::string> scripts;
    const char* log;
  } cases[] = {
      {{}, "upgraded from version 0 to 15"},
      {{"contact_base.sql", "contact_v2.sql", "contact_v3.sql", "contact_v8.sql"}, "upgraded from version 8 to 15"}};
  write("nvsock.ini", "[path]\ndbf=databases\n");
  for (const Case& c : cases) {
    fs::remove_all(dir / "databases");
    fs::create_directories(dir / "databases");
    std::string db = (dir / "databases" / "contact.db").string();
    for (const auto& script : c.scripts)
      ASSERT_EQ(system(("sqlite3 '" + db + "' < '" + fixtures + script + "'").c_str()), 0);
    fs::remove(dir / "out.txt");
    start({"-d", "-m", "-S"});
    ASSERT_TRUE(output_shows(c.log)) << read("out.txt");
    kill(pid, SIGTERM);
    EXPECT_EQ(wait_exit(20000), 0);
    std::unique_ptr<FILE, int (*)(FILE*)> p(
        popen(("sqlite3 '" + db + "' \"SELECT value FROM meta WHERE key='version'\"").c_str(), "r"), pclose);
    char buf[64] = {};
    ASSERT_TRUE(p && fgets(buf, sizeof buf, p.get()));
    EXPECT_STREQ(buf, "15\n");
  }
}

}  // namespace
