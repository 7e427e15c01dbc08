// Program-level parser, declarations: FOREIGN functions, functions with their
// bodies, blueprints with fields, methods and constructors. Bodies are kept
// as lines with their line numbers and files; the C unit writer compiles them.

#include <algorithm>
#include <cstdlib>

#include "program_parser.h"

namespace quib::build::progparse {

namespace {

// Position of a keyword phrase (" WITH ", " GIVES BACK " ...) in `text`, also
// when the text begins with it (the header then has no name before it):
// returns the offsets where the text before the phrase ends and the text
// after it begins, or false.
bool findPhrase(const std::string &text, const char *phrase, size_t &before, size_t &after) {
  size_t p = (" " + toUpper(text)).find(phrase);
  if (p == std::string::npos) return false;
  before = p > 0 ? p - 1 : 0;
  after = p + std::string(phrase).size() - 1;
  return true;
}

// Cuts a " GIVES BACK type" or " RETURNS type" clause off the end of `rest`;
// everything after the phrase is the type text.
bool cutReturnClause(std::string &rest, std::string &typeText) {
  size_t before = 0, after = 0;
  if (!findPhrase(rest, " GIVES BACK ", before, after) && !findPhrase(rest, " RETURNS ", before, after))
    return false;
  typeText = trim(rest.substr(after));
  rest = trim(rest.substr(0, before));
  return true;
}

// Splits "name WITH a, b AS TEXT" into the name and its parameters. A
// parameter whose type word is unknown is refused through `unknown` (which
// builds the message from the parameter's name) when given.
bool splitNameAndParams(ProgramParser &p, const std::string &rest, std::string &name,
                        std::vector<Param> &params, std::string (*unknown)(const std::string &)) {
  size_t before = 0, after = 0;
  if (!findPhrase(rest, " WITH ", before, after)) {
    name = rest;
    return true;
  }
  name = trim(rest.substr(0, before));
  for (const std::string &piece : splitArgs(trim(rest.substr(after)))) {
    Param param = p.bc.parseParam(piece);
    if (unknown && param.ty.kind == Ty::NOTHING) {
      p.fail(p.lineNo, unknown(param.name));
      return false;
    }
    params.push_back(param);
  }
  return true;
}

// Two parameters of one header may not become one C name ("a-b", "a_b").
bool claimParams(ProgramParser &p, const std::vector<Param> &params, const std::string &what) {
  std::map<std::string, std::string> seen;
  for (const Param &param : params) {
    auto [it, fresh] = seen.emplace(cIdent(param.name), param.name);
    if (fresh) continue;
    if (it->second == param.name)
      p.fail(p.lineNo, what + ": parameter '" + param.name + "' is given twice");
    else
      p.fail(p.lineNo, what + ": parameters '" + it->second + "' and '" + param.name +
                           "' both become the C name '" + it->first + "' — rename one");
    return false;
  }
  return true;
}

std::string unknownForeignParam(const std::string &n) {
  return "Unknown FOREIGN parameter type on '" + n + "'";
}
std::string unknownParam(const std::string &n) {
  return "Unknown parameter type on '" + n + "' — use AS NUMBER/TEXT/FLAG/JSON or a blueprint";
}

}  // namespace

void foreignDecl(ProgramParser &p, const std::string &line) {
  std::string rest = trim(line.substr(startsWithCI(line, "FOREIGN FUNCTION ") ? 17 : 8));
  stripDo(rest);
  Fn fn;
  fn.foreign = true;
  fn.retDeclared = true;
  fn.ret = Ty{};
  std::string typeText;
  if (cutReturnClause(rest, typeText)) {
    fn.ret = p.bc.parseTy(typeText);
    if (fn.ret.kind == Ty::NOTHING)
      return p.fail(p.lineNo, "Unknown FOREIGN return type '" + typeText + "'");
  }
  if (!splitNameAndParams(p, rest, fn.name, fn.params, unknownForeignParam)) return;
  if (fn.name.empty()) return p.fail(p.lineNo, "FOREIGN FUNCTION needs a name");
  // The C function is called by its own name, which the unit must be free to
  // declare: not a keyword, macro or name the unit's headers already hold.
  if (cIdent(fn.name) != fn.name)
    return p.fail(p.lineNo, "FOREIGN FUNCTION '" + fn.name +
                                "' cannot be declared: the name is not free in C (a keyword, a macro or a "
                                "name the runtime's C headers already declare)");
  if (!p.claimCName(cIdent(fn.name), "FUNCTION '" + fn.name + "'")) return;
  p.bc.functions[fn.name] = fn;
  p.bc.functionOrder.push_back(fn.name);
}

void functionHeader(ProgramParser &p, const std::string &line) {
  size_t cut = startsWithCI(line, "THIS IS FUNCTION ") ? 17 : startsWithCI(line, "MAKE FUNCTION ") ? 14 : 7;
  std::string rest = trim(line.substr(cut));
  stripDo(rest);
  p.fn = Fn{};
  p.fn.ret = Ty{};
  std::string typeText;
  bool declared = cutReturnClause(rest, typeText);
  if (declared) {
    p.fn.ret = p.bc.parseTy(typeText);
    if (p.fn.ret.kind == Ty::NOTHING)
      return p.fail(p.lineNo, "Unknown return type '" + typeText +
                                  "' — use NUMBER, TEXT, FLAG, JSON, or a blueprint");
  }
  if (!splitNameAndParams(p, rest, p.fn.name, p.fn.params, unknownParam)) return;
  if (!claimParams(p, p.fn.params, "FUNCTION '" + p.fn.name + "'")) return;
  p.fn.line = p.lineNo;
  p.fn.file = p.bc.currentFile;
  p.fn.retDeclared = declared;
  if (!declared) p.fn.ret = Ty{};
  for (const std::string &file : p.bc.standardFiles) p.fn.standard = p.fn.standard || file == p.bc.currentFile;
  if (!p.claimCName(cIdent(p.fn.name), "FUNCTION '" + p.fn.name + "'")) return;
  p.open(InFunction, line, "END FUNCTION");
}

void functionBody(ProgramParser &p, const std::string &line) {
  if (lineIs(line, {"END FUNCTION", "ENDFUNCTION"})) {
    if (!p.nestingClosed(p.nest)) return;
    p.bc.functions[p.fn.name] = p.fn;
    p.bc.functionOrder.push_back(p.fn.name);
    p.state = Top;
    return;
  }
  p.appendBody(p.fn.body, p.fn.lines, p.fn.files, line);
}

void blueprintHeader(ProgramParser &p, const std::string &line) {
  std::string rest = trim(line.substr(startsWithCI(line, "BLUEPRINT ") ? 10 : 6));
  stripDo(rest);
  size_t impl = toUpper(rest).find(" IMPLEMENTS ");
  if (impl != std::string::npos) rest = trim(rest.substr(0, impl));
  p.bp = BP{};
  std::string up = toUpper(rest);
  size_t at = up.find(" FOLLOWS ");
  if (at == std::string::npos) at = up.find(" EXTENDS ");
  if (at == std::string::npos) {
    p.bp.name = rest;
  } else {
    p.bp.name = trim(rest.substr(0, at));
    std::string after = trim(rest.substr(at));
    bool keyword = startsWithCI(after, "FOLLOWS ") || startsWithCI(after, "EXTENDS ");
    p.bp.parent = keyword ? trim(after.substr(8)) : after;
  }
  std::string what = "BLUEPRINT '" + p.bp.name + "'";
  if (!p.claimCName(cIdent(p.bp.name), what)) return;
  if (!p.claimCName(cIdent(p.bp.name) + "_new", what + " (constructor)")) return;
  p.open(InBlueprint, line, "END CLASS");
  p.outer = p.opened;
}

namespace {

// A member named like one the blueprint already has: refused on its line,
// naming both lines. Fields and methods share one namespace (`p.go` could
// mean either).
bool memberNameTaken(ProgramParser &p, const std::string &name, const std::string &what) {
  const std::string owner = " of BLUEPRINT '" + p.bp.name + "'";
  auto clash = [&](const std::string &first, uint32_t line, const std::string &file) {
    const std::string at = describeAt(p.bc, Origin{line, file, "", ""}, p.bc.currentFile);
    if (first == what)
      p.fail(p.lineNo, what + " '" + name + "'" + owner + " is declared twice — first on " + at + ", again on line " +
                           std::to_string(p.lineNo) + "; rename or remove one");
    else
      p.fail(p.lineNo, what + " '" + name + "'" + owner + " has the name of its " + first + " '" + name + "' (" + at +
                           ") — rename one");
    return true;
  };
  for (const Field &f : p.bp.fields)
    if (f.name == name) return clash("field", f.line, f.file);
  for (const Method &m : p.bp.methods)
    if (!m.isBorn && m.name == name) return clash("METHOD", m.line, m.file);
  return false;
}

// A HAS / PRIVATE / SECRET line; false when it is a method line after all.
bool fieldLine(ProgramParser &p, const std::string &line) {
  Field f;
  f.isPrivate = startsWithCI(line, "PRIVATE ");
  f.isSecret = startsWithCI(line, "SECRET ");
  std::string rest = line;
  if (f.isPrivate)
    rest = trim(rest.substr(8));
  else if (f.isSecret)
    rest = trim(rest.substr(7));
  if (startsWithCI(rest, "METHOD ")) return false;
  if (startsWithCI(rest, "HAS ")) rest = trim(rest.substr(4));
  f.ty = Ty::vod();
  f.owner = p.bp.name;
  f.line = p.lineNo;
  f.file = p.bc.currentFile;
  std::string up = toUpper(rest);
  size_t a = up.find(" AS ");
  size_t s = up.find(" SET TO ");
  if (a == std::string::npos && s == std::string::npos) {
    f.name = rest;
    f.ty = Ty::text();
  } else if (s != std::string::npos && (a == std::string::npos || a > s)) {
    f.name = trim(rest.substr(0, s));
    f.init = trim(rest.substr(s + 8));
    const std::string &v = f.init;
    char *end = nullptr;
    if (v.size() > 1 && v[0] == '"') {
      f.ty = Ty::text();
    } else if (lineIs(v, {"TRUE", "FALSE"})) {
      f.ty = Ty::flag();
    } else if (!v.empty() && (std::strtod(v.c_str(), &end), end == v.c_str() + v.size())) {
      f.ty = Ty{};
    } else {
      f.ty = Ty::text();
    }
  } else {
    f.name = trim(rest.substr(0, a));
    std::string after = trim(rest.substr(a + 4));
    size_t s2 = toUpper(after).find(" SET TO ");
    std::string typeText = after;
    if (s2 != std::string::npos) {
      typeText = trim(after.substr(0, s2));
      f.init = trim(after.substr(s2 + 8));
    }
    bool secret = f.isSecret;
    const std::string word = BC::stripSecretTy(typeText, &secret);
    f.ty = p.bc.parseTy(word);
    f.isSecret = secret;
    // Its own blueprint or a later one: known once all are read.
    if (f.ty.kind == Ty::NOTHING) p.pendingFields.push_back({p.bp.name, p.bp.fields.size(), word});
  }
  if (f.ty.kind == Ty::NOTHING) f.ty = Ty::text();
  if (memberNameTaken(p, f.name, "field")) return true;
  p.bp.fields.push_back(f);
  return true;
}

// Keeps the parameters of the method being read whose type word names no
// blueprint yet, to resolve once every blueprint is read.
void keepPendingParams(ProgramParser &p, const std::vector<std::string> &pieces) {
  for (std::size_t i = 0; i < p.method.params.size() && i < pieces.size(); ++i) {
    if (p.method.params[i].ty.kind != Ty::NOTHING) continue;
    const std::size_t as = toUpper(pieces[i]).find(" AS ");
    if (as == std::string::npos) continue;
    p.pendingParams.push_back({p.bp.name, p.bp.methods.size(), i, trim(pieces[i].substr(as + 4))});
  }
}

void constructorHeader(ProgramParser &p, const std::string &line) {
  p.method = Method{};
  p.method.isBorn = true;
  p.method.name = "born";
  std::string rest = trim(line.substr(startsWithCI(line, "WHEN BORN") ? 9 : 4));
  stripDo(rest);
  std::vector<std::string> pieces;
  if (startsWithCI(rest, "WITH ")) pieces = splitArgs(trim(rest.substr(5)));
  for (const std::string &piece : pieces) p.method.params.push_back(p.bc.parseParam(piece));
  keepPendingParams(p, pieces);
  if (!claimParams(p, p.method.params, "WHEN BORN of BLUEPRINT '" + p.bp.name + "'")) return;
  p.method.line = p.lineNo;
  p.method.file = p.bc.currentFile;
  p.open(InMethod, line, "END BORN");
}

void methodHeader(ProgramParser &p, const std::string &m, const std::string &line) {
  p.method = Method{};
  std::string rest = trim(m.substr(7));
  stripDo(rest);
  // Build methods have no result; a clause here would otherwise end up in the
  // method's name. Say so, and let the caller fall back to a FUNCTION.
  std::string up = toUpper(rest);
  size_t result = std::min(up.find(" GIVES BACK "), up.find(" RETURNS "));
  if (result != std::string::npos) {
    std::string name = trim(rest.substr(0, std::min(result, up.find(" WITH "))));
    return p.fail(p.lineNo, "METHOD '" + name + "' cannot GIVE BACK a value in Build yet — use a FUNCTION");
  }
  splitNameAndParams(p, rest, p.method.name, p.method.params, nullptr);
  size_t before = 0, after = 0;
  if (findPhrase(rest, " WITH ", before, after)) keepPendingParams(p, splitArgs(trim(rest.substr(after))));
  if (memberNameTaken(p, p.method.name, "METHOD")) return;
  std::string what = "METHOD '" + p.method.name + "' of BLUEPRINT '" + p.bp.name + "'";
  if (!p.claimCName(cIdent(p.bp.name) + "_" + cIdent(p.method.name), what)) return;
  if (!claimParams(p, p.method.params, what)) return;
  p.method.line = p.lineNo;
  p.method.file = p.bc.currentFile;
  p.open(InMethod, line, "END METHOD");
}

}  // namespace

void blueprintBody(ProgramParser &p, const std::string &line) {
  if (lineIs(line, {"END CLASS", "ENDCLASS", "END BLUEPRINT"})) {
    p.bc.blueprints[p.bp.name] = p.bp;
    p.bc.blueprintOrder.push_back(p.bp.name);
    p.state = Top;
    return;
  }
  bool fieldForm = startsWithCI(line, "HAS ") || startsWithCI(line, "PRIVATE ") || startsWithCI(line, "SECRET ");
  if (fieldForm && fieldLine(p, line)) return;
  if (startsWithCI(line, "WHEN BORN") || (startsWithCI(line, "BORN") && !startsWithCI(line, "BORNED")))
    return constructorHeader(p, line);
  if (startsWithCI(line, "PRIVATE METHOD ") || startsWithCI(line, "SECRET METHOD "))
    return methodHeader(p, trim(line.substr(startsWithCI(line, "PRIVATE ") ? 8 : 7)), line);
  if (startsWithCI(line, "METHOD ") || startsWithCI(line, "ACTION ")) return methodHeader(p, line, line);
  p.fail(p.lineNo, "Unknown blueprint member: " + line);
}

void methodBody(ProgramParser &p, const std::string &line) {
  if (lineIs(line, {"END METHOD", "ENDMETHOD", "END BORN", "ENDBORN"})) {
    if (!p.nestingClosed(p.nest)) return;
    p.bp.methods.push_back(p.method);
    p.state = InBlueprint;
    p.opened = p.outer;
    return;
  }
  p.appendBody(p.method.body, p.method.lines, p.method.files, line);
}

bool checkDeclaredNames(ProgramParser &p) {
  BC &bc = p.bc;
  // A field may name its own blueprint or one declared later (a pointer to
  // it); a word that names no type at all is refused, never read as TEXT.
  for (const ProgramParser::PendingField &pending : p.pendingFields) {
    auto bp = bc.blueprints.find(pending.blueprint);
    if (bp == bc.blueprints.end() || pending.index >= bp->second.fields.size()) continue;
    Field &f = bp->second.fields[pending.index];
    const Ty t = bc.parseTy(pending.word);
    if (t.kind == Ty::NAMED && bc.blueprints.count(t.name)) {
      f.ty = t;
      continue;
    }
    bc.failIn(f.file, f.line, "BLUEPRINT '" + pending.blueprint + "': field '" + f.name + "' has the unknown type '" +
                                  pending.word +
                                  "' — use NUMBER, INTEGER, TEXT, FLAG, JSON, LIST, MAP, or a blueprint name");
    return false;
  }
  // A type word that names no blueprint stays as it was: the parameter has
  // no known type.
  for (const ProgramParser::PendingParam &pending : p.pendingParams) {
    auto bp = bc.blueprints.find(pending.blueprint);
    if (bp == bc.blueprints.end() || pending.method >= bp->second.methods.size()) continue;
    std::vector<Param> &params = bp->second.methods[pending.method].params;
    const Ty t = bc.parseTy(pending.word);
    if (pending.param < params.size() && params[pending.param].ty.kind == Ty::NOTHING && t.kind == Ty::NAMED &&
        bc.blueprints.count(t.name))
      params[pending.param].ty = t;
  }
  for (const auto &[cname, o] : p.cNames)
    bc.globalCNames[cname] = o.what + " (" + describeAt(bc, o, bc.mainFile) + ")";
  // A parameter named like a file-scope declaration hides it in the body.
  auto params = [&](const std::vector<Param> &list, const std::string &cname) {
    const Origin &o = p.cNames[cname];
    for (const Param &param : list) {
      auto g = bc.globalCNames.find(cIdent(param.name));
      if (g == bc.globalCNames.end()) continue;
      bc.fail(o.line, o.what + ": parameter '" + param.name + "' and " + g->second +
                          " both become the C name '" + g->first + "' — rename one");
      return false;
    }
    return true;
  };
  for (const auto &[name, fn] : bc.functions)
    if (!fn.foreign && !params(fn.params, cIdent(name))) return false;
  for (const auto &[name, bp] : bc.blueprints) {
    for (const Method &m : bp.methods)
      if (!params(m.params, cIdent(name) + (m.isBorn ? "_new" : "_" + cIdent(m.name)))) return false;
    // Fields of one object, inherited ones included, are members of one struct.
    const std::vector<Field> fields = bc.flatFields(name);
    std::map<std::string, const Field *> members;
    for (const Field &f : fields) {
      auto [it, fresh] = members.emplace(BC::fname(f), &f);
      if (fresh) continue;
      const Field &first = *it->second;
      bc.fail(f.line, "BLUEPRINT '" + name + "': fields '" + first.name + "' (" +
                          describeAt(bc, Origin{first.line, first.file, "", ""}, f.file) + ") and '" + f.name +
                          "' both become the C member '" + it->first + "' — rename one");
      return false;
    }
  }
  return true;
}

}  // namespace quib::build::progparse
