#pragma once
// SHOW and TEST build a throw-away executable for every run. An executable
// built before from the very same C unit, compiler, flags and runtime headers
// is run again instead of being built anew. It lives in a folder of the
// user's own ("$XDG_CACHE_HOME/quib" or "~/.cache/quib", or QUIB_CACHE_DIR;
// QUIB_CACHE_DIR set to the empty text turns the cache off), which must
// belong to the user and be writable by nobody else: a folder another user
// could write to would let them swap what SHOW runs.

#include <optional>
#include <string>
#include <vector>

namespace quib::cli {

class ShowCache {
 public:
  // `cc` is the whole compile command but the output and the C file.
  ShowCache(const std::string &cText, const std::vector<std::string> &cc, const std::string &runtimeDir);

  bool usable() const { return !dir_.empty(); }
  const std::string &dir() const { return dir_; }
  // The digest of the compiler, its flags and the runtime, which other
  // files of the folder are keyed by too (taken once: it reads every header).
  const std::string &toolchain() const { return toolchain_; }
  // The executable built before for this unit, or "" when there is none.
  std::string built() const;
  // A fresh private path to compile the executable to, then `keep` it.
  std::string scratchPath() const;
  // Seals a compiled executable with the digest of its bytes and moves it
  // into place; returns where it now is ("" when it could not be kept: then
  // it was removed). `built` runs only an executable whose seal still holds.
  std::string keep(const std::string &scratch);

 private:
  std::string dir_;           // the cache folder, "" when unusable
  std::string toolchain_;     // of the compiler, flags and runtime
  std::string key_;           // of the unit and the toolchain
};

class Digest;
// Adds to `d` the compiler, its arguments (and any file one of them names),
// and the digest of the runtime headers' names and contents, kept in
// `cacheDir` when given.
void addToolchain(Digest &d, const std::vector<std::string> &cc, const std::string &runtimeDir,
                  const std::string &cacheDir = "");

// The digest a kept file holds: 32 hex digits and a newline; nullopt for
// anything else.
std::optional<std::string> keptDigest(const std::string &text);

// The folder, made when missing; "" when caching is off or the folder is not
// safe to use (not ours, or open to others).
std::string showCacheDir();

}  // namespace quib::cli
