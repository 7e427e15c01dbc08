// Helpers the statement form families share.
#include <cctype>
#include <cstring>

#include "stmt_forms.h"

namespace quib::build::forms {

namespace {
// Shared tail of both splits: turns a match position into trimmed halves. For "a TO b" with " TO "
// found at 1, before is "a" and after is "b". A position of npos leaves found false and both
// halves empty.
Split splitAtPos(const std::string& text, size_t pos, size_t len) {
  Split s;
  if (pos == std::string::npos) return s;
  s.found = true;
  s.before = trim(text.substr(0, pos));
  // A needle that ends the text still counts as found, with an empty after, so a caller that needs
  // a value there has to test for it.
  s.after = pos + len >= text.size() ? std::string() : trim(text.substr(pos + len));
  return s;
}
}  // namespace

// Only the text is upper-cased, so the needle must be given in capitals. Quotes are ignored: the
// first match counts even inside a quoted string, unlike splitOutsideQuotes.
Split splitAt(const std::string& text, const std::string& needle) {
  return splitAtPos(text, toUpper(text).find(needle), needle.size());
}

Split splitOutsideQuotes(const std::string& text, const std::string& needle) {
  return splitAtPos(text, findOutsideQuotes(text, toUpper(text), needle), needle.size());
}

size_t findOQ(const std::string& text, const char* needle) { return findOutsideQuotes(text, toUpper(text), needle); }

// Takes the half-open range from..to, with npos meaning to the end. A start past the end, or
// clauses in the wrong order (to <= from), gives an empty string instead of an exception from
// substr or a wrapped length.
std::string cut(const std::string& text, size_t from, size_t to) {
  if (from >= text.size() || (to != std::string::npos && to <= from)) return {};
  return trim(text.substr(from, to == std::string::npos ? std::string::npos : to - from));
}

bool bodyIsVoid(const BC& bc) {
  // Functions giving back nothing are void; methods and reactive or page
  // handlers are void by construction and say so through voidBody.
  return bc.voidBody || (bc.inFunction && bc.returnTy.kind == Ty::vod().kind);
}

// The return statement must suit the C function being written: a value in a void body, or none in
// one that returns int, would be wrong C.
std::string returnZero(const BC& bc) { return bodyIsVoid(bc) ? "  return;\n" : "  return 0;\n"; }

// Letters, digits, '_' and the characters listed in extra. The first character has no rule of its
// own, so "9a" passes; an empty name does not.
bool isSimpleName(const std::string& name, const char* extra) {
  if (name.empty()) return false;
  for (unsigned char c : name)
    if (!std::isalnum(c) && c != '_' && !std::strchr(extra, c)) return false;
  return true;
}

// Code that declares, writes or reads a cell's node must build the variable name here, or the
// generated C would refer to different variables.
std::string rxId(const std::string& cell) { return "_quib_rx_id_" + cIdent(cell); }

bool isRxCell(const BC& bc, const std::string& cell) { return bc.rxCells.count(cell) != 0; }

Ty rxCellType(const BC& bc, const std::string& cell) {
  auto it = bc.cellTypes.find(cell);
  return it == bc.cellTypes.end() ? Ty{} : it->second;
}

// Declaring a cell again replaces its type but keeps its first place in cellOrder, because insert
// reports true only for a new name. cellEdits goes up either way.
void declareRxCell(BC& bc, const std::string& cell, const Ty& ty) {
  bc.cellTypes[cell] = ty;
  bc.cellsTypedLater.erase(cell);
  if (bc.rxCells.insert(cell)) bc.cellOrder.push_back(cell);
  ++bc.cellEdits;
}

// True means the error has already been reported and the caller should stop; false means the name
// is usable. Bytes from 0x80 up are accepted, so UTF-8 letters pass.
bool declaresANonName(const Line& l, const char* form, const std::string& name) {
  auto nameByte = [](unsigned char c) {
    return std::isalnum(c) || c == '_' || c == '-' || c == '.' || c == '\'' || c >= 0x80;
  };
  // Digits, '-', '.' and the apostrophe may appear later in a name but cannot begin it.
  bool ok = !name.empty() && !std::isdigit(static_cast<unsigned char>(name[0])) && name[0] != '-' &&
            name[0] != '.' && name[0] != '\'';
  for (unsigned char c : name) ok = ok && nameByte(c);
  if (ok) return false;
  std::string hint;
  // "v OF c OF b" is the path b.c.v, read from the right.
  std::string path, rest = name;
  bool names = std::string(form) == "SET";
  // Each pass puts its part in front: "v", then "c.v", then "b.c.v". A part that is empty or holds
  // a space clears names, which ends the loop and drops the hint.
  for (Split of = splitAt(rest, " OF "); names; of = splitAt(rest, " OF ")) {
    const std::string part = of.found ? of.before : rest;
    names = !part.empty() && part.find(' ') == std::string::npos;
    path = path.empty() ? part : part + "." + path;
    if (!of.found) break;
    rest = of.after;
  }
  // A single bad word such as "9x" yields a path without a dot, so it gets the plain message.
  if (names && path.find('.') != std::string::npos)
    hint = "; to change the field, write SET " + path + " TO …";
  l.fail(std::string(form) + " " + name + ": '" + name + "' is not a name — a name is one word (letters, digits, _)" +
         hint);
  return true;
}

// Different source names can turn into the same C identifier, which would clash at file scope. The
// map gives a description of the earlier owner for the message; true means the error was reported.
bool hidesAFileScopeName(const Line& l, const char* form, const std::string& name) {
  const std::string c = cIdent(name);
  auto g = l.bc.globalCNames.find(c);
  if (g == l.bc.globalCNames.end()) return false;
  l.fail(std::string(form) + " " + name + ": '" + name + "' and " + g->second + " both become the C name '" + c +
         "' — rename one");
  return true;
}

std::string resolveCell(const BC& bc, const std::string& name) {
  return resolveRxCellName(bc.rxCells, bc.scopeStack, name);
}

// The cell's latest WATCH: in a handler, the one that body ran before.
const BC::RxQueryDef* findQuery(const BC& bc, const std::string& cell) {
  for (auto r = bc.queries.rbegin(); r != bc.queries.rend(); ++r)
    if (r->cell == cell) return &*r;
  return nullptr;
}

// Returns a C expression, not SQL. For a live view the choice is left to run time, since the
// database may not be holding the view. That conditional has no parentheses, so it fits as a call
// argument but not inside a larger expression.
std::string queryReadSql(const BC& bc, const BC::RxQueryDef& q) {
  const std::string plain = "quib_text(\"" + esc(q.sql) + "\")";
  if (!q.liveView) return "quib_text(\"" + esc(q.refreshSql.empty() ? q.sql : q.refreshSql) + "\")";
  return "quib_db_view_live(" + bc.varC(q.database) + ", quib_text(\"" + esc(q.viewTable) + "\")) ? quib_text(\"" +
         esc(q.refreshSql) + "\") : " + plain;
}

// With nobody logged in the query is not run and the bind list is not built. The audit mark sits
// inside the same test, so it is written only for a request that has a user.
void writeUserQuery(std::ostream& out, const BC& bc, const BC::RxQueryDef& q, const std::string& audited) {
  const std::string id = rxId(q.cell);
  // The user id reaches SQL only through the bind list.
  out << "  {\n"
      << "    QuibText _quib_uid = quib_auth_current_user();\n"
      << "    if (_quib_uid.len) {\n"
      << "      QuibList *_quib_ub = quib_list_new(arena);\n"
      << "      quib_list_add(arena, _quib_ub, _quib_uid);\n"
      << "      quib_rx_query_refresh_bind(_quib_rx, " << id << ", " << bc.varC(q.database) << ", quib_text(\""
      << esc(q.sql) << "\"), _quib_ub);\n";
  if (!audited.empty()) out << "      quib_auth_mark_saw(arena, quib_text(\"" << esc(audited) << "\"));\n";
  out << "    }\n  }\n";
}

bool secretExitAllowed(Line& l, const Secrecy& shown, const std::string& way) {
  return l.bc.secretExit(l.no, shown, way);
}

Secrecy shownSecrecy(Line& l, const std::string& text) { return l.bc.probeSecrecy(text, l.no); }

// Writes one mark for each origin of the shown value, and nothing when there are none. Callers use
// it after writing the statement that shows the value.
void writeSecretAudit(Line& l, const Secrecy& shown) {
  if (shown.unscoped) return;  // refused, or only gathering facts
  for (const std::string& name : shown.origins)
    l.out << "  quib_auth_mark_saw(arena, quib_text(\"" << esc(name) << "\"));\n";
}

}  // namespace quib::build::forms
