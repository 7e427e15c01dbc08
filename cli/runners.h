#pragma once
// The runners behind BUILD, TEST and SHOW: a build through the C compiler, a
// throw-away native build that is run at once, and SHOW's choice between the
// native build and the Play engine. Every message goes to standard error.

#include <string>
#include <string_view>
#include <vector>

#include "quib2/syntax.h"

namespace quib::cli {

// BUILD (and later PUBLISH WEB and DEBUG): compiles `sourcePath` for a target
// word ("native", "debug", "wasm" or "browser") into `output` (empty: the
// source's stem in the working directory). 0 built; 1 load or write failure;
// 2 compile error; 4 the C compiler failed; 5 no WASI SDK.
int runBuild(const std::string &sourcePath, const std::string &output, const std::string &target,
             const std::string &tailwindInput);

// PUBLISH WEB: runBuild for "browser"; on success the packed fonts' files
// are in `packedFonts` (each as written beside the page) and the generated C
// file is removed, so the folder holds only what is shipped.
int runPublishBuild(const std::string &sourcePath, const std::string &output, const std::string &tailwindInput,
                    std::vector<std::string> &packedFonts);

// The debug adapter's build: BUILD -target debug of `sourcePath` read in
// `mode`, into `exe`; on failure `error` holds the first error line.
int runDebugBuild(const std::string &sourcePath, const std::string &exe, quib2::SyntaxMode mode,
                  std::string &error);

// How a run of runViaBuildTemp went, for TEST to name the cause of a failure.
struct TempRun {
  std::string loadError;      // status 1: the message already written
  bool ran = false;           // the program was started
  int programStatus = 0;      // its own exit status
  int programSignal = 0;      // the signal that ended it, else 0
  bool runtimeError = false;  // it stopped on a runtime error of its own
  bool checkFailed = false;   // it wrote a failed check's line
};

// SHOW and TEST: a native build in a private folder under /tmp, run and then
// removed. 0 the program succeeded; 3 it ended with a non-zero status; 1 load
// or temporary-file failure; negative when the Build or the C compile failed:
// -2 when the Build refused a secret's way out (nothing may run it then).
// With `report` the program's standard error is watched on its way through
// and the run is described there.
int runViaBuildTemp(const std::string &sourcePath, TempRun *report = nullptr);

// DEBUG: a debug build of the source, then gdb at the terminal (stopped at
// `where`: "file:line", a bare line, or empty for line 1), or, with `batch`
// or `inspect`, a driven run that checks breaking and stepping or the
// reactive cells. 0 passed; 1 not a source file; 3 gdb failed or a check
// failed; 5 no gdb; BUILD's own status when the build failed.
int runDebug(const std::string &sourcePath, const std::string &output, const std::string &where, bool batch,
             bool inspect);

// SHOW, PLAY and the bare-file form.
int runPlay(const std::string &sourcePath, bool forcePlay);

// --- pieces of the commands, exposed for tests ---

// Watches a stream that comes chunk by chunk for a line that begins with
// `head` (a chunk may end inside a line, or inside the head).
class LineStartWatch {
 public:
  explicit LineStartWatch(std::string head) : head_(std::move(head)) {}
  void feed(std::string_view chunk);
  bool seen() const { return seen_; }

 private:
  std::string head_;
  size_t matched_ = 0;   // bytes of the head that the current line began with
  bool atStart_ = true;  // still inside the current line's first bytes
  bool seen_ = false;
};

// The output of a build: `output`, or the source's stem; wasm and browser
// builds gain ".wasm" as the target asks.
std::string buildOutputName(const std::string &sourcePath, const std::string &output, const std::string &target);
// The generated C file that sits beside an output.
std::string buildCFileName(const std::string &outputName, const std::string &target);
// One path as one compiler argument: shell-quoted, and "./" in front of a
// relative path that would otherwise read as an option.
std::string pathArg(const std::string &path);
// One link library as the compiler's argument: "-l" + a bare name; a name
// that holds a "/" or a "." is a library file passed as itself.
std::string linkItem(const std::string &lib);
// The same, shell-quoted.
std::string linkArg(const std::string &lib);
// The native C compiler command: flags such as "-O2 -g", then the runtime
// include directory, the feature defines, output, C file and link items.
std::string nativeCompileCommand(const std::string &flags, const std::string &runtimeDir,
                                 const std::vector<std::string> &linkLibs, const std::string &output,
                                 const std::string &cFile);

}  // namespace quib::cli
