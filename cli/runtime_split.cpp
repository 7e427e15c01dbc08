#include "runtime_split.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>
#include <string_view>

#include "digest.h"
#include "driver_support.h"
#include "show_cache.h"
#include "spawn.h"

namespace quib::cli {

namespace {

// Bumped whenever the rule or what a key covers changes.
constexpr std::string_view kVersion = "quib-runtime-split 2";
constexpr std::string_view kCoreInclude = "#include \"quib_rt.h\"";
// What a unit that reads the core alone may define before it.
constexpr std::string_view kCoreDefines[] = {"#define QUIB_LEAN 1", "#define QUIB_USE_STACK_GUARD 1"};
// The files of a split folder; "sum" holds the digest of the others.
constexpr const char *kFiles[] = {"quib_rt.h", "core.o"};

bool startsWith(std::string_view text, std::string_view head) { return text.substr(0, head.size()) == head; }

// Standard headers that read nothing when included again (each keeps a
// guard), so reading one a second time is as good as not reading it.
constexpr std::string_view kGuardedHeaders[] = {"stdio.h", "stdlib.h", "string.h", "stdint.h",
                                                "stdbool.h", "inttypes.h", "math.h"};

// What a unit that reads the core alone has ahead of its own code: the
// defines before the core's include, and the guarded standard headers
// included right after it.
struct CoreUnit {
  std::string prefix;
  std::vector<std::string> headers;
};

std::optional<std::string> guardedHeader(std::string_view line) {
  for (std::string_view name : kGuardedHeaders)
    if (line.size() == name.size() + 11 && startsWith(line, "#include <") && line.substr(10, name.size()) == name &&
        line.back() == '>')
      return std::string(name);
  return std::nullopt;
}

// The unit's head when it reads nothing else of the runtime; nullopt otherwise.
std::optional<CoreUnit> coreUnit(const std::string &cText) {
  std::istringstream lines(cText);
  CoreUnit unit;
  std::string line;
  bool core = false, headersDone = false;
  while (std::getline(lines, line)) {
    std::optional<std::string> header = core && !headersDone ? guardedHeader(line) : std::nullopt;
    headersDone = core && (headersDone || !header);
    if (header) {
      unit.headers.push_back(*header);
    } else if (line == kCoreInclude) {
      if (core) return std::nullopt;
      core = true;
    } else if (startsWith(line, "#include \"")) {
      return std::nullopt;
    } else if (!core && startsWith(line, "#define QUIB_")) {
      bool known = false;
      for (std::string_view d : kCoreDefines) known = known || line == d;
      if (!known) return std::nullopt;
      unit.prefix += line + "\n";
    }
  }
  if (!core || !startsWith(unit.prefix, kCoreDefines[0])) return std::nullopt;
  return unit;
}

// How a line of quib_rt.h starts a definition of its own.
enum class Top { Other, Function, Data, Unreadable };

Top topOf(std::string_view line, size_t &headSize) {
  for (std::string_view head : {"QUIB_FN ", "QUIB_SLOW "})
    if (startsWith(line, head)) return headSize = head.size(), Top::Function;
  if (startsWith(line, "static __attribute__((")) {
    size_t close = line.find(")) ");
    // Attributes we cannot see the end of: the line cannot be split safely.
    if (close == std::string_view::npos) return Top::Unreadable;
    headSize = close + 3;
    return Top::Function;
  }
  for (std::string_view head : {"QUIB_DATA ", "static "})
    if (startsWith(line, head)) return headSize = head.size(), Top::Data;
  return Top::Other;
}

std::string trimRight(std::string_view text) {
  size_t end = text.find_last_not_of(" \t");
  return std::string(text.substr(0, end == std::string_view::npos ? 0 : end + 1));
}

}  // namespace

std::string splitCore(const std::string &header, bool declarations) {
  std::istringstream lines(header);
  std::string out;
  for (std::string line; std::getline(lines, line);) {
    size_t headSize = 0;
    Top top = topOf(line, headSize);
    std::string_view rest = std::string_view(line).substr(headSize);
    if (top == Top::Unreadable) return "";
    if (top == Top::Other) {
      out += line + "\n";
      continue;
    }
    if (rest.empty() || (rest.back() != ';' && rest.back() != '{' && rest.back() != '}')) return "";
    if (top == Top::Data) {
      // A variable: external; its definition (with any initial value) in the object alone.
      size_t init = rest.find(" = ");
      out += declarations ? "extern " + trimRight(rest.substr(0, init == std::string_view::npos ? rest.size() - 1 : init)) + ";\n"
                          : std::string(rest) + "\n";
      continue;
    }
    size_t open = rest.find('{');
    if (open == std::string_view::npos) {  // a prototype
      out += "extern " + std::string(rest) + "\n";
      continue;
    }
    if (declarations) {
      out += "extern " + trimRight(rest.substr(0, open)) + ";\n";
    } else {
      out += "__attribute__((unused)) " + std::string(rest) + "\n";
    }
    if (rest.back() == '}') continue;  // a body on its own line
    // The body runs to the first line that is just "}".
    bool closed = false;
    while (!closed && std::getline(lines, line)) {
      closed = line == "}";
      if (!declarations) out += line + "\n";
    }
    if (!closed) return "";
  }
  return out;
}

namespace {

constexpr const char *kPrecompiled = "quib_rt.h.gch";

// The precompiled header is megabytes: rather than its bytes, the sum takes
// what the system changes whenever they are written (the change time
// cannot be set back), so a file cut short, rewritten or put in its place
// fails the sum.
void addWrittenState(Digest &d, const std::string &path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) return d.add("-");
  for (uint64_t n : {uint64_t(st.st_dev), uint64_t(st.st_ino), uint64_t(st.st_size), uint64_t(st.st_mtim.tv_sec),
                     uint64_t(st.st_mtim.tv_nsec), uint64_t(st.st_ctim.tv_sec), uint64_t(st.st_ctim.tv_nsec)})
    d.addNumber(n);
}

// The digest of a split folder's files: "" when one is missing. A header the
// unit reads again stands in the folder as an empty file of its name.
std::string sumOf(const std::string &dir, const std::vector<std::string> &headers) {
  Digest d;
  d.add(kVersion);
  for (const char *name : kFiles) {
    std::string bytes = readFile(dir + "/" + name);
    if (bytes.empty()) return "";
    d.add(bytes);
  }
  for (const std::string &name : headers) {
    struct stat st;
    if (lstat((dir + "/" + name).c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != 0) return "";
    d.add(name);
  }
  addWrittenState(d, dir + "/" + kPrecompiled);
  return d.hex();
}

void removeFiles(const std::string &dir) {
  if (DIR *d = opendir(dir.c_str())) {
    while (dirent *e = readdir(d))
      if (e->d_name[0] != '.') unlink((dir + "/" + e->d_name).c_str());
    closedir(d);
  }
}

void removeFolder(const std::string &dir) {
  removeFiles(dir + "/defs");
  rmdir((dir + "/defs").c_str());
  removeFiles(dir);
  rmdir(dir.c_str());
}

// A folder of ours holding a split whose files still match their sum.
bool intact(const std::string &dir, const std::vector<std::string> &headers) {
  struct stat st;
  if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) return false;
  std::string sum = sumOf(dir, headers);
  return !sum.empty() && readFile(dir + "/sum") == sum;
}

bool compiled(std::vector<std::string> argv, const std::string &err) {
  Spawned built = spawnProgram(argv, nullptr, false, false, &err);
  unlink(err.c_str());
  return built.started && built.status == 0;
}

// The core's bodies compiled to core.o, with the same compiler and flags as
// the unit's; the definitions' header sits beside core.c, so it is the one
// read, and the rest comes from the runtime.
bool makeObject(const std::string &dir, const std::string &header, const std::string &prefix,
                const std::vector<std::string> &cc) {
  std::string defs = splitCore(header, false), core = dir + "/defs/core.c";
  bool ok = !defs.empty() && mkdir((dir + "/defs").c_str(), 0700) == 0 && writeFile(dir + "/defs/quib_rt.h", defs) &&
            writeFile(core, prefix + std::string(kCoreInclude) + "\n");
  std::vector<std::string> argv = cc;
  argv.insert(argv.end(), {"-c", "-o", dir + "/core.o", core});
  ok = ok && compiled(argv, dir + "/err");
  for (const std::string &done : {core, dir + "/defs/quib_rt.h"}) unlink(done.c_str());
  rmdir((dir + "/defs").c_str());
  return ok;
}

// The declarations and the unit's standard headers after them, compiled
// once into the header the unit's compiler loads in their place. The unit
// then reads each of those headers again from its empty stand-in, which is
// what a guarded header amounts to the second time. The prefix's defines
// are given as the unit gives them, ahead of the include; cc refuses (and
// the unit is compiled whole) a precompiled header made any other way.
bool makePrecompiled(const std::string &dir, const std::string &prefix, const std::vector<std::string> &headers,
                     const std::vector<std::string> &cc) {
  std::string text = std::string(kCoreInclude) + "\n";
  for (const std::string &name : headers) text += "#include <" + name + ">\n";
  std::string source = dir + "/head.h";
  std::vector<std::string> argv = cc;
  std::istringstream defines(prefix);
  for (std::string line; std::getline(defines, line);) {
    std::string define = line.substr(std::string_view("#define ").size());
    argv.push_back("-D" + define.replace(define.find(' '), 1, "="));
  }
  argv.insert(argv.end(), {"-x", "c-header", "-o", dir + "/" + kPrecompiled, source});
  bool ok = writeFile(source, text) && compiled(argv, dir + "/err");
  unlink(source.c_str());
  for (const std::string &name : headers) ok = ok && writeFile(dir + "/" + name, "");
  return ok;
}

// Makes the split in the fresh folder `dir`.
bool make(const std::string &dir, const CoreUnit &unit, const std::vector<std::string> &cc,
          const std::string &runtimeDir) {
  std::string header = readFile(runtimeDir + "/quib_rt.h");
  std::string decls = splitCore(header, true);
  if (decls.empty() || mkdir(dir.c_str(), 0700) != 0 || !writeFile(dir + "/quib_rt.h", decls) ||
      !makeObject(dir, header, unit.prefix, cc) || !makePrecompiled(dir, unit.prefix, unit.headers, cc))
    return false;
  std::string sum = sumOf(dir, unit.headers);
  return !sum.empty() && writeFile(dir + "/sum", sum);
}

}  // namespace

