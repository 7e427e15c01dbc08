#pragma once
// Lowering of a syntax v2 program to conversational text.

#include <cstdint>
#include <string>

#include "quib2/ast.h"

namespace quib2 {

struct LowerOptions {
  std::string file;       // path written into file marker lines; empty writes none
  std::string stdlibDir;  // where "std/..." imports are scanned for result types; empty: none
  bool markers = false;   // write a file marker line before each statement
};

struct LowerResult {
  bool ok = false;
  std::string text;   // conversational text; empty whenever ok is false
  std::string error;  // first error message, unprefixed
  uint32_t line = 0;  // its 1-based line; 0 when ok
};

// The lowering's static value type; it only steers the choice of phrase.
enum class Ty : int32_t { Unknown, Int, Float, Str, Bool, Json, List, Map, Other, Server, Request, Db };

LowerResult lower(const Program &program, const LowerOptions &options);
LowerResult lowerSource(const std::string &source, const LowerOptions &options);

}  // namespace quib2
