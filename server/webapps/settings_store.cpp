// The stores of the settings application: the settings fields of
// nvsock.ini with their side effects, the framer switch, the users and
// rights rules, and the network interface search text.
#include "server/db/bill_db.h"
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

#include "server/core/server_state.h"
#include "server/core/session_manager.h"
#include "server/core/settings.h"
#include "server/core/users.h"
#include "server/core/utilities.h"
#include "server/cti/ldap_server.h"
#include "server/cti/nvcti.h"
#include "server/pbxlink/cfg_pool.h"
#include "server/pbxlink/job_scripts.h"
#include "server/pbxlink/xport_list.h"
#include "server/pbxmodel/pbx_extension_numbers.h"
#include "server/pbxmodel/pbx_info.h"
#include "server/pbxmodel/pbx_models.h"
#include "server/webapps/settings_app.h"
#include "server/webui/browser.h"

namespace nv {

namespace {

// Ties a field id to its ini key. The fallback serves both the page and the comparison in
// settings_apply, so posting the default of a key that is not set counts as no change. With
// numeric set, settings_apply reduces the posted text to a plain integer before storing it.
struct field_row {
  int id;
  const char* key;
  const char* fallback;
  bool numeric;
};

// Rows are found by id, not by position, so the gaps do no harm; an id must stay unique because
// the first match wins. Ids 0, 1, 4, 5, 28, 33 and 45 are also handled by number in
// settings_apply, so renumbering a row means changing both places.
const field_row field_rows[] = {
    {0, "admin:pbx_code", "", false},
    {1, "admin:msn", "59", false},
    {2, "gimmick:fn_pattern", "", false},
    {3, "path:files", "files", false},
    {4, "admin:rp", "", false},
    {5, "variant:legacy", "0", false},
    {10, "bill:cbc_prefix_1", "010", false},
    {11, "bill:cbc_len_1", "5", false},
    {12, "bill:cbc_prefix_2", "0100", false},
    {13, "bill:cbc_len_2", "6", false},
    {14, "bill:cbc_prefix_3", "", false},
    {15, "bill:cbc_len_3", "0", false},
    {16, "bill:cbc_prefix_4", "", false},
    {17, "bill:cbc_len_4", "0", false},
    {20, "contact:mobile_codes", "015,016,017", false},
    {22, "device:serialspeed", "115200", true},
    {23, "cti:cl", "1", true},
    {24, "cti:days", "7", true},
    {25, "contact:country_code", "49", false},
    {26, "contact:foreign_prefix", "00", false},
    {27, "bill:schedule_day", "0", true},
    {28, "bill:schedule_time", "00:00", false},
    {29, "bill:schedule_active", "0", true},
    {30, "bill:schedule_cron", "", false},
    {31, "cti:cl_pbx", "0", true},
    {32, "device:flow_ctl", "0", true},
    {33, "contact:ldap", "0", true},
    {40, "update:url_windows", "", false},
    {41, "update:url_macosx", "", false},
    {45, "ui:ajax", "1", true},
};

const field_row* row_of(int id) {
  for (const field_row& r : field_rows)
    if (r.id == id) return &r;
  return nullptr;
}

// Holding the hook in a function's static builds it on first use, so it can be set before this
// file's own globals would be ready.
std::function<void()>& bill_hook() {
  static std::function<void()> hook;
  return hook;
}

// Without the cast, a Latin-9 letter such as 0xE4 would be negative where char is signed and would
// count as a control character. Tab is refused along with the line ends.
bool has_control(const std::string& value) {
  return std::any_of(value.begin(), value.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; });
}

// An empty text passes, so a caller that needs a certain length checks it separately.
bool dial_characters(const std::string& value) {
  return std::all_of(value.begin(), value.end(),
                     [](char c) { return std::string_view("0123456789*#").find(c) != std::string_view::npos; });
}

// Decides whether fields 1 and 4 are also copied into the ini files under ../nvflash. Both the
// extended edition and the switch, off by default, are required.
bool mirrors_on() { return pbx_variant().extended_edition && settings_switch("variant:nvf", "0"); }

}  // namespace

