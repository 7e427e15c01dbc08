// DEBUG: a debug build, then gdb — at the terminal, or driven through its
// machine interface to check breaking, stepping and the reactive cells of
// whatever program it is given.
#include <dirent.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "dap_debugger.h"
#include "dap_names.h"
#include "driver_support.h"
#include "quib2/syntax.h"
#include "runners.h"
#include "spawn.h"

namespace quib::cli {

namespace {

using dap::Cell;
using dap::Debugger;
using dap::SourceStop;

// Steps a scripted run takes at most while it looks for a call into one of
// the program's functions, or walks the program to read its cells.
constexpr int kMaxWalk = 2000;

void say(const std::string &text) { std::fwrite(text.data(), 1, text.size(), stderr); }

std::string baseName(const std::string &path) {
  size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string findGdbForDebug() {
  for (const char *path : {"/usr/bin/gdb", "/usr/local/bin/gdb"})
    if (access(path, X_OK) == 0) return path;
  if (runShell("command -v gdb >/dev/null 2>&1") == 0) return "gdb";
  return "";
}

// The executable's folder when DEBUG picks the place: private, created
// exclusively, and removed after the run.
struct DebugDir {
  std::string dir, exe;
  explicit DebugDir(const std::string &stem) {
    std::string tmpl = "/tmp/quib_debug_XXXXXX";
    if (!mkdtemp(tmpl.data())) return;
    dir = tmpl;
    exe = dir + "/" + (stem.empty() ? std::string("program") : stem.substr(0, 200));
  }
  ~DebugDir() { remove(); }
  void remove() {
    if (dir.empty()) return;
    for (const char *tail : {"", ".quib.c", ".out", ".out.regs.xml", ".regs.xml"}) unlink((exe + tail).c_str());
    rmdir(dir.c_str());
    dir.clear();
  }
};

// "file:line", or a bare line of the source; 0 when it names no line.
int splitLocation(const std::string &source, const std::string &where, std::string &file) {
  size_t colon = where.rfind(':');
  file = colon == std::string::npos ? source : where.substr(0, colon);
  std::string line = colon == std::string::npos ? where : where.substr(colon + 1);
  if (line.empty() || line.size() > 9 || line.find_first_not_of("0123456789") != std::string::npos) return 0;
  return std::atoi(line.c_str());
}

std::string at(const SourceStop &s) {
  if (s.exited) return "(program ended, status " + std::to_string(s.exitCode) + ")";
  if (!s.stopped) return "(gdb ended)";
  if (s.file.empty()) return "in " + s.function + " (no source line)";
  return baseName(s.file) + ":" + std::to_string(s.line) + " in " + s.function;
}

// A scripted run: its log (what stdout shows) and whether its checks passed.
struct Run {
  std::string log;
  bool ok = true;
  void mark(const std::string &line) { log += line + "\n"; }
  void fail(const std::string &why) {
    ok = false;
    log += "FAILED: " + why + "\n";
  }
};

// The stop is somewhere a person can look: a .quib/.qb line, or the end.
bool onSource(const SourceStop &s) { return s.exited || (s.stopped && !s.file.empty()); }

// Reaches the first stop: the given location, or the program's first line.
SourceStop firstStop(Debugger &dbg, const std::string &source, const std::string &where, Run &run) {
  if (where.empty()) return dbg.runToFirstLine();
  std::string file;
  int line = splitLocation(source, where, file);
  int placed = 0;
  std::string why;
  if (line <= 0 || dbg.breakAtLine(file, line, placed, &why) == 0) {
    run.fail("no code at " + where + (why.empty() ? "" : ": " + why));
    return {};
  }
  return dbg.run();
}

void checkBatch(Debugger &dbg, const std::string &source, const std::string &where, const dap::Unit &unit,
                Run &run) {
  SourceStop s = firstStop(dbg, source, where, run);
  if (!run.ok) return;
  if (!s.stopped || s.file.empty()) return run.fail("the program did not stop on a source line " + at(s));
  run.mark("QUIB_DBG_BREAK hit " + at(s));
  for (const char *label : {"QUIB_DBG_NEXT1", "QUIB_DBG_NEXT2"}) {
    if (s.exited) break;
    SourceStop next = dbg.resume("next");
    if (!onSource(next)) return run.fail(std::string(label) + " stopped off the source " + at(next));
    s = next;
    run.mark(std::string(label) + " ok " + at(s));
  }
  const SourceStop start = s;
  // Step until a step goes into one of the program's functions. A line
  // that calls one must be stepped into: a step that goes over a call gdb
  // cannot enter fails, one whose call did not run (a condition skipped it)
  // walks on.
  int base = s.depth;
  for (int i = 0; i < kMaxWalk && s.stopped && s.depth <= base; i++) {
    SourceStop from = s;
    s = dbg.resume("step");
    if (!onSource(s)) return run.fail("QUIB_DBG_STEP stopped off the source " + at(s));
    if (s.stopped && s.depth > base) break;
    // The line ran a function or a WHEN block, and the step came back
    // without a line of it to stop on.
    if (!s.entered.empty())
      return run.fail("QUIB_DBG_STEP could not go into " + s.entered + ", which " + at(from) +
                      " runs: it has no line of the program to stop on; the step stopped " + at(s));
    for (const std::string &callee : unit.callsAt(from.file, from.line)) {
      std::string file = dbg.functionFile(callee);
      if (dap::isSourcePath(file)) continue;
      return run.fail("QUIB_DBG_STEP could not go into " + unit.shownName(callee) + ", which " + at(from) +
                      " calls: " +
                      (file.empty() ? std::string("it has no line of the program")
                                    : "gdb places its start in " + baseName(file)) +
                      "; the step stopped " + at(s));
    }
    if (s.stopped && s.depth < base) base = s.depth;
  }
  if (!s.stopped) {
    // Said plainly: there was no call to step into.
    run.mark(start.stopped ? "QUIB_DBG_STEP ok: no line from " + at(start) +
                                 " to the program's end calls a function of the program"
                           : "QUIB_DBG_STEP ok: the program ended before the step " + at(start));
    run.mark("QUIB_DBG_FINISH ok (nothing to finish)");
    return;
  }
  if (s.depth <= base) return run.fail("QUIB_DBG_STEP never went into a function " + at(s));
  run.mark("QUIB_DBG_STEP ok into " + at(s));
  int inner = s.depth;
  SourceStop back = dbg.resume("finish");
  if (!onSource(back) || (back.stopped && back.depth >= inner))
    return run.fail("QUIB_DBG_FINISH did not return to the caller " + at(back));
  run.mark("QUIB_DBG_FINISH ok back in " + at(back));
}

// The reactive cells the program names, as its C unit registers them.
std::vector<std::string> namedCells(const std::string &cText) {
  std::vector<std::string> names;
  static const std::string kCall = "quib_rx_named(";
  for (size_t pos = cText.find(kCall); pos != std::string::npos; pos = cText.find(kCall, pos + 1)) {
    size_t eol = cText.find('\n', pos);
    size_t close = cText.rfind("\")", eol);
    size_t open = close == std::string::npos ? close : cText.rfind('"', close - 1);
    if (close == std::string::npos || open == std::string::npos || open < pos) continue;
    std::string name = cText.substr(open + 1, close - open - 1);
    bool seen = false;
    for (const std::string &n : names) seen = seen || n == name;
    if (!seen) names.push_back(name);
  }
  return names;
}

void checkInspect(Debugger &dbg, const std::string &source, const std::string &where, const std::string &cText,
                  Run &run) {
  SourceStop s = firstStop(dbg, source, where, run);
  if (!run.ok) return;
  if (!s.stopped) return run.fail("the program did not stop " + at(s));
  run.mark("QUIB_DBG_BREAK hit " + at(s));
  // Past the break line, then (without a break location) on to the
  // program's last line, so that every cell it makes exists.
  std::string snapshot = dbg.snapshot();
  for (int i = 0; i < kMaxWalk && s.stopped; i++) {
    s = dbg.resume("next");
    if (s.stopped) {
      std::string now = dbg.snapshot();
      if (!now.empty()) snapshot = now;
    }
    if (!where.empty()) break;
  }
  std::vector<std::string> named = namedCells(cText);
  if (snapshot.empty()) {
    if (named.empty()) return run.mark("QUIB_INSPECT (the program has no reactive cells)");
    return run.fail("no snapshot of the reactive cells");
  }
  run.mark("QUIB_INSPECT " + snapshot);
  std::vector<Cell> cells;
  if (!dap::parseCells(snapshot, cells)) return run.fail("the snapshot is not a list of cells");
  auto has = [&cells](const std::string &name) {
    for (const Cell &c : cells)
      if (c.name == name) return true;
    return false;
  };
  for (const Cell &cell : cells) {
    run.mark("  " + dap::cellLine(cell));
    if (cell.kind == "derived" && cell.deps.empty()) run.fail("derived cell " + cell.name + " shows no dependency");
    for (const std::string &dep : cell.deps)
      if (!has(dep)) run.fail("cell " + cell.name + " depends on " + dep + ", which the snapshot lacks");
  }
  // Walked to the end, every cell the program names must be there.
  if (where.empty())
    for (const std::string &name : named)
      if (!has(name)) run.fail("cell " + name + " is missing from the snapshot");
}

// Ends and reaps every child quib has: while gdb runs, quib is the
// subreaper of what it starts, so a program whose gdb was killed outright
// (and that gdb could not end) comes here instead of running on under init.
void endAdoptedChildren() {
  const pid_t self = getpid();
  DIR *proc = opendir("/proc");
  if (!proc) return;
  while (dirent *e = readdir(proc)) {
    const std::string name = e->d_name;
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = readFile("/proc/" + name + "/stat");
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    long parent = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %ld", &state, &parent) != 2 || parent != self) continue;
    const pid_t child = static_cast<pid_t>(std::atol(name.c_str()));
    kill(child, SIGKILL);
    while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  closedir(proc);
}

int interactive(const std::string &gdb, const std::string &exe, const std::string &source,
                const std::string &where) {
  std::string file;
  int line = where.empty() ? 1 : splitLocation(source, where, file);
  if (where.empty()) file = source;
  // gdb reads the location as command text: a quote or a control byte in
  // the name could end it early or start another command.
  bool plain = line > 0;
  for (unsigned char c : file) plain = plain && c >= 0x20 && c != 0x7f && c != '"';
  if (!plain) {
    say("Error: DEBUG cannot give gdb the break location " + (where.empty() ? file : where) + "\n");
    return 1;
  }
  std::string location = file + ":" + std::to_string(line);
  std::vector<std::string> argv = {gdb, "-q", "-ex", "set pagination off"};
  std::string registers = exe + ".regs.xml";
  if (dap::writePlainRegisterDescription(registers)) argv.insert(argv.end(), {"-ex", "set tdesc filename " + registers});
  for (const std::string &glob : dap::skipGlobs()) argv.insert(argv.end(), {"-ex", "skip -gfi " + glob});
  argv.insert(argv.end(), {"-ex", "break -source \"" + file + "\" -line " + std::to_string(line), "--args", exe});
  std::string shown;
  for (const std::string &a : argv) shown += (shown.empty() ? "" : " ") + shellQuote(a);
  say("DEBUG: " + shown + "\n");
  say("  break at " + location + " \u2014 next=over  step=into  finish=out\n");
  say("  inspect: p quib_debug_rx_inspect()\n");
  Spawned done = spawnProgram(argv);
  if (!done.started) {
    say("Error: gdb could not be started\n");
    return 3;
  }
  if (done.status != 0) {
    say("Error: gdb ended with status " + std::to_string(done.status) + "\n");
    return 3;
  }
  return 0;
}

// What a DEBUG run is asked for.
struct DebugRequest {
  std::string gdb, source, exe, output, where;
  bool inspect = false;
};

// --batch and --inspect: gdb driven over its machine interface. A signal
// that comes meanwhile ends every wait on gdb; the run then says nothing.
int scripted(const DebugRequest &req, const SignalRelay &relay) {
  // The program's own output goes beside the executable, out of gdb's way.
  const std::string programOut = req.output.empty() ? req.exe + ".out" : req.exe + ".program.out";
  Debugger dbg;
  dbg.setAbortFd(relay.caughtFd());
  std::string why;
  if (!dbg.start(req.gdb, req.exe, programOut, why)) {
    if (relay.caught()) return 0;
    say("Error: " + why + "\n");
    return 3;
  }
  Run run;
  const std::string cText = readFile(buildCFileName(req.exe, "debug"));
  dbg.setUnit(dap::Unit(cText));
  if (req.inspect)
    checkInspect(dbg, req.source, req.where, cText, run);
  else
    checkBatch(dbg, req.source, req.where, dap::Unit(cText), run);
  dbg.stop();
  if (relay.caught()) return 0;
  if (!req.output.empty()) {
    std::string logFile = req.exe + (req.inspect ? ".inspect.gdb.log" : ".gdb.log");
    writeFile(logFile, dbg.transcript() + run.log);
  }
  if (req.output.empty()) unlink(programOut.c_str());
  std::fwrite(run.log.data(), 1, run.log.size(), stdout);
  if (!run.ok) {
    say(req.inspect ? "DEBUG inspect failed\n" : "DEBUG batch failed\n");
    return 3;
  }
  std::fputs(req.inspect ? "debug_inspect_ok=1\n" : "debug_break_step_ok=1\n", stdout);
  return 0;
}

// The debug build, then gdb at the terminal or a scripted run. Told to stop
// meanwhile, the compiler or gdb ends (and with gdb the program), the
// folder goes, then quib ends as the signal asked. While gdb runs, quib is
// the subreaper of what it starts, so a program whose gdb was killed
// outright is ended here instead of running on under init.
int buildAndDebug(const DebugRequest &req, bool atTerminal, DebugDir &temp) {
  int status = 0;
  {
    SignalRelay relay(atTerminal);
    status = runBuild(req.source, req.exe, "debug", "");
    if (!status && !relay.caught()) {
      prctl(PR_SET_CHILD_SUBREAPER, 1);
      status = atTerminal ? interactive(req.gdb, req.exe, req.source, req.where) : scripted(req, relay);
      endAdoptedChildren();
      prctl(PR_SET_CHILD_SUBREAPER, 0);
    }
    if (relay.caught()) {
      temp.remove();
      relay.endAsCaught();
    }
  }
  return status;
}

}  // namespace

int runDebug(const std::string &sourcePath, const std::string &output, const std::string &where, bool batch,
             bool inspect) {
  if (!quib2::isV2Path(sourcePath)) {
    say("Error: DEBUG needs a .quib or .qb file\n");
    return 1;
  }
  std::string gdb = findGdbForDebug();
  if (gdb.empty()) {
    say("Error: gdb not found \u2014 install gdb for quib DEBUG\n");
    return 5;
  }
  // A syntax v2 error names the file as it was given, as every other command
  // names it, not by the absolute name the build below reads it under.
  bool loaded = true;
  loadQuibSource(sourcePath, loaded);
  if (!loaded) return 1;  // as the build below would
  // Built under its absolute name, the program's lines are found by gdb
  // wherever it runs.
  std::string source = sourcePath;
  if (char *real = realpath(sourcePath.c_str(), nullptr)) {
    source = real;
    free(real);
  }
  DebugDir temp(output.empty() ? basenameNoExt(source) : "");
  std::string exe = output.empty() ? temp.exe : output;
  if (exe.empty()) {
    say("Error: could not create a private folder for the debug build\n");
    return 1;
  }
  DebugRequest req{gdb, source, exe, output, where, inspect};
  return buildAndDebug(req, !batch && !inspect, temp);
}

}  // namespace quib::cli
