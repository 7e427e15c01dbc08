// Build messages said in syntax v2's words: the table's patterns are passed
// over when a message lacks their fixed beginning, which must never pass
// over one that matches.
#include <gtest/gtest.h>

#include <regex>

#include "v2_wording.h"

namespace {

using quib::build::inV2Words;
using quib::build::literalPrefix;

TEST(V2Wording, LiteralPrefixStopsWhereThePatternStopsBeingPlain) {
  const struct {
    const char *pattern, *prefix;
  } rows[] = {
      {"Unknown function '(\\w+)' — define it", "Unknown function '"},
      {"(\\S+) has no value yet", ""},
      {"SELF\\.(\\S+) has no value", "SELF."},
      {"Arithmetic wants NUMBER or INTEGER", "Arithmetic wants NUMBER or INTEGER"},
      {"IF needs a FLAG \\(or NUMBER\\)", "IF needs a FLAG (or NUMBER)"},
      {"abc*d", "ab"},
      {"abc+d", "ab"},
      {"abc?d", "ab"},
      {"abc{2}d", "ab"},
      {"a\\.?b", "a"},
      {"a\\wb", "a"},
      {"a\\bb", "a"},
      {"ab.c", "ab"},
      {"ab[cd]", "ab"},
      {"^ab", ""},
      {"ab|cd", ""},
      {"x(ab|cd)", ""},
      {"caf\xc3\xa9+", "caf\xc3"},
      {"ends with \\", "ends with "},
  };
  for (const auto &row : rows) EXPECT_EQ(literalPrefix(row.pattern), row.prefix) << row.pattern;
}

// Every text a pattern matches whole begins with the pattern's prefix.
TEST(V2Wording, EveryMatchBeginsWithThePrefix) {
  const struct {
    const char *pattern, *text;
  } rows[] = {
      {"abc*d", "abd"},       {"abc*d", "abcccd"},   {"abc?d", "abd"},      {"a\\.?b", "ab"},
      {"ab|cd", "cd"},        {"x(ab|cd)", "xcd"},   {"caf\xc3\xa9+", "caf\xc3\xa9\xa9"},
      {"(\\S+) has no value yet", "it5 has no value yet"},
      {"SELF\\.(\\S+) has no value", "SELF.kid has no value"},
  };
  for (const auto &row : rows) {
    ASSERT_TRUE(std::regex_match(row.text, std::regex(row.pattern))) << row.pattern;
    EXPECT_EQ(std::string(row.text).rfind(literalPrefix(row.pattern), 0), 0u) << row.pattern << " / " << row.text;
  }
}

// Messages of the table's families come out in v2 words, whether the
// pattern that says them has a fixed beginning or opens with a group.
TEST(V2Wording, MessagesOfEachFamily) {
  const struct {
    const char *message, *v2;
  } rows[] = {
      {"it5 has no value yet — make it with NEW Item5", "it5 has no value yet — make it with `Item5(…)`"},
      {"SELF.kid has no value yet — make it with NEW P", "self.kid has no value yet — make it with `P(…)`"},
      {"Unknown function 'foo' — define it with THIS IS FUNCTION, or IMPORT it",
       "Unknown function 'foo' — define it with `fn foo(…)`, or `import` the file that has it"},
      {"Cannot compare TEXT with INTEGER", "Cannot compare str with int"},
      {"no route — define THIS IS FUNCTION show WITH req AS REQUEST", "no route — define `fn show(req: Request)`"},
      {"IF needs a FLAG (or NUMBER/INTEGER) condition — got TEXT", "`if` needs a bool (or int/float) condition — got str"},
      {"MAKE SURE failed on line 12: x", "assert failed on line 12: x"},
  };
  for (const auto &row : rows) EXPECT_EQ(inV2Words(row.message), row.v2) << row.message;
}

}  // namespace
