// The utility kit reaching up into the server.
#include "server/core/settings.h"
