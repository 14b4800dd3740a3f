/*
 * Keeps log messages in order of arrival, each under its own number, until they are removed singly
 * or by a purge. The detail text alone decides what counts as a repeat, even when it is empty. The
 * number of a removed entry is not given out again.
 */
#include "server/core/msg_log.h"

#include <ctime>

namespace nv {

int msg_log::add(int level, std::string_view text, std::string_view detail, bool keep) {
  for (const auto& e : entries_)
    if (e.detail == detail) return -1;
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  msg_log_entry e;
  e.level = level;
  e.id = next_id_++;
  // 14:05:09 becomes 14050900; the last two digits stay 00.
  e.time = static_cast<std::uint32_t>(tm.tm_hour * 1000000 + tm.tm_min * 10000 + tm.tm_sec * 100);
  e.date = static_cast<std::uint32_t>((tm.tm_year + 1900) * 10000 + (tm.tm_mon + 1) * 100 + tm.tm_mday);
  e.text = text;
  e.detail = detail;
  e.keep = keep;
  entries_.push_back(std::move(e));
  return entries_.back().id;
}

bool msg_log::remove(int id) {
  for (auto it = entries_.begin(); it != entries_.end(); ++it)
    if (it->id == id) {
      entries_.erase(it);
      return true;
    }
  return false;
}

void msg_log::purge() {
  entries_.remove_if([](const msg_log_entry& e) { return !e.keep; });
}

const msg_log_entry* msg_log::find(int id) const {
  for (const auto& e : entries_)
    if (e.id == id) return &e;
  return nullptr;
}

int msg_log_add(msg_log* log, int level, std::string_view text, std::string_view detail, bool keep) {
  if (!log) return -1;
  // Running out of memory gives -1 just as a repeated detail does, so callers cannot tell them
  // apart.
  try {
    return log->add(level, text, detail, keep);
  } catch (const std::bad_alloc&) {
    return -1;
  }
}

}  // namespace nv
