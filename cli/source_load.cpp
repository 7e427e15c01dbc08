// Loading a source file, with syntax v2 lowered to conversational text.
#include <cstdio>
#include <cstdlib>

#include "driver_support.h"
#include "quib/frontend.h"

namespace quib::cli {

quib2::SyntaxMode gSyntaxMode = quib2::ByFileName;
std::string gQuibArgv0;

std::string loadQuibSource(const std::string &path, bool &ok) {
  ok = true;
  std::string text = readFile(path);
  // readFile cannot tell an empty file from a missing one.
  if (text.empty() && !fileReadable(path)) {
    std::fprintf(stderr, "Error: could not open %s\n", path.c_str());
    ok = false;
    return "";
  }
  // Only syntax v2 lowering looks into stdlib/; finding it probes the disk.
  std::string stdlib = quib2::wantsV2(path, gSyntaxMode) ? findStdlib() : std::string();
  bool lowered = true;
  std::string error;
  uint32_t line = 0;
  std::string out = quib2::maybeLowerSource(path, text, gSyntaxMode, stdlib, &lowered, &error, &line);
  if (!lowered) {
    std::fprintf(stderr, "%s:%u: syntax v2 error: %s\n", path.c_str(), static_cast<unsigned>(line),
                 error.c_str());
    std::fputs(stdlibSearchNote(error).c_str(), stderr);
    // The usual cause of a v2 error on a whole file: it is the other syntax.
    if (quib::looksConversational(text))
      std::fputs("  this looks like the conversational syntax — run with --syntax=1\n", stderr);
    ok = false;
    return "";
  }
  if (std::getenv("QUIB_V2_DUMP") && quib2::wantsV2(path, gSyntaxMode))
    std::fwrite(out.data(), 1, out.size(), stderr);
  return out;
}

}  // namespace quib::cli
