#pragma once
// Helpers for the program-level parser tests: parse a flattened text into a
// fresh compiler state, and write file markers.

#include <string>

#include "bc.h"
#include "quib/frontend.h"

namespace progtest {

using quib::build::BC;

struct Parsed {
  bool ok = false;
  BC bc;
};

inline Parsed parseText(const std::string &text) {
  quib::BuildOptions options;
  options.sourcePath = "main.quib";
  Parsed out{false, BC(options)};
  out.ok = quib::build::parse(out.bc, text);
  return out;
}

// A marker line (with its line feed): the next line is `line` of `path`.
inline std::string marker(const std::string &path, uint32_t line) {
  return quib::makeQuibFileMarker(path, line) + "\n";
}

// The top-level statements as "line:text" lines.
inline std::string topLines(const BC &bc) {
  std::string s;
  for (const auto &t : bc.topLevel) s += std::to_string(t.line) + ":" + t.text + "\n";
  return s;
}

}  // namespace progtest
