// Checking and translating a chunk into the VM's decoded form, with the
// fused sequences of the compiler's usual output.

#include "vm_prepare.h"

namespace quib {

void PreparedCode::reset() {
  delete code;
  code = nullptr;
}

namespace {

// The bytes of a chunk and what one bytecode instruction at an offset is,
// when it is one the decoded form runs itself (nullopt-like `ok` false for
// anything the byte-level step must handle).
struct Decoder {
  const Chunk &chunk;
  size_t size;

  bool has(size_t at, size_t n) const { return at + n <= size; }
  uint8_t byte(size_t at) const { return chunk.code[at]; }
  Op op(size_t at) const { return static_cast<Op>(chunk.code[at]); }
  bool is(size_t at, Op o) const { return at < size && chunk.code[at] == static_cast<uint8_t>(o); }

  // The constant named by the operand byte at `at`, or null when the
  // operand is missing or names no constant.
  const Value *constant(size_t at) const {
    if (at >= size || chunk.code[at] >= chunk.constants.size()) return nullptr;
    return &chunk.constants[chunk.code[at]];
  }
  const Value *number(size_t at) const {
    const Value *k = constant(at);
    return k != nullptr && k->isNumber() ? k : nullptr;
  }
  const std::string *name(size_t at) const {
    const Value *k = constant(at);
    return k != nullptr && k->isObj(ObjKind::String) ? &asString(*k)->chars : nullptr;
  }
  // The target of the forward jump whose opcode is at `at`, or -1 when its
  // operand is cut short or the target lies outside the code.
  long forward(size_t at) const {
    if (!has(at + 1, 2)) return -1;
    long target = long(at) + 3 + (byte(at + 1) << 8 | byte(at + 2));
    return target <= long(size) ? target : -1;
  }
  long backward(size_t at) const {
    if (!has(at + 1, 2)) return -1;
    long target = long(at) + 3 - (byte(at + 1) << 8 | byte(at + 2));
    return target >= 0 ? target : -1;
  }
  // A local slot operand: GET_LOCAL s at `at`.
  bool getLocal(size_t at, uint8_t &slot) const {
    if (!is(at, Op::GET_LOCAL) || !has(at + 1, 1)) return false;
    slot = byte(at + 1);
    return true;
  }
};

XOp arithOf(Op op, XOp add, XOp sub, XOp mul) {
  switch (op) {
    case Op::ADD: return add;
    case Op::SUBTRACT: return sub;
    case Op::MULTIPLY: return mul;
    default: return XOp::SLOW;
  }
}

XOp compareOf(Op op, XOp less, XOp greater, XOp equal) {
  switch (op) {
    case Op::LESS: return less;
    case Op::GREATER: return greater;
    case Op::EQUAL: return equal;
    default: return XOp::SLOW;
  }
}

// Sets a fused compare-and-jump whose JUMP_IF_FALSE is at `jf`; false when
// the sequence does not end in JUMP_IF_FALSE t; POP.
bool fuseCompareJump(const Decoder &d, size_t at, size_t jf, Instr &in) {
  if (!d.is(jf, Op::JUMP_IF_FALSE) || !d.is(jf + 3, Op::POP)) return false;
  long target = d.forward(jf);
  if (target < 0) return false;
  in.len = static_cast<uint16_t>(jf + 4 - at);
  in.jump = static_cast<int32_t>(target - long(at));
  in.jumpSkipsPop = d.is(static_cast<size_t>(target), Op::POP);
  if (in.jumpSkipsPop) in.jump += 1;
  return true;
}

// The fused sequences that start with GET_LOCAL a at `at`.
bool fuseFromLocal(const Decoder &d, size_t at, Instr &in) {
  uint8_t a, b;
  if (!d.getLocal(at, a)) return false;
  in.a = a;
  in.first = 2;
  size_t next = at + 2;
  if (d.is(next, Op::RETURN)) {
    in.op = XOp::RETURN_LOCAL;
    in.len = 3;
    return true;
  }
  if (d.getLocal(next, b) && next + 2 < d.size) {
    in.b = b;
    Op op = d.op(next + 2);
    XOp cmp = compareOf(op, XOp::LESS_LL_JF, XOp::GREATER_LL_JF, XOp::EQUAL_LL_JF);
    if (cmp != XOp::SLOW && fuseCompareJump(d, at, next + 3, in)) {
      in.op = cmp;
      return true;
    }
    XOp arith = arithOf(op, XOp::ADD_LL, XOp::SUBTRACT_LL, XOp::MULTIPLY_LL);
    if (arith != XOp::SLOW) {
      in.op = arith;
      in.len = 5;
      return true;
    }
    return false;
  }
  if (d.is(next, Op::CONSTANT) && next + 2 < d.size) {
    const Value *k = d.number(next + 1);
    if (k == nullptr) return false;
    in.x.k = k;
    Op op = d.op(next + 2);
    XOp cmp = compareOf(op, XOp::LESS_LK_JF, XOp::GREATER_LK_JF, XOp::EQUAL_LK_JF);
    if (cmp != XOp::SLOW && fuseCompareJump(d, at, next + 3, in)) {
      in.op = cmp;
      return true;
    }
    XOp arith = arithOf(op, XOp::ADD_LK, XOp::SUBTRACT_LK, XOp::MULTIPLY_LK);
    if (arith == XOp::SLOW) return false;
    uint8_t c;
    if (d.is(next + 3, Op::SET_LOCAL) && d.has(next + 4, 1) && d.is(next + 5, Op::POP)) {
      c = d.byte(next + 4);
      in.c = c;
      in.op = arithOf(op, XOp::ADD_LK_SET, XOp::SUBTRACT_LK_SET, XOp::MULTIPLY_LK_SET);
      in.len = 8;
      return true;
    }
    in.op = arith;
    in.len = 5;
    return true;
  }
  return false;
}

// The single instruction at `at`, or SLOW.
void decodeOne(const Decoder &d, size_t at, Instr &in, InlineCache *&nextCache) {
  in = Instr();
  Op op = d.op(at);
  auto withCache = [&](XOp x, size_t width) {
    const std::string *name = d.name(at + 1);
    if (name == nullptr || !d.has(at, width)) return;
    in.op = x;
    in.len = in.first = static_cast<uint16_t>(width);
    in.x.cache = nextCache++;
    in.x.cache->name = name;
  };
  switch (op) {
    case Op::CONSTANT:
      if ((in.x.k = d.constant(at + 1)) != nullptr) {
        in.op = XOp::CONSTANT;
        in.len = in.first = 2;
      }
      return;
    case Op::NIL:
      in.op = d.is(at + 1, Op::RETURN) ? XOp::RETURN_NIL : XOp::NIL;
      in.len = d.is(at + 1, Op::RETURN) ? 2 : 1;
      return;
    case Op::TRUE: in.op = XOp::TRUE; return;
    case Op::FALSE: in.op = XOp::FALSE; return;
    case Op::POP: in.op = XOp::POP; return;
    case Op::ADD: in.op = XOp::ADD; return;
    case Op::SUBTRACT: in.op = XOp::SUBTRACT; return;
    case Op::MULTIPLY: in.op = XOp::MULTIPLY; return;
    case Op::LESS: in.op = XOp::LESS; return;
    case Op::GREATER: in.op = XOp::GREATER; return;
    case Op::EQUAL: in.op = XOp::EQUAL; return;
    case Op::NOT: in.op = XOp::NOT; return;
    case Op::RETURN: in.op = XOp::RETURN; return;
    case Op::GET_INDEX: in.op = XOp::GET_INDEX; return;
    case Op::GET_LOCAL:
    case Op::SET_LOCAL:
    case Op::CALL:
    case Op::MAKE_ARRAY:
      if (!d.has(at + 1, 1)) return;
      in.op = op == Op::GET_LOCAL   ? XOp::GET_LOCAL
              : op == Op::SET_LOCAL ? XOp::SET_LOCAL
              : op == Op::CALL      ? XOp::CALL
                                    : XOp::MAKE_ARRAY;
      in.a = d.byte(at + 1);
      in.len = in.first = 2;
      return;
    case Op::JUMP:
    case Op::JUMP_IF_FALSE: {
      long target = d.forward(at);
      if (target < 0) return;
      in.len = in.first = 3;
      in.jump = static_cast<int32_t>(target - long(at));
      in.op = op == Op::JUMP ? XOp::JUMP : XOp::JUMP_IF_FALSE;
      if (op == Op::JUMP_IF_FALSE && d.is(at + 3, Op::POP)) {
        in.op = XOp::JUMP_IF_FALSE_POP;
        in.len = 4;
        in.jumpSkipsPop = d.is(static_cast<size_t>(target), Op::POP);
        if (in.jumpSkipsPop) in.jump += 1;
      }
      return;
    }
    case Op::LOOP: {
      long target = d.backward(at);
      if (target < 0) return;
      in.op = XOp::LOOP;
      in.len = in.first = 3;
      in.jump = static_cast<int32_t>(target - long(at));
      return;
    }
    case Op::GET_GLOBAL: withCache(XOp::GET_GLOBAL, 2); return;
    case Op::SET_GLOBAL: withCache(XOp::SET_GLOBAL, 2); return;
    case Op::GET_PROP: withCache(XOp::GET_PROP, 2); return;
    case Op::SET_PROP:
      withCache(XOp::SET_PROP, 2);
      if (in.op == XOp::SET_PROP && d.is(at + 2, Op::POP)) {
        in.op = XOp::SET_PROP_POP;
        in.len = 3;
      }
      return;
    case Op::INVOKE:
      withCache(XOp::INVOKE, 3);
      if (in.op == XOp::INVOKE) in.a = d.byte(at + 2);
      return;
    default: return;  // the byte-level step handles the rest
  }
}

constexpr size_t kAddSetLength = xopLength(XOp::ADD_LK_SET);

// A join chain is one instruction; its length must fit Instr::len. A longer
// chain goes on in the next ADD_JOIN, which copies the text once more.
constexpr size_t kMaxJoinPairs = (UINT16_MAX - 1) / 3;

bool isSimplePush(const Instr &in) {
  return (in.op == XOp::CONSTANT || in.op == XOp::GET_LOCAL || in.op == XOp::GET_GLOBAL) && in.len == 2;
}

// Every ADD followed by (push; ADD) pairs: nothing runs between one ADD and
// the next but a push that cannot keep the joined text, so the text the first
// ADD makes has no other holder and the rest append to it. Each ADD's own
// chain is counted from the one after it, from the end backwards.
void fuseJoinChains(const Decoder &d, std::vector<Instr> &instrs) {
  std::vector<uint32_t> pairs(d.size + 3, 0);
  for (size_t at = d.size; at-- > 0;) {
    if (instrs[at].op != XOp::ADD) continue;
    if (at + 3 < d.size && isSimplePush(instrs[at + 1]) && d.is(at + 3, Op::ADD))
      pairs[at] = 1 + pairs[at + 3];
    if (pairs[at] == 0) continue;
    size_t n = pairs[at] < kMaxJoinPairs ? pairs[at] : kMaxJoinPairs;
    instrs[at].len = static_cast<uint16_t>(1 + 3 * n);
  }
  for (size_t at = 0; at < d.size; at++)
    if (pairs[at] > 0) instrs[at].op = XOp::ADD_JOIN;
}

}  // namespace

PlayCode *preparedCode(Chunk &chunk) {
  PlayCode *code = chunk.prepared.get();
  if (code != nullptr && code->codeSize == chunk.code.size() && code->constantCount == chunk.constants.size())
    return code;
  code = new PlayCode();
  chunk.prepared.set(code);
  Decoder d{chunk, chunk.code.size()};
  code->codeSize = d.size;
  code->constantCount = chunk.constants.size();
  size_t caches = 0;
  for (size_t at = 0; at < d.size; at++) {
    switch (d.op(at)) {
      case Op::GET_GLOBAL:
      case Op::SET_GLOBAL:
      case Op::GET_PROP:
      case Op::SET_PROP:
      case Op::INVOKE: caches++; break;
      default: break;
    }
  }
  code->caches.reset(new InlineCache[caches > 0 ? caches : 1]);
  InlineCache *nextCache = code->caches.get();
  code->instrs.resize(d.size + 1);
  for (size_t at = 0; at < d.size; at++) {
    Instr &in = code->instrs[at];
    Instr fused;
    if (fuseFromLocal(d, at, fused)) {
      in = fused;
      continue;
    }
    decodeOne(d, at, in, nextCache);
    if (in.op == XOp::CONSTANT && d.is(at + 2, Op::RETURN)) {
      in.op = XOp::RETURN_CONSTANT;
      in.len = 3;
    }
  }
  code->instrs[d.size].op = XOp::END;
  fuseJoinChains(d, code->instrs);
  for (size_t at = 0; at < d.size; at++) {
    Instr &in = code->instrs[at];
    // A handler steps over its fixed length; a decoding that disagrees
    // would be a fault here, and runs byte by byte instead.
    if (xopLength(in.op) != 0 && in.len != xopLength(in.op)) in = Instr();
    // A loop whose condition is a fused comparison tests it on the way back.
    if (in.op != XOp::LOOP) continue;
    size_t target = at + in.jump;
    const Instr &head = code->instrs[target];
    if (head.op != XOp::LESS_LL_JF && head.op != XOp::LESS_LK_JF) continue;
    in.op = head.op == XOp::LESS_LL_JF ? XOp::LOOP_LESS_LL_JF : XOp::LOOP_LESS_LK_JF;
    in.a = head.a;
    in.b = head.b;
    in.x = head.x;
    in.body = static_cast<int32_t>(target + head.len - at);
    in.jump = static_cast<int32_t>(target - at) + head.jump;
    in.jumpSkipsPop = head.jumpSkipsPop;
  }
  // The step of a counting loop followed by its LOOP back to the test. The
  // LOOP's own decoding stays at its offset, for a jump there and for the
  // step to run when the fast path cannot.
  for (size_t at = 0; at + kAddSetLength < d.size; at++) {
    Instr &in = code->instrs[at];
    const Instr &loop = code->instrs[at + kAddSetLength];
    if (in.op != XOp::ADD_LK_SET || loop.op != XOp::LOOP_LESS_LL_JF || loop.a != in.c) continue;
    in.op = XOp::ADD_LK_SET_LOOP_LESS_LL;
    in.b = loop.b;
    in.body = loop.body + static_cast<int32_t>(kAddSetLength);
    in.jump = loop.jump + static_cast<int32_t>(kAddSetLength);
    in.jumpSkipsPop = loop.jumpSkipsPop;
  }
  return code;
}

}  // namespace quib
