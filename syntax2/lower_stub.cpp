// Placeholder until the syntax v2 lowering lands: conversational text passes
// through, syntax v2 is refused with a clear message.
#include "quib2/syntax.h"

namespace quib2 {

std::string maybeLowerSource(const std::string &path, const std::string &source, SyntaxMode mode,
                             const std::string &stdlibDir, bool *ok, std::string *error,
                             uint32_t *errorLine) {
  (void)stdlibDir;
  if (ok) *ok = true;
  if (!wantsV2(path, mode)) return source;
  if (ok) *ok = false;
  if (error) *error = "syntax v2 is not available in this build yet (use --syntax=1)";
  if (errorLine) *errorLine = 0;
  return "";
}

}  // namespace quib2
