#include "dap_transport.h"

#include <cctype>

namespace quib::dap {

namespace {

// A header line longer than this is not a header a client writes.
constexpr std::size_t kMaxHeaderLine = 4096;

bool readHeaderLine(std::istream &in, std::string &line) {
  line.clear();
  for (int c; (c = in.get()) != EOF;) {
    if (c == '\n') {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return true;
    }
    if (line.size() < kMaxHeaderLine) line += static_cast<char>(c);
  }
  return false;
}

// The value of "Content-Length: N"; -1 when the line is not that header or N
// is not a number. Absurd lengths are clamped (they are skipped anyway).
long long contentLength(const std::string &line) {
  static const std::string kName = "Content-Length:";
  if (line.compare(0, kName.size(), kName) != 0) return -1;
  size_t i = kName.size();
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) i++;
  if (i == line.size() || !std::isdigit(static_cast<unsigned char>(line[i]))) return -1;
  long long n = 0;
  for (; i < line.size() && std::isdigit(static_cast<unsigned char>(line[i])); i++) {
    n = n * 10 + (line[i] - '0');
    if (n > (1LL << 50)) return 1LL << 50;
  }
  return n;
}

}  // namespace

Frame readMessage(std::istream &in, std::string &body) {
  body.clear();
  long long length = -1;
  std::string line;
  for (;;) {
    if (!readHeaderLine(in, line)) return Frame::End;
    if (line.empty()) {
      if (length >= 0) break;
      continue;  // blank lines before a header block are skipped
    }
    long long n = contentLength(line);
    if (n >= 0) length = n;
  }
  if (length == 0) return Frame::End;
  if (length > static_cast<long long>(kMaxMessageBytes)) {
    in.ignore(length);
    return in.gcount() == length ? Frame::TooLarge : Frame::End;
  }
  body.resize(static_cast<size_t>(length));
  in.read(body.data(), length);
  if (in.gcount() != length) {
    body.clear();
    return Frame::End;
  }
  return Frame::Message;
}

void writeMessage(std::ostream &out, const std::string &body) {
  out << "Content-Length: " << body.size() << "\r\n\r\n" << body;
  out.flush();
}

}  // namespace quib::dap
