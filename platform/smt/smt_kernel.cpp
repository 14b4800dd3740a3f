// The agent kernel: agents, methods, threads, event queues, dialogs, passes,
// the kernel clock and its timer list.
#include "platform/smt/smt.h"

#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <atomic>
#include <map>
#include <memory>
#include <semaphore>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "platform/smt/smt_asio.h"
#include "platform/smt/smt_internal.h"

namespace {

using clock_type = std::chrono::steady_clock;

// All state of a running kernel, created by smt_kernel_start and destroyed by smt_kernel_stop.
// Whoever holds g_running may touch it. Agents are owned here; threads are plain pointers, listed
// by their agent while they live and in ended until free_thread deletes them.
struct kernel {
  boost::asio::io_context io{1};  // one thread runs it
  // Without outstanding work the io_context would stop itself, and later polls and waits would
  // return at once without running anything.
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard{io.get_executor()};
  std::vector<std::unique_ptr<smt_agent>> agents;  // in declaration order
  std::unordered_map<std::string, smt_agent*> agent_by_name;
  std::unordered_map<std::uint32_t, smt_thread*> threads;  // by queue serial
  // Holds a thread at most once; its ready flag guards that (see mark_ready).
  std::vector<smt_thread*> ready;
  std::vector<smt_thread*> ended;  // freed at the end of a pass
  // Threads not yet ended; at 0 smt_kernel_run_once returns 0 and a pass no longer waits.
  std::size_t live = 0;
  bool shutdown = false;
  std::uint64_t seq = 0;
  std::uint64_t passes = 0;
  // Timers: (due, id) -> callback.
  std::map<std::pair<std::int64_t, std::uint64_t>, std::function<void()>> timers;
  // Gives timer_cancel the due time, which it needs to build the key into timers.
  std::unordered_map<std::uint64_t, std::int64_t> timer_due;
  std::uint64_t timer_seq = 0;
  std::vector<std::function<void()>> stop_hooks;
  int idle_wait_ms = 100;
  // What runs now, for smt_abort_text.
  smt_thread* current = nullptr;
  int current_event = -1;
  int current_action = -1;
  // While set, smt_thread_end leaves the freeing to the end of the pass, which still holds thread
  // pointers.
  bool in_pass = false;
};

std::unique_ptr<kernel> k;
std::uint32_t serial_counter = 0;  // never reset: queue ids stay unique
bool fake_clock = false;
std::int64_t fake_now = 0;
char abort_buffer[512];

// The kernel's "running" hold: taken by smt_kernel_start, given up only
// around a pass's idle wait (and by smt_kernel_stop). Another thread may
// borrow it while the kernel idles (smt_kernel_borrow) and then runs as if
// on the kernel's thread; a completion handler that the idle wait runs takes
// it back first (smt_internal::handler_scope). A semaphore, not a mutex: the
// thread that starts the kernel need not be the one that stops it.
std::binary_semaphore g_running{1};
// The thread that runs the passes (the last to start the kernel or run a
// pass), for the borrowers' check that they are not it.
std::atomic<std::thread::id> g_kernel_thread{};
// On the kernel's thread: true while its idle wait has given the hold up.
thread_local bool t_released = false;
// The running kernel's io_context for smt_kernel_post from any thread: set
// by smt_kernel_start, cleared by smt_kernel_stop once its stop hooks have
// stopped the other threads.
std::atomic<boost::asio::io_context*> g_io{nullptr};

void log_fault(const std::string& text) { smt_internal::oper_write_line(text.c_str()); }

// Numbers an agent's event names from 0 in order of first use. The number is the column in the
// rows of table. A name first seen after the dialog was built gets a number beyond the rows, which
// is why dispatch checks their size.
int event_id(smt_agent* a, const std::string& name) {
  auto it = a->event_ids.find(name);
  if (it != a->event_ids.end()) return it->second;
  int id = static_cast<int>(a->event_names.size());
  a->event_names.push_back(name);
  a->event_ids.emplace(name, id);
  return id;
}

void mark_ready(smt_thread* t) {
  if (!t->ready && !t->ended) {
    t->ready = true;
    k->ready.push_back(t);
  }
}

// Decides whether a thread is put back on the ready list after its step.
bool has_work(const smt_thread* t) { return !t->ended && (t->needs_init || t->pending >= 0 || t->queued > 0); }

// Keeps one list per priority, highest first, in order of arrival within each. With lists for 255
// and 100, an event of priority 200 opens a new list between them. Emptied lists stay, so
// queue_front has to skip them.
void queue_push(smt_thread* t, smt_event* e) {
  auto& qs = t->queues;
  auto it = qs.begin();
  while (it != qs.end() && it->first > e->priority) ++it;
  if (it == qs.end() || it->first != e->priority) it = qs.insert(it, {e->priority, {}});
  it->second.push_back(e);
  ++t->queued;
}

// Takes the event out without freeing it. Each priority has one list, so a miss there ends the
// search.
bool queue_remove(smt_thread* t, smt_event* e) {
  for (auto& [prio, dq] : t->queues) {
    if (prio != e->priority) continue;
    auto it = std::find(dq.begin(), dq.end(), e);
    if (it == dq.end()) return false;
    dq.erase(it);
    --t->queued;
    return true;
  }
  return false;
}

smt_event* queue_front(smt_thread* t) {
  for (auto& [prio, dq] : t->queues)
    if (!dq.empty()) return dq.front();
  return nullptr;
}

// The event left its queue: its watcher (if any) learns it once.
void left_queue(smt_event* e) {
  if (!e->on_leave) return;
  // Moved out before the call, so that a callback that comes back here cannot run twice.
  auto left = std::move(e->on_leave);
  e->on_leave = nullptr;
  left();
}

// Replies are events without a body, sent in the name of the thread's queue. An empty reply name
// means that the sender asked for none.
void reply(smt_thread* from, smt_event* e, const std::string& name) {
  if (name.empty() || !e->sender.valid()) return;
  smt_event_post(e->sender, from ? from->queue : SMT_NO_QUEUE, name.c_str(), nullptr, 0);
}

// The next event of the queue, answering expired ones on the way.
smt_event* next_live(smt_thread* t) {
  for (;;) {
    smt_event* e = queue_front(t);
    if (!e) return nullptr;
    // 0 means no time limit. Expiry is noticed only when the event reaches the front, so behind
    // other events it may be answered well after its time.
    if (e->expires_ms && smt_clock_ms() >= e->expires_ms) {
      queue_remove(t, e);
      left_queue(e);
      reply(t, e, e->expire_reply);
      delete e;
      continue;
    }
    return e;
  }
}

// Frees the thread with its queued events, its last event and its context. The queued events get
// no reply, but their watchers still run. The lists that point to the thread are not touched: the
// caller has to clear them.
void free_thread(smt_thread* t) {
  auto queues = std::move(t->queues);
  t->queues.clear();
  for (auto& [prio, dq] : queues)
    for (smt_event* e : dq) {
      left_queue(e);
      delete e;
    }
  delete t->event;
  if (t->context && t->agent->context_free) t->agent->context_free(t->context);
  delete t;
}

// Makes the thread unreachable at once: posts to its queue fail from here on. The object itself
// lives until reap, since the action that ended it may still be using it.
void end_thread(smt_thread* t) {
  if (t->ended) return;
  t->ended = true;
  smt_internal::work_requester_ended(t->queue);
  k->threads.erase(t->queue.serial);
  auto& v = t->agent->threads;
  v.erase(std::remove(v.begin(), v.end(), t), v.end());
  --k->live;
  k->ended.push_back(t);
}

void reap() {
  if (k->ended.empty()) return;
  // Ended threads can still be on the ready list and must leave it before they are freed, or the
  // next pass would step a deleted thread.
  auto& r = k->ready;
  r.erase(std::remove_if(r.begin(), r.end(), [](smt_thread* t) { return t->ended; }), r.end());
  for (smt_thread* t : k->ended) free_thread(t);
  k->ended.clear();
}

// Runs an action list until its end, an exception or the thread's end.
void run_actions(smt_thread* t, const std::vector<smt_action>& actions) {
  // Cleared first, so that only what these actions request counts afterwards.
  t->next_event = -1;
  t->exception = -1;
  int i = 0;
  for (const smt_action& act : actions) {
    k->current_action = i++;
    if (act) act(t);
    if (t->exception >= 0 || t->ended) break;
  }
  k->current_action = -1;
}

// Runs one dialog event in the thread's state (or the defaults state).
void dispatch(smt_thread* t, int ev) {
  smt_agent* a = t->agent;
  int tr = -1;
  // A row is only as long as the highest event number its state names, and -1 marks a gap. Both
  // cases fall through to the defaults state.
  if (t->state >= 0 && t->state < static_cast<int>(a->table.size()) && ev < static_cast<int>(a->table[t->state].size()))
    tr = a->table[t->state][ev];
  if (tr < 0 && a->defaults_state >= 0 && ev < static_cast<int>(a->table[a->defaults_state].size()))
    tr = a->table[a->defaults_state][ev];
  // An unexpected event is logged and dropped; the thread keeps its state.
  if (tr < 0) {
    std::string state =
        t->state < static_cast<int>(a->dialog.states.size()) ? a->dialog.states[t->state].name : std::string("?");
    log_fault("smt: " + a->name + ": event " + a->event_names[ev] + " not expected in state " + state);
    return;
  }
  k->current_event = ev;
  run_actions(t, a->transitions[tr]->actions);
  if (t->ended) return;
  // An exception wins: the state change and any next event of the broken-off actions are dropped.
  // Otherwise the next event is handled in the new state. Either way it waits in pending for the
  // thread's next step.
  if (t->exception >= 0) {
    t->pending = t->exception;  // handled in the same state
  } else {
    if (a->transition_next[tr] >= 0) t->state = a->transition_next[tr];
    t->pending = t->next_event;
  }
  t->exception = -1;
  t->next_event = -1;
}

// One step of a thread: its init actions, a pending dialog event or the
// next queued event.
void step(smt_thread* t) {
  smt_agent* a = t->agent;
  k->current = t;
  if (t->needs_init) {
    t->needs_init = false;
    run_actions(t, a->init_actions);
    // As in dispatch, an exception outranks a requested next event.
    if (!t->ended) t->pending = t->exception >= 0 ? t->exception : t->next_event;
    t->exception = -1;
    t->next_event = -1;
  } else if (t->pending >= 0) {
    // Pending dialog events go before queued ones, so a chain of them finishes before the thread
    // takes new input. The slot is emptied first because dispatch may fill it again.
    int ev = t->pending;
    t->pending = -1;
    dispatch(t, ev);
  } else {
    // Events without a method are refused on the way and do not use up the step; it ends with the
    // first one dispatched.
    while (smt_event* e = next_live(t)) {
      queue_remove(t, e);
      left_queue(e);
      if (!e->method) {
        if (e->name == "SHUTDOWN") {  // an agent without that method just ends
          delete e;
          end_thread(t);
          break;
        }
        reply(t, e, e->reject_reply);
        delete e;
        continue;
      }
      // The last event is kept until the next one is taken, so the actions of pending dialog
      // events can still read it through t->event.
      delete t->event;
      t->event = e;
      reply(t, e, e->accept_reply);
      dispatch(t, e->method->event);
      break;
    }
  }
  k->current = nullptr;
  k->current_event = -1;
}

std::size_t fire_timers() {
  std::size_t fired = 0;
  // Read once, so timers that become due while the callbacks run wait for the next call. One that
  // a callback adds with a due time already past still fires in this loop.
  std::int64_t now = smt_clock_ms();
  while (k && !k->timers.empty() && k->timers.begin()->first.first <= now) {
    // Taken out of the map before it runs, so the callback can add and cancel timers freely;
    // cancelling its own id does nothing.
    auto node = k->timers.extract(k->timers.begin());
    k->timer_due.erase(node.key().second);
    ++fired;
    if (node.mapped()) node.mapped()();
  }
  return fired;
}

// One pass; returns the number of things done (handlers, timers, steps).
std::size_t pass(bool may_wait) {
  std::size_t done = 0;
  k->in_pass = true;
  done += k->io.poll();
  done += fire_timers();
  // Waits only when no thread is ready and at least one lives; otherwise the pass goes straight
  // on.
  if (k->ready.empty() && may_wait && k->idle_wait_ms > 0 && k->live > 0) {
    // Waits no longer than to the next timer: with 100 ms allowed and a timer due in 30 the wait
    // is 30, and with one overdue it is 0. A faked clock says nothing about real time, so then the
    // full idle wait applies.
    std::int64_t wait = k->idle_wait_ms;
    if (!fake_clock && !k->timers.empty())
      wait = std::clamp<std::int64_t>(k->timers.begin()->first.first - smt_clock_ms(), 0, wait);
    if (wait > 0) {
      // Another thread may borrow the hold until this thread wakes up; a
      // handler run by the wait takes it back first, the rest of the pass
      // runs with it again.
      g_kernel_thread.store(std::this_thread::get_id(), std::memory_order_relaxed);
      t_released = true;
      g_running.release();
      done += k->io.run_one_for(std::chrono::milliseconds(wait));
      // Blocks until a borrower has given the hold back; nothing below may touch the kernel before
      // that.
      if (t_released) {
        g_running.acquire();
        t_released = false;
      }
    }
    // Picks up what arrived during the wait, so that it is handled in this pass.
    done += k->io.poll();
    done += fire_timers();
  }
  std::vector<smt_thread*> now;
  // Steps below fill a fresh ready list. A thread that keeps making itself ready therefore cannot
  // keep the pass from ending.
  now.swap(k->ready);
  const auto by_priority = [](smt_thread* x, smt_thread* y) { return x->agent->priority > y->agent->priority; };
  std::stable_sort(now.begin(), now.end(), by_priority);
  const std::uint64_t this_pass = ++k->passes;
  for (std::size_t i = 0; i < now.size(); ++i) {
    smt_thread* t = now[i];
    // An earlier step may have ended it; the object is still there because reap runs only after
    // the loop.
    if (t->ended) continue;
    // Cleared before the step, so that an event posted to the thread during it can mark it ready
    // again.
    t->ready = false;
    t->stepped_in = this_pass;
    step(t);
    ++done;
    if (has_work(t)) mark_ready(t);
    // The threads this step made ready that outrank the rest of the pass
    // take their step in this pass, before the rest: a call event goes
    // through the PBX link, the CTI hub and the clients' connections without
    // waiting behind the steps of lower agents (a web page's build). Every
    // thread still steps at most once a pass.
    if (i + 1 < now.size() && !k->ready.empty()) {
      // The rest is sorted, so its first thread has the highest priority left and one comparison
      // is enough.
      const int rest = now[i + 1]->agent->priority;
      // Moves the threads that must wait for the next pass to the front and those that may go now
      // behind them. With rest 50, a ready thread of priority 60 goes now, while one of 50, or one
      // of 200 that has already stepped, waits.
      auto later = std::stable_partition(k->ready.begin(), k->ready.end(), [&](smt_thread* r) {
        return !(r->agent->priority > rest && r->stepped_in != this_pass);
      });
      if (later != k->ready.end()) {
        std::vector<smt_thread*> sooner(later, k->ready.end());
        k->ready.erase(later, k->ready.end());
        std::stable_sort(sooner.begin(), sooner.end(), by_priority);
        // Each of these outranks the rest, so now stays sorted for the next round.
        now.insert(now.begin() + static_cast<std::ptrdiff_t>(i + 1), sooner.begin(), sooner.end());
      }
    }
  }
  reap();
  k->in_pass = false;
  return done;
}

}  // namespace

