// Lowering of syntax v2 statements and struct members to conversational
// lines: one statement per line, two blanks per block level, every block
// closed by its END line, a file marker line before each statement.
#include "quib/frontend.h"
#include "quib2_lower_state.h"

namespace quib2 {

namespace {

bool isEmptyLiteral(const Ex &e) {
  return (e.kind == ExKind::ListLit || e.kind == ExKind::MapLit) && e.kids.empty();
}

const char *collectionWord(Ty t) { return t == Ty::Map ? "MAP" : "LIST"; }

// Blocks that lower to a header line, the block at two more blanks and a
// closing line.
struct BlockForm {
  StKind kind;
  const char *head;
  const char *end;
};
const BlockForm kBlockForms[] = {
    {StKind::Batch, "BEGIN REACTIVE BATCH", "END REACTIVE BATCH"},
    {StKind::Arena, "IN ARENA DO", "END ARENA"},
};

// Statements that lower to one keyword followed by the phrase of `expr`.
struct PhraseForm {
  StKind kind;
  const char *head;
};
const PhraseForm kPhraseForms[] = {
    {StKind::Throw, "GIVE UP WITH "},
    {StKind::Assert, "MAKE SURE "},
};

// Statement-level calls written as conversational statements of their own.
struct CallForm {
  const char *callee;
  size_t args;
  const char *head;
  const char *middle;  // between the first and the second argument
};
const CallForm kCallForms[] = {
    {"fill", 2, "FILL ", " WITH "},
    {"bind", 2, "BIND ", " TO "},
    {"paint", 0, "PAINT THE SCREEN", nullptr},
    {"layout", 0, "LAY OUT THE SCREEN", nullptr},
};

// Method calls on fixed receivers ("" takes any receiver).
struct MethodForm {
  const char *receiver;
  const char *method;
  size_t args;
  const char *head;
  const char *middle;
};
const MethodForm kMethodForms[] = {
    {"page", "title", 1, "NAME THE PAGE ", nullptr},
    {"page", "style", 1, "WEAR STYLE ", nullptr},
    {"page", "font", 2, "BRING FONT ", " FROM "},
    {"bind", "list", 2, "BIND LIST ", " AS "},
};

// The body of a function, method or initialiser, for as long as it is
// lowered: its parameter scope is the innermost one when it starts.
class BodyFrame {
 public:
  BodyFrame(Lower &lw, const std::vector<St> &body)
      : lw_(lw), base_(lw.frameBase), decls_(std::move(lw.frameDecls)), ended_(std::move(lw.ended)) {
    lw.frameBase = lw.scopes.size() - 1;
    lw.frameDecls = declarationsIn(body);
    lw.ended.clear();
  }
  ~BodyFrame() {
    lw_.frameBase = base_;
    lw_.frameDecls = std::move(decls_);
    lw_.ended = std::move(ended_);
  }
  BodyFrame(const BodyFrame &) = delete;
  BodyFrame &operator=(const BodyFrame &) = delete;

