#pragma once
// Syntax selection and the entry of the syntax v2 lowering.

#include <cstdint>
#include <string>

namespace quib2 {

// Stored as a 32-bit integer; any value other than 1 and 2 chooses by name.
enum SyntaxMode : int32_t {
  ByFileName = 0,
  Conversational = 1,
  V2 = 2,
};

// True when the path ends in ".qb" or ".quib" (byte for byte, with case).
bool isV2Path(const std::string &path);

// Whether a text loaded from `path` under `mode` is to be lowered.
bool wantsV2(const std::string &path, SyntaxMode mode);

// Returns `source` unchanged unless path and mode select syntax v2; then the
// lowered conversational text, or "" with *ok false and the first error's
// message and line in the out-places that are given.
std::string maybeLowerSource(const std::string &path, const std::string &source, SyntaxMode mode,
                             const std::string &stdlibDir, bool *ok = nullptr,
                             std::string *error = nullptr, uint32_t *errorLine = nullptr);

// Why `IMPORT std/<module>` cannot be read from `stdlibDir`: "" when the
// module's file is there; otherwise that the standard library was not found
// (the folder holds no files.qb), or that no such module exists, with the
// modules there are. Shared by the lowering and the Build's import expansion.
std::string stdlibImportProblem(const std::string &stdlibDir, const std::string &module);

}  // namespace quib2
