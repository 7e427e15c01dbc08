// Chunk appends, jump encoding and patching, opcode names, and the text
// assembler with its listing.

#include <gtest/gtest.h>

#include "quib/play.h"

using namespace quib;

namespace {

using Bytes = std::vector<uint8_t>;

// writeJump returns the offset of the first operand byte, here 1, and patchJump expects that
// offset, not the opcode's. Until it is patched the operand holds 0xFF 0xFF.
TEST(PlayChunk, WriteJumpOnAnEmptyChunk) {
  Chunk c;
  EXPECT_EQ(c.writeJump(Op::JUMP_IF_FALSE, 7), 1);
  EXPECT_EQ(c.code, (Bytes{23, 0xFF, 0xFF}));
  EXPECT_EQ(c.lines, (std::vector<uint32_t>{7, 7, 7}));
  // Patched at once: a jump to the next instruction.
  EXPECT_TRUE(c.patchJump(1));
  EXPECT_EQ(c.code, (Bytes{23, 0, 0}));
}

// The distance counts from the byte after the operand, so a gap of n one-byte NILs gives n: 256 is
// stored as 1, 0. The last row is the largest distance two bytes can hold.
TEST(PlayChunk, ForwardDistancesAreBigEndian) {
  const struct {
    int gap;
    uint8_t high, low;
  } cases[] = {{0, 0, 0}, {1, 0, 1}, {255, 0, 255}, {256, 1, 0}, {65535, 0xFF, 0xFF}};
  for (const auto &c : cases) {
    Chunk chunk;
    int at = chunk.writeJump(Op::JUMP, 1);
    for (int i = 0; i < c.gap; i++) chunk.write(Op::NIL, 1);
    ASSERT_TRUE(chunk.patchJump(at)) << c.gap;
    EXPECT_EQ(chunk.code[at], c.high) << c.gap;
    EXPECT_EQ(chunk.code[at + 1], c.low) << c.gap;
    EXPECT_EQ(chunk.lines.size(), chunk.code.size());
  }
}

TEST(PlayChunk, TooFarAJumpIsRefusedNotTruncated) {
  Chunk chunk;
  int at = chunk.writeJump(Op::JUMP, 1);
  // One NIL more than fits. The chunk is now 65539 bytes long, so a loop to offset 0, which also
  // counts its own three bytes, is out of range too.
  for (int i = 0; i < 65536; i++) chunk.write(Op::NIL, 1);
  EXPECT_FALSE(chunk.patchJump(at));
  EXPECT_EQ(chunk.code[at], 0xFF);  // left as written
  size_t size = chunk.code.size();
  // A refused loop must append nothing, or a stray LOOP opcode would stay in the code.
  EXPECT_FALSE(chunk.writeLoop(0, 1));
  EXPECT_EQ(chunk.code.size(), size);
}

TEST(PlayChunk, LoopBackToTheConditionAtOffsetZero) {
  Chunk chunk;
  for (int i = 0; i < 10; i++) chunk.write(Op::NIL, 1);
  ASSERT_TRUE(chunk.writeLoop(0, 2));
  // Opcode at 10, operand end 13, distance 11 + 2 - 0.
  EXPECT_EQ(chunk.code.size(), 13u);
  EXPECT_EQ(chunk.code[10], static_cast<uint8_t>(Op::LOOP));
  EXPECT_EQ(chunk.code[11], 0);
  EXPECT_EQ(chunk.code[12], 13);
  // The same bytes as writing LOOP and the distance by hand.
  Chunk byHand;
  for (int i = 0; i < 10; i++) byHand.write(Op::NIL, 1);
  byHand.write(Op::LOOP, 2);
  byHand.writeShort(13, 2);
  EXPECT_EQ(byHand.code, chunk.code);
  EXPECT_EQ(byHand.lines, chunk.lines);
}

// addConstant does not search for an equal value, so a caller that wants to share a constant has
// to keep its index.
TEST(PlayChunk, EqualConstantsGetTheirOwnIndices) {
  Chunk c;
  EXPECT_EQ(c.addConstant(Value::number(1)), 0);
  EXPECT_EQ(c.addConstant(Value::number(1)), 1);
  EXPECT_EQ(c.constants.size(), 2u);
}

TEST(PlayChunk, OpNames) {
  const struct {
    int op;
    const char *name;
  } cases[] = {{0, "UNKNOWN"},        {44, "UNKNOWN"},       {255, "UNKNOWN"}, {1, "CONSTANT"},
               {23, "JUMP_IF_FALSE"}, {27, "CLOSE_UPVALUE"}, {42, "HALT"},     {31, "CLASS"},
               {41, "CONSTRUCT"},     {43, "ASSERT"}};
  for (const auto &c : cases) EXPECT_EQ(opName(static_cast<Op>(c.op)), c.name) << c.op;
  // Walks the whole opcode range, so an opcode without a name fails here even if the table has no
  // row for it.
  for (int op = kFirstOp; op <= kLastOp; op++) EXPECT_NE(opName(static_cast<Op>(op)), "UNKNOWN");
}

TEST(PlayAssembler, LabelsBecomeJumpDistances) {
  Heap heap;
  Assembly a = assemble(R"(
    top:
      TRUE
      JUMP_IF_FALSE done     ; forward over POP and LOOP
      POP
      LOOP top
    done:
      HALT
  )", heap);
  ASSERT_TRUE(a.ok) << a.error;
  // JUMP_IF_FALSE's operand ends at 4 and done is at 8, so it jumps 4 forward. LOOP's operand ends
  // at 8 and top is at 0, so it jumps 8 back.
  EXPECT_EQ(a.chunk.code, (Bytes{3, 23, 0, 4, 5, 24, 0, 8, 42}));
}

TEST(PlayAssembler, ListingShowsOperandsLinesAndDamage) {
  Heap heap;
  Assembly a = assemble(R"(
    .fn inner 0
      .upvalue local 1
      .upvalue outer 0
      GET_UPVALUE 0
      RETURN
    .end
    3: CONSTANT "a\"b"
       CLOSURE @inner
    4: INVOKE speak 2
       JUMP end
    end:
       .byte 200
       .byte 1
  )", heap);
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_EQ(disassemble(a.chunk),
            "0000    3 CONSTANT #0 \"a\\\"b\"\n"
            "0002    3 CLOSURE #1 <fn inner> local 1 outer 0\n"
            "0008    4 INVOKE #2 \"speak\" 2\n"
            "0011    4 JUMP -> 14\n"
            "0014    4 .byte 200\n"
            "0015    4 CONSTANT <truncated>\n");
  // A CLOSURE over a function with two upvalues occupies six bytes.
  EXPECT_EQ(a.chunk.code[2], static_cast<uint8_t>(Op::CLOSURE));
  EXPECT_EQ(a.chunk.code[8], static_cast<uint8_t>(Op::INVOKE));
}

TEST(PlayAssembler, ReportsMistakesWithTheirLine) {
  const struct {
    const char *text;
    const char *error;
  } cases[] = {
      {"NOPE", "line 1: unknown instruction 'NOPE'"},
      {"HALT\nJUMP nowhere", "line 2: unknown label 'nowhere'"},
      {"GET_LOCAL 300", "line 1: bad byte operand '300'"},
      {".fn f 0\nHALT", "line 2: '.fn f' has no .end"},
      {"CONSTANT @missing", "line 1: unknown symbol '@missing'"},
      {"ADD 1", "line 1: ADD takes 0 operand(s)"},
  };
  for (const auto &c : cases) {
    Heap heap;
    Assembly a = assemble(c.text, heap);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.error, c.error);
    // Even when valid instructions come before the mistake, as HALT does in the second case, no
    // partial code is handed out.
    EXPECT_TRUE(a.chunk.code.empty());
  }
}

}  // namespace
