// Kernel services for the kernel, its standard agents and the other platform
// layers that run in the kernel (the web server kit): kept stable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/smt/smt.h"

namespace smt_internal {

// Kernel timers on the kernel clock; fn runs in a pass once due.
std::uint64_t timer_add(std::int64_t due_ms, std::function<void()> fn);
void timer_cancel(std::uint64_t id);
// The timers not yet due nor cancelled.
std::size_t timer_count();
// Runs fn at smt_kernel_stop (module state that must not survive a restart).
void on_stop(std::function<void()> fn);
// Posts like smt_event_post (no answers, no time-out); left() runs once when
// the event leaves the target's queue, so that a producer can hold back until
// its consumer has taken what it sent.
int event_post_watched(smt_qid target, smt_qid reply, const char* method, const std::vector<std::uint8_t>& body,
                       std::function<void()> left);
// Posts like smt_event_post (no answers) with a payload the event owns.
int event_post_payload(smt_qid target, const char* method, std::shared_ptr<void> payload);
// The same with a reply queue, packed parameters and a reply for a refusal.
int event_post_payload(smt_qid target, smt_qid reply, const char* method, const std::vector<std::uint8_t>& body,
                       const char* reject, std::shared_ptr<void> payload);
// The worker pool hears that a thread ended (its jobs not yet started are dropped).
void work_requester_ended(smt_qid queue);
// Writes one line to the operator output (standard error by default).
void oper_write_line(const char* text);
// Declares a standard agent with one unnamed thread and the given dialog and
// methods (all priority 100 except "SHUTDOWN" 255), or gives its thread
// (created anew when it had ended; *created says so). Null when the kernel
// does not run.
smt_thread* standard_agent(const char* name, const smt_dialog& dialog, std::initializer_list<const char*> methods,
                           bool* created);

}  // namespace smt_internal
