// The request functions with which the job agents and the protocol switch
// ask the framer for PBX requests.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include "server/core/text_log.h"
#include "server/pbxlink/job_common.h"
#include "server/pbxlink/nvframer.h"

namespace {

// Builds the data bytes of several PBX requests and passes them to the framer through
// nvframer_write or nvframer_command, whose result goes back to the caller. The date and time
// request takes its moment from a replaceable clock, which starts out as the system clock. A
// separate helper writes link messages to the log and, when its queue exists, to the operator.
long system_clock() { return static_cast<long>(std::time(nullptr)); }
long (*g_clock)() = system_clock;

// Only the first character decides: a null pointer, an empty text and a text that begins with '-'
// all count as no code.
bool code_given(const char* code) { return code && *code && *code != '-'; }

// Four decimal digits as two BCD bytes.
void put_bcd(std::vector<std::uint8_t>& out, const char* code) {
  // Short codes are filled with zeros on the right and other characters count as 0, so "12"
  // becomes the hex bytes 12 00 and "1a34" becomes 10 34.
  int d[4] = {0, 0, 0, 0};
  for (int i = 0; i < 4 && code[i]; ++i) d[i] = (code[i] >= '0' && code[i] <= '9') ? code[i] - '0' : 0;
  out.push_back(static_cast<std::uint8_t>(d[0] << 4 | d[1]));
  out.push_back(static_cast<std::uint8_t>(d[2] << 4 | d[3]));
}

}  // namespace

std::vector<std::uint8_t> framer_datetime_data(const char* code, std::uint8_t value, const char* code2,
                                               const char* code3, const char* code4, int year, int month, int day,
                                               int hour, int minute, int second) {
  const bool more = code_given(code2) || code_given(code3) || code_given(code4);
  std::vector<std::uint8_t> d;
  // The length byte leaves itself out: value 1, code 3, date and time 6 and the closing zero 1
  // make 11; three further codes of two bytes each make 17.
  d.push_back(more ? 17 : 11);
  d.push_back(value);
  if (code_given(code)) {
    d.push_back(0xCB);
    put_bcd(d, code);
  } else {
    for (std::uint8_t b : {0xCA, 0x00, 0x00}) d.push_back(b);
  }
  // These go out in plain binary, not BCD as the codes do: the year 2024 is sent as 24, hex 18.
  for (int v : {year % 100, month, day, hour, minute, second}) d.push_back(static_cast<std::uint8_t>(v));
  d.push_back(0);
  if (more) {
    // One given code is enough to send all three places, so a missing one is filled with FF FF and
    // the others keep their position.
    for (const char* c : {code2, code3, code4}) {
      if (code_given(c))
        put_bcd(d, c);
      else
        d.insert(d.end(), {0xFF, 0xFF});
    }
  }
  return d;
}

int framer_send_datetime(smt_thread* caller, smt_qid framer, const char* code, std::uint8_t value, const char* code2,
                         const char* code3, const char* code4) {
  std::time_t now = static_cast<std::time_t>(framer_wall_clock());
  std::tm tm{};
  localtime_r(&now, &tm);
  std::vector<std::uint8_t> d = framer_datetime_data(code, value, code2, code3, code4, tm.tm_year + 1900, tm.tm_mon + 1,
                                                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return nvframer_write(caller, framer, 0x20, 1, static_cast<std::uint16_t>(d.size()), d.data(), true);
}

void link_oper_text(const char* method, const char* format, ...) {
  char buf[512];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  nv::log_printf("%s\n", buf);
  smt_qid q = smt_queue_of("smtoper", "");
  // The text is passed as an argument, so a percent sign in it is not read as a format a second
  // time.
  if (q.valid()) smt_post_text(q, method, "%s", buf);
}

// A null pointer brings the system clock back.
void framer_set_wall_clock(long (*now)()) { g_clock = now ? now : system_clock; }
long framer_wall_clock() { return g_clock(); }

// A rate outside the list is also changed to 9600 in the caller's variable, so the caller sees
// which rate the code stands for.
int framer_speed_code(int* baud) {
  switch (*baud) {
    case 9600: return 1;
    case 19200: return 2;
    case 38400: return 3;
    case 57600: return 4;
    case 115200: return 5;
    default: *baud = 9600; return 1;
  }
}

int framer_send_serial_speed(smt_thread* caller, smt_qid framer, int* baud) {
  const std::uint8_t d[3] = {0x01, static_cast<std::uint8_t>(framer_speed_code(baud)), 0x00};
  return nvframer_write(caller, framer, 0x45, 1, 3, d, false);
}

int framer_send_op35(smt_thread* caller, smt_qid framer, bool reply_wanted) {
  static const std::uint8_t zero = 0;
  return nvframer_write(caller, framer, 0x23, 1, 1, &zero, reply_wanted);
}

int framer_send_speed_command(smt_thread* caller, smt_qid framer, int baud) {
  char text[24];
  std::snprintf(text, sizeof text, "P%i", baud);
  return nvframer_command(caller, framer, text);
}

int framer_send_prefixed(smt_thread* caller, smt_qid framer, bool reply_wanted, std::uint8_t opcode,
                         std::uint8_t length, const std::uint8_t* data) {
  // With the length byte in front and the zero behind, the request data is at most 128 bytes.
  if (length > 126) length = 126;
  std::vector<std::uint8_t> d;
  d.push_back(length);
  if (length) d.insert(d.end(), data, data + length);
  d.push_back(0);
  return nvframer_write(caller, framer, opcode, 1, static_cast<std::uint16_t>(d.size()), d.data(), reply_wanted);
}
