// The settings application "/settings": the server's own settings
// (nvsock.ini), the PBX interface with the framer switch, the users and
// their rights (users.xml) and the list of network PBX interfaces.
//
// The functions below are the stores and look-ups the pages use; every
// check of a right happens here, where the value is stored, never only in
// what the page drew.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "server/core/adapter_list.h"

namespace nv {

struct navigator;
struct session_object;
struct user_object;
struct user_list;

// The settings field of an id ("" for an unknown id) and its default.
const char* settings_field_key(int id);
const char* settings_field_default(int id);
// Stores a posted value of a field: false (and the old value kept) when
// refused (a CR, LF or another control character; a PBX code that is
// neither empty nor 4 dial characters). The side effects of the field run
// when its stored value changed.
bool settings_apply(int id, const std::string& value);
// The value a field shows (the PBX code always shows "").
std::string settings_load_fields(int id);

// The call-charge schedule update of the bill page's after-post hook; the
// start-up sets it when the call-charge application runs.
void settings_set_bill_schedule_hook(std::function<void()> hook);
void settings_run_bill_schedule_hook();

struct request_ctx;
// The pages of the session's user (run for a new navigator and a rebuild).
void settings_build_page_tree(request_ctx* ctx);

// The sibling tool's ini mirrors (extended edition with "variant:nvf" only).
void settings_write_capi_msn_ini(const std::string& text);
void settings_write_remote_prefix_ini(const std::string& text);
// Writes key=value into the section of an ini file (other lines kept).
bool ini_write_value(const std::string& file, const std::string& section, const std::string& key,
                     const std::string& value);

// One row of the device interface page.
struct device_entry {
  std::string active_kind, active_address, passive_kind, passive_address;
  std::string name, info;
  bool per_device_settings = false;
  std::string active() const { return active_kind.empty() ? "" : active_kind + ",a," + active_address; }
  std::string passive() const { return passive_kind.empty() ? "" : passive_kind + ",p," + passive_address; }
  // Exact comparison with "device:interface".
  bool current(const std::string& device) const {
    return (!active_kind.empty() && active() == device) || (!passive_kind.empty() && passive() == device);
  }
};
std::vector<device_entry> settings_device_entries();
struct navigator_page;
class web_form;
class visual_container;
// The device list into content: per device its buttons of the active and
// passive mode (a click switches the framer through the job page) and its
// information. With the state column (the settings' interface page) the
// device names come first and the current device's own settings below it;
// without (the mini set-up) the buttons carry the device names.
void settings_device_page(navigator_page* page, web_form* form, visual_container* content, bool with_state);
// The framer switch job for a device into the session's job variables; the
// job returns to return_page of the application the click came from.
// "device:interface" takes the device only when the job succeeded (the job
// agent's end hook, settings_framer_switch_done).
void settings_framer_switch(session_object& s, const std::string& device,
                            const std::string& return_page = "page_interface");
// The job of the session ended: stores the pending device when it succeeded.
void settings_framer_switch_done(session_object& s, bool succeeded);

// The rights table, in page order: each right and the PBX feature it
// needs (null for none).
struct settings_right {
  const char* name;
  const char* feature;
};
const std::vector<settings_right>& settings_rights_table();
// The rights multi-selection's enumerator (user data: the field's record).
struct visual_multi_item;
int settings_rights_items(visual_multi_item* item, void* enum_data, void* user_data);
// Whether the acting user may see (and so edit) the edited user.
bool settings_user_visible(const user_object& acting, const user_object& edited);
// The dialable number of each extension slot of the pool "local" (0 for a
// slot without one); empty unless that pool holds a loaded configuration.
std::vector<int> settings_extension_numbers();
// Stores a user field (kind 0 name, 1 password, 2 extensions as slot bits
// with the slots' dialable numbers, 3 rights as row bits, 4 notification
// restriction). Refused (false) when the acting user may not edit that user
// or that field. Sends "changed key=rights" when the rights changed.
struct user_field_value {
  std::string text;
  std::vector<bool> bits;
  std::vector<int> numbers;  // kind 2: the number of each bit
  bool flag = false;
};
bool settings_user_changed(user_list& list, const std::string& acting_id, const std::string& edited_id, int kind,
                           const user_field_value& value, std::string* session_password = nullptr);
// Adds "userN" with the next free number (no password: it cannot log in).
user_object* settings_user_add(user_list& list);

// The search text of an adapter: address "/" broadcast address.
std::string settings_xport_search_text(const network_adapter& adapter);

}  // namespace nv
