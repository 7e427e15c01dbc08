// Core statements: output, calls, returns, declarations, assignment, and
// list and map updates.
#include <set>

#include "stmt_forms.h"

namespace quib::build::forms {

namespace {

// A new variable's C name must be its own: a FOREIGN function keeps its C
// name, and a function, blueprint or method of that C name would be hidden
// from every call after it; another variable of that C name would be
// declared twice. Fails (and returns true) for such a name.
bool takesAnotherName(const Line& l, const char* form, const std::string& name) {
  const BC& bc = l.bc;
  auto f = bc.functions.find(name);
  if (f != bc.functions.end() && f->second.foreign) {
    l.fail(std::string(form) + " " + name + ": '" + name + "' is a FOREIGN FUNCTION — pick another name");
    return true;
  }
  if (hidesAFileScopeName(l, form, name)) return true;
  const std::string c = cIdent(name);
  if (const std::set<std::string>* same = bc.vars.withCName(c))
    for (const std::string& other : *same) {
      if (other == name || other == "SELF" || isRxCell(bc, other)) continue;
      l.fail(std::string(form) + " " + name + ": variables '" + other + "' and '" + name +
             "' both become the C name '" + c + "' — rename one");
      return true;
    }
  return false;
}

// A name that reads a reactive cell has no C variable behind it: only CHANGE
// writes a cell, and a variable of that name would never be read. Fails
// (and returns true) for such a name, in every body.
bool writesACell(const Line& l, const char* form, const std::string& name) {
  const std::string cell = l.bc.cellNamed(name);
  if (cell.empty()) return false;
  const std::string what = cell == name ? "'" + name + "' is a reactive cell"
                                        : "'" + name + "' reads the reactive cell '" + cell + "'";
  l.fail(std::string(form) + " " + name + ": " + what + " — change it with CHANGE " + cell + " TO …");
  return true;
}

// A WHEN REACTIVE handler's arena is reset after every run, so what it
// builds there (a text, a list's storage) cannot outlive it in a variable of
// the main program; numbers and flags can. Fails (and returns true) when the
// statement would keep such a value in `name`, whose stored type is `ty`.
bool isNumberLike(const Ty& ty) { return ty.kind == Ty::NUMBER || ty.kind == Ty::INTEGER || ty.kind == Ty::FLAG; }

bool keepsScratchValue(const Line& l, const char* form, const std::string& name, const Ty& ty) {
  const BC& bc = l.bc;
  if (!bc.scratchArena || !bc.sharedVars.count(name.substr(0, name.find('.')))) return false;
  if (isNumberLike(ty)) return false;
  l.fail(std::string(form) + " " + name + ": WHEN REACTIVE can change a NUMBER, INTEGER or FLAG of the main " +
         "program, not its " + tyName(ty) + " '" + name + "' — keep that value in a REMEMBER'd cell");
  return true;
}

bool isListOrMapCell(const BC& bc, const std::string& name, int32_t kind) {
  return isRxCell(bc, name) && rxCellType(bc, name).kind == kind;
}

bool isVarOf(const BC& bc, const std::string& name, int32_t kind) {
  auto it = bc.vars.find(name);
  return it != bc.vars.end() && it->second.kind == kind;
}

// The trimmed text between the keyword at a (length n) and position b.
std::string between(const std::string& text, size_t a, size_t n, size_t b) {
  return b > a + n ? trim(text.substr(a + n, b - a - n)) : std::string();
}

// The value as TEXT: the element of every list and map update is TEXT.
// The value stored by `form` (ADD … TO xs): as an item (a number that
// reads back the same) or, for a map's key, as TEXT; refused when it has
// no text to store.
Expr itemValue(Line& l, const std::string& text, const std::string& form, bool item = true) {
  const Expr e = l.bc.expr(text, l.no);
  if (!l.bc.keepsItsText(l.no, e.ty, form)) return {"0", Ty::text()};
  return item ? BC::coerceItem(e) : BC::coerceText(e);
}

// The method CALL PARENT reaches: the first ancestor (from the parent up)
// declaring a non-constructor method named m. Stops at a repeated name so
// that a parent cycle cannot loop.
const Method* findParentMethod(const BC& bc, const std::string& parent, const std::string& m,
                               std::string* owner) {
  std::set<std::string> seen;
  for (std::string b = parent; !b.empty() && seen.insert(b).second;) {
    auto it = bc.blueprints.find(b);
    if (it == bc.blueprints.end()) return nullptr;
    for (const Method& meth : it->second.methods)
      if (meth.name == m && !meth.isBorn && meth.name != "born") {
        *owner = b;
        return &meth;
      }
    b = it->second.parent;
  }
  return nullptr;
}

}  // namespace

// SPEAK / SAY / YELL / SHOUT value
void speakForm(Line& l) {
  const size_t blank = l.text.find(' ');
  Expr e = l.bc.expr(l.after(blank), l.no);
  if (!secretExitAllowed(l, e.ty.secret, l.up.substr(0, blank))) return;
  speak(e, l.out);
  writeSecretAudit(l, e.ty.secret);
}

// ASK …: the whole line is the call phrase.
void askForm(Line& l) { l.out << "  " << l.bc.expr(l.text, l.no).code << ";\n"; }

// CALL PARENT m [WITH a, b] / CALL SUPER m [WITH a, b]
void callParentForm(Line& l) {
  std::string rest = l.after(startsWithCI(l.text, "CALL PARENT ") ? 12 : 11);
  Split w = splitAt(rest, " WITH ");
  std::string m = w.found ? w.before : rest;
  std::vector<std::string> args = w.found ? splitArgs(w.after) : std::vector<std::string>{};

  auto bp = l.bc.blueprints.find(l.bc.currentBlueprint);
  std::string parent = bp == l.bc.blueprints.end() ? std::string() : bp->second.parent;
  if (parent.empty()) return l.fail("CALL PARENT needs a parent — this blueprint doesn't FOLLOWS anyone");
  std::string owner;
  const Method* meth = findParentMethod(l.bc, parent, m, &owner);
  if (!meth) return l.fail("Parent has no method '" + m + "'");
  std::vector<Param> params = meth->params;  // checkCallArgs may touch blueprints
  std::vector<Expr> checked = l.bc.checkCallArgs(l.no, "CALL PARENT " + m, params, args);
  if (l.bc.failed) return;
  std::string code = cIdent(owner) + "_" + cIdent(m) + "(arena, (" + cIdent(owner) + "*)self";
  for (const Expr& a : checked) code += ", " + a.code;
  // The parent's method runs on this SELF.
  params.push_back({"SELF", Ty::named(l.bc.currentBlueprint)});
  checked.push_back(l.bc.expr("SELF", l.no));
  args.push_back("SELF");
  code = l.bc.secretCall(l.no, owner + "." + m, m, BC::Callee::Body, params, checked, args, code + ")", {}, nullptr);
  l.out << "  " << code << ";\n";
}

// GIVE BACK v / SEND BACK v / HAND BACK v
void giveBackValueForm(Line& l) {
  Expr v = l.bc.expr(l.after(l.up.find(" BACK ") + 6), l.no);
  if (l.bc.inFunction) v = l.bc.coerceTo(l.no, v, l.bc.returnTy, "GIVE BACK");
  l.bc.secretReturned(v.ty.secret);
  // Outside functions and methods the C function is a constructor (it gives
  // back its object) or main (it gives back the exit status).
  if (!l.bc.inFunction && !bodyIsVoid(l.bc) && !l.bc.failed) {
    if (!l.bc.currentBlueprint.empty())
      return l.fail("GIVE BACK with a value inside WHEN BORN — the new object is given back by itself");
    if (v.ty.kind != Ty::NUMBER && v.ty.kind != Ty::INTEGER && v.ty.kind != Ty::FLAG)
      return l.fail("GIVE BACK of " + tyName(v.ty) +
                    " outside a FUNCTION — the program can only give back a number (its exit status)");
  }
  // A void C function cannot return a value: keep its effects, then leave.
  // The batches it leaves end after the value is computed.
  const std::string ends = endBatches(l.bc.openBatches);
  if (bodyIsVoid(l.bc))
    l.out << "  (void)(" << v.code << ");\n" << ends << "  return;\n";
  else if (!ends.empty())
    l.out << "  {\n    __auto_type _quib_given_back = " << v.code << ";\n"
          << ends << "    return _quib_given_back;\n  }\n";
  else
    l.out << "  return " << v.code << ";\n";
}

// GIVE BACK (no value)
void giveBackBareForm(Line& l) {
  const Ty& r = l.bc.returnTy;
  if (l.bc.inFunction && r.kind != Ty::NOTHING && r.kind != Ty::NUMBER)
    l.fail("GIVE BACK with no value — this function should GIVE BACK " + tyName(r));
  l.out << endBatches(l.bc.openBatches);
  // A constructor leaves early with the object it has built so far.
  if (!l.bc.inFunction && !bodyIsVoid(l.bc) && !l.bc.currentBlueprint.empty())
    l.out << "  return self;\n";
  else
    l.out << returnZero(l.bc);
}

namespace {

// Declares a variable at the top of the body with its type's zero value: it
// stays in C scope, and known, after the block it was declared in, so it
// outlives every IN ARENA open around it.
void hoist(BC& bc, const std::string& name, const Ty& ty) {
  bc.vars[name] = ty;
  for (auto& outliving : bc.arenaOutliving) outliving.push_back(name);
  // A variable a callback reads lives at file scope: only its value starts here.
  if (bc.shareWithCallbacks(name, ty)) {
    if (auto f = bc.facts.shared.find(name); f != bc.facts.shared.end())
      bc.vars[name].secret.add(bc.readSecrecy(f->second, ""));
    bc.hoisted += "  " + bc.varC(name) + " = " + defaultLocalInit(ty) + ";\n";
  } else
    bc.hoisted += "  " + cTy(ty) + " " + cIdent(name) + " = " + defaultLocalInit(ty) + ";\n";
}

// The zero value a MY NAME IS without SET TO starts from.
Expr zeroValue(const Ty* declared) {
  if (!declared) return {"quib_text(\"\")", Ty::text()};
  return {defaultLocalInit(*declared), *declared};
}

}  // namespace

// MY NAME IS name [AS type] [SET TO value]
void myNameIsForm(Line& l) {
  BC& bc = l.bc;
  std::string rest = l.after(11);
  Ty declared;
  bool hasType = false;
  std::string up = toUpper(rest);
  size_t as = up.find(" AS "), setTo = up.find(" SET TO ");
  if (as != std::string::npos && (setTo == std::string::npos || as < setTo)) {
    std::string name = trim(rest.substr(0, as));
    std::string t = trim(rest.substr(as + 4));
    Split s = splitAt(t, " SET TO ");
    std::string word = s.found ? s.before : t;
    declared = bc.parseTy(word);
    if (declared.kind == Ty::NOTHING)
      return l.fail("Unknown type '" + word +
                    "' — use NUMBER, INTEGER, TEXT, FLAG, JSON, LIST, MAP, SERVER, REQUEST, DATABASE, or a blueprint name");
    hasType = true;
    rest = s.found ? name + " SET TO " + s.after : name;
  }

  std::string name;
  Expr value;
  Split v = splitAt(rest, " SET TO ");
  if (v.found) {
    name = v.before;
    value = bc.expr(v.after, l.no);
    if (value.ty.kind == Ty::NOTHING && !bc.failed)
      return l.fail("MY NAME IS " + v.before + " needs a value — '" + trim(v.after) +
                    "' gives nothing back");
    if (hasType) value = bc.coerceTo(l.no, value, declared, "MY NAME IS " + name + " AS " + tyName(declared));
  } else {
    name = trim(rest);
    value = zeroValue(hasType ? &declared : nullptr);
  }

  std::string c = bc.varC(name);
  auto known = bc.vars.find(name);
  if (writesACell(l, "MY NAME IS", name)) return;
  if (known != bc.vars.end() && keepsScratchValue(l, "MY NAME IS", name, known->second)) return;
  if (known != bc.vars.end()) {
    value = bc.coerceTo(l.no, value, known->second, "MY NAME IS " + name);
    l.out << "  " << c << " = " << value.code << ";\n";
    // It may hold the secret from here on: a later plain value may not be
    // the one a branch or a loop leaves.
    bc.secretInto(name, value.ty.secret);
    if (v.found) bc.secretAlias(name, v.after);
    return;
  }
  // The declaration goes to the top of the body with the type's zero value;
  // the initialiser runs here, in source order, at any depth.
  if (declaresANonName(l, "MY NAME IS", name) || takesAnotherName(l, "MY NAME IS", name)) return;
  hoist(bc, name, value.ty);
  c = bc.varC(name);
  l.out << "  " << c << " = " << value.code << ";\n";
  if (v.found) bc.secretAlias(name, v.after);
}

namespace {

// SET ITEM i OF L TO v
void setItem(Line& l, const std::string& r) {
  std::string up = toUpper(r);
  size_t of = up.find(" OF "), to = up.find(" TO ");
  std::string list = stripThe(between(r, of, 4, to));
  // Play's reading form ITEM AT i OF: the index comes right after ITEM here.
  const std::string indexText = trim(r.substr(0, of));
  if (startsWithCI(indexText, "AT "))
    return l.fail("SET ITEM … OF takes the index right after ITEM — write SET ITEM " + trim(indexText.substr(3)) +
                  " OF " + list + " TO …");
  Expr index = l.bc.expr(indexText, l.no);
  const Expr item = itemValue(l, trim(r.substr(to + 4)), "SET ITEM … OF " + list);
  if (l.bc.failed) return;
  const std::string& value = item.code;
  l.bc.expectTy(l.no, index.ty, Ty{}, "SET ITEM … OF");
  l.bc.secretInto(list, item.ty.secret);
  if (isListOrMapCell(l.bc, list, Ty::LIST)) {
    l.bc.usesRx = true;
    l.out << "  quib_rx_list_set(_quib_rx, " << rxId(list) << ", " << index.code << ", " << value << ");\n";
  } else if (isVarOf(l.bc, list, Ty::LIST)) {
    if (keepsScratchValue(l, "SET ITEM … OF", list, Ty::list())) return;
    l.out << "  quib_list_set(" << l.bc.varC(list) << ", " << index.code << ", " << value << ");\n";
  } else {
    l.fail("SET ITEM … OF needs a LIST — not '" + list + "'");
  }
}

}  // namespace

// SET target TO value (and SET ITEM i OF list TO value)
void setForm(Line& l) {
  BC& bc = l.bc;
  std::string rest = l.after(4);
  if (startsWithCI(rest, "ITEM ")) {
    std::string r = trim(rest.substr(5));
    std::string up = toUpper(r);
    size_t of = up.find(" OF "), to = up.find(" TO ");
    if (of != std::string::npos && to != std::string::npos && of < to) return setItem(l, r);
  }
  Split s = splitAt(rest, " TO ");
  if (!s.found) return l.fail("Expected SET x TO v — tell me what to change and what to put there");
  const std::string& target = s.before;
  if (bc.selfOutsideMethod(target, l.no)) return;
  Expr value = bc.expr(s.after, l.no);
  if (value.ty.kind == Ty::NOTHING && !bc.failed)
    return l.fail("SET " + target + " needs a value — '" + s.after + "' gives nothing back");

  if (std::optional<BC::FieldPath> p = bc.fieldPath(target, l.no)) {
    if (p->fromSelf && p->fields.empty())
      return l.fail("Unknown field '" + p->missing + "' on " + p->on + " — declare it with HAS");
    const Field* first = p->fields.empty() ? nullptr : p->fields.front();
    if (p->fromSelf && first->isPrivate && first->owner != bc.currentBlueprint)
      return l.fail("Field '" + first->name + "' is PRIVATE/SECRET on " + first->owner +
                    " — only that blueprint's methods may touch it");
    if (!p->missing.empty()) return l.fail("No field '" + p->missing + "' on " + p->on);
    const Field* fd = p->fields.back();
    bc.expectTy(l.no, value.ty, fd->ty, "SET " + (p->fromSelf ? "SELF." + trim(target.substr(5)) : target));
    if (!p->fromSelf && keepsScratchValue(l, "SET", target, fd->ty)) return;
    if (!isNumberLike(fd->ty)) bc.mayLeaveValues = true;  // the object may be one of the program's
    bc.secretInto(target, value.ty.secret);
    // A field reached through fields: the last one holds the secret.
    if (p->fields.size() > 1) bc.secretField(fd->owner + "." + fd->name, value.ty.secret);
    l.out << "  " << p->code << " = " << value.code << ";\n";
    return;
  }
  auto known = bc.vars.find(target);
  if (writesACell(l, "SET", target)) return;
  if (known != bc.vars.end() && keepsScratchValue(l, "SET", target, known->second)) return;
  if (known != bc.vars.end()) {
    value = bc.coerceTo(l.no, value, known->second, "SET " + target);
    bc.secretInto(target, value.ty.secret);
    bc.secretAlias(target, s.after);
    l.out << "  " << bc.varC(target) << " = " << value.code << ";\n";
    return;
  }
  if (declaresANonName(l, "SET", target) || takesAnotherName(l, "SET", target)) return;
  if (bc.depth == 0) {
    bc.vars[target] = value.ty;
    bc.secretAlias(target, s.after);
    if (bc.shareWithCallbacks(target, value.ty))
      l.out << "  " << bc.varC(target) << " = " << value.code << ";\n";
    else
      l.out << "  " << cTy(value.ty) << " " << cIdent(target) << " = " << value.code << ";\n";
    return;
  }
  // Inside a block the name stays known after it ends, as with MY NAME IS.
  hoist(bc, target, value.ty);
  bc.secretAlias(target, s.after);
  l.out << "  " << bc.varC(target) << " = " << value.code << ";\n";
}

// ADD value TO list: only with " TO " in the rest; otherwise the chain goes on.
bool addClaims(const Line& l) { return toUpper(l.after(4)).find(" TO ") != std::string::npos; }

void addForm(Line& l) {
  Split s = splitAt(l.after(4), " TO ");
  // A number's digits go straight into a list variable, not through a text first.
  const Expr raw = l.bc.expr(s.before, l.no);
  std::string list = stripThe(s.after);
  if (!l.bc.keepsItsText(l.no, raw.ty, "ADD … TO " + list)) return;
  const Expr item = BC::coerceItem(raw);
  const std::string& value = item.code;
  l.bc.secretInto(list, item.ty.secret);
  if (isListOrMapCell(l.bc, list, Ty::LIST)) {
    l.bc.usesRx = true;
    l.out << "  quib_rx_list_add(_quib_rx, " << rxId(list) << ", " << value << ");\n";
  } else if (isVarOf(l.bc, list, Ty::LIST)) {
    if (keepsScratchValue(l, "ADD … TO", list, Ty::list())) return;
    if (raw.ty.kind == Ty::INTEGER)
      l.out << "  quib_list_add_integer(" << l.bc.varC(list) << ", " << raw.code << ");\n";
    else if (raw.ty.kind == Ty::NUMBER)
      l.out << "  quib_list_add_number(" << l.bc.varC(list) << ", " << raw.code << ");\n";
    else
      l.out << "  quib_list_add(arena, " << l.bc.varC(list) << ", " << value << ");\n";
  } else {
    l.fail("ADD … TO needs a LIST — declare MY NAME IS " + list + " AS LIST (or REMEMBER " + list + " AS LIST)");
  }
}

// REMOVE ITEM i FROM list: the items after it move down one. The list is
// named after the last " FROM ", which an index phrase may hold too.
void removeItemForm(Line& l) {
  std::string r = l.after(12);
  size_t from = toUpper(r).rfind(" FROM ");
  if (from == std::string::npos) return l.fail("REMOVE ITEM needs: REMOVE ITEM i FROM list");
  const Expr index = l.bc.expr(trim(r.substr(0, from)), l.no);
  l.bc.expectTy(l.no, index.ty, Ty{}, "REMOVE ITEM … FROM");
  std::string list = stripThe(trim(r.substr(from + 6)));
  if (isListOrMapCell(l.bc, list, Ty::LIST)) {
    l.bc.usesRx = true;
    l.out << "  quib_rx_list_remove(_quib_rx, " << rxId(list) << ", " << index.code << ");\n";
  } else if (isVarOf(l.bc, list, Ty::LIST)) {
    l.out << "  quib_list_remove(" << l.bc.varC(list) << ", " << index.code << ");\n";
  } else {
    l.fail("REMOVE ITEM … FROM needs a LIST — not '" + list + "'");
  }
}

// PUT a TO b IN map: only when " TO " comes before " IN ".
bool putClaims(const Line& l) {
  std::string up = toUpper(l.after(4));
  size_t to = up.find(" TO "), in = up.find(" IN ");
  return in != std::string::npos && to != std::string::npos && to < in;
}

void putForm(Line& l) {
  std::string rest = l.after(4);
  std::string up = toUpper(rest);
  size_t to = up.find(" TO "), in = up.find(" IN ");
  std::string map = stripThe(trim(rest.substr(in + 4)));
  const Expr key = itemValue(l, trim(rest.substr(0, to)), "PUT … IN " + map, false);
  const Expr item = itemValue(l, between(rest, to, 4, in), "PUT … IN " + map);
  if (l.bc.failed) return;
  const std::string &a = key.code, &b = item.code;
  l.bc.secretInto(map, key.ty.secret);
  l.bc.secretInto(map, item.ty.secret);
  if (isListOrMapCell(l.bc, map, Ty::MAP)) {
    l.bc.usesRx = true;
    l.out << "  quib_rx_map_put(_quib_rx, " << rxId(map) << ", " << a << ", " << b << ");\n";
  } else if (isVarOf(l.bc, map, Ty::MAP)) {
    if (keepsScratchValue(l, "PUT … IN", map, Ty::map())) return;
    l.out << "  quib_map_put(arena, " << l.bc.varC(map) << ", " << a << ", " << b << ");\n";
  } else {
    l.fail("PUT … IN needs a MAP — declare MY NAME IS " + map + " AS MAP (or REMEMBER " + map + " AS MAP)");
  }
}

}  // namespace quib::build::forms
