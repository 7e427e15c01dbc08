// Return-type inference: once the whole program is read, every function's
// return type is settled from its GIVE BACK lines (or checked against the
// declared one). Values are typed with the expression compiler on a scratch
// copy of the state, so nothing recorded while typing reaches the real one.
//
// The typing must agree with what the statement compiler will later do with
// the same lines, so the scratch variable map is kept the way the statement
// compiler keeps it: MY NAME IS takes its declared type or the type of its
// value, a SET of a new name declares it, FOR EACH items and ATTEMPT recovery
// names are TEXT.
//
// A declared type says what the result is: every value is checked against
// it, and an INTEGER is widened to a declared NUMBER (GIVE BACK 0 in a
// function that gives back a NUMBER). Only an undeclared result is inferred,
// and there the values must agree: NUMBER and INTEGER are different types,
// so a quotient never passes for an INTEGER. A value of unknown type
// (nothing) passes: it comes from a phrase the scratch copy could not type,
// which the statement compiler reports on its own line.

#include "program_parser.h"

namespace quib::build::progparse {

namespace {

// Same type, or one of them unknown.
bool agrees(const Ty &a, const Ty &b) {
  return a.kind == Ty::NOTHING || b.kind == Ty::NOTHING || sameTy(a, b);
}

// A value a function declared to give back `declared` may give back.
bool fitsDeclared(const Ty &value, const Ty &declared) {
  return agrees(value, declared) || (declared.kind == Ty::NUMBER && value.kind == Ty::INTEGER);
}

// Types a value for a declaration without reporting: a phrase that cannot be
// typed here is reported by the statement compiler on its own line later, so
// its variable is left untyped (nothing passes every check).
Ty quietType(BC &scratch, const std::string &text, uint32_t line) {
  Expr e = scratch.expr(text, line);
  if (!scratch.failed) return e.ty;
  scratch.failed = false;
  scratch.error.clear();
  return Ty::vod();
}

// Keeps the scratch variable map as the statement compiler keeps `vars`.
struct BodyScope {
  BC &scratch;
  std::vector<std::string> forEachItems;
  int attempts = 0;

  void declare(const std::string &name, const Ty &ty) {
    if (!name.empty() && !scratch.vars.count(name)) scratch.vars[name] = ty;
  }

  void myNameIs(const std::string &line, uint32_t lineNo) {
    std::string rest = trim(line.substr(11));
    std::string up = toUpper(rest);
    size_t a = up.find(" AS "), s = up.find(" SET TO ");
    if (a != std::string::npos && (s == std::string::npos || a < s)) {
      std::string after = trim(rest.substr(a + 4));
      size_t s2 = toUpper(after).find(" SET TO ");
      std::string word = s2 == std::string::npos ? after : trim(after.substr(0, s2));
      return declare(trim(rest.substr(0, a)), scratch.parseTy(word));
    }
    if (s != std::string::npos)
      return declare(trim(rest.substr(0, s)), quietType(scratch, trim(rest.substr(s + 8)), lineNo));
    declare(rest, Ty::text());
  }

  void set(const std::string &line, uint32_t lineNo) {
    std::string rest = trim(line.substr(4));
    size_t to = toUpper(rest).find(" TO ");
    if (to == std::string::npos || startsWithCI(rest, "ITEM ")) return;
    std::string target = trim(rest.substr(0, to));
    if (target.find('.') != std::string::npos || scratch.vars.count(target)) return;
    declare(target, quietType(scratch, trim(rest.substr(to + 4)), lineNo));
  }

  void forEach(const std::string &line) {
    std::string rest = trim(line.substr(9));
    stripDo(rest);
    size_t in = findOutsideQuotes(rest, toUpper(rest), " IN ");
    if (in == kNone) return;
    std::string item = trim(rest.substr(0, in));
    if (item.empty()) return;
    forEachItems.push_back(item);
    scratch.vars[item] = Ty::text();
  }

  void endFor() {
    if (forEachItems.empty()) return;
    scratch.vars.erase(forEachItems.back());
    forEachItems.pop_back();
  }

  void recovery(const std::string &line) {
    std::string rest = trim(line.substr(startsWithCI(line, "OTHERWISE") ? 9 : 4));
    stripDo(rest);
    std::string name = startsWithCI(rest, "WITH ") ? trim(rest.substr(5)) : "";
    declare(name.empty() ? "problem" : name, Ty::text());
  }