const char* settings_field_key(int id) {
  const field_row* r = row_of(id);
  return r ? r->key : "";
}

// An unknown id gives "", the same as a row whose fallback is empty, so the result cannot tell the
// two apart.
const char* settings_field_default(int id) {
  const field_row* r = row_of(id);
  return r ? r->fallback : "";
}

// Setting an empty function brings back the default, bill_schedule_update.
void settings_set_bill_schedule_hook(std::function<void()> hook) { bill_hook() = std::move(hook); }

// A changed bill schedule setting renews the "bill" cron entry (a test may
// put its own hook in place).
void settings_run_bill_schedule_hook() {
  if (bill_hook())
    bill_hook()();
  else
    bill_schedule_update();
}

// Checks and normalizes the posted text, stores it if it differs, then runs the side effect of
// that field. False means the id is unknown or the text was refused, and nothing was stored; true
// also covers a post that changes nothing.
bool settings_apply(int id, const std::string& posted) {
  const field_row* r = row_of(id);
  if (!r) return false;
  // A control character would end the ini line and could add keys.
  if (has_control(posted)) return false;
  // The PBX code has its own setter and leaves before the general path. settings_load_fields gives
  // "" for this id, so an untouched field comes back empty and must keep the stored code.
  if (id == 0) {
    if (posted.empty()) return true;
    if (posted.size() != 4 || !dial_characters(posted)) return false;
    settings_set_pbx_code(posted);
    return true;
  }
  std::string value = posted;
  // Text without a leading number becomes "0" and "007" becomes "7", so equal numbers compare
  // equal below.
  if (r->numeric) value = std::to_string(std::atoi(posted.c_str()));
  if (id == 5) value = posted == "1" ? "1" : "0";
  if (id == 28) {
    int hours = 0, minutes = 0;
    // Hours and minutes start at 0, so whatever the parser leaves unset prints as 00. Hours 7 and
    // minutes 5 are stored as "07:05".
    parse_hour_minute(posted, hours, minutes);
    char text[16];
    std::snprintf(text, sizeof text, "%02i:%02i", hours, minutes);
    value = text;
  }
  // Read before settings_set, because the LDAP case below needs the former value to see whether
  // the switch flipped.
  std::string old = settings_get(r->key, r->fallback);
  // Leaving here keeps an unchanged post from starting or stopping LDAP or rewriting the mirror
  // files.
  if (value == old) return true;
  settings_set(r->key, value);
  switch (id) {
    case 1:
      if (mirrors_on()) settings_write_capi_msn_ini(value);
      break;
    case 4:
      if (mirrors_on()) settings_write_remote_prefix_ini(value);
      break;
    case 5: {
      // Legacy mode is held in two places, pbx_variant() and variant(). Both are set so that they
      // agree at once.
      pbx_variant_state state = pbx_variant();
      state.legacy_mode = value == "1";
      pbx_variant_set(state);
      variant().legacy_mode = state.legacy_mode;
      break;
    }
    case 33:
      // Only the first character decides. Going from "0" to "1" starts the server and from "1" to
      // "0" stops it, while "0" to "05" cannot occur because the value has been through atoi.
      if (old.substr(0, 1) != value.substr(0, 1)) {
        if (value[0] == '1')
          ldap_start();
        else
          ldap_stop();
      }
      break;
    case 45: web_set_ajax_enabled(value != "0"); break;
    // The bill schedule ids 27 to 30 end here with no side effect; settings_run_bill_schedule_hook
    // is a separate call for the caller to make.
    default: break;
  }
  return true;
}

// The PBX code is never handed out: id 0 reads as "", just like an unknown id.
std::string settings_load_fields(int id) {
  const field_row* r = row_of(id);
  if (!r || id == 0) return "";
  return settings_get(r->key, r->fallback);
}

