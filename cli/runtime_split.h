#pragma once
// Most of what cc spends on a small unit is the runtime's core, quib_rt.h:
// reading its function bodies and optimising the ones the unit calls. For
// SHOW, a unit that reads the core alone (no other runtime area) can be
// compiled against the core's declarations instead, its bodies coming from
// an object compiled once, with the same compiler and flags, from the very
// same header. Both are made from quib_rt.h's own text by one rule (a
// function or variable defined at the start of a line becomes external) and
// kept in SHOW's cache folder under the digest of all that decides them.
// The unit's text stays as BUILD writes it: only the folder searched first
// for "quib_rt.h" differs.

#include <optional>
#include <string>
#include <vector>

namespace quib::cli {

// The runtime's folder of C library declarations (stddef.h, stdio.h, ...)
// that a unit reading the core alone may be compiled against instead of the
// system's: the few the core's declarations and such units use.
constexpr const char *kLeanLibcFolder = "lean_libc";

struct RuntimeSplit {
  std::string includeDir;  // holds the declarations' quib_rt.h: searched first
  std::string object;      // the core's bodies, to link with the unit
};

// The split for this unit, made now when missing; nullopt when the unit
// reads more than the core, or cc passes defines of its own, or the split
// cannot be made or kept (then the unit is compiled whole).
// `cc`: the compiler and flags, as ShowCache takes them; `toolchain`: the
// digest of them and the runtime (ShowCache::toolchain).
std::optional<RuntimeSplit> runtimeSplit(const std::string &cacheDir, const std::string &scratch,
                                         const std::string &cText, const std::vector<std::string> &cc,
                                         const std::string &toolchain, const std::string &runtimeDir);

// quib_rt.h's text made declarations only (`declarations`), or with every
// top-level function and variable external; "" when a definition does not
// read as the rule expects.
std::string splitCore(const std::string &header, bool declarations);

}  // namespace quib::cli
