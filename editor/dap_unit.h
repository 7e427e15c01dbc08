#pragma once
// What the debugger needs to know of a debug build's C unit: which of the
// program's functions each source line calls, which lines can run a WHEN
// block (they touch the reactive graph), and the program's name for each
// function the unit defines ("Square_new" is the `Square` constructor,
// "Shape_describe" is `Shape.describe`, "_quib_rx_when_1" the WHEN block of
// its cell at its line).

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "dap_values.h"

namespace quib::dap {

class Unit {
 public:
  Unit() = default;
  explicit Unit(const std::string &cText);

  // The first line of the program that the body of the program's function
  // (or WHEN block) `cName` runs: what a step into it stops on, past the
  // set-up of its locals. False for a function without one.
  bool firstLine(const std::string &cName, std::string &file, int &line) const;
  // The C names of the program's functions (its own and its FOREIGN ones)
  // that the code of `file`:`line` calls, in the order written; when the
  // line touches the reactive graph, every WHEN block follows.
  std::vector<std::string> callsAt(const std::string &file, int line) const;
  // The name a frame of the C function `cName` is shown by.
  std::string shownName(const std::string &cName) const;
  // The structs the program declares, as the unit lays them out.
  const StructShapes &shapes() const { return shapes_; }

 private:
  std::map<std::string, std::pair<std::string, int>> first_;  // C name -> its first source line
  std::map<std::pair<std::string, int>, std::vector<std::string>> calls_;
  std::map<std::pair<std::string, int>, bool> graphLines_;  // lines that touch the graph
  std::vector<std::string> blocks_;              // the WHEN blocks' C names
  std::map<std::string, std::string> shown_;     // C name -> program's name
  StructShapes shapes_;
};

}  // namespace quib::dap