// Sets one key by reading the whole file, changing or adding a line and writing everything back.
// Other lines keep their order and text. A file that cannot be read counts as empty, so a new one
// gets just the header and the key.
bool ini_write_value(const std::string& file, const std::string& section, const std::string& key,
                     const std::string& value) {
  std::vector<std::string> lines;
  {
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
      // The write below adds "\r\n" to each line, so a kept '\r' would double with every rewrite.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines.push_back(line);
    }
  }
  auto lower = [](std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
  };
  std::string header = "[" + section + "]";
  std::size_t i = 0, insert = std::string::npos;
  bool done = false;
  for (; i < lines.size() && !done; ++i) {
    if (lower(lines[i]) != lower(header)) continue;
    insert = i + 1;
    // The section runs to the next line that starts with '['. insert follows the last line that is
    // not blank, so a new key lands before the blank lines that separate sections: after "a=1",
    // not after the gap below it.
    for (std::size_t j = i + 1; j < lines.size() && (lines[j].empty() || lines[j][0] != '['); ++j) {
      std::size_t eq = lines[j].find('=');
      // The text before '=' is compared whole, ignoring letter case but not blanks: "Key=1"
      // matches key, "key =1" does not.
      if (eq != std::string::npos && lower(lines[j].substr(0, eq)) == lower(key)) {
        lines[j] = key + "=" + value;
        done = true;
        break;
      }
      if (!lines[j].empty()) insert = j + 1;
    }
    if (!done) {
      // If the section holds nothing but its header, insert is still the line right after it.
      lines.insert(lines.begin() + static_cast<long>(insert), key + "=" + value);
      done = true;
    }
  }
  if (!done) {
    lines.push_back(header);
    lines.push_back(key + "=" + value);
  }
  std::ofstream out(file, std::ios::trunc);
  for (const std::string& line : lines) out << line << "\r\n";
  return static_cast<bool>(out);
}

void settings_write_capi_msn_ini(const std::string& text) {
  ini_write_value("../nvflash/nvsoft.ini", "interface", "capimsn", text);
}

void settings_write_remote_prefix_ini(const std::string& text) {
  ini_write_value("../nvflash/nvcfg.ini", "General", "RemotePrefix", text);
}

// Builds the list of selectable devices: six serial ports in any case, the others only when their
// device:en_ switch is on.
std::vector<device_entry> settings_device_entries() {
  std::vector<device_entry> list;
  for (int n = 1; n <= 6; ++n) {
    std::string address = "com" + std::to_string(n);
    list.push_back({"serial", address, "serial", address, std::to_string(n), "dev_info_serial", true});
  }
  if (settings_switch("device:en_capi", "0")) {
    list.push_back({"", "", "capi_b", "9997", "dev_name_capi_b", "dev_info_capi_b", !pbx_variant().extended_edition});
    list.push_back({"capi_x31", "5", "capi_x31", "5", "dev_name_capi_x31", "dev_info_capi_x31", false});
  }
  if (settings_switch("device:en_usb", "0"))
    list.push_back({"usb_x31", "5", "usb_b", "9997", "dev_name_usb_b", "dev_info_usb_b", false});
  if (settings_switch("device:en_xport", "0")) {
    xport_list xl;
    xport_list_init(&xl);
    // The entries' texts are copied into the list before xport_list_clear releases them. An entry
    // with port 10001 gets an address ending in "/10001".
    xport_list_load(&xl);
    for (const xport_entry& e : xl.entries) {
      std::string address = e.address + "/" + std::to_string(e.port);
      list.push_back({"xport", address, "xport", address, e.name + "\t" + e.address, "dev_info_xport", true});
    }
    xport_list_clear(&xl);
  }
  return list;
}

