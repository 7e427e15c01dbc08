// The shared text helpers (quib/text.h).
#include <algorithm>
#include "quib/text.h"

namespace quib::text {

// Trims, changes case, compares and escapes text byte by byte, and finds the known word nearest to
// a misspelt one. closestWord scores each candidate with editsBetween, which ignores case. The
// string results are new copies, so they do not depend on the lifetime of the views passed in.
std::string trim(std::string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && isSpace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && isSpace(static_cast<unsigned char>(s[e - 1]))) --e;
  return std::string(s.substr(b, e - b));
}

std::string toUpper(std::string_view s) {
  std::string out(s);
  for (char &c : out) c = upperByte(c);
  return out;
}

std::string toLower(std::string_view s) {
  std::string out(s);
  for (char &c : out) c = lowerByte(c);
  return out;
}

bool equalsCI(std::string_view a, std::string_view b) {
  // Equal sizes turn the prefix test into a whole-word match.
  return a.size() == b.size() && startsWithCI(a, b);
}


}  // namespace quib::text

namespace quib::text {

// Words are short (keywords), so the whole table is cheap; a long word is
// never close to one.
size_t editsBetween(std::string_view a, std::string_view b) {
  constexpr size_t kLongest = 32;
  // Keeps the indices inside the table; 32 is also far above the one or two edits closestWord
  // allows.
  if (a.size() > kLongest || b.size() > kLongest) return kLongest;
  size_t d[kLongest + 1][kLongest + 1];
  for (size_t i = 0; i <= a.size(); i++) d[i][0] = i;
  for (size_t j = 0; j <= b.size(); j++) d[0][j] = j;
  for (size_t i = 1; i <= a.size(); i++) {
    for (size_t j = 1; j <= b.size(); j++) {
      const bool same = upperByte(a[i - 1]) == upperByte(b[j - 1]);
      size_t best = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (same ? 0 : 1)});
      // Two swapped neighbours count as one edit, not two: SPAEK to SPEAK costs 1.
      if (i > 1 && j > 1 && upperByte(a[i - 1]) == upperByte(b[j - 2]) && upperByte(a[i - 2]) == upperByte(b[j - 1]))
        best = std::min(best, d[i - 2][j - 2] + 1);
      d[i][j] = best;
    }
  }
  return d[a.size()][b.size()];
}

std::string closestWord(std::string_view word, const std::vector<std::string_view> &words) {
  const size_t allowed = word.size() >= 6 ? 2 : 1;
  std::string_view best;
  // Starting one above the allowance rejects words too far off, leaving the result empty; the
  // strict comparison below keeps the earliest word on a tie.
  size_t bestEdits = allowed + 1;
  for (std::string_view w : words) {
    const size_t edits = editsBetween(word, w);
    if (edits < bestEdits) {
      best = w;
      bestEdits = edits;
    }
  }
  return std::string(best);
}

}  // namespace quib::text

namespace quib {

std::string escapeCString(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 8);
  // Unsigned, so UTF-8 bytes from 0x80 up fail the control-character test and pass through
  // unchanged.
  for (unsigned char c : s) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          // Octal, always three digits, so a following digit cannot extend it
          // (a hex escape would swallow following hex digits).
          out += '\\';
          // Top two bits, then three and three: byte 27 gives the digits 0, 3, 3.
          out += static_cast<char>('0' + ((c >> 6) & 7));
          out += static_cast<char>('0' + ((c >> 3) & 7));
          out += static_cast<char>('0' + (c & 7));
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out;
}

}  // namespace quib
