#pragma once
// Import expansion: every IMPORT line replaced by the text it names,
// recursively, wrapped in file markers. Used by the Build pipeline and by the
// Play compiler.

#include <string>

#include "quib/build.h"

namespace quib {

// Expands `source`; on success the text is also stored in result->expandedText.
// On failure returns "" with result->error set. `result` may be null.
std::string expandQuibImports(const std::string &source, const BuildOptions &options,
                              BuildResult *result = nullptr);

// How a message names an imported file: relative to the folder of the
// program's main file when it lies below it, without leading "./".
std::string shownImportPath(const std::string &mainFile, const std::string &file);

}  // namespace quib
