// SHOW: the temporary native build first; the Play engine when that build
// cannot be made, or at once when asked.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "runners.h"

namespace quib::cli {

namespace {

void say(const char *text) { std::fputs(text, stderr); }

// The Play engine's compiler has not landed yet: say so plainly instead of
// pretending to run the program.
int runViaVm(const std::string &) {
  say("Error: the Play VM is not available in this build yet\n");
  return 2;
}

}  // namespace

int runPlay(const std::string &sourcePath, bool forcePlay) {
  if (forcePlay || std::getenv("QUIB_SHOW_VM")) {
    say("SHOW via Play VM (GC)\n");
    return runViaVm(sourcePath);
  }
  int r = runViaBuildTemp(sourcePath);
  if (r >= 0) return r;
  // A failed Build ends here, with its error already written, until Play can
  // take the program over.
  return 2;
}

}  // namespace quib::cli
