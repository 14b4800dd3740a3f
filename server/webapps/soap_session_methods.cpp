// The SOAP methods of sessions and the user list.
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "server/core/login_limit.h"
#include "server/core/server_state.h"
#include "server/core/session_manager.h"
#include "server/core/text_log.h"
#include "server/core/charset.h"
#include "server/core/users.h"
#include "server/cti/nvcti.h"
#include "server/core/param_line.h"
#include "server/db/contact_db.h"
#include "server/webapps/soap.h"
#include "server/webapps/soap_contact.h"
#include "server/webapps/soap_update_check.h"

namespace nv {
namespace {

// The server's protocol version (the control port announces the same).
constexpr const char* kProtocolVersion = "3.3.20";

// The reply is an array of unnamed strings, one per account in the order of user_list_sorted. The
// login check gets the address of the reply, so a refused caller receives whatever the check left
// there.
XMLRPC_VALUE norvia_get_user_list(XMLRPC_REQUEST request, soap_call_context& context) {
  XMLRPC_VALUE reply = soap_array_new("userlist", "NorviaUser");
  if (!soap_check_login(request, context, &reply)) return reply;
  for (user_object* user : user_list_sorted(*server().users)) {
    // The accounts keep names in Latin-9 while replies are written as UTF-8, so each name is
    // converted before it is added.
    const std::string name = latin9_to_utf8(user->name);
    XMLRPC_VectorAppendString(reply, nullptr, name.c_str(), static_cast<int>(name.size()));
  }
  return reply;
}

XMLRPC_VALUE norvia_create_session(XMLRPC_REQUEST request, soap_call_context& context) {
  XMLRPC_VALUE reply = XMLRPC_CreateVector("response", xmlrpc_vector_struct);
  server_state& s = server();
  XMLRPC_VALUE params = soap_params(request);
  std::string name = soap_get_latin9(params, "user").value_or("");
  std::string password = soap_get_latin9(params, "pwd").value_or("");
  // Added before the login is tried, so a refused client learns the protocol version too. The
  // length 0 lets the library measure the text itself.
  XMLRPC_VectorAppendString(reply, "version", kProtocolVersion, 0);
  // The password is checked before a session exists, so that a wrong one
  // never evicts the sessions of others; failures count per address and
  // account.
  user_object* account = nullptr;
  // The limit is asked before the password is looked at: while it refuses, no login is tried and
  // neither outcome is counted. The client then gets the same answer as for a wrong password.
  if (s.users && s.sessions && login_limit_allowed(context.remote_addr, name)) {
    account = user_list_login(*s.users, name.c_str(), password.c_str());
    if (account)
      login_limit_succeeded(context.remote_addr, name);
    else
      login_limit_failed(context.remote_addr, name);
  }
  // Null for a refused login as well as when no session could be made. Both end in a reply holding
  // just the version and "valid" false, with no "sid".
  session_object* session = account ? session_create(*s.sessions) : nullptr;
  if (!session) {
    XMLRPC_VectorAppendBoolean(reply, "valid", 0);
    return reply;
  }
  session->variables.set("user", name);
  session->variables.set("password", password);
  session_set_login(*session, *account);
  session_count_login(*s.sessions, *session);
  // A SOAP client logged in with its password: the session counts as
  // logged in for its whole lifetime.
  session_touch(*session);
  session_set_auth_lifetime(*session, session->lifetime);
  XMLRPC_VectorAppendString(reply, "sid", session->id.c_str(), static_cast<int>(session->id.size()));
  // "timenow" is the server's clock and "expires" a duration, not a point in time: at clock 1000
  // with a lifetime of 3600 the client receives 1000 and 3600, and adds them itself if it wants
  // the end.
  XMLRPC_VectorAppendInt(reply, "timenow", static_cast<int>(session_now()));
  XMLRPC_VectorAppendInt(reply, "expires", static_cast<int>(session->lifetime));
  XMLRPC_VectorAppendBoolean(reply, "valid", 1);
  return reply;
}

// Answers with a bare boolean instead of a struct. A request without a known session yields false
// rather than going through soap_check_login.
XMLRPC_VALUE norvia_validate_session(XMLRPC_REQUEST request, soap_call_context&) {
  server_state& s = server();
  session_object* session = soap_find_session(request, nullptr);
  // Valid only while the user behind it can still log in with the
  // password it was made with (a changed password or a deleted user ends it).
  bool valid = session && s.users && session_user(*s.users, *session) != nullptr;
  // Only a session that passed the test is prolonged, so polling with one whose password no longer
  // fits does not keep it alive.
  if (valid) {
    session_touch(*session);
    session_set_auth_lifetime(*session, session->lifetime);
  }
  return XMLRPC_CreateValueBoolean("valid", valid);
}

XMLRPC_VALUE method_norvia_save_settings(XMLRPC_REQUEST request, soap_call_context& context) {
  // Starts as success; the login check and the failed save below work on this same value through
  // its address, so every return hands back the one reply.
  XMLRPC_VALUE reply = XMLRPC_CreateValueBoolean("ok", 1);
  user_object* user = soap_check_login(request, context, &reply);
  if (!user) {
    log_printf("method_norvia_save_settings: saving settings failed!\n");
    return reply;
  }
  log_printf("method_norvia_save_settings: saving settings for %s\n", user->name.c_str());
  XMLRPC_VALUE params = soap_params(request);
  // A missing "app" becomes the empty text, so such settings are stored under names that start
  // with ":". Loading uses the same default and finds them again.
  std::string app = soap_get_latin9(params, "app").value_or("");
  XMLRPC_VALUE items = soap_member(params, "settings");
  // Without a list in "settings" nothing is changed, yet the user list is still saved and the call
  // answered.
  if (items && XMLRPC_GetValueType(items) == xmlrpc_vector)
    for (XMLRPC_VALUE item = XMLRPC_VectorRewind(items); item; item = XMLRPC_VectorNext(items)) {
      // The stored name is the application and the key joined by a colon: app "crm" with key
      // "width" gives "crm:width". An item with a value sets it, one with a key but no value
      // removes the setting, and one with neither is passed over.
      std::string name = app + ":" + soap_get_latin9(item, "key").value_or("");
      if (std::optional<std::string> value = soap_get_latin9(item, "value"))
        user->settings.set(name, *value);
      else if (soap_member(item, "key"))
        user->settings.remove(name);
    }
  // The file is replaced whole (a temporary file and a rename); a save that
  // fails is not answered as success.
  if (!user_list_save(*server().users)) soap_set_fault(&reply, "cannot save the settings");
  return reply;
}

XMLRPC_VALUE method_norvia_load_settings(XMLRPC_REQUEST request, soap_call_context& context) {
  XMLRPC_VALUE reply = soap_array_new("settings", "SettingEntry");
  user_object* user = soap_check_login(request, context, &reply);
  if (!user) {
    log_printf("method_norvia_load_settings: loading settings failed!\n");
    return reply;
  }
  log_printf("method_norvia_load_settings: loading settings for %s\n", user->name.c_str());
  std::string app = soap_get_latin9(soap_params(request), "app").value_or("");
  for (const kv& setting : user->settings) {
    std::string name(setting.name);
    std::vector<std::string> parts;
    // Splits the name at its colons: "crm:width" gives "crm" and "width", a name without a colon
    // gives one part, and two colons in a row give an empty part between them.
    for (std::size_t start = 0;;) {
      std::size_t colon = name.find(':', start);
      parts.push_back(name.substr(start, colon == std::string::npos ? std::string::npos : colon - start));
      if (colon == std::string::npos) break;
      start = colon + 1;
    }
    // A name with a single part belongs to no application, and one with another first part belongs
    // to a different application; neither is shown to the caller.
    if (parts.size() < 2 || parts[0] != app) continue;
    // The application is cut off again, so the client sees the key it saved: "crm:win:pos" is
    // answered as "win:pos".
    std::string key = latin9_to_utf8(parts[1] + (parts.size() > 2 ? ":" + parts[2] : ""));
    std::string value = latin9_to_utf8(setting.value.view());
    // The entry has no name because it becomes an item of an array. Once added, it belongs to the
    // reply and must not be freed here.
    XMLRPC_VALUE entry = XMLRPC_CreateVector(nullptr, xmlrpc_vector_struct);
    XMLRPC_VectorAppendString(entry, "key", key.c_str(), static_cast<int>(key.size()));
    XMLRPC_VectorAppendString(entry, "value", value.c_str(), static_cast<int>(value.size()));
    XMLRPC_AddValueToVector(reply, entry);
  }
  return reply;
}

}  // namespace

int client_cfg_notify(const char* argument, int) {
  // The message is a fixed head followed by the pair that names the configuration as what changed.
  // A null argument is routed as the empty text, and the result is 0 whatever the routing does.
  std::string message = "*|changed ";
  write_kv(message, "key", "config");
  nvcti_route_message(argument ? argument : "", message);
  return 0;
}

void contact_register_soap_methods(soap_server* server) {
  // Without the contact database every method but "add" stays unknown.
  if (!server || !contact_db()) return;
  contact_register_contact_methods(server);
  soap_register_session_methods(server);
}

void soap_register_session_methods(soap_server* server) {
  if (!server) return;
  // The names are part of the wire protocol: the request reader takes a call's name from the first
  // element of the Body without its namespace prefix. Renaming one breaks the clients that send
  // it.
  soap_server_register(server, "norviaGetUserList", norvia_get_user_list);
  soap_server_register(server, "norviaCreateSession", norvia_create_session);
  soap_server_register(server, "norviaValidateSession", norvia_validate_session);
  soap_server_register(server, "norviaSaveSettings", method_norvia_save_settings);
  soap_server_register(server, "norviaLoadSettings", method_norvia_load_settings);
  soap_server_register(server, "norviaUpdateCheck", method_norvia_update_check);
}

}  // namespace nv
