// The link reaching into the model.
#include "server/pbxmodel/pbx_models.h"
#include "server/pbxlink/cfg_pool.h"
