// The worker pool of the agent kernel: work that would hold the kernel's
// thread for more than a millisecond or two (writing a PDF or CSV document,
// statistics, large queries, decoding a large body) runs on a worker thread
// and comes back to the requesting thread as an event.
//
// The pool has two lanes, each with smt_work_threads() workers (half the
// processor cores, at least 2 and at most 8) and a queue that takes at most
// smt_work_queue_limit jobs waiting to start; beyond that a post is refused
// and the caller answers "busy" or does the work itself. The bulk lane runs
// long jobs below the kernel thread's priority; the quick lane runs short
// jobs a client waits for (a directory search: a query of a few
// milliseconds) at the kernel thread's priority, and never behind a long
// job. A job must own or copy everything it reads: it runs on
// another thread and must not touch agents, threads, their contexts or any
// other state of the kernel. The kernel thread stays their one owner.
//
// Usage (in an action):
//   std::string body = ...;                               // copied into the job
//   smt_work_post<parsed>(t->queue, "PARSED", [body] { return parse(body); });
//   ...
//   {"PARSED", {[](smt_thread* t) {
//       std::shared_ptr<parsed> p = smt_work_result<parsed>(t->event);
//       ...
//   }}, ""}
//
// A job whose requester has ended is not started, and a result whose
// requester ended meanwhile is dropped; a long job can ask
// smt_work_cancelled() as it goes and stop early. Results come back in the order the
// jobs finish, each as one event handled like any other.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

#include "platform/smt/smt.h"

inline constexpr std::size_t smt_work_queue_limit = 256;

enum class smt_work_lane { bulk, quick };

// Number of worker threads of each lane.
std::size_t smt_work_threads();
// Jobs waiting to start, of both lanes (for tests and the operator).
std::size_t smt_work_waiting();
// Jobs a worker is running now, of both lanes (for tests and the operator).
std::size_t smt_work_running();

// On a worker: true once the job it runs has been cancelled (its requester
// or waiter has ended): its result will be dropped, so it may stop. False
// on any other thread.
bool smt_work_cancelled();

// On a worker: release runs on this worker once it has waited for a job for
// smt_work_idle_after (and not again): what a job keeps for the worker's
// next jobs, such as a database connection of its own, goes while the pool
// is quiet, and the next job that needs it makes it anew and registers its
// release again. Elsewhere it does nothing.
void smt_work_when_idle(std::function<void()> release);
// How long a worker waits for a job before it runs its releases (10 s).
std::chrono::milliseconds smt_work_idle_after();
void smt_work_idle_after_set(std::chrono::milliseconds after);

// Type-erased form: the job's result travels as a shared pointer.
int smt_work_post_erased(smt_qid requester, const char* method, std::function<std::shared_ptr<void>()> job,
                         smt_qid waiter = SMT_NO_QUEUE, smt_work_lane lane = smt_work_lane::bulk);
std::shared_ptr<void> smt_work_result_erased(const smt_event* event);

// Runs job on a worker; its result comes back as the event method to the
// requester's queue. Returns 1 when queued, 0 when refused (the kernel does
// not run, the requester has no queue, or the queue limit is reached).
template <class T, class Fn>
int smt_work_post(smt_qid requester, const char* method, Fn&& job) {
  return smt_work_post_erased(requester, method, [fn = std::forward<Fn>(job)]() mutable -> std::shared_ptr<void> {
    return std::make_shared<T>(fn());
  });
}

// The same on the quick lane, for a short job a client waits for.
template <class T, class Fn>
int smt_work_post_quick(smt_qid requester, const char* method, Fn&& job) {
  return smt_work_post_erased(
      requester, method,
      [fn = std::forward<Fn>(job)]() mutable -> std::shared_ptr<void> { return std::make_shared<T>(fn()); },
      SMT_NO_QUEUE, smt_work_lane::quick);
}

// The same for a job done on behalf of another queue (the thread waiting for
// the answer, such as an HTTP request's reply queue): it is dropped when
// either the requester or the waiter ends first, and refused when the
// waiter has ended already.
template <class T, class Fn>
int smt_work_post_for(smt_qid requester, smt_qid waiter, const char* method, Fn&& job) {
  return smt_work_post_erased(
      requester, method,
      [fn = std::forward<Fn>(job)]() mutable -> std::shared_ptr<void> { return std::make_shared<T>(fn()); }, waiter);
}

// Runs job on a worker of the quick lane with nothing coming back to the
// kernel thread: the job hands its outcome on itself (a reply straight to
// the connection that waits for it) and logs what it has to. It is not
// cancelled when the poster ends. 1 when queued, 0 when refused (the kernel
// does not run, or the queue limit is reached).
int smt_work_post_detached(std::function<void()> job);

// The result carried by an event of smt_work_post, or null (another event,
// or the result was taken already). Valid while the event is handled.
template <class T>
std::shared_ptr<T> smt_work_result(const smt_event* event) {
  return std::static_pointer_cast<T>(smt_work_result_erased(event));
}
