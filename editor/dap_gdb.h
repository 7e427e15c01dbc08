#pragma once
// One gdb child driven through its machine interface (MI). Every command
// carries a numeric token and its reply is the result record with that
// token, so a stray line (the start prompt, a late notification) can never
// shift the replies of later commands.

#include <sys/types.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace quib::dap {

// One line of MI output. `kind` is the record's first character: '^' result,
// '*' exec, '=' notify, '+' status, '~' console, '@' target, '&' log; 0 for a
// line that is none of these (the "(gdb)" prompt is `prompt`).
struct MiRecord {
  char kind = 0;
  bool prompt = false;
  long token = -1;           // -1: none
  std::string cls;           // "done", "running", "stopped", ...
  nlohmann::json results;    // object of the record's results (tuples as objects, lists as arrays)
  std::string text;          // decoded text of a stream record
};

// Parses one line (without its newline). Never fails: what cannot be read is
// left out of `results`. A bare tuple after a result (gdb's form for the
// locations of a breakpoint set at several addresses) is appended to that
// result's "locations" list.
MiRecord parseMiLine(const std::string &line);

// `text` as an MI C string: quoted, with backslash, quote and every control
// byte escaped, so that no byte of it can end the string or the command.
std::string miQuote(const std::string &text);

// A field of a results object as text ("" when missing or not text).
std::string miText(const nlohmann::json &results, const char *key);

struct MiReply {
  bool answered = false;     // a result record with our token arrived
  std::string cls;           // its class: "done", "running", "error", "exit"
  nlohmann::json results;    // its results
  std::string console;       // console and log stream text that came with it
};

// gdb runs in its asynchronous mode: an execution command is answered at
// once ("^running") and the "*stopped" record that ends the run comes later,
// while gdb goes on taking commands (breakpoints, an interrupt).
class Gdb {
 public:
  Gdb() = default;
  Gdb(const Gdb &) = delete;
  Gdb &operator=(const Gdb &) = delete;
  ~Gdb() { stop(); }

  // Starts `gdbPath` on `exe` and reads its start prompt. False (with the
  // child reaped and `error` set) when gdb could not be run.
  bool start(const std::string &gdbPath, const std::string &exe, std::string &error);
  bool alive() const { return pid_ > 0; }
  // Readable when gdb has written something (a stop, its end).
  int outputFd() const { return fromGdb_; }
  // A descriptor that, once readable, ends every wait for gdb as if gdb had
  // ended (the adapter's own end); -1 for none.
  void setAbortFd(int fd) { abortFd_ = fd; }

  // One command, its reply read up to the prompt after its result record.
  // Asynchronous records that come meanwhile are kept (a stop) or noted.
  MiReply command(const std::string &mi);
  // A console command through -interpreter-exec; its quoted text cannot
  // become a second command.
  MiReply console(const std::string &cli) { return command("-interpreter-exec console " + miQuote(cli)); }

  // The next "*stopped" record's results: what gdb has already written is
  // read, and with `wait` its output is waited for. False when no stop has
  // come (yet), or gdb has ended (`ended()`).
  bool nextStop(nlohmann::json &stopped, bool wait);
  // A stop or a whole line has been read but not yet taken.
  bool hasPending() const { return !stops_.empty() || buffered_.find('\n') != std::string::npos; }
  bool ended() const { return ended_; }
  // The program gdb runs (0 when none runs).
  pid_t inferiorPid() const { return inferior_; }

  // Ends the program and gdb, and reaps gdb; safe to call twice.
  void stop();

 private:
  bool readLine(std::string &line, bool wait);  // false: nothing (more) to read now, or the end
  void noteAsync(const MiRecord &rec);
  void closePipes();

  int toGdb_ = -1;
  int fromGdb_ = -1;
  int abortFd_ = -1;
  pid_t pid_ = -1;
  pid_t inferior_ = 0;
  bool ended_ = false;
  long nextToken_ = 1;
  std::string buffered_;
  std::vector<nlohmann::json> stops_;
};

// The first of /usr/bin/gdb and /usr/local/bin/gdb that we may execute, else
// "gdb" (looked up on PATH when started).
std::string findGdb();

}  // namespace quib::dap