// Starts the job that switches the framer and parks the chosen device in the session. The setting
// itself changes only in settings_framer_switch_done.
void settings_framer_switch(session_object& s, const std::string& device, const std::string& return_page) {
  int n = job_script_add_framer_switch(s, 0, "local", device);
  job_script_finish(s, n);
  s.variables.set("return_page", return_page);
  // The device is stored when the job succeeded (settings_framer_switch_done).
  s.variables.set("settings_new_device", device);
}

void settings_framer_switch_done(session_object& s, bool succeeded) {
  if (!s.variables.contains("settings_new_device")) return;
  std::string device = s.variables.get_or_empty("settings_new_device");
  // Removed before the result is looked at, so a device left by a failed job cannot be stored by a
  // later one.
  s.variables.remove("settings_new_device");
  if (!succeeded) return;
  settings_set("device:interface", device);
  settings_save_if_changed();
}

// The row order is the bit order of kind 3 in settings_user_changed: bit 6 is "lcr", bit 10 is
// "admin". Reordering the rows gives posted bits another meaning.
const std::vector<settings_right>& settings_rights_table() {
  static const std::vector<settings_right> rows = {
      {"pb", nullptr}, {"ps", nullptr},   {"pk", nullptr},   {"pd", nullptr},   {"vxp", nullptr},   {"tmr", nullptr},
      {"lcr", "lcr"},  {"bill", nullptr}, {"chat", nullptr}, {"user", nullptr}, {"admin", nullptr},
  };
  return rows;
}

// Gives an empty list while there is no "local" pool or it is not loaded. Extensions sit in
// consecutive slots: first 10 and count 3 read slots 10, 11 and 12.
std::vector<int> settings_extension_numbers() {
  std::vector<int> numbers;
  const cfg_pool* pool = server().pools ? cfgp_registry_find(server().pools, "local") : nullptr;
  if (!pool || pool->loaded != 1) return numbers;
  int count = 0;
  const int first = pbx_info_first_extension(pool, &count);
  for (int i = 0; i < count; ++i) numbers.push_back(pbx_info_extension_number(pool, first + i));
  return numbers;
}

// Says whether acting may see and edit this user. It takes the administrator or "user" right, and
// a non-administrator never reaches an administrator.
bool settings_user_visible(const user_object& acting, const user_object& edited) {
  bool acting_admin = user_is_admin(acting);
  if (!acting_admin && !user_get_right(acting, "user")) return false;
  if (user_is_admin(edited) && !acting_admin) return false;
  // The account "admin" can be edited by itself only, not by other administrators.
  if (edited.name == "admin" && acting.name != "admin" && acting_admin) return false;
  return true;
}

namespace {

void notify_rights() { nvcti_notify_user("#nvsock", "*", "changed", "key", "rights", nullptr, nullptr); }

// Sorting by name makes the text independent of the order in which rights are stored, so two texts
// differ only when a right or its value does.
std::string rights_text(const user_object& u) {
  std::map<std::string, std::string> sorted;
  for (const kv& p : u.rights) sorted[p.name] = std::string(p.value.view());
  std::string out;
  for (const auto& [k, v] : sorted) out += k + "=" + v + ";";
  return out;
}

}  // namespace

