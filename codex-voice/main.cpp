#include "voice.h"

int main(int argc, char** argv) { voice::finish(voice::run(argc, argv)); }
