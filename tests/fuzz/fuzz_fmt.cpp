// Fuzz target: the conversational parser and its printers. FMT reaches its
// fixed point in one run, keeps every word that is not a keyword (names,
// numbers, texts), and every printer accepts whatever the parser built.
// With QUIB_FUZZ_CHECK_COMMENTS it also checks that every comment line
// survives, in order; with QUIB_FUZZ_CHECK_BLOCK_LINES, that the text after
// OTHERWISE, ELSE or END on a block line survives too (FMT is being taught
// both; switch them on once it keeps them).
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "quib/frontend.h"

namespace {

// Words FMT may add, drop or respell: every keyword the front end knows,
// including the long forms it rewrites to short ones and back.
const std::set<std::string> kKeywords = {
    "ADD",    "AND",      "AS",      "ASK",      "BACK",      "BACKGROUND", "BEGIN",    "BIND",   "BLUEPRINT",
    "BORN",   "BY",       "CHANGE",  "CHANGES",  "CLASS",     "COLUMN",     "DIVIDE",   "DIVIDED", "DO",
    "ELSE",   "END",      "EQUAL",   "EQUALS",   "FUNCTION",  "GIVE",       "GIVES",    "GREATER", "HAS",
    "IF",     "IMPORT",   "IS",      "LAY",      "LESS",      "MAKE",       "METHOD",   "MULTIPLIED", "MULTIPLY",
    "MY",     "NAME",     "NEW",     "NOT",      "OF",        "OR",         "OTHERWISE", "OUT",   "PAINT",
    "PAGE",   "PUSH",     "REACTIVE", "REMEMBER", "RETURNS",  "ROW",        "SAY",      "SCREEN", "SECRET",
    "SET",    "SHOUT",    "SPEAK",   "STYLE",    "SUBTRACT",  "SURE",       "THAN",     "THE",    "THIS",
    "TO",     "WATCH",    "WEAK",    "WEAR",     "WHEN",      "WHILE",      "WITH",     "YELL",
};

// Words are runs of letters, of digits or of other non-ASCII bytes: FMT may
// set a blank between "2" and "v" (two tokens), but never splits or loses a
// run.
int byteClass(unsigned char c) {
  if (std::isdigit(c)) return 1;
  if (std::isalpha(c) || c == '_') return 2;
  return c >= 0x80 ? 3 : 0;
}

std::string trimmed(const std::string &line) {
  std::size_t a = line.find_first_not_of(" \t\r\f\v");
  if (a == std::string::npos) return "";
  std::size_t b = line.find_last_not_of(" \t\r\f\v");
  return line.substr(a, b - a + 1);
}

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

bool startsWithWordCI(const std::string &line, const char *word) {
  std::string t = trimmed(line);
  std::size_t n = std::char_traits<char>::length(word);
  if (t.size() < n || (t.size() > n && byteClass(static_cast<unsigned char>(t[n])) != 0)) return false;
  for (std::size_t i = 0; i < n; ++i)
    if (std::toupper(static_cast<unsigned char>(t[i])) != word[i]) return false;
  return true;
}

bool isBlockLine(const std::string &line) {
  return startsWithWordCI(line, "OTHERWISE") || startsWithWordCI(line, "ELSE") || startsWithWordCI(line, "END");
}

// The words of a text, keywords left out, sorted: those FMT must keep, and
// those it may keep or drop (comments never count; the text after
// OTHERWISE, ELSE or END is optional unless QUIB_FUZZ_CHECK_BLOCK_LINES).
struct Words {
  std::vector<std::string> kept, optional;
};

Words contentWords(const std::string &text) {
  Words words;
  for (const std::string &line : lines(text)) {
    if (isComment(line)) continue;
#ifdef QUIB_FUZZ_CHECK_BLOCK_LINES
    std::vector<std::string> &into = words.kept;
#else
    std::vector<std::string> &into = isBlockLine(line) ? words.optional : words.kept;
#endif
    for (std::size_t i = 0; i < line.size();) {
      const int cls = byteClass(static_cast<unsigned char>(line[i]));
      if (cls == 0) {
        ++i;
        continue;
      }
      std::size_t j = i;
      while (j < line.size() && byteClass(static_cast<unsigned char>(line[j])) == cls) ++j;
      std::string w = line.substr(i, j - i), upper = w;
      for (char &c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      if (!kKeywords.count(upper)) into.push_back(w);
      i = j;
    }
  }
  std::sort(words.kept.begin(), words.kept.end());
  std::sort(words.optional.begin(), words.optional.end());
  return words;
}

// True when every word of `from` (as many times) is in `all`.
bool within(const std::vector<std::string> &from, const std::vector<std::string> &all) {
  return std::includes(all.begin(), all.end(), from.begin(), from.end());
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
#ifndef QUIB_FUZZ_CHECK_COMMENTS
  // A comment holding three double quotes opens a text run that swallows
  // the rest of the program (findings/fmt/comment-triple-quote.quib): left
  // to the comment work, so such inputs wait for that switch.
  for (const std::string &line : lines(src))
    if (isComment(line) && line.find("\"\"\"") != std::string::npos) return -1;
#endif
  quib::Program program = quib::parseQuib(src);
  const std::string once = quib::formatProgram(program);
  const std::string twice = quib::formatQuibSource(once);
  if (twice != once) fail("FMT is not a fixed point", once, twice);
  // Every word of the source is kept, and nothing is added beyond the
  // source's optional words.
  const Words in = contentWords(src);
  std::vector<std::string> out = contentWords(once).kept, allowed;
  std::merge(in.kept.begin(), in.kept.end(), in.optional.begin(), in.optional.end(), std::back_inserter(allowed));
  if (!within(in.kept, out) || !within(out, allowed)) fail("FMT lost or added words", joined(allowed), joined(out));
#ifdef QUIB_FUZZ_CHECK_COMMENTS
  std::vector<std::string> before, after;
  for (const std::string &line : lines(src))
    if (isComment(line) && !quib::parseQuibFileMarker(trimmed(line))) before.push_back(trimmed(line));
  for (const std::string &line : lines(once))
    if (isComment(line)) after.push_back(trimmed(line));
  if (before != after) fail("FMT lost comments", joined(before), joined(after));
#endif
  // The other printers and the expression formatter on the first line.
  (void)quib::dumpProgram(program);
  (void)quib::flattenProgram(program);
  const std::string first = src.substr(0, src.find('\n'));
  const std::string expr = quib::formatExpr(first);
  if (quib::formatExpr(expr) != expr) fail("expression FMT is not a fixed point", expr, quib::formatExpr(expr));
  return 0;
}
