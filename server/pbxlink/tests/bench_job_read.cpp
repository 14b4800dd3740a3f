// Reading a configuration of 20,000 elements from the simulated PBX over a
// line limited to 115,200 bit/s. The counter "over_limit" is the elapsed
// time over the line's physical limit: bytes on the wire x 10 bits /
// 115,200 (both directions, frames as encoded, escapes included).
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "platform/smt/smt.h"
#include "server/core/param_line.h"
#include "server/core/server_state.h"
#include "server/pbxlink/cfg_pool.h"
#include "server/pbxlink/job_agent.h"
#include "server/pbxmodel/pbx_job_tables.h"
#include "server/pbxlink/nvframer.h"
#include "server/pbxlink/nvjob.h"
#include "server/pbxlink/pbx_frame.h"
#include "server/pbxlink/tests/bench_sim_fixture.h"
#include "tools/pbxsim/sim.h"

namespace {

constexpr long RATE = 115200;
constexpr int ELEMENTS = 20000;
constexpr std::size_t ANSWER_BYTES = 200;  // the simulated PBX's record answer size

int g_ready = 0, g_results = 0;

std::size_t frame_size(std::uint8_t opcode, std::uint8_t value, const pbxsim::Bytes& data) {
  return frame_build(20, opcode, value, data.data(), data.size()).size();
}

// Bytes on the wire of one read: the requests the PBX logged and the
// answers it gives to them (count answers, record answers of at most 200
// data bytes in key order, the end answer and the end request's answer).
std::size_t wire_bytes(pbxsim::Simulator& sim, const pbxsim::ElementTable& table) {
  std::size_t bytes = 0;
  for (const auto& e : sim.log().snapshot())
    if (e.kind == 'F') bytes += frame_size(e.opcode, e.value, e.data);
  bytes += 2 * frame_size(0x10, 1, pbxsim::Bytes(4, 0));
  pbxsim::Bytes answer;
  int records = 0;
  for (const auto& [key, data] : table.elements) {
    const std::size_t size = data.size() + 5;
    if (answer.size() + size > ANSWER_BYTES) {
      bytes += frame_size(0x10, static_cast<std::uint8_t>(records), answer);
      answer.clear();
      records = 0;
    }
    answer.push_back(static_cast<std::uint8_t>(data.size() + 4));
    answer.push_back(key.module);
    answer.push_back(key.element);
    answer.push_back(static_cast<std::uint8_t>(key.index & 0xFF));
    answer.push_back(static_cast<std::uint8_t>(key.index >> 8));
    answer.insert(answer.end(), data.begin(), data.end());
    ++records;
  }
  if (!answer.empty()) bytes += frame_size(0x10, static_cast<std::uint8_t>(records), answer);
  bytes += frame_size(0x12, 0, pbxsim::Bytes(1, 0)) + frame_size(0x01, 1, pbxsim::Bytes(1, 0));
  return bytes;
}

void BM_ReadConfiguration(benchmark::State& state) {
  pbxsim::Simulator sim(bench_sim_options());
  if (!bench_start(state, sim)) return;
  pbxsim::ElementTable table;
  sim.with_model([&](pbxsim::PbxModel& m) {
    m.table().elements.clear();
    for (int i = 0; i < ELEMENTS; ++i)
      m.table().set(static_cast<std::uint8_t>(1 + i / 2000), static_cast<std::uint8_t>(i % 20),
                    static_cast<std::uint16_t>(i / 20 % 100), pbxsim::Bytes{1, 2, 3, static_cast<std::uint8_t>(i)});
    table = m.table();
  });
  nv::server().portbase = sim.media_port() - 1;
  nv::server().pools = cfgp_registry_new();
  cfgp_registry_add(nv::server().pools, "local", "system");
  job_use_pbx_models();
  nvframer_init();
  nvjob_init();
  job_rvd_init();
  job_set_r_init();
  smt_thread* rec = bench_requester("bench_read", &g_ready, "RESULT_OK", &g_results, {"RESULT_ERROR"});
  smt_qid framer;
  if (!bench_open_framer(rec, &g_ready, &framer)) {
    state.SkipWithError("the framer did not open the device");
  } else {
    // The handshake first, at full speed.
    std::string line = "create ";
    nv::write_kv_int(line, "num", 1);
    nv::write_kv(line, "job1", "job_rvd 0 set_r");
    nvjob_request(rec, line.c_str());
    smt_kernel_run_until([] { return g_results >= 1; }, 5000);
    smt_kernel_run_until([] { return nvjob_find(0) && nvjob_find(0)->state >= JOB_STATE_FAILED; }, 5000);
    sim.command("set rate " + std::to_string(RATE));
    double ratio = 0;
    for (auto _ : state) {
      sim.command("clear log");
      const int results = g_results + 1;
      line = "create ";
      nv::write_kv_int(line, "num", 1);
      nv::write_kv(line, "job1", "job_set_r 0 local");
      const auto start = std::chrono::steady_clock::now();
      nvjob_request(rec, line.c_str());
      smt_kernel_run_until([results] { return g_results >= results; }, 5000);
      const cfg_pool* local = cfgp_registry_find(nv::server().pools, "local");
      if (!smt_kernel_run_until([local] { return local->loaded == 1 && cfgp_element_count(local) == ELEMENTS; },
                                120000)) {
        state.SkipWithError("the read did not finish");
        break;
      }
      const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      const double limit = static_cast<double>(wire_bytes(sim, table)) * 10.0 / RATE;
      ratio = elapsed / limit;
      state.SetIterationTime(elapsed);
    }
    state.counters["over_limit"] = ratio;
  }
  smt_kernel_stop();
  sim.stop();
  cfgp_registry_free(nv::server().pools);
  nv::server().pools = nullptr;
}
BENCHMARK(BM_ReadConfiguration)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
