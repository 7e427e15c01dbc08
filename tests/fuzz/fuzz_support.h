#pragma once
// What the fuzz targets share: a failed property prints what broke and the
// texts involved, then aborts, which libFuzzer (and the replay runner)
// reports with the input that caused it.
#include <cstdio>
#include <cstdlib>
#include <string>

namespace quib::fuzz {

// The texts are written whole: a NUL byte inside must not cut them short.
[[noreturn]] inline void fail(const char *what, const std::string &a, const std::string &b = {}) {
  std::fprintf(stderr, "fuzz property broken: %s\n--- first ---\n", what);
  std::fwrite(a.data(), 1, a.size(), stderr);
  std::fputs("\n--- second ---\n", stderr);
  std::fwrite(b.data(), 1, b.size(), stderr);
  std::fputs("\n", stderr);
  std::abort();
}

}  // namespace quib::fuzz
