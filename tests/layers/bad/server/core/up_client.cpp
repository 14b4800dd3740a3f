// The server reaching into the desktop client.
#include "client/link/client_link.h"
