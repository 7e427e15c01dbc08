// The loop that runs the translated form of chunks (vm_prepare.h), with the
// byte-level step of vm.cpp behind every case it leaves to it.

#include <cmath>

#include "quib/play/vm.h"
#include "vm_prepare.h"

namespace quib {

void VM::reserveAboveTop(size_t n) {
  if (stack.size() - top >= n) return;
  size_t want = top + n;
  stack.resize(want < 2 * stack.size() ? 2 * stack.size() : want);
}

int VM::run() {
  if (hadError) return 2;
  running = true;
  if (top > stack.size()) top = stack.size();
  int status = execute();
  running = false;
  stack.resize(top);
  return status;
}

namespace {

inline bool truthy(const Value &v) {
  switch (v.tag) {
    case ValueTag::Bool: return v.as.boolean;
    case ValueTag::Number: return v.as.number != 0;  // NaN is truthy, -0 is not
    case ValueTag::Object: return v.as.object != nullptr;
    default: return false;
  }
}

inline bool bothNumbers(const Value &a, const Value &b) {
  return a.tag == ValueTag::Number && b.tag == ValueTag::Number;
}

}  // namespace

// The decoded loop. Each handler does the common case of its instruction in
// place; anything else (an error to report, an operand of another kind, a
// call that is not a plain one) goes to `slow`, which runs the instruction at
// the same offset through step() with every check, then reloads. Between
// reloads ip, the stack top and the frame's slots live in locals; the
// collection test follows only the instructions that allocate, which is
// where the byte counter can have moved.
int VM::execute() {
  if (heap.wantsCollection()) collectGarbage();

  CallFrame *fr = nullptr;
  const Instr *ip = nullptr;
  Value *sp = nullptr;
  Value *slots = nullptr;
  Value *stackEnd = nullptr;
  // Where a backward jump must stop and let the step check: past the room
  // of the running frame (loopLimit, renewed at every frame change) or past
  // kMaxStack (maxStackTop, renewed with the stack).
  Value *loopLimit = nullptr;
  Value *maxStackTop = nullptr;
  Value result;  // of a return on its fast path
  ObjFunction *enterFunction = nullptr;  // of a call on its fast path
  ObjClosure *enterClosure = nullptr;
  Value *enterBase = nullptr;

#define OFFSET() static_cast<uint32_t>(ip - fr->prepared->instrs.data())
#define SAVE() (top = static_cast<size_t>(sp - stack.data()))
#define LOAD()                                                                      \
  do {                                                                              \
    fr = &frames.back();                                                            \
    fr->prepared = preparedCode(*fr->chunk);                                        \
    reserveAboveTop(fr->prepared->codeSize + 2);                                    \
    sp = stack.data() + top;                                                        \
    stackEnd = stack.data() + stack.size();                                         \
    maxStackTop = stack.size() > kMaxStack ? stack.data() + kMaxStack : stackEnd;    \
    loopLimit = stackEnd - ROOM(fr->prepared);                                      \
    slots = stack.data() + fr->slotBase;                                            \
    ip = fr->prepared->instrs.data() + (fr->ip < fr->prepared->codeSize ? fr->ip    \
                                                                      : fr->prepared->codeSize); \
  } while (0)
#define AFTER_ALLOCATION()        \
  if (heap.wantsCollection()) {   \
    SAVE();                       \
    collectGarbage();             \
  }
// Headroom for a frame: an instruction pushes at most one value, and until
// a backward jump or a call each offset runs at most once.
#define ROOM(code) ((code)->codeSize + 2)
// A backward jump renews the frame's room, and is where a chunk that pushes
// without end is stopped (by the step, with its message).
#define LOOP_NEEDS_STEP() (sp > loopLimit || sp > maxStackTop)

#if defined(__GNUC__) && !defined(QUIB_PLAY_SWITCH_DISPATCH)
  static const void *const kLabels[] = {
#define QUIB_PLAY_XOP_LABEL(name, len) &&op_##name,
      QUIB_PLAY_XOPS(QUIB_PLAY_XOP_LABEL)
#undef QUIB_PLAY_XOP_LABEL
  };
#define CASE(name) op_##name:
#define DISPATCH() goto *kLabels[static_cast<uint8_t>(ip->op)]
#else
#define CASE(name) case XOp::name:
#define DISPATCH() goto dispatch
#endif
#define NEXT(name)                   \
  do {                               \
    ip += xopLength(XOp::name);      \
    DISPATCH();                      \
  } while (0)
#define NEED(n) \
  if (sp - slots < (n)) goto slow

  if (frames.empty()) return step();
  LOAD();

#if !(defined(__GNUC__) && !defined(QUIB_PLAY_SWITCH_DISPATCH))
dispatch:
  switch (ip->op) {
#else
  DISPATCH();
  {
#endif
    CASE(SLOW)
    CASE(END)
    slow : {
      fr->ip = OFFSET();
      SAVE();
      int status = step();
      if (status >= 0) return status;
      if (heap.wantsCollection()) collectGarbage();
      LOAD();
      DISPATCH();
    }

    CASE(CONSTANT) {
      *sp++ = *ip->x.k;
      NEXT(CONSTANT);
    }
    CASE(NIL) {
      *sp++ = Value::nil();
      NEXT(NIL);
    }
    CASE(TRUE) {
      *sp++ = Value::boolean(true);
      NEXT(TRUE);
    }
    CASE(FALSE) {
      *sp++ = Value::boolean(false);
      NEXT(FALSE);
    }
    CASE(POP) {
      NEED(1);
      --sp;
      NEXT(POP);
    }
    CASE(GET_GLOBAL) {
      InlineCache *c = ip->x.cache;
      if (c->epoch != heap.epoch) {
        auto it = globals.find(*c->name);
        if (it == globals.end()) goto slow;
        c->slot = &it->second;
        c->epoch = heap.epoch;
      }
      *sp++ = *c->slot;
      NEXT(GET_GLOBAL);
    }
    CASE(SET_GLOBAL) {
      NEED(1);
      InlineCache *c = ip->x.cache;
      if (c->epoch != heap.epoch) {
        c->slot = &globals[*c->name];
        c->epoch = heap.epoch;
      }
      *c->slot = sp[-1];
      NEXT(SET_GLOBAL);
    }
    CASE(GET_LOCAL) {
      Value *local = slots + ip->a;
      if (local >= sp) goto slow;
      *sp++ = *local;
      NEXT(GET_LOCAL);
    }
    CASE(SET_LOCAL) {
      Value *local = slots + ip->a;
      if (local >= sp) goto slow;
      *local = sp[-1];
      NEXT(SET_LOCAL);
    }

#define BINARY(name, make, expr)                          \
  CASE(name) {                                            \
    NEED(2);                                              \
    if (!bothNumbers(sp[-2], sp[-1])) goto slow;          \
    double x = sp[-2].as.number, y = sp[-1].as.number;    \
    sp[-2] = Value::make(expr);                           \
    --sp;                                                 \
    NEXT(name);                                           \
  }
    BINARY(ADD, number, x + y)
    BINARY(SUBTRACT, number, x - y)
    BINARY(MULTIPLY, number, x * y)
    BINARY(LESS, boolean, x < y)
    BINARY(GREATER, boolean, x > y)
#undef BINARY
    CASE(EQUAL) {
      NEED(2);
      sp[-2] = Value::boolean(valuesEqual(sp[-2], sp[-1]));
      --sp;
      NEXT(EQUAL);
    }
    CASE(NOT) {
      NEED(1);
      sp[-1] = Value::boolean(!truthy(sp[-1]));
      NEXT(NOT);
    }
    CASE(JUMP) {
      ip += ip->jump;
      DISPATCH();
    }
    CASE(JUMP_IF_FALSE) {
      NEED(1);
      ip += truthy(sp[-1]) ? xopLength(XOp::JUMP_IF_FALSE) : ip->jump;
      DISPATCH();
    }
    CASE(JUMP_IF_FALSE_POP) {
      NEED(1);
      if (truthy(sp[-1])) {
        --sp;
        ip += xopLength(XOp::JUMP_IF_FALSE_POP);
      } else {
        if (ip->jumpSkipsPop) --sp;
        ip += ip->jump;
      }
      DISPATCH();
    }
    CASE(LOOP) {
      if (LOOP_NEEDS_STEP()) goto slow;
      ip += ip->jump;
      DISPATCH();
    }

    // Fused: GET_LOCAL a; GET_LOCAL b or CONSTANT k; compare; JUMP_IF_FALSE; POP.
#define COMPARE_JUMP(name, right, rightOk, expr)                          \
  CASE(name) {                                                            \
    const Value *l = slots + ip->a;                                       \
    const Value *r = right;                                               \
    if (l >= sp || !(rightOk) || !bothNumbers(*l, *r)) goto slow;         \
    double x = l->as.number, y = r->as.number;                            \
    if (expr) {                                                           \
      ip += xopLength(XOp::name);                                         \
    } else {                                                              \
      if (!ip->jumpSkipsPop) *sp++ = Value::boolean(false);               \
      ip += ip->jump;                                                     \
    }                                                                     \
    DISPATCH();                                                           \
  }
    COMPARE_JUMP(LESS_LL_JF, slots + ip->b, r < sp, x < y)
    COMPARE_JUMP(GREATER_LL_JF, slots + ip->b, r < sp, x > y)
    COMPARE_JUMP(EQUAL_LL_JF, slots + ip->b, r < sp, x == y)
    COMPARE_JUMP(LESS_LK_JF, ip->x.k, true, x < y)
    COMPARE_JUMP(GREATER_LK_JF, ip->x.k, true, x > y)
    COMPARE_JUMP(EQUAL_LK_JF, ip->x.k, true, x == y)
#undef COMPARE_JUMP

    // Fused: GET_LOCAL a; GET_LOCAL b or CONSTANT k; op; then pushed, or
    // stored by SET_LOCAL c; POP.
#define ARITH_LOCAL(name, right, rightOk, dest, destOk, grow, expr)       \
  CASE(name) {                                                            \
    const Value *l = slots + ip->a;                                       \
    const Value *r = right;                                               \
    Value *d = dest;                                                      \
    if (l >= sp || !(rightOk) || !(destOk) || !bothNumbers(*l, *r))       \
      goto slow;                                                          \
    double x = l->as.number, y = r->as.number;                            \
    *d = Value::number(expr);                                             \
    sp += grow;                                                           \
    NEXT(name);                                                           \
  }
    ARITH_LOCAL(ADD_LL, slots + ip->b, r < sp, sp, true, 1, x + y)
    ARITH_LOCAL(SUBTRACT_LL, slots + ip->b, r < sp, sp, true, 1, x - y)
    ARITH_LOCAL(MULTIPLY_LL, slots + ip->b, r < sp, sp, true, 1, x * y)
    ARITH_LOCAL(ADD_LK, ip->x.k, true, sp, true, 1, x + y)
    ARITH_LOCAL(SUBTRACT_LK, ip->x.k, true, sp, true, 1, x - y)
    ARITH_LOCAL(MULTIPLY_LK, ip->x.k, true, sp, true, 1, x * y)
    // The stored result may land on the slot its own push would take,
    // which the POP then drops: nothing changes below the top.
    ARITH_LOCAL(ADD_LK_SET, ip->x.k, true, slots + ip->c, d <= sp, 0, x + y)
    ARITH_LOCAL(SUBTRACT_LK_SET, ip->x.k, true, slots + ip->c, d <= sp, 0, x - y)
    ARITH_LOCAL(MULTIPLY_LK_SET, ip->x.k, true, slots + ip->c, d <= sp, 0, x * y)
#undef ARITH_LOCAL

    CASE(CALL) {
      Value *callee = sp - ip->a - 1;
      if (callee < slots || callee->tag != ValueTag::Object || callee->as.object == nullptr) goto slow;
      ObjFunction *fn;
      ObjClosure *closure = nullptr;
      Obj *o = callee->as.object;
      if (o->kind == ObjKind::Function) {
        fn = static_cast<ObjFunction *>(o);
      } else if (o->kind == ObjKind::Closure && static_cast<ObjClosure *>(o)->function != nullptr) {
        closure = static_cast<ObjClosure *>(o);
        fn = closure->function;
      } else {
        goto slow;
      }
      enterFunction = fn;
      enterClosure = closure;
      enterBase = callee;
      goto enter;
    }
    CASE(INVOKE) {
      Value *receiver = sp - ip->a - 1;
      if (receiver < slots || !receiver->isObj(ObjKind::Instance)) goto slow;
      ObjClass *klass = asInstance(*receiver)->klass;
      InlineCache *c = ip->x.cache;
      if (c->epoch != heap.epoch || c->key != klass) {
        ObjFunction *target = invokeTarget(klass, *c->name);
        if (target == nullptr) goto slow;
        c->method = target;
        c->key = klass;
        c->epoch = heap.epoch;
      }
      enterFunction = c->method;
      enterClosure = nullptr;
      enterBase = receiver;
      goto enter;
    }
    // A plain call of CALL or INVOKE: the argument count matches, a frame is
    // free, the callee ran before (its translated form exists) and the stack
    // has its room. Anything else takes the full path.
    enter : {
      ObjFunction *fn = enterFunction;
      PlayCode *code = fn->chunk.prepared.get();
      if (fn->arity != ip->a || frames.size() >= kMaxFrames || code == nullptr ||
          code->codeSize != fn->chunk.code.size() || static_cast<size_t>(stackEnd - sp) < ROOM(code))
        goto slow;
      fr->ip = OFFSET() + ip->first;
      frames.push_back(
          CallFrame{enterClosure, fn, &fn->chunk, 0, static_cast<uint32_t>(enterBase - stack.data()), code});
      fr = &frames.back();
      slots = enterBase;
      loopLimit = stackEnd - ROOM(code);
      ip = code->instrs.data();
      DISPATCH();
    }

    {
      CASE(RETURN_LOCAL) {
        const Value *local = slots + ip->a;
        if (local >= sp) goto slow;
        result = *local;
        goto leave;
      }
      CASE(RETURN_CONSTANT) {
        result = *ip->x.k;
        goto leave;
      }
      CASE(RETURN_NIL) {
        result = Value::nil();
        goto leave;
      }
      CASE(RETURN) {
        NEED(1);
        result = sp[-1];
      }
    leave:
      // The script's end, a constructor's result and open upvalues of this
      // frame take the full path.
      if (frames.size() == 1 || (openUpvalues != nullptr && openUpvalues->position >= fr->slotBase) ||
          (fr->function->isMethod && fr->function->name == "born"))
        goto slow;
      frames.pop_back();
      sp = slots;
      *sp++ = result;
      fr = &frames.back();
      slots = stack.data() + fr->slotBase;
      loopLimit = stackEnd - ROOM(fr->prepared);
      ip = fr->prepared->instrs.data() + fr->ip;
      DISPATCH();
    }

    CASE(MAKE_ARRAY) {
      uint8_t count = ip->a;
      NEED(count);
      SAVE();  // the items stay rooted while the list is allocated
      ObjArray *list = heap.allocateArray(count);
      list->items.assign(sp - count, sp);
      sp -= count;
      *sp++ = Value::object(list);
      AFTER_ALLOCATION();
      NEXT(MAKE_ARRAY);
    }
    CASE(GET_INDEX) {
      NEED(2);
      const Value &list = sp[-2], &index = sp[-1];
      if (!list.isObj(ObjKind::Array) || index.tag != ValueTag::Number) goto slow;
      double at = std::trunc(index.as.number);
      const std::vector<Value> &items = asArray(list)->items;
      if (!(at >= 0 && at < static_cast<double>(items.size()))) goto slow;
      sp[-2] = items[static_cast<size_t>(at)];
      --sp;
      NEXT(GET_INDEX);
    }
    CASE(GET_PROP) {
      NEED(1);
      if (!sp[-1].isObj(ObjKind::Instance)) goto slow;
      ObjInstance *instance = asInstance(sp[-1]);
      InlineCache *c = ip->x.cache;
      if (c->epoch != heap.epoch || c->key != instance) {
        auto it = instance->fields.find(*c->name);
        if (it == instance->fields.end() || !mayUseField(instance->klass, *c->name)) goto slow;
        c->slot = &it->second;
        c->key = instance;
        c->epoch = heap.epoch;
      }
      sp[-1] = *c->slot;
      NEXT(GET_PROP);
    }
#define SET_PROP(xop, pops)                                                \
  CASE(xop)  {                                                            \
    NEED(2);                                                              \
    if (!sp[-2].isObj(ObjKind::Instance)) goto slow;                      \
    ObjInstance *instance = asInstance(sp[-2]);                           \
    InlineCache *c = ip->x.cache;                                         \
    if (c->epoch != heap.epoch || c->key != instance) {                   \
      if (!mayUseField(instance->klass, *c->name)) goto slow;             \
      c->slot = &instance->fields[*c->name];                              \
      c->key = instance;                                                  \
      c->epoch = heap.epoch;                                              \
    }                                                                     \
    *c->slot = sp[-1];                                                    \
    sp[-2] = sp[-1];                                                      \
    sp -= pops;                                                           \
    NEXT(xop);                                                            \
  }
    SET_PROP(SET_PROP, 1)
    SET_PROP(SET_PROP_POP, 2)
#undef SET_PROP

    // LOOP back to a fused LESS compare-and-jump: the test runs here, and
    // the loop goes straight on to its body or its exit.
#define LOOP_LESS(name, right, rightOk)                                   \
  CASE(name) {                                                            \
    if (LOOP_NEEDS_STEP()) goto slow;                                     \
    const Value *l = slots + ip->a;                                       \
    const Value *r = right;                                               \
    if (l >= sp || !(rightOk) || !bothNumbers(*l, *r)) goto slow;         \
    if (l->as.number < r->as.number) {                                    \
      ip += ip->body;                                                     \
    } else {                                                              \
      if (!ip->jumpSkipsPop) *sp++ = Value::boolean(false);               \
      ip += ip->jump;                                                     \
    }                                                                     \
    DISPATCH();                                                           \
  }
    LOOP_LESS(LOOP_LESS_LL_JF, slots + ip->b, r < sp)
    LOOP_LESS(LOOP_LESS_LK_JF, ip->x.k, true)
#undef LOOP_LESS

    // ADD_LK_SET, then LOOP_LESS_LL_JF on the local just set. When the test
    // cannot run here, the LOOP's offset runs it with every check.
    CASE(ADD_LK_SET_LOOP_LESS_LL) {
      const Value *l = slots + ip->a;
      Value *d = slots + ip->c;
      if (l >= sp || d > sp || l->tag != ValueTag::Number || ip->x.k->tag != ValueTag::Number) goto slow;
      double x = l->as.number + ip->x.k->as.number;
      *d = Value::number(x);
      const Value *r = slots + ip->b;
      if (LOOP_NEEDS_STEP() || d >= sp || r >= sp || r->tag != ValueTag::Number) {
        ip += xopLength(XOp::ADD_LK_SET);
        goto slow;
      }
      if (x < r->as.number) {
        ip += ip->body;
      } else {
        if (!ip->jumpSkipsPop) *sp++ = Value::boolean(false);
        ip += ip->jump;
      }
      DISPATCH();
    }

    // A join chain: the first ADD makes a new text (or a number), each pair
    // after it pushes one value and appends it in place. Whatever the chain
    // cannot do here (an operand that is missing or neither a number nor
    // joinable, an unknown global) is left, at that very offset, to the
    // plain instructions, which report it.
    CASE(ADD_JOIN) {
      NEED(2);
      ObjString *text = nullptr;  // the chain's own text, held only by sp[-1]
      if (bothNumbers(sp[-2], sp[-1])) {
        sp[-2] = Value::number(sp[-2].as.number + sp[-1].as.number);
      } else if (sp[-2].isObj(ObjKind::String) || sp[-1].isObj(ObjKind::String)) {
        std::string joined;
        sp[-2].appendTo(joined);
        sp[-1].appendTo(joined);
        SAVE();  // both sides stay rooted while the text is allocated
        text = heap.allocateString(std::move(joined));
        sp[-2] = Value::object(text);
      } else {
        goto slow;
      }
      --sp;
      const Instr *end = ip + ip->len;
      const Instr *push = ip + 1;
      for (; push < end; push += 3) {
        const Value *right = nullptr;
        if (push->op == XOp::CONSTANT) {
          right = push->x.k;
        } else if (push->op == XOp::GET_LOCAL) {
          right = slots + push->a;
          if (right >= sp) break;
        } else {
          InlineCache *c = push->x.cache;
          if (c->epoch != heap.epoch) {
            auto it = globals.find(*c->name);
            if (it == globals.end()) break;
            c->slot = &it->second;
            c->epoch = heap.epoch;
          }
          right = c->slot;
        }
        if (text != nullptr) {
          size_t before = text->chars.size();
          if (right->tag == ValueTag::Object && right->as.object == text)
            text->chars += std::string(text->chars);  // a local slot over the chain's own text
          else
            right->appendTo(text->chars);
          heap.bytesAllocated += text->chars.size() - before;
        } else if (bothNumbers(sp[-1], *right)) {
          sp[-1] = Value::number(sp[-1].as.number + right->as.number);
        } else if (right->isObj(ObjKind::String)) {
          std::string joined;
          sp[-1].appendTo(joined);
          right->appendTo(joined);
          SAVE();  // the right side is a constant, a local or a global: rooted
          text = heap.allocateString(std::move(joined));
          sp[-1] = Value::object(text);
        } else {
          break;
        }
      }
      ip = push < end ? push : end;
      if (text != nullptr) AFTER_ALLOCATION();
      DISPATCH();
    }
#if !(defined(__GNUC__) && !defined(QUIB_PLAY_SWITCH_DISPATCH))
  }
  goto slow;
#else
  }
#endif
#undef OFFSET
#undef SAVE
#undef LOAD
#undef AFTER_ALLOCATION
#undef ROOM
#undef LOOP_NEEDS_STEP
#undef CASE
#undef DISPATCH
#undef NEXT
#undef NEED
}

}  // namespace quib
