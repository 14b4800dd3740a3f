// The SOAP update check: the description file "update.xml" and the folder
// "updates" of the variable data folder, served under "/updates".
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/sfl/sfl_xml.h"
#include "server/core/charset.h"
#include "server/core/server_state.h"
#include "server/core/settings.h"
#include "server/core/text_log.h"
#include "server/core/users.h"
#include "server/core/utilities.h"
#include "server/webapps/soap.h"
#include "server/webapps/soap_update_check.h"

namespace nv {
namespace {

struct version_fields {
  int major = 0, minor = 0, revision = 0;
  std::string oem;
  // Packs the version into one number for comparing: 3.3.20 becomes 303020 and 3.4.1 becomes
  // 304001. The order of versions holds while the minor number stays below 100 and the revision
  // below 1000.
  long value() const { return major * 100000L + minor * 1000L + revision; }
};

// Matches a name against a pattern; the number of placeholders, or < 0.
int match_version(std::string_view pattern, std::string_view name, version_fields* fields) {
  // The callback writes each placeholder's text into the record as it is matched, so callers pass
  // a fresh record for every name and look at the count before using it.
  return template_match(pattern, name, [fields](std::string_view field, std::string_view text) {
    update_version_field(field, text, fields);
  });
}

// Percent-encodes everything but the unreserved characters of a URL.
std::string url_encoded(std::string_view text) {
  std::string out;
  // The bytes are taken as unsigned, since a negative char would be widened and print more than
  // two hex digits. A space becomes "%20", and a UTF-8 character one group per byte.
  for (unsigned char c : text) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      // Room for the percent sign, two digits and the closing NUL.
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    }
  }
  return out;
}

// The file holds UTF-8, as the reply does.
std::string text_of(const sfl_xml_item& item) { return item.text; }

}  // namespace

void update_version_field(std::string_view name, std::string_view text, void* record) {
  // The cast is unchecked: the record must be a version_fields. Placeholders with other names are
  // ignored.
  auto* fields = static_cast<version_fields*>(record);
  // Copied because atoi needs a NUL at the end, which a string_view does not promise. Text that
  // does not start with a number counts as 0.
  std::string value(text);
  if (name == "VMAJ")
    fields->major = std::atoi(value.c_str());
  else if (name == "VMIN")
    fields->minor = std::atoi(value.c_str());
  else if (name == "VREV")
    fields->revision = std::atoi(value.c_str());
  else if (name == "OEM")
    fields->oem = value.substr(0, 31);
}

int update_check_read_description(const std::string&, const std::string& os, const std::string& lng,
                                  std::string* pattern, std::string* info, int* mode) {
  // The outputs are written only once a match is found, so with a result other than 0 they keep
  // what the caller put in them.
  std::optional<sfl_xml_item> root = sfl_xml_load(var_path("update.xml"), SFL_XML_UTF8);
  if (!root) return 1;
  if (root->name.empty()) return 2;
  for (const sfl_xml_item& match : root->children) {
    if (match.name != "match") continue;
    const std::string* match_os = match.attribute("os");
    if (!match_os || *match_os != os) continue;
    // An entry for the right system that does not begin with a pattern does not end the search; a
    // later one may still fit.
    if (match.children.empty() || match.children.front().name != "pattern") continue;
    *pattern = text_of(match.children.front());
    *mode = 0;
    std::string default_info, language_info;
    bool has_default = false;
    // Starts at 1 because child 0 is the pattern taken above.
    for (std::size_t i = 1; i < match.children.size(); ++i) {
      const sfl_xml_item& child = match.children[i];
      if (child.name == "mode") {
        *mode = child.text == "auto" ? 2 : child.text == "autoinfo" ? 1 : 0;
      } else if (child.name == "info") {
        // The first info with text becomes the fallback, whatever its language. With "en" first
        // and "de" second, a client asking for "de" gets the second and one asking for "fr" the
        // first.
        if (!has_default && !child.text.empty()) {
          default_info = text_of(child);
          has_default = true;
        }
        const std::string* info_lng = child.attribute("lng");
        if (info_lng && *info_lng == lng) language_info = text_of(child);
      }
    }
    *info = !language_info.empty() ? language_info : default_info;
    return 0;
  }
  return 3;
}

