// Compiler state: set-up, the first-error rule, reading type words and
// parameters, the type check and the coercion to a wanted type.

#include "bc.h"
#include "quib/imports.h"
#include "quib2/syntax.h"
#include "v2_wording.h"

namespace quib::build {

BC::BC(const quib::BuildOptions &options) {
  browser = options.browser;
  wholeMain = options.wholeMain;
  mainFile = options.sourcePath.empty() ? "quib" : options.sourcePath;
  currentFile = mainFile;
  // Only a caller that says so lowered the main file (a conversational text
  // may be handed in under any name).
  mainV2 = options.syntaxMode == quib2::V2;
  stdlibDir = options.stdlibDir.empty() ? "stdlib" : options.stdlibDir;
}

void BC::fail(uint32_t line, const std::string &message) { failIn(currentFile, line, message); }

void BC::failIn(const std::string &file, uint32_t line, const std::string &message) {
  if (failed) return;
  failed = true;
  error = "Build error on line " + std::to_string(line);
  if (!file.empty() && file != mainFile) error += " of " + shownPath(file);
  error += ": " + (writtenInV2(file) ? inV2Words(message) : message);
}

bool BC::writtenInV2(const std::string &file) const {
  // A conversational program keeps its words, in the files it imports too.
  return mainV2 && (file.empty() || file == mainFile || quib2::wantsV2(file, quib2::ByFileName));
}

std::string BC::spoken(const std::string &message) const {
  return writtenInV2(currentFile) ? inV2Words(message) : message;
}

std::string BC::shownPath(const std::string &file) const { return shownImportPath(mainFile, file); }

Ty BC::parseTy(const std::string &word) const {
  // Keywords first: a blueprint named like one (Map, Server) cannot be named.
  struct Word {
    const char *word;
    int32_t kind;
    const char *name;
  };
  static constexpr Word kWords[] = {
      {"NUMBER", Ty::NUMBER, ""},         {"NUM", Ty::NUMBER, ""},
      {"STRING", Ty::TEXT, ""},           {"INT", Ty::INTEGER, ""},
      {"INTEGER", Ty::INTEGER, ""},       {"FLAG", Ty::FLAG, ""},
      {"BOOL", Ty::FLAG, ""},             {"TEXT", Ty::TEXT, ""},
      {"JSON", Ty::JSON, ""},             {"LIST", Ty::LIST, ""},
      {"MAP", Ty::MAP, ""},               {"SERVER", Ty::NAMED, "__HttpServer"},
      {"HTTPSERVER", Ty::NAMED, "__HttpServer"}, {"REQUEST", Ty::NAMED, "__HttpReq"},
      {"HTTPREQ", Ty::NAMED, "__HttpReq"},       {"DATABASE", Ty::NAMED, "__Db"},
      {"DB", Ty::NAMED, "__Db"},                 {"PGCONN", Ty::NAMED, "__Pg"},
      {"PG", Ty::NAMED, "__Pg"},                 {"POSTGRES", Ty::NAMED, "__Pg"},
  };
  const std::string up = toUpper(word);
  for (const Word &w : kWords)
    if (up == w.word) return Ty{w.kind, w.name};
  if (blueprints.count(word)) return Ty::named(word);
  return Ty::vod();
}

Param BC::parseParam(const std::string &text) const {
  const std::string t = trim(text);
  const std::size_t as = toUpper(t).find(" AS ");
  if (as == std::string::npos) return Param{t, Ty{}};
  return Param{trim(t.substr(0, as)), parseTy(trim(t.substr(as + 4)))};
}

void BC::expectTy(uint32_t line, const Ty &actual, const Ty &wanted, const std::string &context) {
  if (wanted.kind == Ty::NOTHING) return;
  // A call that gives nothing back has no value to store, pass or compare.
  if (actual.kind == Ty::NOTHING) {
    fail(line, context + " wants " + tyName(wanted) + " but got nothing — that call gives nothing back");
    return;
  }
  if (actual.kind == wanted.kind && (actual.kind != Ty::NAMED || actual.name == wanted.name))
    return;
  const bool numeric = (actual.kind == Ty::NUMBER && wanted.kind == Ty::INTEGER) ||
                       (actual.kind == Ty::INTEGER && wanted.kind == Ty::NUMBER);
  if (numeric) return;
  fail(line, context + " wants " + tyName(wanted) + " but got " + tyName(actual));
}

Expr BC::coerceTo(uint32_t line, const Expr &e, const Ty &wanted, const std::string &context) {
  expectTy(line, e.ty, wanted, context);
  if (failed) return e;
  // A converted value holds what the value held.
  Ty to = wanted;
  to.secret = e.ty.secret;
  if (wanted.kind == Ty::INTEGER && e.ty.kind == Ty::NUMBER)
    return {"quib_number_to_integer(" + e.code + ")", to};
  if (wanted.kind == Ty::NUMBER && e.ty.kind == Ty::INTEGER)
    return {"((double)(" + e.code + "))", to};
  if (wanted.kind == Ty::NOTHING) return e;
  return {e.code, to};
}

std::string BC::varC(const std::string &name) const {
  return sharedVars.count(name) ? "_quib_v_" + cIdent(name) : cIdent(name);
}

namespace {

bool wordByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// `name` stands in `text` with no word byte right before or after it.
bool holdsWord(const std::string &text, const std::string &name) {
  if (name.empty()) return false;
  for (std::size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + 1)) {
    const std::size_t end = at + name.size();
    if ((at == 0 || !wordByte(text[at - 1])) && (end == text.size() || !wordByte(text[end]))) return true;
  }
  return false;
}

}  // namespace

bool BC::shareWithCallbacks(const std::string &name, const Ty &ty) {
  if (!mainProgram || (!splitMain && !holdsWord(callbackText, name))) return false;
  sharedVars[name] = ty;
  return true;
}

void pushTop(BC &bc, uint32_t line, const std::string &text) {
  bc.topLevel.push_back(TopStmt{line, bc.currentFile, text});
}

}  // namespace quib::build