// ---------------------------------------------------------------------------
// Internal services

namespace smt_internal {

boost::asio::io_context& io() { return k->io; }

// Ids start at 1, so 0 tells that the kernel does not run. The id is the second part of the key:
// timers due at the same time fire in the order they were added.
std::uint64_t timer_add(std::int64_t due_ms, std::function<void()> fn) {
  if (!k) return 0;
  std::uint64_t id = ++k->timer_seq;
  k->timers.emplace(std::make_pair(due_ms, id), std::move(fn));
  k->timer_due.emplace(id, due_ms);
  return id;
}

void timer_cancel(std::uint64_t id) {
  if (!k) return;
  auto it = k->timer_due.find(id);
  // Unknown ids, such as those of timers already fired, are ignored.
  if (it == k->timer_due.end()) return;
  k->timers.erase({it->second, id});
  k->timer_due.erase(it);
}

std::size_t timer_count() { return k ? k->timers.size() : 0; }

void on_stop(std::function<void()> fn) {
  if (k) k->stop_hooks.push_back(std::move(fn));
}

smt_thread* standard_agent(const char* name, const smt_dialog& dialog, std::initializer_list<const char*> methods,
                           bool* created) {
  *created = false;
  if (!k) return nullptr;
  if (smt_agent_find(name)) {
    if (smt_thread* t = smt_thread_find(name, "")) return t;
    *created = true;  // its thread ended (shutdown): a new one serves
    return smt_thread_new(name, "");
  }
  *created = true;
  smt_agent* a = smt_agent_new(name);
  // The kit's services run last in a pass: on shutdown the product's agents
  // still write their last texts and socket data before these threads end.
  a->priority = 1;
  smt_agent_dialog(a, dialog);
  // Without an event name the method raises the dialog event of its own name.
  smt_method_add(a, "SHUTDOWN", nullptr, 255);
  for (const char* m : methods) smt_method_add(a, m, nullptr, 0);
  return smt_thread_new(name, "");
}

}  // namespace smt_internal

