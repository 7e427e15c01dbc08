#pragma once
// Stages of the Build pipeline that are internal to the Build compiler.

#include <string>

#include "bc.h"

namespace quib::build {

// Import expansion of `source`; the text begins with the source's marker.
// Records imports, link libraries and the first error in `res`, and the
// standard library's files it took in `standardFiles`.
std::string expandImpl(const std::string &source, const BuildOptions &opts, BuildResult &res,
                       std::vector<std::string> *standardFiles = nullptr);

// The C unit writer: the whole translation unit, or "" after an error (in bc).
std::string emit(BC &bc);

// The runtime's feature macros and #include lines for a unit whose text
// (everything after its includes) is `unitText`: only the areas it names,
// and the stack guard when the unit has functions or methods of its own
// (`mayRecurse`) or uses any of those areas.
std::string runtimeIncludes(const std::string &unitText, bool mayRecurse);

}  // namespace quib::build
