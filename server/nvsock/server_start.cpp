#include "server/nvsock/server_start.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

#include "platform/sfl/sfl_console.h"
#include "platform/sfl/sfl_process.h"
#include "platform/sfl/sfl_text.h"
#include "platform/smt/smt.h"
#include "platform/websrv/websrv.h"
#include "platform/winsys/event_log.h"
#include "server/core/core_flags.h"
#include "server/core/cron.h"
#include "server/core/db_view.h"
#include "server/core/keepalive.h"
#include "server/core/param_line.h"
#include "server/core/server_state.h"
#include "server/core/session_manager.h"
#include "server/core/settings.h"
#include "server/core/text_log.h"
#include "server/core/users.h"
#include "server/core/utilities.h"
#include "server/cti/ctiman.h"
#include "server/cti/job_callerlist.h"
#include "server/cti/ldap_server.h"
#include "server/cti/nvcti.h"
#include "server/cti/nvctrl.h"
#include "server/cti/nvinf.h"
#include "server/cti/nvpbsync.h"
#include "server/db/contact_db.h"
#include "server/pbxlink/bill_pool.h"
#include "server/pbxlink/cfg_pool.h"
#include "server/pbxlink/job_cfgpool.h"
#include "server/pbxlink/job_common.h"
#include "server/pbxlink/job_func.h"
#include "server/pbxmodel/pbx_job_tables.h"
#include "server/pbxlink/nvframer.h"
#include "server/cfgpages/cfg_page_services.h"
#include "server/webui/pdf_doc.h"
#include "server/webapps/rpc.h"
#include "server/webapps/soap.h"
#include "server/webapps/url_map.h"
#include "server/webapps/soap_contact.h"
#include "server/pbxmodel/pbx_btntpl.h"
#include "server/pbxmodel/pbx_fixups.h"
#include "server/pbxmodel/pbx_info.h"
#include "server/pbxmodel/pbx_models.h"
#include "server/pbxmodel/pbx_texts.h"
#include "server/webui/browser.h"
#include "server/webui/smarttext.h"
#include "server/webui/testapp/uitest.h"
#include "server/webui/web_form.h"

namespace nv {

namespace {

sfl_process* media_process = nullptr;
std::unique_ptr<session_manager> sessions;
std::unique_ptr<user_list> users;
std::unique_ptr<db_registry> databases;
std::unique_ptr<rpc_method_table> rpc_methods;
std::function<void()> start_hook;

// A job script: "create" and the pairs written with the parameter-line
// writer, so that a quote or backslash in a setting stays inside its value
// and cannot add pairs to the script.
std::string job_script(std::initializer_list<std::pair<const char*, std::string>> pairs) {
  std::string line = "create ";
  for (const auto& [key, value] : pairs) write_kv(line, key, value);
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line;
}

// A step argument in double quotes; a double quote cannot be part of it.
std::string quoted_argument(const std::string& text) {
  std::string out = "\"";
  for (char c : text)
    if (c != '"') out += c;
  return out + "\"";
}

void post_job(const char* thread_name, const std::string& script) {
  // The job runner is declared by the PBX link; without it there is nothing
  // to run the job.
  if (!smt_agent_find("jobthread")) return;
  smt_thread* t = smt_thread_new("jobthread", thread_name);
  if (!t) return;
  std::string body = script.substr(0, 511);
  smt_event_post(t->queue, SMT_NO_QUEUE, "CREATE", body.c_str(), body.size() + 1);
}

void run_home_init() {
  // Runs from the program's folder with a fixed argument list: no shell
  // parses anything of the settings.
  std::string script = program_folder() + "/home_init.sh";
  if (::access(script.c_str(), X_OK) != 0) {
    log_printf("home_init.sh not found in %s\n", program_folder().c_str());
    return;
  }
  sfl_process_options options;
  options.workdir = program_folder();
  sfl_process* p = sfl_process_start({script}, options);
  if (p) {
    sfl_process_wait(p, 30000);
    sfl_process_release(p);
  }
}

// The socket inodes of the process's open descriptors.
std::vector<unsigned long> socket_inodes(pid_t pid) {
  std::vector<unsigned long> inodes;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    std::error_code link_error;
    const std::string target = std::filesystem::read_symlink(entry.path(), link_error).string();
    if (target.starts_with("socket:[")) inodes.push_back(std::strtoul(target.c_str() + 8, nullptr, 10));
  }
  return inodes;
}

// Whether the process listens on every one of the TCP ports (IPv4, from
// /proc/net/tcp: local address, state 0A, the socket's inode).
bool process_listens(pid_t pid, std::initializer_list<int> ports) {
  const std::vector<unsigned long> mine = socket_inodes(pid);
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the head
  std::size_t found = 0;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout;
    unsigned long inode = 0;
    if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode))
      continue;
    const std::size_t colon = local.find(':');
    if (state != "0A" || colon == std::string::npos) continue;
    const int port = static_cast<int>(std::strtol(local.c_str() + colon + 1, nullptr, 16));
    if (std::find(ports.begin(), ports.end(), port) == ports.end()) continue;
    if (std::find(mine.begin(), mine.end(), inode) != mine.end()) ++found;
  }
  return found >= ports.size();
}

