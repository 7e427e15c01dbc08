// Syntax v2 lowering: type words, the lowering state, the scan of imported
// modules for their functions' result types, and the
// pipeline lex -> parse -> lower behind the entry points.
#include <fstream>
#include <sstream>

#include "quib2/syntax.h"
#include "quib/text.h"
#include "quib2_lower_state.h"

namespace quib2 {

namespace {

struct TypeWord {
  const char *v2;
  Ty kind;
  const char *v1;  // the conversational type word
};
const TypeWord kTypeWords[] = {
    {"int", Ty::Int, "INTEGER"},   {"float", Ty::Float, "NUMBER"},     {"str", Ty::Str, "TEXT"},
    {"bool", Ty::Bool, "FLAG"},    {"json", Ty::Json, "JSON"},         {"list", Ty::List, "LIST"},
    {"map", Ty::Map, "MAP"},       {"Server", Ty::Server, "SERVER"},   {"Request", Ty::Request, "REQUEST"},
    {"Db", Ty::Db, "DATABASE"},
};

// Result-type words of conversational module functions (GIVES BACK ...).
struct V1Word {
  const char *word;
  Ty kind;
};
const V1Word kV1Words[] = {
    {"INTEGER", Ty::Int}, {"NUMBER", Ty::Float}, {"TEXT", Ty::Str},        {"FLAG", Ty::Bool},
    {"JSON", Ty::Json},   {"LIST", Ty::List},    {"MAP", Ty::Map},         {"SERVER", Ty::Server},
    {"REQUEST", Ty::Request}, {"DATABASE", Ty::Db},
};

bool isSpace(char c) { return quib::text::isSpace(static_cast<unsigned char>(c)); }
bool isWordChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}
bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

size_t skipSpace(const std::string &s, size_t i) {
  while (i < s.size() && isSpace(s[i])) i++;
  return i;
}

std::string wordAt(const std::string &s, size_t i) {
  size_t j = i;
  while (j < s.size() && isWordChar(s[j])) j++;
  return s.substr(i, j - i);
}

constexpr auto &upperCopy = quib::text::toUpper;

LowerResult failed(const std::string &error, uint32_t line) {
  LowerResult r;
  r.error = error;
  r.line = line;
  return r;
}

}  // namespace

Ty tyFromV2(const std::string &word) {
  if (word.empty()) return Ty::Unknown;
  for (const TypeWord &t : kTypeWords)
    if (word == t.v2) return t.kind;
  return Ty::Other;
}

std::string v1Type(const std::string &word) {
  for (const TypeWord &t : kTypeWords)
    if (word == t.v2) return t.v1;
  return word;
}

Lower::Lower(const LowerOptions &opts) : options(opts) { scopes.emplace_back(); }

void Lower::fail(const std::string &message, uint32_t line) {
  if (!err.empty()) return;
  err = message;
  errLine = line;
}

namespace {

using quib::text::startsWithCI;

std::string dirOf(const std::string &path) {
  size_t at = path.find_last_of("/\\");
  return at == std::string::npos ? "." : path.substr(0, at);
}

bool opens(const std::string &path) { return std::ifstream(path, std::ios::binary).good(); }

// The file an import of the program's own files names, found as the Build's
// import expansion finds it (beside the importing file); "" for a package,
// a C library or the standard library.
std::string userModuleFile(const std::string &target, const std::string &dir) {
  for (const char *other : {"std/", "c:", "ffi:", "quib/", "package:"})
    if (startsWithCI(target, other)) return "";
  if (target.empty()) return "";
  const std::string base = dir + "/" + target;
  auto ends = [&](const char *ext) {
    size_t n = std::char_traits<char>::length(ext);
    return target.size() > n && target.compare(target.size() - n, n, ext) == 0;
  };
  if (ends(".qb") || ends(".quib")) return base;
  if (opens(base + ".qb")) return base + ".qb";
  return base + ".quib";
}

// The target of an import line of either syntax, quotes removed; "" when
// the line is no import.
std::string importTarget(const std::string &line) {
  size_t i = skipSpace(line, 0);
  if (!startsWithCI(line.substr(i), "import ")) return "";
  std::string t = line.substr(i + 7);
  while (!t.empty() && isSpace(t.back())) t.pop_back();
  t = t.substr(skipSpace(t, 0));
  if (t.size() >= 2 && (t.front() == '"' || t.front() == '\'') && t.back() == t.front()) t = t.substr(1, t.size() - 2);
  return t;
}

// How deep imports of imports are followed for their functions' types.
constexpr int kMaxModuleDepth = 16;

}  // namespace

