// ambrell-setup's command line: the command word, its options, and how each run ends.
#pragma once

namespace ambrell {

/// The whole program. Exit status: 0 works (or: done), 1 does not work (check) or would
/// send nothing (explain), 2 a usage error or a file that cannot be used.
int setup_main(int argc, char** argv);

}  // namespace ambrell
