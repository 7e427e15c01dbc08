#pragma once
// Runs hand-assembled Play programs and captures what they print.

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "quib/play.h"

namespace quib_test {

struct RunResult {
  int status = -1;
  std::string out;
  std::string err;
};

// Assembles `program` into a fresh heap and runs it once; `stress` collects
// before every allocation while the VM runs.
inline RunResult runProgram(const std::string &program, bool stress) {
  quib::Heap heap(262144);
  heap.setStress(stress);
  quib::Assembly assembly = quib::assemble(program, heap);
  EXPECT_TRUE(assembly.ok) << assembly.error;
  RunResult r;
  if (!assembly.ok) return r;
  std::ostringstream out, err;
  quib::VM vm(heap);
  vm.setOutput(out, err);
  r.status = vm.interpret(assembly.chunk);
  r.out = out.str();
  r.err = err.str();
  return r;
}

// The first line of a runtime error report, without its line part:
// "Runtime error on line 4: Division by zero." gives "Division by zero.".
inline std::string errorMessage(const std::string &err) {
  size_t colon = err.find(": ");
  size_t end = err.find('\n');
  if (colon == std::string::npos || end == std::string::npos || colon > end) return err;
  return err.substr(colon + 2, end - colon - 2);
}

// A case of a table: a program, what it prints, and the runtime error
// message it ends with (empty when it ends normally).
struct ProgramCase {
  const char *name;
  std::string program;
  std::string out;
  std::string error;
};

// Runs every case, normal or under stress, and checks status, output and error.
inline void runCases(const std::vector<ProgramCase> &cases, bool stress, const std::string &prelude = "") {
  for (const ProgramCase &c : cases) {
    SCOPED_TRACE(c.name);
    RunResult r = runProgram(prelude + "\n" + c.program, stress);
    EXPECT_EQ(r.out, c.out);
    if (c.error.empty()) {
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_EQ(r.status, 2);
      EXPECT_EQ(errorMessage(r.err), c.error) << r.err;
    }
  }
}

// Every VM suite runs twice: with the normal pacing and under GC stress.
class GcModes : public ::testing::TestWithParam<bool> {};

inline std::string gcModeName(const ::testing::TestParamInfo<bool> &info) {
  return info.param ? "Stress" : "Normal";
}

}  // namespace quib_test
