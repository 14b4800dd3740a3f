// The load fix-ups of a pool and the registration of the model's services
// with the pool command agent.
#include "server/pbxmodel/pbx_fixups.h"

#include "server/pbxlink/cfgp_access.h"
#include "server/pbxlink/job_cfgpool.h"
#include "server/pbxmodel/pbx_convert.h"
#include "server/pbxmodel/pbx_defaults.h"
#include "server/pbxmodel/pbx_info.h"
#include "server/pbxmodel/pbx_records.h"

void pbx_pool_loaded_fixups(cfg_pool* pool) {
    if (!pool)
        return;
    uint8_t flag = 0;
    cfgp_get_byte(pool, 71, 0, 0, flag, 0);
    if (flag)
        cfgp_set_byte(pool, 3, 9, 0, 0, 0);
    pbx_info_rebuild_mps(pool);
}

void pbx_pool_services_init() {
    cfgpool_model_hooks hooks;
    hooks.sync_pool_tables = pbx_info_sync_pool_tables;
    hooks.set_defaults = pbx_set_defaults;
    hooks.convert = pbx_pool_convert;
    hooks.loaded_fixups = pbx_pool_loaded_fixups;
    job_cfgpool_set_model_hooks(hooks);
}
