#include "runtime_split.h"

#include <sys/stat.h>
#include <unistd.h>

#include <sstream>
#include <string_view>

#include "digest.h"
#include "driver_support.h"
#include "spawn.h"

namespace quib::cli {

namespace {

// Bumped whenever the rule or what a key covers changes.
constexpr std::string_view kVersion = "quib-runtime-split 3";
constexpr std::string_view kCoreInclude = "#include \"quib_rt.h\"";
// What a unit that reads the core alone may define before it.
constexpr std::string_view kCoreDefines[] = {"#define QUIB_LEAN 1", "#define QUIB_USE_STACK_GUARD 1"};
// The files of a split folder; "sum" holds the digest of the others.
constexpr const char *kFiles[] = {"quib_rt.h", "core.o"};

bool startsWith(std::string_view text, std::string_view head) { return text.substr(0, head.size()) == head; }

// The defines ahead of the core's include when the unit reads nothing else
// of the runtime; nullopt otherwise.
std::optional<std::string> corePrefix(const std::string &cText) {
  std::istringstream lines(cText);
  std::string prefix, line;
  bool core = false;
  while (std::getline(lines, line)) {
    if (line == kCoreInclude) {
      if (core) return std::nullopt;
      core = true;
    } else if (startsWith(line, "#include \"")) {
      return std::nullopt;
    } else if (!core && startsWith(line, "#define QUIB_")) {
      bool known = false;
      for (std::string_view d : kCoreDefines) known = known || line == d;
      if (!known) return std::nullopt;
      prefix += line + "\n";
    }
  }
  if (!core || !startsWith(prefix, kCoreDefines[0])) return std::nullopt;
  return prefix;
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
  // The declarations leave out what only the core's own bodies use.
  std::string out = declarations ? "#define QUIB__DECLS_ONLY 1\n" : "";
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

// Adds what the system changes whenever a file is written (the change time
// cannot be set back), so a file cut short, rewritten or put in its place
// fails the sum; false when it is not a file of ours. Reading the files'
// bytes instead would cost every SHOW that compiles a tenth of its own work.
bool addWrittenState(Digest &d, const std::string &path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() || st.st_size == 0)
    return false;
  for (uint64_t n : {uint64_t(st.st_dev), uint64_t(st.st_ino), uint64_t(st.st_size), uint64_t(st.st_mtim.tv_sec),
                     uint64_t(st.st_mtim.tv_nsec), uint64_t(st.st_ctim.tv_sec), uint64_t(st.st_ctim.tv_nsec)})
    d.addNumber(n);
  return true;
}

// The sum of a split folder's files; "" when one is missing or empty.
std::string sumOf(const std::string &dir) {
  Digest d;
  d.add(kVersion);
  for (const char *name : kFiles)
    if (!addWrittenState(d, dir + "/" + name)) return "";
  return d.hex();
}

void removeFolder(const std::string &dir) {
  for (const char *name : {"quib_rt.h", "core.o", "sum", "defs/quib_rt.h", "defs/core.c", "err"})
    unlink((dir + "/" + name).c_str());
  rmdir((dir + "/defs").c_str());
  rmdir(dir.c_str());
}

// A folder of ours holding a split whose files still match their sum.
bool intact(const std::string &dir) {
  struct stat st;
  if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) return false;
  std::string sum = sumOf(dir);
  return !sum.empty() && readFile(dir + "/sum") == sum;
}

// Makes the split in the fresh folder `dir`: both headers, the object.
bool make(const std::string &dir, const std::string &prefix, const std::vector<std::string> &cc,
          const std::string &runtimeDir) {
  std::string header = readFile(runtimeDir + "/quib_rt.h");
  std::string decls = splitCore(header, true), defs = splitCore(header, false);
  if (decls.empty() || defs.empty() || mkdir(dir.c_str(), 0700) != 0) return false;
  std::string core = dir + "/defs/core.c", err = dir + "/err";
  if (mkdir((dir + "/defs").c_str(), 0700) != 0 || !writeFile(dir + "/quib_rt.h", decls) ||
      !writeFile(dir + "/defs/quib_rt.h", defs) || !writeFile(core, prefix + std::string(kCoreInclude) + "\n"))
    return false;
  // The same compiler and flags as the unit's; the definitions' header sits
  // beside core.c, so it is the one read, and the rest comes from the runtime.
  std::vector<std::string> argv = cc;
  argv.insert(argv.end(), {"-c", "-o", dir + "/core.o", core});
  Spawned built = spawnProgram(argv, nullptr, false, false, &err);
  for (const std::string &done : {core, dir + "/defs/quib_rt.h", err}) unlink(done.c_str());
  rmdir((dir + "/defs").c_str());
  if (!built.started || built.status != 0) return false;
  std::string sum = sumOf(dir);
  return !sum.empty() && writeFile(dir + "/sum", sum);
}

}  // namespace

std::optional<RuntimeSplit> runtimeSplit(const std::string &cacheDir, const std::string &scratch,
                                         const std::string &cText, const std::vector<std::string> &cc,
                                         const std::string &toolchain, const std::string &runtimeDir) {
  std::optional<std::string> prefix = corePrefix(cText);
  if (!prefix) return std::nullopt;
  for (const std::string &arg : cc)
    if (startsWith(arg, "-D")) return std::nullopt;
  Digest key;
  key.add(kVersion);
  key.add(toolchain);
  key.add(*prefix);
  std::string dir = cacheDir + "/rt-" + key.hex();
  struct stat st;
  // Something else under the name: never ours to remove, and nothing to make.
  if (lstat(dir.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) return std::nullopt;
  if (!intact(dir)) {
    removeFolder(dir);
    bool made = make(scratch, *prefix, cc, runtimeDir);
    // Put in place whole by one rename: a SHOW beside this one sees no
    // folder or a finished one. One that got there first is as good.
    if (!made || rename(scratch.c_str(), dir.c_str()) != 0) removeFolder(scratch);
    if (!intact(dir)) return std::nullopt;
  }
  return RuntimeSplit{dir, dir + "/core.o"};
}

}  // namespace quib::cli
