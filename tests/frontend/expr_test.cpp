// Expression tokens, the Pratt parser and the expression formatter.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quib/frontend.h"
#include "tree_text.h"

using namespace quib;

namespace {

// What one run of the parser yields, flattened to text and numbers so that a test can compare it
// with plain equality. An entry in errors is the line and the message joined by a colon, such as
// "7:Expected ')' in expression".
struct Parsed {
  std::string tree;
  std::size_t consumed = 0;
  std::size_t tokenCount = 0;
  std::vector<std::string> errors;
};

Parsed parse(const std::string &phrase) {
  Parsed p;
  ExprLower lower;
  // The handler writes into p by reference, so it must not be kept beyond this call; lower is a
  // local and ends with it.
  lower.error = [&](uint32_t line, const std::string &m) { p.errors.push_back(std::to_string(line) + ":" + m); };
  auto toks = tokenizeExpr(phrase);
  p.tokenCount = toks.size();
  p.tree = treeText(parseExprAst(toks, 7, lower, &p.consumed));
  return p;
}

// Writes each token as kind[text]@offset, joined by single spaces, so one string checks kinds,
// texts and positions together. The End token is included, with empty text and the phrase's length
// as its offset: "(a)" ends in End[]@3.
std::string tokensText(const std::string &phrase) {
  std::string out;
  for (const Token &t : tokenizeExpr(phrase)) {
    if (!out.empty()) out += " ";
    out += tokKindText(t.kind) + "[" + t.text + "]@" + std::to_string(t.pos);
  }
  return out;
}

}  // namespace

// Operator phrases match whole words with single blanks between them, the longest first; a doubled
// blank leaves plain words. THE gathers the words after it into one name until an operator phrase
// begins, so the lone IS in "THE user IS nice" belongs to the name. Offsets count the phrase as
// written: in "THE user  name IS EQUAL TO 3" the name is shown with one blank, yet IS stands at 15
// because both blanks count. An unclosed string runs to the end of the phrase.
TEST(Tokenizer, Table) {
  struct Case {
    const char *phrase, *want;
  } cases[] = {
      {"", "End[]@0"},
      {"x IS LESS THAN OR EQUAL TO y", "Word[x]@0 LessOrEqual[IS LESS THAN OR EQUAL TO]@2 Word[y]@27 End[]@28"},
      {"x is less than y", "Word[x]@0 Less[is less than]@2 Word[y]@15 End[]@16"},
      {"x IS  LESS THAN y", "Word[x]@0 Word[IS]@2 Word[LESS]@6 Word[THAN]@11 Word[y]@16 End[]@17"},
      {"ANDREW NOTE ADD_X", "Word[ANDREW]@0 Word[NOTE]@7 Word[ADD_X]@12 End[]@17"},
      {"a MULTIPLY BY b MULTIPLIED BY c", "Word[a]@0 Multiply[MULTIPLY BY]@2 Word[b]@14 Multiply[MULTIPLIED BY]@16 Word[c]@30 End[]@31"},
      {"THE user  name IS EQUAL TO 3", "Word[THE user name]@0 Equals[IS EQUAL TO]@15 Number[3]@27 End[]@28"},
      {"THE user IS nice", "Word[THE user IS nice]@0 End[]@16"},
      {"THE count.total", "Word[THE count]@0 Other[.]@9 Word[total]@10 End[]@15"},
      {"the x ADD 1", "Word[the x]@0 Add[ADD]@6 Number[1]@10 End[]@11"},
      {"'it\\'s'", "String[it's]@0 End[]@7"},
      {"\"abc", "String[abc]@0 End[]@4"},
      {"\"a\\nb\\t\\\\\"", "String[a\nb\t\\]@0 End[]@10"},
      {"\"x\\", "String[x\\]@0 End[]@3"},
      {".5 1.2.3 3x", "Number[.5]@0 Number[1.2.3]@3 Number[3]@9 Word[x]@10 End[]@11"},
      {"a + -b", "Word[a]@0 Other[+]@2 Other[-]@4 Word[b]@5 End[]@6"},
      {"(a)", "LParen[(]@0 Word[a]@1 RParen[)]@2 End[]@3"},
  };
  for (const Case &c : cases) EXPECT_EQ(tokensText(c.phrase), c.want) << c.phrase;
}

// "é" is two bytes in UTF-8 and each becomes a token of its own, which with End makes three.
TEST(Tokenizer, NonAsciiBytesAreOtherTokens) {
  auto toks = tokenizeExpr("é");
  ASSERT_EQ(toks.size(), 3u);
  EXPECT_EQ(toks[0].kind, TokKind::Other);
  EXPECT_EQ(toks[1].kind, TokKind::Other);
}

