// A document's lowering and its Build diagnostics.
#include <algorithm>
#include <regex>

#include "lsp.h"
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
