#include "server/cti/ctiman.h"

namespace nv {

namespace {
bool enabled = false;
}

void ctiman_enable() { enabled = true; }
void ctiman_disable() { enabled = false; }
bool ctiman_enabled() { return enabled; }
void ctiman_process(const std::string&, const std::string&, const std::string&, bool) {}
std::string ctiman_phone_list(bool, const user_object&) { return {}; }
void ctiman_store_finished_calls() {}

}  // namespace nv

void ctiman_flush() {}