// ---------------------------------------------------------------------------
// Kernel

int smt_kernel_start() {
  if (!k) {
    // Taken before the kernel is created, so a borrower cannot see it half built. Waits if a
    // borrower has the hold just now.
    g_running.acquire();
    g_kernel_thread.store(std::this_thread::get_id(), std::memory_order_release);
    k = std::make_unique<kernel>();
    g_io.store(&k->io, std::memory_order_release);
  }
  return 1;
}

// True means that fn was handed to the io_context, not that it has run. False means that no kernel
// runs or fn is empty.
bool smt_kernel_post(std::function<void()> fn) {
  boost::asio::io_context* io = g_io.load(std::memory_order_acquire);
  if (!io || !fn) return false;
  smt_internal::post_in_kernel(*io, std::move(fn));
  return true;
}

smt_kernel_borrow::smt_kernel_borrow() {
  // The kernel's own thread gets no hold here: held_ stays false.
  if (g_kernel_thread.load(std::memory_order_acquire) == std::this_thread::get_id()) return;
  // Does not wait: while the kernel is busy the borrow simply fails, and the caller has to cope
  // with that.
  if (!g_running.try_acquire()) return;
  if (!k) {  // not started, or stopped meanwhile
    g_running.release();
    return;
  }
  held_ = true;
}

