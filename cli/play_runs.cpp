// SHOW: the temporary native build first; the Play engine when that build
// cannot be made, or at once when asked.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "driver_support.h"
#include "quib/play.h"
#include "quib/play/compiler.h"
#include "runners.h"

namespace quib::cli {

namespace {

void say(const std::string &text) { std::fputs(text.c_str(), stderr); }

// The heap's size hint for a Play run.
constexpr unsigned kPlayHeapHint = 262144;

// 0 ran to its end; 1 load failure; 2 Play compile error; 3 runtime error.
int runViaVm(const std::string &sourcePath) {
  bool ok = false;
  std::string source = loadQuibSource(sourcePath, ok);
  if (!ok) return 1;
  quib::Heap heap(kPlayHeapHint);
  quib::CompileOptions options;
  options.sourcePath = sourcePath;
  options.lowered = quib2::wantsV2(sourcePath, gSyntaxMode);
  quib::CompileResult compiled = quib::compileQuib(source, heap, options);
  if (!compiled.ok) {
    say(compiled.error + "\n");
    return 2;
  }
  std::fflush(stdout);
  int status;
  {
    quib::VM vm(heap);
    vm.setSourceLines(&compiled.lines);
    status = vm.interpret(compiled.chunk) == 2 ? 3 : 0;
  }
  return status;
}

}  // namespace

int runPlay(const std::string &sourcePath, bool forcePlay) {
  if (forcePlay || std::getenv("QUIB_SHOW_VM")) {
    say("SHOW via Play VM (GC)\n");
    return runViaVm(sourcePath);
  }
  int r = runViaBuildTemp(sourcePath);
  if (r >= 0) return r;
  // The Play VM keeps no secret rules: a program the Build refused for
  // showing a secret does not run there either.
  if (r == -2) return 2;
  say("(SHOW: falling back to Play VM compatibility layer)\n");
  say("SHOW via Play VM (compatibility layer)\n");
  return runViaVm(sourcePath);
}

}  // namespace quib::cli
