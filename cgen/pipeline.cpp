// The Build pipeline: imports, parse, flatten, read into BC, parents, C unit,
// IR summary; everything comes back in one BuildResult.
#include <algorithm>
#include <string_view>

#include "account_uses.h"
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
  // One string, the tree's dump (most of it) appended once.
  std::string s = "quib-build-ir 1\n";
  s += "imports " + std::to_string(res.imports.size()) + "\n";
  for (const auto &p : res.imports) s += "  " + p + "\n";
  s += "link " + std::to_string(res.linkLibs.size()) + "\n";
  for (const auto &l : res.linkLibs) s += "  -l" + l + "\n";
  s += "functions " + std::to_string(bc.functionOrder.size()) + "\n";
  for (const auto &name : bc.functionOrder) {
    const Fn &f = bc.functions[name];
    s += std::string("  ") + (f.foreign ? "foreign " : "fn ") + name + " -> " + tyName(f.ret) + "\n";
    if (f.foreign) res.foreignFunctions.push_back(name);
  }
  s += "blueprints " + std::to_string(bc.blueprintOrder.size()) + "\n";
  for (const auto &b : bc.blueprintOrder) s += "  bp " + b + "\n";
  s += "toplevel " + std::to_string(bc.topLevel.size()) + "\n";
  if (!res.astDump.empty()) {
    s.reserve(s.size() + 12 + res.astDump.size());
    s += "--- ast ---\n";
    s += res.astDump;
  }
  res.irSummary = std::move(s);
}

// What a statement or function is called in the file's own syntax.
std::string inOwnWords(const BC &bc, std::string what) {
  if (!bc.mainV2) return what;
  if (what.find(' ') != std::string::npos)  // a statement's words are lower case there
    for (char &c : what) c = (char)std::tolower((unsigned char)c);
  return "`" + what + "`";
}

// Every use of accounts is an ASK or a REQUIRE.
bool mayUseAccounts(const std::string &text) { return containsCI(text, "ASK") || containsCI(text, "REQUIRE"); }

// A program that never calls authInit has no account tables to sign up
// into or sign in from: a route that requires a login answers 401 to every
// request, and a sign-up or login in a handler fails every time. Each such
// route is named, and the first other use of accounts. One that has them
// but never calls login gives nobody a session: its checks of a login or a
// CSRF token fail every time.
void warnLoginNobodyGives(const BC &bc, const std::string &source, const std::string &expanded,
                          BuildResult &res) {
  bool uses = mayUseAccounts(expanded) || mayUseAccounts(source);
  bool tables = uses && asksFor(expanded, "authInit");
  if (tables && asksFor(expanded, "login")) return;
  const std::string step =
      tables ? "sign users in with " + inOwnWords(bc, "login") + " in a handler"
      : bc.mainV2 ? "call `authInit(db)` on the accounts database (`import \"std/auth\"`) before serving"
                  : "call authInit(db) on the accounts database (IMPORT std/auth) before serving";
  const std::string never = "the program never calls " + inOwnWords(bc, tables ? "login" : "authInit");
  for (const auto &r : bc.routes) {
    if (!r.requiresAuth) continue;
    const std::string route = r.method + " \"" + r.path + "\"";
    res.warnings.push_back("Build warning on line " + std::to_string(r.line) + ": " +
                           (bc.mainV2 ? "the route " + route + " requires a login (REQUIRES AUTH)"
                                      : "ROUTE " + route + " REQUIRES AUTH") +
                           ", but " + never + " — nobody can sign in, so it answers 401 to every request; " + step);
  }
  if (!uses) return;
  std::string what;
  if (uint32_t line = firstAccountUse(source, tables, &what))
    res.warnings.push_back("Build warning on line " + std::to_string(line) + ": " + inOwnWords(bc, what) +
                           (tables ? " needs a signed-in session, but " + never + " — nobody gets one, so it fails "
                                     "every time; "
                                   : " needs the account tables, but " + never + " — every sign-up and login "
                                     "fails; ") + step);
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
  std::string flat;
  {
    // The tree is done with once flattened: its memory goes back before the
    // rest of the Build asks for more.
    const Program program = parseQuib(expanded);
    res.astDump = dumpProgram(program);
    flat = flattenProgram(program);
  }
  if (flat.empty() && !expanded.empty()) {
    res.error = "Build error: AST flatten produced empty program";
    return res;
  }
  res.expandedText = std::move(flat);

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
  warnLoginNobodyGives(bc, source, res.expandedText, res);
  if (!target.empty()) c.insert(0, target);
  res.cText = std::move(c);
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
