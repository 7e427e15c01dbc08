#include "quib2/syntax.h"

namespace quib2 {

static bool endsWith(const std::string &s, const char *tail, size_t n) {
  return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

bool isV2Path(const std::string &path) { return endsWith(path, ".qb", 3) || endsWith(path, ".quib", 5); }

bool wantsV2(const std::string &path, SyntaxMode mode) {
  if (mode == Conversational) return false;
  if (mode == V2) return true;
  return isV2Path(path);
}

}  // namespace quib2

#include "quib/frontend.h"
#include "quib/text.h"
#include "quib2/ast.h"
#include "quib2/lex.h"

namespace quib2 {

namespace {

// A statement that syntax v2 reads and conversational text never holds. A
// conversational line in lower case often parses as v2 too, but only as a
// row of bare words and literals ("say "hi"" is the word say and a text);
// imports and watches read alike in both.
bool onlyV2Reads(const St &st) {
  switch (st.kind) {
    case StKind::Import:
    case StKind::Watch:
    case StKind::PushWatch: return false;
    case StKind::ExprStmt:
      if (st.name == "__raw__") return false;
      switch (st.expr.kind) {
        case ExKind::Int:
        case ExKind::Float:
        case ExKind::String:
        case ExKind::Bool:
        case ExKind::Ident: return false;
        default: return true;
      }
    default: return true;
  }
}

// True when a line of the text shows syntax v2 on its own: a brace that
// opens or closes a block, or a statement only v2 reads that no
// conversational keyword (in any letter case) begins.
bool hasV2Line(const std::string &text) {
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string::npos) nl = text.size();
    const std::string t = quib::text::trim(text.substr(pos, nl - pos));
    pos = nl + 1;
    if (t.empty() || t.rfind("//", 0) == 0) continue;
    if (t.back() == '{' || t.front() == '}') return true;
    if (quib::startsConversationalStatement(t, true)) continue;
    std::string error;
    uint32_t line = 0;
    std::vector<Tok> toks = lex(t, &error, &line);
    if (!error.empty()) continue;
    Program program = parse(toks);
    if (!program.err.empty()) continue;
    for (const St &st : program.body)
      if (onlyV2Reads(st)) return true;
  }
  return false;
}

}  // namespace

bool readsAsV2(const std::string &text) {
  std::string error;
  uint32_t line = 0;
  std::vector<Tok> toks = lex(text, &error, &line);
  if (!error.empty()) return false;
  Program program = parse(toks);
  if (!program.err.empty()) return false;
  for (const St &st : program.body)
    if (onlyV2Reads(st)) return true;
  return false;
}

SyntaxMode syntaxOfText(const std::string &text, bool *hasStatement, bool *v2Reads) {
  const std::string first = quib::firstStatementLine(text);
  if (hasStatement) *hasStatement = !first.empty();
  if (v2Reads) *v2Reads = false;
  if (quib::startsConversationalStatement(first)) return Conversational;
  // Conversational keywords in lower case (the conversational parser reads
  // any case), and no line that only syntax v2 reads.
  if (quib::startsConversationalStatement(first, true) && !hasV2Line(text)) return Conversational;
  if (readsAsV2(text)) {
    if (v2Reads) *v2Reads = true;
    return V2;
  }
  return quib::startsConversationalStatement(first, true) ? Conversational : V2;
}

}  // namespace quib2
