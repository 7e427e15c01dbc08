// Stops are always shown on a .quib/.qb line: a stop inside the generated C
// (helpers, the program's set-up and tail, reactive callbacks) is stepped on
// or finished until it reaches one, and a frame without a source line is
// shown at its caller's line.
#include "dap_debugger.h"

#include "dap_lines.h"
#include "dap_names.h"
#include "dap_values.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace quib::dap {

namespace {

// Steps taken to leave generated code before a stop is shown as it is. The
// set-up at the top of main and a program's tail are a few dozen lines.
constexpr int kMaxHops = 400;
// Of those, the steps taken inside a called function before it is finished.
constexpr int kNextHops = 8;

// Locals of the generated C that are not the program's.
bool isInternalName(const std::string &name) {
  static const char *const kInternal[] = {"argc", "argv", "arena", "arena_storage"};
  for (const char *n : kInternal)
    if (name == n) return true;
  return name.rfind("_quib", 0) == 0 || name.rfind("quib_", 0) == 0;
}

bool endsWith(const std::string &text, const char *tail) {
  std::string t(tail);
  return text.size() >= t.size() && text.compare(text.size() - t.size(), t.size(), t) == 0;
}

int toInt(const std::string &text) {
  if (text.empty() || text.size() > 9) return 0;
  for (char c : text)
    if (c < '0' || c > '9') return 0;
  return std::atoi(text.c_str());
}

std::string frameFile(const nlohmann::json &frame) {
  std::string full = miText(frame, "fullname");
  return full.empty() ? miText(frame, "file") : full;
}

std::string baseName(const std::string &path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool readSource(const std::string &path, std::string &text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

// One file by two names (the client's and the one the build gave gdb).
bool sameFile(const std::string &a, const std::string &b) {
  if (a == b) return true;
  char *ra = realpath(a.c_str(), nullptr);
  char *rb = realpath(b.c_str(), nullptr);
  const bool same = ra && rb && std::string(ra) == rb;
  std::free(ra);
  std::free(rb);
  return same;
}

std::string shellWord(const std::string &text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

}  // namespace

const std::vector<std::string> &skipGlobs() {
  static const std::vector<std::string> kSkip = {"*/quib_*.h", "*/ruvel.h", "*/tolvo.h", "*quib-generated.c"};
  return kSkip;
}

bool isSourcePath(const std::string &path) { return endsWith(path, ".quib") || endsWith(path, ".qb"); }

bool parseCells(const std::string &json, std::vector<Cell> &cells) {
  cells.clear();
  nlohmann::json doc = nlohmann::json::parse(json, nullptr, false);
  if (!doc.is_object()) return false;
  auto list = doc.find("cells");
  if (list == doc.end() || !list->is_array()) return false;
  for (const nlohmann::json &item : *list) {
    if (!item.is_object()) continue;
    Cell cell{miText(item, "name"), miText(item, "kind"), miText(item, "value"), {}};
    auto deps = item.find("deps");
    if (deps != item.end() && deps->is_array())
      for (const nlohmann::json &dep : *deps) {
        std::string name = miText(dep, "name");
        if (!name.empty()) cell.deps.push_back(name);
      }
    if (!cell.name.empty()) cells.push_back(std::move(cell));
  }
  return true;
}

std::string cellLine(const Cell &cell) {
  std::string line = cell.name + " = " + cell.value;
  if (cell.deps.empty()) return line;
  line += "  deps\u2192[";
  for (size_t i = 0; i < cell.deps.size(); i++) line += (i ? ", " : "") + cell.deps[i];
  return line + "]";
}

void Debugger::note(const std::string &text) {
  // The log is for a person; a runaway program must not grow it without end.
  if (transcript_.size() < (size_t(4) << 20)) transcript_ += text;
}

bool Debugger::start(const std::string &gdbPath, const std::string &exe, const std::string &outputFile,
                     std::string &error) {
  transcript_.clear();
  how_.clear();
  refused_ = false;
  if (!gdb_.start(gdbPath, exe, error)) return false;
  note("gdb " + exe + "\n");
  // A call into the program (the snapshot, the output set-up) that faults
  // is unwound, leaving the program where it was stopped.
  static const char *const kSetup[] = {"-gdb-set pagination off", "-gdb-set confirm off",
                                       "-gdb-set print elements 0", "-gdb-set width 0",
                                       "-gdb-set unwindonsignal on", "-gdb-set non-stop on"};
  for (const char *command : kSetup) gdb_.command(command);
  std::string registers = outputFile + ".regs.xml";
  if (writePlainRegisterDescription(registers)) gdb_.console("set tdesc filename " + registers);
  for (const std::string &glob : skipGlobs()) gdb_.console("skip -gfi " + glob);
  // The program's output goes to a file of our own, so gdb's replies stay
  // whole and the program never reads gdb's commands.
  gdb_.console("set args >" + shellWord(outputFile) + " </dev/null 2>&1");
  return true;
}

int Debugger::insertBreakpoint(const std::string &file, int line, int &placed, std::string &placedFile) {
  // An explicit location: the file name is one quoted argument, never parsed.
  MiReply reply = gdb_.command("-break-insert --source " + miQuote(file) + " --line " + std::to_string(line));
  placed = 0;
  placedFile.clear();
  auto bkpt = reply.results.find("bkpt");
  if (reply.cls != "done" || bkpt == reply.results.end()) return 0;
  placed = toInt(miText(*bkpt, "line"));
  placedFile = frameFile(*bkpt);
  // A line whose code lies at several addresses: its locations name it.
  auto locations = bkpt->find("locations");
  if (placed == 0 && locations != bkpt->end() && locations->is_array())
    for (const nlohmann::json &at : *locations) {
      int where = toInt(miText(at, "line"));
      if (where > 0 && (placed == 0 || where < placed)) placed = where;
      if (placedFile.empty()) placedFile = frameFile(at);
    }
  const int number = toInt(miText(*bkpt, "number"));
  if (placed == 0 && number > 0) gdb_.command("-break-delete " + std::to_string(number));
  return placed > 0 ? number : 0;
}

int Debugger::breakAtLine(const std::string &file, int line, int &placed, std::string *why) {
  placed = 0;
  // Where the line stands in its file: a routine, a struct, the top level.
  std::string text;
  const bool readable = readSource(file, text);
  const std::vector<Body> bodies = readable ? sourceBodies(file, text) : std::vector<Body>();
  const Body *home = bodyAt(bodies, line);
  const std::string at = baseName(file) + ":" + std::to_string(line);
  auto refuse = [&](const std::string &message) {
    note("break " + file + ":" + std::to_string(line) + " refused: " + message + "\n");
    if (why) *why = message;
    return 0;
  };
  const std::string none =
      home && !home->runs
          ? "line " + std::to_string(line) + " of " + baseName(file) + " is in " + home->kind + " " + home->name +
                ", which has no code to stop on"
          : "no line from " + at + (home ? " to the end of " + home->name : " on at the program's top level") +
                " has code to stop on";
  // gdb takes the next line with code, wherever it is. A routine's header
  // line it places in the routine's set-up, which is generated code: the
  // routine's first line with code is looked for below it. A line with code
  // in a routine below the line (that the line's own does not run) is gone
  // past. Each try starts further down, so the lines of the file bound them.
  const int lines = readable ? int(std::count(text.begin(), text.end(), '\n')) + 1 : 64;
  for (int from = line; from <= line + lines;) {
    int p = 0;
    std::string placedFile;
    const int number = insertBreakpoint(file, from, p, placedFile);
    if (number == 0) return refuse(none);
    const bool inFile = placedFile.empty() || sameFile(placedFile, file);
    const Body *there = readable ? bodyAt(bodies, p) : home;
    if (inFile && p >= from && there == home) {
      placed = p;
      userBreakpoints_.insert(number);
      note("break " + file + ":" + std::to_string(line) + " -> line " + std::to_string(placed) + "\n");
      return number;
    }
    gdb_.command("-break-delete " + std::to_string(number));
    if (!inFile) {
      from++;
    } else if (p >= from && there && there->begin > line && there->end < INT_MAX &&
               (!home || (there->begin > home->begin && there->end <= home->end))) {
      from = there->end + 1;
    } else {
      break;
    }
  }
  return refuse(none);
}

void Debugger::deleteBreakpoint(int number) {
  if (number <= 0) return;
  gdb_.command("-break-delete " + std::to_string(number));
  userBreakpoints_.erase(number);
}

std::vector<SourceFrame> Debugger::rawFrames(int thread) {
  std::vector<SourceFrame> out;
  MiReply reply = gdb_.command("-stack-list-frames" + on(thread));
  auto stack = reply.results.find("stack");
  if (stack == reply.results.end() || !stack->is_array()) return out;
  for (const nlohmann::json &frame : *stack) {
    SourceFrame f;
    f.level = toInt(miText(frame, "level"));
    f.cFunction = miText(frame, "func");
    f.function = unit_.shownName(f.cFunction);
    f.file = frameFile(frame);
    f.line = toInt(miText(frame, "line"));
    if (!isSourcePath(f.file)) {
      f.file.clear();
      f.line = 0;
    }
    out.push_back(std::move(f));
  }
  return out;
}

std::vector<SourceFrame> Debugger::frames(int thread) {
  std::vector<SourceFrame> out;
  for (SourceFrame &f : rawFrames(thread))
    if (!f.file.empty()) out.push_back(std::move(f));
  return out;
}

SourceStop Debugger::stopFrom(const nlohmann::json &stopped) {
  SourceStop s;
  s.reason = miText(stopped, "reason");
  if (s.reason.rfind("exited", 0) == 0) {
    s.exited = true;
    // gdb writes the status in octal ("exit-code=\"03\"").
    s.exitCode = static_cast<int>(std::strtol(miText(stopped, "exit-code").c_str(), nullptr, 8));
    if (s.reason == "exited-signalled") s.exitCode = 128;
    note("program exited (" + s.reason + ", status " + std::to_string(s.exitCode) + ")\n");
    return s;
  }
  s.stopped = true;
  s.breakpoint = toInt(miText(stopped, "bkptno"));
  s.thread = toInt(miText(stopped, "thread-id"));
  if (s.thread == 0) s.thread = thread_;
  std::vector<SourceFrame> all = rawFrames(s.thread);
  for (size_t i = 0; i < all.size(); i++)
    if (!all[i].file.empty()) {
      s.function = all[i].function;
      s.file = all[i].file;
      s.line = all[i].line;
      s.depth = static_cast<int>(all.size() - 1 - i);
      break;
    }
  if (s.file.empty() && !all.empty()) s.function = all[0].function;
  return s;
}

bool Debugger::send(const std::string &mi) {
  MiReply reply = gdb_.command(mi);
  if (reply.cls == "running") return true;
  refused_ = true;
  refusedStop_ = SourceStop{};
  if (!reply.answered) {
    note("gdb ended\n");
    return false;
  }
  note("gdb: " + miText(reply.results, "msg") + "\n");
  // A refused command leaves the program where it was.
  if (wasStopped_) {
    refusedStop_ = stopFrom(nlohmann::json::object());
    refusedStop_.reason = "error";
  }
  return false;
}

void Debugger::begin(const std::string &how, int thread) {
  if (thread > 0) thread_ = thread;
  begin(how);
}

bool Debugger::otherStop(SourceStop &stop) {
  if (others_.empty() && !executing()) {
    nlohmann::json stopped;
    if (gdb_.nextStop(stopped, false)) others_.push_back(stopFrom(stopped));
  }
  if (others_.empty()) return false;
  stop = others_.front();
  others_.erase(others_.begin());
  // While an execution moves a thread, that thread stays the one it acts on.
  if (stop.stopped && stop.thread > 0 && !executing()) thread_ = stop.thread;
  note("stopped (" + stop.reason + ") in thread " + std::to_string(stop.thread) + "\n");
  return true;
}

void Debugger::begin(const std::string &how) {
  how_ = how;
  hop_ = 0;
  interrupted_ = refused_ = false;
  note(how + "\n");
  starting_ = how == "entry" || how == "run";
  wasStopped_ = !starting_;
  entered_.clear();
  startDepth_ = how == "next" || how == "step" || how == "finish" ? rawFrames(thread_).size() : 0;
  if (how == "step") armStepIn();
  if (starting_) gdb_.command("-break-insert -t main");
  send(starting_ ? "-exec-run" : "-exec-" + how + on(thread_));
}

void Debugger::armStepIn() {
  std::vector<SourceFrame> top = frames(thread_);
  if (top.empty()) return;
  // gdb's step goes over a function whose first line past its set-up is
  // generated code, and never into a WHEN block the runtime calls back.
  for (const std::string &name : unit_.callsAt(top[0].file, top[0].line)) {
    MiReply reply = gdb_.command("-break-insert -t -p " + std::to_string(thread_ > 0 ? thread_ : 1) + " " + miQuote(name));
    auto bkpt = reply.results.find("bkpt");
    if (reply.cls == "done" && bkpt != reply.results.end()) stepIn_.push_back({toInt(miText(*bkpt, "number")), name});
  }
}

void Debugger::disarmStepIn() {
  for (const auto &[number, name] : stepIn_) gdb_.command("-break-delete " + std::to_string(number));
  stepIn_.clear();
  // (gone already when it was hit)
  if (firstLine_ > 0) gdb_.command("-break-delete " + std::to_string(firstLine_));
  firstLine_ = 0;
}

void Debugger::interrupt(int thread) {
  if (!executing()) return;
  if (thread > 0) thread_ = thread;
  interrupted_ = true;
  note("interrupt\n");
  // The thread that was set going; when it has gone, every thread.
  if (gdb_.command("-exec-interrupt" + on(thread_)).cls != "done") gdb_.command("-exec-interrupt --all");
}

bool Debugger::settled(SourceStop &s) {
  if (starting_) {
    starting_ = false;
    if (s.stopped && !interrupted_) {
      // At main, before the program's own code: from here on its output
      // leaves it line by line (a file or a pipe is otherwise written in
      // blocks, seen only when the program ends).
      gdb_.command("-data-evaluate-expression" + on(s.thread) + " " +
                   miQuote("(int)setvbuf((void*)stdout, (char*)0, 1, 0)"));
      if (how_ == "run") {
        how_ = "continue";
        wasStopped_ = true;
        send("-exec-continue" + on(s.thread));
        return false;
      }
    }
  }
  // A step that reached what its line runs through one of its breakpoints:
  // on from there to the function's first line, as any step in.
  bool reached = false;
  for (const auto &[number, name] : stepIn_)
    if (s.stopped && s.breakpoint == number && s.reason == "breakpoint-hit") {
      reached = true;
      entered_ = name;
    }
  if (!s.stopped || interrupted_ || hop_ >= kMaxHops) return true;
  std::vector<SourceFrame> all = rawFrames(s.thread);
  if (all.empty() || !all[0].file.empty()) return true;
  bool anySource = false;
  for (const SourceFrame &f : all) anySource = anySource || !f.file.empty();
  if (!anySource && all.size() < startDepth_) {
    // A step past the end of the program's code on this thread (a route
    // handler returned to the server's worker loop): the thread runs on to
    // the next line of the program it reaches, or waits for its next request.
    how_ = "continue";
    left_ = true;
    send("-exec-continue" + on(s.thread));
    return false;
  }
  bool stepping = reached || s.reason == "end-stepping-range" || s.reason == "function-finished" || how_ == "entry";
  if (!stepping) return true;  // a signal or a breakpoint elsewhere: shown at the caller's line
  // Just gone into one of the program's functions (or WHEN blocks), in the
  // set-up of its locals, which takes a line of generated code for each:
  // on to its first line, however many there are.
  std::string firstFile;
  int firstLine = 0;
  if (hop_ == 0 && firstLine_ == 0 && (reached || (how_ == "step" && all.size() > startDepth_)) &&
      unit_.firstLine(all[0].cFunction, firstFile, firstLine)) {
    MiReply reply = gdb_.command("-break-insert -t -p " + std::to_string(s.thread > 0 ? s.thread : 1) + " --source " +
                                 miQuote(firstFile) + " --line " + std::to_string(firstLine));
    auto bkpt = reply.results.find("bkpt");
    if (reply.cls == "done" && bkpt != reply.results.end()) {
      firstLine_ = toInt(miText(*bkpt, "number"));
      hop_++;
      thread_ = s.thread;
      send("-exec-continue" + on(s.thread));
      return false;
    }
  }
  // Stepping on reaches the function's first source line (a program's
  // function starts with a line or two of generated set-up) or, from a
  // generated helper, the caller's next line. A long helper is finished
  // instead, back to the calling source line.
  bool sourceAbove = false;
  for (size_t i = 1; i < all.size(); i++) sourceAbove = sourceAbove || !all[i].file.empty();
  bool finish = sourceAbove && hop_ >= kNextHops;
  hop_++;
  thread_ = s.thread;
  send((finish ? "-exec-finish" : "-exec-next") + on(s.thread));
  return false;
}

bool Debugger::advance(SourceStop &stop, bool wait) {
  if (!executing()) return false;
  SourceStop s;
  if (refused_) {
    refused_ = false;
    s = refusedStop_;
  } else {
    nlohmann::json stopped;
    if (!gdb_.nextStop(stopped, wait)) {
      if (!gdb_.ended()) return false;
      note("gdb ended\n");
    } else {
      s = stopFrom(stopped);
      // Another thread at one of the program's breakpoints: shown apart,
      // the execution under way goes on.
      bool ours = false;
      for (const auto &[number, name] : stepIn_) ours = ours || s.breakpoint == number;
      if (!starting_ && s.stopped && s.thread > 0 && s.thread != thread_ && !ours) {
        others_.push_back(s);
        return false;
      }
    }
  }
  if (!settled(s)) return false;
  disarmStepIn();
  // A stop at one of the step's own breakpoints ends the step: it is no
  // breakpoint of the user's.
  if (s.reason == "breakpoint-hit" && !userBreakpoints_.count(s.breakpoint)) s.reason = "end-stepping-range";
  s.entered = entered_.empty() ? "" : unit_.shownName(entered_);
  how_.clear();
  if (s.stopped && s.thread > 0) thread_ = s.thread;
  if (s.stopped)
    note("stopped (" + s.reason + ") in " + s.function + " (" + s.file + ":" + std::to_string(s.line) + ")\n");
  stop = s;
  return true;
}

SourceStop Debugger::execute(const std::string &how) {
  begin(how);
  SourceStop s;
  while (!advance(s, true)) {
  }
  return s;
}

namespace {

// The memory of a stopped frame, read through gdb; nothing of the program runs.
class FrameReader : public MemoryReader {
 public:
  FrameReader(Gdb &gdb, std::string where) : gdb_(gdb), where_(std::move(where)) {}
  bool value(const std::string &cExpression, std::string &text) override {
    MiReply reply = gdb_.command("-data-evaluate-expression" + where_ + miQuote(cExpression));
    if (reply.cls != "done") return false;
    text = miText(reply.results, "value");
    return true;
  }
  bool bytes(std::uint64_t address, std::size_t count, std::string &out) override {
    out.clear();
    if (count == 0) return true;
    MiReply reply =
        gdb_.command("-data-read-memory-bytes" + where_ + std::to_string(address) + " " + std::to_string(count));
    auto memory = reply.results.find("memory");
    if (reply.cls != "done" || memory == reply.results.end() || !memory->is_array() || memory->empty()) return false;
    const nlohmann::json &block = memory->front();
    std::string hex = miText(block, "contents");
    if (std::strtoull(miText(block, "begin").c_str(), nullptr, 16) != address || hex.size() != 2 * count) return false;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
      int hi = hexDigit(hex[i]), lo = hexDigit(hex[i + 1]);
      if (hi < 0 || lo < 0) return false;
      out += static_cast<char>(hi * 16 + lo);
    }
    return true;
  }

 private:
  static int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }
  Gdb &gdb_;
  std::string where_;
};

}  // namespace

std::string Debugger::where(int thread, int level) {
  return on(thread) + " --frame " + std::to_string(level) + " ";
}

bool Debugger::evaluate(int thread, int level, const std::string &expression, std::string &value) {
  // Asked in the program's names, read in the unit's: "time" is the
  // program's variable (time_ in C), never the C library's function.
  const std::string c = cExpression(expression);
  const std::string at = where(thread, level);
  // Its type first: whatis does not run the expression, so a call in it
  // runs once, below.
  MiReply type = gdb_.command("-interpreter-exec" + at + "console " + miQuote("whatis " + c));
  std::string cType;
  size_t said = type.console.find("type = ");
  if (type.cls == "done" && said != std::string::npos) {
    size_t end = type.console.find('\n', said);
    cType = type.console.substr(said + 7, end == std::string::npos ? std::string::npos : end - said - 7);
  }
  // A variable or a field of the program that is an int is a flag; what C
  // computes (a comparison, a sum) is a number.
  const bool place = namesAPlace(c);
  if (!cType.empty() && rendered(cType, unit_.shapes(), place)) {
    std::string from = c;
    if (place) {
      // A place that cannot be read (a field of nil) is gdb's refusal.
      MiReply read = gdb_.command("-data-evaluate-expression" + at + miQuote(c));
      if (read.cls != "done") {
        value = programMessage(miText(read.results, "msg"));
        return false;
      }
    } else {
      // Kept in gdb and read from there: the expression does not run again.
      MiReply kept = gdb_.command("-data-evaluate-expression" + at + miQuote("$quib_value = (" + c + ")"));
      if (kept.cls != "done") {
        value = programMessage(miText(kept.results, "msg"));
        return false;
      }
      from = "$quib_value";
    }
    FrameReader reader(gdb_, at);
    value = showValue(reader, unit_.shapes(), from, cType, place);
    return true;
  }
  MiReply reply = gdb_.command("-data-evaluate-expression" + at + miQuote(c));
  value = miText(reply.results, reply.cls == "done" ? "value" : "msg");
  value = reply.cls == "done" ? programText(value) : programMessage(value);
  return reply.cls == "done";
}

std::string Debugger::functionFile(const std::string &cName) {
  MiReply reply = gdb_.command("-symbol-info-functions --name " + miQuote("^" + cName + "$"));
  auto symbols = reply.results.find("symbols");
  if (symbols == reply.results.end() || !symbols->is_object()) return "";
  auto debug = symbols->find("debug");
  if (debug == symbols->end() || !debug->is_array()) return "";
  for (const nlohmann::json &file : *debug) {
    std::string path = frameFile(file);
    if (!path.empty()) return path;
  }
  return "";
}

std::vector<Variable> Debugger::locals(int thread, int level) {
  std::vector<Variable> out;
  MiReply reply = gdb_.command("-stack-list-variables" + on(thread) + " --frame " + std::to_string(level) +
                               " --simple-values");
  auto vars = reply.results.find("variables");
  if (vars == reply.results.end() || !vars->is_array()) return out;
  FrameReader reader(gdb_, where(thread, level));
  for (const nlohmann::json &v : *vars) {
    std::string name = miText(v, "name");
    if (name.empty() || isInternalName(name)) continue;
    // A variable of the program that is an int is a flag.
    std::string type = miText(v, "type");
    std::string value;
    if (rendered(type, unit_.shapes(), true)) {
      value = showValue(reader, unit_.shapes(), name, type, true);
    } else {
      if (v.contains("value")) value = miText(v, "value");
      else reader.value(name, value);
      value = programText(value);
    }
    out.push_back({programName(name), value});
  }
  return out;
}

std::vector<Thread> Debugger::threads() {
  std::vector<Thread> out;
  MiReply reply = gdb_.command("-thread-info");
  auto list = reply.results.find("threads");
  if (list == reply.results.end() || !list->is_array()) return out;
  for (const nlohmann::json &t : *list) {
    int id = toInt(miText(t, "id"));
    if (id <= 0) continue;
    // The main thread, and the others by their number and where they stand.
    std::string name = id == 1 ? "main" : "thread " + std::to_string(id);
    auto frame = t.find("frame");
    if (id != 1 && frame != t.end() && frame->is_object() && !miText(*frame, "func").empty())
      name += " (" + unit_.shownName(miText(*frame, "func")) + ")";
    out.push_back({id, name});
  }
  return out;
}

std::string Debugger::snapshot() {
  // The unit's own accessor first; the runtime's, on the unit's graph, next.
  static const char *const kInspect[] = {"quib_debug_rx_inspect()", "quib_rx_inspect_cstr(_quib_rx)"};
  for (const char *expr : kInspect) {
    MiReply reply = gdb_.command("-interpreter-exec" + on(thread_) + " console " +
                                 miQuote(std::string("printf \"%s\\n\", ") + expr));
    size_t at = reply.console.find("{\"cells\":");
    if (reply.cls != "done" || at == std::string::npos) continue;
    size_t end = reply.console.find('\n', at);
    return reply.console.substr(at, end == std::string::npos ? std::string::npos : end - at);
  }
  return "";
}

}  // namespace quib::dap
