/*
 * Converts between the text lines of CTI clients and byte records. One direction checks a request
 * line of keys and values and builds a command text, which a second function packs behind a length
 * byte; the other splits a signal into records and writes them as text lines. The functions share
 * no state, and malformed input comes back as a refusal or fault text.
 */
#include "server/cti/cti_records.h"

#include <cstdio>
#include <cstdlib>

#include "server/core/param_line.h"
#include "server/core/safe_string.h"

namespace nv {

namespace {

constexpr std::size_t field_max = 250;

bool all_digits(std::string_view v) {
  for (char c : v)
    if (c < '0' || c > '9') return false;
  return true;
}

void keep(std::string& slot, std::string_view value, std::size_t max) { slot.assign(value.substr(0, max)); }

}  // namespace

cti_request cti_translate(std::string_view line, bool v3) {
  cti_request r;
  safe_string word, key, value;
  auto cursor = kv_line::open(line, word);
  if (!cursor) {
    r.refusal = "General parse error";
    return r;
  }
  r.word = word.str();
  for (;;) {
    int got = cursor->next(key, value);
    if (got == 0) break;
    if (got < 0) {
      r.refusal = "Parse error";
      return r;
    }
    std::string_view k = key.view(), v = value.view();
    // An extension field is digits only: "21x" or " 21" would pass the
    // extension checks as 21 and still reach the PBX as written.
    if ((k == "user" || k == "o1") && !all_digits(v)) {
      r.refusal = "Parse error";
      return r;
    }
    if (k == "user") {
      if (v3) {
        char digits[16];
        // Pads to four digits, so "21" becomes "0021"; an empty value passes the digit check and
        // becomes "0000", which then counts as a user given.
        std::snprintf(digits, sizeof digits, "%04i", std::atoi(std::string(v).c_str()));
        keep(r.user, digits, 4);
      } else {
        keep(r.user, v, 4);
      }
    } else if (k == "o1") {
      // Fills the same slot as "user" but without padding; when a line has both keys, the later
      // one wins.
      keep(r.user, v, 4);
    } else if (k == "o2" || k == "number") {
      keep(r.number, v, 31);
    } else if (k == "prefix") {
      keep(r.prefix, v, 1);
    } else if (k == "cause") {
      keep(r.cause, v, 9);
    } else if (k == "sid") {
      keep(r.sid, v, 63);
    }
    // callid is accepted and not used; other keys are ignored.
  }
  std::string text = "P" + r.user + "DIAL";
  // Later tests overwrite this refusal: a setup_req lacking user, prefix and number ends with
  // "Number empty". With user 21, prefix 0 and number 5551234 none remains and the text is
  // "P21DIAL05551234".
  std::string refusal = r.user.empty() ? "No user given" : "";
  if (r.word == "setup_req") {
    if (!r.prefix.empty())
      text += r.prefix;
    else
      refusal = "Prefix invalid";
    if (!r.number.empty())
      text += r.number;
    else
      refusal = "Number empty";
    r.acts_for_extension = true;
  } else if (r.word == "disconnect_req") {
    text += "21050" + r.cause;
    r.acts_for_extension = true;
  } else if (r.word == "login_req") {
    text += "20010";
    r.acts_for_extension = true;
  } else if (r.word == "raw_out") {
    text += r.number;
    r.acts_for_extension = true;
  } else if (r.word == "ping" || r.word == "raw" || r.word == "diff" || r.word == "dis_comp" || r.word == "dump") {
    // These words need no extension, so a missing user is forgiven, and no command is built for
    // them.
    refusal.clear();
    text.clear();
  } else {
    refusal = "invalid request name";
  }
  r.refusal = refusal;
  if (refusal.empty() && r.acts_for_extension) r.command = text.substr(0, 255);
  return r;
}

std::vector<std::uint8_t> cti_command_data(std::string_view text) {
  text = text.substr(0, 255);
  std::vector<std::uint8_t> data;
  data.reserve(text.size() + 2);
  // The length byte counts the text and its closing NUL but not itself: 15 characters give 16 here
  // and 17 bytes in all.
  data.push_back(static_cast<std::uint8_t>(text.size() + 1));
  data.insert(data.end(), text.begin(), text.end());
  data.push_back(0);
  return data;
}

std::vector<cti_record> cti_parse_signal(std::uint8_t count, std::span<const std::uint8_t> data, std::string* fault) {
  std::vector<cti_record> out;
  // A fault ends the walk, yet the records read before it are still returned; only the fault text,
  // left untouched on success, tells the two apart.
  auto fail = [&](const char* why) {
    if (fault) *fault = why;
  };
  std::size_t pos = 0;
  for (int i = 0; i < count; ++i) {
    if (pos >= data.size()) {
      fail("fewer records than announced");
      break;
    }
    const std::size_t n = data[pos];
    if (pos + 1 + n > data.size()) {
      fail("record longer than the signal");
      break;
    }
    // The view includes the length byte, so the header sits at 1 to 3 and the first field's length
    // at 4. An S record with the fields "21", "5" and "" has n = 9 and moves pos by 10.
    std::span<const std::uint8_t> rec = data.subspan(pos, n + 1);
    if (n < 4 || rec[1] != 'C' || rec[2] != 'I') {
      fail("record without CTI header");
      break;
    }
    const char kind = static_cast<char>(rec[3]);
    if (kind == 'S' || kind == 'X') {
      cti_record r;
      r.kind = kind;
      std::size_t at = 4;
      bool ok = true;
      for (std::string* field : {&r.i1, &r.i2, &r.i3}) {
        if (at >= rec.size()) {
          ok = false;
          break;
        }
        const std::size_t len = rec[at++];
        if (at + len > rec.size()) {
          ok = false;
          break;
        }
        // Only the copy is cut to 250 bytes; the position moves by the full length, or the next
        // field's length would be read from this one's text.
        field->assign(reinterpret_cast<const char*>(rec.data() + at), std::min(len, field_max));
        at += len;
      }
      if (!ok) {
        fail("field longer than its record");
        break;
      }
      out.push_back(std::move(r));
    } else if (kind != 'B' && kind != 'C') {
      fail("unknown record kind");
      break;
    }
    pos += n + 1;
  }
  return out;
}

std::string cti_raw_line(const cti_record& record) {
  std::string line = record.kind == 'X' ? "raw_ix " : "raw_in ";
  write_kv(line, "i1", record.i1);
  write_kv(line, "i2", record.i2);
  write_kv(line, "i3", record.i3);
  line += '\n';
  return line;
}

std::string cti_routed_line(std::string_view sender, std::string_view target, std::string_view text) {
  std::string line = "||@";
  line.append(sender).append("|").append(target).append("|").append(text);
  return line;
}

std::string cti_notify_message(std::string_view target, std::string_view name, const char* key1, const char* value1,
                               const char* key2, const char* value2) {
  std::string m;
  // Target "21" goes out as "@21|", while one beginning with "*" or "#" stays as written.
  if (!target.starts_with('*') && !target.starts_with('#')) m += '@';
  m.append(target).append("|").append(name).append(" ");
  if (key1 && value1) write_kv(m, key1, value1);
  if (key2 && value2) write_kv(m, key2, value2);
  return m;
}

}  // namespace nv
