// A server folder DEVELOPING.md does not name.
#include "server/core/settings.h"