int update_check_find_file(const std::string& os, const std::string& pattern, const std::string& client_version,
                           const std::string& base_url, std::string* url, std::string* version) {
  url->clear();
  version->clear();
  // A fixed address wins over the folder and is answered before the client's version is parsed, so
  // even an unreadable version gets it. The offered version stays empty then.
  std::string fixed = settings_get("update:url_" + os, "");
  if (!fixed.empty()) {
    *url = latin9_to_utf8(fixed);  // the settings are Latin-9, the reply UTF-8
    return 100;
  }
  version_fields client;
  // All three numbers must be found, as in "3.3.20".
  if (match_version("{VMAJ}.{VMIN}.{VREV}", client_version, &client) != 3) return 6;
  std::error_code error;
  std::vector<std::string> names;
  // With the error code given, a folder that cannot be opened yields an empty loop instead of an
  // exception, and the result is 5.
  for (const auto& entry : std::filesystem::directory_iterator(var_path("updates"), error))
    names.push_back(entry.path().filename().string());
  // A directory is listed in no defined order. Sorting, together with the strict ">" below, makes
  // the first name win among equal versions on every run.
  std::sort(names.begin(), names.end());
  const std::string* chosen = nullptr;
  version_fields best;
  for (const std::string& name : names) {
    version_fields file;
    // A file counts only when its name fills four placeholders and its version is above the
    // client's: for 3.3.20 a file of 3.3.20 is passed over and one of 3.4.1 is taken.
    if (match_version(pattern, name, &file) != 4 || file.value() <= client.value()) continue;
    if (!chosen || file.value() > best.value()) {
      // Points into the list of names, which must not change from here until the url is built.
      chosen = &name;
      best = file;
    }
  }
  if (!chosen) return 5;
  *url = base_url + "updates/" + url_encoded(*chosen);
  *version = std::to_string(best.major) + "." + std::to_string(best.minor) + "." + std::to_string(best.revision);
  return 4;
}

XMLRPC_VALUE method_norvia_update_check(XMLRPC_REQUEST request, soap_call_context& context) {
  XMLRPC_VALUE reply = XMLRPC_CreateVector("result", xmlrpc_vector_struct);
  XMLRPC_VALUE params = soap_params(request);
  std::string oem = soap_get_string(params, "oem").value_or("");
  std::string version = soap_get_string(params, "version").value_or("");
  std::string os = soap_get_string(params, "os").value_or("");
  std::string lng = soap_get_string(params, "lng").value_or("");
  user_object* user = soap_check_login(request, context, &reply);
  if (!user) return reply;
  std::string base_url = context.server_url;
  // The fallback ends in a slash because the file search appends "updates/" directly. A port base
  // of 10000 gives port 10080.
  if (base_url.empty()) base_url = "http://127.0.0.1:" + std::to_string(server().portbase + 80) + "/";
  log_printf("method_norvia_update_check: checking version for %s (%s, %s, os: %s, lng: %s) server: %s\n",
             user->name.c_str(), oem.c_str(), version.c_str(), os.c_str(), lng.c_str(), base_url.c_str());
  std::string pattern, info, url, offered;
  int mode = 0;
  int code = update_check_read_description(oem, os, lng, &pattern, &info, &mode);
  // Without a usable description the reply carries only the mode, still 0, and the code.
  if (code == 0) {
    code = update_check_find_file(os, pattern, version, base_url, &url, &offered);
    // Sent even when the search found nothing; the url is then empty and the code tells why.
    XMLRPC_VectorAppendString(reply, "url", url.c_str(), static_cast<int>(url.size()));
    XMLRPC_VectorAppendString(reply, "info", info.c_str(), static_cast<int>(info.size()));
    // A fixed address comes without a known version, so the client gets the pattern in its place.
    if (code == 100)
      XMLRPC_VectorAppendString(reply, "pattern", pattern.c_str(), static_cast<int>(pattern.size()));
    else
      XMLRPC_VectorAppendString(reply, "version", offered.c_str(), static_cast<int>(offered.size()));
  }
  XMLRPC_VectorAppendInt(reply, "mode", mode);
  XMLRPC_VectorAppendInt(reply, "update_code", code);
  log_printf("method_norvia_update_check: result %i %s (%s)\n", code, url.c_str(), info.c_str());
  return reply;
}

}  // namespace nv
