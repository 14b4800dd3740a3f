// Shared parts of the job agents that talk to the PBX: the thread context
// every agent starts from, the reports to the job runner, the common endings
// (time-out, cancel, link state change, device errors, shutdown) and the
// declaration of an agent with its methods.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "platform/smt/smt.h"
#include "server/pbxlink/job_common.h"

// Result codes beyond those of job_common.h.
enum job_code_more : int {
  JOB_CODE_BAD_MODULES = 6,
  JOB_CODE_MODEL_UNKNOWN = 12,
  JOB_CODE_ACCESS_CODE = 13,
  JOB_CODE_POOL_VERSION = 14,
  JOB_CODE_PROTOCOL = 18,
  JOB_CODE_INCOMPATIBLE = 19,
  JOB_CODE_RESET_REFUSED = 22,
  JOB_CODE_NO_LOG_QUERY = 23,
  JOB_CODE_NOTHING_TO_SEND = 25,
};

struct job_ctx_base {
  smt_qid runner;
  int job = -1;
  smt_qid framer;           // the framer thread "local"
  bool cancelling = false;  // a BREAK was sent for "CANCEL"
  bool reported = false;
  int cancel_flag = JOB_CANCELLED;  // error flag of a confirmed cancel
};

template <class C>
job_ctx_base& job_base(smt_thread* t) {
  return smt_context<C>(t);
}
using job_base_fn = job_ctx_base& (*)(smt_thread*);

// Unpacks "ARGUMENTS" ("sq") into the context; returns the argument text.
std::string job_take_arguments(smt_thread* t, job_ctx_base& c);
// The queue of the framer thread "local" (invalid when there is none).
smt_qid job_local_framer();
// "SUBJOB_FINISHED" once, then the thread ends.
void job_finish(smt_thread* t, job_ctx_base& c, int flag, int value);
// "SUBJOB_PROGRESS" with a text already localised (-1 keeps a number).
void job_progress(smt_thread* t, const job_ctx_base& c, int progress, int max, int step, const std::string& text);
// The same with the localised text of a key.
void job_progress_key(smt_thread* t, const job_ctx_base& c, int progress, int max, int step, const char* key);
void job_set_value(smt_thread* t, const job_ctx_base& c, const char* key, const std::string& value);
// A value an earlier step of the job stored, or "" (found tells which).
std::string job_value(const job_ctx_base& c, const char* key, bool* found = nullptr);
// "RESET_BLOCKNUM" to the framer (no reply).
void job_reset_blocknum(smt_thread* t, smt_qid framer);
// A request of one zero byte with that opcode to the agent's framer.
void job_send_one(smt_thread* t, const job_ctx_base& c, std::uint8_t opcode);

// The start of a job on a pool: false (and the job has failed) when the pool
// is missing (JOB_CODE_MISSING) or there is no framer (JOB_CODE_NO_FRAMER).
bool job_can_start(smt_thread* t, job_ctx_base& c, bool have_pool);

// An answer of the framer ("FRAMER_READ_OK").
struct job_read_answer {
  std::uint8_t opcode = 0;
  std::uint8_t value = 0;
  std::vector<std::uint8_t> data;
};
// Unpacks a "FRAMER_READ_OK" for a read into a pool. False when the answer
// is to be passed over: a cancel is under way, or the pool has gone (the job
// has then failed with JOB_CODE_MISSING).
bool job_take_answer(smt_thread* t, job_ctx_base& c, bool have_pool, job_read_answer& answer);

// The common endings as dialog transitions: "FRAMER_TIMEOUT" (-1, 2),
// "CANCEL" (BREAK; without a framer the cancel is reported at once),
// "FRAMER_BREAK_CONF" (cancel flag, 5), "FRAMER_CONNECT_STATE" (-3, 7),
// "FRAMER_DEVICE_ERROR" (-3, 10), "FRAMER_DEVICE_NOT_READY" (-3, 11) and
// "SHUTDOWN" (ends without a report). Events the agent handles itself in
// `own` are left out; the result is own followed by the rest.
std::vector<smt_transition> job_with_common_endings(job_base_fn base, std::vector<smt_transition> own);

// Declares the agent (0 also when it exists, -1 on failure) with priority
// 100, "SHUTDOWN" at priority 255 and the other methods at 100.
int job_agent_declare(const char* name, void (*set_context)(smt_agent*), const smt_dialog& dialog,
                      std::initializer_list<const char*> methods);
// The same for an agent that reads from the PBX: "ARGUMENTS", "CANCEL",
// "FRAMER_READ_OK" and the framer's endings.
int job_read_agent_declare(const char* name, void (*set_context)(smt_agent*), const smt_dialog& dialog);

// The model tables of the connected PBX's family, given by the PBX model
// (the start-up registers them; without them every model is unknown).
struct job_model_tables {
  int (*model_id)(const char* code) = nullptr;                   // -1: unknown
  const char* (*model_name)(int brand, int model_id) = nullptr;  // null: none
  int (*oldest_pool_version)(int brand, int model_id) = nullptr;
  int (*latest_pool_version)(int brand, int model_id, int include_hidden) = nullptr;
  int (*models_compatible)(int a, int b) = nullptr;
  int (*brand)() = nullptr;             // the OEM variant
  int (*extended_edition)() = nullptr;  // 1 in the extended edition
};
void job_set_model_tables(const job_model_tables& tables);
const job_model_tables& job_models();

// Agents of this folder.
int job_rvd_init();
int job_set_r_init();
int job_set_w_init();
int job_bill_init();
int job_connect_init();
int job_speed_init();
int job_gen_init();
int job_xport_search_init();
// The discovery port of job_xport_search (30718; tests move it).
void job_xport_search_set_port(int port);
