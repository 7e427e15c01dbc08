// Statement parser: a whole conversational source to the program tree.
// It never fails: a line it does not recognise becomes a Raw statement, so
// every construct it does not model passes through, one line at a time.

#include <algorithm>

#include "quib/frontend.h"
#include "stmt_split.h"
#include "text_ci.h"

namespace quib {
namespace {

using fe::startsCI;
using fe::stripDo;
using fe::toUpperCopy;
using fe::trimCopy;

// Deepest nesting of blocks the parser builds. Parsing, printing and freeing
// the tree recurse once per level; beyond this a block header is kept as a
// Raw line (its body lines follow as statements of the enclosing list), which
// loses no line and keeps the stack small, also under AddressSanitizer.
constexpr int kMaxBlockDepth = 200;

// One logical line: a triple-quoted run may hold line feeds.
struct Line {
  std::string text;
  uint32_t line = 0;
  std::string file;
};

bool isCommentText(const std::string &text);

// Whether three quotes ending at `end` of a logical line open or close a
// triple-quoted run: always inside a run, and outside one unless the line is
// a comment, where they would swallow every later line into it.
bool quotesToggleRun(const std::string &line, std::size_t end, bool inRun) {
  return inRun || !isCommentText(line.substr(0, end));
}

// Pass 1: physical text to logical lines; the carriage return of a CR LF line
// end (or at the very end) is dropped, any other one is kept as written (it
// may stand inside a quoted text), and a triple-quoted run keeps its line
// feeds inside one logical line.
std::vector<Line> splitLogicalLines(const std::string &src) {
  std::vector<Line> out;
  out.reserve(std::size_t(std::count(src.begin(), src.end(), '\n')) + 1);
  bool inRun = false;
  uint32_t physical = 1, start = 1;
  std::string buf;
  const std::size_t n = src.size();
  std::size_t i = 0;
  while (i < n) {
    // Copy the plain stretch up to the next byte that needs a decision.
    std::size_t j = i;
    while (j < n && src[j] != '\r' && src[j] != '\n' && src[j] != '"') ++j;
    buf.append(src, i, j - i);
    if (j >= n) break;
    i = j + 1;
    char c = src[j];
    if (c == '\r') {
      if (i < n && src[i] != '\n') buf += c;
      continue;
    }
    if (c == '"') {
      if (j + 2 < n && src[j + 1] == '"' && src[j + 2] == '"') {
        buf += "\"\"\"";
        if (quotesToggleRun(buf, buf.size(), inRun)) inRun = !inRun;
        i = j + 3;
      } else {
        buf += c;
      }
      continue;
    }
    ++physical;
    if (inRun) {
      buf += c;
      continue;
    }
    out.push_back(Line{std::move(buf), start, {}});
    buf = std::string();
    start = physical;
  }
  out.push_back(Line{std::move(buf), start, {}});
  return out;
}

uint32_t physicalSpan(const std::string &text) {
  uint32_t n = 1;
  for (char c : text) n += c == '\n';
  return n;
}

// Cheap pre-test: a marker is a comment line.
bool mayBeMarker(const std::string &text) {
  std::size_t i = 0;
  while (i < text.size() && fe::isSpace((unsigned char)text[i])) ++i;
  return text.compare(i, 2, "//") == 0;
}

// Pass 2: lines after a file marker take its file and count from its number.
void applyFileMarkers(std::vector<Line> &lines) {
  bool seen = false;
  std::string file;
  uint32_t counter = 0;
  for (Line &l : lines) {
    std::string path;
    uint32_t number = 0;
    if (mayBeMarker(l.text) && parseQuibFileMarker(trimCopy(l.text), &path, &number)) {
      seen = true;
      file = std::move(path);
      counter = number;
      l.file = file;
      l.line = 0;
      continue;
    }
    if (!seen) continue;
    l.file = file;
    l.line = counter;
    counter += physicalSpan(l.text);
  }
}

bool isSkipped(const std::string &trimmed) { return trimmed.empty() || trimmed.rfind("//", 0) == 0; }

// The line is `word`, or `word` followed by a blank and more (any case).
bool isWordLine(const std::string &line, const char *word) {
  const std::size_t n = std::char_traits<char>::length(word);
  if (line.size() < n) return false;
  for (std::size_t i = 0; i < n; ++i)
    if (fe::upper(line[i]) != word[i]) return false;
  return line.size() == n || line[n] == ' ';
}

// Length of the else part of a trimmed line: OTHERWISE or ELSE, and a DO
// after it when there is one; 0 when the line is no else line.
std::size_t elseWordLen(const std::string &t) {
  std::size_t n = isWordLine(t, "OTHERWISE") ? 9 : isWordLine(t, "ELSE") ? 4 : 0;
  if (n == 0) return 0;
  std::size_t i = n;
  while (i < t.size() && t[i] == ' ') ++i;
  if (isWordLine(t.substr(i), "DO")) n = i + 2;
  return n;
}

// The END lines that close a block; text after one is read as a line of
// its own.
constexpr const char *kBlockEnders[] = {"END WHEN REACTIVE", "END WHEN",      "END IF",   "END WHILE",
                                        "END FUNCTION",      "END BLUEPRINT", "END CLASS"};

// The text (a logical line, or the start of one) is a comment line, or
// becomes one once the else words or END words before it are split off, so
// every pass that reads the line takes it for a comment alike.
bool isCommentText(const std::string &text) {
  std::string t = trimCopy(text);
  for (std::size_t n = 1; n != 0;) {
    n = elseWordLen(t);
    for (const char *e : kBlockEnders)
      if (n == 0 && isWordLine(t, e)) n = std::char_traits<char>::length(e);
    if (n != 0) t = trimCopy(t.substr(n));
  }
  return t.compare(0, 2, "//") == 0;
}

// The text after the else part, trimmed. WITH (an ATTEMPT's recovery name)
// and IF (refused by name in Build, so its condition is never lost) belong
// to the else line itself; anything else is a statement written on it.
std::string elseRest(const std::string &t, std::size_t wordLen) { return trimCopy(t.substr(wordLen)); }
bool restBelongsToElse(const std::string &rest) { return isWordLine(rest, "WITH") || isWordLine(rest, "IF"); }

// The statement written after the else part of a trimmed line, with the
// else part's length; empty when the line has none.
std::string statementAfterElse(const std::string &t, std::size_t *len) {
  *len = elseWordLen(t);
  if (*len == 0) return {};
  std::string rest = elseRest(t, *len);
  return restBelongsToElse(rest) ? std::string() : rest;
}

// Pass 3: "OTHERWISE SAY 1" becomes the else line "OTHERWISE" and the line
// "SAY 1", both with the original line number and file, so the statement is
// never dropped: it is the first of the else branch (or of an ATTEMPT's
// recovery) for every reader of the tree. "ELSE ELSE SAY 1" splits twice.
void splitElseLines(std::vector<Line> &lines) {
  std::vector<Line> out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string &raw = lines[i].text;
    std::size_t b = 0;
    while (b < raw.size() && fe::isSpace((unsigned char)raw[b])) ++b;
    const char c = b < raw.size() ? fe::upper(raw[b]) : ' ';
    std::size_t len = 0;
    std::string t, rest;
    if (c == 'O' || c == 'E') {
      t = trimCopy(raw);
      rest = statementAfterElse(t, &len);
    }
    if (rest.empty()) {
      if (!out.empty()) out.push_back(std::move(lines[i]));
      continue;
    }
    if (out.empty()) {
      out.reserve(lines.size() + 8);
      for (std::size_t j = 0; j < i; ++j) out.push_back(std::move(lines[j]));
    }
    while (!rest.empty()) {
      out.push_back(Line{t.substr(0, len), lines[i].line, lines[i].file});
      t = std::move(rest);
      rest = statementAfterElse(t, &len);
    }
    out.push_back(Line{std::move(t), lines[i].line, std::move(lines[i].file)});
  }
  if (!out.empty()) lines = std::move(out);
}

// Adds a skipped line to the layout being collected for the next entry of a
// list; `listHasEntry` says whether the list already holds a statement.
void noteLayout(std::vector<std::string> &pending, const std::string &trimmed, bool listHasEntry) {
  if (!trimmed.empty()) {
    pending.push_back(trimmed);
    return;
  }
  if (pending.empty() ? listHasEntry : !pending.back().empty()) pending.emplace_back();
}

// A blank run is kept only between entries: none at the end of a list.
std::vector<std::string> endLayout(std::vector<std::string> pending) {
  if (!pending.empty() && pending.back().empty()) pending.pop_back();
  return pending;
}

CExpr placeholderResolve(const std::string &ident, uint32_t) { return {ident, "num"}; }

Ast emptyNode(uint32_t line) {
  Ast a;
  a.line = line;
  return a;
}

// One expression phrase; a phrase the parser cannot use whole is kept as an
// identifier holding the whole phrase. Parse errors are silent here.
Ast parseExprOrEmpty(const std::string &phrase, uint32_t line) {
  std::string p = trimCopy(phrase);
  if (p.empty()) return emptyNode(line);
  const std::vector<Token> toks = tokenizeExpr(p);
  ExprLower lower;
  lower.resolve = placeholderResolve;
  lower.arena = "arena";
  std::size_t stop = 0;
  Ast tree = parseExprAst(toks, line, lower, &stop);
  if (toks[stop].kind == TokKind::End) return tree;
  Ast whole = emptyNode(line);
  whole.kind = AstKind::Ident;
  whole.text = std::move(p);
  return whole;
}

std::size_t findCI(const std::string &text, const char *needle) { return toUpperCopy(text).find(needle); }

void declarationSplit(Stmt &s, const std::string &rest) {
  fe::DeclParts d = fe::splitDeclaration(rest);
  s.name = std::move(d.name);
  s.ty = std::move(d.ty);
  if (d.hasValue) s.expr = parseExprOrEmpty(d.value, s.line);
}

void assignmentSplit(Stmt &s, const std::string &rest) {
  fe::AssignParts a = fe::splitAssignment(rest);
  s.name = std::move(a.target);
  if (a.hasValue) s.expr = parseExprOrEmpty(a.value, s.line);
}

class StmtParser;
using Fill = void (*)(StmtParser &, Stmt &, const std::string &rest);
using Guard = bool (*)(const std::string &trimmed);

// One recognition row: the line begins with one of `prefixes` (or equals one
// of `wholes`), passes `guard`, and `fill` completes the statement from the
// text after the matched keyword. Block rows consume their body and end line.
struct Rule {
  StmtKind kind;
  const char *prefixes[5];
  const char *wholes[4];
  Guard guard;
  Fill fill;
  bool block;
};

class StmtParser {
 public:
  explicit StmtParser(std::vector<Line> lines) : lines_(std::move(lines)) {}

