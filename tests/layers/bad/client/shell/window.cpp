// The shell on its own: below the program.
#include "client/link/client_link.h"
