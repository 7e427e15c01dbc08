// The syntax v2 parser: expression grouping, statement forms, struct bodies
// and syntax errors with their lines.
#include <gtest/gtest.h>

#include "quib2/ast.h"

namespace {

using quib2::Ex;
using quib2::ExKind;
using quib2::St;
using quib2::StKind;

// Lexes and parses one source text. A lexer error only fails the expectation here and parsing
// still goes on, so sources must lex cleanly. A parser error is not checked at all: it comes back
// in err and errLine of the result, and callers have to look at them.
quib2::Program parseText(const std::string &src) {
  std::string err;
  uint32_t line = 0;
  auto toks = quib2::lex(src, &err, &line);
  EXPECT_EQ(err, "") << src;
  return quib2::parse(toks);
}

// A tree as text: binary and unary nodes in parentheses, "#" before truth
// values, calls, members and indexes as written.
std::string show(const Ex &e) {
  // Joins the children from index `from` on with commas. A call passes 0, since its callee is in
  // text and its kids are the arguments. A method call passes 1 to skip the receiver: a.b(1, 2)
  // has kids a, 1, 2 and gives "1, 2".
  auto list = [&](size_t from) {
    std::string s;
    for (size_t i = from; i < e.kids.size(); i++) s += (i > from ? ", " : "") + show(e.kids[i]);
    return s;
  };
  switch (e.kind) {
    // The mark tells a truth value from a name spelled like one: `true` shows as "#true", while
    // `True` parses as a plain name and shows without it.
    case ExKind::Bool: return "#" + e.text;
    case ExKind::Unary: return "(" + e.text + show(e.kids[0]) + ")";
    case ExKind::Binary: return "(" + show(e.kids[0]) + " " + e.text + " " + show(e.kids[1]) + ")";
    case ExKind::Call: return e.text + "(" + list(0) + ")";
    case ExKind::MethodCall: return show(e.kids[0]) + "." + e.text + "(" + list(1) + ")";
    case ExKind::Index: return show(e.kids[0]) + "[" + show(e.kids[1]) + "]";
    case ExKind::Member: return show(e.kids[0]) + "." + e.text;
    case ExKind::ListLit: return "[" + list(0) + "]";
    case ExKind::MapLit: {
      std::string s;
      // Keys and values alternate in kids, so the loop steps by two: {k: 1, "s": 2} has four kids.
      // Testing i + 1 keeps a key without a value from reading past the end.
      for (size_t i = 0; i + 1 < e.kids.size(); i += 2)
        s += (i ? ", " : "") + show(e.kids[i]) + ": " + show(e.kids[i + 1]);
      return "{" + s + "}";
    }
    // Names, numbers and strings show their source text. A string literal keeps its quotes and
    // backslashes there, so it is compared still escaped.
    default: return e.text;
  }
}

// The expected tree is in the notation of show(), where the parentheses come from the tree and not
// from the source.
struct ExprCase {
  const char *source;
  const char *tree;
};

// In "1 + 2 * 3" the product is the inner node, giving (1 + (2 * 3)), while equal operators group
// to the left, as in ((a - b) - c). Suffixes bind before a prefix operator, so -a.b(c) negates the
// call's result. Parentheses in the source leave no node: (f)(x) shows as f(x). A line break after
// an operator, or inside the brackets of a call or list, does not end the expression.
const ExprCase kExprs[] = {
    {"1 + 2 * 3", "(1 + (2 * 3))"},
    {"a - b - c", "((a - b) - c)"},
    {"a || b && c", "(a || (b && c))"},
    {"!a == b", "((!a) == b)"},
    {"a - -b", "(a - (-b))"},
    {"a < b < c", "((a < b) < c)"},
    {"x +\n1", "(x + 1)"},
    {"-5", "(-5)"},
    {"!!x", "(!(!x))"},
    {"-a.b(c)", "(-a.b(c))"},
    {"!xs[0]", "(!xs[0])"},
    {"[]", "[]"},
    {"{}", "{}"},
    {"f()", "f()"},
    {"f(\n)", "f()"},
    {"[\n1,\n2\n]", "[1, 2]"},
    {"f(a,\n b)", "f(a, b)"},
    {"(f)(x)", "f(x)"},
    {"a.b", "a.b"},
    {"a.b()", "a.b()"},
    {"a.b(1, 2)", "a.b(1, 2)"},
    {"a.b.c(1)[2]", "a.b.c(1)[2]"},
    {"\"s\".len()", "\"s\".len()"},
    {"[1, 2][0]", "[1, 2][0]"},
    {"true == false", "(#true == #false)"},
    {"(True)", "True"},
    {"{k: 1, \"s\": 2}", "{k: 1, \"s\": 2}"},
    {"\"a\\\"b\"", "\"a\\\"b\""},
    {"a % b >= c", "((a % b) >= c)"},
};

TEST(ParseExpr, Grouping) {
  for (const ExprCase &c : kExprs) {
    auto prog = parseText(c.source);
    ASSERT_EQ(prog.err, "") << c.source;
    // Guards the access to body[0] below. Only the first statement is compared, so text left over
    // that parses as a second statement would go unnoticed here.
    ASSERT_GE(prog.body.size(), 1u) << c.source;
    EXPECT_EQ(show(prog.body[0].expr), c.tree) << c.source;
  }
}

TEST(ParseExpr, OperatorOnNextLineEndsExpression) {
  // The line break ends "f(x)"; "+ 1" then starts a statement, and "+" is no
  // prefix operator.
  auto prog = parseText("f(x)\n+ 1");
  EXPECT_EQ(prog.err, "unexpected '+' in expression");
  EXPECT_EQ(prog.errLine, 2u);
  // The statement completed before the error stays in the body, so callers must test err and not
  // whether the body is empty.
  ASSERT_EQ(prog.body.size(), 1u);
  EXPECT_EQ(show(prog.body[0].expr), "f(x)");
}

TEST(ParseExpr, CallEndsBeforeSecondParen) {
  // f(x)(y): the call ends before the second "(", which then begins a
  // parenthesised expression statement of its own.
  auto prog = parseText("f(x)(y)");
  ASSERT_EQ(prog.err, "");
  ASSERT_EQ(prog.body.size(), 2u);
  EXPECT_EQ(show(prog.body[0].expr), "f(x)");
  EXPECT_EQ(show(prog.body[1].expr), "y");
}

// The message is compared whole, so rewording one in the parser means changing its row here. Lines
// count from 1.
struct ErrorCase {
  const char *source;
  const char *message;
  uint32_t line;
};

const ErrorCase kErrors[] = {
    // Expressions.
    {"+5", "unexpected '+' in expression", 1},
    {"[1, 2,]", "unexpected ']' in expression", 1},
    {"f(a,)", "unexpected ')' in expression", 1},
    {"fn f(a,) {}", "expected an identifier but found ')'", 1},
    {"fn f(a = 1) {}", "expected ')' but found '='", 1},
    {"a.\nb", "expected an identifier but found ''", 1},
    {"a.(b)", "expected an identifier but found '('", 1},
    {"x = (1 +", "unexpected '' in expression", 1},
    {"x = 1\ny = (1 +\n", "unexpected '' in expression", 3},
    {"a == ==", "unexpected '==' in expression", 1},
    {"m = {k\n: 1}", "expected ':' but found ''", 1},
    {"m = {k:\n1}", "unexpected '' in expression", 1},
    {"x = (1", "expected ')' but found ''", 1},
    // Statements.
    {"if x\n{ }", "expected '{' but found ''", 1},
    {"if x { } else\nif y { }", "expected '{' but found ''", 1},
    {"while x {\n  y = 1\n", "unexpected end of file — missing '}': the '{' on line 1 is never closed", 1},
    {"fn f() {\n  if x {\n    y = 1\n}\n", "unexpected end of file — missing '}': the '{' on line 1 is never closed", 1},
    {"fn f() {\n  y = 1\n}\nwhile x {\n  y = 2\n", "unexpected end of file — missing '}': the '{' on line 4 is never closed", 4},
    {"test = 1", "test needs a name string", 1},
    {"watch = 1", "expected an identifier but found '='", 1},
    {"for i of xs { }", "expected `in` in for loop", 1},
    {"watch w from s as x", "`as` needs a string SQL", 1},
    {"watch w where 3", "`where` needs a string predicate", 1},
    {"raw x", "`raw` needs a string (prefer \"\"\"…\"\"\" for multi-line)", 1},
    {"try { } catch { }", "expected '(' but found '{'", 1},
    {"x = y = 1", "unexpected '=' in expression", 1},
    {"}", "'}' closes no block — there is no '{' open before it", 1},
    {"fn f() {\n  return", "unexpected '' in expression", 2},
    {"derived d 1", "expected '=' but found '1'", 1},
    // Structs.
    {"struct P {\n  x\n}", "struct field needs a type or an initialiser", 2},
    {"struct P { x }", "struct field needs a type or an initialiser", 1},
    {"struct P {\n  x: int\n  = 3\n}", "expected an identifier but found '='", 3},
    {"struct P { a: int, b: int }", "expected an identifier but found ','", 1},
    {"struct P { private: int }", "expected an identifier but found ':'", 1},
    {"struct P {\n  x: int\n", "unexpected end of file — missing '}' in struct: the '{' on line 1 is never closed", 1},
    {"struct P {\n  fn m() {\n", "unexpected end of file — missing '}': the '{' on line 2 is never closed", 2},
    {"struct P\n{ }", "expected '{' but found ''", 1},
};

TEST(Parse, ErrorsWithLines) {
  for (const ErrorCase &c : kErrors) {
    // Expectations rather than assertions, so one wrong row does not hide the results of the rows
    // after it.
    auto prog = parseText(c.source);
    EXPECT_EQ(prog.err, c.message) << c.source;
    EXPECT_EQ(prog.errLine, c.line) << c.source;
  }
}

TEST(Parse, EmptyAndSeparators) {
  auto empty = parseText("");
  EXPECT_TRUE(empty.body.empty());
  EXPECT_EQ(empty.err, "");
  EXPECT_EQ(empty.errLine, 0u);
  // Separators may repeat or be missing: the two lets share a line with nothing between them, and
  // the stray semicolons, also the one after "{", add no statements.
  auto two = parseText(";; let a = 1 let b = 2;;\nif a { ; b = 1 }");
  ASSERT_EQ(two.err, "");
  ASSERT_EQ(two.body.size(), 3u);
  EXPECT_EQ(two.body[0].kind, StKind::Let);
  EXPECT_EQ(two.body[1].kind, StKind::Let);
  EXPECT_EQ(two.body[2].body.size(), 1u);
  // "secret" and "push" only start their forms before "signal" and "watch".
  auto words = parseText("push = 1\nrequire = 2");
  ASSERT_EQ(words.err, "");
  ASSERT_EQ(words.body.size(), 2u);
  EXPECT_EQ(words.body[0].kind, StKind::Assign);
  EXPECT_EQ(words.body[1].kind, StKind::Assign);
}

// A lone word that begins a statement with more on its line is no
// statement: it is named on its own line, with the keyword it misspells or
// the syntax it belongs to. Keywords are case-sensitive ("Let" is no let).
TEST(Parse, UnknownWordAtTheStartOfAStatement) {
  // The tail used when no keyword is suggested. `secret` is itself spelled correctly, but without
  // `signal` after it there is no form for it to begin.
  const std::string elsewhere = "a statement begins with a keyword (`let`, `fn`, `if` …), a call such as "
                                "`print(…)`, or an assignment";
  // Shared by the rows with words in capitals. SAYY and NAM show that a misspelled conversational
  // line gets this advice too, instead of a suggestion for a keyword.
  const std::string conversational =
      "begins a statement of the conversational syntax, but this file is read as syntax v2 — write the line in "
      "syntax v2, or run quib with --syntax=1 to read the file as conversational";
  // err is a std::string because several rows are joined from a quoted word and one of the tails
  // above.
  const struct {
    const char *source;
    std::string err;
    uint32_t line;
  } table[] = {
      {"fn f(w: float) -> float {\n  retrun w * w\n}\n", "Unknown word 'retrun' — did you mean `return`?", 2},
      {"var i = 0\nwhlie i < 3 {\n  i += 1\n}\n", "Unknown word 'whlie' — did you mean `while`?", 2},
      {"fun area(w: float) {\n}\n", "Unknown word 'fun' — did you mean `fn`?", 1},
      {"Let x = 1", "Unknown word 'Let' — did you mean `let`?", 1},
      {"\nretrun\n", "Unknown word 'retrun' — did you mean `return`?", 2},
      {"secret x = 1", "Unknown word 'secret' at the start of a statement — " + elsewhere, 1},
      {"let x = 1\nSAY x\n", "'SAY' " + conversational, 2},
      {"SAYY \"hi\"", "'SAYY' " + conversational, 1},
      {"MY NAM IS x SET TO 1", "'MY' " + conversational, 1},
      // Not a lone word: a call, an assignment.
      {"f(1)\nx = 2\nn += 1\n", "", 0},
  };
  for (const auto &row : table) {
    // Adds the source to any failure in this round, so the expectations below need not print it
    // themselves.
    SCOPED_TRACE(row.source);
    auto p = parseText(row.source);
    EXPECT_EQ(p.err, row.err);
    EXPECT_EQ(p.errLine, row.line);
  }
}

TEST(Parse, DeclarationsAndAssignments) {
  auto p = parseText(
      "let a\nvar b: int = 2\nsignal c: str\nsecret signal d = 1\nderived e = a + 1\n"
      "a += 1\na == 1\nx.y = 3\n");
  ASSERT_EQ(p.err, "");
  ASSERT_EQ(p.body.size(), 8u);
  // A declaration without a value holds an absent expression, which must be tested with isAbsent()
  // before it is used. A missing type is an empty string.
  EXPECT_TRUE(quib2::isAbsent(p.body[0].expr));
  EXPECT_EQ(p.body[0].type, "");
  EXPECT_TRUE(p.body[1].isVar);
  EXPECT_EQ(p.body[1].type, "int");
  EXPECT_EQ(show(p.body[1].expr), "2");
  EXPECT_EQ(p.body[2].kind, StKind::Signal);
  EXPECT_EQ(p.body[3].kind, StKind::Signal);
  EXPECT_TRUE(p.body[3].isSecret);
  EXPECT_EQ(p.body[3].line, 4u);
  EXPECT_EQ(p.body[4].kind, StKind::Derived);
  EXPECT_EQ(p.body[5].kind, StKind::CompoundAssign);
  EXPECT_EQ(p.body[5].text, "+=");
  // `a == 1` is a comparison whose result is dropped, not an assignment; the `=` form is the next
  // statement.
  EXPECT_EQ(p.body[6].kind, StKind::ExprStmt);
  EXPECT_EQ(p.body[7].kind, StKind::Assign);
  // An assignment keeps its target as a tree in expr and its value in expr2, which is how a member
  // such as x.y can be a target.
  EXPECT_EQ(show(p.body[7].expr), "x.y");
  EXPECT_EQ(show(p.body[7].expr2), "3");
}

TEST(Parse, ControlFlow) {
  auto p = parseText(
      "if a { x = 1 }\nelse if b { x = 2 } else { x = 3 }\n"
      "for i in 0 .. 10 { }\nfor v in xs { }\n"
      "try { f() }\ncatch (e) { g() }\ntry { }\n"
      "fn f() { return }\nfn g(a: int, b) -> str { return a; }\nbreak\n");
  ASSERT_EQ(p.err, "");
  ASSERT_EQ(p.body.size(), 8u);
  const St &chain = p.body[0];
  // `else if` has no node of its own: the second if is the only statement of the first one's
  // elseBody, and the final else belongs to that inner if. The line break before the first else
  // does not detach it.
  ASSERT_EQ(chain.elseBody.size(), 1u);
  EXPECT_EQ(chain.elseBody[0].kind, StKind::If);
  EXPECT_EQ(show(chain.elseBody[0].expr), "b");
  EXPECT_EQ(chain.elseBody[0].elseBody.size(), 1u);
  // A range loop keeps its bounds in expr and expr2. A loop over a list has only expr, so an
  // absent expr2 is what tells the two apart.
  EXPECT_EQ(show(p.body[1].expr), "0");
  EXPECT_EQ(show(p.body[1].expr2), "10");
  EXPECT_TRUE(quib2::isAbsent(p.body[2].expr2));
  // A try reuses the fields of other statements: text is the name the catch binds and elseBody is
  // the handler. Without a catch both are empty.
  EXPECT_EQ(p.body[3].text, "e");
  EXPECT_EQ(p.body[3].elseBody.size(), 1u);
  EXPECT_EQ(p.body[4].text, "");
  EXPECT_TRUE(p.body[4].elseBody.empty());
  EXPECT_TRUE(p.body[5].params.empty());
  EXPECT_EQ(p.body[5].type, "");
  // A return directly before "}" carries no value. At the end of the input it is an error instead,
  // as the row "fn f() {\n  return" shows.
  EXPECT_TRUE(quib2::isAbsent(p.body[5].body[0].expr));
  ASSERT_EQ(p.body[6].params.size(), 2u);
  // Parameters are pairs of name and type, and the type is empty when none is written.
  EXPECT_EQ(p.body[6].params[0], std::make_pair(std::string("a"), std::string("int")));
  EXPECT_EQ(p.body[6].params[1].second, "");
  EXPECT_EQ(p.body[6].type, "str");
  EXPECT_EQ(p.body[7].kind, StKind::Break);
  // A ";" between "}" and "else" ends the if; "else" then starts a
  // statement, and an else with no if before it is refused.
  auto semi = parseText("if a { };else");
  EXPECT_EQ(semi.err, "`else` needs an `if` before it — write `if … { … } else { … }`");
  ASSERT_EQ(semi.body.size(), 1u);
  EXPECT_TRUE(semi.body[0].elseBody.empty());
}

TEST(Parse, ReactiveImportRawAndWatch) {
  auto p = parseText(
      "effect { }\neffect weak on x { }\nbatch { }\narena { }\n"
      "watch w from items where \"done = 0\" for current_user\nwatch v for current_user\n"
      "push watch feed on posts every 500 ms\nimport std/files\nimport pkg:util/strings\n"
      "import \"lib/a.qb\"\nrequire login on Admin with token\nraw \"A\\\"B\\\\C\\n\"\n"
      "raw \"\"\"LINE ONE\nLINE \"TWO\" \"\"\"\ntest \"adds\" { assert 1 == 1 }\n");
  ASSERT_EQ(p.err, "");
  ASSERT_EQ(p.body.size(), 14u);
  EXPECT_EQ(p.body[0].name, "");
  // For an effect, name is the cell it watches and extra its modifier, so a bare effect leaves
  // both empty.
  EXPECT_EQ(p.body[0].extra, "");
  EXPECT_EQ(p.body[1].extra, "weak");
  EXPECT_EQ(p.body[1].name, "x");
  EXPECT_EQ(p.body[2].kind, StKind::Batch);
  EXPECT_EQ(p.body[3].kind, StKind::Arena);
  EXPECT_EQ(p.body[4].text, "items");
  // A watch has its source in text, while its other clauses are already turned into conversational
  // wording in extra. Without a `from`, as in the next statement, only extra is filled.
  EXPECT_EQ(p.body[4].extra, "WHERE \"done = 0\" FOR CURRENT USER");
  EXPECT_EQ(p.body[5].extra, "FOR CURRENT USER");
  EXPECT_EQ(p.body[6].name, "feed");
  EXPECT_EQ(p.body[6].text, "posts");
  // The leading space is part of the value here, unlike in the extra of a plain watch, so code
  // that joins the pieces must treat the two differently.
  EXPECT_EQ(p.body[6].extra, " EVERY 500 MILLISECONDS");
  EXPECT_EQ(p.body[7].text, "std/files");
  EXPECT_EQ(p.body[8].text, "pkg:util/strings");
  // A quoted path keeps its quotes and a bare one has none. Test names keep theirs as well.
  EXPECT_EQ(p.body[9].text, "\"lib/a.qb\"");
  // This form has no kind of its own: it becomes a raw statement whose text is the conversational
  // line.
  EXPECT_EQ(p.body[10].name, "__raw__");
  EXPECT_EQ(p.body[10].text, "REQUIRE LOGIN ON Admin WITH token");
  EXPECT_EQ(p.body[11].text, "A\"B\\Cn");
  // Triple quotes keep line breaks and inner quotes unchanged. The space after "TWO" separates its
  // quote from the closing three and stays in the text.
  EXPECT_EQ(p.body[12].text, "LINE ONE\nLINE \"TWO\" ");
  EXPECT_EQ(p.body[13].text, "\"adds\"");
  EXPECT_EQ(p.body[13].body[0].kind, StKind::Assert);
  // An "as" clause after "where" is not read: it begins the next statement,
  // which a lone word cannot begin.
  auto late = parseText("watch w where \"a\" as \"b\"");
  // rfind with position 0 compares only the start of the message, so the shared tail need not be
  // repeated.
  EXPECT_EQ(late.err.rfind("Unknown word 'as' at the start of a statement", 0), 0u) << late.err;
  ASSERT_EQ(late.body.size(), 1u);
  // "for" not followed by current_user ends the watch and begins a loop.
  auto loop = parseText("watch w for x in xs { }");
  ASSERT_EQ(loop.body.size(), 2u);
  EXPECT_EQ(loop.body[1].kind, StKind::For);
}

TEST(Parse, StructMembers) {
  auto p = parseText(
      "struct Dog : Animal {\n  name: str\n  age: int = 3; legs = 4 tail: bool\n"
      "  private fn secret() -> int { return 1 }\n  private init(n: str) { }\n  fn bark() { }\n"
      "  private private: int\n}\nstruct E { ;\n }\n");
  ASSERT_EQ(p.err, "");
  ASSERT_EQ(p.body.size(), 2u);
  const St &s = p.body[0];
  EXPECT_EQ(s.name, "Dog");
  EXPECT_EQ(s.text, "Animal");
  // The eight members include `legs = 4 tail: bool`, two fields with nothing between them: the
  // initialiser ends where the next field's name begins.
  ASSERT_EQ(s.body.size(), 8u);
  EXPECT_EQ(s.body[0].kind, StKind::Field);
  EXPECT_EQ(s.body[0].type, "str");
  EXPECT_EQ(show(s.body[1].expr), "3");
  // A field needs a type or an initialiser, not both. This one has only a value, so its type stays
  // empty and is not derived from the 4.
  EXPECT_EQ(s.body[2].type, "");
  EXPECT_EQ(show(s.body[2].expr), "4");
  EXPECT_EQ(s.body[3].name, "tail");
  EXPECT_EQ(s.body[4].kind, StKind::Method);
  EXPECT_TRUE(s.body[4].isPrivate);
  EXPECT_EQ(s.body[4].type, "int");
  EXPECT_EQ(s.body[4].line, 4u);
  EXPECT_EQ(s.body[5].kind, StKind::Init);
  EXPECT_TRUE(s.body[5].isPrivate);
  EXPECT_EQ(s.body[5].name, "");
  EXPECT_EQ(s.body[5].params.size(), 1u);
  EXPECT_EQ(s.body[6].type, "");
  EXPECT_FALSE(s.body[6].isPrivate);
  // The first `private` is the modifier and the second the field's name. `private: int` alone is
  // an error, since the word is read as the modifier and a name must follow.
  EXPECT_EQ(s.body[7].name, "private");
  EXPECT_TRUE(s.body[7].isPrivate);
  EXPECT_TRUE(p.body[1].body.empty());
}

TEST(Parse, FailedStatementIsDroppedEarlierOnesKept) {
  auto p = parseText("let a = 1\nlet b = 2\nlet = 3\n");
  EXPECT_EQ(p.err, "expected an identifier but found '='");
  EXPECT_EQ(p.errLine, 3u);
  // The two complete lets survive, and the third, which fails at its "=", leaves no partial
  // statement behind.
  EXPECT_EQ(p.body.size(), 2u);
}

// Deep nesting is refused with a clear message on the line where the limit
// is passed, instead of exhausting the stack.
TEST(Parse, NestingLimit) {
  struct Deep {
    std::string source;
    uint32_t line;
  };
  std::string parens = "x = " + std::string(5000, '(') + "1";
  std::string blocks;
  for (int i = 0; i < 400; i++) blocks += "if a {\n";
  std::string elseIfs = "if a { }";
  // This looks flat in the source, but each else-if sits inside the elseBody of the one before, so
  // the chain counts as nesting.
  for (int i = 0; i < 400; i++) elseIfs += " else if a { }";
  std::string unary = "x = " + std::string(100000, '!') + "a";
  std::string suffixes = "x = a";
  // Each suffix wraps the whole expression before it, which makes the tree as deep as the chain is
  // long.
  for (int i = 0; i < 100000; i++) suffixes += ".b";
  std::string lists = "\n\nx = " + std::string(3000, '[');
  const Deep cases[] = {{parens, 1}, {blocks, 257}, {elseIfs, 1}, {unary, 1}, {suffixes, 1}, {lists, 3}};
  for (const Deep &d : cases) {
    auto p = parseText(d.source);
    EXPECT_EQ(p.err, "nesting is too deep — more than 256 levels of blocks, brackets or operators");
    // The sources run to hundreds of thousands of characters, so a failure prints only the first
    // 40.
    EXPECT_EQ(p.errLine, d.line) << d.source.substr(0, 40);
  }
  // Well below the limit parses fine.
  auto ok = parseText("x = " + std::string(100, '(') + "1" + std::string(100, ')'));
  EXPECT_EQ(ok.err, "");
}

// The links of an operator chain are no nesting: a long chain parses, up to
// a bound on its length that a runaway one meets early.
TEST(Parse, OperatorChainsAreOneLevel) {
  std::string chain = "x = a";
  // Alternates two operators of the same rank, 10000 in all: far over the 256 levels of nesting
  // but under the limit of 20000 for a chain.
  for (int i = 0; i < 10000; i++) chain += i % 2 ? " + a" : " - \"b\"";
  EXPECT_EQ(parseText(chain).err, "");
  // substr(4) cuts off "x = ", so that the bare chain can stand in parentheses as an operand of
  // another operator.
  std::string grouped = "x = (" + chain.substr(4) + ") * 2";
  EXPECT_EQ(parseText(grouped).err, "");
  for (int i = 0; i < 100000; i++) chain += " + a";
  auto p = parseText("\n" + chain);
  EXPECT_EQ(p.err, "an operator chain is too long — more than 20000 operators in a row; build the value in steps "
                   "with `let`");
  EXPECT_EQ(p.errLine, 2u);
}

}  // namespace
