// The job engine's interfaces: the job runner "nvjob" and its step reports,
// the job result codes, the framer request functions that the job agents
// and the protocol switch use, and the helpers the job agents share.
//
// A job script is a parameter line: create num="N" job1="agent flag args" ...
// Each step runs in a new thread of its agent, which gets "ARGUMENTS" "sq"
// (arguments, job number) and reports "SUBJOB_PROGRESS", "SUBJOB_SETVALUE"
// and "SUBJOB_FINISHED" to the runner.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/smt/smt.h"

namespace nv {
class loc_table;
}

// Error flags of "SUBJOB_FINISHED".
inline constexpr int JOB_OK = 0;
inline constexpr int JOB_TIMEOUT = -1;
inline constexpr int JOB_CANCELLED = -2;
inline constexpr int JOB_FAILED = -3;

// Job result codes (error values).
enum job_code : int {
  JOB_CODE_MISSING = 1,
  JOB_CODE_TIMEOUT = 2,
  JOB_CODE_REFUSED = 3,
  JOB_CODE_UNEXPECTED = 4,
  JOB_CODE_CANCELLED = 5,
  JOB_CODE_LINK_STATE = 7,
  JOB_CODE_NO_FRAMER = 8,
  JOB_CODE_FRAMER_CREATE = 9,
  JOB_CODE_DEVICE_ERROR = 10,
  JOB_CODE_NOT_READY = 11,
};

// Job states.
inline constexpr int JOB_STATE_CREATING = 1;
inline constexpr int JOB_STATE_RUNNING = 2;
inline constexpr int JOB_STATE_WAITING = 3;
inline constexpr int JOB_STATE_FAILED = 4;
inline constexpr int JOB_STATE_DONE = 5;

// The runner's agent and its main thread ("" name).
int nvjob_init();
// Declares "jobthread": a thread of it takes one job script ("CREATE" with
// the text) to the runner; a refused script shuts the server down.
int jobthread_init();
// Declares "job_framer_ctrl".
int job_framer_ctrl_init();

// "REQUEST" (body "s") to the runner; the answer "RESULT_OK" ("mM" text) or
// "RESULT_ERROR" ("q" code) goes to caller.
int nvjob_request(smt_thread* caller, const char* line);
int nvjob_subjob_progress(smt_thread* step, int job, int progress, int max, int stepno, const char* key);
int nvjob_subjob_setvalue(smt_thread* step, int job, const char* key, const char* value);
int nvjob_subjob_finished(smt_thread* step, int job, int flag, int value);
// A value a step of the job stored, or null.
const char* nvjob_get_value(int job, const char* key);
// The job number minus the number of the running job.
int job_queue_position(int job);

// A step that reports nothing for this long is cancelled and ends with the
// time-out result; each report of the step starts the time anew. Setting
// "job:step_timeout" (seconds).
int nvjob_step_timeout_s();

// A line to the text log and, as "INFO", "ERROR" or "WARNING", to the
// kit's operator agent.
void link_oper_text(const char* method, const char* format, ...) __attribute__((format(printf, 2, 3)));

// The language table of the job texts (null: texts are their keys).
void job_set_text_table(const nv::loc_table* table);
const nv::loc_table* job_text_table();
const char* job_text(const char* key);

// Framer request functions: one request posted to the framer thread, the
// answers to the caller.
int framer_send_datetime(smt_thread* caller, smt_qid framer, const char* code, std::uint8_t value, const char* code2,
                         const char* code3, const char* code4);
int framer_send_serial_speed(smt_thread* caller, smt_qid framer, int* baud);
int framer_send_op35(smt_thread* caller, smt_qid framer, bool reply_wanted);
int framer_send_speed_command(smt_thread* caller, smt_qid framer, int baud);
int framer_send_prefixed(smt_thread* caller, smt_qid framer, bool reply_wanted, std::uint8_t opcode,
                         std::uint8_t length, const std::uint8_t* data);
// The wall clock (seconds since 1970) of the date/time request and the
// protocol switch's supervision; tests replace it (null: the system clock).
void framer_set_wall_clock(long (*now)());
long framer_wall_clock();
// The data of the date/time request, for the given local time.
std::vector<std::uint8_t> framer_datetime_data(const char* code, std::uint8_t value, const char* code2,
                                               const char* code3, const char* code4, int year, int month, int day,
                                               int hour, int minute, int second);
// Speed code of the speed request: 9600 1 ... 115200 5; other rates become 9600.
int framer_speed_code(int* baud);
