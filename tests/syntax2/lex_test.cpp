// The syntax v2 lexer: tokens with their lines, and the four errors.
#include <gtest/gtest.h>

#include "quib2/lex.h"

namespace {

// Tokens in a compact form: kind letter, ":" and text when not empty, "@" line.
std::string show(const std::vector<quib2::Tok> &toks) {
  // Indexed by the numeric value of the token kind, so the letters must stand in the order of
  // TokKind; a kind added or moved there needs the same change here.
  static const char kKind[] = "ENIDFSP";
  std::string out;
  for (const quib2::Tok &t : toks) {
    if (!out.empty()) out += ' ';
    out += kKind[static_cast<int>(t.kind)];
    if (!t.text.empty()) out += ":" + t.text;
    out += "@" + std::to_string(t.line);
  }
  return out;
}

struct LexCase {
  const char *source;
  const char *tokens;  // as show() writes them
};

const LexCase kTokens[] = {
    {"", "E@1"},
    {"a\n", "I:a@1 N@1 E@2"},
    {"x\r\ny", "I:x@1 N@1 I:y@2 E@2"},
    {"a+=1", "I:a@1 P:+=@1 D:1@1 E@1"},
    {"a=>b", "I:a@1 P:=@1 P:>@1 I:b@1 E@1"},
    {"x...y", "I:x@1 P:...@1 I:y@1 E@1"},
    {"a->b", "I:a@1 P:->@1 I:b@1 E@1"},
    {"--x", "P:-@1 P:-@1 I:x@1 E@1"},
    {"a\tb", "I:a@1 I:b@1 E@1"},
    {"// note", "E@1"},
    {"x // c\ny", "I:x@1 N@1 I:y@2 E@2"},
    {"/* a\nb */ c", "I:c@2 E@2"},
    {"\"a\\\"b\"", "S:\"a\\\"b\"@1 E@1"},
    {"\"a\\\nb\" x", "S:\"a\\\nb\"@1 I:x@2 E@2"},
    {"\n\"\"\"one\ntwo\nthree\"\"\" z", "N@1 S:\"\"\"one\ntwo\nthree\"\"\"@2 I:z@4 E@4"},
    {"\"\"\"\"\"\"", "S:\"\"\"\"\"\"@1 E@1"},
    {"\"\" x", "S:\"\"@1 I:x@1 E@1"},
    {"007 3.14 12abc", "D:007@1 F:3.14@1 D:12@1 I:abc@1 E@1"},
    {"1e5 0x1F", "D:1@1 I:e5@1 D:0@1 I:x1F@1 E@1"},
    {"1. 1..5 .5 1.2.3", "D:1@1 P:.@1 D:1@1 P:..@1 D:5@1 P:.@1 D:5@1 F:1.2@1 P:.@1 D:3@1 E@1"},
    {"\"\xC3\xA9\" /* \xC3 */", "S:\"\xC3\xA9\"@1 E@1"},
    {"a/b%c", "I:a@1 P:/@1 I:b@1 P:%@1 I:c@1 E@1"},
};

TEST(Lex, TokensAndLines) {
  for (const LexCase &c : kTokens) {
    std::string err;
    uint32_t line = 0;
    auto toks = quib2::lex(c.source, &err, &line);
    EXPECT_EQ(show(toks), c.tokens) << "source: " << c.source;
    EXPECT_EQ(err, "") << "source: " << c.source;
    EXPECT_EQ(line, 0u);
  }
}

struct LexError {
  const char *source;
  const char *message;
  uint32_t line;
};

const LexError kErrors[] = {
    {"a & b", "unexpected character '&'", 1},
    {"it's", "unexpected character '''", 1},
    {"a\n\fb", "unexpected character '\f'", 2},
    {"x \xC3", "unexpected character '\xC3'", 1},
    {"/*/", "unterminated block comment", 1},
    {"/* a\nb\n", "unterminated block comment", 2},
    {"x\n\"abc\ndef\"", "unterminated string", 2},
    {"\"abc\\", "unterminated string", 1},
    {"\"a\\\nb", "unterminated string", 1},
    {"\"\"\"\"", "unterminated \"\"\" block", 1},
    {"\"\"\"ab\ncd\nef", "unterminated \"\"\" block", 3},
};

TEST(Lex, ErrorsWithLines) {
  for (const LexError &c : kErrors) {
    std::string err;
    uint32_t line = 0;
    auto toks = quib2::lex(c.source, &err, &line);
    EXPECT_EQ(err, c.message) << "source: " << c.source;
    EXPECT_EQ(line, c.line) << "source: " << c.source;
    // Stops this test here if the list is empty, since back() on an empty vector is undefined.
    ASSERT_FALSE(toks.empty());
    EXPECT_EQ(toks.back().kind, quib2::TokKind::End) << "source: " << c.source;
  }
}

TEST(Lex, ErrorStopsReadingAndNullDestinationsAreSafe) {
  auto toks = quib2::lex("a b & c d", nullptr, nullptr);
  // The tokens before the bad '&' are kept and closed with an End; c and d are never read.
  EXPECT_EQ(show(toks), "I:a@1 I:b@1 E@1");
  // Values that lex() would not produce for this source, so that a write on success shows.
  std::string err = "kept";
  uint32_t line = 9;
  quib2::lex("fine", &err, &line);  // success writes nothing
  EXPECT_EQ(err, "kept");
  EXPECT_EQ(line, 9u);
}

TEST(Lex, StringTokenKeepsLexeme) {
  auto toks = quib2::lex("\"hi\\n\"", nullptr, nullptr);
  ASSERT_EQ(toks.size(), 2u);
  // The quotes stay and the escape is not decoded: backslash and n remain two characters.
  EXPECT_EQ(toks[0].lexeme, "\"hi\\n\"");
  EXPECT_EQ(toks[0].text, toks[0].lexeme);
  auto ident = quib2::lex("x", nullptr, nullptr);
  EXPECT_EQ(ident[0].lexeme, "");
}

}  // namespace
