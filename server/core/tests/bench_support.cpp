// Throughput of the support library's hot paths.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "server/core/hash_table.h"
#include "server/core/pairs.h"
#include "server/core/param_line.h"
#include "server/core/prop_list.h"

using namespace nv;

namespace {

// Mixes short values, a long text, quotes, a backslash and raw bytes, so that the parsing
// benchmarks meet more than plain words.
std::string sample_line() {
  std::string line = "list_entry";
  line += ' ';
  write_kv(line, "callid", "12345");
  write_kv(line, "state", "connected");
  write_kv(line, "peer", "+49 30 1234567");
  write_kv(line, "name", "Meyer \"Office\" \\ Sales");
  write_kv(line, "extn", "21");
  write_kv(line, "line", "3");
  write_kv(line, "text", "an ordinary free text of a moderate length for the caller list");
  const unsigned char bytes[] = {0, 1, 2, 3, 10, 13, 65, 66, 67, 68, 69, 70};
  write_kv_binary(line, "raw", bytes, sizeof bytes);
  return line;
}

// The running number keeps the keys distinct: names(200) ends with "section:key_199".
std::vector<std::string> names(std::size_t n) {
  std::vector<std::string> v;
  for (std::size_t i = 0; i < n; ++i) v.push_back("section:key_" + std::to_string(i));
  return v;
}

}  // namespace

static void BM_ParamSetParse(benchmark::State& state) {
  const std::string line = sample_line();
  // One set serves all iterations, so its construction stays out of the measured time.
  param_set p;
  for (auto _ : state) {
    bool ok = p.parse(line);
    benchmark::DoNotOptimize(ok);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * line.size()));
}
BENCHMARK(BM_ParamSetParse);

static void BM_KvLineNext(benchmark::State& state) {
  const std::string line = sample_line();
  // The buffers live outside the loop, so their construction is not timed. The cursor is opened
  // anew in each iteration because the inner loop runs it to the end of the line.
  safe_string word(64, 32), key(128, 32), value(128, 32);
  for (auto _ : state) {
    auto c = kv_line::open(line, word);
    while (c->next(key, value) > 0) benchmark::DoNotOptimize(value.text());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * line.size()));
}
BENCHMARK(BM_KvLineNext);

static void BM_WriteKv(benchmark::State& state) {
  std::string out;
  std::size_t bytes = 0;
  for (auto _ : state) {
    // Clearing keeps the string's capacity, so later iterations measure the writing rather than
    // the growing of the buffer.
    out.clear();
    out += "list_entry ";
    write_kv(out, "callid", "12345");
    write_kv(out, "peer", "+49 30 1234567");
    write_kv(out, "name", "Meyer \"Office\" \\ Sales");
    write_kv(out, "text", "an ordinary free text of a moderate length for the caller list");
    write_kv_int(out, "extn", 21);
    bytes += out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_WriteKv);

static void BM_PropListSetLookup(benchmark::State& state) {
  // The keys are made before timing starts. The first iteration fills the list; later ones set the
  // same 200 names to the same text.
  const auto keys = names(200);
  prop_list l;
  l.set_track(true);
  std::size_t bytes = 0;
  for (auto _ : state) {
    for (const auto& k : keys) {
      l.set(k, "value text");
      benchmark::DoNotOptimize(l.lookup(k));
      // 10 is the length of "value text": "section:key_7" adds 13 + 10 = 23 bytes.
      bytes += k.size() + 10;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_PropListSetLookup);

static void BM_HashTablePutFind(benchmark::State& state) {
  const auto keys = names(1000);
  kv_table t(1571);
  std::size_t bytes = 0;
  for (auto _ : state) {
    for (const auto& k : keys) {
      // Building the pair from key and value is part of the measured time. From the second
      // iteration on, put meets names it was given before.
      t.put(kv(k, "v"));
      benchmark::DoNotOptimize(t.find(std::string_view(k)));
      // Counts the key's bytes once per put and find together, without the value, so the rate is
      // not comparable with the property list's.
      bytes += k.size();
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_HashTablePutFind);

// Supplies main, which reads the library's options; --benchmark_filter=BM_WriteKv runs that one
// alone.
BENCHMARK_MAIN();
