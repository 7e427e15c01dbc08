// File marker lines: "// @quib-file \"<path>\" <line>". They tie flattened
// and expanded text back to the source file and line of every statement.

#include "quib/frontend.h"
#include "text_ci.h"

namespace quib {
namespace {

constexpr const char kMarkerPrefix[] = "// @quib-file ";
constexpr std::size_t kMarkerPrefixLen = sizeof(kMarkerPrefix) - 1;  // 14
// Prefix, two quotes, a blank and one digit: nothing shorter is a marker.
constexpr std::size_t kMarkerMinLen = 18;

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string makeQuibFileMarker(const std::string &path, uint32_t line) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(kMarkerPrefixLen + path.size() + 16);  // one allocation a marker
  out += kMarkerPrefix;
  out += '"';
  for (char ch : path) {
    unsigned char c = (unsigned char)ch;
    // Control bytes are escaped so that no path can end the marker's line
    // (and so inject a line of its own into flattened text); \xHH, because
    // that is what parseQuibFileMarker reads back.
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += "\\x";
          out += kHex[c >> 4];
          out += kHex[c & 15];
        } else {
          out += ch;
        }
    }
  }
  out += "\" ";
  out += std::to_string(line);
  return out;
}

bool parseQuibFileMarker(const std::string &line, std::string *path, uint32_t *number) {
  if (line.size() < kMarkerMinLen) return false;
  if (line.compare(0, kMarkerPrefixLen, kMarkerPrefix) != 0 || line[kMarkerPrefixLen] != '"') return false;
  std::string p;
  std::size_t i = kMarkerPrefixLen + 1;
  const std::size_t n = line.size();
  bool closed = false;
  while (i < n) {
    char c = line[i];
    if (c == '\\' && i + 1 < n) {
      char e = line[i + 1];
      i += 2;
      if (e == 'n') p += '\n';
      else if (e == 'r') p += '\r';
      else if (e == 't') p += '\t';
      else if (e == 'x' && i + 1 < n && hexValue(line[i]) >= 0 && hexValue(line[i + 1]) >= 0) {
        p += char(hexValue(line[i]) * 16 + hexValue(line[i + 1]));
        i += 2;
      } else {
        p += e;
      }
      continue;
    }
    ++i;
    if (c == '"') {
      closed = true;
      break;
    }
    p += c;
  }
  if (!closed) return false;
  while (i < n && (line[i] == ' ' || line[i] == '\t')) ++i;
  if (i >= n || !fe::isDigit((unsigned char)line[i])) return false;
  uint32_t value = 0;
  while (i < n && fe::isDigit((unsigned char)line[i])) value = value * 10u + uint32_t(line[i++] - '0');
  if (value == 0) return false;
  if (path) *path = std::move(p);
  if (number) *number = value;
  return true;
}

}  // namespace quib
