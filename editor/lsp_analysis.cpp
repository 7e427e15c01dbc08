// A document's lowering and its Build diagnostics.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>

#include "lsp.h"

#include <cstring>
#include "quib2/syntax.h"

namespace quib::lsp {

BuildOptions documentOptions(const Document &doc, const BuildOptions &server) {
  BuildOptions o = server;
  // The lowering writes this name into its file markers and the Build
  // compiler tells the main file from imported ones by it: both must agree.
  o.sourcePath = doc.path.empty() ? "buffer.qb" : doc.path;
  // The document's syntax, not its name, says how its messages speak.
  o.syntaxMode = doc.syntax == Syntax::V2 ? quib2::V2 : quib2::Conversational;
  return o;
}

const Lowered &loweredOf(const Document &doc, const BuildOptions &server) {
  if (doc.lowering) return *doc.lowering;
  Lowered &l = doc.lowering.emplace();
  if (doc.syntax == Syntax::Conversational) {
    l.text = doc.text;
    return l;
  }
  const BuildOptions options = documentOptions(doc, server);
  l.text = quib2::maybeLowerSource(options.sourcePath, doc.text, quib2::V2, options.stdlibDir, &l.ok, &l.error,
                                   &l.line);
  return l;
}

namespace {

// The first line of the document that imports a file named like `file`
// (its path as written, or its stem); -1 when none does.
int importLineOf(const Document &doc, const std::string &file) {
  std::string stem = file;
  const std::size_t slash = stem.find_last_of("/\\");
  if (slash != std::string::npos) stem = stem.substr(slash + 1);
  const std::size_t dot = stem.find_last_of('.');
  if (dot != std::string::npos && dot > 0) stem = stem.substr(0, dot);
  int firstImport = -1;
  for (std::size_t i = 0; i < doc.lines.size(); i++) {
    const std::string t = trimCopy(doc.lines[i]);
    if (toUpperCopy(t).rfind("IMPORT", 0) != 0) continue;
    if (firstImport < 0) firstImport = int(i);
    if (t.find(file) != std::string::npos || (!stem.empty() && t.find(stem) != std::string::npos)) return int(i);
  }
  // A file imported by an imported file: the document's first import.
  return firstImport;
}

// The file a Build error names as imported, or "".
std::string importedFileOf(const std::string &message) {
  static const std::regex kOnLineOf("^Build error on line [0-9]+ of (.+?): ");
  static const std::regex kQuoted("(?:IMPORT|`import`) (?:could not open )?'([^']*)'");
  std::smatch m;
  if (std::regex_search(message, m, kOnLineOf)) return m[1];
  if (std::regex_search(message, m, kQuoted)) return m[1];
  return "";
}

}  // namespace

std::optional<std::string> loweredWithoutErrors(const Document &doc, const BuildOptions &server) {
  if (doc.syntax != Syntax::V2) return std::nullopt;
  const BuildOptions options = documentOptions(doc, server);
  std::vector<std::string> lines = doc.lines;
  // Each try blanks the line the lowering stopped on; a few lines half
  // typed are the usual case, so the tries are few.
  for (int tries = 0; tries < 16; tries++) {
    std::string text;
    for (const std::string &l : lines) text += l + "\n";
    bool ok = false;
    std::string error;
    uint32_t line = 0;
    std::string lowered = quib2::maybeLowerSource(options.sourcePath, text, quib2::V2, options.stdlibDir, &ok, &error, &line);
    if (ok) return lowered;
    // An unfinished last statement is reported past it: the nearest line
    // above that holds anything is the one to blank.
    std::size_t at = std::min<std::size_t>(line, lines.size());
    while (at > 0 && trimCopy(lines[at - 1]).empty()) at--;
    if (at == 0) return std::nullopt;
    lines[at - 1].clear();
  }
  return std::nullopt;
}

namespace {

bool opens(const std::string &path) { return std::ifstream(path, std::ios::binary).good(); }

// The target of an import line of either syntax, quotes removed; "" when
// the line is no import.
std::string importTarget(const std::string &line) {
  const std::string t = trimCopy(line);
  if (!quib::text::startsWithCI(t, "import ")) return "";
  std::string target = trimCopy(t.substr(7));
  if (target.size() >= 2 && target.front() == '"' && target.back() == '"') target = target.substr(1, target.size() - 2);
  return target;
}

// The file an import names, found where the Build finds it: a module of
// the standard library, else a file beside the importing one; "" for a
// package or a C library.
std::string importedFile(const std::string &target, const std::string &dir, const std::string &stdlibDir) {
  for (const char *other : {"c:", "ffi:", "quib/", "package:"})
    if (quib::text::startsWithCI(target, other)) return "";
  std::string base;
  if (quib::text::startsWithCI(target, "std/")) {
    if (stdlibDir.empty()) return "";
    base = stdlibDir + "/" + target.substr(4);
  } else {
    if (target.empty() || dir.empty()) return "";
    base = dir + "/" + target;
    for (const char *ext : {".qb", ".quib"})
      if (target.size() > std::strlen(ext) && target.compare(target.size() - std::strlen(ext), std::string::npos, ext) == 0)
        return std::filesystem::path(base).lexically_normal().string();
  }
  return std::filesystem::path(opens(base + ".qb") ? base + ".qb" : base + ".quib").lexically_normal().string();
}

// How deep imports of imports are followed.
constexpr int kMaxImportDepth = 16;

void importsOfText(const std::vector<std::string> &lines, const std::string &dir, const std::string &stdlibDir,
                   int depth, std::vector<std::string> &out) {
  for (const std::string &line : lines) {
    const std::string path = importedFile(importTarget(line), dir, stdlibDir);
    if (path.empty() || std::find(out.begin(), out.end(), path) != out.end()) continue;
    out.push_back(path);
    std::ifstream in(path, std::ios::binary);
    if (!in || depth >= kMaxImportDepth) continue;
    std::vector<std::string> inner;
    for (std::string l; std::getline(in, l);) inner.push_back(l);
    importsOfText(inner, std::filesystem::path(path).parent_path().string(), stdlibDir, depth + 1, out);
  }
}

}  // namespace

std::vector<std::string> importsOf(const Document &doc, const BuildOptions &options) {
  std::vector<std::string> out = doc.reads;
  // What the text names stands even while it does not lower or build, and
  // the analysis read nothing.
  const std::string dir = doc.path.empty() ? "" : std::filesystem::path(doc.path).parent_path().string();
  importsOfText(doc.lines, dir, options.stdlibDir, 0, out);
  return out;
}

std::vector<Diagnostic> collectDiags(const Document &doc, const BuildOptions &server) {
  const BuildOptions options = documentOptions(doc, server);
  const Lowered &lowered = loweredOf(doc, server);
  if (!lowered.ok) {
    const int line = lowered.line > 0 ? int(lowered.line) - 1 : 0;
    return {Diagnostic{line, "syntax v2 error: " + lowered.error}};
  }
  const BuildResult result = quib::analyzeQuibBuild(lowered.text, options);
  if (result.ok || result.error.empty()) return {};
  const std::string imported = importedFileOf(result.error);
  if (!imported.empty()) {
    const int line = importLineOf(doc, imported);
    if (line >= 0) return {Diagnostic{line, result.error}};
  }
  static const std::regex kLine("line ([0-9]+)");
  std::smatch m;
  int line = 0;
  if (std::regex_search(result.error, m, kLine) && m[1].length() < 10) line = std::max(0, std::stoi(m[1]) - 1);
  return {Diagnostic{line, result.error}};
}

}  // namespace quib::lsp
