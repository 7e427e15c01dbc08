#pragma once
// Byte-wise text helpers of the front end. Character classes are the ASCII
// ones (quib/text.h): bytes of multi-byte UTF-8 characters are never letters,
// digits or white space, and upper-casing changes a-z only.

#include <cstddef>
#include <string>
#include <string_view>

#include "quib/text.h"

namespace quib::fe {

using text::isSpace;
inline bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }
inline bool isAlpha(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool isWordChar(unsigned char c) { return isAlpha(c) || isDigit(c) || c == '_'; }
// The front end's names for the shared helpers.
inline constexpr auto &upper = text::upperByte;
inline constexpr auto &toUpperCopy = text::toUpper;
inline constexpr auto &trimCopy = text::trim;
inline constexpr auto &startsCI = text::startsWithCI;

// Trims, then drops a trailing " DO" (any case) and trims again.
inline void stripDo(std::string &s) {
  s = trimCopy(s);
  if (s.size() >= 3 && toUpperCopy(s.substr(s.size() - 3)) == " DO") s = trimCopy(s.substr(0, s.size() - 3));
}

// Number of triple quotes, counted left to right as the line splitter pairs
// them; an odd count leaves a multi-line run open.
inline std::size_t countTripleQuotes(const std::string &t) {
  std::size_t n = 0;
  for (std::size_t at = t.find("\"\"\""); at != std::string::npos; at = t.find("\"\"\"", at + 3)) ++n;
  return n;
}

}  // namespace quib::fe
