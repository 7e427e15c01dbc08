#pragma once
// SHOW and TEST build a throw-away executable for every run. Two things make
// that cheap when it can be: an executable built before from the very same C
// unit, compiler, flags and runtime headers is run again instead of being
// built anew; and the runtime's headers, which are most of what cc reads for
// a small program, are read from a precompiled header. Both live in a folder
// of the user's own ("$XDG_CACHE_HOME/quib" or "~/.cache/quib", or
// QUIB_CACHE_DIR; QUIB_CACHE_DIR set to the empty text turns both off), which
// must belong to the user and be writable by nobody else: a folder another
// user could write to would let them swap what SHOW runs.

#include <string>
#include <vector>

namespace quib::cli {

class ShowCache {
 public:
  // `cc` is the whole compile command but the output and the C file.
  ShowCache(const std::string &cText, const std::vector<std::string> &cc, const std::string &runtimeDir);

  bool usable() const { return !dir_.empty(); }
  // The executable built before for this unit, or "" when there is none.
  std::string built() const;
  // A fresh private path to compile the executable to, then `keep` it.
  std::string scratchPath() const;
  // Moves a compiled executable into place; returns where it now is ("" when
  // it could not be kept: then it was removed).
  std::string keep(const std::string &scratch);

  // The C unit for the compiler and extra arguments: the unit's leading
  // #define / #include lines come from a precompiled header when one is
  // ready (the line count stays, so #line-free lines keep their numbers).
  std::string unitText(std::vector<std::string> &extraArgs) const;
  // Makes the precompiled header the next run will use, when it is missing.
  void preparePrelude() const;
  // Forgets a precompiled header a compile failed with, so that the next
  // run makes it anew.
  void dropPrelude() const;

 private:
  std::string dir_;           // the cache folder, "" when unusable
  std::string key_;           // of the unit, compiler, flags and runtime
  std::string prelude_;       // the unit's leading preprocessor lines
  std::string preludeKey_;    // of the prelude, compiler, flags and runtime
  size_t preludeLines_ = 0;
  const std::string &cText_;
  std::vector<std::string> cc_;  // a copy: the caller goes on to add its output and files
  std::string runtimeDir_;
  std::string preludeDir() const;
};

// The folder, made when missing; "" when caching is off or the folder is not
// safe to use (not ours, or open to others).
std::string showCacheDir();

}  // namespace quib::cli
