// Message log: numbered entries (info, errors) shown by the web pages.
#pragma once

#include <cstdint>
#include <list>
#include <string>
#include <string_view>

namespace nv {

struct msg_log_entry {
  int level = 0;
  int id = 0;
  std::uint32_t time = 0;  // hhmmsscc, local
  std::uint32_t date = 0;  // yyyymmdd, local
  std::string text;
  std::string detail;
  bool keep = false;
};

class msg_log {
 public:
  // The new entry's id (counting up from 0), or -1 when an entry with the
  // same detail text is in the log already.
  int add(int level, std::string_view text, std::string_view detail, bool keep);
  bool remove(int id);
  // Removes every entry that is not kept.
  void purge();
  std::size_t count() const { return entries_.size(); }
  const std::list<msg_log_entry>& entries() const { return entries_; }
  const msg_log_entry* find(int id) const;

 private:
  std::list<msg_log_entry> entries_;
  int next_id_ = 0;
};

// -1 for a null log.
int msg_log_add(msg_log* log, int level, std::string_view text, std::string_view detail, bool keep);

}  // namespace nv