std::optional<RuntimeSplit> runtimeSplit(const std::string &cacheDir, const std::string &scratch,
                                         const std::string &cText, const std::vector<std::string> &cc,
                                         const std::string &toolchain, const std::string &runtimeDir) {
  std::optional<CoreUnit> unit = coreUnit(cText);
  if (!unit) return std::nullopt;
  for (const std::string &arg : cc)
    if (startsWith(arg, "-D")) return std::nullopt;
  Digest key;
  key.add(kVersion);
  key.add(toolchain);
  key.add(unit->prefix);
  for (const std::string &name : unit->headers) key.add(name);
  std::string dir = cacheDir + "/rt-" + key.hex();
  struct stat st;
  // Something else under the name: never ours to remove, and nothing to make.
  if (lstat(dir.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) return std::nullopt;
  if (!intact(dir, unit->headers)) {
    removeFolder(dir);
    bool made = make(scratch, *unit, cc, runtimeDir);
    // Put in place whole by one rename: a SHOW beside this one sees no
    // folder or a finished one. One that got there first is as good.
    if (!made || rename(scratch.c_str(), dir.c_str()) != 0) removeFolder(scratch);
    if (!intact(dir, unit->headers)) return std::nullopt;
  }
  // A precompiled header cc will not load is an error, never a quiet read
  // of the declarations without the headers they stand in for.
  return RuntimeSplit{{"-I" + dir, "-Werror=invalid-pch"}, dir + "/core.o"};
}

}  // namespace quib::cli
