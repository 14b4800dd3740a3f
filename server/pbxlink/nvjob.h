// The job runner's records, for the parts that read a job's state.
#pragma once

#include <deque>
#include <map>
#include <string>

#include "platform/smt/smt.h"
#include "server/pbxlink/job_common.h"

struct job_step {
  std::string agent;
  std::string arguments;
  int flag = 0;  // non-zero: runs even after an earlier step failed
};

struct job_record {
  int number = 0;
  std::deque<job_step> steps;  // still to run, the current one first
  std::map<std::string, std::string> values;
  int state = JOB_STATE_CREATING;
  long long expiry_ms = 0;  // kernel clock; 0 = none
  int error_code = 0;
  int progress = 0, max = 0, step = 0;
  int subjob = -1;
  smt_qid step_queue;
  std::string text_list;
};

// The job record, or null.
const job_record* nvjob_find(int job);
// Parses a step value "agent flag arguments".
job_step nvjob_parse_step(const std::string& value);
