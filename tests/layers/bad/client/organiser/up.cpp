// A feature reaching into the main window.
#include "client/shell/client_widget.h"
#include "client/link/client_link.h"
