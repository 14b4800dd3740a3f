// A feature's test may show its views in the main window.
#include "client/shell/client_widget.h"
