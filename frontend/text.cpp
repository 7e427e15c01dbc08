// The shared text helpers (quib/text.h).
#include "quib/text.h"

namespace quib::text {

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
  return a.size() == b.size() && startsWithCI(a, b);
}

bool startsWithCI(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (upperByte(text[i]) != upperByte(prefix[i])) return false;
  return true;
}

}  // namespace quib::text

namespace quib {

std::string escapeCString(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 8);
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
