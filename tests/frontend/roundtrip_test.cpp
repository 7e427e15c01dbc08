// Properties over many generated programs: FMT reaches a fixed point in one
// step, and every printer accepts whatever the parser built.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "quib/frontend.h"

using namespace quib;

namespace {

const char *const kFragments[] = {
    "IF x DO", "if a is less than b", "OTHERWISE", "ELSE DO", "OTHERWISE WITH e DO", "END IF", "END IF now",
    "WHILE n IS LESS THAN 3 DO", "END WHILE", "FUNCTION f WITH a RETURNS NUMBER DO", "MAKE FUNCTION g",
    "END FUNCTION", "BLUEPRINT B DO", "CLASS C", "END CLASS", "END BLUEPRINT", "WHEN REACTIVE c CHANGES DO",
    "WHEN WEAK REACTIVE c", "WHEN clicked DO", "WHEN BORN", "END WHEN", "END WHEN REACTIVE", "SAY 1",
    "say  'a'  AND  b", "SHOUT f(x)", "MY NAME IS x AS NUMBER SET TO 1", "MY NAME IS y SET TO a AS b",
    "REMEMBER k", "SECRET REMEMBER s SET TO \"v\"", "CHANGE x TO x ADD 1", "CHANGE x", "CHANGE TO TO",
    "SET a TO 2", "ADD 1 TO items", "ADD TO", "GIVE BACK a", "ASK f", "MAKE SURE ok", "// comment", "",
    "   ", "\t", "WEAR STYLE \"\"\"a {}\"\"\"", "WEAR STYLE \"\"\"", "\"\"\"", "SAY \"\"\"x", "BEGIN ROW r",
    "END ROW", "LAY OUT THE SCREEN", "ATTEMPT DO", "END ATTEMPT", "SAY café → 1", "SAY (a , b) . c",
    "MY NAME IS SET TO AS X SET TO 5", "SAY \\", "IF", "IF  DO", "\r", "SAY 1\r",
    "// @quib-file \"lib/a.quib\" 5", "// @quib-file \"x\" 0", "SAY NOT NOT (((a",
};

std::string randomProgram(std::mt19937 &rng) {
  std::uniform_int_distribution<int> count(0, 40);
  std::uniform_int_distribution<std::size_t> pick(0, std::size(kFragments) - 1);
  std::uniform_int_distribution<int> spaces(0, 3);
  std::string src;
  for (int i = count(rng); i > 0; --i) {
    src += std::string(std::size_t(spaces(rng)), ' ');
    src += kFragments[pick(rng)];
    src += '\n';
  }
  return src;
}

// The program without its comment and blank lines, which flattening drops.
void dropLayout(std::vector<Stmt> &stmts) {
  for (Stmt &s : stmts) {
    s.leading.clear();
    s.bodyTrailing.clear();
    s.elseTrailing.clear();
    dropLayout(s.body);
    dropLayout(s.elseBody);
  }
}
std::string formatStatementsOnly(Program p) {
  dropLayout(p.stmts);
  p.trailing.clear();
  return formatProgram(p);
}

}  // namespace

TEST(RoundTrip, FormatReachesAFixedPointAndPrintersAcceptEveryTree) {
  std::mt19937 rng(20261214);
  for (int i = 0; i < 3000; ++i) {
    const std::string src = randomProgram(rng);
    const std::string once = formatQuibSource(src);
    ASSERT_EQ(formatQuibSource(once), once) << "source:\n" << src;
    Program p = parseQuib(src);
    const std::string flat = flattenProgram(p);
    // Flattened text reads back to the same program (flattening closes a
    // style run left open, so only sources whose runs all close compare).
    std::size_t runs = 0;
    for (std::size_t at = src.find("\"\"\""); at != std::string::npos; at = src.find("\"\"\"", at + 3)) ++runs;
    if (runs % 2) continue;
    Program q = parseQuib(flat);
    ASSERT_EQ(formatStatementsOnly(q), formatStatementsOnly(p)) << "source:\n" << src << "flat:\n" << flat;
    dumpProgram(p);
  }
}
