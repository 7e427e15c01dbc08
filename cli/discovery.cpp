// Finding the C runtime headers, the standard library and the WASI clang.
// First match wins; nothing is cached, so a changed environment is seen at once.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "driver_support.h"

namespace quib::cli {

std::string executableDir() {
  char buf[4096];
  ssize_t got = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (got > 0) {
    buf[got] = '\0';
    return dirnameOf(buf);
  }
  if (gQuibArgv0.find('/') != std::string::npos) return dirnameOf(gQuibArgv0);
  return "";
}

static bool opensForReading(const std::string &path) {
  std::FILE *f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  std::fclose(f);
  return true;
}

bool quibPathHasFile(const std::string &dir, const std::string &name) {
  return opensForReading(dir + "/" + name);
}

bool quibStdlibDir(const std::string &dir) {
  return quibPathHasFile(dir, "files.qb") || quibPathHasFile(dir, "files.quib");
}

static std::string nonEmptyEnv(const char *name) {
  const char *v = std::getenv(name);
  return v ? v : "";
}

// Shared search of findRuntimeInclude and findStdlib: the environment
// variable, then beside and above the executable, then relative to the
// working directory; `fallback` when nothing matches.
template <typename Accept>
static std::string searchDir(const char *envName, const char *leaf, const std::string &exe, Accept accept) {
  std::string env = nonEmptyEnv(envName);
  if (!env.empty() && accept(env)) return env;
  if (!exe.empty()) {
    for (const char *up : {"/", "/../"}) {
      std::string dir = exe + up + leaf;
      if (accept(dir)) return dir;
    }
  }
  std::string rel = leaf;
  for (std::string dir : {rel, "vm/" + rel, "../" + rel})
    if (accept(dir)) return dir;
  return rel;
}

std::string findRuntimeIncludeFrom(const std::string &exeDir) {
  return searchDir("QUIB_RUNTIME", "runtime", exeDir,
                   [](const std::string &d) { return quibPathHasFile(d, "quib_rt.h"); });
}

std::string findStdlibFrom(const std::string &exeDir) {
  return searchDir("QUIB_STDLIB", "stdlib", exeDir, quibStdlibDir);
}

std::string stdlibSearchNote(const std::string &error) {
  if (error.find("standard library was not found") == std::string::npos) return "";
  std::string exe = executableDir(), places;
  auto add = [&places](const std::string &place) { places += (places.empty() ? "" : ", ") + place; };
  std::string env = nonEmptyEnv("QUIB_STDLIB");
  add(env.empty() ? "QUIB_STDLIB (not set)" : "QUIB_STDLIB=" + env);
  if (!exe.empty())
    for (const char *up : {"/", "/../"}) add(exe + up + "stdlib");
  for (const char *rel : {"stdlib", "vm/stdlib", "../stdlib"}) add(rel);
  return "  the standard library was looked for in: " + places + "\n";
}

std::string buildErrorNotes(const std::string &error, const std::string &sourcePath) {
  // The Build's words say what went wrong inside it; the file is named here.
  if (error == "Build error: AST flatten produced empty program")
    return "  " + sourcePath + " holds no statement (it is empty, or only comments and blank lines)\n";
  return stdlibSearchNote(error);
}

std::string findRuntimeInclude() { return findRuntimeIncludeFrom(executableDir()); }

std::string findStdlib() { return findStdlibFrom(executableDir()); }

// WASI SDK roots after QUIB_WASI_SDK, in search order: the working
// directory's and its parent's .tools/wasi-sdk, then where `make run` puts it
// in the checkout quib was built in (beside and above the executable, as for
// the runtime), then the fixed location.
static std::vector<std::string> wasiSdkRoots(const std::string &exe) {
  std::vector<std::string> roots = {".tools/wasi-sdk", "../.tools/wasi-sdk"};
  if (!exe.empty())
    for (const char *up : {"/", "/../"})
      roots.push_back(std::filesystem::path(exe + up + ".tools/wasi-sdk").lexically_normal().string());
  roots.push_back("/workspace/.tools/wasi-sdk");
  return roots;
}

std::string findWasiClangFrom(const std::string &exeDir) {
  std::string sdk = nonEmptyEnv("QUIB_WASI_SDK");
  if (!sdk.empty() && opensForReading(sdk + "/bin/clang")) return sdk + "/bin/clang";
  for (const std::string &root : wasiSdkRoots(exeDir))
    if (opensForReading(root + "/bin/clang")) return root + "/bin/clang";
  return "";
}

std::string findWasiClang() { return findWasiClangFrom(executableDir()); }

std::string wasiSdkSearchNote() {
  std::string exe = executableDir(), env = nonEmptyEnv("QUIB_WASI_SDK");
  std::string note = "  looked for bin/clang in: " + (env.empty() ? "QUIB_WASI_SDK (not set)" : "QUIB_WASI_SDK=" + env);
  for (const std::string &root : wasiSdkRoots(exe)) note += ", " + root;
  note += "\n";
  std::string checkout = std::filesystem::path(exe + "/..").lexically_normal().string();
  if (!exe.empty() && opensForReading(checkout + "/scripts/bootstrap.sh"))
    note += "  make run in " + checkout + " installs one there (.tools/wasi-sdk), found from then on\n";
  return note + "  or point QUIB_WASI_SDK at an SDK root (the folder holding bin/clang): "
                "export QUIB_WASI_SDK=/path/to/wasi-sdk\n";
}

}  // namespace quib::cli
