#pragma once
// The package manager behind PKG / PACKAGE: what its sub-commands share.
// A package is a folder named after it with "quib.pkg" and "main.quib"; a
// registry is a folder with "index.json" and "packages/".

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace quib::cli::pkg {

// The index keeps its members in the order they were written.
using Json = nlohmann::ordered_json;

// An empty text, or the message (ending in "\n") of what went wrong.
using Problem = std::string;

// "" when `name` may name a package, else the message saying why not.
Problem checkName(const std::string &name);

// Where packages live, relative to the working directory. "quib_modules" when
// "quib_modules/<name>" exists: imports find that copy first, and a sibling's
// install into "../quib_modules" must not stand in for it. Otherwise init and
// publish look for "../quib_modules/greeter/quib.pkg" or "../quib_modules";
// install and lock for "../quib_modules" or "../registry/index.json".
enum class ModulesRule { InitPublish, InstallLock };
std::string modulesDir(ModulesRule rule, const std::string &name);

// QUIB_REGISTRY when set and not empty, else the first of registry/index.json,
// ../registry/index.json and /workspace/registry/index.json that opens; "" for none.
std::string registryIndexPath();

// A folder counts as a package when its quib.pkg or its main.quib opens.
bool isPackageDir(const std::string &dir);
// The value after the first "version=" up to the line's end, trimmed.
std::string versionIn(const std::string &text);

// The index: `text` empty reads as a new index. False with `problem` set when
// the text is not a JSON object with a "packages" object.
bool parseIndex(const std::string &text, const std::string &path, Json &index, Problem &problem);
// The index file at `path`, read and parsed. A missing file is a new, empty
// index only when `mayBeNew` (publish makes it); a folder or a file that
// fails to read is refused, named with why.
bool readIndex(const std::string &path, bool mayBeNew, Json &index, Problem &problem);
Json newIndex();
// Writes the index through a temporary file beside it and a rename, so a
// reader never sees half an index.
bool writeIndexAtomically(const std::string &path, const Json &index);

// A private folder (mode 0700) made inside `parent`, for staging a package
// before it lands; removed by the destructor unless released.
class Staging {
 public:
  explicit Staging(const std::string &parent);
  ~Staging();
  Staging(const Staging &) = delete;
  Staging &operator=(const Staging &) = delete;
  bool ok() const { return !dir_.empty(); }
  const std::string &dir() const { return dir_; }
  // The folder the package is staged in: dir() + "/pkg".
  std::string packageDir() const { return dir_ + "/pkg"; }
  // Replaces `dest` with the staged package in one swap (RENAME_EXCHANGE),
  // so `dest` always holds one whole package, killed or failing at any
  // point; where the file system cannot swap, the old copy is renamed aside
  // and renamed back when the new one cannot take its place.
  Problem landAt(const std::string &dest);

 private:
  std::string dir_;
};

// Copies a package folder (its links stay links); "" or the problem.
Problem copyTree(const std::string &from, const std::string &to);
// Refuses a staged package holding a link that leads outside it, or anything
// that is neither a file, a folder nor such a link.
Problem checkTreeStaysInside(const std::string &root);

// SHA-256 (lower-case hex) of a package folder: every file and link in byte
// order of its relative path, each as path, NUL, size, NUL, content (a link:
// its target), so that no file can be added, dropped, renamed or changed
// unnoticed. Computed by sha256sum; "" when that cannot run.
std::string treeDigest(const std::string &root);
// SHA-256 of one file (an archive), by sha256sum; "" when that cannot run.
std::string fileDigest(const std::string &path);

// A URL fit to print: "user:password@" becomes "***@".
std::string maskUrl(const std::string &url);
// The host (and port) a URL names, without user or password; "" for none.
std::string urlHost(const std::string &url);

void say(const std::string &text);

int cmdInit(const std::string &argv0, const std::string &name);
int cmdInstall(const std::string &argv0, const std::string &name);
int cmdPublish(const std::string &argv0, const std::string &name);
int cmdLock();

}  // namespace quib::cli::pkg

namespace quib::cli {
// PKG / PACKAGE with the command's argument list; 0 success, 1 any failure.
int runPackageCommand(const std::vector<std::string> &args);
}  // namespace quib::cli
