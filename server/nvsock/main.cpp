/*
 * Passes the process arguments on and returns the result as exit status.
 */
#include "server/nvsock/server_main.h"

int main(int argc, char** argv) { return nv::server_main(argc, argv); }
