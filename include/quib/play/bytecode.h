#pragma once
// Play bytecode: one flat byte stream per function, a parallel table of source
// lines and a table of constants. The compiler appends; the VM only reads.

#include <cstdint>
#include <string>
#include <vector>

#include "quib/play/value.h"

namespace quib {

// The instruction set, written once: X(name, value, first operand, second
// operand). The enum, the name and operand table, the assembler and the
// disassembler all expand this list. CLOSURE's constant is followed by one
// (isLocal, index) byte pair per upvalue of the function it names; METHOD's
// flags are bit 0 private, bit 1 static; FIELD's are bit 0 private.
// ASSERT's constant is the text its failure reports, its byte an
// AssertCheck (below).
// clang-format off
#define QUIB_PLAY_OPCODES(X)             \
  X(CONSTANT,       1, Constant, None)  \
  X(NIL,            2, None,     None)  \
  X(TRUE,           3, None,     None)  \
  X(FALSE,          4, None,     None)  \
  X(POP,            5, None,     None)  \
  X(GET_GLOBAL,     6, Name,     None)  \
  X(SET_GLOBAL,     7, Name,     None)  \
  X(GET_LOCAL,      8, Byte,     None)  \
  X(SET_LOCAL,      9, Byte,     None)  \
  X(GET_UPVALUE,   10, Byte,     None)  \
  X(SET_UPVALUE,   11, Byte,     None)  \
  X(ADD,           12, None,     None)  \
  X(SUBTRACT,      13, None,     None)  \
  X(MULTIPLY,      14, None,     None)  \
  X(DIVIDE,        15, None,     None)  \
  X(NEGATE,        16, None,     None)  \
  X(NOT,           17, None,     None)  \
  X(EQUAL,         18, None,     None)  \
  X(GREATER,       19, None,     None)  \
  X(LESS,          20, None,     None)  \
  X(PRINT,         21, None,     None)  \
  X(JUMP,          22, Jump,     None)  \
  X(JUMP_IF_FALSE, 23, Jump,     None)  \
  X(LOOP,          24, Jump,     None)  \
  X(CALL,          25, Byte,     None)  \
  X(CLOSURE,       26, Constant, None)  \
  X(CLOSE_UPVALUE, 27, None,     None)  \
  X(RETURN,        28, None,     None)  \
  X(MAKE_ARRAY,    29, Byte,     None)  \
  X(GET_INDEX,     30, None,     None)  \
  X(CLASS,         31, Name,     None)  \
  X(INHERIT,       32, None,     None)  \
  X(METHOD,        33, Name,     Byte)  \
  X(FIELD,         34, Name,     Byte)  \
  X(STATIC_FIELD,  35, Name,     None)  \
  X(IMPLEMENT,     36, None,     None)  \
  X(GET_PROP,      37, Name,     None)  \
  X(SET_PROP,      38, Name,     None)  \
  X(INVOKE,        39, Name,     Byte)  \
  X(SUPER_INVOKE,  40, Name,     Byte)  \
  X(CONSTRUCT,     41, Byte,     None)  \
  X(HALT,          42, None,     None)  \
  X(ASSERT,        43, Constant, Byte)
// clang-format on

enum class Op : uint8_t {
#define QUIB_PLAY_OP_ENUM(name, value, first, second) name = value,
  QUIB_PLAY_OPCODES(QUIB_PLAY_OP_ENUM)
#undef QUIB_PLAY_OP_ENUM
};

// Values are dense from the first to the last.
constexpr int kFirstOp = 1;
#define QUIB_PLAY_OP_COUNT(name, value, first, second) +1
constexpr int kLastOp = 0 QUIB_PLAY_OPCODES(QUIB_PLAY_OP_COUNT);
#undef QUIB_PLAY_OP_COUNT

// What ASSERT checks: that the value on top of the stack holds (a flag that
// is true or a number that is not 0), or how the two on top compare (they
// are taken off either way). kAssertV2 marks an assert written in syntax v2:
// a failing comparison adds both values to its message, and the message
// names types in v2's words.
enum class AssertCheck : uint8_t { Holds, Equal, NotEqual, Less, LessOrEqual, Greater, GreaterOrEqual };
constexpr uint8_t kAssertV2 = 0x80;
constexpr uint8_t kLastAssertCheck = static_cast<uint8_t>(AssertCheck::GreaterOrEqual);

// Operands are one byte each, except jump distances (two bytes, big-endian),
// so a chunk names at most 256 constants and a jump spans at most 65535 bytes.
constexpr int kMaxConstants = 256;
constexpr int kMaxJump = 65535;

// What follows an opcode in the code, in order.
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

// The VM's translated form of a chunk (vm_prepare.h), made at its first run.
// A copy of a chunk starts without one: the form points into the chunk's own
// constant table. Every append to the chunk drops it.
struct PlayCode;
class PreparedCode {
 public:
  PreparedCode() = default;
  PreparedCode(const PreparedCode &) {}
  PreparedCode &operator=(const PreparedCode &other) {
    if (this != &other) reset();
    return *this;
  }
  PreparedCode(PreparedCode &&other) noexcept : code(other.code) { other.code = nullptr; }
  PreparedCode &operator=(PreparedCode &&other) noexcept {
    if (this != &other) {
      reset();
      code = other.code;
      other.code = nullptr;
    }
    return *this;
  }
  ~PreparedCode() { reset(); }
  PlayCode *get() const { return code; }
  void set(PlayCode *prepared) {
    reset();
    code = prepared;
  }
  void reset();

 private:
  PlayCode *code = nullptr;
};

struct Chunk {
  std::vector<uint8_t> code;
  std::vector<uint32_t> lines;  // one entry per byte of code
  std::vector<Value> constants;
  PreparedCode prepared;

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
