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

// The text after the first n characters; empty when there are fewer.
inline std::string restAfter(const std::string &s, std::size_t n) { return n < s.size() ? s.substr(n) : std::string(); }

}  // namespace quib::fe
