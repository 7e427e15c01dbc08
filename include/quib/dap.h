#pragma once
// The debug adapter: the Debug Adapter Protocol on standard input and
// output, over gdb and a debug build of the program.

#include <functional>
#include <istream>
#include <ostream>
#include <string>

namespace quib {

struct DapConfig {
  // gdb to run; empty: /usr/bin/gdb, /usr/local/bin/gdb, then "gdb" on PATH.
  std::string gdbPath;
  // Builds `source` into the executable `exe` with debug information, the way
  // BUILD -target debug does; 0 when it succeeded, else with the build's
  // first error line in `error`. Messages go to standard error. Without it
  // no launch can succeed.
  std::function<int(const std::string &source, const std::string &exe, std::string &error)> build;
  // A descriptor that becomes readable when the adapter must end at once:
  // the program and gdb are ended as on "disconnect". -1: none.
  int stopFd = -1;
};

// Serves one client until "disconnect", "terminate", the end of input or
// `stopFd`, answering requests while the program runs; every gdb it started
// has been ended and reaped, with its program, when it returns 0.
int runDapSession(std::istream &in, std::ostream &out, const DapConfig &config);
// The same on standard input and output; SIGTERM and SIGHUP end it the way
// `stopFd` does.
int runDapStdio(const DapConfig &config);

}  // namespace quib
