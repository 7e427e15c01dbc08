// Values that outlive an IN ARENA block: END ARENA hands every variable
// that outlives the block to the runtime's keep functions (QuibKeep), which
// copy what the reset would release out of the way and back below the mark.
// Objects are walked field by field by one walker per blueprint.
#include <set>
#include <sstream>

#include "bc.h"

namespace quib::build {

namespace {

std::string walkerName(const std::string &blueprint) { return "_quib_keep_" + cIdent(blueprint); }

// A name the body reads as a reactive cell, not a C variable: cells keep
// their values in runtime-owned storage already.
bool namesACell(const BC &bc, const std::string &name) { return bc.rxCells.count(name) || bc.rxCells.endsInName(name); }

}  // namespace

std::string keepValue(const BC &bc, const Ty &t, const std::string &value, const std::string &keeper) {
  switch (t.kind) {
    case Ty::TEXT: return "quib_keep_text(" + keeper + ", " + value + ")";
    case Ty::LIST: return "quib_keep_list(" + keeper + ", " + value + ")";
    case Ty::MAP: return "quib_keep_map(" + keeper + ", " + value + ")";
    case Ty::JSON: return "quib_keep_json(" + keeper + ", " + value + ")";
    case Ty::NAMED: {
      if (!bc.blueprints.count(t.name)) return "";  // runtime handles live outside the arena
      const std::string c = cIdent(t.name);
      return "(" + c + " *)quib_keep_object(" + keeper + ", " + value + ", sizeof(" + c + "), " +
             walkerName(t.name) + ")";
    }
    default: return "";
  }
}

std::string endArenaKeep(const BC &bc, const std::vector<std::string> &outliving, const std::string &mark) {
  std::ostringstream keeps;
  std::set<std::string> done;
  for (const std::string &name : outliving) {
    if (!done.insert(name).second) continue;
    auto v = bc.vars.find(name);
    if (v == bc.vars.end() || namesACell(bc, name)) continue;
    const std::string c = name == "SELF" ? "self" : bc.varC(name);
    const std::string kept = keepValue(bc, v->second, c, "&_quib_k");
    if (!kept.empty()) keeps << "        " << c << " = " << kept << ";\n";
  }
  if (keeps.str().empty()) return "    quib_arena_reset(arena, " + mark + ");\n";
  return "    {\n      QuibKeep _quib_k;\n      quib_keep_begin(&_quib_k, arena, " + mark + ");\n      do {\n" +
         keeps.str() + "      } while (quib_keep_next(&_quib_k));\n    }\n";
}

std::string keepWalkers(const BC &bc) {
  std::ostringstream protos, defs;
  for (const std::string &b : bc.blueprintOrder) {
    const std::string w = walkerName(b), c = cIdent(b);
    protos << "static void " << w << "(QuibKeep *k, void *o) __attribute__((unused));\n";
    defs << "static void " << w << "(QuibKeep *k, void *o) {\n  " << c << " *x = (" << c << " *)o;\n";
    for (const Field &f : bc.flatFields(b)) {
      const std::string member = "x->" + BC::fname(f);
      const std::string kept = keepValue(bc, f.ty, member, "k");
      if (!kept.empty()) defs << "  " << member << " = " << kept << ";\n";
    }
    defs << "  (void)k;\n  (void)x;\n}\n";
  }
  return protos.str() + defs.str() + "\n";
}

}  // namespace quib::build
