// A test of the link may use the model as its peer.
#include "server/pbxmodel/pbx_models.h"
