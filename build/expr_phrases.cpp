// Phrase compiler (being filled in).
#include "bc.h"

namespace quib::build {

Expr BC::exprLegacy(std::string text, uint32_t line) { return primary(text, line); }

Expr BC::primary(std::string text, uint32_t line) {
  (void)line;
  return {trim(text), Ty{}};
}

}  // namespace quib::build
