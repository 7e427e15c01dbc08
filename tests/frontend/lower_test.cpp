// The precedence path: screening, lowering to C and the type words.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quib/frontend.h"

using namespace quib;

namespace {

// a, b: int; s: text; done: flag; x: err; other names: num.
struct Fixture {
  std::vector<std::string> resolved;
  int errors = 0;
  ExprLower lower;
  Fixture() {
    lower.arena = "arena";
    lower.resolve = [this](const std::string &id, uint32_t) -> CExpr {
      resolved.push_back(id);
      if (id == "a" || id == "b") return {id, "int"};
      if (id == "s") return {id, "text"};
      if (id == "done") return {id, "flag"};
      if (id == "x") return {id, "err"};
      return {id, "num"};
    };
    lower.error = [this](uint32_t, const std::string &) { ++errors; };
  }
};

}  // namespace

TEST(CompileExpr, Table) {
  struct Case {
    const char *phrase, *code, *type;
  } cases[] = {
      {"a ADD b", "quib_i64_add(a, b)", "int"},
      {"a MULTIPLIED BY 2 ADD 1", "quib_i64_add(quib_i64_mul(a, 2LL), 1LL)", "int"},
      {"a SUBTRACT 1", "quib_i64_sub(a, 1LL)", "int"},
      {"a DIVIDED BY b", "(((double)(a))/((double)(b)))", "num"},
      {"1.5 ADD a", "(1.5+((double)(a)))", "num"},
      // Two INTEGERs, or an INTEGER and a whole-number literal, compare as
      // 64-bit integers; an INTEGER beside any other NUMBER as a double.
      {"a IS LESS THAN 3", "(a<3LL)", "flag"},
      {"a EQUALS b", "(a==b)", "flag"},
      {"a IS LESS THAN 3.0", "(a<3LL)", "flag"},
      {"9007199254740992.0 IS LESS THAN a", "(9007199254740992LL<a)", "flag"},
      {"a IS GREATER THAN OR EQUAL TO 2.5", "(((double)(a))>=2.5)", "flag"},
      {"a IS LESS THAN 9223372036854774784.0", "(a<9223372036854774784LL)", "flag"},
      {"a IS LESS THAN 9223372036854775808.0", "(((double)(a))<9223372036854775808.0)", "flag"},
      {"a IS LESS THAN x", "(((double)(a))<x)", "flag"},
      {"s EQUALS \"x\"", "(quib_text_eq((s),(quib_text(\"x\"))))", "flag"},
      {"s IS LESS THAN s", "(s<s)", "flag"},
      {"s AND a", "quib_text_concat_integer(arena,(s),(a))", "text"},
      {"done AND s", "quib_text_concat(arena,(((done) ? quib_text(\"true\") : quib_text(\"false\"))),(s))", "text"},
      {"s AND 1.5", "quib_text_concat(arena,(s),(quib_number_to_text(arena, 1.5)))", "text"},
      {"NOT done", "(!(done))", "flag"},
      {"(a ADD b)", "quib_i64_add(a, b)", "int"},
      {"'q\"\\\\\\n'", "quib_text(\"q\\\"\\\\\\n\")", "text"},
      {"THE TEXT WIDTH OF s", "THE TEXT WIDTH OF s", "num"},  // passes the screen as one THE-name
      {"(a", "a", "int"},                                      // a missing ")" at the end is forgiven
      {"a ADD x", "(((double)(a))+x)", "num"},                 // only the whole phrase is screened
      {"", "0LL", "int"},
      // One name is whatever the resolver says it is.
      {"a", "a", "int"},
      {"s", "s", "text"},
      {"done", "done", "flag"},
      {"total_2", "total_2", "num"},
      {"_kept", "_kept", "num"},
  };
  for (const Case &c : cases) {
    Fixture f;
    CExpr got = compileExpr(c.phrase, 3, f.lower);
    EXPECT_EQ(got.first, c.code) << c.phrase;
    EXPECT_EQ(got.second, c.type) << c.phrase;
    EXPECT_EQ(f.errors, 0) << "the precedence path reports nothing: " << c.phrase;
  }
}

TEST(CompileExpr, LegacyPhrases) {
  const char *phrases[] = {
      "f(a)", "f (a)", "a + b", "ADD a AND b", "SUBTRACT 1", "a b", "items, more", "a.b",
      "ASK f", "x", "create TASK now", "the account of s", "s AND \"x\" AND GET k FROM m",
      "1 ADD THE TEXT WIDTH OF s", "IF a", "a IF b", "NEW Dog", "ITEM 1 OF s", "THE MEASURED s",
      "READY OF job", "__quib_x", "HOW MANY s", "s HAS KEY a", "café",
      // an operator word alone is no name
      "ADD", "not", "And", "equals", "Subtract", "MULTIPLY", "divide",
  };
  for (const char *p : phrases) {
    Fixture f;
    EXPECT_EQ(compileExpr(p, 1, f.lower), (CExpr{"", "legacy"})) << p;
    EXPECT_EQ(f.errors, 0) << p;
  }
}

