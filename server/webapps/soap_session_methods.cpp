// The SOAP methods of sessions and the user list.
#include <ctime>
#include <string>

#include "server/core/server_state.h"
#include "server/core/session_manager.h"
#include "server/core/users.h"
#include "server/webapps/soap.h"

namespace nv {
namespace {

// The server's protocol version (the control port announces the same).
constexpr const char* kProtocolVersion = "3.3.20";

XMLRPC_VALUE norvia_get_user_list(XMLRPC_REQUEST request, soap_call_context& context) {
  XMLRPC_VALUE reply = soap_array_new("userlist", "NorviaUser");
  if (!soap_check_login(request, context, &reply)) return reply;
  for (user_object* user : user_list_sorted(*server().users))
    XMLRPC_VectorAppendString(reply, nullptr, user->name.c_str(), static_cast<int>(user->name.size()));
  return reply;
}

XMLRPC_VALUE norvia_create_session(XMLRPC_REQUEST request, soap_call_context& context) {
  XMLRPC_VALUE reply = XMLRPC_CreateVector("response", xmlrpc_vector_struct);
  server_state& s = server();
  XMLRPC_VALUE params = soap_params(request);
  std::string name = soap_get_string(params, "user").value_or("");
  std::string password = soap_get_string(params, "pwd").value_or("");
  XMLRPC_VectorAppendString(reply, "version", kProtocolVersion, 0);
  // The password is checked before a session exists, so that a wrong one
  // never evicts the sessions of others; failures count per address.
  bool ok = s.users && s.sessions && soap_login_allowed(context.remote_addr) &&
            user_list_login(*s.users, name.c_str(), password.c_str()) != nullptr;
  if (s.users && s.sessions && soap_login_allowed(context.remote_addr)) soap_login_result(context.remote_addr, ok);
  session_object* session = ok ? session_create(*s.sessions) : nullptr;
  if (!session) {
    XMLRPC_VectorAppendBoolean(reply, "valid", 0);
    return reply;
  }
  session->variables.set("user", name);
  session->variables.set("password", password);
  // A SOAP client logged in with its password: the session counts as
  // logged in for its whole lifetime.
  session_touch(*session);
  session_set_auth_lifetime(*session, session->lifetime);
  XMLRPC_VectorAppendString(reply, "sid", session->id.c_str(), static_cast<int>(session->id.size()));
  XMLRPC_VectorAppendInt(reply, "timenow", static_cast<int>(session_now()));
  XMLRPC_VectorAppendInt(reply, "expires", static_cast<int>(session->lifetime));
  XMLRPC_VectorAppendBoolean(reply, "valid", 1);
  return reply;
}

XMLRPC_VALUE norvia_validate_session(XMLRPC_REQUEST request, soap_call_context&) {
  server_state& s = server();
  session_object* session = soap_find_session(request, nullptr);
  // Valid only while the user behind it can still log in with the
  // password it was made with (a changed password or a deleted user ends it).
  bool valid = session && s.users && user_list_login_params(*s.users, session->variables) != nullptr;
  if (valid) {
    session_touch(*session);
    session_set_auth_lifetime(*session, session->lifetime);
  }
  return XMLRPC_CreateValueBoolean("valid", valid);
}

}  // namespace

void contact_register_soap_methods(soap_server* server) {
  if (!server) return;
  soap_server_register(server, "norviaGetUserList", norvia_get_user_list);
  soap_server_register(server, "norviaCreateSession", norvia_create_session);
  soap_server_register(server, "norviaValidateSession", norvia_validate_session);
}

}  // namespace nv
