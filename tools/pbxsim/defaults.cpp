/*
 * Supplies the fallback identity of the simulated PBX from the server's model tables, with fixed
 * values where a lookup yields no model code or no positive pool version.
 */
#include "tools/pbxsim/defaults.h"

#include "server/pbxmodel/pbx_models.h"

namespace pbxsim::defaults {

namespace {
int model_id() { return pbx_info_first_model_of_brand(static_cast<int>(PBX_BRAND_OWN)); }
}  // namespace

std::string model_code() {
    const char* code = pbx_info_model_code(model_id());
    return code ? code : "M760";
}

int pool_version() {
    const int v = pbx_info_latest_pool_version(static_cast<int>(PBX_BRAND_OWN), model_id(), 0);
    return v > 0 ? v : 67;
}

// Passed on unchecked, zero included.
int sub_revision() { return pbx_info_latest_subrevision(static_cast<int>(PBX_BRAND_OWN), model_id(), 0); }

std::vector<std::uint16_t> module_codes() { return {82, 0x3F, 0x3F, 0x3F, 0x3F}; }

}  // namespace pbxsim::defaults