// The precedence path reads a phrase that isOneName accepts without tokens
// or a tree: the tokenizer must read each such phrase as that one name.
TEST(CompileExpr, OneNameIsWhatTheTokenizerReadsAsOneName) {
  const char *words[] = {"a",   "x1",  "_",        "total_2", "THE",    "the",   "ADD",    "add",
                         "AND", "and", "NOT",      "Not",     "EQUALS", "DIVIDE", "MULTIPLY", "SUBTRACT",
                         "ADDS", "Android", "NOTE", "a__b",   "__quib_x", "1a",   "a b",    "a.b",
                         "IS",  "BY",  "MULTIPLIED", "DIVIDED", "LESS", "café",  ""};
  for (const char *w : words) {
    const std::vector<Token> toks = tokenizeExpr(w);
    const bool oneWord = toks.size() == 2 && toks[0].kind == TokKind::Word && toks[0].text == w;
    if (isOneName(w)) {
      EXPECT_TRUE(oneWord) << w;
    }
    // Every other plain name is read whole too (a name with "__" may be a
    // runtime name, which the phrase compiler takes).
    if (oneWord && std::string(w).find("__") == std::string::npos) {
      EXPECT_TRUE(isOneName(w)) << w;
    }
  }
}

// The precedence path turns a prefix form away before tokenizing it: the
// test must agree with the tokenizer's first token.
TEST(CompileExpr, PrefixFormIsWhatTheTokenizerBeginsWith) {
  const char *phrases[] = {"ADD a AND b", "  SUBTRACT x AND 1", "multiplied by k", "MULTIPLY BY 2",
                           "DIVIDED BY 2", "Divide a AND b", "ADDS 1", "ADD_1 AND 2", "\"ADD\" AND x",
                           "(ADD 1 AND 2)", "1 ADD 2", "IS LESS THAN 3", "AND x", "NOT done", "", "   "};
  for (const char *p : phrases) {
    const TokKind first = tokenizeExpr(p)[0].kind;
    const bool arithmetic = first == TokKind::Add || first == TokKind::Subtract || first == TokKind::Multiply ||
                            first == TokKind::Divide;
    EXPECT_EQ(beginsWithArithmetic(p), arithmetic) << p;
    if (arithmetic) {
      Fixture f;
      EXPECT_EQ(compileExpr(p, 1, f.lower), (CExpr{"", "legacy"})) << p;
    }
  }
}

// A quoted text never changes how a phrase is read: phrase words inside a
// literal (in either quote, escaped quotes included) mark nothing.
TEST(CompileExpr, PhraseWordsInsideLiteralsMarkNothing) {
  const char *phrases[] = {
      "\"say get it\"", "s AND \" get \"", "\"did we GET it: \" AND s", "'ASK me ' AND s",
      "\"a \\\" ITEM x\" AND s", "\"IF \" AND s AND ' NEW '",
  };
  for (const char *p : phrases) {
    Fixture f;
    CExpr got = compileExpr(p, 1, f.lower);
    EXPECT_EQ(got.second, "text") << p;
  }
}

TEST(CompileExpr, ScreenRunsBeforeTheResolver) {
  Fixture f;
  compileExpr("f(a) ADD b", 1, f.lower);
  EXPECT_TRUE(f.resolved.empty());
  compileExpr("a ADD", 1, f.lower);  // a missing operand: the phrase compiler's to refuse
  EXPECT_TRUE(f.resolved.empty());
}

TEST(CompileExpr, EmptyResolverAndLegacyPassThrough) {
  ExprLower none;
  none.arena = "arena";
  EXPECT_EQ(compileExpr("a", 1, none), (CExpr{"", "legacy"}));  // leaves lower to ("0", "err")
  EXPECT_EQ(compileExpr("a ADD 1", 1, none), (CExpr{"(0+((double)(1LL)))", "num"}));  // only the top is screened
  ExprLower legacy = none;
  legacy.resolve = [](const std::string &id, uint32_t) -> CExpr { return {id, "legacy"}; };
  EXPECT_EQ(compileExpr("y", 1, legacy), (CExpr{"y", "legacy"}));
}

TEST(LowerExprAst, StructuralProblems) {
  ExprLower l;
  l.arena = "arena";
  Ast bin;
  bin.kind = AstKind::Binary;
  bin.op = TokKind::Add;
  EXPECT_EQ(lowerExprAst(bin, 1, l), (CExpr{"0", "err"}));
  Ast un;
  un.kind = AstKind::Unary;
  EXPECT_EQ(lowerExprAst(un, 1, l), (CExpr{"0", "flag"}));
  Ast group;
  group.kind = AstKind::Group;
  EXPECT_EQ(lowerExprAst(group, 1, l), (CExpr{"0", "num"}));
  Ast call;
  call.kind = AstKind::Call;
  EXPECT_EQ(lowerExprAst(call, 1, l), (CExpr{"0", "legacy"}));
  EXPECT_EQ(lowerExprAst(Ast{}, 1, l), (CExpr{"0", "err"}));
}
