/*
 * Turns the bytes received on a control connection into text lines and builds the replies sent
 * back. put fills the ring and next empties it, so a caller stores a block and then calls next
 * until it answers more; an unfinished line waits in line_ between calls. The remaining functions
 * keep no state: they split the login line, map its code to a service number and format the
 * greeting and error lines.
 */
#include "server/cti/ctrl_lines.h"

#include "server/core/param_line.h"
#include "server/core/settings.h"
#include "server/core/users.h"

#include <cstring>

namespace nv {

void ctrl_line_reader::put(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return;
  const void* nul = std::memchr(data, 0, size);
  // A block that starts with NUL stores nothing; whatever follows the first NUL is discarded.
  ring_.write(data, nul ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(nul) - data) : size);
}

ctrl_line_reader::cut ctrl_line_reader::next(std::string& line) {
  for (;;) {
    const std::size_t size = ring_.readable_size();
    if (size == 0) return cut::more;
    const auto* run = reinterpret_cast<const char*>(ring_.readable());
    // The run of the ring up to its line feed (or its end) goes over whole
    // when it has no CR and fits the line; else byte by byte.
    const auto* lf = static_cast<const char*>(std::memchr(run, '\n', size));
    const std::size_t body = lf ? static_cast<std::size_t>(lf - run) : size;
    // A body that brings the line to exactly 1023 characters still passes here; one more sends the
    // run to the byte loop, which reports the overflow.
    if (line_.size() + body <= line_max && !std::memchr(run, '\r', body)) {
      line_.append(run, body);
      if (!lf) {
        ring_.consume(body);
        continue;
      }
      ring_.consume(body + 1);
      line.swap(line_);
      // After the swap line_ holds the caller's old text, which must not leak into the next line.
      line_.clear();
      return cut::line;
    }
    for (std::size_t i = 0; i < size; ++i) {
      const char b = run[i];
      if (b == '\r') continue;
      if (b == '\n') {
        ring_.consume(i + 1);
        line.swap(line_);
        line_.clear();
        return cut::line;
      }
      if (line_.size() >= line_max) {
        ring_.consume(i + 1);
        // The 1023 characters collected so far are dropped and `line` stays untouched.
        line_.assign(1, b);
        return cut::too_long;
      }
      line_.push_back(b);
    }
    ring_.consume(size);
  }
}

// For example "ctianna:a:b" gives code "cti", user "anna" and password "a:b", since only the first
// colon separates.
login_line parse_login_line(std::string_view line) {
  login_line l;
  l.code = std::string(line.substr(0, 3));
  if (line.size() <= 3) return l;
  std::string_view rest = line.substr(3);
  l.has_user = true;
  std::size_t colon = rest.find(':');
  if (colon == std::string_view::npos) {
    l.user = std::string(rest);
    return l;
  }
  l.user = std::string(rest.substr(0, colon));
  l.has_password = true;
  l.password = std::string(rest.substr(colon + 1));
  return l;
}

int ctrl_service_of(std::string_view code) {
  static constexpr std::pair<std::string_view, int> codes[] = {
      {"job", service_job}, {"cti", service_cti}, {"ctl", service_ctl}, {"dis", service_dis},
      {"sto", service_sto}, {"ses", service_ses}, {"cfg", service_cfg}, {"bil", service_bil},
  };
  for (const auto& [c, n] : codes)
    if (code == c) return n;
  return service_none;
}

std::string ctrl_err_line(int code, std::string_view info) {
  std::string s = "err code=\"" + std::to_string(code) + "\" info=\"";
  s.append(info);
  s += "\"\n";
  return s;
}

std::string ctrl_short_err_line(int code) { return "err code=\"" + std::to_string(code) + "\"\n"; }

std::string ctrl_greeting(const user_object* account, const std::string* user, const char* oem) {
  // Each name brings its own bars, so neighbours appear as "|set||settings|".
  std::string apps = "|set|";
  if (account && user_get_right(*account, "user")) apps += "|settings|";
  const bool may_bill = !account || user_get_right(*account, "bill");
  if (settings_get("app:bill", "0").starts_with('1') && may_bill) apps += "|bill|";
  if (settings_get("app:bill_n", "0").starts_with('1') && may_bill) apps += "|bill|";
  if (settings_get("app:phone", "0").starts_with('1')) apps += "|phone|";
  if (settings_get("app:contact", "0").starts_with('1')) apps += "|contact|";
  std::string s = "ok ";
  write_kv(s, "id", "nvsock");
  write_kv(s, "version", "3.3.20");
  write_kv(s, "apps", apps);
  if (user) write_kv(s, "user", *user);
  write_kv(s, "oem", oem ? oem : "");
  s += '\n';
  return s;
}

}  // namespace nv
