#pragma once
// Running a program with each argument passed on its own: no shell ever reads
// a name, path or URL, so none of them can change what runs.

#include <csignal>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace quib::cli {

struct Spawned {
  bool started = false;  // false: the program could not be run at all
  int status = -1;       // its exit status; 128 + N when signal N ended it
  int signal = 0;        // N when signal N ended it, else 0
  std::string out;       // its standard output, when it was captured
};

// Runs argv[0] (looked up on PATH) with argv. `input`, when given, is written
// to its standard input; `captureOut` keeps its standard output (else it goes
// to ours); the input is written whole before any output is read, which
// fits programs that answer at the end (sha256sum, tar -t). `quietErr` sends its standard error to /dev/null,
// `errFile` (when given) to that file, created or emptied, readable by its owner only.
Spawned spawnProgram(const std::vector<std::string> &argv, const std::string *input = nullptr,
                     bool captureOut = false, bool quietErr = false, const std::string *errFile = nullptr);

// Runs argv[0] as spawnProgram does, its standard output and standard error
// passed on to ours unchanged as they come, and each chunk also handed to
// `watch` with the stream it came on. The wait ends when the program has,
// even while a process it started still holds one of the streams open.
enum class Stream { Out, Err };
using StreamWatch = std::function<void(Stream, std::string_view)>;
Spawned spawnProgramWatched(const std::vector<std::string> &argv, const StreamWatch &watch);

// Runs the stages as one pipeline: each one's standard output goes into the
// next one's standard input, the last one's to ours, every standard error to
// `errFd`. True when every stage ran and ended with status 0. A relayed
// signal goes to the first stage; the others end when their input does.
bool runPipeline(const std::vector<std::vector<std::string>> &stages, int errFd);

// Streams a child's standard input: `feed` is called once and hands the
// writer piece after piece; a false from either ends the input early. The
// input is written whole before any output is read, as above.
using InputWriter = std::function<bool(std::string_view)>;
using InputFeed = std::function<bool(const InputWriter &write)>;
Spawned spawnProgramFed(const std::vector<std::string> &argv, const InputFeed &feed, bool captureOut = false,
                        bool quietErr = false);

// While one is alive, SIGTERM, SIGINT and SIGHUP no longer end quib at once:
// each is passed on to the program spawnProgram is running (SIGHUP as
// SIGTERM, so a server drains as it does on SIGTERM), and remembered. The
// caller then cleans up (its folders, its partial results) and calls
// endAsCaught() to end as the signal asked. A signal the terminal sent to
// the whole foreground group already reached the program and is not sent
// twice. One relay at a time; the one before is restored on destruction.
// With `debugger` set the program is an interactive debugger: a ^C from the
// terminal is its own (it stops the debugged program, or the line typed) and
// is neither passed on nor kept; any other of the three asks it to end, as
// SIGTERM, which ends what it debugs too.
class SignalRelay {
 public:
  explicit SignalRelay(bool debugger = false);
  ~SignalRelay();
  SignalRelay(const SignalRelay &) = delete;
  SignalRelay &operator=(const SignalRelay &) = delete;
  // The signal that came (0 for none).
  int caught() const;
  // When a signal came: its default action, then the signal itself (so the
  // shell sees quib ended by it). Returns only when none came.
  void endAsCaught() const;
  // Readable once a signal has come: a wait on a child that is not
  // spawnProgram's (a debugger driven over pipes) can end on it too. -1 when
  // no pipe could be made.
  int caughtFd() const { return wake_[0]; }

 private:
  struct sigaction before_[3];
  int wake_[2] = {-1, -1};
};

}  // namespace quib::cli
