#pragma once
// Which functions of the program each source line calls, read from the
// debug build's C unit: DEBUG --batch checks that a step from such a line
// goes into the call instead of over it.

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace quib::cli {

class LineCalls {
 public:
  explicit LineCalls(const std::string &cText);
  // The C names of the program's functions (its own and its FOREIGN ones)
  // that the code of `file`:`line` calls, in the order written.
  std::vector<std::string> at(const std::string &file, int line) const;

 private:
  std::map<std::pair<std::string, int>, std::vector<std::string>> calls_;
};

}  // namespace quib::cli