smt_kernel_borrow::~smt_kernel_borrow() {
  if (held_) g_running.release();
}

smt_internal::handler_scope::handler_scope() {
  // Also true for a scope inside another one: the outer has cleared t_released, so the inner takes
  // nothing and gives nothing back.
  if (!t_released) return;
  g_running.acquire();
  t_released = false;
  took_ = true;
}

smt_internal::handler_scope::~handler_scope() {
  if (!took_) return;
  t_released = true;
  g_running.release();
}

bool smt_kernel_running() { return k != nullptr; }

int smt_kernel_run_once() {
  if (!k) return 0;
  pass(true);
  // The pass may have stopped the kernel, so k is tested again.
  return k && k->live > 0 ? 1 : 0;
}

void smt_kernel_stop() {
  if (!k) return;
  auto hooks = std::move(k->stop_hooks);
  // Last registered first, so later modules can still use earlier ones. The kernel is still whole
  // here, and hooks may call its services.
  for (auto it = hooks.rbegin(); it != hooks.rend(); ++it) (*it)();
  // From here on smt_kernel_post returns false.
  g_io.store(nullptr, std::memory_order_release);
  for (auto& a : k->agents) {
    // free_thread does not change a->threads, so the loop may run over it; the stale pointers are
    // cleared right after.
    for (smt_thread* t : a->threads) free_thread(t);
    a->threads.clear();
  }
  for (smt_thread* t : k->ended) free_thread(t);
  k->ended.clear();
  k->ready.clear();
  k->threads.clear();
  k->timers.clear();
  k->guard.reset();
  k->io.stop();
  k.reset();
  fake_clock = false;
  g_kernel_thread.store(std::thread::id(), std::memory_order_release);
  // Released last: a borrower that gets the hold now finds k null and gives it back.
  g_running.release();
}

