#pragma once
// Where the lines of a source file belong, for breakpoints: the program's
// routines (functions, methods, initialisers, effects and WHEN blocks,
// tests), whose lines run in them, and its structs (blueprints), whose
// declarations run nothing. A breakpoint on a line without code moves only
// to a later line of the same routine, or of the top level.

#include <string>
#include <vector>

namespace quib::dap {

struct Body {
  int begin = 0, end = 0;  // 1-based: its header line through its closing line
  bool runs = true;        // false for a struct, which has no code of its own
  std::string kind;        // "struct", "blueprint", "function", "method", ...
  std::string name;        // as a stack frame shows it: "generate", "Point.move", "Point"
};

// The bodies of a source file's text, in the syntax its name and text give
// it (a ".qb" file, or a text that does not read as conversational, is
// syntax v2). A text cut short leaves its open bodies running to its end.
std::vector<Body> sourceBodies(const std::string &path, const std::string &text);

// The innermost body holding `line`; null for a line of the top level.
const Body *bodyAt(const std::vector<Body> &bodies, int line);

}  // namespace quib::dap
