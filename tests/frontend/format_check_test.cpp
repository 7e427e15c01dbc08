// The guard between the formatter and the file it rewrites: a formatted text
// that lost or changed a name, a number, a text or a comment of the source is
// refused, naming the first source line it cannot keep. The formatter keeps
// every word today, so its faults are played here by hand-bent outputs.
#include <gtest/gtest.h>

#include <string>

#include "quib/frontend.h"

using namespace quib;

namespace {

struct Case {
  const char *what;
  const char *source;
  const char *formatted;
  uint32_t line;  // 0: the formatted text is kept
};

const Case kCases[] = {
    // Kept: keywords may change case and spelling, lines and blanks may move.
    {"keywords change case", "say total\nmy name is total set to 1\n", "SAY total\nMY NAME IS total SET TO 1\n", 0},
    {"a word moves to another line", "SAY a AND b\n", "SAY a\nAND b\n", 0},
    {"the same text", "SAY \"hi there\" // greet\n", "SAY \"hi there\" // greet\n", 0},
    {"a text's escaped quote and slashes are no comment", "SAY \"a \\\" // b\" // note\n",
     "SAY \"a \\\" // b\"  // note\n", 0},
    // Refused: the first source line whose word has no place left.
    {"a name dropped", "SAY 1\nSAY 2\nSAY total AND tax\n", "SAY 1\nSAY 2\nSAY total\n", 3},
    {"a name written once of twice", "SAY x AND x\n", "SAY x\n", 1},
    {"a name changes case", "SAY total\n", "SAY Total\n", 1},
    {"a number loses a digit", "SAY 1.50\n", "SAY 1.5\n", 1},
    {"a text loses a word", "SAY 1\nSAY \"hi there\"\n", "SAY 1\nSAY \"hi\"\n", 2},
    {"a comment dropped", "SAY 1 // note\nSAY 2\n", "SAY 1\nSAY 2\n", 1},
    {"a comment changed", "// total of the day\n", "// total of a day\n", 1},
    {"a word beyond ASCII changed", "SAY café\n", "SAY cafe\n", 1},
};

}  // namespace

TEST(FormatCheck, RefusesAFormatThatLosesAWord) {
  for (const Case &c : kCases) {
    const CheckedFormat f = checkFormatted(c.source, c.formatted);
    if (c.line == 0) {
      EXPECT_TRUE(f.ok) << c.what << ": " << f.error;
      EXPECT_EQ(f.text, c.formatted) << c.what;
      continue;
    }
    EXPECT_FALSE(f.ok) << c.what;
    EXPECT_EQ(f.line, c.line) << c.what;
    EXPECT_TRUE(f.text.empty()) << c.what;
    std::string sourceLine = c.source;
    for (uint32_t n = 1; n < c.line; ++n) sourceLine.erase(0, sourceLine.find('\n') + 1);
    sourceLine.erase(sourceLine.find('\n'));
    EXPECT_EQ(f.error, "line " + std::to_string(c.line) + " cannot be formatted without changing what it says: " +
                           sourceLine)
        << c.what;
  }
}

// The real formatter's output passes the same check unchanged.
TEST(FormatCheck, KeepsWhatTheFormatterWrites) {
  const std::string source = "say  total add 1 // running sum\nif x do\nsay \"a  b\"\nend if\n";
  const CheckedFormat f = formatQuibChecked(source);
  ASSERT_TRUE(f.ok) << f.error;
  EXPECT_EQ(f.text, formatQuibSource(source));
  EXPECT_EQ(f.text, checkFormatted(source, formatQuibSource(source)).text);
}