void smt_shutdown_request() {
  if (!k) return;
  k->shutdown = true;
  std::vector<smt_thread*> all;
  for (auto& a : k->agents)
    for (smt_thread* t : a->threads) all.push_back(t);
  for (smt_thread* t : all) {
    // Each thread gets SHUTDOWN once, however often this is called. Threads created later get
    // theirs in smt_thread_new.
    if (t->shutdown_posted || t->ended) continue;
    t->shutdown_posted = true;
    smt_event_post(t->queue, SMT_NO_QUEUE, "SHUTDOWN", nullptr, 0);
  }
}

bool smt_shutdown_requested() { return k && k->shutdown; }

void smt_kernel_set_idle_wait(int ms) {
  if (k) k->idle_wait_ms = std::max(0, ms);
}

// Runs passes that never wait, until one does nothing and no thread is ready. Timers not yet due
// stay armed. max_passes ends it when threads keep each other busy. Returns the number of living
// threads.
int smt_kernel_run_until_idle(int max_passes) {
  if (!k) return 0;
  for (int i = 0; i < max_passes && k; ++i) {
    std::size_t done = pass(false);
    if (!k) return 0;
    if (done == 0 && k->ready.empty()) break;
  }
  return k ? static_cast<int>(k->live) : 0;
}

bool smt_kernel_run_until(const std::function<bool()>& done, int timeout_ms) {
  // Measured on the real clock even when the kernel clock is faked, so the time-out still works
  // then.
  auto end = clock_type::now() + std::chrono::milliseconds(timeout_ms);
  while (!done()) {
    if (!k || clock_type::now() >= end) return done();
    int saved = k->idle_wait_ms;
    // Waits are kept short so that done is asked often; the caller's setting is put back after
    // each pass.
    k->idle_wait_ms = 10;
    pass(true);
    if (k) k->idle_wait_ms = saved;
  }
  return true;
}

