/*
 * Formats log lines and hands them to a replaceable sink, or to the general text log while none is
 * set; dumps take the same path.
 */
#include "server/pbxlink/pbxlink_log.h"

#include "server/core/text_log.h"

#include <cstdarg>
#include <cstdio>
#include <utility>

namespace {
pbxlink_log_sink& sink_ref() {
  static pbxlink_log_sink sink;
  return sink;
}
void default_sink(const std::string& line) { nv::log_printf("%s", line.c_str()); }
}  // namespace

pbxlink_log_sink pbxlink_set_log_sink(pbxlink_log_sink sink) { return std::exchange(sink_ref(), std::move(sink)); }

void pbxlink_log(const char* format, ...) {
  auto& sink = sink_ref();
  if (!sink && !nv::log_enabled()) return;  // nothing would be written
  char buf[1024];
  va_list ap;
  va_start(ap, format);
  // Longer text is cut to 1023 characters.
  std::vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  if (sink)
    sink(buf);
  else
    default_sink(buf);
}

void pbxlink_log_dump(const void* bytes, int count) {
  if (!sink_ref() && !nv::log_enabled()) return;
  const auto* p = static_cast<const unsigned char*>(bytes);
  std::string line;
  for (int i = 0; i < count; ++i) {
    char hex[4];
    std::snprintf(hex, sizeof hex, "%.2x ", p[i]);
    line += hex;
    // Writes a line after 16 bytes or at the last one: 18 bytes give lines of 16 and 2, and a
    // count of 0 gives none.
    if (i % 16 == 15 || i + 1 == count) {
      line += '\n';
      pbxlink_log("%s", line.c_str());
      line.clear();
    }
  }
}
