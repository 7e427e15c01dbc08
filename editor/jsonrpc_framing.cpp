// Content-Length framing: one header block, then exactly that many bytes.
#include "jsonrpc_framing.h"

#include <cstdint>

namespace quib::editor {
namespace {

// Longest header line kept; the rest of a longer line is dropped unread
// into memory, so a line without '\n' cannot grow without bound.
constexpr std::size_t kMaxHeaderLine = 4096;

// One header line without its "\n" and one trailing "\r"; false at the end
// of input before any byte.
bool readHeaderLine(std::istream &in, std::string &line) {
  line.clear();
  bool any = false;
  for (int c; (c = in.get()) != std::char_traits<char>::eof();) {
    any = true;
    if (c == '\n') break;
    if (line.size() < kMaxHeaderLine) line.push_back(char(c));
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return any;
}

// Leading decimal digits of `v`; false when there are none or the number
// exceeds 32 bits unsigned.
bool parseLength(const std::string &v, std::uint64_t &n) {
  std::size_t i = 0;
  while (i < v.size() && (v[i] == ' ' || v[i] == '\t')) i++;  // a header value's blanks and tabs
  if (i >= v.size() || v[i] < '0' || v[i] > '9') return false;
  std::uint64_t x = 0;
  for (; i < v.size() && v[i] >= '0' && v[i] <= '9'; i++) {
    x = x * 10 + std::uint64_t(v[i] - '0');
    if (x > 0xFFFFFFFFull) return false;
  }
  n = x;
  return true;
}

}  // namespace

FrameStatus readFrame(std::istream &in, std::string &body) {
  body.clear();
  std::uint64_t length = 0;
  bool haveLength = false;
  std::string line;
  bool anyHeader = false;
  while (readHeaderLine(in, line)) {
    // Blank lines before a header block (a client's stray line end) are
    // skipped; the first one after a header ends the block.
    if (line.empty()) {
      if (anyHeader) break;
      continue;
    }
    anyHeader = true;
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos || line.compare(0, colon, "Content-Length") != 0) continue;
    std::uint64_t n = 0;
    if (parseLength(line.substr(colon + 1), n)) {
      length = n;
      haveLength = true;
    }
  }
  if (!haveLength || length == 0) return FrameStatus::End;
  // Read in pieces, so memory grows with the bytes that really arrive.
  const bool tooLarge = length > kMaxMessageBytes;
  char piece[65536];
  for (std::uint64_t left = length; left > 0;) {
    const std::streamsize want = std::streamsize(left < sizeof piece ? left : sizeof piece);
    in.read(piece, want);
    if (in.gcount() != want) {
      body.clear();
      return FrameStatus::End;
    }
    if (!tooLarge) body.append(piece, std::size_t(want));
    left -= std::uint64_t(want);
  }
  if (tooLarge) return FrameStatus::TooLarge;
  return FrameStatus::Message;
}

void writeFrame(std::ostream &out, const std::string &body) {
  out << "Content-Length: " << body.size() << "\r\n\r\n";
  out.write(body.data(), std::streamsize(body.size()));
  out.flush();
}

namespace {

// The code unit of a "\uXXXX" escape at `at` (the backslash); -1 when none.
long escapedUnit(const std::string &s, std::size_t at) {
  if (at + 6 > s.size() || s[at] != '\\' || s[at + 1] != 'u') return -1;
  long v = 0;
  for (std::size_t i = at + 2; i < at + 6; i++) {
    const char c = s[i];
    const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}

}  // namespace

void replaceLoneSurrogates(std::string &body) {
  for (std::size_t i = body.find('\\'); i != std::string::npos && i < body.size(); i = body.find('\\', i)) {
    const long unit = escapedUnit(body, i);
    if (unit < 0xD800 || unit > 0xDFFF) {
      i += 2;  // any other escape, "\\" included, is two bytes or more
      continue;
    }
    const long next = unit <= 0xDBFF ? escapedUnit(body, i + 6) : -1;
    if (next >= 0xDC00 && next <= 0xDFFF) {
      i += 12;  // a whole pair
      continue;
    }
    body.replace(i + 2, 4, "fffd");
    i += 6;
  }
}

}  // namespace quib::editor
