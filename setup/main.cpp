// ambrell-setup: checks and registers ambrell-hook with the coding agents.
#include "cli.h"

int main(int argc, char** argv) { return ambrell::setup_main(argc, argv); }
