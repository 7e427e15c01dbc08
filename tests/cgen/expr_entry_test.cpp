// Expression entry: roll-back of the precedence attempt, call-argument checks,
// flattened fields, the constructor choice and the writes phrases make to BC.

#include <gtest/gtest.h>

#include "expr_fixture.h"

namespace quib::build::testing {
namespace {

TEST(ExprEntry, AnEarlierErrorStaysTheOnlyOne) {
  BC bc = fixtureBC();
  bc.fail(2, "earlier");
  Expr e = bc.expr("zz ADD 1", kLine);
  EXPECT_EQ(bc.error, "Build error on line 2: earlier");
  e = bc.expr("a ADD b", kLine);
  EXPECT_EQ(e.code, "quib_i64_add(a, b)");
  // Calls answer their placeholder once any error is recorded.
  e = bc.expr("ASK greet", kLine);
  EXPECT_EQ(e.code, "0");
}

TEST(ExprEntry, RejectedLeavesLeaveNoErrorBehind) {
  // "a b" fails the precedence parse and is plain words; "nope" is a leaf
  // the phrase compiler rejects: the leaf's error is withdrawn, and the
  // phrase compiler reports it once more for the whole phrase.
  BC bc = fixtureBC();
  Expr e = bc.expr("a b", kLine);
  EXPECT_FALSE(bc.failed);
  EXPECT_EQ(e.code, "quib_text(\"a b\")");
  e = bc.expr("1.5 ADD nope", kLine);
  EXPECT_EQ(bc.error, "Build error on line 7: I don't know 'nope' yet — declare it with MY NAME IS … "
                      "SET TO … (or AS NUMBER/INTEGER/TEXT/FLAG)");
}

TEST(ExprEntry, RunawayPhrasesFailInsteadOfOverflowing) {
  std::string phrase;
  for (int i = 0; i < 3000; ++i) phrase += "HOW MANY IN xs ADD (";
  phrase += "1" + std::string(3000, ')');
  BC bc = fixtureBC();
  Expr e = bc.expr(phrase, kLine);
  EXPECT_EQ(bc.error, "Build error on line 7: This expression nests too deeply — split it into smaller "
                      "steps with MY NAME IS … SET TO …");
  EXPECT_EQ(bc.exprDepth, 0);

  std::string fine = "1";
  for (int i = 0; i < 100; ++i) fine += " ADD HOW MANY IN xs";
  bc = fixtureBC();
  e = bc.expr(fine, kLine);
  EXPECT_FALSE(bc.failed) << bc.error;
  EXPECT_EQ(e.ty.kind, Ty::NUMBER);
}

// A chain of one operator level is one level of nesting however long, on
// either side of the precedence path's height limit, and a long one is
// written as flat C (a statement expression), not one nested call per link.
TEST(ExprEntry, LongChainsAreOneLevel) {
  struct Chain {
    const char *first, *link;
    int links;
    int32_t kind;
    const char *starts;
  };
  const Chain chains[] = {
      {"1", " ADD HOW MANY IN xs", 3000, Ty::NUMBER, "({ "},
      {"1", " ADD 2 SUBTRACT 3", 3000, Ty::INTEGER, "({ "},
      {"2", " MULTIPLIED BY HOW MANY IN xs DIVIDE 3", 500, Ty::NUMBER, "({ "},
      {"\"a\"", " AND s AND (HOW MANY IN xs)", 3000, Ty::TEXT, "({ QuibText"},
      {"\"a\"", " AND \"b\"", 3000, Ty::TEXT, "({ QuibText"},
      {"1", " ADD 1", 40, Ty::INTEGER, "quib_i64_add("},
      {"1", " ADD HOW MANY IN xs", 40, Ty::NUMBER, "((((("},
  };
  for (const Chain &c : chains) {
    std::string phrase = c.first;
    for (int i = 0; i < c.links; ++i) phrase += c.link;
    BC bc = fixtureBC();
    Expr e = bc.expr(phrase, kLine);
    EXPECT_FALSE(bc.failed) << bc.error << " in " << c.link;
    EXPECT_EQ(e.ty.kind, c.kind) << c.link;
    EXPECT_EQ(e.code.rfind(c.starts, 0), 0u) << e.code.substr(0, 80);
    EXPECT_EQ(bc.exprDepth, 0);
  }
  // An error in any link is reported.
  BC bc = fixtureBC();
  std::string phrase = "1";
  for (int i = 0; i < 1000; ++i) phrase += i == 600 ? " ADD s" : " ADD HOW MANY IN xs";
  bc.expr(phrase, kLine);
  EXPECT_EQ(bc.error, "Build error on line 7: Arithmetic wants NUMBER or INTEGER");
}

// Pieces of phrases, glued at random: no input may crash or hang, and an
// answer without an error always carries C text.
TEST(ExprEntry, OddPhrasesNeverCrash) {
  const char *const pieces[] = {
      "a", "s", "xs", "(", ")", "\"", "'", "ADD", "AND", "NOT", "IF", "THEN", "OTHERWISE",
      "ITEM", "OF", "GET", "FROM", "HAS KEY", "IN", "ASK", "TO", "WITH", ",", "NEW", "Point",
      "THE", "VALUE", "NODE ID OF", "__quib_cwd(", "__x", "SELF.", ".", "1e", "-", "99999999999999999999",
      "é", "\t", "\\", "IS NOT", "IS LESS THAN", "MULTIPLIED BY", "DIVIDE", "FETCH", "IS READY", "",
  };
  const std::size_t n = sizeof(pieces) / sizeof(pieces[0]);
  uint32_t seed = 12345;
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7fff; };
  for (int i = 0; i < 3000; ++i) {
    std::string phrase;
    const int count = 1 + next() % 9;
    for (int k = 0; k < count; ++k) phrase += std::string(pieces[next() % n]) + (next() % 3 ? " " : "");
    BC bc = fixtureBC(i % 2 ? Ctx::Counter : Ctx::Player);
    Expr e = bc.expr(phrase, kLine);
    if (!bc.failed) {
      EXPECT_FALSE(e.code.empty()) << phrase;
    }
    EXPECT_EQ(bc.exprDepth, 0);
  }
}

TEST(ExprEntry, CheckCallArgs) {
  BC bc = fixtureBC();
  const std::vector<Param> two{{"p", Ty{}}, {"q", Ty{}}}, one{{"k", Ty{}}};
  EXPECT_TRUE(bc.checkCallArgs(1, "f", two, {"1", "2", "3"}).empty());
  EXPECT_EQ(bc.error, "Build error on line 1: 'f' expects 2 arguments but got 3");
  bc = fixtureBC();
  bc.checkCallArgs(1, "f", one, {});
  EXPECT_EQ(bc.error, "Build error on line 1: 'f' expects 1 argument but got 0");
  bc = fixtureBC();
  EXPECT_TRUE(bc.checkCallArgs(1, "f", {}, {}).empty());
  EXPECT_FALSE(bc.failed);

  std::vector<Expr> args = bc.checkCallArgs(1, "f", {{"p", Ty{}}, {"k", Ty::integer()}}, {"a", "x"});
  ASSERT_EQ(args.size(), 2u);
  EXPECT_EQ(args[0].code, "((double)(a))");
  EXPECT_EQ(args[0].ty.kind, Ty::NUMBER);
  EXPECT_EQ(args[1].code, "quib_number_to_integer(x)");

  // The list stops at the first argument that fails.
  args = bc.checkCallArgs(1, "f", two, {"s", "nope"});
  EXPECT_EQ(args.size(), 1u);
  EXPECT_EQ(bc.error, "Build error on line 1: 'f' argument 'p' wants NUMBER but got TEXT");
  bc = fixtureBC();
  args = bc.checkCallArgs(1, "f", two, {"nope", "1"});
  EXPECT_TRUE(args.empty());
}

TEST(ExprEntry, FlatFieldsKeepFirstPlaceWithMostDerivedDefinition) {
  BC bc;
  auto field = [](const char *n, Ty t, const char *owner) {
    Field f;
    f.name = n;
    f.ty = t;
    f.owner = owner;
    return f;
  };
  bc.blueprints["A"] = BP{"A", "", {field("a", Ty{}, "A"), field("b", Ty{}, "A")}, {}};
  bc.blueprints["B"] = BP{"B", "A", {field("c", Ty{}, "B"), field("b", Ty::text(), "B")}, {}};
  bc.blueprints["Self"] = BP{"Self", "Self", {field("s", Ty{}, "Self")}, {}};
  std::vector<Field> fs = bc.flatFields("B");
  ASSERT_EQ(fs.size(), 3u);
  EXPECT_EQ(fs[0].name, "a");
  EXPECT_EQ(fs[1].name, "b");
  EXPECT_EQ(fs[1].owner, "B");
  EXPECT_EQ(fs[1].ty.kind, Ty::TEXT);
  EXPECT_EQ(fs[2].name, "c");
  EXPECT_TRUE(bc.flatFields("").empty());
  EXPECT_TRUE(bc.flatFields("Nobody").empty());
  EXPECT_EQ(bc.flatFields("Self").size(), 1u);  // a parent cycle ends the walk

  Field priv = field("count", Ty{}, "A");
  priv.isPrivate = true;
  EXPECT_EQ(BC::fname(priv), "_priv_count");
  EXPECT_EQ(BC::fname(field("int", Ty{}, "A")), "int_");
}

TEST(ExprEntry, ConstructorThatNewChecksAgainst) {
  BC bc = fixtureBC();
  std::string from;
  const Method *m = bc.constructorOf("Counter", &from);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(from, "Base");
  EXPECT_EQ(m->params.size(), 1u);
  m = bc.constructorOf("Kid", &from);  // its own, without parameters, wins
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(from, "Kid");
  EXPECT_TRUE(m->params.empty());
  EXPECT_EQ(bc.constructorOf("LoopA"), nullptr);
  EXPECT_EQ(bc.constructorOf("Dog"), nullptr);
  bc.blueprints["Dog"].methods = {Method{"born", {{"a", Ty{}}}, {}, {}, {}, true, 0, {}},
                                  Method{"born", {}, {}, {}, {}, false, 0, {}}};
  m = bc.constructorOf("Dog");
  ASSERT_NE(m, nullptr);
  EXPECT_TRUE(m->params.empty());  // the last constructor decides
}

TEST(ExprEntry, ReactivePhrasesSetUsesRx) {
  struct Case {
    const char *phrase;
    bool usesRx;
  } cases[] = {
      {"THE EPOCH", false},          {"THE EPOCH ADD 1", false},
      {"GRANULAR PAINTS", true},     {"THE LEAK COUNT", true},
      {"THE DEP COUNT OF THE total", true},  // also when the operand fails
      {"THE BOUNDARY TRIPPED FOR x", true},  {"THE TIMELINE STEP ID AT 1", true},
      {"THE WEAK VALUE OF x", true},  {"THE NODE ID OF score", true},
      {"score", false},
  };
  for (const Case &c : cases) {
    BC bc = fixtureBC();
    bc.expr(c.phrase, kLine);
    EXPECT_EQ(bc.usesRx, c.usesRx) << c.phrase;
  }
}

TEST(ExprEntry, HttpServingRecordsItsHandlerOnce) {
  BC bc = fixtureBC();
  bc.expr("ASK httpServeForever WITH srv, handle", kLine);
  bc.expr("ASK httpServe WITH srv, handle, 4", kLine);
  EXPECT_TRUE(bc.needsThreads);
  EXPECT_EQ(bc.routeHandlers, std::vector<std::string>{"handle"});

  BC bad = fixtureBC();
  bad.expr("ASK httpServe WITH srv, badHandler, 1", kLine);
  EXPECT_FALSE(bad.needsThreads);
  EXPECT_TRUE(bad.routeHandlers.empty());
}

}  // namespace
}  // namespace quib::build::testing
