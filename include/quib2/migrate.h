#pragma once
// Migration of a conversational program to syntax v2 text.

#include <cstdint>
#include <string>

namespace quib2 {

struct MigrateResult {
  bool ok = false;
  std::string text;     // the syntax v2 program; empty when !ok
  std::string error;    // the parsed program's error; empty when ok
  uint32_t line = 0;    // its line; 0 when ok
  int32_t todoCount = 0;  // statements or blocks kept as conversational text
};

// Every line of the text lowers as syntax v2: what would not is kept as
// conversational text and counted. `stdlibDir` is where the lowering reads
// the result types of "std/" imports (empty: it reads none).
MigrateResult migrateSource(const std::string &source, const std::string &stdlibDir = "");

}  // namespace quib2
