// The SOAP methods of contacts' and extensions' pictures, a contact's new
// number, and dialling.
#include <cstdlib>
#include <string>

#include "server/core/charset.h"
#include "server/core/safe_string.h"
#include "server/core/server_state.h"
#include "server/core/text_log.h"
#include "server/core/users.h"
#include "server/cti/nvcti.h"
#include "server/db/contact_db.h"
#include "server/pbxlink/cfg_pool.h"
#include "server/pbxmodel/pbx_extension_numbers.h"
#include "server/pbxmodel/pbx_extensions.h"
#include "server/pbxmodel/pbx_info.h"
#include "server/pbxmodel/pbx_text.h"
#include "server/webapps/contact_ops.h"
#include "server/webapps/soap.h"
#include "server/webapps/soap_contact.h"
#include "server/webapps/soap_contact_rows.h"

namespace nv::contact_soap {

// ---- pictures and numbers -----------------------------------------------------------

XMLRPC_VALUE contact_set_image(XMLRPC_REQUEST request, soap_call_context& context) {
  // Status 0 is the answer of every early return after the login; it turns to 1 only once the
  // picture is stored.
  XMLRPC_VALUE reply = XMLRPC_CreateValueInt("status", 0);
  user_object* user = soap_check_login(request, context, &reply);
  if (!user) return reply;
  XMLRPC_VALUE params = soap_params(request);
  std::string id = text_param(params, "id");
  // The text ends in "and " because the condition that rule() builds for this user is appended
  // directly to it. No row therefore means either an unknown contact or one outside that
  // condition.
  result row = query(db_sql("select c.id AS id from contact c where c.id = ? and ", {id}).append(rule(*user, true)));
  if (id.empty() || row.rows() == 0) return reply;
  std::string path, folder;
  // The path is built from the id the database returned, so an id that matched no row never
  // becomes a file name.
  contact_image_path(row.at(0, "id"), path, false);
  contact_image_path("", folder, true);
  log_printf("writing contact image %s\n", path.c_str());
  int length = 0;
  // base64_of also sets length, so it has to run before store_file reads both.
  const char* bytes = base64_of(soap_member(params, "image"), length);
  // A picture that could not be written is not answered as stored.
  if (!store_file(path, folder, bytes, length)) return reply;
  XMLRPC_SetValueInt(reply, 1);
  std::string token = text_param(params, "token");
  // Sent only after the file is stored, so a client that reloads on "con_images" finds the new
  // picture. The token is the request's own text, passed on as it came.
  nvcti_notify_user(user->name.c_str(), "*", "changed", "key", "con_images", "token", token.c_str());
  return reply;
}

// Adds a number to a contact and returns the contact. A refusal or a failed insert gives an empty
// "contacts" array instead of a fault.
XMLRPC_VALUE contact_assign_number(XMLRPC_REQUEST request, soap_call_context& context) {
  XMLRPC_VALUE reply = XMLRPC_CreateVector("response", xmlrpc_vector_struct);
  XMLRPC_VALUE contacts = soap_array_new("contacts", "ContactObject");
  XMLRPC_AddValueToVector(reply, contacts);
  user_object* user = soap_check_login(request, context, &reply);
  if (!user) return reply;
  XMLRPC_VALUE params = soap_params(request);
  std::string id = text_param(params, "id");
  std::string number = text_param(params, "number");
  // Adding a number alters the contact, so the change permission is asked for, not just read.
  if (id.empty() || number.empty() || !soap_contact_read(*user, id, contact_perm_change)) return reply;
  auto view = writer("communication");
  // The number is stored twice, as the client typed it and in the form contact_realnumber derives
  // from it. The contact object is built after the insert, so that it can include the new number.
  if (view && change(*view, {"insert into communication (id, number, realnumber, type_id, kind_id, pb_index, "
                             "standard, powerdial) values (?, ?, ?, 0, 1, -1, 0, 0)",
                             {id, number, contact_realnumber(number)}}))
    if (XMLRPC_VALUE c = soap_contact_object_new(id, false)) XMLRPC_AddValueToVector(contacts, c);
  return reply;
}

// ---- dialling and extensions ------------------------------------------------------------

XMLRPC_VALUE contact_dial(XMLRPC_REQUEST request, soap_call_context& context) {
  XMLRPC_VALUE reply = XMLRPC_CreateValueBoolean("response", 0);
  // Tested before the login, so a request without a remote address gets a plain false and not the
  // login fault.
  if (context.remote_addr.empty()) return reply;
  user_object* user = soap_check_login(request, context, &reply);
  if (!user) return reply;
  XMLRPC_VALUE params = soap_params(request);
  std::string number = text_param(params, "number");
  std::string extn = text_param(params, "extn");
  // Dialling for an extension needs the "phone" right for it; a refusal is
  // not answered as success.
  if (number.empty()) return reply;
  XMLRPC_SetValueBoolean(reply, contact_dial_from(*user, extn, number, "dial method") ? 1 : 0);
  return reply;
}

namespace {

const cfg_pool* local_pool() {
  // A pool that is registered but not loaded yet is treated like a missing one, so the caller
  // needs a single null check.
  const cfg_pool* pool = server().pools ? cfgp_registry_find(server().pools, "local") : nullptr;
  return pool && pool->loaded ? pool : nullptr;
}

}  // namespace

// Describes each requested extension by number, name, type and picture. Entries that cannot be
// resolved are left out, so the reply may be shorter than the request and must be matched by
// "ext", not by position.
XMLRPC_VALUE contact_get_ext_infos(XMLRPC_REQUEST request, soap_call_context& context) {
  XMLRPC_VALUE reply = soap_array_new("ext_info", "ExtInfo");
  if (!soap_check_login(request, context, &reply)) return reply;
  const cfg_pool* pool = local_pool();
  XMLRPC_VALUE exts = soap_member(soap_params(request), "exts");
  if (!pool || !exts || XMLRPC_GetValueType(exts) != xmlrpc_vector) return reply;
  for (XMLRPC_VALUE v = XMLRPC_VectorRewind(exts); v; v = XMLRPC_VectorNext(exts)) {
    if (XMLRPC_GetValueType(v) != xmlrpc_int) continue;
    int ext = XMLRPC_GetValueInt(v);
    int extension_number = pbx_info_extension_number(pool, ext);
    // 0 means the pool has no number for this entry, so there is nothing to describe.
    if (extension_number == 0) continue;
    // With an offset of 500 and an extension number of 21 this gives 521. The same sum is reported
    // as "number" and selects the picture file, while "ext" repeats the client's own value.
    int number = pbx_info_number_offset(pool) + extension_number;
    XMLRPC_VALUE item = XMLRPC_CreateVector(nullptr, xmlrpc_vector_struct);
    XMLRPC_VectorAppendInt(item, "ext", ext);
    add_string(item, "number", std::to_string(number));
    safe_string name;
    pbx_text_extension(pool, ext, name, 0);
    add_string(item, "name", latin9_to_utf8(name.view()));  // the PBX's names are Latin-9
    XMLRPC_VectorAppendInt(item, "type", static_cast<int>(pbx_info_extension_flags(pool, ext)));
    std::string path, bytes;
    // Pictures are filed under the full number, the key pbx_set_ext_images writes with; both
    // methods must keep using the same one.
    ext_image_path(number, path, false);
    // An extension whose picture file cannot be read is still listed, without the "image" member.
    if (read_whole_file(path, bytes))
      XMLRPC_VectorAppendBase64(item, "image", bytes.data(), static_cast<int>(bytes.size()));
    XMLRPC_AddValueToVector(reply, item);
  }
  return reply;
}

// Stores pictures for several extensions, judging each item separately: one refusal or failed
// write does not stop the rest or undo those already stored.
XMLRPC_VALUE pbx_set_ext_images(XMLRPC_REQUEST request, soap_call_context& context) {
  XMLRPC_VALUE reply = XMLRPC_CreateValueInt("status", 0);
  user_object* user = soap_check_login(request, context, &reply);
  if (!user) return reply;
  XMLRPC_VALUE params = soap_params(request);
  XMLRPC_VALUE exts = soap_member(params, "exts");
  std::string folder;
  ext_image_path(0, folder, true);
  // Starts true and is cleared by a refusal or a failed write, so an empty or missing list answers
  // status 1.
  bool all = true;
  int written = 0;
  if (exts && XMLRPC_GetValueType(exts) == xmlrpc_vector)
    for (XMLRPC_VALUE item = XMLRPC_VectorRewind(exts); item; item = XMLRPC_VectorNext(exts)) {
      auto number = soap_get_string(item, "number");
      if (!number) continue;
      // The right is checked per item because one request may mix extensions the caller may and
      // may not use.
      if (!user_has_right(*user, "phone", *number)) {
        all = false;
        continue;
      }
      std::string path;
      // The number arrives as text and is converted for the path, so "521" reaches the file
      // contact_get_ext_infos reads for 521.
      ext_image_path(std::atoi(number->c_str()), path, false);
      log_printf("writing extension image %s\n", path.c_str());
      int length = 0;
      const char* bytes = base64_of(soap_member(item, "image"), length);
      if (store_file(path, folder, bytes, length))
        ++written;
      else
        all = false;
    }
  // Status 1 only when every picture was stored; a skipped or failed item
  // is not answered as success.
  XMLRPC_SetValueInt(reply, all ? 1 : 0);
  // Depends on written and not on all: with three items of which one is refused, status is 0 but
  // two files changed, so clients are still told. With nothing written, no message goes out.
  if (written > 0) {
    std::string token = text_param(params, "token");
    nvcti_notify_user(user->name.c_str(), "*", "changed", "key", "ext_images", "token", token.c_str());
  }
  return reply;
}

}  // namespace nv::contact_soap
