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

}  // namespace quib::editor