  bool atEnd() const { return pos_ >= lines_.size(); }
  void advance() {
    if (pos_ < lines_.size()) ++pos_;
  }
  std::string peekTrimmed() const { return atEnd() ? std::string() : trimCopy(lines_[pos_].text); }
  uint32_t currentLine() const { return atEnd() ? 0 : lines_[pos_].line; }

  // The line is the ender, or the ender followed by a blank and more.
  static bool isEnder(const std::string &line, const char *ender) { return ender && isWordLine(line, ender); }

  // Statements up to (not including) a line that one of the enders closes;
  // the comment and blank lines after the last statement go to `trailing`.
  std::vector<Stmt> parseBlockUntil(std::vector<std::string> &trailing, const char *e1,
                                    const char *e2 = nullptr, const char *e3 = nullptr,
                                    bool elseLineEnds = false) {
    std::vector<Stmt> out;
    std::vector<std::string> pending;
    while (!atEnd()) {
      std::string t = peekTrimmed();
      if (isSkipped(t)) {
        noteLayout(pending, t, !out.empty());
        advance();
        continue;
      }
      if (isEnder(t, e1) || isEnder(t, e2) || isEnder(t, e3)) break;
      if (elseLineEnds && isIfElseLine(t)) break;
      out.push_back(parseStmt());
      out.back().leading = std::move(pending);
      pending.clear();
    }
    trailing = endLayout(std::move(pending));
    return out;
  }

