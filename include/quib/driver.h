#pragma once

namespace quib {

// The whole command line: dispatches on the command word and returns the
// process exit status.
int runDriver(int argc, char **argv);

}  // namespace quib
