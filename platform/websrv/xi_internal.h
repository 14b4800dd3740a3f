// Shared between the parts of the web server kit.
#pragma once

#include <map>
#include <string>

namespace xi_internal {

// The configuration as NUL-separated "name=value" texts, ended by an empty text.
std::string config_block();
// The "alias:<name>" entries: name -> folder.
std::map<std::string, std::string> config_aliases();
// A non-negative number setting, or fallback when absent or malformed.
long config_number(const char *name, long fallback);
// Tells the running HTTP agent that a configuration value changed.
void config_changed(const char *name);

}  // namespace xi_internal