  // Consumes the block's closing line when it is one of `enders`. Text
  // after the (longest) ender is a statement written on the END line: it
  // stays as the line's remainder and is read next, never dropped.
  void closeBlock(Stmt &s, const char *e1, const char *e2 = nullptr) {
    if (atEnd()) return;
    std::string t = peekTrimmed();
    std::size_t len = 0;
    for (const char *e : {e1, e2})
      if (isEnder(t, e)) len = std::max(len, std::char_traits<char>::length(e));
    if (len == 0) return;
    s.endLine = lines_[pos_].line;
    std::string rest = trimCopy(t.substr(len));
    if (rest.empty()) {
      advance();
      return;
    }
    // An else part with a statement after it splits here as splitElseLines
    // splits a line of its own, so that the printed text reads back alike.
    std::vector<Line> pieces;
    std::size_t elseLen = 0;
    for (std::string after = statementAfterElse(rest, &elseLen); !after.empty();
         after = statementAfterElse(rest, &elseLen)) {
      pieces.push_back(Line{rest.substr(0, elseLen), lines_[pos_].line, lines_[pos_].file});
      rest = std::move(after);
    }
    lines_[pos_].text = std::move(rest);
    if (!pieces.empty()) lines_.insert(lines_.begin() + std::ptrdiff_t(pos_), pieces.begin(), pieces.end());
  }

