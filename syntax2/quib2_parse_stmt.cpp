// Syntax v2 statement parser: the program loop, blocks, if chains and the
// statement forms, chosen by their first keyword(s).
#include "quib/text.h"
#include "quib2_parser.h"

namespace quib2 {

namespace {

// Statement keywords in the order they are tested. A form with a `next` word
// is chosen only when that identifier follows directly ("secret signal",
// "push watch", "require login"); otherwise the first word is an ordinary
// identifier. Every other keyword always selects its form.
struct Form {
  const char *kw;
  const char *next;
  St (P::*parse)(uint32_t line);
};

const Form kForms[] = {
    {"let", nullptr, &P::formLet},
    {"var", nullptr, &P::formLet},
    {"secret", "signal", &P::formSecretSignal},
    {"signal", nullptr, &P::formSignal},
    {"effect", nullptr, &P::formEffect},
    {"return", nullptr, &P::formReturn},
    {"derived", nullptr, &P::formDerived},
    {"batch", nullptr, &P::formBatch},
    {"watch", nullptr, &P::formWatch},
    {"push", "watch", &P::formPushWatch},
    {"fn", nullptr, &P::formFn},
    {"if", nullptr, &P::formIf},
    {"while", nullptr, &P::formWhile},
    {"for", nullptr, &P::formFor},
    {"struct", nullptr, &P::formStruct},
    {"try", nullptr, &P::formTry},
    {"throw", nullptr, &P::formThrow},
    {"test", nullptr, &P::formTest},
    {"assert", nullptr, &P::formAssert},
    {"arena", nullptr, &P::formArena},
    {"break", nullptr, &P::formBreak},
    {"import", nullptr, &P::formImport},
    {"require", "login", &P::formRequireLogin},
    {"raw", nullptr, &P::formRaw},
};

St stmt(StKind kind, uint32_t line) {
  St st;
  st.kind = kind;
  st.line = line;
  return st;
}

bool isIdentTok(const Tok &t, const char *w) { return t.kind == TokKind::Ident && t.text == w; }

// Content of a raw string: triple quotes are taken off unchanged, a plain
// literal loses its quotes and its backslashes (each escapes the next byte).
std::string rawContent(const std::string &lx) {
  if (lx.size() > 5 && lx.compare(0, 3, "\"\"\"") == 0 && lx.compare(lx.size() - 3, 3, "\"\"\"") == 0)
    return lx.substr(3, lx.size() - 6);
  if (lx.size() > 1 && lx.front() == '"' && lx.back() == '"') {
    std::string out;
    for (size_t i = 1; i + 1 < lx.size(); i++) {
      if (lx[i] == '\\' && i + 2 < lx.size()) i++;
      out += lx[i];
    }
    return out;
  }
  return lx;
}

// The first words of conversational statements, as that syntax writes them.
const std::vector<std::string_view> kConversationalStarts = {
    "SAY",    "SPEAK",  "YELL",     "SHOUT",     "MY",     "SET",     "CHANGE", "REMEMBER", "IF",
    "WHILE",  "FOR",    "REPEAT",   "THIS",      "MAKE",   "GIVE",    "ASK",    "BLUEPRINT", "METHOD",
    "IMPORT", "ATTEMPT", "ADD",     "PUT",       "WHEN",   "SERVE",   "END",    "ELSE",     "OTHERWISE",
    "INCREASE", "ANNOUNCE", "BEGIN", "REQUIRE", "THE",
};

// Words a syntax v2 statement begins with, for naming the one a word misspells.
const std::vector<std::string_view> kStatementWords = {
    "let", "var", "signal", "effect", "return", "derived", "batch", "watch", "fn",    "if",     "else",
    "while", "for", "struct", "try",  "catch",  "throw",   "test",  "assert", "arena", "break", "import",
    "print", "require", "raw",
};

bool allUpper(const std::string &word) {
  bool letter = false;
  for (char c : word) {
    if (c >= 'a' && c <= 'z') return false;
    letter = letter || (c >= 'A' && c <= 'Z');
  }
  return letter;
}

// Why a statement that begins with the lone word `word` cannot be right
// (`more`: the line goes on after it).
std::string unknownStatementWord(const std::string &word, bool more) {
  const std::string conversational =
      allUpper(word) && word.size() > 1 ? quib::text::closestWord(word, kConversationalStarts) : "";
  if (!conversational.empty())
    return "'" + word + "' begins a statement of the conversational syntax, but this file is read as syntax v2 — "
           "write the line in syntax v2, or run quib with --syntax=1 to read the file as conversational";
  const std::string keyword = quib::text::closestWord(word, kStatementWords);
  if (!keyword.empty() && keyword != word) return "Unknown word '" + word + "' — did you mean `" + keyword + "`?";
  if (word == "continue") return "'continue' has no Build-mode equivalent yet — a `while` can test a flag instead";
  if (!more)
    return "'" + word + "' alone is not a statement — call it (`" + word + "(…)`) or give it a value (`" + word +
           " = …`)";
  return "Unknown word '" + word + "' at the start of a statement — a statement begins with a keyword (`let`, "
         "`fn`, `if` …), a call such as `print(…)`, or an assignment";
}

bool isPunctTok(const Tok &t, const char *p) { return t.kind == TokKind::Punct && t.text == p; }

bool endsLine(const Tok &t) { return t.kind == TokKind::Newline || t.kind == TokKind::End; }

// Why the statement at p's token only belongs after a block that is not
// there: a '}', or `catch` / `else` as they follow a block (a name
// spelt so, given a value or called, is a name); "" for any other start.
std::string strayBlockEnd(const P &p) {
  const Tok &t = p.cur(), &next = p.peek(1);
  if (isPunctTok(t, "}")) return "'}' closes no block — there is no '{' open before it";
  const bool caught = isPunctTok(next, "(") && isPunctTok(p.peek(3), ")") && isPunctTok(p.peek(4), "{");
  if (isIdentTok(t, "catch") && (caught || isPunctTok(next, "{") || endsLine(next)))
    return "`catch` needs a `try` before it — write `try { … } catch (e) { … }`";
  if (isIdentTok(t, "else") && (isPunctTok(next, "{") || isIdentTok(next, "if") || endsLine(next)))
    return "`else` needs an `if` before it — write `if … { … } else { … }`";
  return "";
}

}  // namespace

Program parse(const std::vector<Tok> &tokens) {
  Program prog;
  if (tokens.empty()) return prog;
  P p(tokens);
  for (;;) {
    p.skipSeparators();
    if (p.cur().kind == TokKind::End) break;
    St st = p.parseStmt();
    if (!p.err.empty()) {
      prog.err = p.err;
      prog.errLine = p.errLine;
      break;
    }
    prog.body.push_back(std::move(st));
  }
  return prog;
}

St P::parseStmt() {
  uint32_t line = cur().line;
  // Named on their own line, before the rest is read as an expression.
  if (std::string why = strayBlockEnd(*this); !why.empty()) {
    fail(why);
    pos++;
    return stmt(StKind::ExprStmt, line);
  }
  for (const Form &f : kForms) {
    if (!isKw(f.kw)) continue;
    if (f.next && !isIdentTok(peek(1), f.next)) continue;
    return (this->*f.parse)(line);
  }
  return formExpr(line);
}

std::vector<St> P::parseBraced(const char *endOfFileMessage, St (P::*item)()) {
  std::vector<St> out;
  if (!enter()) {
    leave();
    return out;
  }
  const uint32_t openLine = cur().line;
  expectPunct("{");
  for (;;) {
    skipSeparators();
    if (!err.empty()) break;
    if (eatPunct("}")) break;
    if (cur().kind == TokKind::End) {
      // The end of the file is not where the mistake is: name the '{' that
      // is still open (the innermost one).
      fail(std::string(endOfFileMessage) + ": the '{' on line " + std::to_string(openLine) + " is never closed");
      errLine = openLine;
      break;
    }
    St st = (this->*item)();
    if (!err.empty()) break;  // the failing item is dropped
    out.push_back(std::move(st));
  }
  leave();
  return out;
}

std::vector<St> P::parseBlock() { return parseBraced("unexpected end of file — missing '}'", &P::parseStmt); }

St P::parseIf() {
  St st = stmt(StKind::If, cur().line);
  pos++;
  st.expr = parseExpr(0);
  st.body = parseBlock();
  skipNewlines();
  if (eatKw("else")) {
    if (!isKw("if")) {
      st.elseBody = parseBlock();
    } else if (enter()) {  // each else-if nests one If deeper
      st.elseBody.push_back(parseIf());
      leave();
    } else {
      leave();
    }
  }
  return st;
}

St P::formLet(uint32_t line) {
  St st = stmt(StKind::Let, line);
  st.isVar = cur().text == "var";
  pos++;
  st.name = expectIdent();
  if (eatPunct(":")) st.type = expectIdent();
  if (eatPunct("=")) st.expr = parseExpr(0);
  return st;
}

St P::formSecretSignal(uint32_t) {
  pos++;  // "secret"; the statement takes the line of "signal"
  St st = formSignal(cur().line);
  st.isSecret = true;
  return st;
}

St P::formSignal(uint32_t line) {
  St st = formLet(line);
  st.kind = StKind::Signal;
  st.isVar = false;
  return st;
}

St P::formEffect(uint32_t line) {
  St st = stmt(StKind::Effect, line);
  pos++;
  if (isKw("background") || isKw("weak")) st.extra = toks[pos++].text;
  if (eatKw("on")) st.name = expectIdent();
  st.body = parseBlock();
  return st;
}

St P::formReturn(uint32_t line) {
  St st = stmt(StKind::Return, line);
  pos++;
  if (cur().kind == TokKind::Newline || isPunct("}") || isPunct(";")) return st;
  st.expr = parseExpr(0);
  return st;
}

St P::formDerived(uint32_t line) {
  St st = stmt(StKind::Derived, line);
  pos++;
  st.name = expectIdent();
  expectPunct("=");
  if (err.empty()) st.expr = parseExpr(0);
  return st;
}

St P::formBatch(uint32_t line) {
  St st = stmt(StKind::Batch, line);
  pos++;
  st.body = parseBlock();
  return st;
}

St P::formArena(uint32_t line) {
  St st = formBatch(line);
  st.kind = StKind::Arena;
  return st;
}

// watch NAME [from STRING|NAME] [as STRING | where STRING] [for current_user]
St P::formWatch(uint32_t line) {
  St st = stmt(StKind::Watch, line);
  pos++;
  st.name = expectIdent();
  if (eatKw("from")) {
    if (cur().kind == TokKind::String)
      st.text = toks[pos++].lexeme;
    else
      st.text = expectIdent();
  }
  if (eatKw("as")) {
    if (cur().kind != TokKind::String) {
      fail("`as` needs a string SQL");
      return st;
    }
    st.extra = "AS " + toks[pos++].lexeme;
  } else if (eatKw("where")) {
    if (cur().kind != TokKind::String) {
      fail("`where` needs a string predicate");
      return st;
    }
    st.extra = "WHERE " + toks[pos++].lexeme;
  }
  if (isKw("for") && isIdentTok(peek(1), "current_user")) {
    pos += 2;
    st.extra += st.extra.empty() ? "FOR CURRENT USER" : " FOR CURRENT USER";
  }
  return st;
}

// push watch NAME [on NAME] then words and integers ("every 500 ms").
St P::formPushWatch(uint32_t line) {
  St st = stmt(StKind::PushWatch, line);
  pos += 2;
  st.name = expectIdent();
  if (eatKw("on")) st.text = expectIdent();
  while (cur().kind == TokKind::Ident || cur().kind == TokKind::Int) {
    const std::string &w = cur().text;
    if (cur().kind == TokKind::Ident && w == "ms") {
      st.extra += " MILLISECONDS";
    } else {
      st.extra += ' ';
      st.extra += quib::text::toUpper(w);
    }
    pos++;
  }
  return st;
}

St P::formFn(uint32_t line) {
  St st = stmt(StKind::Fn, line);
  pos++;
  st.name = expectIdent();
  expectPunct("(");
  if (!err.empty()) return st;
  parseParams(st.params);
  if (eatPunct("->")) st.type = expectIdent();
  st.body = parseBlock();
  return st;
}

St P::formIf(uint32_t) { return parseIf(); }

St P::formWhile(uint32_t line) {
  St st = stmt(StKind::While, line);
  pos++;
  st.expr = parseExpr(0);
  st.body = parseBlock();
  return st;
}

St P::formFor(uint32_t line) {
  St st = stmt(StKind::For, line);
  pos++;
  st.name = expectIdent();
  if (!eatKw("in")) fail("expected `in` in for loop");
  st.expr = parseExpr(0);
  if (eatPunct("..")) st.expr2 = parseExpr(0);
  st.body = parseBlock();
  return st;
}

St P::formStruct(uint32_t line) {
  St st = stmt(StKind::Struct, line);
  pos++;
  st.name = expectIdent();
  if (eatPunct(":")) st.text = expectIdent();
  st.body = parseStructBody();
  return st;
}

St P::formTry(uint32_t line) {
  St st = stmt(StKind::Try, line);
  pos++;
  st.body = parseBlock();
  skipNewlines();
  if (eatKw("catch")) {
    expectPunct("(");
    st.text = expectIdent();
    expectPunct(")");
    st.elseBody = parseBlock();
  }
  return st;
}

St P::formThrow(uint32_t line) {
  St st = stmt(StKind::Throw, line);
  pos++;
  st.expr = parseExpr(0);
  return st;
}

St P::formAssert(uint32_t line) {
  St st = formThrow(line);
  st.kind = StKind::Assert;
  return st;
}

St P::formTest(uint32_t line) {
  St st = stmt(StKind::Test, line);
  pos++;
  if (cur().kind != TokKind::String) {
    fail("test needs a name string");
    return st;
  }
  st.text = toks[pos++].lexeme;
  st.body = parseBlock();
  return st;
}

St P::formBreak(uint32_t line) {
  pos++;
  return stmt(StKind::Break, line);
}

// import "path" | import NAME { ("/" | ":") NAME }
St P::formImport(uint32_t line) {
  St st = stmt(StKind::Import, line);
  pos++;
  if (cur().kind == TokKind::String) {
    st.text = toks[pos++].lexeme;
    return st;
  }
  st.text = expectIdent();
  while (err.empty() && (isPunct("/") || isPunct(":"))) {
    st.text += toks[pos++].text;
    st.text += expectIdent();
  }
  return st;
}

St P::formRequireLogin(uint32_t line) {
  St st = stmt(StKind::ExprStmt, line);
  pos += 2;
  st.name = "__raw__";
  st.text = "REQUIRE LOGIN";
  if (eatKw("on")) st.text += " ON " + expectIdent();
  if (eatKw("with")) st.text += " WITH " + expectIdent();
  return st;
}

St P::formRaw(uint32_t line) {
  St st = stmt(StKind::ExprStmt, line);
  pos++;
  st.name = "__raw__";
  if (cur().kind != TokKind::String) {
    fail("`raw` needs a string (prefer \"\"\"…\"\"\" for multi-line)");
    return st;
  }
  st.text = rawContent(toks[pos++].lexeme);
  return st;
}

St P::formExpr(uint32_t line) {
  St st = stmt(StKind::ExprStmt, line);
  const Tok first = cur();
  st.expr = parseExpr(0);
  if (!err.empty()) return st;
  // A lone word that begins a statement and is followed on its line by more
  // (`retrun w * w`, `whlie i < 3 {`, `SAY x`) is no statement: name the word
  // here, before the rest of the line is read as statements of their own.
  const Tok &next = cur();
  const bool assigned = next.kind == TokKind::Punct && (next.text == "=" || next.text == "+=" || next.text == "-=" ||
                                                        next.text == "*=" || next.text == "/=");
  if (first.kind == TokKind::Ident && st.expr.kind == ExKind::Ident && st.expr.kids.empty() && !assigned) {
    const bool more = next.line == first.line && next.kind != TokKind::Newline && next.kind != TokKind::End &&
                      !(next.kind == TokKind::Punct && (next.text == ";" || next.text == "}"));
    if (std::string why = unknownStatementWord(first.text, more); !why.empty()) {
      fail(why);
      errLine = first.line;
      return st;
    }
  }
  if (eatPunct("=")) {
    st.kind = StKind::Assign;
    st.expr2 = parseExpr(0);
    return st;
  }
  for (const char *op : {"+=", "-=", "*=", "/="}) {
    if (!isPunct(op)) continue;
    pos++;
    st.kind = StKind::CompoundAssign;
    st.text = op;
    st.expr2 = parseExpr(0);
    break;
  }
  return st;
}

}  // namespace quib2
