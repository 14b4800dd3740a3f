// The record of the configuration-page services the model uses.
#include "server/pbxmodel/pbx_page_services.h"

#include <memory>

#include "platform/sfl/sfl_console.h"

namespace {

// Holds the registered services in one heap copy that registering replaces and clearing frees, so
// a pointer handed out by the getter stays valid only until the next call of either.
std::unique_ptr<pbx_page_services> registered;

}  // namespace

void pbx_set_page_services(const pbx_page_services& services) {
    registered = std::make_unique<pbx_page_services>(services);
}

void pbx_clear_page_services() { registered.reset(); }

const pbx_page_services* pbx_page_services_get() { return registered.get(); }

void pbx_page_service_missing(const char* caller, const char* name) {
    sfl_console_print("%s: the configuration pages' service %s is not registered", caller, name);
}
