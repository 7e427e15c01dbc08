// Each command's operands and options, checked before anything runs.
#include <sys/stat.h>

#include <cstdio>
#include <functional>

#include "commands.h"
#include "driver_support.h"
#include "quib/dap.h"
#include "quib/frontend.h"
#include "quib/lsp.h"
#include "pkg.h"
#include "quib2/migrate.h"
#include "runners.h"

namespace quib::cli {

namespace {

void say(const std::string &text) { std::fwrite(text.data(), 1, text.size(), stderr); }

int usageLine(const Args &args, const char *line) {
  say("Usage: " + args[0] + line + "\n");
  return 1;
}

// A source that MIGRATE or FMT reads as it is (no lowering): false when it
// cannot be read, the reason said.
bool readSourceOrSay(const std::string &path, std::string &text) {
  std::string why;
  if (readSourceFile(path, text, why)) return true;
  say("Error: cannot read " + path + why + "\n");
  return false;
}

// One option of a command: its spelling, whether it consumes the next entry,
// and what it does with it (false: refused, the message already written).
struct Option {
  const char *spelling;
  bool takesValue;
  std::function<bool(const std::string &value)> apply;
};

// What follows an unknown option that reads as a file's name (a source, or
// a file that is there): how to name such a file, since every entry that
// begins with '-' is taken for an option.
std::string fileNamedAsOption(const std::string &entry, const std::string *operand) {
  if (!operand || entry.empty() || entry[0] != '-') return "";
  struct stat st;
  if (!quib2::isV2Path(entry) && ::lstat(entry.c_str(), &st) != 0) return "";
  return " — to name a file that begins with '-', write ./" + entry;
}

// Reads args[from..] left to right; a later occurrence overrides an earlier
// one. With `operand`, the one entry that is not an option (and does not
// begin with '-') is the command's file, wherever it stands among the
// options; an empty `operand` afterwards means none was given. Any other
// entry is refused with "Unknown <command> option: <entry>", a value-taking
// option standing last with "Error: <command> option <entry> needs a value".
bool readOptions(const Args &args, size_t from, const std::vector<Option> &options, const char *command,
                 std::string *operand = nullptr) {
  for (size_t i = from; i < args.size(); i++) {
    const Option *match = nullptr;
    for (const Option &o : options)
      if (args[i] == o.spelling) match = &o;
    if (!match && operand && operand->empty() && !args[i].empty() && args[i][0] != '-') {
      *operand = args[i];
      continue;
    }
    if (!match && args[i].empty()) {
      // Most often a variable of a script that was never set.
      say(std::string("Error: ") + command + " got an empty argument\n");
      return false;
    }
    if (!match) {
      say(std::string("Unknown ") + command + " option: " + args[i] + fileNamedAsOption(args[i], operand) + "\n");
      return false;
    }
    if (match->takesValue && i + 1 >= args.size()) {
      say(std::string("Error: ") + command + " option " + args[i] + " needs a value\n");
      return false;
    }
    std::string value = match->takesValue ? args[++i] : "";
    if (!match->apply(value)) return false;
  }
  return true;
}

Option setText(const char *spelling, std::string &into) {
  return {spelling, true, [&into](const std::string &v) {
            into = v;
            return true;
          }};
}

Option setFlag(const char *spelling, bool &into) {
  return {spelling, false, [&into](const std::string &) {
            into = true;
            return true;
          }};
}

// SHOW, PLAY, BUILD, PUBLISH WEB and TEST take ".quib" and ".qb" sources.
bool sourceFileOk(const std::string &path) {
  if (quib2::isV2Path(path)) return true;
  say("Error: input must be a .quib or .qb file\n");
  return false;
}

// MIGRATE and the bare-file form take ".quib" only.
bool isQuibFileName(const std::string &path) {
  return path.size() > 4 && path.compare(path.size() - 5, 5, ".quib") == 0;
}

bool endsWith(const std::string &text, const std::string &tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// The syntax of a file under the command line's --syntax; without one, by
// the language server's rule: a ".qb" name is syntax v2, any other file is
// as quib2::syntaxOfText finds its text (`hasStatement` then tells whether it
// has a statement line, `v2Reads` whether syntax v2 reads it).
quib2::SyntaxMode syntaxByRule(const std::string &path, const std::string &text, bool *hasStatement = nullptr,
                               bool *v2Reads = nullptr) {
  if (gSyntaxMode != quib2::ByFileName) return gSyntaxMode;
  if (endsWith(path, ".qb")) return quib2::V2;
  return quib2::syntaxOfText(text, hasStatement, v2Reads);
}

}  // namespace

namespace {

// SHOW's options and file from args[from..]; the bare-file form reads them
// from its first entry.
int showFrom(const Args &args, size_t from) {
  bool forcePlay = false;
  std::string path;
  if (!readOptions(args, from, {setFlag("--vm", forcePlay), setFlag("-vm", forcePlay)}, "SHOW", &path)) return 1;
  if (path.empty()) {
    printUsage(args[0].c_str());
    return 1;
  }
  if (!sourceFileOk(path)) return 1;
  return runPlay(path, forcePlay);
}

}  // namespace

int cmdShow(const Args &args) {
  if (args.size() < 3) {
    printUsage(args[0].c_str());
    return 1;
  }
  return showFrom(args, 2);
}

int cmdBuild(const Args &args) {
  if (args.size() < 3) {
    printUsage(args[0].c_str());
    return 1;
  }
  std::string output, target = "native";
  Option targetOption{"-target", true, [&target](const std::string &v) {
                        target = quib::text::toLower(v);
                        if (target == "native" || target == "wasm" || target == "browser" || target == "debug")
                          return true;
                        say("Error: -target must be native, wasm, browser, or debug\n");
                        return false;
                      }};
  std::string path;
  if (!readOptions(args, 2, {setText("-o", output), targetOption}, "BUILD", &path)) return 1;
  if (path.empty()) {
    printUsage(args[0].c_str());
    return 1;
  }
  if (!sourceFileOk(path)) return 1;
  return runBuild(path, output, target, "");
}

int cmdPublish(const Args &args) {
  const char *usage = " PUBLISH WEB <file.quib> [-o dist/app] [--tailwind input.css]";
  if (args.size() < 3 || upper(args[2]) != "WEB") {
    // The word that is not WEB is named before the usage text.
    if (args.size() >= 3 && !args[2].empty() && args[2][0] == '-')
      say("Unknown PUBLISH option: " + args[2] + "\n");
    else if (args.size() >= 3)
      say("Error: unknown PUBLISH target '" + args[2] + "' — PUBLISH publishes WEB\n");
    usageLine(args, usage);
    say("  (For packages: quib PKG publish <name>)\n");
    return 1;
  }
  std::string output = "dist/app", tailwind, path;
  if (!readOptions(args, 3, {setText("-o", output), setText("--tailwind", tailwind)}, "PUBLISH WEB", &path))
    return 1;
  if (path.empty()) return usageLine(args, usage);
  if (!sourceFileOk(path)) return 1;
  // Tailwind would find a missing input only after the page was built.
  if (!tailwind.empty() && !fileReadable(tailwind)) {
    say("Error: cannot read the --tailwind input " + tailwind + unreadableNote(tailwind) + "\n");
    return 1;
  }
  size_t cut = output.find_last_of("/\\");
  if (cut != std::string::npos && cut > 0 &&
      runSystem("mkdir -p " + shellQuote(output.substr(0, cut)), "mkdir PUBLISH WEB out dir") != 0)
    return 1;
  std::vector<std::string> fonts;
  if (int r = runPublishBuild(path, output, tailwind, fonts)) return r;
  say("PUBLISH WEB ok — ship:\n  " + output + ".html\n  " + output + ".wasm\n");
  if (!tailwind.empty()) say("  " + output + ".css\n");
  for (const std::string &font : fonts) say("  " + font + "\n");
  return 0;
}

namespace {

// What stopped a TEST run that did not pass, for its last line. Only a
// program that ran can fail a check: a runtime error, an exit status of the
// program's own choosing or a signal is named as what it is.
std::string testFailureCause(const TempRun &run, bool v2) {
  if (!run.loadError.empty()) {
    std::string cause = run.loadError.substr(0, run.loadError.find('\n'));
    if (cause.rfind("Error: ", 0) == 0) cause.erase(0, 7);
    return "no check ran — " + cause;
  }
  // The status in brackets is quib's own, not the program's.
  const std::string quibStatus = " (exit 1)";
  if (!run.ran) return "the program could not be started" + quibStatus;
  if (run.runtimeError) return "stopped on a runtime error" + quibStatus;
  if (run.programSignal) return "the program was ended by signal " + std::to_string(run.programSignal) + quibStatus;
  // A failing check writes its line, then ends the program with status 1;
  // a program may end with 1 of its own accord.
  if (run.programStatus == 1 && run.checkFailed) return (v2 ? "assert failed" : "MAKE SURE failed") + quibStatus;
  return "the program ended with status " + std::to_string(run.programStatus) + quibStatus;
}

}  // namespace

int cmdTest(const Args &args) {
  if (args.size() < 3) return usageLine(args, " TEST <file.quib>");
  std::string path;
  if (!readOptions(args, 2, {}, "TEST", &path)) return 1;
  if (path.empty()) return usageLine(args, " TEST <file.quib>");
  if (!sourceFileOk(path)) return 1;
  // The lines speak the words of the file's syntax.
  const bool v2 = quib2::wantsV2(path, gSyntaxMode);
  say(v2 ? "TEST via Build (test \"…\" { … } / assert)\n" : "TEST via Build (MAKE SURE / TEST … END TEST)\n");
  TempRun run;
  int r = runViaBuildTemp(path, &run);
  if (r == 0) {
    say("All tests passed\n");
    return 0;
  }
  if (r < 0) {
    say("TEST: Build failed — fix errors above\n");
    return 2;
  }
  say("TEST: " + testFailureCause(run, v2) + "\n");
  return 1;
}

int cmdMigrate(const Args &args) {
  if (args.size() < 3) return usageLine(args, " MIGRATE <file.quib> [-o out.qb]");
  std::string output, path;
  if (!readOptions(args, 2, {setText("-o", output)}, "MIGRATE", &path)) return 1;
  if (path.empty()) return usageLine(args, " MIGRATE <file.quib> [-o out.qb]");
  if (!isQuibFileName(path)) {
    say("Error: MIGRATE input must be a .quib file\n");
    return 1;
  }
  // Migration reads conversational text as it is: no syntax v2 lowering.
  std::string text;
  if (!readSourceOrSay(path, text)) return 1;
  // The check that every migrated line lowers reads the standard library's
  // result types, as the lowering of SHOW and BUILD does.
  quib2::MigrateResult result = quib2::migrateSource(text, findStdlib());
  if (!result.ok) {
    std::string where = result.line ? " at line " + std::to_string(result.line) : "";
    say("MIGRATE error" + where + ": " + result.error + "\n");
    return 2;
  }
  std::string count = std::to_string(result.todoCount);
  if (output.empty()) {
    std::fwrite(result.text.data(), 1, result.text.size(), stdout);
    std::fflush(stdout);
    if (result.todoCount > 0) say("MIGRATE: " + count + " TODO(migrate) marker(s)\n");
  } else {
    if (!writeFile(output, result.text)) {
      say("Error: cannot write " + output + "\n");
      return 1;
    }
    say("Wrote " + output + (result.todoCount > 0 ? " (" + count + " TODO(migrate))" : "") + "\n");
  }
  return result.todoCount > 0 ? 3 : 0;
}

int cmdIr(const Args &args) {
  if (args.size() < 3) return usageLine(args, " IR <file.quib>");
  std::string path;
  if (!readOptions(args, 2, {}, "IR", &path)) return 1;
  if (path.empty()) return usageLine(args, " IR <file.quib>");
  warmHeapForBuild(path, gSyntaxMode);
  bool loaded = false;
  std::string text = loadQuibSource(path, loaded);
  if (!loaded) return 1;
  quib::BuildOptions options = makeBuildOptions(path, "native");
  // Errors on the lines of a syntax v2 source speak v2.
  options.syntaxMode = quib2::wantsV2(path, gSyntaxMode) ? quib2::V2 : quib2::Conversational;
  quib::BuildResult result = quib::analyzeQuibBuild(text, options);
  const std::string error = result.ok ? "" : result.error + "\n" + buildErrorNotes(result.error, path);
  if (!result.ok && result.irSummary.empty()) {
    say(error);
    return 2;
  }
  std::fwrite(result.irSummary.data(), 1, result.irSummary.size(), stdout);
  if (!result.expandedText.empty()) {
    // Beside the working directory, whatever folder the source is in, and
    // named after it: x.qb and x.quib side by side keep their own summaries.
    const bool v2Name = path.size() > 3 && path.compare(path.size() - 3, 3, ".qb") == 0;
    std::string irFile = basenameNoExt(path) + (v2Name ? ".qb.ir.txt" : ".quib.ir.txt");
    if (writeFile(irFile, {result.irSummary, "\n--- expanded ---\n", result.expandedText}))
      say("Wrote " + irFile + "\n");
  }
  // What went wrong comes last, after what could still be written.
  say(error);
  return result.ok ? 0 : 2;
}

// The editor services get the options of a native build of the directory ".".
int cmdLsp(const Args &args) {
  if (!readOptions(args, 2, {}, "LSP")) return 1;
  return quib::runLspStdio(makeBuildOptions(".", "native"));
}

// The adapter's launches build as BUILD -target debug does: the same
// lowering, runtime headers and standard library. Without --syntax the
// program's syntax is picked by the language server's rule, so a
// conversational .quib is not lowered as syntax v2.
int cmdDap(const Args &args) {
  if (!readOptions(args, 2, {}, "DAP")) return 1;
  quib::DapConfig config;
  config.build = [](const std::string &source, const std::string &exe, std::string &error) {
    return runDebugBuild(source, exe, syntaxByRule(source, readFile(source)), error);
  };
  return quib::runDapStdio(config);
}

int cmdDebug(const Args &args) {
  const char *usage = " DEBUG <file.quib> [-o bin] [--break file:line|line] [--batch] [--inspect]";
  if (args.size() < 3) return usageLine(args, usage);
  std::string output, breakpoint, path;
  bool batch = false, inspect = false;
  if (!readOptions(args, 2,
                   {setText("-o", output), setText("--output", output), setText("--break", breakpoint),
                    setText("-b", breakpoint), setFlag("--batch", batch), setFlag("--inspect", inspect)},
                   "DEBUG", &path))
    return 1;
  if (path.empty()) return usageLine(args, usage);
  return runDebug(path, output, breakpoint, batch, inspect);
}

int cmdFmt(const Args &args) {
  if (args.size() < 3) return usageLine(args, " FMT -e <expr> | FMT <file.quib>");
  if (args[2] == "-e" || args[2] == "--expr") {
    if (args.size() < 4) return usageLine(args, " FMT -e <expr>");
    std::string expression = args[3];
    for (size_t i = 4; i < args.size(); i++) expression += " " + args[i];
    // A phrase cut short is no expression: echoing it would say it is one.
    if (const std::string why = quib::exprCutShort(expression); !why.empty()) {
      say("Error: cannot format '" + expression + "': " + why + "\n");
      return 1;
    }
    std::string out = quib::formatExpr(expression) + "\n";
    std::fwrite(out.data(), 1, out.size(), stdout);
    return 0;
  }
  // FMT writes conversational text: a syntax v2 file (by its name, or a text
  // syntax v2 reads and the conversational parser does not) would come out
  // mangled, so it is refused unless --syntax=1 says it is conversational.
  // A text neither syntax reads is formatted as conversational lines.
  std::string path;
  if (!readOptions(args, 2, {}, "FMT", &path)) return 1;
  if (path.empty()) return usageLine(args, " FMT -e <expr> | FMT <file.quib>");
  std::string text;
  if (!readSourceOrSay(path, text)) return 1;
  // A file without a statement (empty, comments only) formats the same in
  // both syntaxes, unless its name or --syntax=2 makes it syntax v2.
  bool hasStatement = true, v2Reads = true;
  const bool byText = gSyntaxMode == quib2::ByFileName && !endsWith(path, ".qb");
  if (syntaxByRule(path, text, &hasStatement, &v2Reads) == quib2::V2 && hasStatement && (!byText || v2Reads)) {
    say("Error: " + path + " is syntax v2; FMT formats conversational text only (--syntax=1 formats it as such)\n");
    return 1;
  }
  const quib::CheckedFormat f = quib::formatQuibChecked(text);
  if (!f.ok) {
    say("Error: " + path + ": " + f.error + "\n");
    return 1;
  }
  std::fwrite(f.text.data(), 1, f.text.size(), stdout);
  return 0;
}

int cmdPkg(const Args &args) { return runPackageCommand(args); }

int cmdBareFile(const Args &args) {
  if (!isQuibFileName(args[1])) {
    say("Error: unknown command '" + args[1] + "'\n");
    printUsage(args[0].c_str());
    return 1;
  }
  return showFrom(args, 1);
}

}  // namespace quib::cli