void Lower::loadImport(const std::string &written, uint32_t importLine) {
  // `import "lib/x.qb"` keeps its quotes as written.
  std::string target = written;
  if (target.size() >= 2 && target.front() == '"' && target.back() == '"') target = target.substr(1, target.size() - 2);
  if (target.size() >= 4 && target.compare(0, 4, "std/") == 0) {
    if (options.stdlibDir.empty()) return;
    // A module that is not there would only fail later, and far from its
    // cause (an operator whose operand types are unknown).
    std::string problem = stdlibImportProblem(options.stdlibDir, target.substr(4));
    if (!problem.empty()) return fail(problem, importLine);
  }
  scanModule(target, options.file.empty() ? "." : dirOf(options.file), 0);
}

void Lower::scanModule(const std::string &target, const std::string &dir, int level) {
  std::string path;
  if (target.size() >= 4 && target.compare(0, 4, "std/") == 0) {
    if (options.stdlibDir.empty()) return;
    std::string base = options.stdlibDir + "/" + target.substr(4);
    path = opens(base + ".qb") ? base + ".qb" : base + ".quib";
  } else {
    path = userModuleFile(target, dir);
  }
  if (path.empty() || level > kMaxModuleDepth || !scannedModules.insert(path).second) return;
  std::ifstream file(path, std::ios::binary);
  if (!file) return;
  std::ostringstream whole;
  whole << file.rdbuf();
  const std::string text = whole.str();
  importCells(path, text);
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::string nested = importTarget(line);
    if (!nested.empty()) {
      // What an imported file imports is part of the program as well.
      scanModule(nested, dirOf(path), level + 1);
      continue;
    }
    size_t i = skipSpace(line, 0);
    if (line.compare(i, 7, "struct ") == 0) {
      std::string name = wordAt(line, skipSpace(line, i + 7));
      if (!name.empty()) structs.insert(name);
      continue;
    }
    if (line.compare(i, 3, "fn ") == 0) {
      // Syntax v2: fn name(...) -> type
      std::string name = wordAt(line, skipSpace(line, i + 3));
      if (name.empty()) continue;
      size_t arrow = line.find("->", line.find(name, i + 3) + name.size());
      if (arrow == std::string::npos) continue;
      std::string word = wordAt(line, skipSpace(line, arrow + 2));
      for (const TypeWord &t : kTypeWords)
        if (word == t.v2) fnTypes[name] = t.kind;
      continue;
    }
    // Conversational: BLUEPRINT name ..., THIS IS FUNCTION name ... GIVES BACK type
    std::string up = upperCopy(line);
    if (up.compare(i, 10, "BLUEPRINT ") == 0) {
      std::string name = wordAt(line, skipSpace(line, i + 10));
      if (!name.empty()) structs.insert(name);
      continue;
    }
    size_t f = up.find("THIS IS FUNCTION ");
    if (f == std::string::npos) continue;
    std::string name = wordAt(line, f + 17);
    if (name.empty()) continue;
    Ty kind = Ty::Unknown;
    size_t g = up.find("GIVES BACK ");
    if (g != std::string::npos) {
      size_t j = g + 11, k = j;
      while (k < up.size() && isLetter(up[k])) k++;
      std::string word = up.substr(j, k - j);
      for (const V1Word &w : kV1Words)
        if (word == w.word) kind = w.kind;
    }
    fnTypes[name] = kind;
  }
}

