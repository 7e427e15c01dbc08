#pragma once
// Play bytecode: one flat byte stream per function, a parallel table of source
// lines and a table of constants. The compiler appends; the VM only reads.

#include <cstdint>
#include <string>
#include <vector>

#include "quib/play/value.h"

namespace quib {

enum class Op : uint8_t {
  CONSTANT = 1,
  NIL = 2,
  TRUE = 3,
  FALSE = 4,
  POP = 5,
  GET_GLOBAL = 6,
  SET_GLOBAL = 7,
  GET_LOCAL = 8,
  SET_LOCAL = 9,
  GET_UPVALUE = 10,
  SET_UPVALUE = 11,
  ADD = 12,
  SUBTRACT = 13,
  MULTIPLY = 14,
  DIVIDE = 15,
  NEGATE = 16,
  NOT = 17,
  EQUAL = 18,
  GREATER = 19,
  LESS = 20,
  PRINT = 21,
  JUMP = 22,
  JUMP_IF_FALSE = 23,
  LOOP = 24,
  CALL = 25,
  CLOSURE = 26,
  CLOSE_UPVALUE = 27,
  RETURN = 28,
  MAKE_ARRAY = 29,
  GET_INDEX = 30,
  CLASS = 31,
  INHERIT = 32,
  METHOD = 33,
  FIELD = 34,
  STATIC_FIELD = 35,
  IMPLEMENT = 36,
  GET_PROP = 37,
  SET_PROP = 38,
  INVOKE = 39,
  SUPER_INVOKE = 40,
  CONSTRUCT = 41,
  HALT = 42,
};

constexpr int kFirstOp = 1;
constexpr int kLastOp = 42;

// Operands are one byte each, except jump distances (two bytes, big-endian),
// so a chunk names at most 256 constants and a jump spans at most 65535 bytes.
constexpr int kMaxConstants = 256;
constexpr int kMaxJump = 65535;

// What follows an opcode in the code, in order. CLOSURE's constant is followed
// by one (isLocal, index) byte pair per upvalue of the function it names.
enum class Operand : uint8_t { None, Constant, Name, Byte, Jump };

struct OpInfo {
  const char *name;
  Operand first;
  Operand second;
};

// Display name and operand layout of an opcode; null name for a byte that is
// no instruction.
const OpInfo &opInfo(uint8_t op);
// The display name of an opcode, "UNKNOWN" for any other value.
std::string opName(Op op);

struct Chunk {
  std::vector<uint8_t> code;
  std::vector<uint32_t> lines;  // one entry per byte of code
  std::vector<Value> constants;

  void write(Op op, unsigned line);
  void writeByte(uint8_t byte, unsigned line);
  void writeShort(uint16_t value, unsigned line);
  // Writes op and a 0xFFFF placeholder; returns the offset of the placeholder.
  int writeJump(Op op, unsigned line);
  // Points the jump whose placeholder is at offset to the end of the code.
  // False (and nothing stored) when the distance does not fit in 16 bits.
  bool patchJump(int offset);
  // Writes LOOP back to loopStart. False (and nothing written) when the
  // distance does not fit in 16 bits.
  bool writeLoop(int loopStart, unsigned line);
  int addConstant(Value value);
};

}  // namespace quib