  // The else line of an IF: OTHERWISE or ELSE, alone or with DO (a statement
  // written after it was split off by splitElseLines). "OTHERWISE WITH e DO"
  // is the recovery line of an ATTEMPT nested in the branch and stays a Raw
  // line, so its name survives; "ELSE IF c DO" stays one too, so its
  // condition is never lost.
  static bool isIfElseLine(const std::string &t) {
    std::size_t len = elseWordLen(t);
    return len != 0 && elseRest(t, len).empty();
  }

  Stmt parseStmt();
  int depth = 0;

 private:
  std::vector<Line> lines_;
  std::size_t pos_ = 0;
};

// --- fill functions of the recognition table -------------------------------

void fillImport(StmtParser &, Stmt &s, const std::string &rest) { s.extra = trimCopy(rest); }
void fillExpr(StmtParser &, Stmt &s, const std::string &rest) { s.expr = parseExprOrEmpty(rest, s.line); }
void fillDecl(StmtParser &, Stmt &s, const std::string &rest) { declarationSplit(s, rest); }
void fillRemember(StmtParser &, Stmt &s, const std::string &rest) {
  s.secret = startsCI(s.text, "SECRET REMEMBER ");
  declarationSplit(s, rest);
}
void fillAssign(StmtParser &, Stmt &s, const std::string &rest) { assignmentSplit(s, rest); }
void fillNothing(StmtParser &, Stmt &, const std::string &) {}

void fillWearStyle(StmtParser &, Stmt &s, const std::string &) {
  s.endLine = s.line;
  std::size_t open = s.text.find("\"\"\"");
  if (open == std::string::npos) return;
  std::size_t close = s.text.find("\"\"\"", open + 3);
  s.extra = close == std::string::npos ? s.text.substr(open + 3) : s.text.substr(open + 3, close - open - 3);
}

void fillAddTo(StmtParser &, Stmt &s, const std::string &rest) {
  const std::string r = trimCopy(rest);
  std::size_t to = findCI(r, " TO ");
  if (to == std::string::npos) {  // "ADD TO x": the line's " TO " was the keyword's own blank
    s.expr = parseExprOrEmpty(r, s.line);
    return;
  }
  s.expr = parseExprOrEmpty(r.substr(0, to), s.line);
  s.name = trimCopy(r.substr(to + 4));
}

void fillIf(StmtParser &p, Stmt &s, const std::string &rest) {
  std::string h = rest;
  stripDo(h);
  s.expr = parseExprOrEmpty(h, s.line);
  s.body = p.parseBlockUntil(s.bodyTrailing, "END IF", nullptr, nullptr, /*elseLineEnds=*/true);
  if (!p.atEnd() && StmtParser::isIfElseLine(p.peekTrimmed())) {
    s.elseLine = p.currentLine();
    p.advance();
    s.elseBody = p.parseBlockUntil(s.elseTrailing, "END IF");
  }
  p.closeBlock(s, "END IF");
}

void fillWhile(StmtParser &p, Stmt &s, const std::string &rest) {
  std::string h = rest;
  stripDo(h);
  s.expr = parseExprOrEmpty(h, s.line);
  s.body = p.parseBlockUntil(s.bodyTrailing, "END WHILE");
  p.closeBlock(s, "END WHILE");
}

void fillWhenReactive(StmtParser &p, Stmt &s, const std::string &rest) {
  s.secret = startsCI(s.text, "WHEN BACKGROUND REACTIVE ") || startsCI(s.text, "WHEN REACTIVE WEAK ") ||
             startsCI(s.text, "WHEN WEAK REACTIVE ");
  std::string h = rest;
  stripDo(h);
  std::size_t ch = findCI(h, " CHANGES");
  s.name = ch == std::string::npos ? h : trimCopy(h.substr(0, ch));
  s.body = p.parseBlockUntil(s.bodyTrailing, "END WHEN REACTIVE", "END WHEN");
  p.closeBlock(s, "END WHEN REACTIVE", "END WHEN");
}

void fillWhen(StmtParser &p, Stmt &s, const std::string &rest) {
  std::string h = rest;
  stripDo(h);
  s.extra = h;
  s.body = p.parseBlockUntil(s.bodyTrailing, "END WHEN", "END WHEN REACTIVE");
  p.closeBlock(s, "END WHEN", "END WHEN REACTIVE");
}

void fillFunction(StmtParser &p, Stmt &s, const std::string &rest) {
  std::string h = rest;
  stripDo(h);
  std::size_t at = findCI(h, " GIVES BACK ");
  std::size_t len = 12;
  if (at == std::string::npos) {
    at = findCI(h, " RETURNS ");
    len = 9;
  }
  if (at != std::string::npos) {
    s.ty = trimCopy(h.substr(at + len));
    h = trimCopy(h.substr(0, at));
  }
  std::size_t with = findCI(h, " WITH ");
  if (with == std::string::npos) {
    s.name = h;
  } else {
    s.name = trimCopy(h.substr(0, with));
    s.extra = trimCopy(h.substr(with + 6));
  }
  s.body = p.parseBlockUntil(s.bodyTrailing, "END FUNCTION");
  p.closeBlock(s, "END FUNCTION");
}

void fillBlueprint(StmtParser &p, Stmt &s, const std::string &rest) {
  std::string h = rest;
  stripDo(h);
  s.name = h;
  s.body = p.parseBlockUntil(s.bodyTrailing, "END BLUEPRINT", "END CLASS");
  p.closeBlock(s, "END BLUEPRINT", "END CLASS");
}

bool notSetTo(const std::string &t) { return !startsCI(t, "SET TO "); }
bool holdsTo(const std::string &t) { return toUpperCopy(t).find(" TO ") != std::string::npos; }

// Recognition order: the first row that holds decides; a longer keyword
// stands before a shorter one it begins with.
const Rule kRules[] = {
    {StmtKind::Import, {"IMPORT "}, {}, nullptr, fillImport, false},
    {StmtKind::NamePage, {"NAME THE PAGE "}, {}, nullptr, fillExpr, false},
    {StmtKind::WearStyle, {"WEAR STYLE"}, {}, nullptr, fillWearStyle, false},
    {StmtKind::Speak, {"SPEAK ", "SAY ", "YELL ", "SHOUT "}, {}, nullptr, fillExpr, false},
    {StmtKind::MakeSure, {"MAKE SURE "}, {}, nullptr, fillExpr, false},
    {StmtKind::Let, {"MY NAME IS "}, {}, nullptr, fillDecl, false},
    {StmtKind::Remember, {"SECRET REMEMBER ", "REMEMBER "}, {}, nullptr, fillRemember, false},
    {StmtKind::Change, {"CHANGE "}, {}, nullptr, fillAssign, false},
    {StmtKind::Set, {"SET "}, {}, notSetTo, fillAssign, false},
    {StmtKind::AddTo, {"ADD "}, {}, holdsTo, fillAddTo, false},
    {StmtKind::GiveBack, {"GIVE BACK ", "SEND BACK ", "HAND BACK "}, {}, nullptr, fillExpr, false},
    {StmtKind::Ask, {"ASK "}, {}, nullptr, fillExpr, false},
    {StmtKind::Bind, {"BIND "}, {}, nullptr, fillNothing, false},
    {StmtKind::PushWatch, {"PUSH WATCH "}, {}, nullptr, fillNothing, false},
    {StmtKind::Watch, {"WATCH "}, {}, nullptr, fillNothing, false},
    {StmtKind::LayOut, {"LAY OUT "}, {"LAY OUT THE SCREEN"}, nullptr, fillNothing, false},
    {StmtKind::Paint, {"PAINT "}, {"PAINT THE SCREEN"}, nullptr, fillNothing, false},
    {StmtKind::BeginColumn, {"BEGIN COLUMN ", "BEGIN ROW ", "BEGIN STACK "}, {}, nullptr, fillNothing, false},
    {StmtKind::EndColumn, {}, {"END COLUMN", "END ROW", "END STACK"}, nullptr, fillNothing, false},
    {StmtKind::If, {"IF "}, {}, nullptr, fillIf, true},
    {StmtKind::While, {"WHILE "}, {}, nullptr, fillWhile, true},
    {StmtKind::WhenReactive,
     {"WHEN BACKGROUND REACTIVE ", "WHEN REACTIVE WEAK ", "WHEN WEAK REACTIVE ", "WHEN REACTIVE "},
     {}, nullptr, fillWhenReactive, true},
    {StmtKind::Raw, {"WHEN BORN"}, {}, nullptr, fillNothing, false},
    {StmtKind::When, {"WHEN "}, {}, nullptr, fillWhen, true},
    {StmtKind::Function, {"THIS IS FUNCTION ", "MAKE FUNCTION ", "FUNCTION "}, {}, nullptr, fillFunction, true},
    {StmtKind::Blueprint, {"BLUEPRINT ", "CLASS "}, {}, nullptr, fillBlueprint, true},
};

// Length of the keyword of `rule` that `t` matches, or -1.
long matchRule(const Rule &rule, const std::string &t, const std::string &upperT) {
  if (rule.guard && !rule.guard(t)) return -1;
  for (const char *w : rule.wholes)
    if (w && upperT == w) return long(upperT.size());
  for (const char *p : rule.prefixes)
    if (p && startsCI(t, p)) return long(std::char_traits<char>::length(p));
  return -1;
}

Stmt StmtParser::parseStmt() {
  Stmt s;
  if (atEnd()) return s;
  const Line &l = lines_[pos_];
  s.line = l.line;
  s.file = l.file;
  s.text = trimCopy(l.text);
  advance();
  if (isSkipped(s.text)) return s;
  s.kind = StmtKind::Raw;
  const std::string upperT = toUpperCopy(s.text);
  for (const Rule &rule : kRules) {
    long len = matchRule(rule, s.text, upperT);
    if (len < 0) continue;
    if (rule.block && depth >= kMaxBlockDepth) return s;  // kept as a Raw line
    s.kind = rule.kind;
    ++depth;
    rule.fill(*this, s, s.text.substr(std::size_t(len)));
    --depth;
    return s;
  }
  return s;
}

}  // namespace

