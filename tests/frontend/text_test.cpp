// The shared text helpers: one class of white space and one case fold for
// every subsystem, bytes of multi-byte UTF-8 characters left alone.
#include <gtest/gtest.h>

#include <string>

#include "quib/text.h"

using namespace quib;

namespace {

TEST(Text, WhiteSpaceIsTheCLocaleClass) {
  // The six C-locale blanks, and the bytes next to them or easily taken
  // for white space: control bytes, DEL, the bytes of NEL and no-break space.
  const struct {
    unsigned char byte;
    bool space;
  } cases[] = {
      {' ', true},   {'\t', true},  {'\n', true}, {'\v', true}, {'\f', true},  {'\r', true},
      {0x00, false}, {0x08, false}, {0x0E, false}, {0x1C, false}, {0x1F, false}, {'!', false},
      {'_', false},  {0x7F, false}, {0x85, false}, {0xA0, false}, {0xFF, false},
  };
  for (const auto &c : cases) EXPECT_EQ(text::isSpace(c.byte), c.space) << int(c.byte);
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
  // The ends of each letter range and the bytes just outside them, which
  // differ from a letter by the case bit; and bytes past ASCII.
  const struct {
    unsigned char byte, upper, lower;
  } bytes[] = {
      {'a', 'A', 'a'}, {'z', 'Z', 'z'}, {'A', 'A', 'a'}, {'Z', 'Z', 'z'}, {'m', 'M', 'm'},
      {'`', '`', '`'}, {'{', '{', '{'}, {'@', '@', '@'}, {'[', '[', '['}, {'0', '0', '0'},
      {0xE1, 0xE1, 0xE1}, {0xC1, 0xC1, 0xC1}, {0xFF, 0xFF, 0xFF}, {0x00, 0x00, 0x00},
  };
  for (const auto &b : bytes) {
    EXPECT_EQ(static_cast<unsigned char>(text::upperByte(static_cast<char>(b.byte))), b.upper) << int(b.byte);
    EXPECT_EQ(static_cast<unsigned char>(text::lowerByte(static_cast<char>(b.byte))), b.lower) << int(b.byte);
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
