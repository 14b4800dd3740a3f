// Gives the job agents of the PBX link the model tables of the PBX model.
// The link cannot include the model (it builds on the link); the program's
// start-up, or a test, calls this.
#pragma once

#include "server/pbxlink/job_agent.h"
#include "server/pbxmodel/pbx_models.h"

inline void job_use_pbx_models() {
    job_model_tables m;
    m.model_id = pbx_info_model_id;
    m.model_name = pbx_info_model_name;
    m.oldest_pool_version = pbx_info_oldest_pool_version;
    m.latest_pool_version = pbx_info_latest_pool_version;
    m.models_compatible = pbx_info_models_compatible;
    m.brand = [] { return pbx_variant().oem_number; };
    m.extended_edition = [] { return pbx_variant().extended_edition; };
    job_set_model_tables(m);
}
