// Semantic tokens: a lexical colouring of every line, delta-encoded.
// Legend (its order fixes the numbers): keyword, function, variable, class,
// string, number, type, parameter; modifiers: declaration, definition.
#include <algorithm>
#include <unordered_map>

#include "lsp.h"

namespace quib::lsp {
namespace {

// These values go to the client as indexes into the legend, so reordering them changes the
// colours.
enum TokenType { kKeyword = 0, kFunction, kVariable, kClass, kString, kNumber, kType, kParameter };

struct Tok {
  int line = 0;
  std::size_t begin = 0, end = 0;  // bytes
  int type = 0;
  int modifiers = 0;
};

// The first symbol of each name, in scan order.
using FirstByName = std::unordered_map<std::string, const Symbol *>;

// The token type of a word (-1: none) and its modifiers.
int classify(const std::string &word, int line, const FirstByName &symbols, Syntax syntax, int &modifiers) {
  modifiers = 0;
  // Symbols are looked up before the keyword tables, so a declared name keeps its symbol colour
  // even if it is spelled like a keyword.
  if (auto it = symbols.find(word); it != symbols.end()) {
    const Symbol &s = *it->second;
    if (s.kind == "function") {
      // Modifiers are a bit set: 3 is bit 0 (declaration) plus bit 1 (definition), given only on
      // the line where the function symbol stands.
      if (s.line == line) modifiers = 3;
      return kFunction;
    }
    if (s.kind == "class") return kClass;
    if (s.kind == "parameter") return kParameter;
    return kVariable;
  }
  if (findKeyword(kTypeKeywords, word, syntax) >= 0) return kType;
  if (findKeyword(kStmtKeywords, word, syntax) >= 0 || findKeyword(kExprKeywords, word, syntax) >= 0) return kKeyword;
  return -1;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

Reply handleSemanticTokens(const Request &r) {
  const Document &doc = r.doc;
  const std::vector<Symbol> &scanned = scanSymbols(doc, r.options);
  // Holds pointers into `scanned`, which must stay unchanged while words are being classified.
  FirstByName symbols;
  for (const Symbol &s : scanned)
    if (!isMember(s)) symbols.emplace(s.name, &s);
  const std::vector<std::vector<Span>> spans = lexSpans(doc);
  std::vector<Tok> toks;
  for (std::size_t ln = 0; ln < doc.lines.size(); ln++) {
    const std::string &s = doc.lines[ln];
    const std::vector<Span> &own = spans[ln];
    std::size_t next = 0;
    for (std::size_t i = 0; i < s.size();) {
      while (next < own.size() && own[next].end <= i) next++;
      if (next < own.size() && own[next].begin <= i) {
        // Strings get one token per line they cover; comments are skipped without a token.
        if (own[next].kind == SpanKind::String) toks.push_back({int(ln), i, own[next].end, kString, 0});
        i = own[next].end;
        continue;
      }
      const char c = s[i];
      // A minus directly before a digit belongs to the number, so "a-1" gives the name "a" and the
      // number "-1". Digits inside a name such as "x1" never get here, as the name branch takes
      // them whole.
      if (isDigit(c) || (c == '-' && i + 1 < s.size() && isDigit(s[i + 1]))) {
        std::size_t e = i + 1;
        while (e < s.size() && (isDigit(s[e]) || s[e] == '.')) e++;
        toks.push_back({int(ln), i, e, kNumber, 0});
        i = e;
      } else if (isIdentByte(c)) {
        std::size_t e = i;
        while (e < s.size() && isIdentByte(s[e])) e++;
        int mods = 0;
        const int type = classify(s.substr(i, e - i), int(ln), symbols, doc.syntax, mods);
        if (type >= 0) toks.push_back({int(ln), i, e, type, mods});
        i = e;
      } else {
        i++;
      }
    }
  }
  // The encoding below needs ascending positions, because each token is stored relative to the one
  // before.
  std::sort(toks.begin(), toks.end(),
            [](const Tok &a, const Tok &b) { return a.line != b.line ? a.line < b.line : a.begin < b.begin; });
  // Five integers per token. Starts at (2,4), (2,10) and (3,1) are written as (2,4), (0,6) and
  // (1,1): the column is relative only within the same line.
  json data = json::array();
  int prevLine = 0;
  long prevChar = 0;
  for (const Tok &t : toks) {
    const std::string &line = doc.lines[std::size_t(t.line)];
    // Scanning works in bytes, while the protocol counts UTF-16 units by default.
    const long start = utf16Column(line, t.begin);
    const long length = utf16Column(line, t.end) - start;
    // Skipped before the previous position is updated, so the next delta still refers to a token
    // that was written.
    if (length <= 0) continue;
    data.push_back(t.line - prevLine);
    data.push_back(t.line == prevLine ? start - prevChar : start);
    data.push_back(length);
    data.push_back(t.type);
    data.push_back(t.modifiers);
    prevLine = t.line;
    prevChar = start;
  }
  return Reply(json{{"data", std::move(data)}});
}

}  // namespace quib::lsp