// Builds the text without allocating, so that a fatal-signal handler can
// call it.
const char* smt_abort_text() {
  std::size_t n = 0;
  // Cuts the text when the buffer is full and leaves one byte for the NUL: at most 511 characters.
  auto add = [&n](const char* text) {
    while (*text && n + 1 < sizeof abort_buffer) abort_buffer[n++] = *text++;
  };
  if (k && k->current) {
    smt_thread* t = k->current;
    smt_agent* a = t->agent;
    add("agent=");
    add(a->name.c_str());
    add(" thread=");
    add(t->name.c_str());
    add(" state=");
    if (t->state >= 0 && t->state < static_cast<int>(a->dialog.states.size()))
      add(a->dialog.states[t->state].name.c_str());
    if (k->current_event >= 0 && k->current_event < static_cast<int>(a->event_names.size())) {
      add(" event=");
      add(a->event_names[k->current_event].c_str());
    }
    if (k->current_action >= 0) {
      // The digits come out last first and are added in reverse: 120 is stored as 0, 2, 1.
      char digits[12];
      int v = k->current_action, d = 0;
      do {
        digits[d++] = static_cast<char>('0' + v % 10);
        v /= 10;
      } while (v && d < 11);
      add(" action=");
      while (d) {
        char c[2] = {digits[--d], 0};
        add(c);
      }
    }
  }
  abort_buffer[n] = 0;
  return abort_buffer;
}

std::int64_t smt_clock_ms() {
  if (fake_clock) return fake_now;
  return std::chrono::duration_cast<std::chrono::milliseconds>(clock_type::now().time_since_epoch()).count();
}

void smt_clock_fake(std::int64_t start_ms) {
  fake_clock = true;
  fake_now = start_ms;
}

void smt_clock_advance(std::int64_t ms) {
  // Ignored on the real clock, and the faked one never goes back. Timers reached by the step fire
  // in the next pass.
  if (fake_clock && ms > 0) fake_now += ms;
}

void smt_clock_real() { fake_clock = false; }

// ---------------------------------------------------------------------------
// Agents, methods, threads

smt_agent* smt_agent_new(const char* name) {
  if (!k || !name) return nullptr;
  if (smt_agent* a = smt_agent_find(name)) return a;
  auto a = std::make_unique<smt_agent>();
  a->name = name;
  smt_agent* p = a.get();
  k->agents.push_back(std::move(a));
  k->agent_by_name.emplace(p->name, p);
  return p;
}

smt_agent* smt_agent_find(const char* name) {
  if (!k || !name) return nullptr;
  auto it = k->agent_by_name.find(name);
  return it == k->agent_by_name.end() ? nullptr : it->second;
}

int smt_agent_dialog(smt_agent* a, const smt_dialog& dialog) {
  if (!a) return 0;
  std::unordered_map<std::string, int> state_ids;
  for (std::size_t i = 0; i < dialog.states.size(); ++i) state_ids.emplace(dialog.states[i].name, static_cast<int>(i));
  // Checked before anything is changed, so a refused dialog leaves the agent as it was.
  for (const auto& s : dialog.states)
    for (const auto& tr : s.transitions)
      if (!tr.next.empty() && !state_ids.count(tr.next)) {
        log_fault("smt: " + a->name + ": dialog names unknown state " + tr.next);
        return 0;
      }
  a->dialog = dialog;
  a->init_actions = a->dialog.init;
  a->table.assign(a->dialog.states.size(), {});
  a->transitions.clear();
  a->transition_next.clear();
  auto d = state_ids.find(a->dialog.defaults);
  a->defaults_state = d == state_ids.end() ? -1 : d->second;
  for (std::size_t si = 0; si < a->dialog.states.size(); ++si) {
    for (const auto& tr : a->dialog.states[si].transitions) {
      int ti = static_cast<int>(a->transitions.size());
      // Points into the agent's own copy of the dialog, not the caller's, so that copy must stay
      // unchanged as long as the table is used.
      a->transitions.push_back(&tr);
      a->transition_next.push_back(tr.next.empty() ? -1 : state_ids[tr.next]);
      for (const auto& ev : tr.events.names) {
        int id = event_id(a, ev);
        auto& row = a->table[si];
        // Event number 5 in an empty row makes it 6 long, with -1 in the gaps.
        if (static_cast<int>(row.size()) <= id) row.resize(id + 1, -1);
        if (row[id] < 0) row[id] = ti;  // the first line for an event wins
      }
    }
  }
  a->has_dialog = true;
  return 1;
}

