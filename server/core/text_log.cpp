#include "server/core/text_log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <vector>

#include "platform/sfl/sfl_file.h"
#include "platform/smt/smt.h"

namespace nv {

namespace {
// The switch is read on other threads too (the web server's I/O threads
// log the SOAP requests they answer); the file is opened at start-up,
// before they run.
std::atomic<bool> enabled{false};
std::FILE* log_file = nullptr;
}  // namespace

void log_enable(bool on) { enabled.store(on, std::memory_order_relaxed); }
bool log_enabled() { return enabled.load(std::memory_order_relaxed); }

bool log_open_file(const std::string& path) {
  std::FILE* f = sfl_file_open_log(path);
  if (!f) return false;
  log_close_file();
  log_file = f;
  return true;
}

void log_close_file() {
  if (log_file) std::fclose(log_file);
  log_file = nullptr;
}

void log_printf(const char* format, ...) {
  if (!log_enabled() || !format) return;
  std::FILE* out = log_file ? log_file : stdout;
  std::va_list ap;
  va_start(ap, format);
  std::vfprintf(out, format, ap);
  va_end(ap);
  std::fflush(out);
}

void log_fault(const char* format, ...) {
  if (!format) return;
  std::va_list ap;
  va_start(ap, format);
  std::va_list again;
  va_copy(again, ap);
  const int n = std::vsnprintf(nullptr, 0, format, ap);
  va_end(ap);
  std::vector<char> text(n > 0 ? static_cast<std::size_t>(n) + 1 : 1, '\0');
  if (n > 0) std::vsnprintf(text.data(), text.size(), format, again);
  va_end(again);
  std::printf("nvsock: %s\n", text.data());
  std::fflush(stdout);
  // The operator log needs the running kernel; before it (and in programs
  // without one) the console line is all.
  if (smt_oper_agent_start() == 0)
    if (smt_qid oper = smt_queue_of("smtoper", ""); oper.valid()) smt_post_text(oper, "ERROR", "%s", text.data());
  if (log_enabled()) log_printf("%s\n", text.data());
}

void log_refused(const char* format, ...) {
  char text[512];
  std::va_list ap;
  va_start(ap, format);
  std::vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  smt_qid oper = smt_queue_of("smtoper", "");
  if (oper.valid()) smt_post_text(oper, "WARNING", "%s", text);
  log_printf("%s\n", text);
}

}  // namespace nv
