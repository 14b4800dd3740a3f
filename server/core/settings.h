// The product's settings store "nvsock.ini" (keys "section:name"), the
// variable-data folder, the user-interface language and the OEM variant.
// The store keeps no defaults: every reader passes its own.
#pragma once

#include <string>
#include <string_view>

namespace nv {

// Loads the table from the file (a missing file gives an empty table) and
// remembers the path for settings_save.
void settings_load(const std::string& path);
void settings_free();
const std::string& settings_path();
// The stored value, else the default.
std::string settings_get(std::string_view key, std::string_view fallback);
// A switch: whether the value (or the default) begins with "1".
bool settings_switch(std::string_view key, std::string_view fallback);
int settings_get_int(std::string_view key, std::string_view fallback);
// Replaces or adds the value, in memory only.
void settings_set(std::string_view key, std::string_view value);
// Writes the whole table, keeping the old file's leading comment block.
bool settings_save(std::string* error = nullptr);
// Whether a value changed since the last load or save.
bool settings_changed();
// settings_save only when a value changed (true when nothing had to be written).
bool settings_save_if_changed(std::string* error = nullptr);

// The PBX access code: "admin:pbx_code" holds it scrambled (8 characters
// for a 4-character code); any other stored length gives "". The
// scrambler's key is "admin:pbx_code_key" (20 hex digits).
std::string settings_get_pbx_code();
void settings_set_pbx_code(std::string_view code);

// The variable-data folder: the kit setting "nvsock:var-dir"; a value
// beginning with "$" means "$HOME/.nvsock"; no value: the current folder.
std::string var_dir();
// A path in the variable-data folder.
std::string var_path(std::string_view file);

// SOCK_LNG, else "variant:lng" (default "de").
std::string ui_language();
// The run option -l: when "pbx_<lang>.lng" exists it becomes "variant:lng",
// else "en" (in memory only). Does nothing for an empty option.
void apply_language_option(const std::string& language);

// OEM variant, test look and legacy mode, decided at start-up.
struct variant_state {
  int oem_number = 1;
  bool test_mode = false;
  int legacy_mode = 0;
};
variant_state& variant();
// Reads "variant:oem", "oem.cfg", "testlook", "variant:dev" and
// "variant:legacy" (files looked up in the current folder).
void variant_decide();
const char* oem_name();
const char* oem_logo_url();
// The help-file prefix of the OEM variant: "pbx_pravel" for 2, "pbx_kelvo"
// for 4, "pbx_m7x" for every other variant.
const char* pbx_family_text_prefix();
// Whether the server's PBX line offers an item: with OEM variant 2 the call
// costs (0), the direct dial mode (1) and the remote service code (2) are
// not offered (0); every other variant and item gives 1.
int pbx_family_supports(int item);

}  // namespace nv