void Lower::importCells(const std::string &path, const std::string &text) {
  // The signals and derived values an imported file declares are the
  // program's, as if written in this file above its first line: a line
  // here may read them, react to them and give a signal a new value. (An
  // imported file is syntax v2 by its name; a file that does not lex or
  // parse brings none, and its own lowering reports why.)
  if (!wantsV2(path, ByFileName)) return;
  if (text.find("signal") == std::string::npos && text.find("derived") == std::string::npos) return;
  std::string error;
  uint32_t line = 0;
  std::vector<Tok> toks = lex(text, &error, &line);
  if (!error.empty()) return;
  Program program = parse(toks);
  if (!program.err.empty()) return;
  for (const St &st : program.body) {
    if (st.kind != StKind::Signal && st.kind != StKind::Derived) continue;
    cellNames.insert(st.name);
    if (st.kind == StKind::Signal) signals.insert(st.name);
    scopes.front().emplace(st.name, Var{st.kind == StKind::Signal ? signalTy(st) : derivedTy(st.expr), "", ""});
  }
}

namespace {

// Pre-pass: struct names and function result types are known before the
// first line is written, so earlier statements can call later functions;
// so are the program's signals and derived values, which lines above their
// declaration may read, write and react to.
void prePass(Lower &lw, const Program &program) {
  lw.frameDecls = declarationsIn(program.body);
  for (const St &st : program.body) {
    if (st.kind == StKind::Struct) lw.structs.insert(st.name);
    if (st.kind == StKind::Fn) lw.fnTypes[st.name] = tyFromV2(st.type);
    if (st.kind == StKind::Import) lw.loadImport(st.text, st.line);
  }
  // Twice: a derived value may read cells declared after it.
  for (int round = 0; round < 2; round++)
    for (const St &st : program.body) lw.declareAhead(st);
}

}  // namespace

std::vector<uint32_t> lowerErrorLines(const std::string &source, const LowerOptions &options) {
  std::string error;
  uint32_t line = 0;
  std::vector<Tok> toks = lex(source, &error, &line);
  if (!error.empty()) return {line};
  Program program = parse(toks);
  if (!program.err.empty()) return {program.errLine};
  std::vector<uint32_t> lines;
  Lower lw(options);
  lw.errorLines = &lines;
  prePass(lw, program);
  if (!lw.err.empty()) {
    lines.push_back(lw.errLine);
    lw.err.clear();
  }
  for (const St &st : program.body) {
    lw.stmt(st, "");
    if (!lw.err.empty()) {
      lines.push_back(lw.errLine);
      lw.err.clear();
    }
  }
  return lines;
}

LowerResult lower(const Program &program, const LowerOptions &options) {
  if (!program.err.empty()) return failed(program.err, program.errLine);
  Lower lw(options);
  prePass(lw, program);
  if (!lw.err.empty()) return failed(lw.err, lw.errLine);
  for (const St &st : program.body) {
    lw.stmt(st, "");
    if (!lw.err.empty()) return failed(lw.err, lw.errLine);
  }
  LowerResult r;
  r.ok = true;
  r.text = std::move(lw.out).str();
  return r;
}

LowerResult lowerSource(const std::string &source, const LowerOptions &options) {
  std::string error;
  uint32_t line = 0;
  std::vector<Tok> toks = lex(source, &error, &line);
  if (!error.empty()) return failed(error, line);
  const Program program = parse(toks);
  // The tokens are done with: lowering reuses their memory.
  std::vector<Tok>().swap(toks);
  return lower(program, options);
}

std::string maybeLowerSource(const std::string &path, const std::string &source, SyntaxMode mode,
                             const std::string &stdlibDir, bool *ok, std::string *error, uint32_t *errorLine) {
  if (ok) *ok = true;
  if (!wantsV2(path, mode)) return source;
  LowerOptions opts;
  opts.file = path;
  opts.stdlibDir = stdlibDir;
  opts.markers = true;
  LowerResult r = lowerSource(source, opts);
  if (r.ok) return std::move(r.text);
  if (ok) *ok = false;
  if (error) *error = r.error;
  if (errorLine) *errorLine = r.line;
  return "";
}

}  // namespace quib2
