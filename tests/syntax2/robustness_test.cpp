// No input may crash the lexer, parser or lowering: pseudo-random programs
// assembled from syntax v2 fragments either lower or fail with a message and
// a line (the ASan build runs the same).
#include <gtest/gtest.h>

#include <cstdint>

#include "quib2/lower.h"

namespace {

// Glues random picks from this table into 3000 sources and checks that each result is either a
// success without an error or a failure without text. Unpaired quotes, brackets and comment marks
// leave constructs open, and words without a trailing space fuse with what follows, as x and xs
// give xxs.
const char *const kFragments[] = {
    "let ", "var ", "signal ", "secret ", "derived ", "effect ", "on ", "weak ", "batch ", "watch ", "push ",
    "from ", "where ", "as ", "for ", "in ", "current_user ", "fn ", "if ", "else ", "while ", "struct ",
    "private ", "init", "try ", "catch ", "throw ", "test ", "assert ", "arena ", "break ", "return ",
    "import ", "require ", "login ", "raw ", "print", "x", "y ", "xs", "m", "self", "super", "len", "push",
    "has", "remove", "last", "0", "1.5", "\"s to b\"", "\"\"\"t\"\"\"", "true", "(", ")", "{", "}", "[", "]",
    ",", ":", ";", ".", "..", "->", "=", "+=", "-=", "*=", "+", "-", "*", "/", "%", "<", ">=", "==", "!=",
    "&&", "||", "!", "\n", "\n", " ", ": int", ": str", ": list", ": map", "/*", "*/", "//", "@", "\"",
};

TEST(Robustness, RandomProgramsNeverCrash) {
  // The seed is fixed, so each run builds the same programs, and nonzero, because this shift
  // generator would stay at 0 for ever.
  uint64_t seed = 0x9e3779b97f4a7c15ull;
  auto next = [&seed] {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    return seed;
  };
  const size_t nFragments = sizeof(kFragments) / sizeof(kFragments[0]);
  int lowered = 0;
  for (int round = 0; round < 3000; round++) {
    std::string src;
    // Gives 1 to 60 fragments, so the source is never empty.
    size_t len = 1 + next() % 60;
    for (size_t i = 0; i < len; i++) src += kFragments[next() % nFragments];
    quib2::LowerOptions opts;
    opts.file = "fuzz.qb";
    opts.markers = true;
    quib2::LowerResult r = quib2::lowerSource(src, opts);
    if (r.ok) {
      lowered++;
      EXPECT_EQ(r.error, "");
      EXPECT_EQ(r.line, 0u);
    } else {
      EXPECT_NE(r.error, "") << src;
      EXPECT_GE(r.line, 1u) << src;
      EXPECT_EQ(r.text, "");
    }
  }
  // Without one success the first branch would never have been checked.
  EXPECT_GT(lowered, 0);
}

}  // namespace
