// Fuzz target: the conversational parser and its printers. FMT reaches its
// fixed point in one run, keeps every word that is not a keyword (names,
// numbers, texts, the words of comments, the text after OTHERWISE, ELSE or
// END on a block line), keeps every comment line in order, and every printer
// accepts whatever the parser built.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "quib/frontend.h"
#include "quib/text.h"

namespace {

// Words are runs of letters, of digits or of other non-ASCII bytes: FMT may
// set a blank between "2" and "v" (two tokens), but never splits or loses a
// run.
int byteClass(unsigned char c) {
  if (std::isdigit(c)) return 1;
  if (std::isalpha(c) || c == '_') return 2;
  return c >= 0x80 ? 3 : 0;
}

// Lines are trimmed as the front end trims them.
constexpr auto &trimmed = quib::text::trim;

std::vector<std::string> lines(const std::string &text) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at <= text.size()) {
    std::size_t nl = text.find('\n', at);
    if (nl == std::string::npos) nl = text.size();
    out.push_back(text.substr(at, nl - at));
    at = nl + 1;
  }
  return out;
}

bool isComment(const std::string &line) { return trimmed(line).rfind("//", 0) == 0; }

// The trimmed line starts with `word` as a whole word (any case).
bool startsWithWord(const std::string &line, std::string_view word) {
  if (line.size() < word.size() || (line.size() > word.size() && line[word.size()] != ' ')) return false;
  for (std::size_t i = 0; i < word.size(); ++i)
    if (quib::text::upperByte(line[i]) != word[i]) return false;
  return true;
}

// A comment line, or one that becomes a comment once the END words that
// close a block, or an else line's words, are read off its front: three
// quotes in it open no text, so a comment after END WHILE hides no later
// line.
bool opensNoText(const std::string &line) {
  static constexpr std::string_view kFront[] = {"END WHEN REACTIVE", "END WHEN",  "END IF",    "END WHILE", "END FUNCTION",
                                               "END BLUEPRINT",     "END CLASS", "OTHERWISE", "ELSE"};
  std::string t = trimmed(line);
  for (bool more = true; more;) {
    more = false;
    for (std::string_view w : kFront) {
      if (!startsWithWord(t, w)) continue;
      t = trimmed(t.substr(w.size()));
      // The DO of an else line belongs to it.
      if ((w == "OTHERWISE" || w == "ELSE") && startsWithWord(t, "DO")) t = trimmed(t.substr(2));
      more = true;
      break;
    }
  }
  return isComment(t);
}

// The lines as the parser reads them: a triple-quoted text keeps its line
// feeds, so a line of such a text that starts with "//" is no comment.
std::vector<std::string> logicalLines(const std::string &text) {
  std::vector<std::string> out;
  std::string current;
  bool inText = false;
  for (const std::string &line : lines(text)) {
    if (inText) {
      current += '\n';
    } else {
      current.clear();
    }
    const bool comment = !inText && opensNoText(line);
    current += line;
    if (!comment)
      for (std::size_t at = line.find("\"\"\""); at != std::string::npos; at = line.find("\"\"\"", at + 3)) inText = !inText;
    if (!inText) out.push_back(current);
  }
  if (inText) out.push_back(current);
  return out;
}

// The runs of letters, digits and other bytes of `text`, keywords left out.
void splitWords(const std::string &text, std::vector<std::string> &into) {
  for (std::size_t i = 0; i < text.size();) {
    const int cls = byteClass(static_cast<unsigned char>(text[i]));
    if (cls == 0) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < text.size() && byteClass(static_cast<unsigned char>(text[j])) == cls) ++j;
    std::string w = text.substr(i, j - i), upper = quib::text::toUpper(w);
    if (!quib::formatterKeywords().count(upper)) into.push_back(w);
    i = j;
  }
}

// The words of a text, keywords left out, sorted. Comment lines count (FMT
// keeps them); file markers do not (FMT drops them).
std::vector<std::string> contentWords(const std::string &text) {
  std::vector<std::string> words;
  for (const std::string &line : logicalLines(text)) {
    if (isComment(line) && quib::parseQuibFileMarker(trimmed(line))) continue;
    // The language's own tokens: a text counts with its escapes resolved
    // (FMT may write a tab as \t, and "\x" means "x").
    for (const quib::Token &t : quib::tokenizeExpr(line))
      if (t.kind == quib::TokKind::Word || t.kind == quib::TokKind::Number || t.kind == quib::TokKind::String)
        splitWords(t.text, words);
  }
  std::sort(words.begin(), words.end());
  return words;
}

std::string joined(const std::vector<std::string> &words) {
  std::string out;
  for (const std::string &w : words) out += w + " ";
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  using quib::fuzz::fail;
  const std::string src(reinterpret_cast<const char *>(data), size);
  quib::Program program = quib::parseQuib(src);
  const std::string once = quib::formatProgram(program);
  const std::string twice = quib::formatQuibSource(once);
  if (twice != once) fail("FMT is not a fixed point", once, twice);
  // The parser drops the carriage return of a CR LF line end and keeps any
  // other, as the Build compiler reads it.
  std::string plain;
  for (std::size_t i = 0; i < src.size(); i++)
    if (src[i] != '\r' || (i + 1 < src.size() && src[i + 1] != '\n')) plain += src[i];
  // The same words, no more and no fewer.
  const std::vector<std::string> in = contentWords(plain), out = contentWords(once);
  if (in != out) fail("FMT lost or added words", joined(in), joined(out));
  // Every comment line of the source, in order (a comment written after
  // the words of a block line comes out as a line of its own).
  std::vector<std::string> before, after;
  for (const std::string &line : logicalLines(plain))
    if (isComment(line) && !quib::parseQuibFileMarker(trimmed(line))) before.push_back(trimmed(line));
  for (const std::string &line : logicalLines(once))
    if (isComment(line)) after.push_back(trimmed(line));
  std::size_t k = 0;
  for (const std::string &line : after)
    if (k < before.size() && line == before[k]) ++k;
  if (k != before.size()) fail("FMT lost comments", joined(before), joined(after));
  // The other printers and the expression formatter on the first line.
  (void)quib::dumpProgram(program);
  (void)quib::flattenProgram(program);
  const std::string first = src.substr(0, src.find('\n'));
  const std::string expr = quib::formatExpr(first);
  if (quib::formatExpr(expr) != expr) fail("expression FMT is not a fixed point", expr, quib::formatExpr(expr));
  return 0;
}
