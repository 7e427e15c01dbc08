// Chunk appends, jump encoding and the opcode table.

#include "quib/play/bytecode.h"

namespace quib {

namespace {

using O = Operand;

// Indexed by opcode value; entry 0 stands for every byte that is no opcode.
const OpInfo kOps[kLastOp + 1] = {
    {nullptr, O::None, O::None},
#define QUIB_PLAY_OP_INFO(name, value, first, second) {#name, O::first, O::second},
    QUIB_PLAY_OPCODES(QUIB_PLAY_OP_INFO)
#undef QUIB_PLAY_OP_INFO
};

// The table is indexed by value, so the list must run 1, 2, 3... in order.
constexpr bool denseInOrder() {
  int expected = kFirstOp;
#define QUIB_PLAY_OP_CHECK(name, value, first, second) \
  if (value != expected++) return false;
  QUIB_PLAY_OPCODES(QUIB_PLAY_OP_CHECK)
#undef QUIB_PLAY_OP_CHECK
  return true;
}
static_assert(denseInOrder(), "QUIB_PLAY_OPCODES must list values 1, 2, 3... in order");

}  // namespace

const OpInfo &opInfo(uint8_t op) { return op <= kLastOp ? kOps[op] : kOps[0]; }

std::string opName(Op op) {
  const char *name = opInfo(static_cast<uint8_t>(op)).name;
  return name ? name : "UNKNOWN";
}

void Chunk::write(Op op, unsigned line) { writeByte(static_cast<uint8_t>(op), line); }

void Chunk::writeByte(uint8_t byte, unsigned line) {
  prepared.reset();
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
  prepared.reset();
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
  prepared.reset();
  constants.push_back(value);
  return static_cast<int>(constants.size()) - 1;
}

}  // namespace quib
