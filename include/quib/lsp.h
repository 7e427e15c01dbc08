#pragma once
// The language server: the Language Server Protocol over a pair of streams.

#include <istream>
#include <ostream>

#include "quib/build.h"

namespace quib {

// Serves one editor until "exit" or the end of input. Returns 0 after
// "shutdown" then "exit" or at the end of input, 1 for "exit" without
// "shutdown" (as the protocol asks). Writes only framed messages to `out`.
int runLsp(std::istream &in, std::ostream &out, const BuildOptions &options);

// runLsp on standard input and standard output.
int runLspStdio(const BuildOptions &options);

}  // namespace quib
