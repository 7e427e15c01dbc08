#pragma once
// What the fuzz targets share: a failed property prints what broke and the
// texts involved, then aborts, which libFuzzer (and the replay runner)
// reports with the input that caused it.
#include <cstdio>
#include <cstdlib>
#include <string>

namespace quib::fuzz {

[[noreturn]] inline void fail(const char *what, const std::string &a, const std::string &b = {}) {
  std::fprintf(stderr, "fuzz property broken: %s\n--- first ---\n%s\n--- second ---\n%s\n", what, a.c_str(),
               b.c_str());
  std::abort();
}

}  // namespace quib::fuzz
