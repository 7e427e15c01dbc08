#pragma once
// A program's names and the C names its debug build gives them: a name C
// reserves or the unit uses itself ("time", "index", "long") is written
// with a trailing underscore in C. What the debugger shows, and what it is
// asked to read, speaks the program's names.

#include <string>

namespace quib::dap {

// The program's name for a C name of its unit ("time" for "time_"); other
// names as they are.
std::string programName(const std::string &cName);

// An expression in the program's names with each name as the unit writes
// it in C ("time + 1" becomes "time_ + 1"); text in quotes stays as it is.
std::string cExpression(const std::string &expression);

// gdb's text (a value, a message) with each C name of the unit given back
// as the program's ("No symbol \"time\" …", "{x = 1, long = 2}").
std::string programText(const std::string &text);

// gdb's message about an expression, with the names it quotes ("No symbol
// \"time_\" …") given back as the program's too.
std::string programMessage(const std::string &text);

}  // namespace quib::dap