// Multiplication and division bind tighter than ADD, ADD tighter than comparisons and AND, and NOT
// tighter than EQUALS, so "NOT done EQUALS x" compares the negated value. Operators of equal rank
// group to the left. Where the whole phrase is read, consumed is the index of End: "a AND b ADD 1"
// has five tokens before it, hence 5.
TEST(Parser, Table) {
  struct Case {
    const char *phrase, *tree;
    std::size_t consumed;  // token index where parsing stopped
  } cases[] = {
      {"price MULTIPLIED BY count ADD 1", "Add(Multiply(price,count),1)", 5},
      {"a SUBTRACT b SUBTRACT c", "Subtract(Subtract(a,b),c)", 5},
      {"a AND b ADD 1", "And(a,Add(b,1))", 5},
      {"NOT done EQUALS x", "Equals(Not(done),x)", 4},
      {"NOT NOT x", "Not(Not(x))", 3},
      {"a ADD b IS GREATER THAN c DIVIDED BY 2", "Greater(Add(a,b),Divide(c,2))", 7},
      {"(a ADD b) MULTIPLY c", "Multiply(Group(Add(a,b)),c)", 7},
      {"\"hi\" AND THE name", "And(\"hi\",THE name)", 3},
      {"a b", "a", 1},
      {"", "0", 0},
  };
  for (const Case &c : cases) {
    Parsed p = parse(c.phrase);
    EXPECT_EQ(p.tree, c.tree) << c.phrase;
    EXPECT_EQ(p.consumed, c.consumed) << c.phrase;
    // Leftover tokens are no error: "a b" stops at index 1 in silence, and an empty phrase gives
    // 0. A caller that needs the whole phrase read has to check where parsing stopped.
    EXPECT_TRUE(p.errors.empty()) << c.phrase;
  }
}

// A missing ")" is taken as present and a missing operand becomes 0, so a tree comes back in each
// case.
TEST(Parser, ErrorsAreReportedAndRepaired) {
  Parsed open = parse("(a");
  EXPECT_EQ(open.tree, "Group(a)");
  EXPECT_EQ(open.consumed, 2u);  // the End token
  EXPECT_EQ(open.errors, std::vector<std::string>{"7:Expected ')' in expression"});

  // The offending token here is End, whose text is empty, hence the empty quotes in the message.
  Parsed dangling = parse("a ADD");
  EXPECT_EQ(dangling.tree, "Add(a,0)");
  EXPECT_EQ(dangling.errors, std::vector<std::string>{"7:Unexpected token in expression ''"});

  Parsed symbol = parse("+ a");
  EXPECT_EQ(symbol.tree, "0");
  EXPECT_EQ(symbol.errors, std::vector<std::string>{"7:Unexpected token in expression '+'"});

  // No reporter: silent, still a tree.
  std::size_t stop = 9;
  // The token vector is a temporary gone after this statement, while the tree is read on the next
  // line, so the tree must not refer back to it.
  Ast t = parseExprAst(tokenizeExpr("(("), 1, ExprLower{}, &stop);
  EXPECT_EQ(treeText(t), "Group(Group(0))");
}

TEST(Parser, EveryNodeCarriesTheLine) {
  Ast t = parseExprAst(tokenizeExpr("NOT (a ADD 1)"), 42, ExprLower{});
  // An explicit stack of pointers replaces recursion; they stay valid because the tree is not
  // changed during the walk.
  std::vector<const Ast *> todo{&t};
  while (!todo.empty()) {
    const Ast *n = todo.back();
    todo.pop_back();
    EXPECT_EQ(n->line, 42u);
    for (const Ast &k : n->kids) todo.push_back(&k);
  }
}

