// ambrell-ears: listens to the microphone and prints what the user says. See README.md.
#include "ears.h"

int main(int argc, char** argv) { return ears::run(argc, argv); }
