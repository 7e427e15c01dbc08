#pragma once
// A compiler state for the statement tests: variables of every type,
// blueprints with a parent chain, reactive cells of every kind; a runner that
// checks the #line bracket of every statement; and a C wrapper that checks
// the produced text with `cc -fsyntax-only` against the stub runtime header.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "bc.h"

namespace stmttest {

using namespace quib::build;

constexpr uint32_t kLine = 7;
inline const std::string kPath = "prog.quib";
inline const std::string kReset = "#line 1 \"quib-generated.c\"\n";

inline std::string err(const std::string& msg) { return "Build error on line 7: " + msg; }

inline Field field(const std::string& name, Ty ty, const std::string& owner, bool priv = false,
                   bool secret = false) {
  Field f;
  f.name = name;
  f.ty = ty;
  f.owner = owner;
  f.isPrivate = priv;
  f.isSecret = secret;
  return f;
}

inline Method method(const std::string& name, std::vector<Param> params, bool born = false) {
  Method m;
  m.name = name;
  m.params = std::move(params);
  m.isBorn = born;
  return m;
}

struct Fixture {
  BC bc;
  std::vector<std::pair<std::string, Ty>> params;  // the body's parameters
  std::string text;                                // every statement's C, brackets included

  Fixture() {
    bc.mainFile = bc.currentFile = kPath;
    // Blueprints: Dog follows Animal; Person holds a SECRET field.
    BP animal{"Animal", "", {}, {}};
    animal.fields = {field("name", Ty::text(), "Animal"), field("hidden", Ty{}, "Animal", true)};
    animal.methods = {method("born", {}, true), method("speak", {{"times", Ty{}}}),
                      method("rename", {{"to", Ty::text()}, {"times", Ty::integer()}})};
    BP dog{"Dog", "Animal", {field("tricks", Ty{}, "Dog")}, {method("fetch", {})}};
    BP person{"Person", "", {field("name", Ty::text(), "Person"), field("pin", Ty::text(), "Person", false, true)}, {}};
    bc.blueprints = {{"Animal", animal}, {"Dog", dog}, {"Person", person}};
    bc.blueprintOrder = {"Animal", "Dog", "Person"};
    Fn greet;
    greet.name = "greet";
    greet.params = {{"who", Ty::text()}};
    greet.ret = Ty::vod();
    greet.retDeclared = true;
    bc.functions["greet"] = greet;
    bc.functionOrder = {"greet"};
    params = {{"x", Ty::integer()}, {"n", Ty{}},         {"s", Ty::text()},          {"ok", Ty::flag()},
              {"xs", Ty::list()},   {"m", Ty::map()},    {"db", Ty::named("__Db")},  {"pg", Ty::named("__Pg")},
              {"j", Ty::json()},    {"p", Ty::named("Person")}};
    for (auto& [name, ty] : params) bc.vars[name] = ty;
    // Reactive cells of every kind, declared as REMEMBER would.
    cell("score", Ty{});
    cell("count", Ty::integer());
    cell("label", Ty::text());
    cell("items", Ty::list());
    cell("tags", Ty::map());
    cell("code", Ty::text());
    bc.secretCells["code"] = true;
    bc.rxCells.insert("total");
    bc.cellOrder.push_back("total");
    bc.derivedCells["total"] = true;
    bc.derivedAt["total"] = bc.derived.size();
    bc.derived.push_back({"total", "score", 1, ""});
  }

  void cell(const std::string& name, Ty ty) {
    bc.rxCells.insert(name);
    bc.cellTypes[name] = ty;
    bc.cellOrder.push_back(name);
  }

  // Compiles one line; checks its bracket; answers the statement's own C.
  std::string run(const std::string& line, uint32_t no = kLine) {
    std::ostringstream out;
    stmt(bc, line, no, out, kPath);
    std::string s = out.str();
    text += s;
    std::string head = no ? "#line " + std::to_string(no) + " \"" + kPath + "\"\n" : "";
    if (s.size() < head.size() + kReset.size() || s.compare(0, head.size(), head) != 0 ||
        s.compare(s.size() - kReset.size(), kReset.size(), kReset) != 0) {
      ADD_FAILURE() << "statement not bracketed: " << line << "\n" << s;
      return s;
    }
    // A statement written over several C lines repeats its directive before
    // each of them (the bracket's part too); the rest is its own C.
    std::string body = s.substr(head.size(), s.size() - head.size() - kReset.size());
    for (size_t at = head.empty() ? std::string::npos : body.find(head); at != std::string::npos; at = body.find(head, at))
      if (at == 0 || body[at - 1] == '\n')
        body.erase(at, head.size());
      else
        at += head.size();
    return body;
  }

