// The services of the configuration pages that the PBX model uses, as the
// one record the model takes them through.  The program's start-up hands
// it to pbx_set_page_services.
#pragma once

#include "server/pbxmodel/pbx_page_services.h"

// The record: key functions, the split phone book and the LAN/ISDN set
// adapter of these pages.
pbx_page_services cfg_page_services();
