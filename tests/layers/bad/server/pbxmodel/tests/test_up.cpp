// A model test that reaches into the pages.
#include "server/cfgpages/key_functions.h"
