// The process-wide state of a running server: the registries that the
// start-up creates and the shutdown frees, and the run options that other
// parts of the server read. One instance, reset for each restart.
#pragma once

#include <string>

#include "server/core/pairs.h"

struct cfgp_registry;
struct bill_pool_registry;

namespace nv {

struct session_manager;
struct user_list;
struct db_registry;
struct rpc_method_table;

struct server_state {
  // Registries, created by the start-up in this order.
  ::cfgp_registry* pools = nullptr;
  ::bill_pool_registry* bill_pools = nullptr;
  session_manager* sessions = nullptr;
  rpc_method_table* rpc_methods = nullptr;  // XML query methods (filled by the contact application)
  db_registry* databases = nullptr;
  user_list* users = nullptr;

  // Run options.
  int portbase = 0;
  bool start_media = true;  // run option -m clears it
  bool alt_stop_event = false;
  bool hex_dump_on = false;
  bool http_dump_on = false;
  bool quiet = false;
  bool console_mode = false;
  std::string language_option;  // run option -l
  std::string config_file;      // the nvsock.cfg read at start ("" when none was found)

  // Why server_start failed ("" for the media transport, the usual cause).
  std::string start_error;

  // Requests of the running server.
  bool restart_requested = false;
  bool system_shutdown = false;
};

server_state& server();

}  // namespace nv
