/*
 * Hands the arguments after argv[0] to svcctl::run, whose result becomes the exit code.
 */
#include "svcctl/nvsockctrl.h"

int main(int argc, char** argv) { return svcctl::run(std::vector<std::string>(argv + 1, argv + argc)); }
