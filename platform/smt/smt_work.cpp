// The kernel's worker pool: a queue of jobs under one lock, worker threads
// that run them, and the way back to the kernel thread through its
// io_context. Only the workers' queue is shared; which requester is waiting
// for what is kept on the kernel thread.
#include "platform/smt/smt_work.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "platform/smt/smt_asio.h"
#include "platform/smt/smt_internal.h"

namespace {

struct job {
  smt_qid requester;
  smt_qid waiter;  // the queue the requester answers for the job, or SMT_NO_QUEUE
  std::string method;
  std::function<std::shared_ptr<void>()> run;
  std::atomic<bool> cancelled{false};
  bool detached = false;  // nothing comes back (smt_work_post_detached)
};

// A worker waiting for a job.
struct idle_worker {
  std::condition_variable wake;
  bool woken = false;
};

// One lane's queue and workers. A new job wakes the worker that went idle
// last: a client's searches one after the other run on one worker, whose
// core still holds the connection's pages and statements, instead of going
// round every worker in turn.
struct lane {
  std::deque<std::shared_ptr<job>> waiting;
  std::vector<idle_worker*> idle;  // the last to go idle at the back
  std::vector<std::thread> workers;
  void wake_one() {
    if (idle.empty()) return;
    idle_worker* w = idle.back();
    idle.pop_back();
    w->woken = true;
    w->wake.notify_one();
  }
  void wake_all() {
    while (!idle.empty()) wake_one();
  }
};

struct pool {
  explicit pool(boost::asio::io_context& kernel_io) : io(kernel_io) {}
  boost::asio::io_context& io;
  std::mutex lock;
  lane lanes[2];  // by smt_work_lane
  std::atomic<std::size_t> running{0};
  bool stopping = false;
  // Kernel thread only: the jobs of each requester (by queue serial) that
  // have not come back yet.
  std::unordered_multimap<std::uint32_t, std::weak_ptr<job>> by_requester;
};

std::unique_ptr<pool> the_pool;
// The job the worker thread runs now.
thread_local const job* running_job = nullptr;
// On a worker thread: what it gives up once it has been idle a while.
thread_local bool on_worker = false;
thread_local std::vector<std::function<void()>> idle_releases;
std::atomic<std::chrono::milliseconds::rep> idle_after_ms{10000};

// Runs the worker's releases (the pool's lock not held: they may take time
// and post jobs).
void run_idle_releases() {
  std::vector<std::function<void()>> due;
  due.swap(idle_releases);
  for (auto& release : due) release();
}

std::size_t pool_size() {
  unsigned cores = std::thread::hardware_concurrency();
  return std::clamp<std::size_t>(cores / 2, 2, 8);
}

void forget_under(std::uint32_t serial, const std::shared_ptr<job>& j) {
  auto range = the_pool->by_requester.equal_range(serial);
  for (auto it = range.first; it != range.second; ++it) {
    if (it->second.lock() == j) {
      the_pool->by_requester.erase(it);
      return;
    }
  }
}

void forget(const std::shared_ptr<job>& j) {
  forget_under(j->requester.serial, j);
  if (j->waiter.valid()) forget_under(j->waiter.serial, j);
}

// Kernel thread: hands the result to the requester, unless it has gone.
void deliver(const std::shared_ptr<job>& j, std::shared_ptr<void> result) {
  if (!the_pool) return;
  forget(j);
  if (j->cancelled.load()) return;
  smt_internal::event_post_payload(j->requester, j->method.c_str(), std::move(result));
}

// A worker yields to the kernel and I/O threads: they wake for a request or
// a call event and must get a core at once, while a job can wait a moment.
void lower_priority() {
  const id_t self = static_cast<id_t>(::gettid());
  if (::getpriority(PRIO_PROCESS, self) < 10) ::setpriority(PRIO_PROCESS, self, 10);
  sched_param none{};
  ::pthread_setschedparam(::pthread_self(), SCHED_BATCH, &none);
}

void worker_loop(pool* p, smt_work_lane kind) {
  if (kind == smt_work_lane::bulk) lower_priority();
  lane& own = p->lanes[static_cast<int>(kind)];
  on_worker = true;
  idle_worker self;
  for (;;) {
    std::shared_ptr<job> j;
    {
      std::unique_lock<std::mutex> l(p->lock);
      while (!p->stopping && own.waiting.empty()) {
        self.woken = false;
        own.idle.push_back(&self);
        if (idle_releases.empty()) {
          self.wake.wait(l, [&self] { return self.woken; });
          continue;
        }
        const std::chrono::milliseconds after(idle_after_ms.load());
        if (self.wake.wait_for(l, after, [&self] { return self.woken; })) continue;
        // Still idle: out of the idle list while the releases run, so that a
        // job posted meanwhile wakes another worker or waits for this one.
        std::erase(own.idle, &self);
        l.unlock();
        run_idle_releases();
        l.lock();
      }
      if (p->stopping) return;
      j = std::move(own.waiting.front());
      own.waiting.pop_front();
      ++p->running;
    }
    if (j->cancelled.load()) {
      --p->running;
      smt_internal::post_in_kernel(p->io, [j] {
        if (the_pool) forget(j);
      });
      continue;
    }
    running_job = j.get();
    std::shared_ptr<void> result = j->run();
    running_job = nullptr;
    --p->running;
    if (j->detached) continue;
    smt_internal::post_in_kernel(p->io, [j, result = std::move(result)]() mutable { deliver(j, std::move(result)); });
  }
}

void stop_pool() {
  if (!the_pool) return;
  {
    std::lock_guard<std::mutex> l(the_pool->lock);
    the_pool->stopping = true;
    for (lane& l : the_pool->lanes) {
      l.waiting.clear();
      l.wake_all();
    }
  }
  for (lane& l : the_pool->lanes)
    for (std::thread& w : l.workers) w.join();
  the_pool.reset();
}

pool* start_pool() {
  if (the_pool) return the_pool.get();
  the_pool = std::make_unique<pool>(smt_internal::io());
  std::size_t n = pool_size();
  for (smt_work_lane kind : {smt_work_lane::bulk, smt_work_lane::quick})
    for (std::size_t i = 0; i < n; ++i)
      the_pool->lanes[static_cast<int>(kind)].workers.emplace_back(worker_loop, the_pool.get(), kind);
  // Before the io_context goes: no worker may post into it any more.
  smt_internal::on_stop(stop_pool);
  return the_pool.get();
}

}  // namespace

