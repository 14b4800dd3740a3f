/*
 * Keeps the table of SOAP methods and gives handlers the tools to read parameters, build replies
 * and check who is calling. A method is registered under a name and may carry a pooled first step;
 * one that needs its parameters only is also entered in a second, locked table that other threads
 * read through their own copies. Handlers fetch members with the typed getters and report errors
 * by putting a fault into the reply slot. The type names of reply arrays live beside the values in
 * a map per thread, which must be cleared or moved along with the reply.
 */
#include "server/webapps/soap.h"

#include <strings.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "server/core/charset.h"
#include "server/core/login_limit.h"
#include "server/core/server_state.h"
#include "server/core/session_manager.h"
#include "server/core/settings.h"
#include "server/core/text_log.h"
#include "server/core/users.h"

namespace nv {

// A null pooled step marks a method that has only its plain handler.
struct soap_server {
  struct method {
    std::string name;
    soap_handler handler;
    soap_pool_step pooled = nullptr;
  };
  std::vector<method> methods;
};

namespace {

std::unique_ptr<soap_server> g_server;
thread_local soap_array_types g_array_types;

// The methods that need their parameters only, read on the web server's I/O
// threads: a copy of their part of the table under a lock of its own. Each
// reading thread keeps a copy of that, taken again only after a change
// (version), so that the threads share no lock per request.
struct parameters_only_table {
  std::mutex lock;
  std::vector<soap_server::method> methods;
  // Starts at 1 while a thread's copy starts at 0, so the first look-up on each thread takes a
  // copy.
  std::atomic<std::uint64_t> version{1};
};

parameters_only_table& parameters_only() {
  static parameters_only_table table;
  return table;
}

// A string_view need not end in a zero byte, so the sizes are compared first and the comparison is
// bounded by them.
bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

void soap_server_create() {
  if (g_server) return;
  if (settings_get("variant:soap", "1") == "0") return;
  g_server = std::make_unique<soap_server>();
  log_printf("Enabled SOAP\n");
}

// Raising the version makes the I/O threads drop their copies at their next look-up. The array
// types cleared are those of the calling thread.
void soap_server_destroy() {
  g_server.reset();
  soap_array_types_clear();
  parameters_only_table& table = parameters_only();
  std::lock_guard<std::mutex> hold(table.lock);
  table.methods.clear();
  table.version.fetch_add(1, std::memory_order_release);
}

soap_server* soap_server_get() { return g_server.get(); }

void soap_server_register(soap_server* server, const char* name, soap_handler handler, soap_needs needs) {
  if (!server || !name || !handler) return;
  {
    parameters_only_table& table = parameters_only();
    std::lock_guard<std::mutex> hold(table.lock);
    // Dropped first in either case, so a method registered again as needing the server's state is
    // no longer found by the I/O threads.
    std::erase_if(table.methods, [name](const soap_server::method& m) { return same_name(m.name, name); });
    if (needs == soap_needs::parameters_only) table.methods.push_back({name, handler, nullptr});
    table.version.fetch_add(1, std::memory_order_release);
  }
  for (auto& m : server->methods)
    if (strcasecmp(m.name.c_str(), name) == 0) {
      m.handler = handler;
      // A plain registration replaces a pooled one entirely; an old step left here would keep
      // running in place of the new handler.
      m.pooled = nullptr;
      return;
    }
  server->methods.push_back({name, handler, nullptr});
}

void soap_server_register_pooled(soap_server* server, const char* name, soap_pool_step step, soap_handler handler) {
  // Must come before the step is set, since registering clears it. It also leaves the method out
  // of the parameters-only table.
  soap_server_register(server, name, handler);
  if (!server || !name || !handler) return;
  for (auto& m : server->methods)
    if (strcasecmp(m.name.c_str(), name) == 0) m.pooled = step;
}

soap_pool_step soap_server_find_pooled(const soap_server* server, std::string_view name) {
  if (!server) return nullptr;
  for (const auto& m : server->methods)
    if (same_name(m.name, name)) return m.pooled;
  return nullptr;
}

soap_handler soap_server_find(const soap_server* server, std::string_view name) {
  if (!server) return nullptr;
  for (const auto& m : server->methods)
    if (same_name(m.name, name)) return m.handler;
  return nullptr;
}

soap_handler soap_parameters_only_find(std::string_view name) {
  parameters_only_table& table = parameters_only();
  struct copy {
    std::uint64_t version = 0;
    std::vector<soap_server::method> methods;
  };
  thread_local copy mine;
  // Without a change this is one atomic read and no lock. The version is raised under the lock, so
  // the list and the number copied below belong together.
  if (mine.version != table.version.load(std::memory_order_acquire)) {
    std::lock_guard<std::mutex> hold(table.lock);
    mine.methods = table.methods;
    mine.version = table.version.load(std::memory_order_relaxed);
  }
  for (const auto& m : mine.methods)
    if (same_name(m.name, name)) return m.handler;
  return nullptr;
}

// ---- values ----------------------------------------------------------------

XMLRPC_VALUE soap_params(XMLRPC_REQUEST request) {
  XMLRPC_VALUE data = request ? XMLRPC_RequestGetData(request) : nullptr;
  return data && XMLRPC_GetValueType(data) == xmlrpc_vector ? data : nullptr;
}

XMLRPC_VALUE soap_member(XMLRPC_VALUE params, const char* name) {
  if (!params || XMLRPC_GetValueType(params) != xmlrpc_vector) return nullptr;
  return XMLRPC_VectorGetValueWithID_Case(params, name, xmlrpc_case_insensitive);
}

// An empty string is a value; only a missing member or one of another type gives nullopt. The
// length comes from the library, so zero bytes inside the text are kept.
std::optional<std::string> soap_get_string(XMLRPC_VALUE params, const char* name) {
  XMLRPC_VALUE v = soap_member(params, name);
  if (!v || XMLRPC_GetValueType(v) != xmlrpc_string) return std::nullopt;
  const char* text = XMLRPC_GetValueString(v);
  return std::string(text ? text : "", static_cast<std::size_t>(XMLRPC_GetValueStringLen(v)));
}

std::optional<std::string> soap_get_latin9(XMLRPC_VALUE params, const char* name) {
  std::optional<std::string> text = soap_get_string(params, name);
  if (text) *text = utf8_to_latin9(*text);
  return text;
}

// The result cannot tell a missing member from a real 0; soap_member can where that matters.
int soap_get_int(XMLRPC_VALUE params, const char* name) {
  XMLRPC_VALUE v = soap_member(params, name);
  return v && XMLRPC_GetValueType(v) == xmlrpc_int ? XMLRPC_GetValueInt(v) : 0;
}

bool soap_get_bool(XMLRPC_VALUE params, const char* name) {
  XMLRPC_VALUE v = soap_member(params, name);
  return v && XMLRPC_GetValueType(v) == xmlrpc_boolean && XMLRPC_GetValueBoolean(v) != 0;
}

XMLRPC_VALUE soap_array_new(const char* name, const char* type_name) {
  XMLRPC_VALUE array = XMLRPC_CreateVector(name, xmlrpc_vector_array);
  // Keyed by the value's address. Once a reply is freed the address may be used again, so the
  // names must be cleared before they could stick to another array.
  if (array) g_array_types[array] = type_name ? type_name : "";
  return array;
}

std::string soap_array_type(XMLRPC_VALUE array) {
  auto it = g_array_types.find(array);
  return it == g_array_types.end() ? "" : it->second;
}

void soap_array_types_clear() { g_array_types.clear(); }

// Leaves this thread's map empty, so the names move with the reply instead of being copied.
soap_array_types soap_array_types_take() { return std::exchange(g_array_types, {}); }

void soap_array_types_put(soap_array_types types) { g_array_types = std::move(types); }

XMLRPC_VALUE soap_fault_new(int code, const char* text) { return XMLRPC_UtilityCreateFault(code, text); }

// The slot must hold null or a value it owns, because the old value is freed here. A handler must
// not use it afterwards.
void soap_set_fault(XMLRPC_VALUE* slot, const char* text) {
  if (!slot) return;
  if (*slot) XMLRPC_CleanupValue(*slot);
  *slot = soap_fault_new(-32500, text);
}

XMLRPC_VALUE soap_method_add(XMLRPC_REQUEST request, soap_call_context&) {
  // The first two parameters in order, each read as an int (a double is
  // truncated, any other type counts 0).
  long sum = 0;
  XMLRPC_VALUE params = soap_params(request);
  int taken = 0;
  // A parameter of another type still uses up one of the two places: 2, "x", 5 gives 2, and 2, 3.9
  // gives 5.
  for (XMLRPC_VALUE v = params ? XMLRPC_VectorRewind(params) : nullptr; v && taken < 2;
       v = XMLRPC_VectorNext(params), ++taken) {
    if (XMLRPC_GetValueType(v) == xmlrpc_int)
      sum += XMLRPC_GetValueInt(v);
    else if (XMLRPC_GetValueType(v) == xmlrpc_double)
      sum += static_cast<long>(std::trunc(XMLRPC_GetValueDouble(v)));
  }
  return XMLRPC_CreateValueInt(nullptr, static_cast<int>(sum));
}

// ---- authentication ----------------------------------------------------------

session_object* soap_find_session(XMLRPC_REQUEST request, XMLRPC_VALUE* slot) {
  XMLRPC_VALUE params = soap_params(request);
  // Only a missing "sid" sets the fault. One that is of the wrong type, too long or unknown
  // returns null and leaves the slot as it was, so the caller must answer that case.
  if (!soap_member(params, "sid")) {
    soap_set_fault(slot, "session required");
    return nullptr;
  }
  std::optional<std::string> sid = soap_get_string(params, "sid");
  server_state& s = server();
  if (!sid || !s.sessions || sid->size() > session_id_length) return nullptr;
  return session_find(*s.sessions, *sid);
}

// Tries the session first, and the name and password only when no session is found. Each failure,
// a blocked address included, gives the same fault, so the reply does not tell which check
// refused.
user_object* soap_check_login(XMLRPC_REQUEST request, soap_call_context& context, XMLRPC_VALUE* slot) {
  server_state& s = server();
  XMLRPC_VALUE params = soap_params(request);
  user_object* user = nullptr;
  if (s.users) {
    std::optional<std::string> sid = soap_get_string(params, "sid");
    session_object* session = nullptr;
    // An overlong id is not looked up at all; the call then goes on with "user" and "pwd".
    if (sid && s.sessions && sid->size() <= session_id_length) session = session_find(*s.sessions, *sid);
    if (session) {
      // An open session: no password is presented, the limiter stays out.
      user = session_user(*s.users, *session);
    } else {
      std::string name = soap_get_latin9(params, "user").value_or("");
      std::string password = soap_get_latin9(params, "pwd").value_or("");
      // Asked before the password is checked, and a refused attempt is not counted as another
      // failure. Missing parameters are tried as empty texts.
      if (login_limit_allowed(context.remote_addr, name)) {
        user = user_list_login(*s.users, name.c_str(), password.c_str());
        if (user)
          login_limit_succeeded(context.remote_addr, name);
        else
          login_limit_failed(context.remote_addr, name);
      }
    }
  }
  if (!user) soap_set_fault(slot, "invalid login");
  return user;
}

}  // namespace nv