  // Compiles several lines in order; answers their C concatenated.
  std::string runAll(const std::vector<std::string>& lines) {
    std::string c;
    for (const std::string& line : lines) c += run(line);
    return c;
  }

  // A C file holding the compiled statements as the body of one function,
  // with the declarations the C unit writer would write around it.
  // The declarations the C unit writer would write around the statements.
  std::vector<std::string> decls() const {
    std::vector<std::string> d;
    for (const std::string& c : bc.cellOrder) d.push_back("static QuibRxId _quib_rx_id_" + cIdent(c) + ";");
    for (const auto& r : bc.derived) d.push_back("double _quib_rx_fn_" + cIdent(r.name) + "(QuibRxGraph *g, void *ctx);");
    auto effect = [&](const std::string& fn, int32_t n) {
      d.push_back("static QuibRxId _quib_rx_id_bind_" + std::to_string(n) + ";");
      d.push_back("void " + fn + std::to_string(n) + "(QuibRxGraph *g, void *ctx);");
    };
    for (const auto& r : bc.binds) effect("_quib_rx_bind_", r.number);
    for (const auto& r : bc.listBinds) effect("_quib_rx_bind_list_", r.number);
    for (const auto& r : bc.opacityBinds) effect("_quib_rx_bind_opacity_", r.number);
    for (const auto& w : bc.rxWhens) {
      d.push_back("static QuibRxId _quib_rx_id_when_" + std::to_string(w.id) + ";");
      d.push_back("void _quib_rx_when_" + std::to_string(w.id) + "(QuibRxGraph *g, void *ctx);");
      d.push_back("enum { _quib_rx_when_" + std::to_string(w.id) + "_lasts = 0 };");
    }
    return d;
  }

  // The compiled statements as one C function, hoisted declarations first.
  std::string function(const std::string& name) const {
    std::ostringstream u;
    bool isVoid = bc.voidBody || (bc.inFunction && bc.returnTy.kind == Ty::NOTHING);
    // Outside functions and methods a body is main, or a constructor when a
    // blueprint is current.
    bool ctor = !bc.inFunction && !isVoid && !bc.currentBlueprint.empty();
    std::string ret = bc.inFunction ? cTy(bc.returnTy) : isVoid ? "void" : ctor ? "Dog *" : "int";
    u << ret << " " << name << "(QuibArena *arena, Dog *self";
    for (const auto& [pname, ty] : params) u << ", " << cTy(ty) << " " << cIdent(pname);
    u << ") {\n" << bc.hoisted << text;
    if (!isVoid) u << "  return " << (bc.inFunction ? defaultLocalInit(bc.returnTy) : ctor ? "self" : "0") << ";\n";
    u << "}\n";
    return u.str();
  }