TEST(Parser, DeepNestingIsRejectedNotCrashing) {
  // Prefix chains, parentheses and long left-leaning chains all build deep
  // trees; none may exhaust the stack, and none counts as fully parsed.
  const std::string phrases[] = {
      [] { std::string s; for (int i = 0; i < 100000; ++i) s += "NOT "; return s + "x"; }(),
      std::string(100000, '(') + "x" + std::string(100000, ')'),
      std::string(100000, '('),
      [] { std::string s = "a"; for (int i = 0; i < 100000; ++i) s += " ADD a"; return s; }(),
      [] { std::string s = "a"; for (int i = 0; i < 50000; ++i) s += " ADD (a"; return s; }(),
  };
  for (const std::string &p : phrases) {
    std::vector<std::string> errors;
    ExprLower lower;
    lower.error = [&](uint32_t, const std::string &m) { errors.push_back(m); };
    auto toks = tokenizeExpr(p);
    std::size_t stop = 0;
    Ast t = parseExprAst(toks, 1, lower, &stop);
    // Stopping short of End is how a caller can tell rejection from a complete parse, even without
    // an error handler.
    EXPECT_NE(toks[stop].kind, TokKind::End);
    // Must be an ASSERT: front() on an empty vector is undefined.
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors.front(), "Expression is nested too deeply");
  }
  // Within the limit a long chain parses whole.
  std::string ok = "a";
  // 200 additions make 401 tokens before End and a tree leaning 200 levels to the left.
  for (int i = 0; i < 200; ++i) ok += " ADD a";
  auto toks = tokenizeExpr(ok);
  std::size_t stop = 0;
  parseExprAst(toks, 1, ExprLower{}, &stop);
  EXPECT_EQ(toks[stop].kind, TokKind::End);
}

// Blanks around operators, commas and parentheses are normalized and simple single-quoted text
// gets double quotes, while the case of operator words is kept. "x IS  LESS THAN y" stays because
// the doubled blank makes its words plain ones, and blanks between plain words are preserved.
TEST(Formatter, Table) {
  struct Case {
    const char *phrase, *want;
  } cases[] = {
      {"", ""},
      {"( a , b )", "(a, b)"},
      {"obj.field", "obj.field"},
      // Blanks next to a symbol, a quote or between plain words are part of
      // what is written to the phrase compiler and Play: such a phrase stays.
      {"obj . field", "obj . field"},
      {"+5", "+5"},
      {"\"a\" // greet", "\"a\" // greet"},
      {"'it's fine'", "'it's fine'"},
      {"\"He said \"hi\" to me\"", "\"He said \"hi\" to me\""},
      {"Hello  there", "Hello  there"},
      {"x   ADD  \"a\"", "x ADD \"a\""},
      {"f(x)", "f (x)"},
      {"x - 5", "x - 5"},
      // A minus that starts a number stays on it ("- 5" is no number); a
      // number the tokenizer reads in pieces stays as written.
      {"-5", "-5"},
      {"3 SUBTRACT -2.5", "3 SUBTRACT -2.5"},
      {"ASK f WITH -4, -.5", "ASK f WITH -4, -.5"},
      {"IF x THEN -1 OTHERWISE -2", "IF x THEN -1 OTHERWISE -2"},
      {"(-2)", "(-2)"},
      {"x -2", "x -2"},
      {"x-2", "x-2"},
      {"- 2", "- 2"},
      {"1e3 ADD 2.5E-3", "1e3 ADD 2.5E-3"},
      {"0x1.8p1", "0x1.8p1"},
      {"'hi'", "\"hi\""},
      {"\"a\\nb\"", "\"a\\nb\""},
      // A literal with an escape, a quote of the other kind or no closing
      // quote stays as written.
      {"'say \"x\" \\\\ now'", "'say \"x\" \\\\ now'"},
      {"\"tab\\there\" ADD  1", "\"tab\\there\" ADD 1"},  // spelled the same: formatted
      {"x IS  LESS THAN y", "x IS  LESS THAN y"},
      {"price   multiplied by  count", "price multiplied by count"},
      {"\"abc", "\"abc"},
      {"\"abc  ", "\"abc  "},  // blanks inside an open literal are its text
      {"a.b.c(1,2)", "a.b.c (1, 2)"},
      {"café ADD 1", "café ADD 1"},  // multi-byte characters stay whole, joined to their word
      {"x → y", "x → y"},
      {"1€", "1€"},
      {"\"\"\"two\nlines\"\"\"", "\"\"\"two\nlines\"\"\""},  // triple-quoted text kept as written
      {"  x  ", "x"},
  };
  for (const Case &c : cases) EXPECT_EQ(formatExpr(c.phrase), c.want) << c.phrase;
}

// Formatting a formatted phrase must change nothing, or text would drift with each run. The result
// is compared only with itself, so what the first pass should produce belongs in the table above.
TEST(Formatter, IsIdempotent) {
  const char *phrases[] = {"( a , b )", "f(x).y", "'it\\'s' AND \"q\\\"\"", "NOT(a)EQUALS b", "1.2.3x",
                           "THE  user   name", "a\tb\\c", "日本 語", "\"\"\"a\"\"\" b", "x -2 -3", "-(-1)",
                           "1e-3-2", "- -2"};
  for (const char *p : phrases) {
    std::string once = formatExpr(p);
    EXPECT_EQ(formatExpr(once), once) << p;
  }
}
