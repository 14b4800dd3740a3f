// Fuzz target: job steps and scripts. The input's lines are the texts a web
// page hands to the script builders (a pool file path, a remote number, a
// broadcast address); the script goes the way it goes in the server (the
// session's steps, the job request line, the job runner's reading of the
// line and of each step, the pool agent's reading of its words) and must
// arrive as it was written: every step as built, and the file path as the
// one word the pool agent reads. The whole input is also read directly as
// a step and as pool-agent words.
#include <string>
#include <vector>

#include "cmake/fuzz_input.h"
#include "server/core/param_line.h"
#include "server/core/session_manager.h"
#include "server/pbxlink/job_cfgpool.h"
#include "server/pbxlink/job_scripts.h"
#include "server/pbxlink/nvjob.h"

namespace {

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (out.size() < 3) {
    const std::size_t end = text.find('\n', start);
    out.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  out.resize(3);
  return out;
}

// The session's script arrives in the job runner step by step as built.
void check_round_trip(nv::session_object& s) {
  nv::param_set request;
  if (!request.parse(job_script_request(s))) std::abort();
  const long n = request.get_int("num");
  if (n != s.variables.get_int("num_jobs")) std::abort();
  for (long k = 1; k <= n; ++k) {
    const std::string key = "job" + std::to_string(k);
    const char* sent = s.variables.get(key);
    const char* got = request.get(key);
    if (!sent || !got || std::string(sent) != got) std::abort();
  }
}

// The first step of a pool load or save names the path as its third word.
void check_path_word(nv::session_object& s, const std::string& path) {
  const job_step step = nvjob_parse_step(s.variables.get_or_empty("job1"));
  if (step.agent != "job_cfgpool") std::abort();
  const std::vector<std::string> words = job_cfgpool_words(step.arguments);
  if (words.size() < 3 || words[2] != path) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text = nvfuzz::text(data, size);
  (void)nvjob_parse_step(text);
  (void)job_cfgpool_words(text);

  const std::vector<std::string> in = lines_of(text);
  // A NUL cannot be in a path the file system takes, nor in a request line.
  const bool plain_path = in[0].find('\0') == std::string::npos;
  {
    nv::session_object s;
    s.id = "S1";
    job_script_pool_load(s, in[0], size % 2);
    check_round_trip(s);
    if (plain_path) check_path_word(s, in[0]);
  }
  {
    nv::session_object s;
    s.id = "S2";
    job_script_pool_save(s, in[0], size % 3 == 0);
    check_round_trip(s);
    if (plain_path) check_path_word(s, in[0]);
  }
  {
    nv::session_object s;
    s.id = "S3";
    job_script_xport_search(s, in[2]);
    check_round_trip(s);
  }
  {
    nv::session_object s;
    s.id = "S4";
    job_script_remote_write(s, in[1], size % 2);
    check_round_trip(s);
  }
  return 0;
}
