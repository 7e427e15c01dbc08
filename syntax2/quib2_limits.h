#pragma once
// Limits shared by the syntax v2 parser and lowering.

#include <string>

namespace quib2 {

// Every nested block, bracket, prefix operator and postfix suffix costs a
// level of recursion in the parser and the lowering (and in the tree's
// destructor). Real programs stay far below this; the cap keeps the driver,
// import expansion and language server from running out of stack on hostile
// input.
constexpr int kMaxNesting = 256;

// The links of one operator chain (a + b + c ...) are parsed in a loop and
// lowered along the chain, so a chain is one level of nesting as written.
// Its tree still leans one level deeper per link, which only the tree's
// destructor walks recursively: this bound keeps that walk well inside the
// stack, also under AddressSanitizer, and far above any text a person joins.
constexpr int kMaxChainLinks = 20000;

inline std::string chainMessage() {
  return "an operator chain is too long — more than " + std::to_string(kMaxChainLinks) +
         " operators in a row; build the value in steps with `let`";
}

inline std::string nestingMessage() {
  return "nesting is too deep — more than " + std::to_string(kMaxNesting) +
         " levels of blocks, brackets or operators";
}

}  // namespace quib2
