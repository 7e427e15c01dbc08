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

// Internal instructions. The first group executes one bytecode instruction;
// the second is a fused sequence of them (named after what it does).
// clang-format off
#define QUIB_PLAY_XOPS(X)                                                          \
  X(SLOW)          /* anything else: the byte-level step at this offset */        \
  X(END)           /* the end of the code */                                       \
  X(CONSTANT) X(NIL) X(TRUE) X(FALSE) X(POP)                                       \
  X(GET_GLOBAL) X(SET_GLOBAL) X(GET_LOCAL) X(SET_LOCAL)                            \
  X(ADD) X(SUBTRACT) X(MULTIPLY) X(LESS) X(GREATER) X(EQUAL) X(NOT)                \
  X(JUMP) X(JUMP_IF_FALSE) X(LOOP) X(CALL) X(RETURN)                               \
  X(MAKE_ARRAY) X(GET_INDEX) X(GET_PROP) X(SET_PROP) X(INVOKE)                     \
  X(JUMP_IF_FALSE_POP)  /* JUMP_IF_FALSE t; POP */                                 \
  X(LESS_LL_JF)  X(GREATER_LL_JF)  X(EQUAL_LL_JF)  /* GET_LOCAL a; GET_LOCAL b; cmp; JUMP_IF_FALSE t; POP */ \
  X(LESS_LK_JF)  X(GREATER_LK_JF)  X(EQUAL_LK_JF)  /* GET_LOCAL a; CONSTANT k; cmp; JUMP_IF_FALSE t; POP */ \
  X(ADD_LK) X(SUBTRACT_LK) X(MULTIPLY_LK)          /* GET_LOCAL a; CONSTANT k; op */                        \
  X(ADD_LL) X(SUBTRACT_LL) X(MULTIPLY_LL)          /* GET_LOCAL a; GET_LOCAL b; op */                       \
  X(ADD_LK_SET) X(SUBTRACT_LK_SET) X(MULTIPLY_LK_SET) /* GET_LOCAL a; CONSTANT k; op; SET_LOCAL c; POP */   \
  X(RETURN_LOCAL)  /* GET_LOCAL a; RETURN */                                       \
  X(RETURN_CONSTANT) /* CONSTANT k; RETURN */                                      \
  X(RETURN_NIL)    /* NIL; RETURN */                                               \
  X(SET_PROP_POP)  /* SET_PROP name; POP */
// clang-format on

enum class XOp : uint8_t {
#define QUIB_PLAY_XOP_ENUM(name) name,
  QUIB_PLAY_XOPS(QUIB_PLAY_XOP_ENUM)
#undef QUIB_PLAY_XOP_ENUM
};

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

}  // namespace quib