  std::string cUnit() const;
};

// One C file for several fixtures: shared declarations once, each fixture's
// statements in a function of its own.
inline std::string cUnitOf(const std::vector<const Fixture*>& fixtures) {
  std::ostringstream u;
  u << "#include \"quib_rt_stub.h\"\n#include <stdio.h>\n#include <stdlib.h>\n#include <string.h>\n"
       "#include <stdint.h>\n"
       "static QuibText quib_number_to_text(QuibArena *arena, double n) { (void)arena; (void)n; return quib_text(\"\"); }\n"
       "static int quib_text_eq(QuibText a, QuibText b) {\n"
       "  return a.len == b.len && (a.len == 0 || memcmp(a.ptr, b.ptr, a.len) == 0);\n}\n"
       "typedef struct Animal Animal;\nstruct Animal { QuibText name; double _priv_hidden; };\n"
       "typedef struct Dog Dog;\nstruct Dog { QuibText name; double _priv_hidden; double tricks; };\n"
       "typedef struct Person Person;\nstruct Person { QuibText name; QuibText pin; };\n"
       "void _quib_keep_Person(QuibKeep *k, void *o);\n"
       "void Animal_speak(QuibArena *arena, Animal *self, double times);\n"
       "void Animal_rename_(QuibArena *arena, Animal *self, QuibText to, int64_t times);\n"
       "void greet(QuibArena *arena, QuibText who);\n"
       "static QuibRxGraph *_quib_rx = NULL;\n"
       "static QuibText _quib_active_timeline_id;\n";
  std::vector<std::string> seen;
  for (const Fixture* fx : fixtures)
    for (const std::string& d : fx->decls())
      if (std::find(seen.begin(), seen.end(), d) == seen.end()) seen.push_back(d), u << d << "\n";
  for (size_t i = 0; i < fixtures.size(); ++i) u << fixtures[i]->function("body" + std::to_string(i));
  return u.str();
}

inline std::string Fixture::cUnit() const { return cUnitOf({this}); }

// Runs `cc -fsyntax-only` once over the units against the stub runtime
// header; answers "" when all pass, else the compiler's complaints and the
// statements of every unit that failed.
inline std::string cSyntaxErrors(const std::vector<std::string>& units) {
  char dir[] = "/tmp/quib_stmt_cc_XXXXXX";
  if (!mkdtemp(dir)) return "cannot make a temporary directory";
  std::string files;
  for (size_t i = 0; i < units.size(); ++i) {
    std::string file = std::string(dir) + "/unit" + std::to_string(i) + ".c";
    std::ofstream(file) << units[i];
    files += " " + file;
  }
  std::string cmd = "cd " + std::string(dir) +
                    " && cc -fsyntax-only -std=gnu11 -Wall -Werror -Wno-unused-label -Wno-unused-variable "
                    "-Wno-unused-but-set-variable -Wno-unused-function -I" QUIB_SOURCE_DIR "/tests/cgen/stub" +
                    files + " 2>&1";
  std::string messages;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return "cannot run cc";
  char buf[512];
  while (fgets(buf, sizeof buf, p)) messages += buf;
  int rc = pclose(p);
  for (size_t i = 0; i < units.size(); ++i) std::remove((std::string(dir) + "/unit" + std::to_string(i) + ".c").c_str());
  rmdir(dir);
  if (rc == 0) return {};
  // The compiler names each unit by its directive paths only: show the
  // statements of every unit so the failing one can be found.
  std::string shown = messages;
  for (const std::string& u : units) {
    size_t body = u.find(" body0(");
    shown += "---\n" + (body == std::string::npos ? u : u.substr(body));
  }
  return shown;
}

inline std::string cSyntaxErrors(const std::string& unit) { return cSyntaxErrors(std::vector<std::string>{unit}); }

// A sequence of lines on a fresh fixture, the C they compile to (brackets
// removed) and the first error ("" for none, else without its line prefix).
struct Scenario {
  const char* name;
  std::vector<std::string> lines;
  std::string c;
  std::string error = "";
  std::function<void(Fixture&)> setup = nullptr;
};

// Runs every scenario; the C of those without an error must compile.
inline void checkScenarios(const std::vector<Scenario>& scenarios) {
  std::vector<Fixture> fixtures(scenarios.size());
  std::vector<const Fixture*> compiled;
  for (size_t i = 0; i < scenarios.size(); ++i) {
    const Scenario& sc = scenarios[i];
    if (sc.setup) sc.setup(fixtures[i]);
    EXPECT_EQ(fixtures[i].runAll(sc.lines), sc.c) << sc.name;
    EXPECT_EQ(fixtures[i].bc.error, sc.error.empty() ? "" : err(sc.error)) << sc.name;
    if (sc.error.empty()) compiled.push_back(&fixtures[i]);
  }
  EXPECT_EQ(cSyntaxErrors(cUnitOf(compiled)), "");
}

#define EXPECT_C_COMPILES(fx) EXPECT_EQ(stmttest::cSyntaxErrors((fx).cUnit()), "")

}  // namespace stmttest
