// The CTI hub's text and byte forms: client request lines translated into
// CTI command texts for the PBX, the records of the PBX's CTI signals, and
// the lines the hub writes to clients.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace nv {

// One request line of a client (or queued by server code), translated.
struct cti_request {
  std::string word;     // the request word
  std::string user;     // extension (user or o1), as stored (4 characters)
  std::string number;   // number or o2 (31 characters)
  std::string prefix;   // 1 character
  std::string cause;    // 9 characters
  std::string sid;      // 63 characters
  std::string command;  // CTI command text for the PBX; empty when none
  std::string refusal;  // refusal text; empty when accepted
  // True for the words that act for an extension (setup_req, disconnect_req,
  // login_req, raw_out).
  bool acts_for_extension = false;
};

// Translates a request line; v3: the PBX speaks CTI version 3 (the user is
// then written with four digits). Refusals: "General parse error", "Parse
// error", "No user given", "Prefix invalid", "Number empty", "invalid
// request name".
cti_request cti_translate(std::string_view line, bool v3);

// The data block of a CTI command frame: one byte holding the text length
// plus one, the text (cut to 255 characters) and a NUL.
std::vector<std::uint8_t> cti_command_data(std::string_view text);

// One record of a CTI signal from the PBX.
struct cti_record {
  char kind = 0;  // 'S' CTI version 2, 'X' version 3
  std::string i1, i2, i3;
};

// Cuts a CTI signal (value byte = record count, then the records back to
// back) into its 'S' and 'X' records; 'B' and 'C' records are skipped. A
// record that does not fit into the signal, whose fields do not fit into the
// record, that is shorter than 4 bytes or lacks "CI", or of another kind,
// ends the signal; *fault (when given) then says why. Fields are cut to 250
// bytes.
std::vector<cti_record> cti_parse_signal(std::uint8_t count, std::span<const std::uint8_t> data,
                                         std::string* fault = nullptr);

// "raw_in " (version 2) or "raw_ix " (version 3), the pairs i1, i2, i3, LF.
std::string cti_raw_line(const cti_record& record);

// The line a client receives for a routed message: "||@", the sender, "|",
// the target, "|" and the text.
std::string cti_routed_line(std::string_view sender, std::string_view target, std::string_view text);

// The message of nvcti_notify_user: "@" before the target unless it starts
// with "*" or "#", the target, "|", the name and a blank, then the pairs
// key1 and key2 (each only when both key and value are given).
std::string cti_notify_message(std::string_view target, std::string_view name, const char* key1, const char* value1,
                               const char* key2, const char* value2);

}  // namespace nv
