#pragma once
// A value of the program as the program knows it, read out of the stopped
// program through gdb: an object as its struct's name and fields
// (`Point {x: 2, y: 3}`), a list as its items (`["Ada", "Bo"]`), a map as
// its entries (`{Ada: 36}`), a JSON document as its JSON text, a text as its
// characters, a number and a flag as the program prints them.
//
// Everything is read as memory, through gdb's expression evaluator and its
// memory reads: no code of the program runs, so nothing it holds changes
// and a stop inside the C library (a lock held, the heap half updated)
// cannot hang the read. Memory that was never set (a variable shown before
// the line that assigns it) is read like any other: every read is bounded
// (a few items of a collection, a few bytes of a text, a few levels deep,
// a few thousand characters in all), and what gdb cannot read is shown as
// unreadable, so garbage costs a bounded number of reads and never a fault.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace quib::dap {

struct FieldShape {
  std::string cType;  // as the unit declares it: "int64_t", "QuibList *", "Point *"
  std::string cName;  // "x", "_priv_secret", "time_"
  std::string name;   // the program's: "x", "secret", "time"
};

struct StructShape {
  std::string name;  // the program's name of the struct
  std::vector<FieldShape> fields;
};

// The structs (blueprints) the program declares, by C name, as its debug
// build's C unit lays them out.
using StructShapes = std::map<std::string, StructShape>;
StructShapes structShapes(const std::string &cText);

// What the rendering asks of gdb, in the frame it shows.
class MemoryReader {
 public:
  virtual ~MemoryReader() = default;
  // gdb's text of a C expression's value; false when gdb refuses it.
  virtual bool value(const std::string &cExpression, std::string &text) = 0;
  // `count` bytes at `address`; false unless all of them could be read.
  virtual bool bytes(std::uint64_t address, std::size_t count, std::string &out) = 0;
};

struct ValueLimits {
  std::size_t items = 50;      // items of a list, entries of a map, members of a JSON value
  std::size_t textBytes = 200; // bytes of one text
  int depth = 4;               // levels of values inside values
  std::size_t chars = 2000;    // characters of the whole rendering, about
  std::size_t reads = 1000;    // reads of gdb for the whole rendering
};

// True for a C type whose values are shown by `showValue` rather than as
// gdb prints them: a text, a list, a map, a JSON value, an object of a
// struct in `shapes`, a number (double) and, when `flag`, an int (a flag).
bool rendered(const std::string &cType, const StructShapes &shapes, bool flag);

// The value of `cExpression` (an expression gdb can read in the frame, of
// C type `cType`) as the program knows it. `flag`: an `int` is a flag (a
// variable or a field of the program), not a number C computed.
std::string showValue(MemoryReader &reader, const StructShapes &shapes, const std::string &cExpression,
                      const std::string &cType, bool flag, const ValueLimits &limits = {});

// A double as the program prints it ("%.10g", any NaN as "nan"), from gdb's
// text of it ("0.30000000000000004", "-inf", "nan(0x8000000000000)").
std::string programNumber(const std::string &gdbText);

// True when `expression` names a place (a variable, a field, an item:
// `done`, `p.on`, `team->lead.x`, `xs[2]`) rather than computing a value.
bool namesAPlace(const std::string &expression);

}  // namespace quib::dap
