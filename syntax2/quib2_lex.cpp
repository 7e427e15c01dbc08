// Syntax v2 lexer: bytes to tokens. Keywords are plain identifiers (the parser
// compares their text), line breaks are tokens, literals stay as written.
#include "quib2/lex.h"

#include <cstring>

namespace quib2 {

namespace {

// Longer entries stand before every shorter entry they begin with, so the
// first match is the longest one.
const char *const kPunct[] = {
    "...", "->", "..", "==", "!=", "<=", ">=", "&&", "||", "+=", "-=", "*=", "/=", "(", ")", "{",
    "}",   "[",  "]",  ",",  ":",  ";",  ".",  "=",  "+",  "-",  "*",  "/",  "%", "<", ">", "!",
    nullptr,
};

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isIdentStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool isIdentChar(char c) { return isIdentStart(c) || isDigit(c); }

struct Lexer {
  const std::string &src;
  size_t pos = 0;
  uint32_t line = 1;
  std::vector<Tok> toks;
  std::string err;
  uint32_t errLine = 0;

  // About one token per three or four bytes of ordinary source, newlines
  // counted: reserving one per two bytes up front spares the copies of a
  // growing token vector, and the part never filled is never touched, so it
  // costs the process no memory.
  explicit Lexer(const std::string &s) : src(s) { toks.reserve(s.size() / 2 + 8); }

  // Made in its place in the vector: a token moved in would copy its texts' bytes.
  void push(TokKind kind, std::string text, uint32_t at) {
    Tok &t = toks.emplace_back();
    t.kind = kind;
    if (kind == TokKind::String) t.lexeme = text;
    t.text = std::move(text);
    t.line = at;
  }

  void fail(const std::string &message, uint32_t at) {
    err = message;
    errLine = at;
  }

  bool at(size_t i, char c) const { return i < src.size() && src[i] == c; }

  void number() {
    size_t start = pos;
    while (pos < src.size() && isDigit(src[pos])) pos++;
    TokKind kind = TokKind::Int;
    if (at(pos, '.') && pos + 1 < src.size() && isDigit(src[pos + 1])) {
      pos++;
      while (pos < src.size() && isDigit(src[pos])) pos++;
      kind = TokKind::Float;
    }
    push(kind, src.substr(start, pos - start), line);
  }

  // After "/*": the "*" of the opener never closes it.
  void blockComment() {
    size_t j = pos + 2;
    while (j + 1 < src.size()) {
      if (src[j] == '*' && src[j + 1] == '/') {
        pos = j + 2;
        return;
      }
      if (src[j] == '\n') line++;
      j++;
    }
    fail("unterminated block comment", line);
  }

  void string() {
    uint32_t startLine = line;
    if (at(pos + 1, '"') && at(pos + 2, '"')) {
      size_t j = pos + 3;
      if (src.size() - j < 3) return fail("unterminated \"\"\" block", line);
      while (j + 2 < src.size()) {
        if (src[j] == '"' && src[j + 1] == '"' && src[j + 2] == '"') {
          push(TokKind::String, src.substr(pos, j + 3 - pos), startLine);
          pos = j + 3;
          return;
        }
        if (src[j] == '\n') line++;
        j++;
      }
      return fail("unterminated \"\"\" block", line);
    }
    size_t j = pos + 1;
    while (j < src.size()) {
      char c = src[j];
      if (c == '"') {
        push(TokKind::String, src.substr(pos, j + 1 - pos), startLine);
        pos = j + 1;
        return;
      }
      if (c == '\n') return fail("unterminated string", startLine);
      if (c == '\\') {
        if (j + 1 >= src.size()) break;
        if (src[j + 1] == '\n') line++;
        j += 2;
        continue;
      }
      j++;
    }
    fail("unterminated string", startLine);
  }

  // True when the source continues with `p` at the current position.
  bool startsWith(const char *p) const {
    size_t i = pos;
    for (; *p; ++p, ++i)
      if (i >= src.size() || src[i] != *p) return false;
    return true;
  }

  void punct() {
    for (const char *const *p = kPunct; *p; ++p) {
      if ((*p)[0] != src[pos] || !startsWith(*p)) continue;
      push(TokKind::Punct, *p, line);
      pos += std::strlen(*p);
      return;
    }
    fail(std::string("unexpected character '") + src[pos] + "'", line);
  }

  void run() {
    size_t lastEnd = 0;  // where the last token ended
    while (pos < src.size() && err.empty()) {
      const size_t start = pos, count = toks.size();
      step();
      if (toks.size() == count) continue;
      toks.back().joined = count > 0 && start == lastEnd;
      lastEnd = pos;
    }
    // The parser relies on a final End token, so it is there after an error too.
    push(TokKind::End, "", line);
  }

  // One token at the current position, or blanks or a comment passed over.
  void step() {
    char c = src[pos];
    if (c == ' ' || c == '\t' || c == '\r') {  // a vertical tab or form feed is no v2 white space
      pos++;
    } else if (c == '\n') {
      push(TokKind::Newline, "", line);
      line++;
      pos++;
    } else if (c == '/' && at(pos + 1, '/')) {
      while (pos < src.size() && src[pos] != '\n') pos++;
    } else if (c == '/' && at(pos + 1, '*')) {
      blockComment();
    } else if (c == '"') {
      string();
    } else if (isDigit(c)) {
      number();
    } else if (isIdentStart(c)) {
      size_t start = pos;
      while (pos < src.size() && isIdentChar(src[pos])) pos++;
      push(TokKind::Ident, src.substr(start, pos - start), line);
    } else {
      punct();
    }
  }
};

}  // namespace

std::vector<Tok> lex(const std::string &source, std::string *error, uint32_t *line) {
  Lexer lx(source);
  lx.run();
  if (!lx.err.empty()) {
    if (error) *error = lx.err;
    if (line) *line = lx.errLine;
  }
  return std::move(lx.toks);
}

}  // namespace quib2
