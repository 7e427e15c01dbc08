// Documents and their text: lines, words, UTF-16 columns, the syntax rule
// and the lexical spans (strings, comments) that navigation must skip.
#include <algorithm>
#include <cctype>

#include "lsp.h"
#include "quib/frontend.h"
#include "quib2/syntax.h"

namespace quib::lsp {

// Always returns at least one line: empty text gives one empty line, and "a\r\nb\n" gives "a", "b"
// and a final "". Each '\r' is dropped wherever it stands, so byte columns count within these
// lines and not within the original text.
std::vector<std::string> splitLines(const std::string &text) {
  std::vector<std::string> lines(1);
  for (char c : text) {
    if (c == '\n')
      lines.emplace_back();
    else if (c != '\r')
      lines.back().push_back(c);
  }
  return lines;
}

bool isIdentByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Widens from byte column `col` to both sides, so a cursor just behind a word still finds it: in
// "foo bar", column 3 gives "foo". A column outside the line is clamped to it, and the result is
// empty when no identifier byte touches the position.
std::string wordAt(const std::string &line, long col, std::size_t *start) {
  std::size_t c = col < 0 ? 0 : std::min<std::size_t>(std::size_t(col), line.size());
  std::size_t b = c, e = c;
  while (b > 0 && isIdentByte(line[b - 1])) b--;
  while (e < line.size() && isIdentByte(line[e])) e++;
  if (start) *start = b;
  return line.substr(b, e - b);
}

Syntax chooseSyntax(const std::string &uri, const std::string &text) {
  // The extension decides before the text is looked at; a URI that is nothing but ".qb" does not
  // count as having one.
  if (uri.size() > 3 && uri.compare(uri.size() - 3, 3, ".qb") == 0) return Syntax::V2;
  return quib2::syntaxOfText(text) == quib2::Conversational ? Syntax::Conversational : Syntax::V2;
}

Document makeDocument(const std::string &uri, const std::string &text) {
  Document d;
  d.uri = uri;
  // Stays empty for a document that is no local file, such as an unsaved buffer under another
  // scheme.
  d.path = uriToPath(uri);
  d.text = text;
  d.lines = splitLines(text);
  d.syntax = chooseSyntax(uri, text);
  return d;
}

std::string uriToPath(const std::string &uri) {
  const std::string scheme = "file://";
  if (uri.compare(0, scheme.size(), scheme) != 0) return "";
  std::string raw = uri.substr(scheme.size());
  // "file://host/path": only the local host (empty) is a file of this machine.
  if (raw.empty() || raw[0] != '/') return "";
  std::string out;
  for (std::size_t i = 0; i < raw.size(); i++) {
    // Only a '%' with two hex digits behind it is decoded; a malformed escape such as "%zz" stays
    // in the path as it is.
    if (raw[i] == '%' && i + 2 < raw.size() && std::isxdigit((unsigned char)raw[i + 1]) &&
        std::isxdigit((unsigned char)raw[i + 2])) {
      out.push_back(char(std::stoi(raw.substr(i + 1, 2), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(raw[i]);
    }
  }
  // A decoded "%00" would cut the path short in C file functions, so such a URI yields no path.
  if (out.find('\0') != std::string::npos) return "";
  return out;
}

// Bytes of the UTF-8 sequence a lead byte starts (1 for a stray byte), and
// the UTF-16 units it stands for (2 beyond the basic plane).
static std::size_t seqBytes(unsigned char c) {
  if (c >= 0xF0 && c < 0xF8) return 4;
  if (c >= 0xE0 && c < 0xF0) return 3;
  if (c >= 0xC0 && c < 0xE0) return 2;
  return 1;
}

// Steps over whole characters until `utf16` units are used up. With a two-byte letter followed by
// a four-byte emoji, column 1 gives byte 2 and column 3 gives byte 6; column 2, inside the
// surrogate pair, also gives 6. Columns past the end give the line's size.
std::size_t byteColumn(const std::string &line, long utf16) {
  std::size_t b = 0;
  long units = 0;
  while (b < line.size() && units < utf16) {
    std::size_t n = seqBytes((unsigned char)line[b]);
    // A sequence cut off by the end of the line counts byte by byte, which keeps `b` from passing
    // the size.
    if (b + n > line.size()) n = 1;
    units += n == 4 ? 2 : 1;
    b += n;
  }
  return b;
}

// The inverse of byteColumn for offsets on a character boundary; an offset inside a character
// counts that character in full.
long utf16Column(const std::string &line, std::size_t byte) {
  long units = 0;
  for (std::size_t b = 0; b < byte && b < line.size();) {
    std::size_t n = seqBytes((unsigned char)line[b]);
    if (b + n > line.size()) n = 1;
    units += n == 4 ? 2 : 1;
    b += n;
  }
  return units;
}

// Returns one list per line, its spans half-open, in ascending order and never overlapping;
// codeRunsOnLine and the token scan rely on that order. Text left open at a line's end continues
// on the next line through the two flags, of which only one can be set in a given syntax.
std::vector<std::vector<Span>> lexSpans(const Document &doc) {
  std::vector<std::vector<Span>> out(doc.lines.size());
  const bool v2 = doc.syntax == Syntax::V2;
  bool inTriple = false, inBlock = false;  // carried from line to line
  for (std::size_t ln = 0; ln < doc.lines.size(); ln++) {
    const std::string &s = doc.lines[ln];
    std::vector<Span> &spans = out[ln];
    std::size_t i = 0;
    // In the conversational syntax only a line that starts with "//" after its blanks is a
    // comment, and not inside a triple-quoted text, where the slashes are content.
    if (!v2 && !inTriple && trimCopy(s).rfind("//", 0) == 0) {
      spans.push_back({0, s.size(), SpanKind::Comment});
      continue;
    }
    while (i < s.size()) {
      if (inTriple) {
        std::size_t close = s.find("\"\"\"", i);
        std::size_t end = close == std::string::npos ? s.size() : close + 3;
        spans.push_back({i, end, SpanKind::String});
        inTriple = close == std::string::npos;
        i = end;
      } else if (inBlock) {
        std::size_t close = s.find("*/", i);
        std::size_t end = close == std::string::npos ? s.size() : close + 2;
        spans.push_back({i, end, SpanKind::Comment});
        inBlock = close == std::string::npos;
        i = end;
      } else if (!v2 && s.compare(i, 3, "\"\"\"") == 0) {
        std::size_t close = s.find("\"\"\"", i + 3);
        std::size_t end = close == std::string::npos ? s.size() : close + 3;
        spans.push_back({i, end, SpanKind::String});
        inTriple = close == std::string::npos;
        i = end;
      } else if (s[i] == '"') {
        // A backslash takes the next byte with it, so \" does not close the string. This can carry
        // `j` past the end, hence the min below; an unclosed string stops at its line's end.
        std::size_t j = i + 1;
        while (j < s.size() && s[j] != '"') j += s[j] == '\\' ? 2 : 1;
        std::size_t end = std::min(j + 1, s.size());
        spans.push_back({i, end, SpanKind::String});
        i = end;
      } else if (v2 && s.compare(i, 2, "//") == 0) {
        spans.push_back({i, s.size(), SpanKind::Comment});
        i = s.size();
      } else if (v2 && s.compare(i, 2, "/*") == 0) {
        inBlock = true;
        std::size_t close = s.find("*/", i + 2);
        std::size_t end = close == std::string::npos ? s.size() : close + 2;
        spans.push_back({i, end, SpanKind::Comment});
        inBlock = close == std::string::npos;
        i = end;
      } else {
        i++;
      }
    }
  }
  return out;
}

// `spans` must come from lexSpans of the same document, since it is indexed by the same line
// number.
std::vector<Run> codeRunsOnLine(const Document &doc, const std::vector<std::vector<Span>> &spans, int ln,
                                const std::string &word) {
  std::vector<Run> runs;
  if (word.empty() || ln < 0 || std::size_t(ln) >= doc.lines.size()) return runs;
  const std::string &s = doc.lines[std::size_t(ln)];
  const std::vector<Span> &own = spans[std::size_t(ln)];
  std::size_t next = 0;  // index of the next span of this line
  for (std::size_t i = 0; i < s.size();) {
    while (next < own.size() && own[next].end <= i) next++;
    if (next < own.size() && own[next].begin <= i) {
      i = own[next].end;
      continue;
    }
    if (!isIdentByte(s[i])) {
      i++;
      continue;
    }
    // A word cannot run into a span, because spans starting mid-line begin with a quote or a
    // slash. Taking the whole word first means "count" is not found inside "counter".
    std::size_t e = i;
    while (e < s.size() && isIdentByte(s[e])) e++;
    if (e - i == word.size() && s.compare(i, e - i, word) == 0) runs.push_back({ln, i, e});
    i = e;
  }
  return runs;
}

std::vector<Run> codeRuns(const Document &doc, const std::vector<std::vector<Span>> &spans,
                          const std::string &word) {
  std::vector<Run> runs;
  for (std::size_t ln = 0; ln < doc.lines.size(); ln++) {
    std::vector<Run> more = codeRunsOnLine(doc, spans, int(ln), word);
    runs.insert(runs.end(), more.begin(), more.end());
  }
  return runs;
}

// The end is exclusive: for a span from 4 to 9, column 8 is inside and column 9 is not.
bool inSpan(const std::vector<std::vector<Span>> &spans, int line, std::size_t col) {
  if (line < 0 || std::size_t(line) >= spans.size()) return false;
  for (const Span &sp : spans[std::size_t(line)])
    if (sp.begin <= col && col < sp.end) return true;
  return false;
}

}  // namespace quib::lsp