  // Follows one body line that is no GIVE BACK.
  void follow(const std::string &line, uint32_t lineNo) {
    if (startsWithCI(line, "MY NAME IS ")) return myNameIs(line, lineNo);
    if (startsWithCI(line, "SET ")) return set(line, lineNo);
    if (startsWithCI(line, "FOR EACH ")) return forEach(line);
    if (lineIs(line, {"END FOR", "ENDFOR", "END FOR EACH"})) return endFor();
    if (lineIs(line, {"ATTEMPT", "ATTEMPT DO"}) || startsWithCI(line, "ATTEMPT ")) {
      ++attempts;
      return;
    }
    if (lineIs(line, {"END ATTEMPT", "ENDATTEMPT"})) {
      attempts = attempts > 0 ? attempts - 1 : 0;
      return;
    }
    if (attempts > 0 && (startsWithCI(line, "OTHERWISE") || startsWithCI(line, "ELSE"))) recovery(line);
  }
};

bool isGiveBack(const std::string &line) {
  for (const char *form : {"GIVE BACK ", "SEND BACK ", "HAND BACK "})
    if (startsWithCI(line, form)) return true;
  return false;
}

// Settles one function; false after recording an error in `bc`. `scratch`
// is the copy of the state its values are typed in (see inferReturnTypes).
bool inferOne(BC &bc, BC &scratch, const std::string &name) {
  Fn &fn = bc.functions[name];
  // What the expression compiler reads starts as in the real state, so each
  // function is typed as on a fresh copy.
  scratch.vars.clear();
  scratch.currentBlueprint.clear();
  scratch.failed = false;
  scratch.error.clear();
  scratch.scopeStack = bc.scopeStack;
  for (const Param &param : fn.params) scratch.vars[param.name] = param.ty;
  // A parameter that shares its name with a cell reads the cell, so its
  // GIVE BACK values would be typed from the cell: the clash is the fault.
  if (!fn.foreign && !paramsFreeOfCells(scratch, fn.params, "FUNCTION '" + name + "'", fn.line, fn.file)) {
    bc.failed = true;
    bc.error = scratch.error;
    return false;
  }

  BodyScope scope{scratch, {}, 0};
  Ty seen = Ty::vod();
  bool anySeen = false;
  for (size_t i = 0; i < fn.body.size(); ++i) {
    const std::string &line = fn.body[i];
    uint32_t lineNo = i < fn.lines.size() ? fn.lines[i] : 0;
    const std::string &file = i < fn.files.size() ? fn.files[i] : bc.mainFile;
    scratch.currentFile = file;
    if (!isGiveBack(line)) {
      scope.follow(line, lineNo);
      continue;
    }
    std::string value = trim(line.substr(toUpper(line).find(" BACK ") + 6));
    Expr e = scratch.expr(value, lineNo);
    if (scratch.failed) {
      bc.failed = true;
      bc.error = scratch.error;
      return false;
    }
    if (fn.retDeclared) {
      if (!fitsDeclared(e.ty, fn.ret)) {
        uint32_t first = fn.lines.empty() ? 0 : fn.lines.front();
        bc.failIn(fn.files.empty() ? bc.mainFile : fn.files.front(), first,
                  "Function '" + name + "' should GIVE BACK " + tyName(fn.ret) + " but returns " + tyName(e.ty));
        return false;
      }
      continue;
    }
    if (anySeen && !agrees(seen, e.ty)) {
      bc.failIn(file, lineNo, "Function '" + name + "' GIVE BACK types disagree — saw " + tyName(seen) + " then " + tyName(e.ty));
      return false;
    }
    if (!anySeen || seen.kind == Ty::NOTHING) seen = e.ty;
    anySeen = true;
  }
  if (!fn.retDeclared) fn.ret = anySeen ? seen : Ty{};
  scratch.functions[name].ret = fn.ret;  // later functions see the settled type
  return true;
}

// A copy of `bc` whose functions and methods have no bodies and which has
// no top-level lines or WHEN blocks; `bc` is left as it was.
BC copyWithoutBodies(BC &bc) {
  struct Lines {
    std::vector<std::string> body;
    std::vector<uint32_t> lines;
    std::vector<std::string> files;
  };
  std::vector<Lines> aside;
  auto putAside = [&aside](auto &owner) {
    aside.push_back({std::move(owner.body), std::move(owner.lines), std::move(owner.files)});
    owner.body.clear();
    owner.lines.clear();
    owner.files.clear();
  };
  for (auto &[name, fn] : bc.functions) putAside(fn);
  for (auto &[name, bp] : bc.blueprints)
    for (Method &m : bp.methods) putAside(m);
  auto topLevel = std::move(bc.topLevel);
  auto whens = std::move(bc.whens);
  auto rxWhens = std::move(bc.rxWhens);
  bc.topLevel.clear();
  bc.whens.clear();
  bc.rxWhens.clear();
  BC copy(bc);
  bc.topLevel = std::move(topLevel);
  bc.whens = std::move(whens);
  bc.rxWhens = std::move(rxWhens);
  size_t next = 0;
  auto restore = [&aside, &next](auto &owner) {
    Lines &l = aside[next++];
    owner.body = std::move(l.body);
    owner.lines = std::move(l.lines);
    owner.files = std::move(l.files);
  };
  for (auto &[name, fn] : bc.functions) restore(fn);
  for (auto &[name, bp] : bc.blueprints)
    for (Method &m : bp.methods) restore(m);
  return copy;
}

}  // namespace

bool inferReturnTypes(BC &bc) {
  // Values are typed on a copy, so nothing the typing records reaches the
  // real state. One copy serves every function: the expression compiler
  // only reads declarations and the members reset in inferOne, and a copy
  // per function would cost the size of the whole program each time. The
  // copy leaves out bodies and top-level lines, which typing never reads:
  // they are moved aside while it is made (a copy that dropped them after
  // would still copy every line of the program once).
  BC scratch = copyWithoutBodies(bc);
  // A function may give back a cell the main program declares.
  BC cells;
  cells.rxCells = bc.rxCells;
  cells.cellTypes = bc.cellTypes;
  preRegisterCells(cells, bc.topLevel);
  // Typing declares no cell: one copy of the cells serves every function.
  scratch.rxCells = cells.rxCells;
  scratch.cellTypes = cells.cellTypes;
  const std::vector<std::string> order = bc.functionOrder;
  for (const std::string &name : order)
    if (!inferOne(bc, scratch, name)) return false;
  return true;
}

}  // namespace quib::build::progparse
