// The client's link reaching into the server instead of speaking to it.
#include "server/cti/nvcti.h"
