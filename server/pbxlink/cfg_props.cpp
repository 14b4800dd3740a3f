/*
 * Keeps no property data: creation yields null and reading yields 0.
 */
#include "server/pbxlink/cfg_props.h"

nv::prop_list* cfg_props_new() { return nullptr; }
void cfg_props_free(nv::prop_list*) {}
void cfg_props_clear(nv::prop_list*) {}
int cfg_props_get_int(const nv::prop_list*, const char*) { return 0; }
