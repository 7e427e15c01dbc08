#pragma once
// A debug session on a program's debug build: breakpoints on .quib/.qb
// lines, running and stepping that always end on a source line (or the
// program's end), the stack, locals and the reactive cells. The debug
// adapter and the DEBUG command both stand on it.

#include <set>
#include <string>
#include <vector>

#include "dap_gdb.h"
#include "dap_unit.h"

namespace quib::dap {

struct SourceStop {
  bool stopped = false;   // the program is stopped inside gdb
  bool exited = false;    // the program has ended
  int exitCode = 0;       // its exit status when it ended
  std::string reason;     // gdb's stop reason
  std::string function;   // function of the shown frame
  std::string file;       // .quib/.qb file of the shown frame ("" when none)
  int line = 0;           // its line (0 when none)
  int depth = 0;          // frames between the shown frame and the outermost
  int thread = 0;         // gdb's number of the thread that stopped (0: none)
  int breakpoint = 0;     // gdb's number of the breakpoint it hit (0: none)
  // A step went into a function or WHEN block the line runs (it may have
  // come back out when that has no line of the program).
  std::string entered;
};

struct SourceFrame {
  int level = 0;          // gdb's frame level
  std::string function;
  std::string cFunction;  // the C function gdb names
  std::string file;       // "" for a frame without a source line
  int line = 0;
};

struct Thread {
  int id = 0;             // gdb's number for it
  std::string name;
};

struct Variable {
  std::string name, value;
};

struct Cell {
  std::string name, kind, value;
  std::vector<std::string> deps;
};

// File globs of the runtime headers and the generated helpers, which
// stepping never enters (gdb "skip -gfi" patterns).
const std::vector<std::string> &skipGlobs();

// gdb 13 cannot write the registers back on a processor with AMX tiles
// ("Couldn't write extended state status"), so every call of a function of
// the program (the reactive snapshot) fails there. On such a machine this
// writes, to `path`, a register description without the extended state,
// which makes gdb use the plain register calls, and returns true; elsewhere
// (or when the file cannot be written) it returns false and gdb keeps its own.
bool writePlainRegisterDescription(const std::string &path);

// True for a .quib or .qb path (the generated C file and the runtime headers
// are not source).
bool isSourcePath(const std::string &path);

// Reads a reactive snapshot ({"cells":[{"name","kind","value","deps"}]}).
// False when it is not one.
bool parseCells(const std::string &json, std::vector<Cell> &cells);

// "name = value  deps→[a, b]" for each cell.
std::string cellLine(const Cell &cell);

class Debugger {
 public:
  // Starts gdb on `exe`; the program will write its output, line by line,
  // to `outputFile` (a file or a FIFO) and read nothing. The build names its
  // sources by absolute paths, so gdb needs no source folders.
  bool start(const std::string &gdbPath, const std::string &exe, const std::string &outputFile,
             std::string &error);
  bool alive() const { return gdb_.alive(); }
  // The debug build's C unit: frames are named as the program names them,
  // and a step goes into every function and WHEN block its line runs.
  void setUnit(Unit unit) { unit_ = std::move(unit); }
  void stop() { gdb_.stop(); }
  // See Gdb: readable when gdb has written; the descriptor that ends waits.
  int outputFd() const { return gdb_.outputFd(); }
  void setAbortFd(int fd) { gdb_.setAbortFd(fd); }

  // A breakpoint on a line: gdb's number for it, 0 when it cannot stand
  // there (why in `why`). `placed` is the line it stops on: a line without
  // code moves to the next line with code of the same routine (or of the
  // top level), never back and never into another routine; a line of a
  // struct's declaration has none.
  int breakAtLine(const std::string &file, int line, int &placed, std::string *why = nullptr);
  void deleteBreakpoint(int number);

