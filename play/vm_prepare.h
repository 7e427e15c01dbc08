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
// instruction; the others are fused sequences of them. A handler steps over
// its own fixed length, so finding the next instruction waits on no load.
//
// The binary operations come in families, one per operation, of six operand
// shapes each with two endings. The shapes say where the two operands come
// from: the stack (S), a local (L: GET_LOCAL, a or b) or a constant (K:
// CONSTANT k) pushed just before the operation:
//   OP      both on the stack            OP_LL   GET_LOCAL a; GET_LOCAL b; OP
//   OP_LK   GET_LOCAL a; CONSTANT k; OP  OP_KL   CONSTANT k; GET_LOCAL b; OP
//   OP_SL   GET_LOCAL b; OP              OP_SK   CONSTANT k; OP
// and the same with a global (G: GET_GLOBAL name) in place of a local, as
// top-level code reads its variables:
//   OP_GG   GET_GLOBAL; GET_GLOBAL; OP   OP_GK   GET_GLOBAL; CONSTANT k; OP
//   OP_SG   GET_GLOBAL; OP
// An arithmetic or indexing result is pushed, or, in the _SET ending,
// stored by the SET_LOCAL c; POP (or SET_GLOBAL name; POP) after it; a comparison is pushed, or, in
// the _JF ending, tested by the JUMP_IF_FALSE t; POP after it.
#define QUIB_PLAY_XOP_SHAPES(X, OP, END, n)                                      \
  X(OP##END, 1 + (n)) X(OP##_LL##END, 5 + (n)) X(OP##_LK##END, 5 + (n))            \
  X(OP##_KL##END, 5 + (n)) X(OP##_SL##END, 3 + (n)) X(OP##_SK##END, 3 + (n))      \
  X(OP##_GG##END, 5 + (n)) X(OP##_GK##END, 5 + (n)) X(OP##_SG##END, 3 + (n))
#define QUIB_PLAY_XOP_STORED(X, OP) QUIB_PLAY_XOP_SHAPES(X, OP, , 0) QUIB_PLAY_XOP_SHAPES(X, OP, _SET, 3)
#define QUIB_PLAY_XOP_TESTED(X, OP) QUIB_PLAY_XOP_SHAPES(X, OP, , 0) QUIB_PLAY_XOP_SHAPES(X, OP, _JF, 4)
// clang-format off
#define QUIB_PLAY_XOPS(X)                                                          \
  X(SLOW, 0)          /* anything else: the byte-level step at this offset */     \
  X(END, 0)           /* the end of the code */                                    \
  X(CONSTANT, 2) X(NIL, 1) X(TRUE, 1) X(FALSE, 1) X(POP, 1)                        \
  X(GET_GLOBAL, 2) X(SET_GLOBAL, 2) X(GET_LOCAL, 2) X(SET_LOCAL, 2)                \
  X(GET_UPVALUE, 2) X(SET_UPVALUE, 2)                                              \
  X(NOT, 1) X(JUMP, 0) X(JUMP_IF_FALSE, 3) X(LOOP, 0) X(CALL, 2) X(RETURN, 0)      \
  X(MAKE_ARRAY, 2) X(GET_PROP, 2) X(SET_PROP, 2) X(INVOKE, 3) X(CONSTRUCT, 2)      \
  QUIB_PLAY_XOP_STORED(X, ADD) QUIB_PLAY_XOP_STORED(X, SUBTRACT)                   \
  QUIB_PLAY_XOP_STORED(X, MULTIPLY) QUIB_PLAY_XOP_STORED(X, DIVIDE)                \
  QUIB_PLAY_XOP_STORED(X, GET_INDEX)                                               \
  QUIB_PLAY_XOP_TESTED(X, LESS) QUIB_PLAY_XOP_TESTED(X, GREATER)                   \
  QUIB_PLAY_XOP_TESTED(X, EQUAL)                                                   \
  X(JUMP_IF_FALSE_POP, 4)  /* JUMP_IF_FALSE t; POP */                              \
  X(JF_L, 6)               /* GET_LOCAL a; JUMP_IF_FALSE t; POP */                 \
  X(SET_LOCAL_POP, 3)      /* SET_LOCAL c; POP */                                  \
  X(SET_GLOBAL_POP, 3)     /* SET_GLOBAL name; POP */                              \
  X(GET_PROP_SET, 5)       /* GET_PROP name; SET_LOCAL c; POP */                   \
  X(GET_PROP_L, 4)         /* GET_LOCAL a; GET_PROP name */                        \
  X(GET_PROP_L_SET, 7)     /* GET_LOCAL a; GET_PROP name; SET_LOCAL c; POP */      \
  X(SET_PROP_POP, 3)       /* SET_PROP name; POP */                                \
  X(SET_PROP_LL_POP, 7)    /* GET_LOCAL a; GET_LOCAL b; SET_PROP name; POP */      \
  X(RETURN_LOCAL, 0)     /* GET_LOCAL a; RETURN */                                 \
  X(RETURN_CONSTANT, 0)  /* CONSTANT k; RETURN */                                  \
  X(RETURN_NIL, 0)       /* NIL; RETURN */                                         \
  /* LOOP back to a fused test of locals: the test done here */                  \
  X(LOOP_LESS_LL_JF, 0) X(LOOP_LESS_LK_JF, 0) X(LOOP_GREATER_LL_JF, 0)             \
  X(LOOP_GREATER_LK_JF, 0) X(LOOP_EQUAL_LL_JF, 0) X(LOOP_EQUAL_LK_JF, 0)           \
  X(LOOP_JF_L, 0)                                                                  \
  X(LOOP_LESS_GG_JF, 0) X(LOOP_LESS_GK_JF, 0) X(LOOP_GREATER_GG_JF, 0)             \
  X(LOOP_GREATER_GK_JF, 0) X(LOOP_EQUAL_GG_JF, 0) X(LOOP_EQUAL_GK_JF, 0)           \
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

// Operand shapes of a binary family, in the order of its members; each
// family lists the nine without ending, then the nine with it.
enum class Shape : uint8_t { SS, LL, LK, KL, SL, SK, GG, GK, SG };
constexpr uint8_t kShapes = 9;
constexpr XOp familyMember(XOp family, Shape shape, bool ended) {
  return static_cast<XOp>(static_cast<uint8_t>(family) + static_cast<uint8_t>(shape) + (ended ? kShapes : 0));
}
static_assert(familyMember(XOp::ADD, Shape::SK, true) == XOp::ADD_SK_SET);
static_assert(familyMember(XOp::GET_INDEX, Shape::LK, false) == XOp::GET_INDEX_LK);
static_assert(familyMember(XOp::EQUAL, Shape::SL, true) == XOp::EQUAL_SL_JF);
static_assert(familyMember(XOp::LESS, Shape::GK, true) == XOp::LESS_GK_JF);
static_assert(familyMember(XOp::DIVIDE, Shape::SG, false) == XOp::DIVIDE_SG);
static_assert(static_cast<unsigned>(XOp::ADD_JOIN) < 256);

// A remembered lookup of one GET_GLOBAL, SET_GLOBAL, GET_PROP, SET_PROP or
// INVOKE. It holds while the heap's epoch is the one recorded: the epoch
// moves at every collection (an object may have been freed, its address
// reused), at every change of a blueprint and at the start of every run.
struct InlineCache {
  const std::string *name = nullptr;
  uint64_t epoch = ~uint64_t(0);
  const void *key = nullptr;       // the blueprint (properties, INVOKE, CONSTRUCT)
  Value *slot = nullptr;           // the global (stable: map nodes never move)
  uint32_t field = 0;              // properties: the field's slot in the blueprint
  ObjFunction *method = nullptr;   // INVOKE: the method it calls; CONSTRUCT: born, or null
  const Value *k = nullptr;        // a GK shape: the constant beside the global
};

struct Instr {
  XOp op = XOp::SLOW;
  uint8_t a = 0;      // a local slot, or an argument or item count
  uint8_t b = 0;      // a second local slot
  uint8_t c = 0;      // the slot a fused result is stored in
  uint16_t len = 1;   // bytes to the next instruction when execution falls through
  uint16_t first = 1; // bytes of the first bytecode instruction of the sequence
  int32_t jump = 0;   // a jump's target, relative to this offset
  int32_t body = 0;   // LOOP_*: the loop body's offset, relative to this one;
                      // ADD_JOIN: its first push in PlayCode::joinPushes
  union {
    const Value *k;        // a constant (a number where fused arithmetic needs one)
    InlineCache *cache;  // a GG shape: the left global's, the right one's after it
  } x{nullptr};
  // Whether the false path of a fused compare-and-jump lands on a POP: then
  // it skips that POP instead of pushing a false only to drop it.
  bool jumpSkipsPop = false;
  // A _SET ending that stores into a global: its remembered lookup, by its
  // index in PlayCode::caches.
  bool storesGlobal = false;
  uint32_t store = 0;
};
static_assert(sizeof(Instr) <= 32, "one decoded instruction per half cache line");

struct PlayCode {
  size_t codeSize = 0;
  size_t constantCount = 0;
  std::vector<Instr> instrs;  // codeSize + 1 entries: one per byte offset, then END
  // The pushes of every join chain, each decoded on its own (the decodings
  // at their offsets may be fused with what follows them).
  std::vector<Instr> joinPushes;
  std::unique_ptr<InlineCache[]> caches;
};

// The prepared form of the chunk, made on first use and again after the
// chunk changed.
PlayCode *preparedCode(Chunk &chunk);

// EQUAL of two values, for the step and the loop alike.
bool valuesEqual(const Value &a, const Value &b);
inline bool sameValue(const Value &a, const Value &b) {
  if (a.tag == ValueTag::Number && b.tag == ValueTag::Number) return a.as.number == b.as.number;
  return valuesEqual(a, b);
}

// The text of ADD on a text: a's printed form followed by b's. When a ends
// where its growable buffer ends, b is appended there and the new text shows
// the longer buffer (a's bytes stay as they were); otherwise both are copied
// into a new growable buffer of about the right size. Both stay rooted.
class Heap;
ObjString *joinText(Heap &heap, const Value &a, const Value &b);
// Appends the printed form of `v` to `text`, a text joinText has just made
// and no one else holds yet (so it reaches the end of its buffer).
void growText(Heap &heap, ObjString *text, const Value &v);

// A frame of this function gives back its receiver (a constructor).
inline bool isConstructor(const ObjFunction *f) {
  return f != nullptr && f->isMethod && f->name.size() == 4 && f->name == "born";
}

}  // namespace quib
