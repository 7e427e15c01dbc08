// SHOW: the temporary native build first; the Play engine when that build
// cannot be made, or at once when asked.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <regex>
#include <sstream>
#include <string>

#include "driver_support.h"
#include "quib/build.h"
#include "quib/play.h"
#include "quib/play/compiler.h"
#include "runners.h"

namespace quib::cli {

namespace {

void say(const std::string &text) { std::fputs(text.c_str(), stderr); }

// The heap's size hint for a Play run.
constexpr unsigned kPlayHeapHint = 262144;

// The line of the user's file a Play error names, when that file is syntax
// v2 (the message speaks of the conversational text the line was lowered
// to), trimmed, with `where` set to "path:line"; "" otherwise.
std::string v2LineOf(const std::string &error, const std::string &sourcePath, std::string &where) {
  static const std::regex kWhere("^(?:Compile|Runtime) error on line ([0-9]{1,9})(?: of ([^:\n]+))?: ");
  // Only the head of the message names the line (the rest may be long).
  const std::string head = error.substr(0, 1024);
  std::smatch m;
  if (!std::regex_search(head, m, kWhere)) return "";
  const bool imported = m[2].matched;
  const std::string shown = imported ? m[2].str() : sourcePath;
  std::string path = shown;
  if (imported && !shown.empty() && shown[0] != '/') {
    const std::string dir = dirnameOf(sourcePath);
    path = (dir.empty() ? "" : dir + "/") + shown;
    if (!fileReadable(path)) path = shown;
  }
  if (!quib2::wantsV2(path, imported ? quib2::ByFileName : gSyntaxMode)) return "";
  const unsigned long wanted = std::stoul(m[1]);
  std::istringstream in(readFile(path));
  std::string line;
  for (unsigned long n = 1; std::getline(in, line); n++) {
    if (n != wanted) continue;
    where = shown + ":" + m[1].str();
    return trimStr(line);
  }
  return "";
}

// What a Play error adds after its first line: the v2 line it names.
std::string v2LineNote(const std::string &error, const std::string &sourcePath) {
  std::string where;
  const std::string text = v2LineOf(error, sourcePath, where);
  return text.empty() ? "" : "  " + where + ": " + text + "\n";
}

// A Play error in the words of the user's file: a statement Play does not
// know is the v2 line that was written, not the text it was lowered to, and
// any other message of a v2 line speaks syntax v2.
std::string inSourceWords(const std::string &error, const std::string &sourcePath, bool *quotesLine = nullptr) {
  static const std::regex kUnknown("^((?:Compile) error on line [0-9]{1,9}(?: of [^:\n]+)?: Unknown statement: )[^\n]*");
  static const std::regex kMessage("^((?:Compile|Runtime) error on line [0-9]{1,9}(?: of [^:\n]+)?: )([^\n]*)");
  std::string where;
  const std::string written = v2LineOf(error, sourcePath, where);
  std::smatch m;
  const std::string head = error.substr(0, 1024);
  if (written.empty()) return error;
  if (std::regex_search(head, m, kUnknown)) {
    if (quotesLine) *quotesLine = true;
    return m[1].str() + written + error.substr(static_cast<size_t>(m.length(0)));
  }
  if (!std::regex_search(head, m, kMessage)) return error;
  return m[1].str() + quib::messageInV2Words(m[2].str()) + error.substr(static_cast<size_t>(m.length(0)));
}

// The Play fallback's error, labelled as the fallback's: the Build error
// printed before it stays the program's first error.
void sayFallbackError(const std::string &error, const std::string &sourcePath) {
  if (error.empty()) return;
  bool quotesLine = false;
  const std::string worded = inSourceWords(error, sourcePath, &quotesLine);
  std::string text = "Play fallback: " + worded;
  if (text.back() != '\n') text += '\n';
  const std::size_t firstLineEnd = text.find('\n') + 1;
  if (!quotesLine) text.insert(firstLineEnd, v2LineNote(error, sourcePath));
  say(text);
}

// 0 ran to its end; 1 load failure; 2 Play compile error; 3 runtime error.
// `fallback`: the Build refused a syntax v2 program; Play's errors, about the
// conversational text it was lowered to, say they are the fallback's.
int runViaVm(const std::string &sourcePath, bool fallback) {
  bool ok = false;
  std::string source = loadQuibSource(sourcePath, ok);
  if (!ok) return 1;
  quib::Heap heap(kPlayHeapHint);
  quib::CompileOptions options;
  options.sourcePath = sourcePath;
  options.lowered = quib2::wantsV2(sourcePath, gSyntaxMode);
  quib::CompileResult compiled = quib::compileQuib(source, heap, options);
  if (!compiled.ok) {
    if (fallback)
      sayFallbackError(compiled.error, sourcePath);
    else
      say(inSourceWords(compiled.error, sourcePath) + "\n");
    return 2;
  }
  std::fflush(stdout);
  int status;
  std::ostringstream runtimeError;
  {
    quib::VM vm(heap);
    vm.setSourceLines(&compiled.lines);
    // A runtime error ends the run: it is held until then, to be said in
    // the words of the user's file.
    vm.setOutput(std::cout, runtimeError);
    status = vm.interpret(compiled.chunk) == 2 ? 3 : 0;
  }
  std::cout.flush();
  if (fallback)
    sayFallbackError(runtimeError.str(), sourcePath);
  else
    say(inSourceWords(runtimeError.str(), sourcePath));
  return status;
}

}  // namespace

int runPlay(const std::string &sourcePath, bool forcePlay) {
  if (forcePlay || std::getenv("QUIB_SHOW_VM")) {
    say("SHOW via Play VM (GC)\n");
    return runViaVm(sourcePath, false);
  }
  int r = runViaBuildTemp(sourcePath);
  if (r >= 0) return r;
  // The Play VM keeps no secret rules: a program the Build refused for
  // showing a secret does not run there either.
  if (r == -2) return 2;
  say("(SHOW: falling back to Play VM compatibility layer)\n");
  say("SHOW via Play VM (compatibility layer)\n");
  return runViaVm(sourcePath, quib2::wantsV2(sourcePath, gSyntaxMode));
}

}  // namespace quib::cli
