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
  // BUILD -target debug does; 0 when it succeeded. Messages go to standard
  // error. Without it no launch can succeed.
  std::function<int(const std::string &source, const std::string &exe)> build;
};

// Serves one client until "disconnect", "terminate" or the end of input;
// every gdb it started has been ended and reaped when it returns 0.
int runDapSession(std::istream &in, std::ostream &out, const DapConfig &config);
int runDapStdio(const DapConfig &config);

}  // namespace quib