// Applies one edit from the users page: kind 0 is the name, 1 the password, 2 the phones, 3 the
// rights, 4 the phone_notify_restrict flag. Permission is checked here again for each call. False
// means refused; true may also mean that nothing had to change.
bool settings_user_changed(user_list& list, const std::string& acting_id, const std::string& edited_id, int kind,
                           const user_field_value& value, std::string* session_password) {
  user_object* acting = user_list_find_by_id(list, acting_id);
  user_object* edited = user_list_find_by_id(list, edited_id);
  if (!acting || !edited || edited->deleted) return false;
  if (!settings_user_visible(*acting, *edited)) return false;
  bool acting_admin = user_is_admin(*acting);
  std::string before = rights_text(*edited);
  switch (kind) {
    case 0: {
      // An administrator's name is not editable on the page.
      if (user_get_right(*edited, "admin") || edited->name == "admin") return false;
      if (value.text.empty() || value.text == edited->name) return true;
      // Reserved names ("admin" is an administrator by its name alone) are
      // given or taken by administrators only.
      if (!acting_admin && (user_name_reserved(value.text) || user_name_reserved(edited->name))) return false;
      if (user_list_find(list, value.text.c_str())) return false;
      if (!user_list_rename(list, *edited, value.text.c_str())) return false;
      // The name is not part of rights_text, so a rename sends the notice itself instead of
      // relying on the comparison at the end.
      notify_rights();
      return true;
    }
    case 1:
      if (value.text.empty()) return true;
      // A session logs in with its stored password, so users who change their own need the
      // session's copy changed too.
      if (edited == acting && session_password) *session_password = value.text;
      user_set_password(*edited, value.text.c_str());
      return true;
    case 2: {
      // An administrator's phones are "*" and not listed on the page.
      if (user_is_admin(*edited)) return false;
      std::string phones = "#";
      // Stops at the shorter of the two lists. Bits 1, 0, 1 with numbers 12, 13, 14 give
      // "#12#14#"; no selection leaves "#".
      for (std::size_t i = 0; i < value.bits.size() && i < value.numbers.size(); ++i)
        if (value.bits[i] && value.numbers[i] > 0) phones += std::to_string(value.numbers[i]) + "#";
      edited->rights.set("phone", phones);
      break;
    }
    case 3: {
      const auto& table = settings_rights_table();
      for (std::size_t i = 0; i < table.size(); ++i) {
        std::string right = table[i].name;
        // A bit missing from a short list counts as not selected and takes the right away, so the
        // caller must pass a bit for every row.
        bool selected = i < value.bits.size() && value.bits[i];
        bool held = user_get_right(*edited, right) != nullptr;
        // Only administrators grant or take the administrator right.
        if (right == "admin" && !acting_admin) continue;
        if (selected) {
          edited->rights.set(right, "1");
          if (right == "admin") edited->rights.set("phone", "*");
          continue;
        }
        // Users cannot take "user" or "admin" from themselves. The loop ends here, but these are
        // the last two rows, so the other rights have been handled already.
        if (edited == acting && (right == "user" || right == "admin") && held) break;
        if (!held) continue;
        edited->rights.remove(right);
        // The administrator's phone "*" goes with the right.
        if (right == "admin" &&
            std::string(user_get_right(*edited, "phone") ? user_get_right(*edited, "phone") : "") == "*")
          edited->rights.set("phone", "#");
      }
      break;
    }
    case 4:
      if (value.flag)
        edited->rights.set("phone_notify_restrict", "1");
      else
        edited->rights.remove("phone_notify_restrict");
      break;
    default: return false;
  }
  // Saving the page without a real change sends no notice.
  if (rights_text(*edited) != before) notify_rights();
  return true;
}

// Adds an account under the first free name "user<n>" above the highest number. With 4 as the
// highest it tries "user5", then "user6" if that is taken. Null when the list refuses the new
// user.
user_object* settings_user_add(user_list& list) {
  for (int n = std::max(list.highest_number, 0) + 1;; ++n) {
    std::string name = "user" + std::to_string(n);
    if (user_list_find(list, name.c_str())) continue;
    user_object* u = user_list_add(list, name, "A user");
    if (u) notify_rights();
    return u;
  }
}

std::string settings_xport_search_text(const network_adapter& a) {
  char text[64];
  // Setting all host bits gives the broadcast address of the adapter's network: octet 20 with mask
  // 240 gives 20 | 15 = 31. The cast cuts the inverted mask, widened to int, back to eight bits.
  auto b = [&](int i) { return a.ip[i] | static_cast<std::uint8_t>(~a.netmask[i]); };
  std::snprintf(text, sizeof text, "%d.%d.%d.%d/%d.%d.%d.%d", a.ip[0], a.ip[1], a.ip[2], a.ip[3], b(0), b(1), b(2),
                b(3));
  return text;
}

}  // namespace nv
