#pragma once
// Byte-wise text helpers shared by every subsystem. The character classes are
// those of the C library's default ("C") locale, which quib never changes:
// white space is blank, tab, line feed, vertical tab, form feed and carriage
// return; upper-casing changes a-z only. Bytes of multi-byte UTF-8 characters
// are never white space and never change case.
//
// A place that needs another rule (a wire format, a lexer with its own idea
// of white space) says so beside its own code.

#include <cstddef>
#include <vector>
#include <string>
#include <string_view>

namespace quib::text {

inline bool isSpace(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
inline char upperByte(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
inline char lowerByte(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Where the quoted literal that opens at `open` (a double quote or an
// apostrophe) ends: the index of its closing quote, or text.size() when it
// never closes. A backslash takes the byte after it, whatever that is, so
// an escaped quote closes nothing; every scanner that skips literals reads
// them this way, as the tokenizer does.
inline std::size_t quotedEnd(std::string_view text, std::size_t open) {
  const char quote = text[open];
  std::size_t i = open + 1;
  while (i < text.size() && text[i] != quote) i += text[i] == '\\' ? 2 : 1;
  return i < text.size() ? i : text.size();
}

// A copy without leading and trailing white space.
std::string trim(std::string_view s);
// Copies with every ASCII letter changed; the length never changes, so a
// position found in the copy is valid in the original.
std::string toUpper(std::string_view s);
std::string toLower(std::string_view s);
// Comparisons that ignore the case of ASCII letters.
bool equalsCI(std::string_view a, std::string_view b);
// Inline: it runs for most lines and phrases of a program against literal
// words, whose lengths the compiler then knows.
inline bool startsWithCI(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (upperByte(text[i]) != upperByte(prefix[i])) return false;
  return true;
}
// Edits that turn one word into the other, case ignored: letters added,
// dropped, changed, or two neighbours swapped.
std::size_t editsBetween(std::string_view a, std::string_view b);
// The word of `words` that `word` most likely misspells, compared without
// regard to case: at most one edit away (a letter added, dropped, changed,
// or two neighbours swapped), two for words of six letters or more. Empty
// when none is that close; the first of equally close words wins.
std::string closestWord(std::string_view word, const std::vector<std::string_view> &words);

}  // namespace quib::text

namespace quib {

// Text for the inside of a C string literal: backslash, double quote and
// every control byte escaped, so any text gives a valid literal.
std::string escapeCString(std::string_view s);

}  // namespace quib
