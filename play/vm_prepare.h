#pragma once
// The form in which the VM runs a chunk: each chunk is checked and translated
// once, at its first run, into one decoded instruction per byte offset. The
// operands are decoded, constants are pointers, common sequences of the
// compiler's output are fused into one instruction, and every instruction
// knows its byte offset (its index), so lines and traces stay those of the
// bytecode.
//
// Every offset gets its own decoding, as if execution started there, so a
// jump to any offset (even into what another offset fused) runs the same
// bytes the bytecode holds. Whatever the fast form does not cover (damaged
// code, rare instructions, unusual operand types) runs through the VM's
// byte-level step at that offset, which keeps every check and message.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "quib/play/object.h"

namespace quib {

// Internal instructions, with the bytes each one covers (0: it never falls
// through, or its length varies). The first group executes one bytecode
// instruction; the second is a fused sequence of them. A handler steps over
// its own fixed length, so finding the next instruction waits on no load.
// clang-format off
#define QUIB_PLAY_XOPS(X)                                                          \
  X(SLOW, 0)          /* anything else: the byte-level step at this offset */     \
  X(END, 0)           /* the end of the code */                                    \
  X(CONSTANT, 2) X(NIL, 1) X(TRUE, 1) X(FALSE, 1) X(POP, 1)                        \
  X(GET_GLOBAL, 2) X(SET_GLOBAL, 2) X(GET_LOCAL, 2) X(SET_LOCAL, 2)                \
  X(ADD, 1) X(SUBTRACT, 1) X(MULTIPLY, 1) X(LESS, 1) X(GREATER, 1) X(EQUAL, 1)     \
  X(NOT, 1) X(JUMP, 0) X(JUMP_IF_FALSE, 3) X(LOOP, 0) X(CALL, 2) X(RETURN, 0)      \
  X(MAKE_ARRAY, 2) X(GET_INDEX, 1) X(GET_PROP, 2) X(SET_PROP, 2) X(INVOKE, 3)      \
  X(JUMP_IF_FALSE_POP, 4)  /* JUMP_IF_FALSE t; POP */                              \
  /* GET_LOCAL a; GET_LOCAL b; compare; JUMP_IF_FALSE t; POP */                    \
  X(LESS_LL_JF, 9) X(GREATER_LL_JF, 9) X(EQUAL_LL_JF, 9)                           \
  /* GET_LOCAL a; CONSTANT k; compare; JUMP_IF_FALSE t; POP */                     \
  X(LESS_LK_JF, 9) X(GREATER_LK_JF, 9) X(EQUAL_LK_JF, 9)                           \
  /* GET_LOCAL a; CONSTANT k; op */                                                \
  X(ADD_LK, 5) X(SUBTRACT_LK, 5) X(MULTIPLY_LK, 5)                                 \
  /* GET_LOCAL a; GET_LOCAL b; op */                                               \
  X(ADD_LL, 5) X(SUBTRACT_LL, 5) X(MULTIPLY_LL, 5)                                 \
  /* GET_LOCAL a; CONSTANT k; op; SET_LOCAL c; POP */                              \
  X(ADD_LK_SET, 8) X(SUBTRACT_LK_SET, 8) X(MULTIPLY_LK_SET, 8)                     \
  X(RETURN_LOCAL, 0)     /* GET_LOCAL a; RETURN */                                 \
  X(RETURN_CONSTANT, 0)  /* CONSTANT k; RETURN */                                  \
  X(RETURN_NIL, 0)       /* NIL; RETURN */                                         \
  X(SET_PROP_POP, 3)     /* SET_PROP name; POP */                                  \
  X(LOOP_LESS_LL_JF, 0)  /* LOOP back to a LESS_LL_JF: the compare done here */    \
  X(LOOP_LESS_LK_JF, 0)  /* LOOP back to a LESS_LK_JF */                       \
  /* ADD_LK_SET into local c, then a LOOP_LESS_LL_JF whose left local is c:   \
     a counting loop's step and test in one */                                \
  X(ADD_LK_SET_LOOP_LESS_LL, 0)                                               \
  /* ADD, then pairs of (CONSTANT, GET_LOCAL or GET_GLOBAL; ADD): a join     \
     chain, whose text is made once and then appended to in place */        \
  X(ADD_JOIN, 0)
// clang-format on

enum class XOp : uint8_t {
#define QUIB_PLAY_XOP_ENUM(name, len) name,
  QUIB_PLAY_XOPS(QUIB_PLAY_XOP_ENUM)
#undef QUIB_PLAY_XOP_ENUM
};

constexpr uint16_t xopLength(XOp op) {
  switch (op) {
#define QUIB_PLAY_XOP_LENGTH(name, len) \
  case XOp::name: return len;
    QUIB_PLAY_XOPS(QUIB_PLAY_XOP_LENGTH)
#undef QUIB_PLAY_XOP_LENGTH
  }
  return 0;
}

// A remembered lookup of one GET_GLOBAL, SET_GLOBAL, GET_PROP, SET_PROP or
// INVOKE. It holds while the heap's epoch is the one recorded: the epoch
// moves at every collection (an object may have been freed, its address
// reused), at every change of a blueprint and at the start of every run.
struct InlineCache {
  const std::string *name = nullptr;
  uint64_t epoch = ~uint64_t(0);
  const void *key = nullptr;       // the instance (properties) or blueprint (INVOKE)
  Value *slot = nullptr;           // the global or field (stable: map nodes never move)
  ObjFunction *method = nullptr;   // INVOKE: the method it calls
};

struct Instr {
  XOp op = XOp::SLOW;
  uint8_t a = 0;      // a local slot, or an argument or item count
  uint8_t b = 0;      // a second local slot
  uint8_t c = 0;      // the slot a fused result is stored in
  uint16_t len = 1;   // bytes to the next instruction when execution falls through
  uint16_t first = 1; // bytes of the first bytecode instruction of the sequence
  int32_t jump = 0;   // a jump's target, relative to this offset
  int32_t body = 0;   // LOOP_LESS_*: the loop body's offset, relative to this one
  union {
    const Value *k;        // a constant (a number where fused arithmetic needs one)
    InlineCache *cache;
  } x{nullptr};
  // Whether the false path of a fused compare-and-jump lands on a POP: then
  // it skips that POP instead of pushing a false only to drop it.
  bool jumpSkipsPop = false;
};

struct PlayCode {
  size_t codeSize = 0;
  size_t constantCount = 0;
  std::vector<Instr> instrs;  // codeSize + 1 entries: one per byte offset, then END
  std::unique_ptr<InlineCache[]> caches;
};

// The prepared form of the chunk, made on first use and again after the
// chunk changed.
PlayCode *preparedCode(Chunk &chunk);

// EQUAL of two values, for the step and the loop alike.
bool valuesEqual(const Value &a, const Value &b);

}  // namespace quib
