#pragma once
// A compiler state with variables, reactive cells, functions and blueprints
// (with parents) for the expression tests, and the case tables they share.

#include <string>
#include <vector>

#include "bc.h"

namespace quib::build::testing {

// Where a phrase is compiled.
enum class Ctx {
  Main,     // top-level code
  Counter,  // a method of Counter (parent Base)
  Base,     // a method of Base
  Player,   // inside ENTITY Player
};

// One phrase and what it must compile to. `error` is the first error without
// the "Build error on line 7: " prefix ("" for none). `legacy` compiles with
// the phrase compiler directly instead of BC::expr.
struct ExprCase {
  const char *phrase;
  const char *code;
  const char *type;
  const char *error = "";
  Ctx ctx = Ctx::Main;
  bool legacy = false;
};

struct ExprTable {
  const char *name;
  std::vector<ExprCase> cases;
};

constexpr uint32_t kLine = 7;

// The fixture state for a context.
BC fixtureBC(Ctx ctx = Ctx::Main);

// Every phrase table of the expression tests.
const std::vector<ExprTable> &exprTables();

}  // namespace quib::build::testing