// The first of the ports that cannot be bound on the loopback address
// (another program holds it), or 0.
int taken_port(std::initializer_list<int> ports) {
  for (int port : ports) {
    const int sock = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (sock < 0) continue;
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(static_cast<std::uint16_t>(port));
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool bound = ::bind(sock, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0;
    ::close(sock);
    if (!bound) return port;
  }
  return 0;
}

// Waits until nvmedia listens on its two ports (the PBX link on port base +
// 1, the keep-alive on + 10); false, with the reason in start_error, when
// it ends or does not listen within its time.
bool media_ports_open(sfl_process* process, int base) {
  constexpr int wait_ms = 20000;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
  while (sfl_process_state(process) == SFL_PROCESS_RUNNING) {
    if (process_listens(process->pid, {base + 1, base + 10})) return true;
    if (std::chrono::steady_clock::now() >= until) {
      server().start_error = "nvmedia did not open its ports " + std::to_string(base + 1) + " and " +
                             std::to_string(base + 10) + " within " + std::to_string(wait_ms / 1000) + " s";
      return false;
    }
    sfl_process_wait(process, 20);
  }
  const int port = taken_port({base + 1, base + 10});
  server().start_error = port ? "Could not open the media port " + std::to_string(port) + ": " +
                                    std::strerror(EADDRINUSE) + " (nvmedia ended)"
                              : "nvmedia ended at its start (exit code " + std::to_string(process->exit_code) + ")";
  return false;
}

// False when a listening port the settings turn on cannot be bound
// (server().start_error names it): the start ends then.
bool declare_agents() {
  server_state& s = server();
  // 1. keep-alive link to nvmedia
  if (s.start_media) {
    keepalive_set_port_base(s.portbase);
    keepalive_init();
  }
  // 2. framer and protocol switch (nvframer_init)
  nvframer_init();
  // 3. SOAP server object when "variant:soap"
  soap_server_create();
  // 4. job agents
  job_use_pbx_models();
  job_set_r_init();
  job_set_w_init();
  job_cfgpool_init();
  job_connect_init();
  job_rvd_init();
  job_gen_init();
  job_bill_init();
  job_speed_init();
  job_framer_ctrl_init();
  job_func_init();
  job_callerlist_init();
  job_xport_search_init();
  // 5. CTI hub
  nvcti_agent_setup();
  // 6. info service
  nvinf_agent_setup();
  // 7. job runner (nvjob_init)
  nvjob_init();
  // 8. client control port
  if (nvctrl_agent_setup() != 0) {
    if (s.start_error.empty()) s.start_error = "Could not start the control port";
    return false;
  }
  // 9. cron agent
  nvcron_init();
  // 10-12. web applications (the URL map); the toolkit's test application
  // only when "ui:testapp" is "1"
  url_map_declare(10);
  url_map_declare(11);
  url_map_declare(12);
  if (settings_switch("ui:testapp", "0")) uitest_declare();
  // 13. the framer's active hook (nvframer_set_active_hook(on_framer_active))
  nvframer_set_active_hook(on_framer_active);
  // 14. phone-book synchroniser, and the fold of the contacts other
  // programs write into contact.db for the search
  nvpbsync_agent_setup();
  contact_fold_agent_setup();
  // 15. LDAP server
  if (settings_switch("variant:ldap", "0")) {
    ldap_agent_setup();
    if (settings_get("contact:ldap", "0") == "1" && !ldap_start(&s.start_error)) return false;
  }
  // 16. call charges, 17. contacts and XML query (the contact application
  // fills the XML query methods and registers the SOAP methods)
  url_map_declare(16);
  url_map_declare(17);
  // 18. CTI manager
  if (settings_switch("variant:ctimanager", "1")) ctiman_enable();
  // 19. SOAP service
  if (soap_server_get()) url_map_declare(19);
  // 20. job thread agent (jobthread_init)
  jobthread_init();
  return true;
}

}  // namespace

