// FMT's guard: the canonical text must keep every comment and every word of
// a name, a number or a text of the source (keywords may change case and
// spelling). A source it cannot keep is refused, naming the first line that
// would change.
#include <map>
#include <utility>

#include "quib/frontend.h"
#include "text_ci.h"

namespace quib {
namespace {

bool isWordByte(unsigned char c) { return fe::isWordChar(c); }

// Runs of letters/underscores, of digits and of bytes above 127, keywords
// left out.
void splitWords(const std::string &text, std::vector<std::string> &into) {
  auto cls = [](unsigned char c) { return c >= 0x80 ? 3 : fe::isDigit(c) ? 1 : isWordByte(c) ? 2 : 0; };
  for (std::size_t i = 0; i < text.size();) {
    const int k = cls((unsigned char)text[i]);
    std::size_t j = i + 1;
    while (j < text.size() && cls((unsigned char)text[j]) == k) j++;
    const std::string w = text.substr(i, j - i);
    if (k != 0 && !formatterKeywords().count(fe::toUpperCopy(w))) into.push_back(w);
    i = j;
  }
}

// Where a line's comment begins: the first "//" outside a double-quoted
// text; npos when it has none.
std::size_t commentStart(const std::string &line) {
  bool quoted = false;
  for (std::size_t i = 0; i < line.size(); i++) {
    if (quoted && line[i] == '\\') {
      i++;
    } else if (line[i] == '"') {
      quoted = !quoted;
    } else if (!quoted && line.compare(i, 2, "//") == 0) {
      return i;
    }
  }
  return std::string::npos;
}

// What one line holds that formatting must keep: its comment and the words
// of its names, numbers and texts (texts with their escapes resolved).
std::vector<std::string> keptOf(const std::string &raw) {
  std::vector<std::string> out;
  std::string t = fe::trimCopy(raw);
  const std::size_t comment = commentStart(t);
  if (comment != std::string::npos) {
    out.push_back(fe::trimCopy(t.substr(comment)));
    t = fe::trimCopy(t.substr(0, comment));
  }
  for (const Token &tok : tokenizeExpr(t))
    if (tok.kind == TokKind::Word || tok.kind == TokKind::Number || tok.kind == TokKind::String)
      splitWords(tok.text, out);
  return out;
}

std::vector<std::string> lines(const std::string &text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '\n') {
      out.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

}  // namespace

CheckedFormat formatQuibChecked(const std::string &source) { return checkFormatted(source, formatQuibSource(source)); }

CheckedFormat checkFormatted(const std::string &source, std::string formatted) {
  CheckedFormat r;
  r.text = std::move(formatted);
  std::map<std::string, long> left;
  for (const std::string &l : lines(r.text))
    for (std::string &w : keptOf(l)) ++left[w];
  const std::vector<std::string> src = lines(source);
  for (std::size_t n = 0; n < src.size(); ++n) {
    for (const std::string &w : keptOf(src[n])) {
      if (--left[w] >= 0) continue;
      r.ok = false;
      r.line = uint32_t(n + 1);
      r.error = "line " + std::to_string(n + 1) + " cannot be formatted without changing what it says: " +
                fe::trimCopy(src[n]);
      r.text.clear();
      return r;
    }
  }
  return r;
}

// Only a phrase that stops before it is whole is refused: one that closes a
// parenthesis it never opened, leaves one open at its end, or ends (or ends a
// group) on an operator word whose operand never comes. A phrase the Pratt
// parser merely stops early on (a comma, a call, a symbol) is a phrase for
// the phrase compiler, and the formatter keeps every token of it.
std::string exprCutShort(const std::string &phrase) {
  const std::vector<Token> toks = tokenizeExpr(phrase);
  int depth = 0;
  for (std::size_t i = 0; i + 1 < toks.size(); ++i) {
    const Token &t = toks[i];
    if (t.kind == TokKind::LParen) ++depth;
    if (t.kind == TokKind::RParen && --depth < 0) return "Unexpected ')' in expression";
    const Token &next = toks[i + 1];
    if (t.kind >= TokKind::Add && t.kind <= TokKind::Not &&
        (next.kind == TokKind::End || next.kind == TokKind::RParen))
      return "Unexpected token in expression '" + next.text + "'";
  }
  return depth > 0 ? "Expected ')' in expression" : "";
}

}  // namespace quib
