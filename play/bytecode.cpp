// Chunk appends, jump encoding and the opcode table.

#include "quib/play/bytecode.h"

namespace quib {

namespace {

using O = Operand;

// Indexed by opcode value; entry 0 stands for every byte that is no opcode.
// clang-format off
const OpInfo kOps[kLastOp + 1] = {
    {nullptr, O::None, O::None},
    {"CONSTANT", O::Constant, O::None},
    {"NIL", O::None, O::None},
    {"TRUE", O::None, O::None},
    {"FALSE", O::None, O::None},
    {"POP", O::None, O::None},
    {"GET_GLOBAL", O::Name, O::None},
    {"SET_GLOBAL", O::Name, O::None},
    {"GET_LOCAL", O::Byte, O::None},
    {"SET_LOCAL", O::Byte, O::None},
    {"GET_UPVALUE", O::Byte, O::None},
    {"SET_UPVALUE", O::Byte, O::None},
    {"ADD", O::None, O::None},
    {"SUBTRACT", O::None, O::None},
    {"MULTIPLY", O::None, O::None},
    {"DIVIDE", O::None, O::None},
    {"NEGATE", O::None, O::None},
    {"NOT", O::None, O::None},
    {"EQUAL", O::None, O::None},
    {"GREATER", O::None, O::None},
    {"LESS", O::None, O::None},
    {"PRINT", O::None, O::None},
    {"JUMP", O::Jump, O::None},
    {"JUMP_IF_FALSE", O::Jump, O::None},
    {"LOOP", O::Jump, O::None},
    {"CALL", O::Byte, O::None},
    {"CLOSURE", O::Constant, O::None},  // then one byte pair per upvalue
    {"CLOSE_UPVALUE", O::None, O::None},
    {"RETURN", O::None, O::None},
    {"MAKE_ARRAY", O::Byte, O::None},
    {"GET_INDEX", O::None, O::None},
    {"CLASS", O::Name, O::None},
    {"INHERIT", O::None, O::None},
    {"METHOD", O::Name, O::Byte},  // flags: bit 0 private, bit 1 static
    {"FIELD", O::Name, O::Byte},   // flags: bit 0 private
    {"STATIC_FIELD", O::Name, O::None},
    {"IMPLEMENT", O::None, O::None},
    {"GET_PROP", O::Name, O::None},
    {"SET_PROP", O::Name, O::None},
    {"INVOKE", O::Name, O::Byte},
    {"SUPER_INVOKE", O::Name, O::Byte},
    {"CONSTRUCT", O::Byte, O::None},
    {"HALT", O::None, O::None},
};
// clang-format on

}  // namespace

const OpInfo &opInfo(uint8_t op) { return op <= kLastOp ? kOps[op] : kOps[0]; }

std::string opName(Op op) {
  const char *name = opInfo(static_cast<uint8_t>(op)).name;
  return name ? name : "UNKNOWN";
}

void Chunk::write(Op op, unsigned line) { writeByte(static_cast<uint8_t>(op), line); }

void Chunk::writeByte(uint8_t byte, unsigned line) {
  code.push_back(byte);
  lines.push_back(line);
}

void Chunk::writeShort(uint16_t value, unsigned line) {
  writeByte(static_cast<uint8_t>(value >> 8), line);
  writeByte(static_cast<uint8_t>(value & 0xFF), line);
}

int Chunk::writeJump(Op op, unsigned line) {
  write(op, line);
  writeByte(0xFF, line);
  writeByte(0xFF, line);
  return static_cast<int>(code.size()) - 2;
}

bool Chunk::patchJump(int offset) {
  // Counted from the byte after the two distance bytes.
  long distance = static_cast<long>(code.size()) - offset - 2;
  if (offset < 0 || distance < 0 || distance > kMaxJump) return false;
  code[offset] = static_cast<uint8_t>((distance >> 8) & 0xFF);
  code[offset + 1] = static_cast<uint8_t>(distance & 0xFF);
  return true;
}

bool Chunk::writeLoop(int loopStart, unsigned line) {
  // LOOP's target is its own offset + 3 - distance.
  long distance = static_cast<long>(code.size()) + 3 - loopStart;
  if (loopStart < 0 || distance > kMaxJump) return false;
  write(Op::LOOP, line);
  writeShort(static_cast<uint16_t>(distance), line);
  return true;
}

int Chunk::addConstant(Value value) {
  constants.push_back(value);
  return static_cast<int>(constants.size()) - 1;
}

}  // namespace quib
