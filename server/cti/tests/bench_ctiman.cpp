// The CTI manager's work per record beside a phone table already holding
// many calls still ringing (each a version 2 incoming call to an extension
// of its own, as a burst of records gives): the time of one more record
// should not grow with the table. Each timed record rings at one more
// extension, so the table grows by the iteration count beyond its start.
#include <benchmark/benchmark.h>

#include <string>

#include "server/cti/ctiman.h"

namespace {

void BM_RecordBesideRingingCalls(benchmark::State& state) {
  nv::ctiman_enable();
  int number = 100000;
  for (int i = 0; i < state.range(0); ++i) nv::ctiman_process("11", std::to_string(number++), "ring", false);
  for (auto _ : state) nv::ctiman_process("11", std::to_string(number++), "ring", false);
  nv::ctiman_disable();
}
BENCHMARK(BM_RecordBesideRingingCalls)->Arg(100)->Arg(3000)->Arg(20000)->Unit(benchmark::kMicrosecond);

}  // namespace