namespace fe {

DeclParts splitDeclaration(const std::string &rest) {
  DeclParts d;
  const std::string r = trimCopy(rest);
  const std::string u = toUpperCopy(r);
  std::size_t as = u.find(" AS "), set = u.find(" SET TO ");
  if (as != std::string::npos && (set == std::string::npos || as < set)) {
    d.name = trimCopy(r.substr(0, as));
    std::string w = trimCopy(r.substr(as + 4));
    std::size_t set2 = findCI(w, " SET TO ");
    if (set2 == std::string::npos) {
      d.ty = w;
    } else {
      d.ty = trimCopy(w.substr(0, set2));
      d.value = w.substr(set2 + 8);
      d.hasValue = true;
    }
  } else if (set != std::string::npos) {
    // An " AS " after " SET TO " belongs to the value.
    d.name = trimCopy(r.substr(0, set));
    d.value = r.substr(set + 8);
    d.hasValue = true;
  } else {
    d.name = r;
  }
  return d;
}

bool leavesRunOpen(const std::string &line) {
  bool inRun = false;
  for (std::size_t at = line.find("\"\"\""); at != std::string::npos; at = line.find("\"\"\"", at + 3))
    if (quotesToggleRun(line, at + 3, inRun)) inRun = !inRun;
  return inRun;
}

AssignParts splitAssignment(const std::string &rest) {
  AssignParts a;
  const std::string r = trimCopy(rest);
  std::size_t to = findCI(r, " TO ");
  if (to == std::string::npos) {
    a.target = r;
  } else {
    a.target = trimCopy(r.substr(0, to));
    a.value = r.substr(to + 4);
    a.hasValue = true;
  }
  return a;
}

}  // namespace fe

