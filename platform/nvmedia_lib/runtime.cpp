// Shutdown flag, threads, mutexes, events, logging and backgrounding.
#include "platform/nvmedia_lib/nvmedia_lib.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <fcntl.h>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace {
// Gives the process its shutdown request, threads, locks, events, log and the move into the
// background. Thread, mutex and event handles point to heap objects: the create or init call makes
// them, and join or free deletes them, so a handle must not be used after that. Log calls with a
// null logger do nothing.
std::atomic<int> g_shutdown{0};
}

int query_shutdown() { return g_shutdown.load(); }
void signal_shutdown() { g_shutdown.store(1); }
void shutdown_reset() { g_shutdown.store(0); }

// ---------------------------------------------------------------- threads
struct sthread {
  std::thread th;
  std::atomic<bool> done{false};
};

int sthread_create(sthread_t* handle, void (*fn)(void*), void* arg) {
  try {
    if (!handle) {  // nobody will join it
      std::thread(fn, arg).detach();
      return 1;
    }
    auto* t = new sthread;
    try {
      // The thread may run fn before *handle is assigned, so fn must not rely on the caller's
      // handle. The thread uses t until done is set, so the object may be deleted only after the
      // join.
      t->th = std::thread([t, fn, arg] {
        fn(arg);
        t->done.store(true);
      });
    } catch (...) {
      // std::thread throws when no thread can be started; t has not been handed out yet, so it is
      // freed here and the outer catch turns the error into 0.
      delete t;
      throw;
    }
    *handle = t;
    return 1;
  } catch (...) {
    if (handle) *handle = nullptr;
    return 0;
  }
}

int sthread_done(sthread_t t) { return t && t->done.load() ? 1 : 0; }

void sthread_join(sthread_t t) {
  if (!t) return;
  if (t->th.joinable()) t->th.join();
  delete t;
}

struct sthread_mutex {
  std::mutex m;
};

int sthread_mutex_init(sthread_mutex_t* m) {
  *m = new sthread_mutex;
  return 1;
}
void sthread_mutex_lock(sthread_mutex_t m) { m->m.lock(); }
void sthread_mutex_unlock(sthread_mutex_t m) { m->m.unlock(); }
void sthread_mutex_free(sthread_mutex_t* m) {
  delete *m;
  *m = nullptr;
}

struct sthread_event {
  std::mutex m;
  std::condition_variable cv;
  bool signalled = false;
};

int sthread_event_init(sthread_event_t* e) {
  *e = new sthread_event;
  return 1;
}

void sthread_event_signal(sthread_event_t e) {
  {
    // Setting the flag under the mutex closes the gap between a waiter's check of it and its
    // sleep; without the lock the wake-up could be lost.
    std::lock_guard<std::mutex> lk(e->m);
    e->signalled = true;
  }
  e->cv.notify_all();
}

int sthread_event_wait(sthread_event_t e, int timeout_ms) {
  std::unique_lock<std::mutex> lk(e->m);
  if (timeout_ms < 0) {
    e->cv.wait(lk, [e] { return e->signalled; });
  } else if (!e->cv.wait_for(lk, std::chrono::milliseconds(timeout_ms), [e] { return e->signalled; })) {
    return 0;
  }
  // Clearing the flag uses up the signal: notify_all may wake several waiters, but the first to
  // get the mutex takes it and the rest go on waiting. Two signals before a wait count as one.
  e->signalled = false;
  return 1;
}

void sthread_event_free(sthread_event_t* e) {
  delete *e;
  *e = nullptr;
}

// ---------------------------------------------------------------- logging
struct nv_logger {
  int level = 0;
  FILE* file = nullptr;
  std::mutex m;
};

nv_logger* logger = nullptr;

nv_logger* logging_new(int level, const char* file) {
  auto* l = new nv_logger;
  l->level = level;
  if (file) {
    // Owner-only, as every log of the server.
    int fd = ::open(file, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    l->file = fd >= 0 ? ::fdopen(fd, "a") : nullptr;
    if (fd >= 0 && !l->file) ::close(fd);
    if (!l->file) std::fprintf(stderr, "nvmedia: cannot open log file %s\n", file);
  }
  return l;
}

void logging_delete(nv_logger* l) {
  if (!l) return;
  if (l == logger) logger = nullptr;
  if (l->file) std::fclose(l->file);
  delete l;
}

void log_printf(nv_logger* l, int level, const char* fmt, ...) {
  if (!l || level > l->level) return;
  std::lock_guard<std::mutex> lk(l->m);
  FILE* out = l->file ? l->file : stderr;
  va_list ap;
  va_start(ap, fmt);
  std::vfprintf(out, fmt, ap);
  va_end(ap);
  std::fflush(out);
}

void data_dump(nv_logger* l, int level, const uint8_t* bytes, int length) {
  if (!l || level > l->level) return;
  // Built in full first so that the dump goes out in one log_printf call and other threads' lines
  // cannot fall inside it.
  std::string line;
  char hex[4];
  for (int i = 0; i < length; ++i) {
    std::snprintf(hex, sizeof hex, "%02X ", bytes[i]);
    line += hex;
  }
  log_printf(l, level, "%s\n", line.c_str());
}

long long get_time_stamp() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void print_time_stamp(const char* name, long long stamp) {
  log_printf(logger, 3, "%s: %lld ms\n", name, get_time_stamp() - stamp);
}

int process_server(const char* dir, const char* /*lockfile*/, char** /*argv*/, const char** /*switches*/) {
  // On this platform the background copy is the forked child itself, so it
  // never sees the switches again; nothing needs re-executing.
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid > 0) _exit(0);
  if (setsid() < 0) return -1;
  if (dir && chdir(dir) != 0) return -1;
  int fd = open("/dev/null", O_RDWR);
  if (fd < 0) return -1;
  dup2(fd, 0);
  dup2(fd, 1);
  dup2(fd, 2);
  // If a standard descriptor was closed beforehand, open may have returned 0, 1 or 2; closing that
  // one would undo the redirection.
  if (fd > 2) close(fd);
  return 0;
}
