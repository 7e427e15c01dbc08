#include "quib2/syntax.h"

namespace quib2 {

static bool endsWith(const std::string &s, const char *tail, size_t n) {
  return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

bool isV2Path(const std::string &path) { return endsWith(path, ".qb", 3) || endsWith(path, ".quib", 5); }

bool wantsV2(const std::string &path, SyntaxMode mode) {
  if (mode == Conversational) return false;
  if (mode == V2) return true;
  return isV2Path(path);
}

}  // namespace quib2
