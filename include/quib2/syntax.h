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

// True when syntax v2 parses the whole text and it holds a statement that
// only syntax v2 has (not just a row of bare words, as a conversational line
// in lower case may parse).
bool readsAsV2(const std::string &text);

// The syntax of a text whose file name does not decide it (the editor's,
// FMT's and DEBUG's rule): conversational when its first statement line
// begins with an upper-case conversational keyword; else syntax v2 when
// syntax v2 reads it (readsAsV2, told through `v2Reads`); else
// conversational when the conversational parser recognises that first line
// (keywords in any case); else syntax v2. `hasStatement` tells whether the
// text has a statement line at all.
SyntaxMode syntaxOfText(const std::string &text, bool *hasStatement = nullptr, bool *v2Reads = nullptr);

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

// The standard-library module (its name, as `std/<name>` imports it) whose
// file in `stdlibDir` defines the function `name`; "" when none does.
std::string stdlibModuleDefining(const std::string &stdlibDir, const std::string &name);

}  // namespace quib2
