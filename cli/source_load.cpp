// Loading a source file, with syntax v2 lowered to conversational text.
#include <cstdio>
#include <cstdlib>

#include "driver_support.h"
#include "quib/frontend.h"

namespace quib::cli {

quib2::SyntaxMode gSyntaxMode = quib2::ByFileName;
std::string gQuibArgv0;

std::string loadQuibSource(const std::string &path, bool &ok) { return loadQuibSourceAs(path, gSyntaxMode, ok); }

std::string loadQuibSourceAs(const std::string &path, quib2::SyntaxMode mode, bool &ok, std::string *error) {
  ok = true;
  auto fail = [&](const std::string &message) {
    std::fwrite(message.data(), 1, message.size(), stderr);
    std::fputc('\n', stderr);
    if (error) *error = message;
    ok = false;
    return std::string();
  };
  std::string text, why;
  if (!readSourceFile(path, text, why)) return fail("Error: could not open " + path + why);
  // Only syntax v2 lowering looks into stdlib/; finding it probes the disk.
  std::string stdlib = quib2::wantsV2(path, mode) ? findStdlib() : std::string();
  bool lowered = true;
  std::string message;
  uint32_t line = 0;
  std::string out = quib2::maybeLowerSource(path, text, mode, stdlib, &lowered, &message, &line);
  if (!lowered) {
    fail(path + ":" + std::to_string(line) + ": syntax v2 error: " + message);
    std::fputs(stdlibSearchNote(message).c_str(), stderr);
    // The usual cause of a v2 error on a whole file: it is the other syntax.
    if (quib2::syntaxOfText(text) == quib2::Conversational)
      std::fputs("  this looks like the conversational syntax — run with --syntax=1\n", stderr);
    return "";
  }
  if (std::getenv("QUIB_V2_DUMP") && quib2::wantsV2(path, mode)) std::fwrite(out.data(), 1, out.size(), stderr);
  return out;
}

}  // namespace quib::cli
