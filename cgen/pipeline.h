#pragma once
// Stages of the Build pipeline that are internal to the Build compiler.

#include <string>

#include "bc.h"

namespace quib::build {

// Import expansion of `source`; the text begins with the source's marker.
// Records imports, link libraries and the first error in `res`.
std::string expandImpl(const std::string &source, const BuildOptions &opts, BuildResult &res);

// The C unit writer: the whole translation unit, or "" after an error (in bc).
std::string emit(BC &bc);

}  // namespace quib::build