bool startsConversationalStatement(const std::string &line, bool anyCase) {
  const std::string t = trimCopy(line);
  if (anyCase) {
    const std::string upperT = toUpperCopy(t);
    for (const Rule &rule : kRules)
      if (matchRule(rule, t, upperT) >= 0) return true;
    return false;
  }
  for (const Rule &rule : kRules) {
    for (const char *w : rule.wholes)
      if (w && t == w) return true;
    for (const char *p : rule.prefixes)
      if (p && t.rfind(p, 0) == 0) return true;
  }
  return false;
}

std::string firstStatementLine(const std::string &text) {
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string::npos) nl = text.size();
    std::string t = trimCopy(text.substr(pos, nl - pos));
    pos = nl + 1;
    if (!t.empty() && t.rfind("//", 0) != 0) return t;
  }
  return {};
}

bool looksConversational(const std::string &text, bool *hasStatement) {
  const std::string first = firstStatementLine(text);
  if (hasStatement) *hasStatement = !first.empty();
  return !first.empty() && startsConversationalStatement(first);
}

Program parseQuib(const std::string &source) {
  std::vector<Line> lines = splitLogicalLines(source);
  applyFileMarkers(lines);
  splitElseLines(lines);
  StmtParser parser(std::move(lines));
  Program program;
  program.stmts = parser.parseBlockUntil(program.trailing, nullptr);
  return program;
}

}  // namespace quib
