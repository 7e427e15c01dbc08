// The shared text helpers: one class of white space and one case fold for
// every subsystem, bytes of multi-byte UTF-8 characters left alone.
#include <gtest/gtest.h>

#include <string>

#include "quib/text.h"

using namespace quib;

namespace {

TEST(Text, WhiteSpaceIsTheCLocaleClass) {
  for (int c = 0; c < 256; ++c) {
    const bool want = c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
    EXPECT_EQ(text::isSpace(static_cast<unsigned char>(c)), want) << c;
  }
}

TEST(Text, Trim) {
  const struct {
    std::string in, want;
  } cases[] = {
      {"", ""},
      {"   ", ""},
      {" \t\n\v\f\r", ""},
      {"\va b\f", "a b"},
      {"\r\nEND IF\t ", "END IF"},
      {"x", "x"},
      {"\xC2\xA0x\xC2\xA0", "\xC2\xA0x\xC2\xA0"},  // a no-break space is no white space
      {" \x85 ", "\x85"},
      {std::string(" a\0b ", 5), std::string("a\0b", 3)},
  };
  for (const auto &c : cases) EXPECT_EQ(text::trim(c.in), c.want) << c.in;
}

TEST(Text, CaseFoldChangesAsciiLettersOnly) {
  const std::string in = "azAZ09_@[`{ \xC3\xA9\xC3\x89\xFF";
  EXPECT_EQ(text::toUpper(in), "AZAZ09_@[`{ \xC3\xA9\xC3\x89\xFF");
  EXPECT_EQ(text::toLower(in), "azaz09_@[`{ \xC3\xA9\xC3\x89\xFF");
  EXPECT_EQ(text::toUpper(""), "");
  for (int c = 0; c < 256; ++c) {
    const char b = static_cast<char>(c);
    EXPECT_EQ(text::upperByte(b), c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : b) << c;
    EXPECT_EQ(text::lowerByte(b), c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : b) << c;
  }
}

TEST(Text, CaseInsensitiveCompare) {
  const struct {
    std::string text, prefix;
    bool starts, equals;
  } cases[] = {
      {"End If", "END IF", true, true},
      {"end iffy", "END IF", true, false},
      {"END", "END IF", false, false},  // shorter than the prefix
      {"", "", true, true},
      {"x", "", true, false},
      {"\xC3\xA9", "\xC3\x89", false, false},  // é and É differ: no UTF-8 folding
      {"[", "{", false, false},                // bytes 32 apart that are no letters
      {"@x", "`X", false, false},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(text::startsWithCI(c.text, c.prefix), c.starts) << c.text << " / " << c.prefix;
    EXPECT_EQ(text::equalsCI(c.text, c.prefix), c.equals) << c.text << " / " << c.prefix;
  }
}

TEST(Text, CStringEscape) {
  const struct {
    std::string in, want;
  } cases[] = {
      {"", ""},
      {"plain \xC3\xA9", "plain \xC3\xA9"},
      {"a\"b\\c", "a\\\"b\\\\c"},
      {"\n\t\r", "\\n\\t\\r"},
      {"\v\f", "\\013\\014"},
      {std::string("\0" "1", 2), "\\0001"},  // three octal digits: a digit after it stays a digit
      {"\x1b\x7f\x80", "\\033\\177\x80"},
  };
  for (const auto &c : cases) EXPECT_EQ(escapeCString(c.in), c.want) << c.in;
}

}  // namespace
