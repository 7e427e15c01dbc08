// Migration of a conversational program to syntax v2: the driver, the
// migrator's output writers and the statement mapping.

#include "quib2/migrate.h"

#include <map>

#include "quib2/lower.h"
#include "quib2_lower_state.h"

#include "quib2_migrate_state.h"

namespace quib2::mig {
namespace {

using quib::StmtKind;

bool contains(const std::string &s, const char *part) { return s.find(part) != std::string::npos; }

}  // namespace

void Mig::line(const std::string &text) {
  // A level below zero only follows unpaired END lines, which the block
  // stack already refuses; never write a negative count of blanks.
  put(std::string(indent > 0 ? static_cast<size_t>(indent) * 2 : 0, ' ') + text + '\n');
}

// Swaps `origin` for the duration of one line. Closing braces and catch headers are charged to the
// line that opened the block, so when such a line fails to lower, the opener is what gets forced
// back to conversational text.
void Mig::lineFor(const quib::Stmt *from, const std::string &text) {
  const quib::Stmt *saved = origin;
  origin = from;
  line(text);
  origin = saved;
}

// Keeps the rule that the entry at index n - 1 of `lineOrigins` is the statement output line n was
// written for, by adding one entry per newline. migrateSource looks up failing lines through it,
// so text written to `out` by another route would shift the blame onto the wrong statement.
void Mig::put(const std::string &text) {
  out << text;
  for (char c : text)
    if (c == '\n') lineOrigins.push_back(origin);
}

void Mig::emitV1Raw(const std::string &s) {
  if (atMemberLevel()) {
    outside.push_back(s);
    return;
  }
  todo++;
  rawTexts.push_back(s);
  writeRaw(s);
}

void Mig::writeRaw(const std::string &s) {
  if (contains(s, "\"\"\"")) {
    // No raw string can hold three quotes: the text stays as a comment.
    writeTodoComment(s);
    return;
  }
  std::string v2;
  // The one-line form escapes backslashes and quotes, so SPEAK "hi" becomes raw "SPEAK \"hi\"".
  // The triple-quoted form below takes the text as it stands.
  if (!contains(s, "\n")) {
    v2 = "raw \"";
    for (char c : s) {
      if (c == '\\' || c == '"') v2 += '\\';
      v2 += c;
    }
    v2 += "\"";
  } else {
    std::string body = s;
    // A text ending in a quote would run into the three closing quotes and end the string one
    // character early, so a newline separates them. The text holds a newline here, so `back()` has
    // a character to read.
    if (body.back() == '"') body += '\n';
    v2 = "raw \"\"\"" + body + "\"\"\"";
  }
  if (parsesAsV2(v2, 1)) {
    line(v2);
    return;
  }
  // A text the raw string cannot carry (a control character, a trailing
  // backslash) stays as a comment rather than as invalid syntax v2.
  writeTodoComment(s);
}

void Mig::writeTodoComment(const std::string &s) {
  if (!contains(s, "*/")) {
    line("/* TODO(migrate):");
    put(s + '\n');
    line("*/");
    return;
  }
  // A block comment would end at the "*/": keep every line a line comment.
  line("// TODO(migrate):");
  // Cuts the text at its newlines and gives each piece its own comment marker. The `<=` lets a
  // text ending in a newline yield a last empty piece, written as a bare "//" without a trailing
  // blank.
  size_t start = 0;
  while (start <= s.size()) {
    size_t nl = s.find('\n', start);
    std::string piece = s.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    line(piece.empty() ? "//" : "// " + piece);
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
}

// Writes the syntax v2 form if it passes `fits`, else the conversational original, so exactly one
// of the two is handed on. The wrappers take part in the check alone: they supply context a
// fragment needs to parse and are not written.
void Mig::lineOrRaw(const std::string &v2, const std::string &v1, const char *wrapOpen,
                    const char *wrapClose) {
  if (fits(std::string(wrapOpen) + v2 + wrapClose)) line(v2);
  else emitV1Raw(v1);
}

// Writes blank lines without indentation, and comment lines at the current level. An entry that is
// neither, or that holds a newline, is skipped, because it would put something other than a
// comment into the output.
void Mig::layout(const std::vector<std::string> &lines) {
  for (const std::string &l : lines) {
    if (l.empty()) put("\n");
    else if (l.rfind("//", 0) == 0 && !contains(l, "\n")) line(l);
  }
}

// Opens a block whose END arrives later as a separate line. The header is tried with an empty
// body, since the body is not known yet. Both outcomes push an entry, which keeps the stack paired
// with the END lines to come.
void Mig::openBlock(const std::string &header, const std::string &v1, const char *wrapOpen,
                    const char *wrapClose) {
  if (fits(std::string(wrapOpen) + header + "\n}" + wrapClose)) {
    line(header);
    indent++;
    opened.push_back(Open{'b', origin});
  } else {
    emitV1Raw(v1);
    // State 0 records that the opener stayed conversational. closeBlock then keeps the END line
    // conversational too, and no brace is written for a block that has none.
    opened.push_back(Open{0, origin});
  }
}

// Ends the innermost open block in the same language its opener was written in. Entries up to
// `floor` are out of reach here, so a stray END line cannot close a block that was open below that
// mark.
void Mig::closeBlock(const std::string &v1) {
  if (opened.size() <= floor) {
    // An END line whose block was never opened here.
    emitV1Raw(v1);
    return;
  }
  Open o = opened.back();
  opened.pop_back();
  if (!o.state) {
    emitV1Raw(v1);
    return;
  }
  indent--;
  lineFor(o.opener, "}");
}

void Mig::catchLine(const std::string &header, const std::string &v1) {
  // Written for the ATTEMPT line: that line decides whether the block is
  // syntax v2 at all.
  if (opened.size() > floor && opened.back().state == 't' && parsesAsV2("try {\n" + header + "\n}", 1)) {
    // Moving from 't' to 'c' means a second catch line for the same block no longer matches the
    // test above and is kept as conversational text. The indent drops for the header alone and
    // rises again for the handler's statements.
    opened.back().state = 'c';
    indent--;
    lineFor(opened.back().opener, header);
    indent++;
  } else {
    emitV1Raw(v1);
  }
}

// Runs over the whole program before anything is written, because the choice between `let` and
// `var` at a declaration depends on later statements. Names are not scoped here: one declared in
// two functions counts as mutated, and both declarations become `var`.
void Mig::collectMut(const quib::Stmt &st) {
  switch (st.kind) {
    case StmtKind::Let:
      if (!declared.count(st.name)) declared.insert(st.name);
      else mutated.insert(st.name);
      break;
    case StmtKind::Change:
    case StmtKind::AddTo:
    case StmtKind::PutIn:
      mutated.insert(st.name);
      break;
    // The first SET of an undeclared name counts as its declaration and a further one as a
    // mutation. With SET x TO 1 and then SET x TO 2, x is mutated, so emitSet writes var x = 1
    // followed by x = 2.
    case StmtKind::Set: {
      std::string b = baseAssignName(st.name);
      if (!b.empty()) {
        if (!declared.count(b)) declared.insert(b);
        else mutated.insert(b);
      }
      break;
    }
    case StmtKind::Raw: {
      std::string t = trim(st.text);
      if (startsCI(t, "INCREASE ") || startsCI(t, "DECREASE ")) {
        // Both keywords are nine characters long with their blank, so one offset serves both:
        // INCREASE total BY 2 leaves total BY 2, and the cut at BY leaves total. Without a BY the
        // whole rest is taken as the name.
        std::string r = trim(t.substr(9));
        size_t k = findTopCI(r, " BY ");
        mutated.insert(k == kNotFound ? r : trim(r.substr(0, k)));
      }
      break;
    }
    default:
      break;
  }
  for (const quib::Stmt &s : st.body) collectMut(s);
  for (const quib::Stmt &s : st.elseBody) collectMut(s);
}

void Mig::emitBlock(const std::vector<quib::Stmt> &body) {
  nested([&] {
    for (const quib::Stmt &s : body) emitStmt(s);
  });
}

namespace {

// Comment and blank lines of a reprinted block, as written.
void dumpLayout(const std::vector<std::string> &lines, const std::string &pad, std::ostringstream &os) {
  for (const std::string &l : lines) os << (l.empty() ? "" : pad + l) << '\n';
}

}  // namespace

// Rebuilds the conversational source of a statement and its nested blocks, two blanks per level.
// Headers come from the stored text, while closing lines are derived from the kind; a kind not in
// the switch below gets no END line.
void Mig::dumpV1Stmt(const quib::Stmt &st, int depth, std::ostringstream &os) {
  std::string pad(static_cast<size_t>(depth > 0 ? depth : 0) * 2, ' ');
  // The first statement's own comments are already written before it.
  if (depth > 0) dumpLayout(st.leading, pad, os);
  if (st.kind == StmtKind::Empty) return;
  if (!st.text.empty()) os << pad << st.text << '\n';
  for (const quib::Stmt &s : st.body) dumpV1Stmt(s, depth + 1, os);
  dumpLayout(st.bodyTrailing, pad + "  ", os);
  if (!st.elseBody.empty() || !st.elseTrailing.empty()) {
    os << pad << "OTHERWISE\n";
    for (const quib::Stmt &s : st.elseBody) dumpV1Stmt(s, depth + 1, os);
    dumpLayout(st.elseTrailing, pad + "  ", os);
  }
  switch (st.kind) {
    case StmtKind::If: os << pad << "END IF\n"; break;
    case StmtKind::While: os << pad << "END WHILE\n"; break;
    case StmtKind::Function: os << pad << "END FUNCTION\n"; break;
    case StmtKind::WhenReactive: os << pad << "END WHEN REACTIVE\n"; break;
    case StmtKind::When: os << pad << "END WHEN\n"; break;
    case StmtKind::Blueprint: os << pad << "END BLUEPRINT\n"; break;
    default: break;
  }
}

namespace {

// The whole block kept as conversational text, counted once.
std::string reprint(const quib::Stmt &st) {
  // Trimming removes the final newline, and the block then goes to emitV1Raw as one text, so a
  // whole block adds one to the count, however many statements it holds.
  std::ostringstream os;
  Mig::dumpV1Stmt(st, 0, os);
  return trim(os.str());
}

// MAKE SURE compares the two sides of its first EQUALS (else IS EQUAL TO)
// before anything in them groups: an ASK on the left takes no part of the
// right as an argument.
std::string assertion(const quib::Stmt &st, const std::string &e) {
  if (st.expr.kind == quib::AstKind::Binary && st.expr.op == quib::TokKind::Equals) return e;
  std::string t = trim(st.text);
  if (!startsCI(t, "MAKE SURE ")) return e;
  std::string rest = trim(t.substr(10));
  // `n` is the length of the operator found, blanks included: 8 for EQUALS, 13 for IS EQUAL TO. In
  // total EQUALS 3 the operator is at 5, so the left side is total and the right side starts at 13
  // with 3.
  size_t at = findCI(rest, " EQUALS "), n = 8;
  if (at == kNotFound) {
    at = findCI(rest, " IS EQUAL TO ");
    n = 13;
  }
  if (at == kNotFound) return e;
  return joinBinary(rewriteExpr(rest.substr(0, at)), "==", rewriteExpr(rest.substr(at + n)));
}

// Uses the parsed expression where there is one; otherwise it recovers the condition from the
// header text after the keyword, 3 characters for IF and 6 for WHILE with their blank. The size
// test keeps `substr` within a shorter text.
std::string condition(const quib::Stmt &st, size_t keywordLength) {
  if (st.expr.kind != quib::AstKind::Empty) return emitExpr(st.expr);
  std::string t = st.text.size() > keywordLength ? trim(st.text.substr(keywordLength)) : "";
  return rewriteExpr(stripDo(t));
}

}  // namespace

void Mig::emitLet(const quib::Stmt &st) {
  bool hasValue = st.expr.kind != quib::AstKind::Empty;
  std::string e = emitExpr(st.expr);
  // Declaring a known name again with a value is written as a plain assignment, since the
  // conversational language keeps one variable per name. Without a value it goes on below and is
  // declared again, which gives it its empty value.
  if (declared.count(st.name) && hasValue) {
    if (contains(e, "THE ")) emitV1Raw(st.text);
    else lineOrRaw(st.name + " = " + e, st.text);
    return;
  }
  // Recorded before the checks that may still leave the line conversational: the name exists
  // either way, and a later SET must be written as an assignment and not as a second declaration.
  declared.insert(st.name);
  std::string uty = upper(trim(st.ty));
  std::string t = st.ty.empty() ? "" : v2Type(st.ty);
  // A declaration without a value has to be `var`, as its value can only come later. LIST and MAP
  // are `var` even when the first pass saw no change to them, and without a value they get an
  // empty literal.
  bool isVar = uty == "LIST" || uty == "MAP" || mutated.count(st.name) || !hasValue;
  std::string l = (isVar ? "var " : "let ") + st.name;
  if (!t.empty()) l += ": " + t;
  if (!hasValue) {
    if (uty == "LIST") l += " = []";
    else if (uty == "MAP") l += " = {}";
  } else {
    if (contains(e, "THE ")) {
      emitV1Raw(st.text);
      return;
    }
    l += " = " + e;
  }
  lineOrRaw(l, st.text);
}

// Registers the name first, whatever form the line ends up in, because the CHANGE case of emitStmt
// consults `signals`. What follows AS may be a type or a value: if `ty` is no type word, it is
// rewritten as the initial value, so an AS 0 gives = 0.
void Mig::emitRemember(const quib::Stmt &st) {
  signals.insert(st.name);
  bool hasValue = st.expr.kind != quib::AstKind::Empty;
  std::string l = std::string(st.secret ? "secret " : "") + "signal " + st.name;
  if (!st.ty.empty()) {
    if (startsCI(st.ty, "QUERY ON ")) {
      emitV1Raw(st.text);
      return;
    }
    if (isV1TypeWord(st.ty)) {
      std::string uty = upper(trim(st.ty));
      l += ": " + v2Type(st.ty);
      if (hasValue) l += " = " + emitExpr(st.expr);
      else if (uty == "LIST") l += " = []";
      else if (uty == "MAP") l += " = {}";
    } else {
      l += " = " + (hasValue ? emitExpr(st.expr) : rewriteExpr(st.ty));
    }
  } else if (hasValue) {
    l += " = " + emitExpr(st.expr);
  }
  lineOrRaw(l, st.text);
}

void Mig::emitSet(const quib::Stmt &st) {
  std::string e = emitExpr(st.expr);
  // Traced for SET ITEM 2 OF xs TO 5: without SET, OF is found at 6 and TO at 12, so the index is
  // 2, the list is xs and the result is xs[2] = 5. The order test `of < to` keeps the second
  // length from wrapping below zero.
  if (startsCI(st.name, "ITEM ") || startsCI(st.text, "SET ITEM ")) {
    std::string t = st.text;
    if (startsCI(t, "SET ")) t = trim(t.substr(4));
    std::string u = upper(t);
    size_t of = u.find(" OF "), to = u.find(" TO ");
    if (startsCI(t, "ITEM ") && of != std::string::npos && to != std::string::npos && of < to && of >= 5) {
      std::string index = trim(t.substr(5, of - 5));
      std::string list = trim(t.substr(of + 4, to - of - 4));
      lineOrRaw(rewriteExpr(list) + "[" + rewriteExpr(index) + "] = " + e, st.text);
      return;
    }
  }
  if (startsCI(st.name, "THE ") || startsCI(st.text, "SET THE ")) {
    emitV1Raw(st.text);
    return;
  }
  size_t k = findTopCI(st.text, " TO ");
  std::string rhs = k != kNotFound ? trim(st.text.substr(k + 4)) : e;
  if (startsCI(rhs, "NEW ") ||
      (st.expr.kind != quib::AstKind::Empty && startsCI(st.expr.text, "NEW "))) {
    emitV1Raw(st.text.empty() ? "SET " + st.name + " TO " + rhs : st.text);
    return;
  }
  std::string id = rewriteIdentSpelling(st.name);
  std::string b = baseAssignName(st.name);
  // A first assignment to a plain name becomes its declaration, `var` if collectMut saw it change
  // later, else `let`. A dotted target is a field of something that exists already and stays an
  // assignment.
  if (!b.empty() && !contains(st.name, ".") && !declared.count(b)) {
    declared.insert(b);
    lineOrRaw((mutated.count(b) ? "var " : "let ") + id + " = " + e, st.text);
    return;
  }
  lineOrRaw(id + " = " + e, st.text);
}

void Mig::emitBind(const quib::Stmt &st) {
  std::string t = trim(st.text);
  if (startsCI(t, "BIND OPACITY ")) {
    emitV1Raw(t);
    return;
  }
  // Has to be tested before the general BIND form, whose prefix also matches these lines. The
  // general form tests for OPACITY once more after trimming, which catches a line with extra
  // blanks after BIND.
  if (startsCI(t, "BIND LIST ")) {
    std::string r = trim(t.substr(10));
    size_t as = upper(r).find(" AS ");
    if (as != std::string::npos) {
      lineOrRaw("bind.list(" + rewriteExpr(r.substr(0, as)) + ", " + trim(r.substr(as + 4)) + ")", t);
      return;
    }
  }
  if (startsCI(t, "BIND ")) {
    std::string r = trim(t.substr(5));
    size_t to = upper(r).find(" TO ");
    if (!startsCI(r, "OPACITY ") && to != std::string::npos) {
      lineOrRaw("bind(" + trim(r.substr(0, to)) + ", " + rewriteExpr(r.substr(to + 4)) + ")", t);
      return;
    }
  }
  emitV1Raw(t);
}

void Mig::emitWearStyle(const quib::Stmt &st) {
  std::string style = st.extra;
  if (style.empty() && startsCI(st.text, "WEAR STYLE ")) {
    std::string r = trim(st.text.substr(11));
    // The size test guarantees at least six characters, so taking three quotes off both ends
    // cannot make the length wrap: a nine-character text keeps its middle three. The quotes are
    // put back when the call is written.
    if (r.size() > 5 && r.compare(0, 3, "\"\"\"") == 0) style = r.substr(3, r.size() - 6);
    else style = r;
  }
  lineOrRaw("page.style(\"\"\"" + style + "\"\"\")", st.text.empty() ? "WEAR STYLE " + style : st.text);
}

void Mig::emitFunction(const quib::Stmt &st) {
  std::string header = st.name + emitParams(parseParams(st.extra));
  if (!st.ty.empty()) header += " -> " + v2Type(st.ty);
  // The header is tried with an empty body, so a statement inside that has no syntax v2 form falls
  // back by itself. Only a header that does not fit sends the whole function to conversational
  // text.
  if (!fits("fn " + header + " {\n}")) {
    emitV1Raw(reprint(st));
    return;
  }
  line("fn " + header + " {");
  // Names declared in the body are dropped again after it, so the same name in the next function
  // is written as a fresh declaration and not as an assignment to a variable out of reach.
  size_t saved = declared.mark();
  emitBlock(st.body);
  declared.rollback(saved);
  layoutInside(st.bodyTrailing);
  line("}");
}

void Mig::emitBlueprint(const quib::Stmt &st) {
  std::string u = upper(st.name);
  size_t k = u.find(" FOLLOWS ");
  // Both FOLLOWS and EXTENDS take nine characters with their blanks, so one length serves both.
  // Dog FOLLOWS Animal is cut at 3 and 12 and gives struct Dog : Animal.
  size_t n = 9;
  if (k == std::string::npos) {
    k = u.find(" EXTENDS ");
  }
  std::string name = st.name, parent;
  if (k != std::string::npos) {
    parent = trim(st.name.substr(k + n));
    name = trim(st.name.substr(0, k));
  }
  std::string header = name;
  if (!parent.empty()) header += " : " + parent;
  if (!fits("struct " + header + " {\n}")) {
    emitV1Raw(reprint(st));
    return;
  }
  line("struct " + header + " {");
  size_t saved = declared.mark();
  size_t savedLevel = structLevel;
  std::vector<std::string> savedOutside;
  // Sets the enclosing struct's parked texts aside so this struct collects its own. They are
  // swapped back before the texts below are written, because emitV1Raw may park those again if
  // this struct itself stands at member level.
  savedOutside.swap(outside);
  emitBlueprintBody(st.body);
  structLevel = savedLevel;
  declared.rollback(saved);
  layoutInside(st.bodyTrailing);
  line("}");
  // What a struct body cannot hold stands after it, counted.
  std::vector<std::string> later;
  later.swap(outside);
  outside.swap(savedOutside);
  for (const std::string &t : later) emitV1Raw(t);
}

void Mig::emitStmt(const quib::Stmt &st) {
  Writing writing(*this, st);
  layout(st.leading);
  std::string e = emitExpr(st.expr);
  switch (st.kind) {
    case StmtKind::Empty:
      break;
    case StmtKind::Import:
      lineOrRaw("import " + st.extra, st.text);
      break;
    case StmtKind::Speak:
      if (contains(e, "THE ") || contains(e, " THE")) emitV1Raw(st.text.empty() ? "SPEAK " + e : st.text);
      else lineOrRaw("print(" + e + ")", st.text.empty() ? "SPEAK " + e : st.text);
      break;
    case StmtKind::Let:
      emitLet(st);
      break;
    case StmtKind::Remember:
      emitRemember(st);
      break;
    case StmtKind::Change:
      // The lowering turns an assignment into CHANGE for signals and into SET for other names. A
      // CHANGE of a name not known as a signal would therefore come back as a different statement,
      // so it is kept as it stands.
      if (signals.count(st.name) && !contains(e, "THE ")) lineOrRaw(st.name + " = " + e, st.text);
      else emitV1Raw(st.text);
      break;
    case StmtKind::Set:
      emitSet(st);
      break;
    case StmtKind::Ask:
      lineOrRaw(startsCI(st.text, "ASK ") ? rewriteExpr(st.text) : e, st.text);
      break;
    case StmtKind::GiveBack:
      // A bare return ends at its line: the check needs the line's end too.
      if (st.expr.kind == quib::AstKind::Empty) lineOrRaw("return", st.text, "", "\n");
      else lineOrRaw("return " + e, st.text);
      break;
    case StmtKind::If: {
      std::string c = condition(st, 3);
      if (!fits("if " + c + " {\n}")) {
        emitV1Raw(reprint(st));
        break;
      }
      line("if " + c + " {");
      emitBlock(st.body);
      layoutInside(st.bodyTrailing);
      if (!st.elseBody.empty()) {
        line("} else {");
        emitBlock(st.elseBody);
        layoutInside(st.elseTrailing);
      }
      line("}");
      break;
    }
    case StmtKind::While: {
      std::string c = condition(st, 6);
      if (!fits("while " + c + " {\n}")) {
        emitV1Raw(reprint(st));
        break;
      }
      line("while " + c + " {");
      emitBlock(st.body);
      layoutInside(st.bodyTrailing);
      line("}");
      break;
    }
    case StmtKind::MakeSure:
      lineOrRaw("assert " + assertion(st, e), st.text);
      break;
    case StmtKind::AddTo:
      lineOrRaw(st.name + ".push(" + e + ")", st.text);
      break;
    case StmtKind::PutIn:
    case StmtKind::Raw:
      if (!emitRaw(st.text)) emitV1Raw(st.text);
      break;
    case StmtKind::Function:
      emitFunction(st);
      break;
    case StmtKind::Blueprint:
      emitBlueprint(st);
      break;
    case StmtKind::WhenReactive: {
      // The keywords before the cell decide, never the cell's own name.
      std::string mod = "effect";
      if (startsCI(st.text, "WHEN BACKGROUND REACTIVE ")) mod = "effect background";
      else if (startsCI(st.text, "WHEN REACTIVE WEAK ") || startsCI(st.text, "WHEN WEAK REACTIVE ")) mod = "effect weak";
      std::string header = mod + " on " + st.name + " {";
      if (!fits(header + "\n}")) {
        emitV1Raw(reprint(st));
        break;
      }
      line(header);
      emitBlock(st.body);
      layoutInside(st.bodyTrailing);
      line("}");
      break;
    }
    case StmtKind::When:
      emitV1Raw(reprint(st));
      break;
    case StmtKind::Block:
      emitBlock(st.body);
      break;
    case StmtKind::Watch:
      emitWatchLine(st.text);
      break;
    case StmtKind::PushWatch:
      emitPushWatchLine(st.text);
      break;
    case StmtKind::Bind:
      emitBind(st);
      break;
    case StmtKind::WearStyle:
      emitWearStyle(st);
      break;
    case StmtKind::NamePage:
      if (st.expr.kind == quib::AstKind::Empty) emitV1Raw(st.text);
      else lineOrRaw("page.title(" + e + ")", st.text);
      break;
    case StmtKind::BeginColumn:
    case StmtKind::EndColumn:
    case StmtKind::LayOut:
    case StmtKind::Paint:
      emitV1Raw(st.text.empty() ? quib::stmtKindName(st.kind) : st.text);
      break;
    default:
      break;
  }
}

// For comments after a block's last statement. By then the indent is back at the header's level,
// so it is raised for these lines to place them inside the block, before its closing brace.
void Mig::layoutInside(const std::vector<std::string> &lines) {
  indent++;
  layout(lines);
  indent--;
}

}  // namespace quib2::mig

namespace quib2 {

namespace {

using Parents = std::map<const quib::Stmt *, const quib::Stmt *>;

// Maps statements to the one enclosing them, with null at the top level. The keys are addresses
// inside the program's own vectors, so the program must stay alive and unchanged while the map is
// used.
void collectParents(const std::vector<quib::Stmt> &stmts, const quib::Stmt *parent, Parents &parents) {
  for (const quib::Stmt &st : stmts) {
    parents[&st] = parent;
    collectParents(st.body, &st, parents);
    collectParents(st.elseBody, &st, parents);
  }
}

struct Round {
  std::string text;
  int todo = 0;
  std::vector<const quib::Stmt *> lineOrigins;
  std::vector<std::string> rawTexts;
};

// One complete attempt with a fresh Mig, so nothing but `forced` carries over between rounds.
// `declared` is emptied after the first pass, since the writing pass must meet the first
// declarations as new; `mutated` keeps what that pass found.
Round migrateOnce(const quib::Program &program, const std::set<const quib::Stmt *> &forced) {
  mig::Mig m;
  m.forcedRaw = &forced;
  for (const quib::Stmt &st : program.stmts) m.collectMut(st);
  m.declared.clear();
  for (const quib::Stmt &st : program.stmts) m.emitStmt(st);
  // Blocks rebuilt from lines whose END line never came close at the end.
  while (!m.opened.empty()) {
    mig::Open o = m.opened.back();
    m.opened.pop_back();
    // Blocks are closed from the innermost outwards, each with its own opener as the line's
    // origin. Entries with state 0 were written as conversational text and get no brace.
    if (o.state) {
      m.indent--;
      m.lineFor(o.opener, "}");
    }
  }
  m.layout(program.trailing);
  return Round{m.out.str(), m.todo, std::move(m.lineOrigins), std::move(m.rawTexts)};
}

}  // namespace

MigrateResult migrateSource(const std::string &source, const std::string &stdlibDir) {
  MigrateResult result;
  quib::Program program = quib::parseQuib(source);
  if (!program.error.empty()) {
    result.error = program.error;
    result.line = program.errorLine;
    return result;
  }
  Parents parents;
  collectParents(program.stmts, nullptr, parents);
  // Every line written must lower as syntax v2. A statement whose syntax v2
  // form does not is written again as conversational text, and counted,
  // until the whole text lowers: one statement a round while the rounds are
  // few, then every statement that fails in a round at once, so that a
  // long program of such statements takes a bounded number of rounds.
  constexpr int kOneByOne = 4;
  std::set<const quib::Stmt *> forced;
  LowerOptions check;
  check.stdlibDir = stdlibDir;
  // Ends because `forced` must grow for another round to start, and it can hold no more than the
  // program's statements. Rounds 0 to 3 force at most one failing line's statement each; from
  // round 4 on the whole list of failing lines is used.
  for (int n = 0;; n++) {
    Round round = migrateOnce(program, forced);
    mig::Renamed renamed = mig::renameConversationalNames(round.text, round.rawTexts);
    std::vector<uint32_t> failing;
    if (n < kOneByOne) {
      LowerResult lowered = lowerSource(renamed.text, check);
      if (!lowered.ok) failing.push_back(lowered.line);
    } else {
      failing = lowerErrorLines(renamed.text, check);
    }
    size_t before = forced.size();
    for (uint32_t line : failing) {
      // Lowering reports lines counted from 1, hence the range test and the - 1. The lookup needs
      // the renamed text to have the same line breaks as `round.text`, which is also why the notes
      // are put in front only after the last round.
      const quib::Stmt *culprit = line >= 1 && line <= round.lineOrigins.size() ? round.lineOrigins[line - 1] : nullptr;
      // Already text and still refused: the block around it is at fault.
      while (culprit != nullptr && forced.count(culprit)) culprit = parents[culprit];
      if (culprit != nullptr) forced.insert(culprit);
    }
    // Failing lines that lead to no new statement, such as one without an origin, would stall the
    // loop. As a last step the top-level statements are all forced; if they already were, `forced`
    // stays the same size and the loop stops below.
    if (!failing.empty() && forced.size() == before)
      for (const quib::Stmt &st : program.stmts) forced.insert(&st);
    if (failing.empty() || forced.size() == before) {
      for (const std::string &note : renamed.notes) result.text += note + "\n";
      result.text += renamed.text;
      // Never a clean result for a text that does not lower.
      result.todoCount = failing.empty() || round.todo > 0 ? round.todo : 1;
      break;
    }
  }
  result.ok = true;
  return result;
}

}  // namespace quib2