void server_start_set_hook(std::function<void()> hook) { start_hook = std::move(hook); }

std::string program_folder() {
  char exe[4096];
  ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return ".";
  std::string path(exe, static_cast<std::size_t>(n));
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

std::string open_initial_device_script(const std::string& device_interface) {
  return job_script({{"num", "1"}, {"job1", "job_framer_ctrl 1 create local " + device_interface}});
}

std::string read_current_config_script(const std::string& files_path) {
  return job_script({{"num", "3"},
                     {"job1", "job_cfgpool 0 load local " + quoted_argument(files_path + "/local.lnvf") + " start"},
                     {"job2", "job_cfgpool 0 origin local pbx local"},
                     {"job3", "job_func 1 client_cfg_notify admin"}});
}

std::string read_caller_list_script() {
  return job_script({{"num", "4"},
                     {"job1", "job_connect 0 c"},
                     {"job2", "job_rvd 0 set_r"},
                     {"job3", "job_callerlist 0 0"},
                     {"job4", "job_connect 1 d"}});
}

void register_web_aliases() {
  // Folders of the variable data folder (the working folder when none is
  // set: then "updates", not "/updates"). The contact pictures are served
  // by the contact application, to readers of the contact only.
  xi_config_set("alias:updates", var_path("updates").c_str());
}

void on_framer_active() {
  if (settings_get_int("cti:cl_pbx", "0") != 0) post_job("readcallerlist", read_caller_list_script());
}

int server_start() {
  server_state& s = server();
  s.start_error.clear();
  // 1. about text
  std::string about = server_acknowledgement();
  for (std::size_t at = 0; (at = about.find('\n', at)) != std::string::npos; at += 3) about.replace(at, 1, "\n  ");
  std::printf("Norvia Server %s\n  %s\n", server_version, about.c_str());
  std::fflush(stdout);
  // 2. identifiers come from the OS random source; bit strings; Latin-1 texts
  sfl_bits_setup();
  text_mode = 0;
  // 3. registries
  s.pools = cfgp_registry_new();
  s.bill_pools = bill_pool_registry_new();
  sessions = session_manager_new();
  s.sessions = sessions.get();
  rpc_methods = std::make_unique<rpc_method_table>();
  s.rpc_methods = rpc_methods.get();
  databases = db_registry_new();
  s.databases = databases.get();
  // The configuration pages lend the PBX model their key functions, split
  // phone book and LAN/ISDN set adapter.
  pbx_set_page_services(cfg_page_services());
  pbxbtntp_create("buttons.tpl");
  // 4. a home folder for the variable data
  if (std::string(xi_config_value("nvsock:var-dir")).starts_with('$')) run_home_init();
  // 5. users
  std::string users_path = var_path("users.xml");
  log_printf("user file: %s\n", users_path.c_str());
  users = user_list_new(users_path);
  s.users = users.get();
  sessions->users = users.get();
  // 6. settings
  std::string ini = var_path("nvsock.ini");
  log_printf("nvsock.ini: %s\n", ini.c_str());
  settings_load(ini);
  // The PDF writer's font metrics: the folder "afm" beside the server unless
  // "path:afm" names another. Missing metrics would print every text with
  // zero widths, so they are reported loudly here and prints fail.
  pdf_set_afm_folder(settings_get("path:afm", program_folder() + "/afm"));
  if (std::string why; !pdf_check_fonts(&why)) {
    std::fprintf(stderr, "nvsock: %s; PDF prints fail until the files are there\n", why.c_str());
    winsys::event_log_error(why);
  }
  // 7. language
  apply_language_option(s.language_option);
  // 8. user accounts. Only a new installation (no users.xml at all) gets
  // the password-less administrator, written at once; a users.xml that
  // cannot be read ends the start and is left as it is, so that nobody can
  // claim an administrator account by a damaged or unreadable file.
  std::error_code exists_error;
  bool users_file_exists =
      std::filesystem::symlink_status(users_path, exists_error).type() != std::filesystem::file_type::not_found;
  if (users_file_exists) {
    std::string error;
    if (!user_list_load(*users, &error)) {
      s.start_error = "cannot read the user file " + users_path + " (" + error +
                      "); the server does not start and the file is left unchanged";
      return 0;
    }
  } else {
    log_printf("no valid user manager xml-file\n");
  }
  pbxbtntp_load();
  // 9. the administrator account of a new installation: no password until
  // its first use sets one (user_list_first_password)
  if (!users_file_exists && users->users.empty()) {
    user_object* admin = user_list_add(*users, "admin", "Administrator");
    if (admin) {
      admin->rights.set("phone", "*");
      admin->rights.set("admin", "1");
      // Only this account, created now, takes a first password at its
      // first login; any other account without a password never logs in.
      users->first_use_account = "admin";
    }
    if (!user_list_save(*users))
      winsys::event_log_report(winsys::EventType::warning, "cannot write the user file " + users_path);
  }
  // 10. user management switched off
  if (settings_get("variant:usermanager", "1") == "0") {
    if (user_object* admin = user_list_find(*users, "admin")) user_set_password(*admin, "");
  }
  // 11. the local pools
  cfgp_registry_add(s.pools, "local", "admin");
  bill_pool_registry_add(s.bill_pools, "local");
  // 12. OEM variant, test look, legacy mode
  variant_decide();
  pbx_variant_state model_variant;
  model_variant.oem_number = variant().oem_number;
  model_variant.test_mode = variant().test_mode;
  model_variant.legacy_mode = variant().legacy_mode;
  pbx_variant_set(model_variant);
  // The toolkit's ajax switch. The PBX model's text table and feature lists,
  // and the job and toolkit texts taken from them, come with the
  // configuration application's declaration (step 10 of the agents), before
  // the first job and the first page.
  web_set_ajax_enabled(settings_switch("ui:ajax", "1"));
  // The smart-text tags of the toolkit and of the telephony pages.
  tpltags_register();
  pbx_pool_services_init();
  // The contact database: the caller list, the phone-book synchroniser,
  // the LDAP directory and the contact pages work on it.
  contact_texts_new();
  contact_db_open(*databases);
  // 13. agents
  if (!declare_agents()) return 0;
  // 14. initial jobs
  post_job("open_initial_device", open_initial_device_script(settings_get("device:interface", "serial,p,COM1")));
  if (settings_get("variant:noui", "0") != "1") {
    post_job("read_current_config", read_current_config_script(settings_get("path:files", "files")));
  }
  // 15. the media transport
  if (s.start_media) {
    std::string program = program_folder() + "/nvmedia";
    media_process = sfl_process_start({program, "-p" + std::to_string(s.portbase)});
    if (!media_process) {
      winsys::event_log_error("cannot start " + program + ": " + sfl_process_error_text());
      return 0;
    }
    if (!media_ports_open(media_process, s.portbase)) return 0;
    log_printf("nvmedia status: %i\n", static_cast<int>(sfl_process_state(media_process)));
  }
  if (start_hook) start_hook();
  return 1;
}

int server_stop() {
  server_state& s = server();
  std::printf("shutting down...\n");
  std::fflush(stdout);
  sfl_bits_teardown();
  settings_free();
  job_func_table_free();
  sessions.reset();
  s.sessions = nullptr;
  if (s.pools) cfgp_registry_free(s.pools);
  s.pools = nullptr;
  if (s.bill_pools) bill_pool_registry_free(s.bill_pools);
  s.bill_pools = nullptr;
  users.reset();
  s.users = nullptr;
  rpc_methods.reset();
  s.rpc_methods = nullptr;
  databases.reset();
  s.databases = nullptr;
  contact_texts_free();
  ctiman_disable();
  pbxbtntp_free();
  cron_table_free();
  job_set_text_table(nullptr);
  web_set_loc_table(nullptr);
  tpltags_release();
  pbx_features_exit();
  soap_server_destroy();
  if (media_process) {
    if (!s.system_shutdown) {
      for (int i = 0; i < 10 && sfl_process_state(media_process) == SFL_PROCESS_RUNNING; ++i) {
        log_printf(".");
        sfl_process_wait(media_process, 1000);
      }
    }
    if (sfl_process_state(media_process) == SFL_PROCESS_RUNNING) {
      log_printf("try to kill nvmedia...\n");
      sfl_process_terminate(media_process);
    }
    sfl_process_release(media_process);
    media_process = nullptr;
  }
  return 0;
}

}  // namespace nv
