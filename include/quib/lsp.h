#pragma once
// The language server: the Language Server Protocol over a pair of streams.

#include <functional>
#include <istream>
#include <ostream>

#include "quib/build.h"

namespace quib {

// Serves one editor until "exit" or the end of input. Returns 0 after
// "shutdown" then "exit" or at the end of input, 1 for "exit" without
// "shutdown" (as the protocol asks). Writes only framed messages to `out`.
// `waiting`, when given, tells whether a further message can be read from
// `in` at once: changes of a document that a later change of it already
// follows are then not analysed (keystrokes typed faster than analysis).
int runLsp(std::istream &in, std::ostream &out, const BuildOptions &options,
           const std::function<bool()> &waiting = {});

// runLsp on standard input and standard output.
int runLspStdio(const BuildOptions &options);

}  // namespace quib