smt_method* smt_method_add(smt_agent* a, const char* name, const char* event, int priority) {
  if (!a || !name || !*name) return nullptr;
  smt_method& m = a->methods[name];
  m.name = name;
  m.event = event_id(a, event && *event ? event : name);
  m.priority = priority == 0 ? 100 : priority;
  return &m;
}

const smt_method* smt_method_find(const smt_agent* a, const char* name) {
  if (!a || !name) return nullptr;
  auto it = a->methods.find(name);
  return it == a->methods.end() ? nullptr : &it->second;
}

smt_thread* smt_thread_new(const char* agent, const char* name) {
  smt_agent* a = smt_agent_find(agent);
  if (!a) return nullptr;
  if (!name) name = "";
  // Names are unique within an agent, so asking again gives the existing thread. Unnamed threads
  // are not looked up: each call creates another, up to max_threads (0 means no limit).
  if (*name)
    if (smt_thread* t = smt_thread_find(agent, name)) return t;
  if (a->max_threads > 0 && static_cast<int>(a->threads.size()) >= a->max_threads) return nullptr;
  auto* t = new smt_thread();
  t->agent = a;
  t->name = name;
  // Skips 0 when the counter wraps around.
  if (++serial_counter == 0) ++serial_counter;
  t->queue.serial = serial_counter;
  t->queue.slot = static_cast<std::uint32_t>(k->agents.size());
  if (a->context_new) t->context = a->context_new();
  a->threads.push_back(t);
  k->threads.emplace(t->queue.serial, t);
  ++k->live;
  t->needs_init = !a->init_actions.empty();
  // Without init actions a new thread has nothing to do and first runs when an event arrives.
  if (has_work(t)) mark_ready(t);
  if (k->shutdown) {
    t->shutdown_posted = true;
    smt_event_post(t->queue, SMT_NO_QUEUE, "SHUTDOWN", nullptr, 0);
  }
  return t;
}

smt_thread* smt_thread_find(const char* agent, const char* name) {
  smt_agent* a = smt_agent_find(agent);
  if (!a) return nullptr;
  if (!name) name = "";
  for (smt_thread* t : a->threads)
    if (t->name == name) return t;
  return nullptr;
}

// Null for an ended thread as well, since end_thread removes its serial at once.
smt_thread* smt_thread_of(smt_qid queue) {
  if (!k || !queue.valid()) return nullptr;
  auto it = k->threads.find(queue.serial);
  return it == k->threads.end() ? nullptr : it->second;
}

smt_qid smt_queue_of(const char* agent, const char* name) {
  smt_thread* t = smt_thread_find(agent, name);
  return t ? t->queue : SMT_NO_QUEUE;
}

void smt_thread_end(smt_thread* t) {
  if (!k || !t) return;
  end_thread(t);
  // Within a pass, or for the thread now running, the freeing is left to reap at the end of the
  // pass.
  if (!k->in_pass && k->current != t) reap();
}

// ---------------------------------------------------------------------------
// Dialog control

void smt_next_event(smt_thread* t, const char* event) {
  // Only noted here; it takes effect when the action list is done. The last call wins.
  if (t && event) t->next_event = event_id(t->agent, event);
}

void smt_exception_raise(smt_thread* t, const char* event) {
  // The remaining actions of the list are skipped.
  if (t && event) t->exception = event_id(t->agent, event);
}

// ---------------------------------------------------------------------------
// Events

namespace {

smt_event* post(smt_qid target, smt_qid reply_q, const char* method, const void* body, std::size_t size,
                const char* accept, const char* reject, const char* expire, int timeout_cs) {
  smt_thread* t = smt_thread_of(target);
  if (!t || t->ended || !method) return nullptr;
  auto* e = new smt_event();
  e->name = method;
  // The body is copied, so the caller's buffer may go away after the call.
  if (size && body) {
    auto* p = static_cast<const std::uint8_t*>(body);
    e->body.assign(p, p + size);
  }
  e->sender = reply_q;
  if (accept) e->accept_reply = accept;
  if (reject) e->reject_reply = reject;
  if (expire) e->expire_reply = expire;
  // Centiseconds to milliseconds: 250 gives a limit 2500 ms from now.
  if (timeout_cs > 0) e->expires_ms = smt_clock_ms() + static_cast<std::int64_t>(timeout_cs) * 10;
  // An unknown method is no error here: the event is queued all the same and gets its reject reply
  // when the thread reaches it.
  e->method = smt_method_find(t->agent, method);
  e->priority = e->method ? e->method->priority : 100;
  // Holds even for an agent without that method, so the event overtakes those of default priority.
  if (e->name == "SHUTDOWN") e->priority = 255;
  e->seq = ++k->seq;
  queue_push(t, e);
  mark_ready(t);
  return e;
}

}  // namespace

