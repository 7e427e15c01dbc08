// Import expansion: replaces IMPORT lines by the files they name (each file
// once), lowering imported syntax v2 files, and records imports and C libraries.
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "v2_wording.h"
#include "pipeline.h"
#include "quib/frontend.h"
#include "quib/imports.h"

namespace quib::build {
namespace {

// A library the driver can link: a file path (holding '/' or '.', passed as
// one argument), or a name it takes after -l. Anything else (blanks, quotes)
// would reach the C compiler's command line as a failure.
bool isLibraryName(const std::string &lib) {
  if (lib.empty()) return false;
  if (lib.find_first_of("/.") != std::string::npos) return true;
  if (lib.front() == '-') return false;
  for (unsigned char c : lib)
    if (!(std::isalnum(c) || c == '_' || c == '-' || c == '+')) return false;
  return true;
}

bool opens(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  return f.good();
}

bool readAll(const std::string &path, std::string &out) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  std::ostringstream ss;
  ss << f.rdbuf();
  out = ss.str();
  return true;
}

// One file however its path is spelled ("x.qb", "./x.qb", "lib/../x.qb"),
// so that it is included once.
std::string fileKey(const std::string &path) {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::weakly_canonical(path, ec);
  if (ec) p = std::filesystem::path(path).lexically_normal();
  return p.string();
}

bool endsWith(const std::string &s, const std::string &tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Directory part of a path: up to its last slash or backslash, "." without one.
std::string dirOf(const std::string &path) {
  size_t at = path.find_last_of("/\\");
  return at == std::string::npos ? "." : path.substr(0, at);
}

void addOnce(std::vector<std::string> &list, const std::string &item) {
  for (const auto &x : list)
    if (x == item) return;
  list.push_back(item);
}

// A package name or entry must stay inside its package directory.
bool staysInside(const std::string &rel) {
  if (rel.empty() || rel[0] == '/' || rel[0] == '\\') return false;
  size_t start = 0;
  while (start <= rel.size()) {
    size_t end = rel.find_first_of("/\\", start);
    if (end == std::string::npos) end = rel.size();
    if (rel.compare(start, end - start, "..") == 0 && end - start == 2) return false;
    start = end + 1;
  }
  return true;
}

// Standard-library module names that bring C libraries with them.
struct ModuleLibs {
  const char *module;
  std::vector<std::string> libs;
};
const ModuleLibs kModuleLibs[] = {
    {"SQLITE", {"sqlite3"}},
    {"PG", {"pq", "pthread"}},
    {"AUTH", {"sodium", "argon2", "sqlite3", "icuuc"}},  // accounts live in SQLite; emails in NFC
    {"HTTP", {"civetweb", "pthread"}},
    {"SERVER", {"civetweb", "pthread"}},
};

// Entry file of a package from its quib.pkg ("entry=" or a JSON "entry").
std::string pkgEntry(const std::string &pkgFile) {
  std::string content;
  if (!readAll(pkgFile, content) || content.empty()) return "";
  std::istringstream in(content);
  std::string raw;
  while (std::getline(in, raw)) {
    std::string line = trim(raw);
    if (startsWithCI(line, "entry=")) return trim(line.substr(6));
    size_t key = line.find("\"entry\"");
    if (key != std::string::npos) {
      size_t colon = line.find(':', key);
      size_t q1 = line.find('"', colon == std::string::npos ? 0 : colon);
      if (q1 != std::string::npos) {
        size_t q2 = line.find('"', q1 + 1);
        if (q2 != std::string::npos) return line.substr(q1 + 1, q2 - q1 - 1);
      }
    }
  }
  return "";
}

struct Expansion {
  const BuildOptions &opts;
  BuildResult &res;
  std::string stdlibDir;
  std::vector<std::string> packageDirs;
  std::set<std::string> included;  // fileKey of every file in the program, the main file's too
  std::vector<std::string> standard;  // paths of the standard library's files

  bool failed() const { return !res.error.empty(); }
  void fail(const std::string &msg) {
    // A syntax v2 program imports syntax v2 files: the message speaks v2.
    if (res.error.empty()) res.error = opts.syntaxMode == quib2::V2 ? inV2Words(msg) : msg;
    res.ok = false;
  }

  // A file exists, and its text: an editor's open text before the disk's.
  bool exists(const std::string &path) const { return (opts.openText && opts.openText(path, nullptr)) || opens(path); }
  bool read(const std::string &path, std::string &text) const {
    return (opts.openText && opts.openText(path, &text)) || readAll(path, text);
  }

  std::string probeSourceFile(const std::string &base) const {
    if (exists(base + ".qb")) return base + ".qb";
    if (exists(base + ".quib")) return base + ".quib";
    return "";
  }

  // The file's text (lowered when its name marks syntax v2); "" when it
  // cannot be included, with `err` set when lowering failed.
  std::string readImportFile(const std::string &path, std::string &err) const {
    std::string text;
    if (!read(path, text) || text.empty()) return "";
    bool ok = true;
    std::string msg;
    uint32_t line = 0;
    std::string lowered = quib2::maybeLowerSource(path, text, quib2::ByFileName, stdlibDir, &ok, &msg, &line);
    if (!ok) {
      err = "Build error: syntax v2 error in IMPORT '" + path + "':" + std::to_string(line) + ": " + msg;
      return "";
    }
    return lowered;
  }

  std::string resolvePackageEntry(const std::string &name) {
    for (const auto &dir : packageDirs) {
      std::string refused;
      std::string entry = packageEntryIn(dir + "/" + name, name, &refused);
      if (!refused.empty()) {
        fail("Build error: package '" + name + "' names entry '" + refused + "' outside its package directory");
        return "";
      }
      if (!entry.empty()) return entry;
    }
    return "";
  }

  // Includes `path` in place of an IMPORT line; `counter` is the number of the
  // line after it in the importing file.
  void include(std::ostringstream &out, const std::string &path, const std::string &fileName,
               uint32_t counter) {
    // A file already in the program (the main file too, which an import
    // cycle leads back to) is not included again.
    if (!included.insert(fileKey(path)).second) {
      out << makeQuibFileMarker(fileName, counter) << "\n";
      return;
    }
    std::string err;
    std::string text = readImportFile(path, err);
    if (text.empty()) {
      fail(err.empty() ? "Build error: IMPORT could not open '" + path + "'" : err);
      return;
    }
    res.imports.push_back(path);
    out << makeQuibFileMarker(path, 1) << "\n";
    std::string nested = expandFile(text, dirOf(path), path, !quib2::wantsV2(path, quib2::ByFileName));
    if (failed()) return;
    out << nested << makeQuibFileMarker(fileName, counter) << "\n";
  }

  // `asWritten`: the text is the program's own (not lowered from syntax v2,
  // whose lowering drops comments and writes markers of its own).
  std::string expandFile(const std::string &text, const std::string &dir, const std::string &fileName,
                         bool asWritten) {
    std::ostringstream out;
    uint32_t counter = 2;
    size_t pos = 0;
    while (pos < text.size()) {
      size_t nl = text.find('\n', pos);
      std::string line = text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
      pos = nl == std::string::npos ? text.size() : nl + 1;
      // Markers are this expansion's own: a comment of the program's that
      // merely looks like one must not relabel the lines after it.
      if (asWritten && quib::parseQuibFileMarker(trim(line))) line = "//";
      importLine(out, line, dir, fileName, counter);
      if (failed()) return "";
      ++counter;
    }
    return out.str();
  }

  void importLine(std::ostringstream &out, const std::string &line, const std::string &dir,
                  const std::string &fileName, uint32_t counter) {
    std::string t = trim(line);
    if (!startsWithCI(t, "IMPORT ")) {
      out << line << "\n";
      return;
    }
    std::string target = t.substr(7);
    if (target.size() >= 2 && ((target.front() == '"' && target.back() == '"') ||
                               (target.front() == '\'' && target.back() == '\'')))
      target = target.substr(1, target.size() - 2);

    if (startsWithCI(target, "c:") || startsWithCI(target, "ffi:")) {
      if (!opts.allowCImports) {
        out << "// skipped " << t << "\n";
        return;
      }
      std::string lib = trim(target.substr(startsWithCI(target, "ffi:") ? 4 : 2));
      if (!isLibraryName(lib)) {
        fail("Build error: IMPORT c:" + lib +
             " — a C library is a file path or a name of letters, digits, '_', '-' and '+' (IMPORT c:m links -lm)");
        return;
      }
      addOnce(res.linkLibs, lib);
      out << "// IMPORT c:" << lib << "\n";
      return;
    }
    if (startsWithCI(target, "std/")) {
      if (!opts.allowStdImports) {
        out << "// skipped " << t << "\n";
        return;
      }
      std::string name = target.substr(4);
      std::string problem = quib2::stdlibImportProblem(stdlibDir, name);
      if (!problem.empty()) {
        // The message names the IMPORT's own line (`counter` is the next).
        BC lines(opts);
        lines.failIn(fileName, counter - 1, problem);
        fail(lines.error);
        return;
      }
      std::string path = probeSourceFile(stdlibDir + "/" + name);
      std::string upper = toUpper(name);
      for (const auto &m : kModuleLibs)
        if (upper == m.module)
          for (const auto &lib : m.libs) addOnce(res.linkLibs, lib);
      standard.push_back(path);
      include(out, path, fileName, counter);
      return;
    }
    if (startsWithCI(target, "quib/") || startsWithCI(target, "package:")) {
      std::string name = target.substr(startsWithCI(target, "quib/") ? 5 : 8);
      while (!name.empty() && (name.back() == '/' || name.back() == ' ')) name.pop_back();
      if (!staysInside(name)) {
        fail("Build error: package name '" + name + "' must not reach outside the package directories");
        return;
      }
      std::string path = resolvePackageEntry(name);
      if (failed()) return;
      if (path.empty()) {
        fail("Build error: package '" + name + "' not found — quib PKG install " + name +
             " or place it in quib_modules/" + name);
        return;
      }
      include(out, path, fileName, counter);
      return;
    }
    std::string path;
    if ((target.size() > 2 && endsWith(target, ".qb")) || (target.size() > 4 && endsWith(target, ".quib"))) {
      path = dir + "/" + target;
    } else {
      path = probeSourceFile(dir + "/" + target);
      if (path.empty()) path = dir + "/" + target + ".quib";
    }
    include(out, path, fileName, counter);
  }
};

// Where to look for the standard library when the options name none.
const char *const kStdlibDirs[] = {"stdlib", "vm/stdlib", "../stdlib"};
// Package directories searched after the options' own, in order.
const char *const kPackageDirs[] = {"quib_modules", "../quib_modules", "vm/quib_modules",
                                    "registry/packages", "../registry/packages"};

}  // namespace

}  // namespace quib::build

