#pragma once
// Splits of statement lines shared by the parser and the canonical printer,
// so the printer writes back exactly the value the parser read.

#include <string>

namespace quib::fe {

// MY NAME IS / [SECRET] REMEMBER: name [AS type] [SET TO value].
struct DeclParts {
  std::string name, ty, value;
  bool hasValue = false;
};
DeclParts splitDeclaration(const std::string &rest);

// CHANGE / SET: target [TO value].
struct AssignParts {
  std::string target, value;
  bool hasValue = false;
};
AssignParts splitAssignment(const std::string &rest);

// Whether a logical line ends inside a triple-quoted run, read as the line
// splitter reads it (three quotes in a comment line open none). Only the last
// line of a source can: the run then holds the rest of the file.
bool leavesRunOpen(const std::string &line);

// The text after the first n characters; empty when there are fewer.
inline std::string restAfter(const std::string &s, std::size_t n) { return n < s.size() ? s.substr(n) : std::string(); }

}  // namespace quib::fe