std::size_t smt_work_threads() { return pool_size(); }

std::size_t smt_work_waiting() {
  if (!the_pool) return 0;
  std::lock_guard<std::mutex> l(the_pool->lock);
  return the_pool->lanes[0].waiting.size() + the_pool->lanes[1].waiting.size();
}

std::size_t smt_work_running() { return the_pool ? the_pool->running.load() : 0; }

void smt_work_when_idle(std::function<void()> release) {
  if (on_worker && release) idle_releases.push_back(std::move(release));
}

std::chrono::milliseconds smt_work_idle_after() { return std::chrono::milliseconds(idle_after_ms.load()); }

void smt_work_idle_after_set(std::chrono::milliseconds after) { idle_after_ms.store(after.count()); }

bool smt_work_cancelled() { return running_job && running_job->cancelled.load(std::memory_order_relaxed); }

int smt_work_post_erased(smt_qid requester, const char* method, std::function<std::shared_ptr<void>()> run,
                         smt_qid waiter, smt_work_lane kind) {
  if (!smt_kernel_running() || !method || !run || !smt_thread_of(requester)) return 0;
  if (waiter.valid() && !smt_thread_of(waiter)) return 0;
  pool* p = start_pool();
  auto j = std::make_shared<job>();
  j->requester = requester;
  j->waiter = waiter;
  j->method = method;
  j->run = std::move(run);
  lane& queue = p->lanes[static_cast<int>(kind)];
  {
    std::lock_guard<std::mutex> l(p->lock);
    if (queue.waiting.size() >= smt_work_queue_limit) return 0;
    queue.waiting.push_back(j);
    queue.wake_one();
  }
  p->by_requester.emplace(requester.serial, j);
  if (waiter.valid()) p->by_requester.emplace(waiter.serial, j);
  return 1;
}

int smt_work_post_detached(std::function<void()> run) {
  if (!smt_kernel_running() || !run) return 0;
  pool* p = start_pool();
  auto j = std::make_shared<job>();
  j->detached = true;
  j->run = [fn = std::move(run)]() -> std::shared_ptr<void> {
    fn();
    return nullptr;
  };
  lane& queue = p->lanes[static_cast<int>(smt_work_lane::quick)];
  std::lock_guard<std::mutex> l(p->lock);
  if (queue.waiting.size() >= smt_work_queue_limit) return 0;
  queue.waiting.push_back(std::move(j));
  queue.wake_one();
  return 1;
}

std::shared_ptr<void> smt_work_result_erased(const smt_event* event) { return event ? event->payload : nullptr; }

void smt_internal::work_requester_ended(smt_qid queue) {
  if (!the_pool) return;
  auto range = the_pool->by_requester.equal_range(queue.serial);
  for (auto it = range.first; it != range.second; ++it)
    if (auto j = it->second.lock()) j->cancelled.store(true);
}
