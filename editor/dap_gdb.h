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
// left out of `results`.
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
  nlohmann::json stopped;    // the *stopped record of an execution command (null when none)
  std::string stopReason;    // its "reason" ("" when none)
};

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

  // One command, its reply read up to the prompt after its result record.
  MiReply command(const std::string &mi);
  // An execution command (-exec-run, -exec-next, ...): its reply, then the
  // *stopped record that ends the run, read up to the prompt after it.
  MiReply execute(const std::string &mi);
  // A console command through -interpreter-exec; its quoted text cannot
  // become a second command.
  MiReply console(const std::string &cli) { return command("-interpreter-exec console " + miQuote(cli)); }

  // Ends gdb (and the program it runs) and reaps it; safe to call twice.
  void stop();

 private:
  bool readLine(std::string &line);  // false at end of output
  MiReply send(const std::string &mi, bool waitStop);
  void closePipes();

  int toGdb_ = -1;
  int fromGdb_ = -1;
  pid_t pid_ = -1;
  long nextToken_ = 1;
  std::string buffered_;
};

// The first of /usr/bin/gdb and /usr/local/bin/gdb that we may execute, else
// "gdb" (looked up on PATH when started).
std::string findGdb();

}  // namespace quib::dap