 private:
  Lower &lw_;
  size_t base_;
  std::map<std::string, int> decls_;
  std::set<std::string> ended_;
};

}  // namespace

void Lower::marker(uint32_t line) {
  if (!options.markers || line == 0 || options.file.empty()) return;
  out << quib::makeQuibFileMarker(options.file, line) << '\n';
}

void Lower::declare(const std::string &name, Ty ty, const std::string &as, const std::string &structName) {
  scopes.back()[name] = {ty, as, structName};
}

std::string Lower::local(const std::string &name) const {
  for (auto it = scopes.rbegin(); it != scopes.rend(); ++it) {
    auto f = it->find(name);
    if (f != it->end()) return f->second.as.empty() ? name : f->second.as;
  }
  return name;
}

bool Lower::known(const std::string &name) const {
  for (const auto &scope : scopes)
    if (scope.count(name)) return true;
  return fnTypes.count(name) || structs.count(name) || cellNames.count(name) || signals.count(name) ||
         laterSignals.count(name) ||
         name == "self";
}

// The name a let writes. The conversational compilers keep one variable per
// name for a whole body, wherever in it the name is declared, so a name a
// block declares gets a name of its own when the body knows it anywhere
// else: in an enclosing scope, or through another declaration of the body.
// A second let in the same block is that block's variable again.
std::string Lower::blockName(const std::string &name) const {
  auto same = scopes.back().find(name);
  if (scopes.size() <= frameBase + 1) {
    // The top of a function's body: its own names, except one a reactive
    // cell of the program already has (the compilers keep one name for both).
    if (same != scopes.back().end()) return same->second.as.empty() ? name : same->second.as;
    if (frameBase == 0 || cellNames.count(name) == 0) return name;
    return name + "__v2_b" + std::to_string(blockNames + 1);
  }
  if (same != scopes.back().end()) return same->second.as.empty() ? name : same->second.as;
  bool known = false;
  for (size_t i = 0; i + 1 < scopes.size() && !known; i++) known = scopes[i].count(name) > 0;
  auto d = frameDecls.find(name);
  if (!known && (d == frameDecls.end() || d->second < 2)) return name;
  return name + "__v2_b" + std::to_string(blockNames + 1);
}

std::map<std::string, int> declarationsIn(const std::vector<St> &body) {
  std::map<std::string, int> count;
  std::vector<const std::vector<St> *> todo{&body};
  while (!todo.empty()) {
    const std::vector<St> *list = todo.back();
    todo.pop_back();
    for (const St &s : *list) {
      switch (s.kind) {
        case StKind::Fn:
        case StKind::Struct: continue;
        case StKind::Let:
        case StKind::For:
        case StKind::Signal:
        case StKind::Derived:
        case StKind::Watch: count[s.name]++; break;
        case StKind::Try:
          if (!s.elseBody.empty() || !s.text.empty()) count[s.text.empty() ? "err" : s.text]++;
          break;
        default: break;
      }
      todo.push_back(&s.body);
      todo.push_back(&s.elseBody);
    }
  }
  return count;
}

// Computes `phrase` into a fresh helper variable on a line of its own and
// yields the variable: the statement compilers cut PUT, ADD and SET ITEM
// lines at their first TO, IN and OF wherever they stand, so a part that
// holds such a word cannot be written in place.
std::string Lower::hoist(const std::string &phrase, const std::string &indent, uint32_t line) {
  std::string name = "__v2_" + std::to_string(++temps);
  out << indent << "SET " << name << " TO " << phrase << '\n';
  marker(line);
  return name;
}

std::string Lower::hoistIfHolds(const std::string &phrase, std::initializer_list<const char *> words,
                                const std::string &indent, uint32_t line) {
  for (const char *w : words)
    if (findWordCI(phrase, w) != std::string::npos) return hoist(phrase, indent, line);
  return phrase;
}

void Lower::stmt(const St &st, const std::string &indent) {
  if (!err.empty()) return;
  if (++depth > kMaxNesting) {
    fail(nestingMessage(), st.line);
    depth--;
    return;
  }
  marker(st.line);
  const size_t scopeCount = scopes.size();
  const int outerFields = fieldScope;
  if (checkInScope(st)) stmtKind(st, indent);
  depth--;
  if (errorLines != nullptr && !err.empty()) {
    errorLines->push_back(errLine);
    err.clear();
    // The scopes the failed statement opened end with it.
    if (scopes.size() > scopeCount) scopes.resize(scopeCount);
    fieldScope = outerFields;
  }
}

void Lower::endScope() {
  if (scopes.size() <= 1) return;
  for (const auto &v : scopes.back()) ended.insert(v.first);
  popScope();
}

bool Lower::checkInScope(const St &st) {
  std::vector<const Ex *> todo;
  // A plain name given a value is declared by it, not read.
  if (!(st.kind == StKind::Assign && st.expr.kind == ExKind::Ident)) todo.push_back(&st.expr);
  todo.push_back(&st.expr2);
  while (!todo.empty()) {
    const Ex *e = todo.back();
    todo.pop_back();
    if (e->kind == ExKind::Ident && !e->text.empty() && !known(e->text) && ended.count(e->text)) {
      fail(unknownName(e->text), e->line ? e->line : st.line);
      return false;
    }
    // Right to left onto the stack, so the leftmost name is met first.
    for (auto k = e->kids.rbegin(); k != e->kids.rend(); ++k) todo.push_back(&*k);
  }
  return true;
}

void Lower::emitBlock(const std::vector<St> &stmts, const std::string &indent) {
  pushScope();
  for (const St &s : stmts) {
    stmt(s, indent);
    if (!err.empty()) return;
  }
  endScope();
}

void Lower::body(const std::string &head, const St &st, const std::string &indent, const char *end) {
  out << indent << head << '\n';
  emitBlock(st.body, indent + "  ");
  if (err.empty()) out << indent << end << '\n';
}

void Lower::stmtKind(const St &st, const std::string &indent) {
  const std::string in2 = indent + "  ";
  for (const BlockForm &f : kBlockForms)
    if (st.kind == f.kind) return body(f.head, st, indent, f.end);
  for (const PhraseForm &f : kPhraseForms) {
    if (st.kind != f.kind) continue;
    std::string p = value(st.expr);
    if (err.empty()) out << indent << f.head << p << '\n';
    return;
  }
  switch (st.kind) {
    case StKind::Let: return letStmt(st, indent);
    case StKind::Signal: return signalStmt(st, indent);
    case StKind::Assign: return assignStmt(st, indent);
    case StKind::CompoundAssign: return compoundStmt(st, indent);
    case StKind::ExprStmt: return exprStmt(st, indent);
    case StKind::Fn: return fnStmt(st, indent);
    case StKind::Struct: return structStmt(st, indent);
    case StKind::Try: return tryStmt(st, indent);
    case StKind::Effect: return effectStmt(st, indent);
    case StKind::For: return forStmt(st, indent);
    case StKind::If: {
      std::string c = value(st.expr);
      if (!err.empty()) return;
      out << indent << "IF " << c << " DO\n";
      emitBlock(st.body, in2);
      if (!err.empty()) return;
      if (!st.elseBody.empty()) {
        out << indent << "ELSE\n";
        emitBlock(st.elseBody, in2);
        if (!err.empty()) return;
      }
      out << indent << "END IF\n";
      return;
    }
    case StKind::While: {
      std::string c = value(st.expr);
      if (err.empty()) body("WHILE " + c + " DO", st, indent, "END WHILE");
      return;
    }
    case StKind::Return: {
      std::string p = isAbsent(st.expr) ? "0" : value(st.expr);
      if (err.empty()) out << indent << "GIVE BACK " << p << '\n';
      return;
    }
    case StKind::Test:
      return body("TEST " + st.text + " DO", st, indent, "END TEST");
    case StKind::Import:
      out << indent << "IMPORT " << st.text << '\n';
      loadImport(st.text, st.line);
      return;
    case StKind::Derived: {
      if (!checkName(st.name, st.line)) return;
      declare(st.name, derivedTy(st.expr));
      std::string p = value(st.expr);
      if (err.empty()) out << indent << "THE " << st.name << " IS " << p << '\n';
      return;
    }
    case StKind::Watch:
      if (!checkName(st.name, st.line)) return;
      out << indent << "WATCH " << st.name;
      if (!st.text.empty()) out << " FROM " << st.text;
      if (!st.extra.empty()) out << ' ' << st.extra;
      out << '\n';
      declare(st.name, Ty::Str);
      return;
    case StKind::PushWatch:
      out << indent << "PUSH WATCH " << st.name;
      if (!st.text.empty()) out << " ON " << st.text;
      out << st.extra << '\n';
      return;
    case StKind::Break:
      // The conversational language has no loop exit yet; the old lowering
      // wrote a filler phrase both compilers skip, so the loop never ended.
      return fail("'break' has no Build-mode equivalent yet", st.line);
    default:
      return fail("unsupported statement in v2 lowering", st.line);
  }
}

void Lower::letStmt(const St &st, const std::string &indent) {
  if (!checkName(st.name, st.line)) return;
  const std::string name = blockName(st.name);
  const std::string as = name == st.name ? "" : name;
  // A fresh name: the value still reads the variable the name meant so far.
  const bool fresh = !as.empty() && local(st.name) != as;
  if (fresh) blockNames++;
  if (isEmptyLiteral(st.expr)) {
    Ty k = !st.type.empty() ? tyFromV2(st.type) : (st.expr.kind == ExKind::MapLit ? Ty::Map : Ty::List);
    declare(st.name, k, as);
    out << indent << "MY NAME IS " << name << " AS " << collectionWord(k) << '\n';
    return;
  }
  const Ty k = !st.type.empty() ? tyFromV2(st.type) : infer(st.expr);
  const std::string made = !st.type.empty() ? (structs.count(st.type) ? st.type : "") : structOf(st.expr);
  if (!fresh) declare(st.name, k, as, made);
  std::string p = isAbsent(st.expr) ? "" : expr(st.expr);
  if (fresh) declare(st.name, k, as, made);
  if (!err.empty()) return;
  out << indent << "MY NAME IS " << name;
  if (!st.type.empty()) out << " AS " << v1Type(st.type);
  if (!p.empty()) out << " SET TO " << p;
  out << '\n';
}

void Lower::declareAhead(const St &st) {
  // A derived value is always a number (a text one is refused by the
  // compiler), whatever order its inputs are declared in.
  if (st.kind == StKind::Derived) {
    cellNames.insert(st.name);
    return declare(st.name, derivedTy(st.expr));
  }
  if (st.kind != StKind::Signal) return;
  laterSignals.insert(st.name);
  cellNames.insert(st.name);
  declare(st.name, signalTy(st));
}

Ty Lower::signalTy(const St &st) const {
  return !st.type.empty()            ? tyFromV2(st.type)
         : isEmptyLiteral(st.expr) ? (st.expr.kind == ExKind::MapLit ? Ty::Map : Ty::List)
         : isAbsent(st.expr)       ? Ty::Unknown
                                   : infer(st.expr);
}

Ty Lower::derivedTy(const Ex &e) const { return infer(e) == Ty::Str ? Ty::Str : Ty::Float; }

void Lower::signalStmt(const St &st, const std::string &indent) {
  if (!checkName(st.name, st.line)) return;
  signals.insert(st.name);
  const char *keyword = st.isSecret ? "SECRET REMEMBER " : "REMEMBER ";
  bool empty = isAbsent(st.expr) || isEmptyLiteral(st.expr);
  if (st.type.empty() && isEmptyLiteral(st.expr)) {
    // Untyped empty literal: a collection cell, as the let form chooses it.
    Ty k = st.expr.kind == ExKind::MapLit ? Ty::Map : Ty::List;
    declare(st.name, k);
    out << indent << keyword << st.name << " AS " << collectionWord(k) << '\n';
    return;
  }
  if (st.type.empty() && empty)
    return fail("`signal` needs a type or a value: `signal x: int` or `signal x = 0`", st.line);
  declare(st.name, !st.type.empty() ? tyFromV2(st.type) : infer(st.expr));
  if (!st.type.empty() && empty) {
    out << indent << keyword << st.name << " AS " << v1Type(st.type) << '\n';
    return;
  }
  std::string p = expr(st.expr);
  if (!err.empty()) return;
  out << indent << keyword << st.name << " AS ";
  if (st.type.empty()) {
    out << p << '\n';
    return;
  }
  out << v1Type(st.type);
  if (!p.empty()) out << " SET TO " << p;
  out << '\n';
}

void Lower::assignStmt(const St &st, const std::string &indent) {
  const Ex &place = st.expr;
  const bool signal = place.kind == ExKind::Ident && isSignal(place.text);
  if (isEmptyLiteral(st.expr2) && place.kind == ExKind::Ident && !signal) {
    // A fresh empty collection: declaring the name again assigns its zero value.
    if (!checkName(place.text, place.line)) return;
    Ty k = st.expr2.kind == ExKind::MapLit ? Ty::Map : Ty::List;
    out << indent << "MY NAME IS " << local(place.text) << " AS " << collectionWord(k) << '\n';
    return;
  }
  std::string v = value(st.expr2);
  if (!err.empty()) return;
  switch (place.kind) {
    case ExKind::Ident:
      if (signal) {
        out << indent << "CHANGE " << place.text << " TO " << v << '\n';
        return;
      }
      if (place.text != "self" && !checkName(place.text, place.line)) return;
      if (!known(place.text)) {
        // Declared here, as a let would be; a name an ended block had
        // becomes a variable of its own, whatever type that one held.
        std::string as = ended.count(place.text) ? place.text + "__v2_b" + std::to_string(++blockNames) : "";
        declare(place.text, infer(st.expr2), as);
      }
      out << indent << "SET " << ident(local(place.text)) << " TO " << v << '\n';
      return;
    case ExKind::Member: {
      std::string p = value(place);
      if (err.empty()) out << indent << "SET " << p << " TO " << v << '\n';
      return;
    }
    case ExKind::Index: {
      if (place.kids.size() < 2) break;
      Ty rt = infer(place.kids[0]);
      if (rt != Ty::Map && rt != Ty::List) return fail("indexed assignment needs a list or map receiver", st.line);
      std::string i = value(place.kids[1]);
      std::string r = value(place.kids[0]);
      if (!err.empty()) return;
      if (rt == Ty::Map) {
        // PUT k TO v IN m is cut at its first TO and its first IN.
        v = hoistIfHolds(v, {" IN "}, indent, st.line);
        i = hoistIfHolds(i, {" TO ", " IN "}, indent, st.line);
        out << indent << "PUT " << i << " TO " << v << " IN " << r << '\n';
      } else {
        // SET ITEM i OF l TO v is cut at its first OF and its first TO.
        i = hoistIfHolds(i, {" OF ", " TO "}, indent, st.line);
        out << indent << "SET ITEM " << i << " OF " << r << " TO " << v << '\n';
      }
      return;
    }
    default:
      break;
  }
  fail("unsupported assignment target", st.line);
}

// x += e and x -= e: INCREASE is accepted on numeric reactive cells only and
// DECREASE nowhere, so everything else is written as an assignment of the
// sum or difference (a text += joins).
void Lower::compoundStmt(const St &st, const std::string &indent) {
  const Ex &place = st.expr;
  if (place.kind != ExKind::Ident)
    return fail("compound assignment needs a plain variable on the left", st.line);
  if (st.text != "+=" && st.text != "-=") {
    value(st.expr2);
    if (err.empty()) fail("only '+=' and '-=' are supported", st.line);
    return;
  }
  const std::string &name = place.text;
  bool signal = isSignal(name);
  if (!signal && name != "self" && !checkName(name, place.line)) return;
  if (signal && st.text == "+=" && infer(place) != Ty::Str && infer(st.expr2) != Ty::Str) {
    std::string p = value(st.expr2);
    if (err.empty()) out << indent << "INCREASE " << name << " BY " << p << '\n';
    return;
  }
  Ex sum;
  sum.kind = ExKind::Binary;
  sum.text = st.text.substr(0, 1);
  sum.line = st.line;
  sum.kids = {place, st.expr2};
  std::string p = binary(sum);
  if (!err.empty()) return;
  if (signal)
    out << indent << "CHANGE " << name << " TO " << p << '\n';
  else
    out << indent << "SET " << ident(local(name)) << " TO " << p << '\n';
}

void Lower::exprStmt(const St &st, const std::string &indent) {
  if (st.name == "__raw__") {
    out << indent << st.text << '\n';
    return;
  }
  if (st.expr.kind == ExKind::Call && callStmt(st, indent)) return;
  if (st.expr.kind == ExKind::MethodCall && methodStmt(st, indent)) return;
  std::string p = value(st.expr);
  if (err.empty()) out << indent << p << '\n';
}

bool Lower::callStmt(const St &st, const std::string &indent) {
  const Ex &c = st.expr;
  if (c.text == "print") {
    if (c.kids.size() != 1) {
      fail("print() takes exactly one argument", st.line);
      return true;
    }
    std::string p = value(c.kids[0]);
    if (err.empty()) out << indent << "SPEAK " << p << '\n';
    return true;
  }
  for (const CallForm &f : kCallForms) {
    if (c.text != f.callee || c.kids.size() != f.args) continue;
    std::string line = f.head;
    if (f.args == 2) {
      std::string a = value(c.kids[0]);
      std::string b = value(c.kids[1]);
      line += a + f.middle + b;
    }
    if (err.empty()) out << indent << line << '\n';
    return true;
  }
  return false;
}

bool Lower::methodStmt(const St &st, const std::string &indent) {
  const Ex &m = st.expr;
  if (m.kids.empty()) return false;
  const Ex &recv = m.kids[0];
  size_t nargs = m.kids.size() - 1;
  for (const MethodForm &f : kMethodForms) {
    if (recv.kind != ExKind::Ident || recv.text != f.receiver || m.text != f.method || nargs != f.args) continue;
    std::string line = f.head + value(m.kids[1]);
    if (f.args == 2) line += f.middle + value(m.kids[2]);
    if (err.empty()) out << indent << line << '\n';
    return true;
  }
  if (m.text == "refresh" && nargs == 0) {
    std::string r = value(recv);
    if (err.empty()) out << indent << "REFRESH QUERY " << r << '\n';
    return true;
  }
  if (m.text == "push" && nargs == 1) {
    std::string a = value(m.kids[1]);
    std::string r = value(recv);
    if (!err.empty()) return true;
    a = hoistIfHolds(a, {" TO "}, indent, st.line);  // ADD v TO l is cut at its first TO
    out << indent << "ADD " << a << " TO " << r << '\n';
    return true;
  }
  return false;
}

void Lower::tryStmt(const St &st, const std::string &indent) {
  const std::string in2 = indent + "  ";
  out << indent << "ATTEMPT DO\n";
  emitBlock(st.body, in2);
  if (!err.empty()) return;
  if (!st.elseBody.empty() || !st.text.empty()) {
    std::string v = st.text.empty() ? "err" : st.text;
    if (!checkName(v, st.line)) return;
    out << indent << "OTHERWISE WITH " << v << " DO\n";
    pushScope();
    declare(v, Ty::Str);
    for (const St &s : st.elseBody) {
      stmt(s, in2);
      if (!err.empty()) return;
    }
    endScope();
  }
  out << indent << "END ATTEMPT\n";
}

void Lower::forStmt(const St &st, const std::string &indent) {
  if (!isAbsent(st.expr2)) return fail("range `for` is not supported yet — use `while`", st.line);
  if (!checkName(st.name, st.line)) return;
  std::string p = value(st.expr);
  if (!err.empty()) return;
  out << indent << "FOR EACH " << st.name << " IN " << p << " DO\n";
  pushScope();
  declare(st.name, Ty::Unknown);
  emitBlock(st.body, indent + "  ");
  if (!err.empty()) return;
  endScope();
  out << indent << "END FOR EACH\n";
}

void Lower::effectStmt(const St &st, const std::string &indent) {
  if (st.name.empty()) return fail("`effect` needs the cell it reacts to: `effect on <cell> { … }`", st.line);
  const char *head = st.extra == "background" ? "WHEN BACKGROUND REACTIVE"
                     : st.extra == "weak"     ? "WHEN REACTIVE WEAK"
                                              : "WHEN REACTIVE";
  laterBodies++;
  body(std::string(head) + " " + st.name + " CHANGES DO", st, indent, "END WHEN REACTIVE");
  laterBodies--;
}

std::string Lower::paramList(const std::vector<std::pair<std::string, std::string>> &params) {
  std::string out;
  for (const auto &p : params) {
    if (!out.empty()) out += ", ";
    out += p.first;
    if (!p.second.empty()) out += " AS " + v1Type(p.second);
  }
  return out;
}

// A function, initialiser or method: header, parameters in a scope of their
// own shared with the body's statements, closing line.
void Lower::routine(const std::string &head, const St &st, const std::string &indent, const char *end) {
  for (const auto &p : st.params)
    if (!checkName(p.first, st.line)) return;
  std::string line = head;
  if (!st.params.empty()) line += " WITH " + paramList(st.params);
  if (!st.type.empty()) line += " GIVES BACK " + v1Type(st.type);
  out << indent << line << " DO\n";
  pushScope();
  for (const auto &p : st.params) declare(p.first, tyFromV2(p.second), "", structs.count(p.second) ? p.second : "");
  BodyFrame frame(*this, st.body);
  laterBodies++;
  for (const St &s : st.body) {
    stmt(s, indent + "  ");
    if (!err.empty()) return;
  }
  laterBodies--;
  popScope();
  out << indent << end << '\n';
}

void Lower::fnStmt(const St &st, const std::string &indent) {
  fnTypes[st.name] = tyFromV2(st.type);
  routine("THIS IS FUNCTION " + st.name, st, indent, "END FUNCTION");
}

void Lower::structStmt(const St &st, const std::string &indent) {
  structs.insert(st.name);
  StructInfo &info = structInfo[st.name];
  info.parent = st.text;
  for (const St &m : st.body)
    if (m.kind == StKind::Field) info.fields[m.name] = !m.type.empty() ? tyFromV2(m.type) : infer(m.expr);
  const std::string outerStruct = currentStruct;
  currentStruct = st.name;
  out << indent << "BLUEPRINT " << st.name;
  if (!st.text.empty()) out << " FOLLOWS " << st.text;
  out << " DO\n";
  pushScope();
  int outer = fieldScope;
  fieldScope = static_cast<int>(scopes.size()) - 1;
  for (const St &m : st.body) {
    member(m, indent + "  ");
    if (!err.empty()) return;
  }
  fieldScope = outer;
  currentStruct = outerStruct;
  popScope();
  out << indent << "END BLUEPRINT\n";
}

void Lower::member(const St &st, const std::string &indent) {
  if (!err.empty()) return;
  marker(st.line);
  switch (st.kind) {
    case StKind::Field: {
      if (!checkName(st.name, st.line)) return;
      std::string typeWord = st.type.empty() ? "" : v1Type(st.type);
      std::string p;
      Ty k = !st.type.empty() ? tyFromV2(st.type) : infer(st.expr);
      if (isEmptyLiteral(st.expr)) {
        // An empty literal has no phrase; it only says which collection.
        if (typeWord.empty()) typeWord = collectionWord(k);
      } else if (!isAbsent(st.expr)) {
        p = expr(st.expr);
        if (!err.empty()) return;
      }
      out << indent << "HAS " << st.name;
      if (!typeWord.empty()) out << " AS " << typeWord;
      if (!p.empty()) out << " SET TO " << p;
      out << '\n';
      declare(st.name, k);
      return;
    }
    case StKind::Init:
      return routine("WHEN BORN", st, indent, "END BORN");  // an initialiser has no result type
    case StKind::Method:
      fnTypes[st.name] = tyFromV2(st.type);
      return routine((st.isPrivate ? "PRIVATE METHOD " : "METHOD ") + st.name, st, indent, "END METHOD");
    default:
      return fail("unsupported struct member", st.line);
  }
}

}  // namespace quib2
