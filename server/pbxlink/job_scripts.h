// Job script builders: the web pages that start work on the PBX write the
// steps of a job into the web session's variables ("job1" ... "jobN",
// "num_jobs", "job_nr" = "-1"); the job web application turns them into a
// job script and submits it.
//
// Every step function writes its steps at the numbers after n and returns
// the new n. Texts put into steps are made safe: remote numbers keep only
// dialling characters, quoted file paths get their quotes and backslashes
// escaped.
#pragma once

#include <cstdint>
#include <string>

namespace nv {
struct session_object;
}

int job_script_add_step(nv::session_object& s, int n, const std::string& step);
int job_script_add_connect(nv::session_object& s, int n, const std::string& number);
int job_script_add_handshake(nv::session_object& s, int n, const std::string& mode);
int job_script_add_framer_switch(nv::session_object& s, int n, const std::string& pool, const std::string& device);
int job_script_capi_device_begin(nv::session_object& s, int n, std::string* saved_device);
int job_script_device_restore(nv::session_object& s, int n, const std::string& saved_device);
// Ends a script of n steps: "num_jobs" = n, "job_nr" = "-1".
void job_script_finish(nv::session_object& s, int n);

void job_script_pbx_read(nv::session_object& s, int from_pbx, std::uint16_t mask, int update);
void job_script_pbx_write(nv::session_object& s, int merge);
void job_script_remote_read(nv::session_object& s, const std::string& number, std::uint16_t mask, int update);
void job_script_remote_write(nv::session_object& s, const std::string& number, int merge);
// A temporary file (an upload, removed once read) gets no file origin: the
// pool's origin text is then its shown name (the uploaded file's name).
void job_script_pool_load(nv::session_object& s, const std::string& path, int temporary,
                          const std::string& shown_name = "");
void job_script_pool_save(nv::session_object& s, const std::string& path, int keep);
void job_script_pool_init(nv::session_object& s, const std::string& type, int x, int y);
void job_script_bill_read(nv::session_object& s, int last_id);
void job_script_ringbuffer_query(nv::session_object& s, int clear);
void job_script_callerlist_read(nv::session_object& s);
void job_script_xport_search(nv::session_object& s, const std::string& broadcast);
void job_script_pbx_action(nv::session_object& s, std::uint16_t a, std::uint16_t b, std::uint16_t c, int remote);

// "/job?NVSID=<id>" (a static buffer, valid until the next call).
const char* job_page_url(const nv::session_object& s);

// A text between double quotes, quotes and backslashes escaped.
std::string job_script_quote(const std::string& text);
// The dialling characters of a remote number (digits, '*', '#', '+').
std::string job_script_dial_text(const std::string& number);
// The job request line of the session's script: create num="N" job1="..." ...
std::string job_script_request(nv::session_object& s);
