// The client update check of the SOAP service ("norviaUpdateCheck").
#pragma once

#include <string>
#include <string_view>

#include "server/webapps/soap.h"

namespace nv {

// Reads "update.xml" of the variable data folder: 0 with the pattern, the
// info text (the language's, else the first one) and the mode (2 "auto",
// 1 "autoinfo", else 0) of the first match element for the os that starts
// with a pattern; 1 without a readable file, 2 without a document element,
// 3 without such a match.
int update_check_read_description(const std::string& oem, const std::string& os, const std::string& lng,
                                  std::string* pattern, std::string* info, int* mode);
// 100 with the url of the setting "update:url_<os>"; 6 when the client's
// version is not "{VMAJ}.{VMIN}.{VREV}"; 4 with the url and version of the
// newest file of "updates" above the client's version (the first in name
// order among equals); 5 when there is none.
int update_check_find_file(const std::string& os, const std::string& pattern, const std::string& client_version,
                           const std::string& base_url, std::string* url, std::string* version);
// The placeholder callback: VMAJ, VMIN, VREV as numbers, OEM as text (up
// to 31 characters) into the match record.
void update_version_field(std::string_view name, std::string_view text, void* record);

XMLRPC_VALUE method_norvia_update_check(XMLRPC_REQUEST request, soap_call_context& context);

}  // namespace nv
