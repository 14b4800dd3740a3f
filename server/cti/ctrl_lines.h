// The wire forms of the client control port: line assembly, the login line,
// the greeting and the error lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "server/core/utilities.h"

namespace nv {

struct user_object;

// Cuts a connection's received bytes into lines. Bytes wait in a ring of
// 5120 bytes; a line holds at most 1023 characters. CR is dropped, LF ends
// a line. The caller reads only as much as the ring can take, so no byte is
// ever dropped.
class ctrl_line_reader {
 public:
  static constexpr std::size_t ring_size = 5120;
  static constexpr std::size_t line_max = 1023;
  static constexpr std::size_t read_max = 1024;

  // Room left in the ring.
  std::size_t room() const { return ring_.size() - ring_.count(); }
  // Stores the bytes before the first NUL of the block (at most room()).
  void put(const std::uint8_t* data, std::size_t size);
  enum class cut { line, too_long, more };
  // line: the next complete line is in `line`; too_long: a character
  // arrived while the line already held 1023 (that character starts the
  // next line); more: the ring is empty before the next LF.
  cut next(std::string& line);
  void reset_line() { line_.clear(); }

 private:
  ring ring_{ring_size};
  std::string line_;
};

// The login line: three letters of the service, the user name up to the
// first colon, the password after it.
struct login_line {
  std::string code;
  bool has_user = false;
  std::string user;
  bool has_password = false;
  std::string password;
};
login_line parse_login_line(std::string_view line);

enum ctrl_service : int {
  service_none = -1,
  service_job = 0,
  service_cti = 1,
  service_ses = 2,
  service_sto = 3,
  service_cfg = 4,
  service_bil = 5,
  service_dis = 6,
  service_ctl = 7,
};
// The service of a code (case-sensitive), service_none for any other.
int ctrl_service_of(std::string_view code);

// err code="n" info="text" and LF (the text unescaped); the short form ends
// after the code.
std::string ctrl_err_line(int code, std::string_view info);
std::string ctrl_short_err_line(int code);

// The greeting "ok id=... version=... apps=... [user=...] oem=..." and LF.
// account: the logged-in user record (null when the credentials did not log
// in); user: the login line's user name, when it named one.
std::string ctrl_greeting(const user_object* account, const std::string* user, const char* oem);

}  // namespace nv
