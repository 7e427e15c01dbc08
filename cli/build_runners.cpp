// BUILD through the system C compiler or the WASI clang, and the throw-away
// native build that SHOW and TEST run. Every path and link item reaches the
// shell as one quoted argument, whatever bytes it holds.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "cc_steps.h"
#include "digest.h"
#include "driver_support.h"
#include "page_writer.h"
#include "runtime_split.h"
#include "runners.h"
#include "show_cache.h"
#include "spawn.h"

namespace quib::cli {

namespace {

void say(const std::string &text) { std::fwrite(text.data(), 1, text.size(), stderr); }

bool endsWith(const std::string &text, const std::string &tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// " — the folder 'bin' does not exist" when the file's folder is missing,
// the usual cause of a failed write of an output under -o.
std::string missingFolderNote(const std::string &file) {
  size_t cut = file.find_last_of('/');
  if (cut == std::string::npos || cut == 0) return "";
  std::string folder = file.substr(0, cut);
  struct stat st;
  if (stat(folder.c_str(), &st) == 0) return "";
  return " — the folder '" + folder + "' does not exist";
}

bool isWasmTarget(const std::string &target) { return target == "wasm" || target == "browser"; }

// Where a build's C compiler invocation differs by target.
const struct {
  const char *target;
  const char *flags;
  const char *done;  // after "Build ok → " + output
} kNativeTargets[] = {
    {"debug", "-O0 -g -fno-inline", " (native debug -O0 -g, no GC)\n"},
    {"native", "-O2 -g", " (native, no GC)\n"},
};

const char *nativeFlags(const std::string &target, const char **done) {
  for (const auto &t : kNativeTargets)
    if (target == t.target) {
      *done = t.done;
      return t.flags;
    }
  *done = kNativeTargets[1].done;
  return kNativeTargets[1].flags;
}

// Loads and compiles a source for a target: 0 with `result` ok; 1 when the
// source did not load; 2 when the Build refused it. Messages are written.
int loadAndCompile(const std::string &sourcePath, const std::string &target, quib::BuildResult &result,
                   quib2::SyntaxMode mode = gSyntaxMode, std::string *error = nullptr) {
  warmHeapForBuild(sourcePath, mode);
  bool loaded = false;
  std::string source = loadQuibSourceAs(sourcePath, mode, loaded, error);
  if (!loaded) return 1;
  quib::BuildOptions options = makeBuildOptions(sourcePath, target);
  // The syntax the source was read in: its Build errors speak it.
  options.syntaxMode = quib2::wantsV2(sourcePath, mode) ? quib2::V2 : quib2::Conversational;
  result = quib::compileQuibToC(source, options);
  for (const std::string &warning : result.warnings) say(warning + "\n");
  if (result.ok) return 0;
  say(result.error + "\n" + buildErrorNotes(result.error, sourcePath));
  if (error) *error = result.error;
  return 2;
}

}  // namespace

std::string buildOutputName(const std::string &sourcePath, const std::string &output, const std::string &target) {
  std::string name = output.empty() ? basenameNoExt(sourcePath) : output;
  // A source without an extension ("app", ".qb") would be overwritten by its
  // own executable.
  if (output.empty() && name == sourcePath.substr(sourcePath.find_last_of('/') + 1)) name += ".out";
  if (isWasmTarget(target) && !endsWith(name, ".wasm")) {
    bool hasDot = name.find('.') != std::string::npos;
    if (!hasDot || target == "browser") name += ".wasm";
  }
  return name;
}

std::string buildCFileName(const std::string &outputName, const std::string &target) {
  if (isWasmTarget(target) && endsWith(outputName, ".wasm"))
    return outputName.substr(0, outputName.size() - 5) + ".quib.c";
  return outputName + ".quib.c";
}

std::string pathArg(const std::string &path) {
  return shellQuote(!path.empty() && path[0] == '-' ? "./" + path : path);
}

std::string linkItem(const std::string &lib) {
  if (lib.find_first_of("/.") == std::string::npos) return "-l" + lib;
  return !lib.empty() && lib[0] == '-' ? "./" + lib : lib;
}

std::string linkArg(const std::string &lib) { return shellQuote(linkItem(lib)); }

std::string nativeCompileCommand(const std::string &flags, const std::string &runtimeDir,
                                 const std::vector<std::string> &linkLibs, const std::string &output,
                                 const std::string &cFile) {
  std::string cmd = "cc " + flags + " -std=gnu11 -I" + shellQuote(runtimeDir) + featureDefines(linkLibs) +
                    " -o " + pathArg(output) + " " + pathArg(cFile);
  for (const std::string &lib : linkLibs) {
    cmd += ' ';
    cmd += linkArg(lib);
  }
  return cmd;
}

namespace {

int build(const std::string &sourcePath, const std::string &output, const std::string &target,
          const std::string &tailwindInput, quib2::SyntaxMode mode, std::string *error,
          std::vector<std::string> *packedFonts = nullptr) {
  if (target == "browser" && !bootScriptFound()) return 1;
  quib::BuildResult result;
  if (int failed = loadAndCompile(sourcePath, target, result, mode, error)) return failed;
  for (const std::string &path : result.imports) say("  imported " + path + "\n");

  std::string outName = buildOutputName(sourcePath, output, target);
  // The linker would refuse a folder only after the whole compile, and in
  // its own words.
  if (isFolder(outName)) {
    say("Error: could not write " + outName + " — it is a folder\n");
    return 1;
  }
  std::string cFile = buildCFileName(outName, target);
  if (!writeFile(cFile, result.cText)) {
    say("Error: could not write " + cFile + missingFolderNote(cFile) + "\n");
    return 1;
  }
  std::string runtimeDir = findRuntimeInclude();

  std::string command, object;
  const char *done = nullptr;
  if (isWasmTarget(target)) {
    std::string clang = findWasiClang();
    if (clang.empty()) {
      say("Error: WASM/browser target needs WASI SDK.\n");
      say("  Set QUIB_WASI_SDK to your wasi-sdk root, or install under .tools/wasi-sdk\n");
      say(wasiSdkSearchNote());
      return 5;
    }
    // A page downloads its module before it can show anything: a browser
    // module is optimised for size, without debug sections or function names.
    const bool page = target == "browser";
    const char *compileFlags = page ? " -Oz -mbulk-memory -mmutable-globals" : " -O2";
    const char *linkFlags = page ? " -Wl,--strip-all -Wl,--export=__stack_pointer" : "";
    // Compiled and linked apart: a link given an optimisation level makes
    // clang run any wasm-opt it finds on PATH, which knows nothing of the
    // module's features and so fails the build or changes the module.
    object = outName + ".o";
    command = shellQuote(clang) + compileFlags + " -c -o " + pathArg(object) + " -I" + shellQuote(runtimeDir) +
              " " + pathArg(cFile) + " && " + shellQuote(clang) + linkFlags + " -o " + pathArg(outName) + " " +
              pathArg(object);
    done = " (wasm/wasi, no GC)\n";
  } else {
    const char *flags = nativeFlags(target, &done);
    command = nativeCompileCommand(flags, runtimeDir, result.linkLibs, outName, cFile);
  }

  say("Build: " + command + "\n");
  int status = runShell(command);
  if (!object.empty()) unlink(object.c_str());
  if (status != 0) {
    say("Error: compile failed (" + std::to_string(status) + ")\n");
    if (error) *error = "the C compiler failed (" + std::to_string(status) + ")";
    return 4;
  }
  if (target == "browser") return writeBrowserPage(result, sourcePath, outName, tailwindInput, packedFonts);
  say("Build ok → " + outName + done);
  return 0;
}

}  // namespace

int runBuild(const std::string &sourcePath, const std::string &output, const std::string &target,
             const std::string &tailwindInput) {
  return build(sourcePath, output, target, tailwindInput, gSyntaxMode, nullptr);
}

int runPublishBuild(const std::string &sourcePath, const std::string &output, const std::string &tailwindInput,
                    std::vector<std::string> &packedFonts) {
  int status = build(sourcePath, output, "browser", tailwindInput, gSyntaxMode, nullptr, &packedFonts);
  // The published folder holds what is shipped: the generated C goes.
  if (status == 0) unlink(buildCFileName(buildOutputName(sourcePath, output, "browser"), "browser").c_str());
  return status;
}

int runDebugBuild(const std::string &sourcePath, const std::string &exe, quib2::SyntaxMode mode,
                  std::string &error) {
  return build(sourcePath, exe, "debug", "", mode, &error);
}

namespace {

// A private folder "/tmp/quib_show_" + stem + "_XXXXXX", created exclusively
// and readable by its owner only, so that no other user can plant or swap
// the C file, the executable or the compiler's messages. Removed on
// destruction unless kept. Made on first need: a program the cache already
// holds runs without one.
struct TempBuildDir {
  // A folder name holds at most 255 bytes; the stem only helps a person
  // tell the folders apart, so a long one is cut.
  static constexpr size_t kMaxStem = 200;
  std::string stem, dir;
  bool keep = false;
  explicit TempBuildDir(const std::string &stem) : stem(stem.substr(0, kMaxStem)) {}
  // False when the folder cannot be made.
  bool make() {
    if (dir.empty()) {
      std::string tmpl = "/tmp/quib_show_" + stem + "_XXXXXX";
      if (mkdtemp(tmpl.data())) dir = tmpl;
    }
    return !dir.empty();
  }
  std::string file(const char *name) const { return dir + "/" + name; }
  ~TempBuildDir() {
    if (dir.empty()) return;
    for (const char *name : {"program.c", "program.o", "program.bin"}) unlink(file(name).c_str());
    if (keep) return;
    unlink(file("cc.err").c_str());
    rmdir(dir.c_str());
  }
};

// One way to build SHOW's executable: the compiler and its flags, and the
// items the link adds after the C file.
struct BuildWay {
  std::vector<std::string> cc, items;
  // When cc's own steps fail, whether cc itself tries again: not for a way
  // that fails by design on units it cannot read (the next way reads them).
  bool retryByDriver = true;
};

// Builds `out` from the C file one way: by cc's own steps when the cache
// folder keeps them, else (or when they fail) by cc itself, whose messages
// then say why.
bool buildOneWay(const BuildWay &way, const ShowCache &cache, const TempBuildDir &temp, const std::string &out) {
  const std::string cFile = temp.file("program.c"), errFile = temp.file("cc.err");
  std::optional<CcSteps> steps;
  if (cache.usable()) steps = ccSteps(cache.dir(), cache.scratchPath(), way.cc, way.items);
  if (steps && runCcSteps(*steps, cFile, temp.file("program.o"), out, errFile)) return true;
  if (steps && !way.retryByDriver) return false;
  std::vector<std::string> argv = way.cc;
  argv.insert(argv.end(), {"-o", out, cFile});
  argv.insert(argv.end(), way.items.begin(), way.items.end());
  Spawned compiled = spawnProgram(argv, nullptr, false, false, &errFile);
  return compiled.started && compiled.status == 0;
}

// Compiles SHOW's unit with `cc` (its output and files still to come): 0
// with `exe` set, 1 when the temporary folder could not be written, -1 when
// the C compiler failed (its messages in the folder's cc.err).
int compileForShow(const quib::BuildResult &result, const std::vector<std::string> &cc, ShowCache &cache,
                   TempBuildDir &temp, std::string &exe) {
  if (!temp.make()) return 1;
  BuildWay whole{cc, {}};
  for (const std::string &lib : result.linkLibs) whole.items.push_back(linkItem(lib));
  std::vector<BuildWay> ways;
  // A unit of the runtime's core alone reads only the core's declarations
  // and links its bodies, compiled once; the whole unit is the way left.
  std::optional<RuntimeSplit> split;
  if (cache.usable())
    split = runtimeSplit(cache.dir(), cache.scratchPath(), result.cText, cc, cache.toolchain(), findRuntimeInclude());
  if (split) {
    BuildWay lean = whole;
    auto runtimeInclude = std::find(lean.cc.begin(), lean.cc.end(), "-I" + findRuntimeInclude());
    lean.cc.insert(runtimeInclude, "-I" + split->includeDir);
    lean.items.insert(lean.items.begin(), split->object);
    // Fastest: the C library declarations of the runtime's own small set in
    // place of the system's headers, whose reading is most of what is left
    // of cc's work on a small unit. A unit that needs anything more fails
    // at once (nothing is declared implicitly) and takes the way after.
    // (The stream names and FILE's tag are the GNU C library's.)
#ifdef __GLIBC__
    BuildWay leanest = lean;
    auto splitInclude = std::find(leanest.cc.begin(), leanest.cc.end(), "-I" + split->includeDir);
    leanest.cc.insert(splitInclude, {"-nostdinc", "-I" + findRuntimeInclude() + "/" + kLeanLibcFolder,
                                     "-Werror=implicit-function-declaration", "-Werror=implicit-int"});
    leanest.retryByDriver = false;
    ways.push_back(leanest);
#endif
    ways.push_back(lean);
  }
  ways.push_back(whole);
  auto compile = [&](const std::string &out) {
    if (!writeFile(temp.file("program.c"), result.cText)) return 1;
    for (const BuildWay &way : ways)
      if (buildOneWay(way, cache, temp, out)) return 0;
    return -1;
  };
  if (cache.usable()) {
    std::string out = cache.scratchPath();
    int made = compile(out);
    if (made == 0 && !(exe = cache.keep(out)).empty()) return 0;
    unlink(out.c_str());
    // A failed compile fails again below; a cache folder that would not
    // keep the executable must not be what fails the program.
    if (made != 0) return made;
  }
  exe = temp.file("program.bin");
  return compile(exe);
}

}  // namespace

namespace {

// TEST has no fallback when the C compile fails: the compiler's own words
// (their head: a broken unit can give thousands of lines) are the cause.
int sayCompileFailure(const std::string &errFile) {
  constexpr size_t kShown = 8192;
  std::string messages = readFile(errFile);
  if (messages.size() > kShown) messages = messages.substr(0, kShown) + "\n  … (cut)\n";
  if (!messages.empty() && messages.back() != '\n') messages += '\n';
  say("Error: the C compile failed:\n" + messages);
  return -1;
}

// The program run with its two streams watched on the way through: every
// runtime error of the runtime's begins a line of standard error with these
// words, and a failed check (conversational or syntax v2) a line of standard
// output with one of the others.
Spawned runWatched(const std::string &exe, TempRun &report) {
  LineStartWatch runtimeError("Runtime error");
  LineStartWatch checks[] = {LineStartWatch("MAKE SURE failed on line "), LineStartWatch("assert failed on line ")};
  Spawned run = spawnProgramWatched({exe}, [&](Stream stream, std::string_view chunk) {
    if (stream == Stream::Err) return runtimeError.feed(chunk);
    for (LineStartWatch &check : checks) check.feed(chunk);
  });
  report.ran = run.started;
  report.programStatus = run.status;
  report.programSignal = run.signal;
  report.runtimeError = runtimeError.seen();
  report.checkFailed = checks[0].seen() || checks[1].seen();
  return run;
}

// The temporary build and its run, under a relay that passes a stopping
// signal to the compiler or the program.
int buildAndRun(const std::string &sourcePath, TempBuildDir &temp, const SignalRelay &relay, TempRun *report) {
  quib::BuildResult result;
  std::string error;
  if (int failed = loadAndCompile(sourcePath, "native", result, gSyntaxMode, &error)) {
    if (failed != 1) return result.secretRefused ? -2 : -1;
    if (report) report->loadError = error;
    return 1;
  }

  // The executable lives for this one run: no debug information (nobody
  // attaches a debugger to it), and no shell between quib and its programs.
  std::vector<std::string> cc = {"cc", "-O2", "-pipe", "-std=gnu11", "-I" + findRuntimeInclude()};
  // Linking is a third of a small program's compile, and gold links a small
  // executable in about a third of the default linker's work. The executable
  // is thrown away after the run, so only speed matters; BUILD keeps the
  // system's default linker for the files people keep.
  // (the C compiler driver also looks for its linkers on PATH)
  if (!findExecutable("ld.gold").empty()) cc.push_back("-fuse-ld=gold");
  for (const std::string &define : featureDefineArgs(result.linkLibs)) cc.push_back(define);
  ShowCache cache(result.cText, cc, findRuntimeInclude());

  std::string exe = cache.built();
  if (exe.empty()) {
    int made = compileForShow(result, cc, cache, temp, exe);
    // Stopped while compiling: nothing more runs, Play included.
    if (relay.caught()) return 1;
    if (made == 1) {
      say("Error: could not write temp Build output\n");
      if (report) report->loadError = "Error: could not write temp Build output";
      return 1;
    }
    if (made != 0 && report) return sayCompileFailure(temp.file("cc.err"));
    if (made != 0) {
      say("Build (SHOW) compile failed — falling back to Play VM\n");
      // The name is unique per run, so say where the compiler's messages are.
      say("  C compiler messages: " + temp.file("cc.err") + "\n");
      temp.keep = true;
      return -1;
    }
  }
  say("SHOW via Build (native, no GC)\n");
  for (const std::string &path : result.imports) say("  imported " + path + "\n");
  // A signal to quib now goes on to the program, which ends as it does on
  // that signal (a server drains); quib waits for it, then cleans up.
  Spawned run = report ? runWatched(exe, *report) : spawnProgram({exe});
  return !run.started || run.status != 0 ? 3 : 0;
}

}  // namespace

void LineStartWatch::feed(std::string_view chunk) {
  for (char c : chunk) {
    if (c == '\n') {
      matched_ = 0;
      atStart_ = true;
      continue;
    }
    if (!atStart_ || seen_) continue;
    if (c != head_[matched_]) {
      atStart_ = false;
      continue;
    }
    seen_ = ++matched_ == head_.size();
  }
}

int runViaBuildTemp(const std::string &sourcePath, TempRun *report) {
  SignalRelay relay;
  int status;
  {
    TempBuildDir temp(basenameNoExt(sourcePath));
    status = buildAndRun(sourcePath, temp, relay, report);
  }
  // Stopped before the program could run: the folder is gone, and quib ends
  // as the signal asked.
  if (relay.caught() && status == 1) relay.endAsCaught();
  return status;
}

}  // namespace quib::cli
