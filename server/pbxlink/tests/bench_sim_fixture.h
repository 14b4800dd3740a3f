// Shared parts of the benchmarks that run the framer against the simulated
// PBX: the kernel and the PBX started, a requesting agent that counts what
// it is told, and the framer "local" opened on the PBX's line.
#pragma once

#include <benchmark/benchmark.h>

#include <initializer_list>
#include <string>

#include "platform/smt/smt.h"
#include "server/pbxlink/nvframer.h"
#include "tools/pbxsim/sim.h"

// The simulated PBX of a benchmark: its media port is taken from the OS.
inline pbxsim::SimOptions bench_sim_options() {
  pbxsim::SimOptions o;
  o.media_port = 0;
  return o;
}

// Starts the kernel (operator log to /dev/null) and the simulated PBX. False
// when the PBX does not start: the benchmark is then skipped and the kernel
// stopped.
inline bool bench_start(benchmark::State& state, pbxsim::Simulator& sim) {
  smt_kernel_start();
  smt_oper_set_file("/dev/null");
  std::string err;
  if (!sim.start(err)) {
    state.SkipWithError(err.c_str());
    smt_kernel_stop();
    return false;
  }
  return true;
}

// Declares the requesting agent `name` and returns its thread. It counts
// "FRAMER_DEVICE_OK" in *ready and `counted` in *answers, and passes over
// "FRAMER_PROBE_PROT2", "FRAMER_TIMEOUT", "FRAMER_DEVICE_NOT_READY" and
// `also_passed_over`.
inline smt_thread* bench_requester(const char* name, int* ready, const char* counted, int* answers,
                                   std::initializer_list<const char*> also_passed_over = {}) {
  const smt_dialog dialog{.states = {{"main",
                                      {{counted, {[answers](smt_thread*) { ++*answers; }}, ""},
                                       {"FRAMER_DEVICE_OK", {[ready](smt_thread*) { ++*ready; }}, ""},
                                       {"other", {}, ""},
                                       {"SHUTDOWN", {[](smt_thread* t) { smt_thread_end(t); }}, ""}}}}};
  smt_agent* a = smt_agent_new(name);
  smt_agent_dialog(a, dialog);
  smt_method_add(a, counted, nullptr, 0);
  smt_method_add(a, "FRAMER_DEVICE_OK", nullptr, 0);
  for (const char* m : {"FRAMER_PROBE_PROT2", "FRAMER_TIMEOUT", "FRAMER_DEVICE_NOT_READY"})
    smt_method_add(a, m, "other", 0);
  for (const char* m : also_passed_over) smt_method_add(a, m, "other", 0);
  smt_method_add(a, "SHUTDOWN", nullptr, 255);
  return smt_thread_new(name, "");
}

// Opens the framer "local" on the simulated PBX's CAPI line for the
// requester `rec`; false when its "FRAMER_DEVICE_OK" (counted in *ready)
// does not come within 5 s.
inline bool bench_open_framer(smt_thread* rec, const int* ready, smt_qid* framer) {
  const int want = *ready + 1;
  nvframer_create(rec, "local", "capi_x31,a,1", framer);
  return smt_kernel_run_until([ready, want] { return *ready >= want; }, 5000);
}
