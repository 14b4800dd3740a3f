// The SOAP methods on the contact database and the notices to desktop
// clients that belong to them.
#pragma once

#include <string>

#include "server/webapps/soap.h"

namespace nv {

// The ContactObject of a contact (null when there is no such contact): its
// numbers and addresses, and its picture when with_image and the file exists.
// Members of NULL columns are left out.
XMLRPC_VALUE soap_contact_object_new(const std::string& id, bool with_image);
// True when the user may read (mask 1) or change (mask 3) the contact.
bool soap_contact_read(const user_object& user, const std::string& id, int mask);
// Registers the contact, caller-list, reminder, note, extension, picture
// and dialling methods; nothing without a server object.
void contact_register_contact_methods(soap_server* server);

// The job function "client_cfg_notify": tells every control-port client
// "changed" with key "config", from the argument as sender. Returns 0.
int client_cfg_notify(const char* argument, int job);

}  // namespace nv
