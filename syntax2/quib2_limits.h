#pragma once
// Limits shared by the syntax v2 parser and lowering.

#include <string>

namespace quib2 {

// Every nested block, bracket, prefix operator, operator chain link and
// postfix suffix costs a level of recursion in the parser and the lowering
// (and in the tree's destructor). Real programs stay far below this; the cap
// keeps the driver, import expansion and language server from running out of
// stack on hostile input.
constexpr int kMaxNesting = 256;

inline std::string nestingMessage() {
  return "nesting is too deep — more than " + std::to_string(kMaxNesting) +
         " levels of blocks, brackets or operators";
}

}  // namespace quib2
