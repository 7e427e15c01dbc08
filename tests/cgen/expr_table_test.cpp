// Every phrase table compiles to its exact C text, type and first error; the
// C text of every error-free case compiles with a real C compiler.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

#include "expr_fixture.h"

namespace quib::build::testing {
namespace {

std::string withLine(const std::string &message) {
  return message.empty() ? "" : "Build error on line " + std::to_string(kLine) + ": " + message;
}

// The state is passed by reference because the outcome is split: the code and type come back in
// the Expr, while error and failed are left in bc for the caller to read.
Expr compileCase(const ExprCase &c, BC &bc) {
  return c.legacy ? bc.exprLegacy(c.phrase, kLine) : bc.expr(c.phrase, kLine);
}

// Runs the first table with the given name and returns. The name must match the table's own name
// exactly, and a name that matches nothing is reported as a failure instead of passing with no
// cases run.
void runTable(const char *name) {
  for (const ExprTable &table : exprTables()) {
    if (std::string(table.name) != name) continue;
    for (const ExprCase &c : table.cases) {
      SCOPED_TRACE(std::string("phrase: ") + c.phrase);
      // A fresh state per case keeps errors and any other changes made while compiling out of the
      // following cases.
      BC bc = fixtureBC(c.ctx);
      Expr e = compileCase(c, bc);
      EXPECT_EQ(e.code, c.code);
      EXPECT_EQ(tyName(e.ty), c.type);
      EXPECT_EQ(bc.error, withLine(c.error));
      // The flag is checked apart from the text, so a failure without a message, or a message
      // without the flag, is caught too.
      EXPECT_EQ(bc.failed, *c.error != '\0');
    }
    return;
  }
  ADD_FAILURE() << "no table " << name;
}

TEST(ExprTable, Entry) { runTable("entry"); }
TEST(ExprTable, SameOnEveryPath) { runTable("same on every path"); }
TEST(ExprTable, FixedAndMetricPhrases) { runTable("fixed and metric phrases"); }
TEST(ExprTable, OperandPhrases) { runTable("operand phrases"); }
TEST(ExprTable, CallsAndObjects) { runTable("calls and objects"); }
TEST(ExprTable, CollectionsAndLogic) { runTable("collections and logic"); }
TEST(ExprTable, ComparisonsAndArithmetic) { runTable("comparisons and arithmetic"); }
TEST(ExprTable, Primary) { runTable("primary"); }

// Every message the expression compiler can give appears in some table.
TEST(ExprTable, EveryMessageIsCovered) {
  // These are fragments, matched anywhere in an expected error, because the full messages embed
  // names and types from the phrase. Entries such as 'nobody' or 'nope' therefore depend on the
  // phrases used in the tables.
  const char *const messages[] = {
      "' expects 2 arguments but got ", "' expects 1 argument but got ",
      "' has an unknown type — use AS NUMBER/TEXT/FLAG/JSON or a blueprint name",
      "' argument '", "THE NODE ID OF needs a reactive cell — not '",
      "THE DEP COUNT OF needs a reactive cell", "THE SUB COUNT OF needs a reactive cell",
      "THE WHY ROOT OF needs a reactive cell", "THE WHY DEPTH OF needs a reactive cell",
      "THE TIMELINE STEP WAVE AT wants NUMBER", "Unknown function '",
      "httpServe needs: ASK httpServe WITH server, handler, maxConn",
      "httpServeForever needs: ASK httpServeForever WITH server, handler", " server wants SERVER but got ",
      " handler 'nobody' — define THIS IS FUNCTION nobody WITH req AS REQUEST",
      " handler must take one REQUEST argument", "httpServe maxConn wants NUMBER",
      "ASK TO needs a blueprint instance — got ", "Unknown method '", "Unknown blueprint '",
      "ITEM … OF wants NUMBER", "ITEM … OF wants LIST", "ITEM … OF takes the index right after ITEM — write ","HOW MANY IN needs a LIST or MAP — got ",
      "GET … FROM wants MAP", "HAS KEY … IN wants MAP",
      "IF … THEN … OTHERWISE needs a FLAG, NUMBER, or INTEGER condition",
      "IF … THEN … OTHERWISE wants NUMBER",
      "TEXT only supports EQUALS / IS NOT comparisons in Build for now",
      "Can only compare NUMBER, INTEGER, or FLAG values here (got ", "Cannot compare ",
      "Arithmetic wants NUMBER or INTEGER", "Unknown native helper '",
      "SELF only works inside a METHOD or WHEN BORN", "No field 'nope' on blueprint ",
      "' is PRIVATE/SECRET on ", "' is outside int64 range", "No field 'age' on Dog",
      "I don't know '", "NOT needs a FLAG, NUMBER, or INTEGER value — got ",
  };
  // This collects the errors the tables expect, without compiling anything; that the compiler
  // really gives them is checked by runTable. Error-free cases add one empty string, which
  // contains none of the fragments.
  std::set<std::string> errors;
  for (const ExprTable &table : exprTables())
    for (const ExprCase &c : table.cases) errors.insert(c.error);
  for (const char *m : messages) {
    bool found = false;
    for (const std::string &e : errors) found = found || e.find(m) != std::string::npos;
    EXPECT_TRUE(found) << "no table case gives: " << m;
  }
}

// ---------------------------------------------------------------------------
// The C text of every error-free case, in a unit of its own, is valid C.

// Declarations a generated unit would hold for the fixture's program.
std::string unitPrelude(const BC &bc) {
  // The order matters to C: all typedefs come first so that struct bodies and prototypes can name
  // any blueprint, then the bodies, the prototypes and last the reactive cell ids.
  std::ostringstream c;
  c << "#include \"quib_rt_stub.h\"\n";
  for (const std::string &b : bc.blueprintOrder) c << "typedef struct " << cIdent(b) << " " << cIdent(b) << ";\n";
  for (const std::string &b : bc.blueprintOrder) {
    c << "struct " << cIdent(b) << " {";
    for (const Field &f : bc.flatFields(b)) c << " " << cTy(f.ty) << " " << BC::fname(f) << ";";
    // The extra member keeps a blueprint without fields from becoming an empty struct, which
    // standard C does not allow.
    c << " int _quib_pad; };\n";
  }
  // Every parameter brings its own leading comma, so the text can follow the arena or self
  // parameter directly, and an empty list adds nothing.
  auto params = [](const std::vector<Param> &ps) {
    std::string s;
    for (const Param &p : ps) s += ", " + cTy(p.ty) + " " + cIdent(p.name);
    return s;
  };
  for (const std::string &b : bc.blueprintOrder) {
    const BP &bp = bc.blueprints.at(b);
    const Method *born = bc.constructorOf(b);
    c << cIdent(b) << " *" << cIdent(b) << "_new(QuibArena *arena" << (born ? params(born->params) : "")
      << ");\n";
    for (const Method &m : bp.methods)
      if (!m.isBorn)
        c << "void " << cIdent(b) << "_" << cIdent(m.name) << "(QuibArena *arena, " << cIdent(b)
          << " *self" << params(m.params) << ");\n";
  }
  for (const auto &[name, fn] : bc.functions) {
    if (fn.foreign) {
      // Foreign functions take no arena, so the first two characters, the leading comma and blank,
      // are cut off. An empty list must become void instead: substr(2) would throw on an empty
      // string, and empty parentheses would leave C11 unable to check the arguments.
      std::string ps = params(fn.params);
      c << cTy(fn.ret) << " " << cIdent(name) << "(" << (ps.empty() ? "void" : ps.substr(2)) << ");\n";
    } else {
      c << cTy(fn.ret) << " " << cIdent(name) << "(QuibArena *arena" << params(fn.params) << ");\n";
    }
    // A function whose single parameter is a request also gets a wrapper prototype, so generated
    // code can refer to the wrapper by name.
    if (fn.params.size() == 1 && fn.params[0].ty.name == "__HttpReq")
      c << "void quib_http_wrap_" << cIdent(name) << "(QuibHttpRequest *req);\n";
  }
  c << "static QuibRxGraph *_quib_rx;\n";
  for (const auto &[cell, on] : bc.rxCells) c << "static QuibRxId _quib_rx_id_" << cIdent(cell) << ";\n";
  return c.str();
}

// Wraps one compiled expression in a function of its own. The number keeps function names unique
// within the unit, and self is a parameter only when the context has a current blueprint.
std::string caseFunction(const BC &bc, std::size_t n, const Expr &e) {
  std::ostringstream c;
  c << "void quib_case_" << n << "(QuibArena *arena";
  if (!bc.currentBlueprint.empty()) c << ", " << cIdent(bc.currentBlueprint) << " *self";
  c << ") {\n";
  // The fixture's variables become initialised locals, so the expression can name them; the void
  // cast marks each as used.
  for (const auto &[name, ty] : bc.vars)
    c << "  " << cTy(ty) << " " << cIdent(name) << " = " << defaultLocalInit(ty) << "; (void)"
      << cIdent(name) << ";\n";
  // An expression of type NOTHING has no value to store, so it stands as a statement. Any other is
  // assigned to a variable of its reported type, which lets the C compiler check the code against
  // that type.
  if (e.ty.kind == Ty::NOTHING)
    c << "  " << e.code << ";\n";
  else
    c << "  " << cTy(e.ty) << " quib_v = " << e.code << "; (void)quib_v;\n";
  c << "}\n";
  return c.str();
}

// Runs `cc -fsyntax-only` over a unit; "" when it compiles, else the
// diagnostics.
std::string cDiagnostics(const std::string &unit, const char *stem) {
  const std::string dir = QUIB_BINARY_DIR;
  const std::string path = dir + "/" + stem + ".c", log = dir + "/" + stem + ".log";
  // The temporary stream closes at the end of this statement, so the file is complete before cc
  // reads it.
  std::ofstream(path) << unit;
  // Checking syntax only means nothing is linked, so prototypes without bodies are enough. The
  // -Werror options matter because a compiler may otherwise just warn about these mismatches and
  // still exit with 0.
  const std::string cmd = "cc -std=gnu11 -fsyntax-only -Werror=implicit-function-declaration "
                          "-Werror=int-conversion -Werror=incompatible-pointer-types -I" +
                          std::string(QUIB_SOURCE_DIR) + "/tests/cgen/stub " + path + " >" + log +
                          " 2>&1";
  if (std::system(cmd.c_str()) == 0) return "";
  std::ifstream in(log);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A failure that wrote nothing to the log still needs a non-empty result, since the empty string
  // means success.
  return text.empty() ? "cc failed" : text;
}

TEST(ExprTable, EveryCompiledTextIsValidC) {
  if (std::system("cc --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no C compiler";
  std::ostringstream unit;
  // One prelude serves all contexts, so the blueprints, functions and cells used by any case must
  // be present in the Main fixture.
  unit << unitPrelude(fixtureBC(Ctx::Main));
  std::size_t n = 0;
  for (const ExprTable &table : exprTables()) {
    for (const ExprCase &c : table.cases) {
      if (*c.error) continue;
      BC bc = fixtureBC(c.ctx);
      Expr e = compileCase(c, bc);
      // A case that fails unexpectedly is only skipped here; runTable is where the mismatch is
      // reported.
      if (bc.failed) continue;
      unit << "/* " << n << ": " << esc(c.phrase) << " */\n" << caseFunction(bc, n, e);
      ++n;
    }
  }
  // Without a lower bound, empty tables would give a unit that compiles and proves nothing.
  ASSERT_GT(n, 100u);
  EXPECT_EQ(cDiagnostics(unit.str(), "expr_cases_check"), "");
}

// Operands of every type joined by every operator, two at a time: whatever
// compiles without a Build error must be C that compiles, whichever path
// took it.
TEST(ExprTable, MixedPhrasesGiveValidCOrABuildError) {
  if (std::system("cc --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no C compiler";
  // Twenty operands on each side of eight operators give 20 * 8 * 20 = 3200 phrases.
  const char *const operands[] = {"a", "x", "s", "done", "xs", "\"q\"", "3", "2.5", "THE CLOCK",
                                  "score", "title", "count", "HOW MANY IN xs", "ITEM 1 OF xs",
                                  "ASK greet", "ASK add2 WITH a, x", "NOT done", "c.value",
                                  "ASK c TO reset", "THE EPOCH"};
  const char *const ops[] = {" ADD ", " SUBTRACT ", " MULTIPLIED BY ", " DIVIDED BY ", " EQUALS ",
                             " IS NOT ", " IS LESS THAN ", " AND "};
  std::ostringstream unit;
  unit << unitPrelude(fixtureBC(Ctx::Main));
  std::size_t n = 0, failed = 0;
  for (const char *l : operands) {
    for (const char *op : ops) {
      for (const char *r : operands) {
        const std::string phrase = std::string(l) + op + r;
        BC bc = fixtureBC();
        Expr e = bc.expr(phrase, kLine);
        if (bc.failed) {
          ++failed;
          continue;
        }
        // The counter moves only for phrases that compiled, so it numbers the functions and also
        // counts the successes.
        unit << "/* " << esc(phrase) << " */\n" << caseFunction(bc, n++, e);
      }
    }
  }
  // Both bounds are needed: a compiler that rejected nearly everything would leave little C to
  // check, and one that accepted nearly everything would no longer be exercising the Build errors.
  EXPECT_GT(n, 500u);
  EXPECT_GT(failed, 100u);
  EXPECT_EQ(cDiagnostics(unit.str(), "expr_mixed_check"), "");
}

}  // namespace
}  // namespace quib::build::testing
