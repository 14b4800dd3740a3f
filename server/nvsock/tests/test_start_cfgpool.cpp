// The start-up job "read_current_config" loads the pool file "local.lnvf"
// of the files folder into the pool "local" through the pool command agent.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/sfl/sfl_sock.h"
#include "platform/smt/smt.h"
#include "platform/websrv/websrv.h"
#include "server/core/server_state.h"
#include "server/nvsock/server_start.h"
#include "server/pbxlink/cfg_pool.h"
#include "server/pbxlink/cfg_pool_file.h"
#include "server/pbxlink/cfgp_access.h"
#include "server/pbxmodel/pbx_info.h"
#include "server/pbxmodel/pbx_models.h"
#include "tools/testkit/ports.h"

namespace fs = std::filesystem;
using namespace nv;

namespace {

TEST(StartUpConfig, ReadCurrentConfigLoadsLocalPoolFile) {
  const fs::path dir = fs::temp_directory_path() / ("nv_start_cfgpool_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "files");
  fs::create_directories(dir / "run");
  const fs::path old = fs::current_path();
  fs::current_path(dir);
  setenv("NV_RUNTIME_DIR", (dir / "run").c_str(), 1);
  // A device that cannot open, so the link job ends at once.
  std::ofstream(dir / "nvsock.ini") << "[device]\ninterface=none\n";

  // A pool of a known model written as the local pool file.
  cfg_pool* file_pool = cfgp_new("file", "admin");
  const int id = pbx_info_model_id("M760");
  ASSERT_GE(id, 0);
  cfgp_set_model_code(file_pool, "M760");
  file_pool->version = static_cast<uint8_t>(pbx_info_oldest_pool_version(1, id));
  cfgp_set_string(file_pool, 15, 0, 3, "Empfang", 0);
  cfgp_set_byte(file_pool, 0, 2, 0, 42, 0);
  ASSERT_EQ(cfgp_save_file(file_pool, (dir / "files" / CFGP_LOCAL_FILE).c_str()), 1);

  xi_config_release();
  server() = server_state{};
  server().start_media = false;
  smt_kernel_start();
  // As in the entry, the HTTP agent runs before the start-up (the job
  // application shuts the server down without it).
  const int base = nvtest::free_port_base();
  ASSERT_GT(base, 0);
  xi_config_set("server:portbase", std::to_string(base).c_str());
  sfl_sock_set_port_base(base);  // the control port the start-up binds
  ASSERT_EQ(xi_http_agent_start("webpages", ""), 0);
  ASSERT_EQ(server_start(), 1);
  cfg_pool* local = cfgp_registry_find(server().pools, "local");
  ASSERT_NE(local, nullptr);
  EXPECT_TRUE(smt_kernel_run_until([&] { return local->loaded == 1 && local->origin_kind == ORIGIN_PBX; }, 10000));
  EXPECT_STREQ(local->model_code, "M760");
  EXPECT_EQ(local->version, file_pool->version);
  uint8_t b = 0;
  EXPECT_EQ(cfgp_get_byte(local, 0, 2, 0, b, 0), 1);
  EXPECT_EQ(b, 42);
  EXPECT_STREQ(cfgp_remote_number(local), "-");
  EXPECT_NE(pbx_info_pool_model_name(local), nullptr);  // the model was derived
  server_stop();
  smt_kernel_stop();
  cfgp_free(file_pool);
  server() = server_state{};
  xi_config_release();
  sfl_sock_set_port_base(0);
  unsetenv("NV_RUNTIME_DIR");
  fs::current_path(old);
  fs::remove_all(dir);
}

}  // namespace
