// Gives the job agents the PBX model tables of the configuration model.
// Included only where the program is put together (the start-up and tests),
// which link the model library.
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
