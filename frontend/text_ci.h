#pragma once
// Byte-wise text helpers of the front end. Character classes are the ASCII
// ones: bytes of multi-byte UTF-8 characters are never letters, digits or
// white space, and upper-casing changes a-z only.

#include <cstddef>
#include <string>
#include <string_view>

namespace quib::fe {

inline bool isSpace(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
inline bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }
inline bool isAlpha(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool isWordChar(unsigned char c) { return isAlpha(c) || isDigit(c) || c == '_'; }
inline char upper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }

inline std::string toUpperCopy(const std::string &s) {
  std::string out = s;
  for (char &c : out) c = upper(c);
  return out;
}

inline std::string trimCopy(const std::string &s) {
  std::size_t b = 0, e = s.size();
  while (b < e && isSpace((unsigned char)s[b])) ++b;
  while (e > b && isSpace((unsigned char)s[e - 1])) --e;
  return s.substr(b, e - b);
}

// Case-insensitive "text begins with prefix" (ASCII letters only).
inline bool startsCI(const std::string &text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (upper(text[i]) != upper(prefix[i])) return false;
  return true;
}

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
