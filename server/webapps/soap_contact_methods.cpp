// The table of the SOAP methods of contacts, the caller list, reminders,
// scratch notes, extensions, pictures and dialling, on the contact database.
// Each method's handler is in the file of its role (soap_contact_rows.h
// names them): look-ups, import and export, pictures and dialling, notes
// and the caller list; soap_contact_reply.cpp writes the contacts a reply
// holds.
//
// Every method checks the login (most build their reply value first); a
// failed login makes the reply the fault -32500 "invalid login" and nothing
// else happens. Every value reaches SQL as a bound parameter; LIKE
// patterns escape "%" and "_" of the client's text.
#include "server/webapps/soap.h"
#include "server/webapps/soap_contact.h"
#include "server/webapps/soap_contact_rows.h"

namespace nv {

void contact_register_contact_methods(soap_server* server) {
  using namespace contact_soap;
  if (!server) return;
  // The look-ups read on the worker pool.
  soap_server_register_pooled(server, "contactLookupByName", lookup_by_name_step, lookup_by_name);
  soap_server_register_pooled(server, "contactLookupById", lookup_by_name_step, lookup_by_name);
  soap_server_register_pooled(server, "contactLookupByNumber", lookup_by_number_step, lookup_by_number);
  soap_server_register_pooled(server, "contactLookupComplex", lookup_complex_step, lookup_complex);
  soap_server_register(server, "contactSetImage", contact_set_image);
  soap_server_register(server, "contactImportContacts", contact_import);
  soap_server_register(server, "contactImportCreated", contact_import_created);
  soap_server_register(server, "contactDeleteContacts", contact_delete);
  soap_server_register(server, "contactPutScratch", contact_put_scratch);
  soap_server_register(server, "contactGetScratch", contact_get_scratch);
  soap_server_register(server, "contactGetCallerList", contact_get_caller_list);
  soap_server_register(server, "contactDeleteFromCallerList", contact_delete_from_caller_list);
  soap_server_register(server, "contactUpdateCallerList", contact_update_caller_list);
  soap_server_register(server, "contactPutReminder", contact_put_reminder);
  soap_server_register(server, "contactGetReminderList", contact_get_reminder_list);
  soap_server_register(server, "contactDeleteFromReminderList", contact_delete_reminder);
  soap_server_register(server, "contactGetFieldInfo", contact_get_field_info);
  soap_server_register(server, "contactExport", contact_export_method);
  soap_server_register(server, "contactExportStart", contact_export_method);
  soap_server_register(server, "contactAssignNumberToContact", contact_assign_number);
  soap_server_register(server, "contactDial", contact_dial);
  soap_server_register(server, "contactGetExtInfos", contact_get_ext_infos);
  soap_server_register(server, "pbxGetExtInfos", contact_get_ext_infos);
  soap_server_register(server, "pbxSetExtImages", pbx_set_ext_images);
}

}  // namespace nv
