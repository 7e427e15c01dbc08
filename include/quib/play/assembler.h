#pragma once
// A small text form of Play bytecode, for tests, benchmarks and listings.
//
//   ; a comment             3:  sets the source line of what follows (sticky)
//   CONSTANT 1.5            CONSTANT "text"   CONSTANT nil|true|false
//   CONSTANT @add           (a function or contract defined above)
//   GET_GLOBAL count        (a name operand becomes a new string constant)
//   JUMP_IF_FALSE done  ... done:   LOOP top   (labels; a number is a raw distance)
//   METHOD speak 1          INVOKE speak 2     (name, then the byte operand)
//   CLOSURE @inner          (its upvalue pairs are written from the function)
//   #3                      as any constant or name operand: raw constant index 3
//   .fn add 2 [method] [static] [private] ... .end      a function and its body
//   .fn dogBorn=born 1 ... .end                         symbol dogBorn, name born
//   .upvalue local 1 | .upvalue outer 0                 inside .fn: a capture
//   .contract Speaker speak/1 run/-1                    a contract object
//   .byte 200 7             raw bytes       .const VALUE   a constant, no code

#include <string>
#include <unordered_map>

#include "quib/play/heap.h"

namespace quib {

struct Assembly {
  bool ok = false;
  Chunk chunk;                                     // the top-level (script) code
  std::string error;                               // "line N: message" when not ok
  std::unordered_map<std::string, Obj *> symbols;  // functions and contracts by name
};

// Objects are allocated in `heap`; the heap must not collect until the chunk
// roots them (it does not while no VM runs).
Assembly assemble(const std::string &text, Heap &heap);

// One instruction per line: offset, source line, name and operands.
std::string disassemble(const Chunk &chunk);

}  // namespace quib
