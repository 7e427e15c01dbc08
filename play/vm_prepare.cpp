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
  const InlineCache *caches;  // the code's remembered lookups, for their indexes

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
    return k != nullptr && k->isObj(ObjKind::String) ? asString(*k)->whole() : nullptr;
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

// The binary family of a bytecode operation, SLOW for any other.
XOp familyOf(Op op) {
  switch (op) {
    case Op::ADD: return XOp::ADD;
    case Op::SUBTRACT: return XOp::SUBTRACT;
    case Op::MULTIPLY: return XOp::MULTIPLY;
    case Op::DIVIDE: return XOp::DIVIDE;
    case Op::GET_INDEX: return XOp::GET_INDEX;
    case Op::LESS: return XOp::LESS;
    case Op::GREATER: return XOp::GREATER;
    case Op::EQUAL: return XOp::EQUAL;
    default: return XOp::SLOW;
  }
}

bool isTest(XOp family) { return family == XOp::LESS || family == XOp::GREATER || family == XOp::EQUAL; }

// Whether a constant can be an operand of a fused shape: equality takes any
// constant, the others a number (anything else they would only refuse, or
// for ADD join, on the plain path).
bool constantFits(XOp family, const Value *k) {
  return k != nullptr && (family == XOp::EQUAL || k->isNumber());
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

// SET_LOCAL c; POP at `from`.
bool storesToLocal(const Decoder &d, size_t from, uint8_t &c) {
  if (!d.is(from, Op::SET_LOCAL) || !d.has(from + 1, 1) || !d.is(from + 2, Op::POP)) return false;
  c = d.byte(from + 1);
  return true;
}

// SET_GLOBAL name; POP at `from`: the store gets its own remembered lookup.
bool storesToGlobal(const Decoder &d, size_t from, Instr &in, InlineCache *&nextCache) {
  if (!d.is(from, Op::SET_GLOBAL) || !d.is(from + 2, Op::POP)) return false;
  const std::string *name = d.name(from + 1);
  if (name == nullptr) return false;
  InlineCache *c = nextCache++;
  c->name = name;
  in.storesGlobal = true;
  in.store = static_cast<uint32_t>(c - d.caches);
  return true;
}

// The binary operation at `opAt`, whose operands the shape names, as one
// member of its family, with the ending that follows it when there is one.
// `in` holds the operands already; false when `opAt` is no binary operation.
bool fuseBinary(const Decoder &d, size_t at, size_t opAt, Shape shape, Instr &in, InlineCache *&nextCache) {
  if (opAt >= d.size) return false;
  XOp family = familyOf(d.op(opAt));
  if (family == XOp::SLOW) return false;
  if ((shape == Shape::LK || shape == Shape::KL || shape == Shape::SK) && !constantFits(family, in.x.k)) return false;
  bool ended;
  if (isTest(family)) {
    ended = fuseCompareJump(d, at, opAt + 1, in);
  } else {
    ended = storesToLocal(d, opAt + 1, in.c) || storesToGlobal(d, opAt + 1, in, nextCache);
    if (ended) in.len = static_cast<uint16_t>(opAt + 4 - at);
  }
  if (!ended) in.len = static_cast<uint16_t>(opAt + 1 - at);
  in.op = familyMember(family, shape, ended);
  in.first = shape == Shape::SS ? 1 : 2;
  return true;
}

// A name operand at `at + 1` given its own remembered lookup.
bool withName(const Decoder &d, size_t at, Instr &in, InlineCache *&nextCache) {
  const std::string *name = d.name(at + 1);
  if (name == nullptr) return false;
  in.x.cache = nextCache++;
  in.x.cache->name = name;
  return true;
}

// The fused sequences that start with GET_LOCAL a at `at`.
bool fuseFromLocal(const Decoder &d, size_t at, Instr &in, InlineCache *&nextCache) {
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
  if (d.is(next, Op::JUMP_IF_FALSE) && d.is(next + 3, Op::POP)) {
    long target = d.forward(next);
    if (target < 0) return false;
    in.op = XOp::JF_L;
    in.len = 6;
    in.jump = static_cast<int32_t>(target - long(at));
    in.jumpSkipsPop = d.is(static_cast<size_t>(target), Op::POP);
    if (in.jumpSkipsPop) in.jump += 1;
    return true;
  }
  if (d.getLocal(next, b)) {
    in.b = b;
    if (fuseBinary(d, at, next + 2, Shape::LL, in, nextCache)) return true;
    if (d.is(next + 2, Op::SET_PROP) && d.is(next + 4, Op::POP) && withName(d, next + 2, in, nextCache)) {
      in.op = XOp::SET_PROP_LL_POP;
      in.len = 7;
      return true;
    }
    return false;
  }
  if (d.is(next, Op::CONSTANT)) {
    in.x.k = d.constant(next + 1);
    if (in.x.k != nullptr && fuseBinary(d, at, next + 2, Shape::LK, in, nextCache)) return true;
    in.x.k = nullptr;
    return false;
  }
  if (d.is(next, Op::GET_PROP) && withName(d, next, in, nextCache)) {
    in.op = storesToLocal(d, next + 2, in.c) ? XOp::GET_PROP_L_SET : XOp::GET_PROP_L;
    in.len = in.op == XOp::GET_PROP_L_SET ? 7 : 4;
    return true;
  }
  // GET_LOCAL b; OP: the local is the right operand, the left one is on the stack.
  in.b = a;
  in.a = 0;
  if (fuseBinary(d, at, next, Shape::SL, in, nextCache)) return true;
  return false;
}

// The binary operations that start with GET_GLOBAL name at `at`: both
// operands globals (GG), a global and a constant (GK), or the global the
// right operand of a value already pushed (SG). The pattern is checked in
// full before any remembered lookup is taken.
bool fuseFromGlobal(const Decoder &d, size_t at, Instr &in, InlineCache *&nextCache) {
  if (!d.is(at, Op::GET_GLOBAL) || d.name(at + 1) == nullptr) return false;
  size_t next = at + 2, opAt = next;
  Shape shape = Shape::SG;
  const Value *k = nullptr;
  if (d.is(next, Op::GET_GLOBAL) && d.name(next + 1) != nullptr) {
    shape = Shape::GG;
    opAt = next + 2;
  } else if (d.is(next, Op::CONSTANT) && (k = d.constant(next + 1)) != nullptr) {
    shape = Shape::GK;
    opAt = next + 2;
  }
  if (opAt >= d.size) return false;
  XOp family = familyOf(d.op(opAt));
  if (family == XOp::SLOW || (shape == Shape::GK && !constantFits(family, k))) return false;
  withName(d, at, in, nextCache);
  if (shape == Shape::GG) {
    InlineCache *left = in.x.cache;
    withName(d, next, in, nextCache);  // the next one along
    in.x.cache = left;
  }
  if (shape == Shape::GK) in.x.cache->k = k;
  return fuseBinary(d, at, opAt, shape, in, nextCache);
}

// The fused sequences that start with CONSTANT k at `at`.
bool fuseFromConstant(const Decoder &d, size_t at, Instr &in, InlineCache *&nextCache) {
  if (!d.is(at, Op::CONSTANT)) return false;
  in.x.k = d.constant(at + 1);
  if (in.x.k == nullptr) return false;
  in.first = 2;
  if (d.is(at + 2, Op::RETURN)) {
    in.op = XOp::RETURN_CONSTANT;
    in.len = 3;
    return true;
  }
  uint8_t b;
  if (d.getLocal(at + 2, b)) {
    in.b = b;
    return fuseBinary(d, at, at + 4, Shape::KL, in, nextCache);
  }
  return fuseBinary(d, at, at + 2, Shape::SK, in, nextCache);
}

// The single instruction at `at`, with what follows it when that is a POP
// or a store (SET_LOCAL c; POP) of its result, or SLOW.
void decodeOne(const Decoder &d, size_t at, Instr &in, InlineCache *&nextCache) {
  in = Instr();
  Op op = d.op(at);
  auto withCache = [&](XOp x, size_t width) {
    if (!d.has(at, width) || !withName(d, at, in, nextCache)) return;
    in.op = x;
    in.len = in.first = static_cast<uint16_t>(width);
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
    case Op::NOT: in.op = XOp::NOT; return;
    case Op::RETURN: in.op = XOp::RETURN; return;
    case Op::GET_LOCAL:
    case Op::SET_LOCAL:
    case Op::GET_UPVALUE:
    case Op::SET_UPVALUE:
    case Op::CALL:
    case Op::MAKE_ARRAY:
      if (!d.has(at + 1, 1)) return;
      in.op = op == Op::GET_LOCAL     ? XOp::GET_LOCAL
              : op == Op::SET_LOCAL   ? XOp::SET_LOCAL
              : op == Op::GET_UPVALUE ? XOp::GET_UPVALUE
              : op == Op::SET_UPVALUE ? XOp::SET_UPVALUE
              : op == Op::CALL        ? XOp::CALL
                                      : XOp::MAKE_ARRAY;
      in.a = d.byte(at + 1);
      in.len = in.first = 2;
      if (op == Op::SET_LOCAL && d.is(at + 2, Op::POP)) {
        in.op = XOp::SET_LOCAL_POP;
        in.c = in.a;
        in.len = 3;
      }
      return;
    case Op::CONSTRUCT:
      if (!d.has(at + 1, 1)) return;
      in.op = XOp::CONSTRUCT;
      in.a = d.byte(at + 1);
      in.len = in.first = 2;
      in.x.cache = nextCache++;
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
    case Op::SET_GLOBAL:
      withCache(XOp::SET_GLOBAL, 2);
      if (in.op == XOp::SET_GLOBAL && d.is(at + 2, Op::POP)) {
        in.op = XOp::SET_GLOBAL_POP;
        in.len = 3;
      }
      return;
    case Op::GET_PROP:
      withCache(XOp::GET_PROP, 2);
      if (in.op == XOp::GET_PROP && storesToLocal(d, at + 2, in.c)) {
        in.op = XOp::GET_PROP_SET;
        in.len = 5;
      }
      return;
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
// chain goes on in the next ADD_JOIN, whose first join grows the same text.
constexpr size_t kMaxJoinPairs = (UINT16_MAX - 1) / 3;

// A push that cannot keep the joined text: a constant, a local or a global.
bool isSimplePush(const Instr &in) {
  return (in.op == XOp::CONSTANT || in.op == XOp::GET_LOCAL || in.op == XOp::GET_GLOBAL) && in.len == 2;
}

// Every ADD followed by (push; ADD) pairs: nothing runs between one ADD and
// the next but a push that cannot keep the joined text, so the text the first
// ADD makes has no other holder and the rest append to it. Each ADD's own
// chain is counted from the one after it, from the end backwards; the pushes
// are decoded on their own into the code's joinPushes.
void fuseJoinChains(const Decoder &d, PlayCode &code, InlineCache *&nextCache) {
  std::vector<Instr> &instrs = code.instrs;
  std::vector<uint32_t> pairs(d.size + 3, 0);
  std::vector<Instr> push(d.size + 1);
  for (size_t at = d.size; at-- > 0;) {
    if (!d.is(at, Op::ADD) || at + 3 >= d.size || !d.is(at + 3, Op::ADD)) continue;
    Op pushed = d.op(at + 1);
    if (pushed != Op::CONSTANT && pushed != Op::GET_LOCAL && pushed != Op::GET_GLOBAL) continue;
    decodeOne(d, at + 1, push[at + 1], nextCache);
    if (isSimplePush(push[at + 1])) pairs[at] = 1 + pairs[at + 3];
  }
  // The ADDs of one chain share its pushes: the one k pairs in starts k
  // pushes further on.
  for (size_t head = 0; head < d.size; head++) {
    if (pairs[head] == 0 || (head >= 3 && pairs[head - 3] != 0)) continue;
    size_t first = code.joinPushes.size();
    for (size_t k = 0; k < pairs[head]; k++) code.joinPushes.push_back(push[head + 1 + 3 * k]);
    for (size_t k = 0; k < pairs[head]; k++) {
      size_t n = pairs[head] - k < kMaxJoinPairs ? pairs[head] - k : kMaxJoinPairs;
      Instr &in = instrs[head + 3 * k];
      in = Instr();
      in.op = XOp::ADD_JOIN;
      in.len = static_cast<uint16_t>(1 + 3 * n);
      in.body = static_cast<int32_t>(first + k);
    }
  }
}

// LOOP back to a fused test of locals: the LOOP form of that test.
XOp loopFormOf(XOp head) {
  switch (head) {
    case XOp::LESS_LL_JF: return XOp::LOOP_LESS_LL_JF;
    case XOp::LESS_LK_JF: return XOp::LOOP_LESS_LK_JF;
    case XOp::GREATER_LL_JF: return XOp::LOOP_GREATER_LL_JF;
    case XOp::GREATER_LK_JF: return XOp::LOOP_GREATER_LK_JF;
    case XOp::EQUAL_LL_JF: return XOp::LOOP_EQUAL_LL_JF;
    case XOp::EQUAL_LK_JF: return XOp::LOOP_EQUAL_LK_JF;
    case XOp::JF_L: return XOp::LOOP_JF_L;
    case XOp::LESS_GG_JF: return XOp::LOOP_LESS_GG_JF;
    case XOp::LESS_GK_JF: return XOp::LOOP_LESS_GK_JF;
    case XOp::GREATER_GG_JF: return XOp::LOOP_GREATER_GG_JF;
    case XOp::GREATER_GK_JF: return XOp::LOOP_GREATER_GK_JF;
    case XOp::EQUAL_GG_JF: return XOp::LOOP_EQUAL_GG_JF;
    case XOp::EQUAL_GK_JF: return XOp::LOOP_EQUAL_GK_JF;
    default: return XOp::SLOW;
  }
}

}  // namespace

PlayCode *preparedCode(Chunk &chunk) {
  PlayCode *code = chunk.prepared.get();
  if (code != nullptr && code->codeSize == chunk.code.size() && code->constantCount == chunk.constants.size())
    return code;
  code = new PlayCode();
  chunk.prepared.set(code);
  Decoder d{chunk, chunk.code.size(), nullptr};
  code->codeSize = d.size;
  code->constantCount = chunk.constants.size();
  // A remembered lookup for every name operand at its own offset, for a
  // fused decoding that starts before it, and for a join chain's push; one
  // for every CONSTRUCT.
  size_t caches = 1;
  for (size_t at = 0; at < d.size; at++) {
    switch (d.op(at)) {
      case Op::GET_GLOBAL:
      case Op::SET_GLOBAL:
      case Op::GET_PROP:
      case Op::SET_PROP:
      case Op::INVOKE: caches += 6; break;
      case Op::CONSTRUCT: caches++; break;
      default: break;
    }
  }
  code->caches.reset(new InlineCache[caches]);
  InlineCache *nextCache = code->caches.get();
  d.caches = nextCache;
  code->instrs.resize(d.size + 1);
  for (size_t at = 0; at < d.size; at++) {
    Instr &in = code->instrs[at];
    Instr fused;
    if (fuseFromLocal(d, at, fused, nextCache)) {
      in = fused;
      continue;
    }
    fused = Instr();
    if (fuseFromConstant(d, at, fused, nextCache)) {
      in = fused;
      continue;
    }
    fused = Instr();
    if (fuseFromGlobal(d, at, fused, nextCache)) {
      in = fused;
      continue;
    }
    fused = Instr();
    if (fuseBinary(d, at, at, Shape::SS, fused, nextCache)) {
      in = fused;
      continue;
    }
    decodeOne(d, at, in, nextCache);
  }
  code->instrs[d.size].op = XOp::END;
  fuseJoinChains(d, *code, nextCache);
  for (size_t at = 0; at < d.size; at++) {
    Instr &in = code->instrs[at];
    // A handler steps over its fixed length; a decoding that disagrees
    // would be a fault here, and runs byte by byte instead.
    if (xopLength(in.op) != 0 && in.len != xopLength(in.op)) in = Instr();
    // A loop whose condition is a fused test of locals tests it on the way back.
    if (in.op != XOp::LOOP) continue;
    size_t target = at + in.jump;
    const Instr &head = code->instrs[target];
    XOp form = loopFormOf(head.op);
    if (form == XOp::SLOW) continue;
    in.op = form;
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
    if (in.op != XOp::ADD_LK_SET || in.storesGlobal || loop.op != XOp::LOOP_LESS_LL_JF || loop.a != in.c)
      continue;
    in.op = XOp::ADD_LK_SET_LOOP_LESS_LL;
    in.b = loop.b;
    in.body = loop.body + static_cast<int32_t>(kAddSetLength);
    in.jump = loop.jump + static_cast<int32_t>(kAddSetLength);
    in.jumpSkipsPop = loop.jumpSkipsPop;
  }
  return code;
}

}  // namespace quib
