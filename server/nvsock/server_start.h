// The product start-up on top of the running kernel, and its shutdown.
#pragma once

#include <functional>
#include <string>

namespace nv {

// 1, or 0 when nvmedia could not be started.
int server_start();
int server_stop();
// Called by the entry right after nvsock.cfg was loaded.
void register_web_aliases();
// The initial job scripts (job script format of the job engine).
std::string open_initial_device_script(const std::string& device_interface);
std::string read_current_config_script(const std::string& files_path);
std::string read_caller_list_script();
// The hook the framer calls when the PBX link becomes active.
void on_framer_active();
// Called at the end of every server_start (tests watch start-ups and
// restarts with it); empty: none.
void server_start_set_hook(std::function<void()> hook);
// The program folder (where nvmedia and home_init.sh live).
std::string program_folder();

}  // namespace nv