int smt_event_post(smt_qid target, smt_qid reply_q, const char* method, const void* body, std::size_t size,
                   const char* accept, const char* reject, const char* expire, int timeout_cs) {
  return post(target, reply_q, method, body, size, accept, reject, expire, timeout_cs) ? 1 : 0;
}

int smt_internal::event_post_watched(smt_qid target, smt_qid reply_q, const char* method,
                                     const std::vector<std::uint8_t>& body, std::function<void()> left) {
  smt_event* e = post(target, reply_q, method, body.data(), body.size(), nullptr, nullptr, nullptr, 0);
  if (!e) return 0;
  // Can be set after queueing, because post only marks the target ready and runs no step. If the
  // post fails, left is never called.
  e->on_leave = std::move(left);
  return 1;
}

int smt_internal::event_post_payload(smt_qid target, const char* method, std::shared_ptr<void> payload) {
  smt_event* e = post(target, SMT_NO_QUEUE, method, nullptr, 0, nullptr, nullptr, nullptr, 0);
  if (!e) return 0;
  e->payload = std::move(payload);
  return 1;
}

int smt_internal::event_post_payload(smt_qid target, smt_qid reply_q, const char* method,
                                     const std::vector<std::uint8_t>& body, const char* reject,
                                     std::shared_ptr<void> payload) {
  smt_event* e = post(target, reply_q, method, body.data(), body.size(), nullptr, reject, nullptr, 0);
  if (!e) return 0;
  e->payload = std::move(payload);
  return 1;
}

int smt_post_text(smt_qid target, const char* method, const char* format, ...) {
  char small[512];
  va_list ap;
  va_start(ap, format);
  int n = std::vsnprintf(small, sizeof small, format, ap);
  va_end(ap);
  if (n < 0) return 0;
  // The terminating NUL is sent too, hence the + 1. 511 characters still fit the small buffer; 512
  // need the big one.
  if (static_cast<std::size_t>(n) < sizeof small)
    return smt_event_post(target, SMT_NO_QUEUE, method, small, static_cast<std::size_t>(n) + 1);
  std::vector<char> big(static_cast<std::size_t>(n) + 1);
  // The first vsnprintf used up the argument list, so it is started again.
  va_start(ap, format);
  std::vsnprintf(big.data(), big.size(), format, ap);
  va_end(ap);
  return smt_event_post(target, SMT_NO_QUEUE, method, big.data(), big.size());
}

// The event stays in the queue and belongs to it until smt_event_take or smt_event_refuse. Expired
// events in front of it are answered and freed.
smt_event* smt_event_next(smt_thread* t) {
  if (!k || !t) return nullptr;
  return next_live(t);
}

smt_event* smt_event_take(smt_thread* t, smt_event* e) {
  // Null when the event is not in this thread's queue. Otherwise the caller owns it and frees it
  // with smt_event_free.
  if (!t || !e || !queue_remove(t, e)) return nullptr;
  left_queue(e);
  reply(t, e, e->accept_reply);
  return e;
}

void smt_event_refuse(smt_thread* t, smt_event* e) {
  if (!t || !e || !queue_remove(t, e)) return;
  left_queue(e);
  reply(t, e, e->reject_reply);
  delete e;
}

void smt_event_free(smt_event* e) { delete e; }

void smt_os_thread_short_slices() {
#ifdef SYS_sched_setattr
  // struct sched_attr of the system call (its first version, 48 bytes); a
  // slice is asked for in sched_runtime under the normal policy.
  struct {
    std::uint32_t size;
    std::uint32_t sched_policy;
    std::uint64_t sched_flags;
    std::int32_t sched_nice;
    std::uint32_t sched_priority;
    std::uint64_t sched_runtime, sched_deadline, sched_period;
  } attr{};
  attr.size = sizeof attr;
  // Reads the current settings first, so that the nice value is written back unchanged. A thread
  // under another policy is left alone.
  if (::syscall(SYS_sched_getattr, 0, &attr, sizeof attr, 0) != 0 || attr.sched_policy != SCHED_OTHER) return;
  attr.size = sizeof attr;
  attr.sched_flags = 0;
  // That is 0.1 ms. The result of the call below is ignored: if it fails, the thread just keeps
  // its usual slice.
  attr.sched_runtime = 100000;  // nanoseconds
  (void)::syscall(SYS_sched_setattr, 0, &attr, 0);
#endif
}
