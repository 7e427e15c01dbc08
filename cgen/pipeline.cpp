// The Build pipeline: imports, parse, flatten, read into BC, parents, C unit,
// IR summary; everything comes back in one BuildResult.
#include <regex>
#include <sstream>

#include "v2_wording.h"
#include "pipeline.h"
#include "quib/frontend.h"

namespace quib::build {

namespace {

void fillIrSummary(BuildResult &res, BC &bc) {
  auto link = [&res](const std::string &lib) {
    bool have = false;
    for (const auto &l : res.linkLibs) have = have || l == lib;
    if (!have) res.linkLibs.push_back(lib);
  };
  // Serving HTTP runs handlers on the server library's threads.
  if (bc.needsThreads)
    for (const char *lib : {"civetweb", "pthread"}) link(lib);
  for (const std::string &lib : bc.helperLibs) link(lib);
  std::ostringstream s;
  s << "quib-build-ir 1\n";
  s << "imports " << res.imports.size() << "\n";
  for (const auto &p : res.imports) s << "  " << p << "\n";
  s << "link " << res.linkLibs.size() << "\n";
  for (const auto &l : res.linkLibs) s << "  -l" << l << "\n";
  s << "functions " << bc.functionOrder.size() << "\n";
  for (const auto &name : bc.functionOrder) {
    const Fn &f = bc.functions[name];
    s << "  " << (f.foreign ? "foreign " : "fn ") << name << " -> " << tyName(f.ret) << "\n";
    if (f.foreign) res.foreignFunctions.push_back(name);
  }
  s << "blueprints " << bc.blueprintOrder.size() << "\n";
  for (const auto &b : bc.blueprintOrder) s << "  bp " << b << "\n";
  s << "toplevel " << bc.topLevel.size() << "\n";
  if (!res.astDump.empty()) s << "--- ast ---\n" << res.astDump;
  res.irSummary = s.str();
}

// A route that requires a login answers 401 to every request when the
// program never opens an accounts database: nobody can sign in.
void warnLoginNobodyGives(const BC &bc, const std::string &expanded, BuildResult &res) {
  static const std::regex kAuthInit("\\bASK\\s+authInit\\b", std::regex::icase);
  bool opened = false;
  for (const auto &r : bc.routes) {
    if (!r.requiresAuth) continue;
    if (!opened && !std::regex_search(expanded, kAuthInit)) {
      res.warnings.push_back("Build warning on line " + std::to_string(r.line) + ": ROUTE " + r.method + " \"" +
                             r.path + "\" REQUIRES AUTH, but the program never calls authInit — nobody can sign "
                             "in, so it answers 401 to every request; call authInit(db) on the accounts database "
                             "(IMPORT std/auth) before serving");
      continue;
    }
    opened = true;
  }
}

}  // namespace

}  // namespace quib::build

namespace quib {

BuildResult compileQuibToC(const std::string &source, const BuildOptions &options) {
  using namespace quib::build;
  BuildResult res;
  std::vector<std::string> standardFiles;
  std::string expanded = expandImpl(source, options, res, &standardFiles);
  if (!res.error.empty()) return res;

  Program program = parseQuib(expanded);
  res.astDump = dumpProgram(program);
  std::string flat = flattenProgram(program);
  if (flat.empty() && !expanded.empty()) {
    res.error = "Build error: AST flatten produced empty program";
    return res;
  }
  res.expandedText = flat;

  BC bc(options);
  bc.standardFiles = standardFiles;
  if (!parse(bc, res.expandedText)) {
    res.error = bc.error.empty() ? "Build parse failed" : bc.error;
    res.unsupportedStatement = bc.unsupported;
    res.secretRefused = bc.secretRefused;
    fillIrSummary(res, bc);
    return res;
  }
  for (const auto &name : bc.blueprintOrder) {
    const std::string &parent = bc.blueprints[name].parent;
    if (!parent.empty() && !bc.blueprints.count(parent)) {
      const std::string why = "unknown parent blueprint '" + parent + "'";
      res.error = "Build error: " + (bc.writtenInV2(bc.mainFile) ? inV2Words(why) : why);
      return res;
    }
  }
  std::string c = emit(bc);
  fillIrSummary(res, bc);
  if (bc.failed) {
    res.error = bc.error;
    res.unsupportedStatement = bc.unsupported;
    res.secretRefused = bc.secretRefused;
    return res;
  }
  std::string target;
  if (options.browser)
    target = "/* quib target: browser */\n";
  else if (options.wasm)
    target = "/* quib target: wasm/wasi */\n";
  res.ok = true;
  warnLoginNobodyGives(bc, res.expandedText, res);
  res.cText = target + c;
  res.pageUsed = bc.pageUsed;
  res.pageTitle = bc.pageTitle;
  res.pageCss = bc.pageCss;
  res.rootHtml = bc.rootHtml;
  res.fonts = bc.fonts;
  res.whens = bc.whens;
  return res;
}

BuildResult analyzeQuibBuild(const std::string &source, const BuildOptions &options) {
  BuildResult res = compileQuibToC(source, options);
  res.cText.clear();
  return res;
}

}  // namespace quib
