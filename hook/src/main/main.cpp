// ambrell-hook: run by a coding agent once per hook event.
#include "run.h"

int main(int argc, char** argv) { return ambrell::run(argc, argv); }
