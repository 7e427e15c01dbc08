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

MigrateResult migrateSource(const std::string &source);

}  // namespace quib2
