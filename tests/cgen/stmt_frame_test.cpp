// Statement frame: the #line bracket, the dispatch chain, unsupported lines
// and the forms whose compilers come later.
#include <set>

#include "stmt_fixture.h"
#include "stmt_forms.h"

namespace stmttest {
namespace {

std::string runWithPath(BC& bc, const std::string& line, uint32_t no, const std::string& path) {
  std::ostringstream out;
  stmt(bc, line, no, out, path);
  return out.str();
}

TEST(StmtFrame, LineDirectiveBracketsEveryStatement) {
  BC bc;
  bc.vars["x"] = Ty::integer();
  EXPECT_EQ(runWithPath(bc, "SAY x", 12, "a.quib"),
            "#line 12 \"a.quib\"\n  quib_speak_integer(x);\n#line 1 \"quib-generated.c\"\n");
  // Line 0: no directive, but the reset all the same.
  EXPECT_EQ(runWithPath(bc, "SAY x", 0, "a.quib"), "  quib_speak_integer(x);\n" + kReset);
}

TEST(StmtFrame, DirectivePathFallsBackAndIsEscaped) {
  BC bc;
  bc.vars["x"] = Ty::integer();
  const std::string say = "  quib_speak_integer(x);\n" + kReset;
  EXPECT_EQ(runWithPath(bc, "SAY x", 3, ""), "#line 3 \"quib\"\n" + say);
  bc.mainFile = "main.quib";
  EXPECT_EQ(runWithPath(bc, "SAY x", 3, ""), "#line 3 \"main.quib\"\n" + say);
  bc.currentFile = "lib/util.quib";
  EXPECT_EQ(runWithPath(bc, "SAY x", 3, ""), "#line 3 \"lib/util.quib\"\n" + say);
  EXPECT_EQ(runWithPath(bc, "SAY x", 3, "C:\\a\"b.quib"), "#line 3 \"C:\\\\a\\\"b.quib\"\n" + say);
  EXPECT_EQ(runWithPath(bc, "SAY x", 3, "a\nb\r.quib"), "#line 3 \"a\\nb\\r.quib\"\n" + say);
}

TEST(StmtFrame, UnsupportedLineFailsAndIsBracketed) {
  Fixture fx;
  EXPECT_EQ(fx.run("DANCE wildly"), "");
  EXPECT_EQ(fx.bc.error,
            err("Unsupported Build statement: DANCE wildly — Build doesn't understand this yet"));
  EXPECT_TRUE(fx.bc.unsupported);

  // The flag is set even when an earlier error is already recorded.
  Fixture later;
  later.bc.fail(2, "first");
  later.run("DANCE");
  EXPECT_EQ(later.bc.error, "Build error on line 2: first");
  EXPECT_TRUE(later.bc.unsupported);
}

TEST(StmtFrame, KeywordTestsAndFallThrough) {
  struct Case {
    const char* line;
    const char* error;  // "" when the line compiles
  };
  const std::string unsupported = " — Build doesn't understand this yet";
  const Case cases[] = {
      {"say s", ""},                                                      // keywords ignore case
      {"ASKING x", "Unsupported Build statement: ASKING x"},              // "ASK " needs its blank
      {"ADD 5", "Unsupported Build statement: ADD 5"},                    // ADD without TO falls through
      {"PUT 1 IN m", "Unsupported Build statement: PUT 1 IN m"},          // PUT without TO falls through
      {"BEGIN BATCH NOW", "Unsupported Build statement: BEGIN BATCH NOW"},  // exact forms match whole lines
      {"DESTROY", "Unsupported Build statement: DESTROY"},
      {"BRING FONT Inter", "Unsupported Build statement: BRING FONT Inter"},
      {"FILL \"app\"", "Unsupported Build statement: FILL \"app\""},
      {"THE VALUE OF score IS 3", "Unsupported Build statement: THE VALUE OF score IS 3"},
  };
  for (const Case& c : cases) {
    Fixture fx;
    fx.run(c.line);
    std::string want = c.error[0] ? err(c.error) : "";
    if (std::string(c.error).rfind("Unsupported", 0) == 0) want += unsupported;
    EXPECT_EQ(fx.bc.error, want) << c.line;
  }
}

// Every statement form of the chain has its compiler.
TEST(StmtFrame, EveryFormIsBuilt) {
  using namespace quib::build::forms;
  for (size_t i = 0; i < chainSize(); ++i) EXPECT_TRUE(chainBuilt(i)) << chainLiteral(i);
}

// The chain names every statement form once, and a keyword never follows a
// shorter prefix keyword that would claim its lines first.
TEST(StmtFrame, ChainOrderIsSound) {
  using namespace quib::build::forms;
  ASSERT_EQ(chainSize(), 165u);
  std::set<std::pair<bool, std::string>> seen;
  for (size_t i = 0; i < chainSize(); ++i) {
    std::string lit = chainLiteral(i);
    EXPECT_TRUE(seen.insert({chainExact(i), lit}).second) << "twice: " << lit;
    for (size_t j = 0; j < i; ++j) {
      if (chainExact(j)) continue;
      std::string earlier = chainLiteral(j);
      // "THE " and the ADD/PUT family have further conditions; "SET " is
      // preceded on purpose by the longer opacity keywords only.
      bool shadows = lit.size() > earlier.size() && lit.compare(0, earlier.size(), earlier) == 0;
      EXPECT_FALSE(shadows) << "'" << earlier << "' shadows '" << lit << "'";
    }
  }
}

// No line crashes the compiler: every keyword with odd or missing operands
// ends as C or an error, always bracketed.
TEST(StmtFrame, OddOperandsNeverCrash) {
  using namespace quib::build::forms;
  const char* suffixes[] = {"",      " ",        "\"",        " TO",          " TO ",      " AS ",  " x",
                            " x TO", " x TO y",  " IN",       " \" IN x",     " WITH",     " OF TO", " ITEM  OF  TO ",
                            " BY",   " FOR FROM TO INTO", " INTO TO FROM FOR", " (((", " ')", " THE", " DO"};
  for (size_t i = 0; i < chainSize(); ++i)
    for (const char* suffix : suffixes) {
      Fixture fx;
      std::string line = std::string(chainLiteral(i)) + suffix;
      fx.run(line);
      fx.run(line, 0);
    }
  for (const char* line : {"", " ", "SET ITEM 1 OF TO x", "SET ITEM OF x TO", "PUT a TO IN m", "PUT TO IN",
                           "MY NAME IS  AS ", "MY NAME IS x AS  SET TO ", "GIVE BACK ", "CALL PARENT  WITH ,,",
                           "REACTIVE WATCH REGISTER 99999999999999999999", "ELSE", "OTHERWISE WITH "}) {
    Fixture fx;
    fx.run(line);
    fx.bc.voidBody = true;
    fx.run(line);
  }
}

}  // namespace
}  // namespace stmttest