  // Starts an execution: "entry" (the program from its start to its first
  // source line), "run" (from its start on to a breakpoint), "continue",
  // "next", "step" or "finish". The program's standard output is made line
  // buffered before its own code runs.
  void begin(const std::string &how);
  // The same on the thread `thread` (0: the thread of the last stop).
  void begin(const std::string &how, int thread);
  bool executing() const { return !how_.empty(); }
  // Something gdb wrote waits to be read by `advance` or `otherStop`.
  bool hasPending() const { return !others_.empty() || (executing() && refused_) || gdb_.hasPending(); }
  // A stop that is not the end of the execution under way: another thread
  // at a breakpoint (a second request's handler) while one is stopped or
  // stepping. Each is shown on its own, at once.
  bool otherStop(SourceStop &stop);
  // The execution left the program's frames (a step past a route handler's
  // end) and lets the thread run on to its next source line: true once
  // after that happened.
  bool takeLeft() {
    bool left = left_;
    left_ = false;
    return left;
  }
  // Moves the execution under way on with what gdb has written (waiting for
  // it when `wait`). True when it has ended, with the stop to show in
  // `stop`: a source line, the program's end, or gdb's end.
  bool advance(SourceStop &stop, bool wait);
  // Stops the execution under way where it is (the stop `advance` gives).
  void interrupt(int thread = 0);

  // Whole executions, waited for (DEBUG).
  SourceStop runToFirstLine() { return execute("entry"); }
  SourceStop run() { return execute("run"); }
  // "continue", "next", "step" or "finish".
  SourceStop resume(const std::string &how) { return execute(how); }

  // gdb runs the program's threads apart (non-stop): a thread that stops
  // (a route handler on a server's worker) leaves the others running, and
  // what follows acts on the thread of the last stop unless told another.
  int thread() const { return thread_; }
  std::vector<Thread> threads();
  std::vector<SourceFrame> frames() { return frames(thread_); }
  std::vector<SourceFrame> frames(int thread);  // source frames only, innermost first
  std::vector<Variable> locals(int thread, int level);  // the program's own variables of a frame
  // An expression in the program's names in a frame (a local's name, a
  // field); false with gdb's message in `value` when gdb refuses it.
  bool evaluate(int thread, int level, const std::string &expression, std::string &value);
  // The file gdb places the start of a function in (its C name): a .quib/.qb
  // file for a function a step can go into; "" for one without lines.
  std::string functionFile(const std::string &cName);
  // The reactive graph's snapshot line; "" when the program has none.
  std::string snapshot();
  // (of the thread of the last stop)
  // Every exchange in a readable form, for DEBUG's log.
  const std::string &transcript() const { return transcript_; }

 private:
  SourceStop execute(const std::string &how);
  // gdb's own breakpoint on file:line: its number (0 when refused), the
  // line it placed it on and the file of that place.
  int insertBreakpoint(const std::string &file, int line, int &placed, std::string &placedFile);
  // Sends an execution command; false (with `refused_` set to the stop the
  // program stays at) when gdb does not run it.
  bool send(const std::string &mi);
  SourceStop stopFrom(const nlohmann::json &stopped);
  // The next step of bringing a stop to a source line: true when `s` is to
  // be shown, false when a further step was sent.
  bool settled(SourceStop &s);
  std::vector<SourceFrame> rawFrames(int thread);
  // " --thread T --frame L ": the frame an expression is read in.
  static std::string where(int thread, int level);
  // " --thread T": what an MI command acts on.
  static std::string on(int thread) { return " --thread " + std::to_string(thread > 0 ? thread : 1); }
  void note(const std::string &text);
  // Before a step: a breakpoint of this thread on everything the line runs.
  void armStepIn();
  void disarmStepIn();

  Gdb gdb_;
  std::string transcript_;
  std::string how_;           // the execution under way; "" when none
  bool starting_ = false;     // it waits for the stop at main, before the program's own code
  bool interrupted_ = false;  // an interrupt ends it where it stops
  int hop_ = 0;               // steps taken so far to reach a source line
  bool refused_ = false;      // gdb did not run the last command: `refusedStop_` is the result
  SourceStop refusedStop_;
  bool wasStopped_ = false;   // the program was stopped when the execution began
  int thread_ = 1;            // the thread of the last stop, which executions move
  Unit unit_;
  // The step's breakpoints (gdb's number, the function's C name), and the
  // function the step reached through one of them.
  std::vector<std::pair<int, std::string>> stepIn_;
  std::string entered_;
  int firstLine_ = 0;  // the step's breakpoint on the first line of the body it entered
  // The breakpoints the program's user set: a stop at any other is the end
  // of a step, never a breakpoint of theirs.
  std::set<int> userBreakpoints_;
  std::vector<SourceStop> others_;  // stops of other threads, not yet shown
  bool left_ = false;
  // Frames of the thread when its step began: a step that ends with fewer,
  // none of them the program's, has left the program.
  std::size_t startDepth_ = 0;
};

}  // namespace quib::dap
