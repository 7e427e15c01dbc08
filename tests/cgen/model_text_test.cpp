// Text utilities of the Build compiler.

#include <gtest/gtest.h>

#include <sstream>

#include "bc.h"

namespace quib::build {
namespace {

TEST(ModelText, TrimAndUpper) {
  EXPECT_EQ(trim(""), "");
  EXPECT_EQ(trim("  \t\r\n"), "");
  EXPECT_EQ(trim("  a b  "), "a b");
  EXPECT_EQ(trim("\xC2\xA0x\xC2\xA0"), "\xC2\xA0x\xC2\xA0");  // UTF-8 bytes are no blanks
  EXPECT_EQ(toUpper("café x"), "CAFé X");
  EXPECT_TRUE(startsWithCI("Say hello", "SAY "));
  EXPECT_FALSE(startsWithCI("SA", "SAY"));
  EXPECT_TRUE(startsWithCI("", ""));
}

TEST(ModelText, FindOutsideQuotes) {
  struct Case {
    const char *text;
    const char *needle;
    std::size_t at;
  } cases[] = {
      {"X AS \"A AS B\"", " AS ", 1},
      {"(A AS B) AS C", " AS ", 8},
      {"\"A AS B\"", " AS ", kNone},
      {"AS", " AS ", kNone},
      {"'it''s' AS x", " AS ", 7},
      {"a) AS b", " AS ", 2},  // a stray ")" never drives the depth below 0
      // A backslash in a quote escapes the byte after it, as the tokenizer
      // reads it: an escaped quote closes nothing, an escaped backslash does
      // not escape the quote after it.
      {"\"a\\\" AS b\"", " AS ", kNone},
      {"\"a\\\\\" AS b", " AS ", 5},
      {"'it\\'s' AS x", " AS ", 7},
      {"\"\\\"\" AND (ADD i AND 1)", " AND ", 4},
      {"\"x\\\" AND y", " AND ", kNone},  // the quote never closes
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(findOutsideQuotes(c.text, toUpper(c.text), c.needle), c.at);
  }
  // A bound: the match must end by it.
  EXPECT_EQ(findOutsideQuotes("A AS B AS C", "A AS B AS C", " AS ", 5), 1u);
  EXPECT_EQ(findOutsideQuotes("A AS B AS C", "A AS B AS C", " AS ", 4), kNone);
  EXPECT_EQ(findOutsideQuotes("B AS C", "B AS C", " AS ", 0), kNone);
}

TEST(ModelText, SplitArgs) {
  using V = std::vector<std::string>;
  EXPECT_EQ(splitArgs("a, \"b, c\", 'd,e'"), (V{"a", "\"b, c\"", "'d,e'"}));
  EXPECT_EQ(splitArgs(" , ,"), V{});
  EXPECT_EQ(splitArgs(""), V{});
  // Parentheses protect commas as quotes do: an inner call keeps its own.
  EXPECT_EQ(splitArgs("g(x, y)"), V{"g(x, y)"});
  EXPECT_EQ(splitArgs("(ASK g WITH a, b), c"), (V{"(ASK g WITH a, b)", "c"}));
  EXPECT_EQ(splitArgs("((a, b), (c, d)), e"), (V{"((a, b), (c, d))", "e"}));
  EXPECT_EQ(splitArgs("(a, \")\", b), c"), (V{"(a, \")\", b)", "c"}));
  EXPECT_EQ(splitArgs("a), b"), (V{"a)", "b"}));  // a stray ")" never drives the depth below 0
  EXPECT_EQ(splitArgs("(a, b"), V{"(a, b"});     // an unclosed "(" runs to the end
  EXPECT_EQ(splitArgs("a, \"open, to end"), (V{"a", "\"open, to end"}));
  EXPECT_EQ(splitArgs("\"a\\\", b\", c"), (V{"\"a\\\", b\"", "c"}));  // an escaped quote closes nothing
  EXPECT_EQ(splitArgs("'it\\'s, x', (\"\\\"\"), y"), (V{"'it\\'s, x'", "(\"\\\"\")", "y"}));
}

TEST(ModelText, StripTheDoAndParens) {
  EXPECT_EQ(stripThe("  the  total "), "total");
  EXPECT_EQ(stripThe("THEME"), "THEME");
  EXPECT_EQ(stripThe("THE THE x"), "THE x");

  struct Do {
    const char *in, *out;
  } dos[] = {
      {"WHILE n IS LESS THAN 3 DO", "WHILE n IS LESS THAN 3"},
      {"repeat do", "repeat"},
      {"UNDO", "UNDO"},
      {"WHILE x DO ", "WHILE x DO "},
      {"DO", "DO"},
  };
  for (const Do &d : dos) {
    std::string s = d.in;
    stripDo(s);
    EXPECT_EQ(s, d.out) << d.in;
  }

  struct Parens {
    const char *in, *out;
  } parens[] = {
      {"((a))", "a"},          {"(a) AND (b)", "(a) AND (b)"}, {"( \")\" )", "\")\""},
      {"(a", "(a"},            {" ( ( 2 ADD 3 ) ) ", "2 ADD 3"}, {"(\"a)", "(\"a)"},
      {"()", ""},              {"x", "x"},
      // An escaped quote closes nothing: the ")" inside stays in the text.
      {"(\"\\\")\")", "\"\\\")\""},   {"(\"\\\"\" AND (x))", "\"\\\"\" AND (x)"},
      {"(\"a\\\"", "(\"a\\\""},
  };
  for (const Parens &p : parens) EXPECT_EQ(stripOuterParens(p.in), p.out) << p.in;
}

TEST(ModelText, UnquoteText) {
  EXPECT_EQ(unquoteText("  \"a\\tb\"  "), "a\tb");
  EXPECT_EQ(unquoteText("'it''"), "it'");
  EXPECT_EQ(unquoteText("\"abc'"), "\"abc'");
  EXPECT_EQ(unquoteText("\"\""), "");
  EXPECT_EQ(unquoteText("\""), "\"");
  EXPECT_EQ(unquoteText("\"a\\\\b\\\"c\\n\""), "a\\b\"c\n");
  EXPECT_EQ(unquoteText("\"end\\\""), "end\\");  // a backslash that is last stays
}

TEST(ModelText, EscMakesValidCLiterals) {
  EXPECT_EQ(esc("a\"b\\\n"), "a\\\"b\\\\\\n");
  // Carriage return, tab and other control bytes become escapes; UTF-8 stays.
  EXPECT_EQ(esc("a\rb\tc"), "a\\rb\\tc");
  EXPECT_EQ(esc(std::string("x\x01y\x7f", 4)), "x\\001y\\177");
  EXPECT_EQ(esc(std::string("\0" "1", 2)), "\\0001");  // octal escapes never absorb a digit
  EXPECT_EQ(esc("café"), "café");
}

TEST(ModelText, CIdent) {
  struct Case {
    const char *in, *out;
  } cases[] = {
      {"", "_"},      {"2nd place", "_2nd_place"}, {"while", "while_"}, {"int", "int_"},
      {"Int", "Int"}, {"café", "caf__"},           {"a-b", "a_b"},      {"restrict", "restrict_"},
      {"false", "false_"}, {"Player.hp", "Player_hp"},
      // names of the unit's frame, the C library and the runtime
      {"exit", "exit_"}, {"arena", "arena_"}, {"quib_text", "quib_text_"}, {"_quib_rx", "_quib_rx_"},
      {"main", "main_"}, {"exits", "exits"},
      // keywords, predefines, header macros and declarations, implementation names
      {"_Bool", "_Bool_"}, {"_Atomic", "_Atomic_"}, {"linux", "linux_"}, {"unix", "unix_"}, {"EOF", "EOF_"},
      {"NULL", "NULL_"}, {"SIZE_MAX", "SIZE_MAX_"}, {"stdout", "stdout_"}, {"read", "read_"}, {"stat", "stat_"},
      {"sleep", "sleep_"}, {"div", "div_"}, {"__x", "__x_"}, {"readx", "readx"}, {"Read", "Read"},
      // a name written with the underscores of a clashing one takes one more
      {"main_", "main__"}, {"time_", "time__"}, {"time__", "time___"}, {"count_", "count_"}, {"a_", "a_"},
  };
  for (const Case &c : cases) EXPECT_EQ(cIdent(c.in), c.out) << c.in;
}

TEST(ModelText, LineScopeWritesTheResetLine) {
  std::ostringstream out;
  {
    LineScope guard(out);
    out << "  x;\n";
  }
  EXPECT_EQ(out.str(), "  x;\n#line 1 \"quib-generated.c\"\n");
  std::ostringstream quiet;
  {
    LineScope guard(quiet);
    guard.active = false;
  }
  EXPECT_EQ(quiet.str(), "");
  EXPECT_EQ(std::string("#line 1 \"quib-generated.c\"\n").size(), 27u);
}

}  // namespace
}  // namespace quib::build
