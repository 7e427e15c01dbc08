// Lowering of syntax v2 expressions to conversational phrases, seen through
// a print statement after a prelude of typed declarations.
#include <gtest/gtest.h>

#include "quib2/lower.h"

namespace {

// Gives the operands of the cases their types, which decide how '+' and indexing lower. The names
// u, ys and p are left out on purpose of the table: the first two must be refused where a type is
// needed, while p serves as a receiver of unknown type.
const char kPrelude[] =
    "struct Point { x: int }\n"
    "fn f(v: int) -> int { return v }\n"
    "let a: int\nlet b: int\nlet i: int\nlet name: str\nlet xs: list\nlet m: map\nlet done: bool\n";
const uint32_t kExprLine = 10;

struct Lowered {
  std::string phrase;  // the SPEAK phrase, or the error message
  // 0 when the lowering succeeded, else the line it reported; this is what tells a phrase from an
  // error message.
  uint32_t line;
};

// Puts the expression in a print statement after the prelude, lowers the whole program and cuts
// out the phrase of that last statement. The search runs from the end because the prelude's own
// lines come first in the output. An expression whose phrase holds "SPEAK " itself would be cut in
// the wrong place, so no case may use one.
Lowered lowerPrint(const std::string &expr) {
  quib2::LowerResult r = quib2::lowerSource(std::string(kPrelude) + "print(" + expr + ")\n", {});
  if (!r.ok) return {r.error, r.line};
  size_t at = r.text.rfind("SPEAK ");
  EXPECT_NE(at, std::string::npos) << r.text;
  // Skips the six characters of "SPEAK ", the space included.
  std::string phrase = r.text.substr(at + 6);
  // The newline ends the statement and is not part of the phrase; without this step no successful
  // case would match.
  if (!phrase.empty() && phrase.back() == '\n') phrase.pop_back();
  return {phrase, 0};
}

struct Case {
  const char *expr;
  const char *want;  // phrase, or error message when `line` is not 0
  uint32_t line;
};

// Expected when an operand's type is known but is neither numeric nor text, as with the bool in
// "done + 1". An undeclared operand gets the message that names it instead.
const char kPlusMsg[] =
    "cannot tell whether '+' is numeric addition or text concatenation here — annotate the operands (`: int`, "
    "`: float` or `: str`)";
// The same message is expected whether the empty literal stands alone, as an argument or beside an
// operator.
const char kEmptyMsg[] =
    "an empty list or map literal has no value here — put it in a variable first (`let xs: list = []`)";
// Comes before any complaint about the operator around it: "[1] * [2]" is refused for its
// literals, not for multiplying lists.
const char kLiteralMsg[] = "non-empty list/map literals are not supported yet — build them with push/index";

const Case kCases[] = {
    // Operators and grouping.
    {"-a", "0 SUBTRACT a", 0},
    {"-5", "0 SUBTRACT 5", 0},
    {"-2.5", "0 SUBTRACT 2.5", 0},
    {"-0.0", "-0.0", 0},
    {"-(a + b)", "0 SUBTRACT (ADD a AND b)", 0},
    {"!(a == b)", "NOT (a EQUALS b)", 0},
    {"!done", "NOT done", 0},
    // Additions and subtractions in a row group left to right, as written.
    {"a - b - i", "a SUBTRACT b SUBTRACT i", 0},
    {"a + b - i + 1", "ADD a AND b SUBTRACT i ADD 1", 0},
    {"a - (b - i)", "a SUBTRACT (b SUBTRACT i)", 0},
    {"a * (b + i)", "MULTIPLY a AND (ADD b AND i)", 0},
    {"a / b", "DIVIDE a AND b", 0},
    {"a + 1.5", "ADD a AND 1.5", 0},
    {"a <= b", "a IS LESS THAN OR EQUAL TO b", 0},
    {"a >= b", "a IS GREATER THAN OR EQUAL TO b", 0},
    {"a < b", "a IS LESS THAN b", 0},
    {"a > b", "a IS GREATER THAN b", 0},
    {"a != b", "a IS NOT b", 0},
    {"!a == b", "(NOT a) EQUALS b", 0},
    {"true", "TRUE", 0},
    {"false", "FALSE", 0},
    {"\"hi\"", "\"hi\"", 0},
    // Text joins stand in a row; other compound operands are parenthesised.
    {"name + \"!\"", "name AND \"!\"", 0},
    {"\"n=\" + (a + b)", "\"n=\" AND (ADD a AND b)", 0},
    {"\"s\" + a + b", "\"s\" AND a AND b", 0},
    {"a + b + \"s\" + (a - b)", "(ADD a AND b) AND \"s\" AND (a SUBTRACT b)", 0},
    {"xs[0] + 1", "(ITEM 0 OF xs) AND 1", 0},
    {"xs[0] + \"!\"", "(ITEM 0 OF xs) AND \"!\"", 0},
    // Calls and lookups as operands are parenthesised, and so is every
    // compound argument.
    {"f(a) + 1", "ADD (ASK f WITH a) AND 1", 0},
    {"a * f(a - 1)", "MULTIPLY a AND (ASK f WITH (a SUBTRACT 1))", 0},
    {"f(a) > 3", "(ASK f WITH a) IS GREATER THAN 3", 0},
    {"-f(a)", "0 SUBTRACT (ASK f WITH a)", 0},
    {"f(xs.len())", "ASK f WITH (HOW MANY IN xs)", 0},
    {"xs.len() == 0", "(HOW MANY IN xs) EQUALS 0", 0},
    // Collections.
    {"m[\"k\"]", "GET \"k\" FROM m", 0},
    {"xs[i + 1]", "ITEM (ADD i AND 1) OF xs", 0},
    {"xs.len()", "HOW MANY IN xs", 0},
    {"(a + b).len()", "HOW MANY IN (ADD a AND b)", 0},
    {"m.has(\"k\")", "HAS KEY \"k\" IN m", 0},
    {"m.has()", "ASK m TO has", 0},
    // Calls and members.
    {"Point(1, 2)", "NEW Point WITH 1, 2", 0},
    {"Point()", "NEW Point", 0},
    {"f()", "ASK f", 0},
    {"f(a, \"y\")", "ASK f WITH a, \"y\"", 0},
    {"__now()", "__now()", 0},
    {"__fmt(a, b)", "__fmt(a, b)", 0},
    {"p.move(a, b)", "ASK p TO move WITH a, b", 0},
    {"super.init(a)", "CALL PARENT init WITH a", 0},
    {"self.count", "SELF.count", 0},
    {"clock", "THE CLOCK", 0},
    {"current_user", "THE CURRENT USER", 0},
    {"bench_sample_count", "THE BENCH SAMPLE COUNT", 0},
    {"total_count", "total_count", 0},
    // Failures, each with the line of the failing node.
    // An undeclared operand is named rather than the '+' it stands beside.
    {"u + v", "I don't know 'u' yet — declare it with `let u = …` (or `var`, or `let u: int = …`)", kExprLine},
    {"done + 1", kPlusMsg, kExprLine},
    {"u[0] + 1", "I don't know 'u' yet — declare it with `let u = …` (or `var`, or `let u: int = …`)", kExprLine},
    {"ys[0]", "I don't know 'ys' yet — declare it with `let ys = …` (or `var`, or `let ys: int = …`)", kExprLine},
    {"done[0]", "cannot tell whether 'done' is a list or a map — annotate it (`: list` or `: map`)", kExprLine},
    {"self[0]", "cannot tell whether 'SELF' is a list or a map — annotate it (`: list` or `: map`)", kExprLine},
    {"[1] * [2]", kLiteralMsg, kExprLine},
    {"[1, 2]", kLiteralMsg, kExprLine},
    {"{\"k\": 1}", kLiteralMsg, kExprLine},
    {"a % b", "'%' has no Build-mode equivalent yet", kExprLine},
    {"a && b", "'&&' has no Build-mode equivalent yet", kExprLine},
    {"a || b && done", "'||' has no Build-mode equivalent yet", kExprLine},
    {"m.remove(i)", "'.remove()' has no Build-mode equivalent yet", kExprLine},
    {"xs.last()", "'.last()' has no Build-mode equivalent yet", kExprLine},
    // Phrases the conversational compilers would cut at the wrong word.
    {"xs[xs[0]]", "'OF' inside the index would be misread after lowering — store the index in a variable first",
     kExprLine},
    {"m[m[\"k\"]]", "'FROM' inside the key would be misread after lowering — store the key in a variable first",
     kExprLine},
    {"m.has(\"a in b\")", "'IN' inside the key would be misread after lowering — store the key in a variable first",
     kExprLine},
    {"f(p.name())",
     "'TO' inside a call argument would be misread after lowering — store the argument in a variable first",
     kExprLine},
    {"f(\"go to bed\")",
     "'TO' inside a call argument would be misread after lowering — store the argument in a variable first",
     kExprLine},
    {"f(Point(1, 2))",
     "a comma inside a call argument would be misread after lowering — store the argument in a variable first",
     kExprLine},
    // An empty literal has no phrase; only declarations and plain
    // assignments give it a meaning.
    {"[]", kEmptyMsg, kExprLine},
    {"{}", kEmptyMsg, kExprLine},
    {"f([])", kEmptyMsg, kExprLine},
    {"a == []", kEmptyMsg, kExprLine},
    {"p.move(a).stop()",
     "'TO' inside the receiver would be misread after lowering — store the receiver in a variable first",
     kExprLine},
    // Names that are words of the conversational language.
    {"not", "'not' is a word of the conversational language and would change meaning after lowering — rename it",
     kExprLine},
    {"a - the", "'the' is a word of the conversational language and would change meaning after lowering — rename it",
     kExprLine},
    {"f(Item)", "'Item' is a word of the conversational language and would change meaning after lowering — rename it",
     kExprLine},
    {"True", "'True' is a word of the conversational language and would change meaning after lowering — rename it",
     kExprLine},
};

TEST(LowerExpr, Phrases) {
  for (const Case &c : kCases) {
    Lowered got = lowerPrint(c.expr);
    EXPECT_EQ(got.phrase, c.want) << "expr: " << c.expr;
    EXPECT_EQ(got.line, c.line) << "expr: " << c.expr;
  }
}

TEST(LowerExpr, CurrentUserIsTextWhateverTheScopeSays) {
  // Both names are declared int, so a lookup by declared type alone would give ADD. The join with
  // AND shows that the built-in meaning of current_user wins over the declaration.
  auto r = quib2::lowerSource("let current_user: int\nlet n: int\nprint(current_user + n)\n", {});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_NE(r.text.find("SPEAK THE CURRENT USER AND n\n"), std::string::npos) << r.text;
}

TEST(LowerExpr, ResultTypesOfFunctionsSteerTheJoin) {
  // A function declared later is known through the pre-pass.
  auto r = quib2::lowerSource("print(label() + 1)\nprint(count() + 1)\nfn label() -> str { return \"x\" }\n"
                              "fn count() -> int { return 1 }\n",
                              {});
  ASSERT_TRUE(r.ok) << r.error;
  // The same "+ 1" lowers in two ways: label() gives back str, so its line is a join with AND,
  // while count() gives back int and gets ADD. Searching for both lines as one string also checks
  // that they follow each other in source order.
  EXPECT_NE(r.text.find("SPEAK (ASK label) AND 1\nSPEAK ADD (ASK count) AND 1\n"), std::string::npos) << r.text;
}

}  // namespace