namespace quib {

std::string packageEntryIn(const std::string &dir, const std::string &name, std::string *refusedEntry) {
  using build::opens;
  using build::pkgEntry;
  using build::staysInside;
  if (opens(dir + "/quib.pkg")) {
    std::string entry = pkgEntry(dir + "/quib.pkg");
    if (entry.empty()) entry = "main.quib";
    if (!staysInside(entry)) {
      if (refusedEntry) *refusedEntry = entry;
      return "";
    }
    if (opens(dir + "/" + entry)) return dir + "/" + entry;
  }
  if (opens(dir + "/main.quib")) return dir + "/main.quib";
  if (opens(dir + "/" + name + ".quib")) return dir + "/" + name + ".quib";
  return "";
}

}  // namespace quib

namespace quib::build {

std::string expandImpl(const std::string &source, const BuildOptions &opts, BuildResult &res,
                       std::vector<std::string> *standardFiles) {
  Expansion x{opts, res, opts.stdlibDir, opts.packageDirs, {}, {}};
  if (x.stdlibDir.empty()) {
    for (const char *d : kStdlibDirs) {
      std::string dir = d;
      if (opens(dir + "/files.qb") || opens(dir + "/files.quib")) {
        x.stdlibDir = dir;
        break;
      }
    }
  }
  auto addDir = [&](const std::string &d) {
    if (d.empty()) return;
    for (const auto &have : x.packageDirs)
      if (have == d) return;
    x.packageDirs.push_back(d);
  };
  for (const char *d : kPackageDirs) addDir(d);
  if (const char *env = std::getenv("QUIB_PACKAGES")) {
    std::string v = env;
    size_t start = 0;
    while (start <= v.size()) {
      size_t colon = v.find(':', start);
      if (colon == std::string::npos) colon = v.size();
      addDir(v.substr(start, colon - start));
      start = colon + 1;
    }
  }
  const std::string &src = opts.sourcePath;
  size_t slash = src.find_last_of("/\\");
  std::string srcDir = slash == std::string::npos ? "." : src.substr(0, slash);
  addDir(srcDir + "/quib_modules");
  std::string fileName = src.empty() ? "quib" : src;
  if (!src.empty()) x.included.insert(fileKey(src));
  std::string body = x.expandFile(source, srcDir, fileName, !quib2::wantsV2(src, opts.syntaxMode));
  if (standardFiles) *standardFiles = x.standard;
  return makeQuibFileMarker(fileName, 1) + "\n" + body;
}

}  // namespace quib::build

namespace quib {

std::string shownImportPath(const std::string &mainFile, const std::string &file) {
  const std::size_t slash = mainFile.find_last_of("/\\");
  std::string shown = file;
  if (slash != std::string::npos && file.size() > slash + 1 && file.compare(0, slash + 1, mainFile, 0, slash + 1) == 0)
    shown = file.substr(slash + 1);
  while (shown.size() > 2 && shown.compare(0, 2, "./") == 0) shown.erase(0, 2);
  return shown;
}

std::string expandQuibImports(const std::string &source, const BuildOptions &options, BuildResult *result) {
  BuildResult local;
  BuildResult &res = result ? *result : local;
  std::string text = build::expandImpl(source, options, res);
  if (!res.error.empty()) return "";
  res.expandedText = text;
  return text;
}

}  // namespace quib
