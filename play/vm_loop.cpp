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

    // The binary families (vm_prepare.h). A shape finds the operands, l
    // and r, and `base`, where the result goes once they are consumed; an
    // ending checks first that its store can be made, then makes it.
#define SHAPE_SS()                                        \
  NEED(2);                                                \
  const Value *l = sp - 2, *r = sp - 1;                   \
  Value *base = sp - 2;
#define SHAPE_LL()                                        \
  const Value *l = slots + ip->a, *r = slots + ip->b;     \
  if (l >= sp || r >= sp) goto slow;                      \
  Value *base = sp;
#define SHAPE_LK()                                        \
  const Value *l = slots + ip->a, *r = ip->x.k;           \
  if (l >= sp) goto slow;                                 \
  Value *base = sp;
#define SHAPE_KL()                                        \
  const Value *l = ip->x.k, *r = slots + ip->b;           \
  if (r >= sp) goto slow;                                 \
  Value *base = sp;
#define SHAPE_SL()                                        \
  NEED(1);                                                \
  const Value *l = sp - 1, *r = slots + ip->b;            \
  if (r >= sp) goto slow;                                 \
  Value *base = sp - 1;
#define SHAPE_SK()                                        \
  NEED(1);                                                \
  const Value *l = sp - 1, *r = ip->x.k;                  \
  Value *base = sp - 1;
    // A global operand, through its remembered lookup; one not defined yet
    // is the step's to report.
#define GLOBAL_OPERAND(var, cache)                            \
  InlineCache *var##Cache = (cache);                          \
  if (var##Cache->epoch != heap.epoch) {                      \
    auto it = globals.find(*var##Cache->name);                \
    if (it == globals.end()) goto slow;                       \
    var##Cache->slot = &it->second;                           \
    var##Cache->epoch = heap.epoch;                           \
  }                                                           \
  const Value *var = var##Cache->slot;
#define SHAPE_GG()                                        \
  GLOBAL_OPERAND(l, ip->x.cache)                          \
  GLOBAL_OPERAND(r, ip->x.cache + 1)                      \
  Value *base = sp;
#define SHAPE_GK()                                        \
  GLOBAL_OPERAND(l, ip->x.cache)                          \
  const Value *r = lCache->k;                             \
  Value *base = sp;
#define SHAPE_SG()                                        \
  NEED(1);                                                \
  const Value *l = sp - 1;                                \
  GLOBAL_OPERAND(r, ip->x.cache)                          \
  Value *base = sp - 1;
    // Endings of the stored families: pushed, or stored in local c.
#define CHECK
#define STORE      \
  *base = result;  \
  sp = base + 1;
#define CHECK_SET                                                   \
  Value *dest = slots + ip->c;                                      \
  if (ip->storesGlobal) {                                           \
    InlineCache *sc = fr->prepared->caches.get() + ip->store;       \
    if (sc->epoch != heap.epoch) {                                  \
      sc->slot = &globals[*sc->name];                               \
      sc->epoch = heap.epoch;                                       \
    }                                                               \
    dest = sc->slot;                                                \
  } else if (dest > base) {                                         \
    goto slow;                                                      \
  }
#define STORE_SET  \
  *dest = result;  \
  sp = base;
    // Endings of the tested families: pushed, or tested by the jump.
#define TEST(name)                   \
  *base = Value::boolean(test);      \
  sp = base + 1;                     \
  NEXT(name);
#define TEST_JF(name)                        \
  if (test) {                                \
    sp = base;                               \
    ip += xopLength(XOp::name);              \
  } else if (ip->jumpSkipsPop) {             \
    sp = base;                               \
    ip += ip->jump;                          \
  } else {                                   \
    *base = Value::boolean(false);           \
    sp = base + 1;                           \
    ip += ip->jump;                          \
  }                                          \
  DISPATCH();
#define STORED(name, SHAPE, END, BODY) \
  CASE(name) {                         \
    SHAPE();                           \
    CHECK##END;                        \
    BODY(name, END);                   \
    STORE##END;                        \
    NEXT(name);                        \
  }
#define TESTED(name, SHAPE, END, BODY) \
  CASE(name) {                         \
    SHAPE();                           \
    bool test;                         \
    BODY;                              \
    TEST##END(name);                   \
  }
    // A family: its six shapes without ending, then with END (FORM is
    // STORED or TESTED).
#define FAMILY(FORM, OP, END, BODY)                                                   \
  FORM(OP, SHAPE_SS, , BODY) FORM(OP##_LL, SHAPE_LL, , BODY)                          \
  FORM(OP##_LK, SHAPE_LK, , BODY) FORM(OP##_KL, SHAPE_KL, , BODY)                     \
  FORM(OP##_SL, SHAPE_SL, , BODY) FORM(OP##_SK, SHAPE_SK, , BODY)                     \
  FORM(OP##END, SHAPE_SS, END, BODY) FORM(OP##_LL##END, SHAPE_LL, END, BODY)          \
  FORM(OP##_LK##END, SHAPE_LK, END, BODY) FORM(OP##_KL##END, SHAPE_KL, END, BODY)     \
  FORM(OP##_SL##END, SHAPE_SL, END, BODY) FORM(OP##_SK##END, SHAPE_SK, END, BODY)      \
  FORM(OP##_GG, SHAPE_GG, , BODY) FORM(OP##_GK, SHAPE_GK, , BODY)                     \
  FORM(OP##_SG, SHAPE_SG, , BODY) FORM(OP##_GG##END, SHAPE_GG, END, BODY)             \
  FORM(OP##_GK##END, SHAPE_GK, END, BODY) FORM(OP##_SG##END, SHAPE_SG, END, BODY)

    // ADD adds numbers and joins a text with anything; the join allocates,
    // with both operands still rooted (locals, constants or below the top).
#define BODY_ADD(name, END)                                              \
  if (!bothNumbers(*l, *r)) {                                            \
    if (!l->isObj(ObjKind::String) && !r->isObj(ObjKind::String))        \
      goto slow;                                                         \
    SAVE();                                                              \
    Value result = Value::object(joinText(heap, *l, *r));                \
    STORE##END;                                                          \
    AFTER_ALLOCATION();                                                  \
    NEXT(name);                                                          \
  }                                                                      \
  Value result = Value::number(l->as.number + r->as.number);
#define BODY_ARITH(expr)                                                 \
  if (!bothNumbers(*l, *r)) goto slow;                                   \
  double x = l->as.number, y = r->as.number;                             \
  Value result = Value::number(expr);
#define BODY_SUBTRACT(name, END) BODY_ARITH(x - y)
#define BODY_MULTIPLY(name, END) BODY_ARITH(wholeAwareProduct(x, y))
    // Division by zero (or -0) is the step's to report.
#define BODY_DIVIDE(name, END)                                           \
  if (!bothNumbers(*l, *r) || r->as.number == 0) goto slow;              \
  Value result = Value::number(l->as.number / r->as.number);
#define BODY_GET_INDEX(name, END)                                        \
  if (!l->isObj(ObjKind::Array) || r->tag != ValueTag::Number) goto slow; \
  const ValueList &items = asArray(*l)->items;                  \
  double at = std::trunc(r->as.number);                                  \
  if (!(at >= 0 && at < static_cast<double>(items.size()))) goto slow;   \
  Value result = items[static_cast<size_t>(at)];
// The loop tests below share the comparisons.
#define BODY_LESS                      \
  if (!bothNumbers(*l, *r)) goto slow; \
  test = l->as.number < r->as.number
#define BODY_GREATER                   \
  if (!bothNumbers(*l, *r)) goto slow; \
  test = l->as.number > r->as.number
#define BODY_EQUAL test = sameValue(*l, *r)

    FAMILY(STORED, ADD, _SET, BODY_ADD)
    FAMILY(STORED, SUBTRACT, _SET, BODY_SUBTRACT)
    FAMILY(STORED, MULTIPLY, _SET, BODY_MULTIPLY)
    FAMILY(STORED, DIVIDE, _SET, BODY_DIVIDE)
    FAMILY(STORED, GET_INDEX, _SET, BODY_GET_INDEX)
    FAMILY(TESTED, LESS, _JF, BODY_LESS)
    FAMILY(TESTED, GREATER, _JF, BODY_GREATER)
    FAMILY(TESTED, EQUAL, _JF, BODY_EQUAL)
#undef SHAPE_SS
#undef SHAPE_KL
#undef SHAPE_SL
#undef SHAPE_SK
#undef TEST
#undef TEST_JF
#undef STORED
#undef TESTED
#undef FAMILY
#undef BODY_ADD
#undef BODY_ARITH
#undef BODY_SUBTRACT
#undef BODY_MULTIPLY
#undef BODY_DIVIDE
#undef BODY_GET_INDEX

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
    CASE(JF_L) {
      const Value *local = slots + ip->a;
      if (local >= sp) goto slow;
      if (truthy(*local)) {
        ip += xopLength(XOp::JF_L);
      } else {
        if (!ip->jumpSkipsPop) *sp++ = *local;
        ip += ip->jump;
      }
      DISPATCH();
    }
    CASE(LOOP) {
      if (LOOP_NEEDS_STEP()) goto slow;
      ip += ip->jump;
      DISPATCH();
    }
    CASE(SET_LOCAL_POP) {
      NEED(1);
      Value *local = slots + ip->c;
      if (local >= sp) goto slow;
      *local = sp[-1];
      --sp;
      NEXT(SET_LOCAL_POP);
    }
    CASE(GET_UPVALUE) {
      Value *v = upvalueHere(fr->closure, ip->a, sp);
      if (v == nullptr) goto slow;
      *sp++ = *v;
      NEXT(GET_UPVALUE);
    }
    CASE(SET_UPVALUE) {
      NEED(1);
      Value *v = upvalueHere(fr->closure, ip->a, sp);
      if (v == nullptr) goto slow;
      *v = sp[-1];
      NEXT(SET_UPVALUE);
    }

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
    // A blueprint called with CONSTRUCT: the new instance takes the callee's
    // place, then its born runs as INVOKE would run it. Whatever the call
    // would refuse is checked before the instance is made, so the full path
    // can still run the instruction from the start.
    CASE(CONSTRUCT) {
      Value *callee = sp - ip->a - 1;
      if (callee < slots || !callee->isObj(ObjKind::Class)) goto slow;
      ObjClass *klass = asClass(*callee);
      InlineCache *c = ip->x.cache;
      if (c->epoch != heap.epoch || c->key != klass) {
        c->method = bornOf(klass);
        c->key = klass;
        c->epoch = heap.epoch;
      }
      ObjFunction *born = c->method;
      if (born == nullptr ? ip->a != 0 : !mayEnter(born, ip->a, sp, stackEnd)) goto slow;
      initialFields(klass);  // first, so the new instance has room for them
      SAVE();                // the blueprint stays rooted in its slot while the instance is made
      ObjInstance *instance = heap.allocateInstance(klass);
      applyFieldDefaults(instance, klass);
      *callee = Value::object(instance);
      AFTER_ALLOCATION();
      if (born == nullptr) NEXT(CONSTRUCT);
      enterFunction = born;
      enterClosure = nullptr;
      enterBase = callee;
      goto push_frame;
    }
    // A plain call of CALL or INVOKE: the argument count matches, a frame is
    // free, the callee ran before (its translated form exists) and the stack
    // has its room. Anything else takes the full path.
    enter : {
      if (!mayEnter(enterFunction, ip->a, sp, stackEnd)) goto slow;
    }
    push_frame : {
      ObjFunction *fn = enterFunction;
      PlayCode *code = fn->chunk.prepared.get();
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
      // The script's end and open upvalues of this frame take the full
      // path. A constructor gives back its receiver, whatever it returned.
      if (frames.size() == 1 || (openUpvalues != nullptr && openUpvalues->position >= fr->slotBase))
        goto slow;
      if (isConstructor(fr->function)) {
        if (slots >= sp) goto slow;
        result = *slots;
      }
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
    // Properties of instances, through a lookup remembered per blueprint:
    // the field's slot, once its name and its privacy are known to allow
    // it. A field the instance does not hold (yet) takes the full path.
#define GET_FIELD(name, object, objectOk, where, END)                     \
  CASE(name) {                                                            \
    const Value *o = object;                                              \
    if (!(objectOk) || !o->isObj(ObjKind::Instance)) goto slow;           \
    Value *base = where;                                                  \
    CHECK##END;                                                           \
    ObjInstance *instance = asInstance(*o);                               \
    InlineCache *c = ip->x.cache;                                         \
    if ((c->epoch != heap.epoch || c->key != instance->klass) &&          \
        !rememberField(c, instance->klass))                               \
      goto slow;                                                          \
    const Value *field = instance->fieldAt(c->field);                     \
    if (field == nullptr) goto slow;                                      \
    Value result = *field;                                                \
    STORE##END;                                                           \
    NEXT(name);                                                           \
  }
    GET_FIELD(GET_PROP, sp - 1, sp > slots, sp - 1, )
    GET_FIELD(GET_PROP_SET, sp - 1, sp > slots, sp - 1, _SET)
    GET_FIELD(GET_PROP_L, slots + ip->a, o < sp, sp, )
    GET_FIELD(GET_PROP_L_SET, slots + ip->a, o < sp, sp, _SET)
#undef GET_FIELD
#define SET_FIELD(name, object, value, check, after)                      \
  CASE(name) {                                                            \
    check;                                                                \
    const Value *o = object, *v = value;                                  \
    if (!o->isObj(ObjKind::Instance)) goto slow;                          \
    ObjInstance *instance = asInstance(*o);                               \
    InlineCache *c = ip->x.cache;                                         \
    if ((c->epoch != heap.epoch || c->key != instance->klass) &&          \
        !rememberField(c, instance->klass))                               \
      goto slow;                                                          \
    if (c->field >= instance->count) goto slow;                           \
    instance->values[c->field] = *v;                                      \
    after;                                                                \
    NEXT(name);                                                           \
  }
    SET_FIELD(SET_PROP, sp - 2, sp - 1, NEED(2), (sp[-2] = sp[-1], --sp))
    SET_FIELD(SET_PROP_POP, sp - 2, sp - 1, NEED(2), sp -= 2)
    SET_FIELD(SET_PROP_LL_POP, slots + ip->a, slots + ip->b,
              if (slots + ip->a >= sp || slots + ip->b >= sp) goto slow, (void)0)
#undef SET_FIELD
#undef CHECK
#undef STORE
#undef STORE_SET
#undef CHECK_SET
    CASE(SET_GLOBAL_POP) {
      NEED(1);
      InlineCache *c = ip->x.cache;
      if (c->epoch != heap.epoch) {
        c->slot = &globals[*c->name];
        c->epoch = heap.epoch;
      }
      *c->slot = sp[-1];
      --sp;
      NEXT(SET_GLOBAL_POP);
    }

    // LOOP back to a fused test of locals or globals: the test runs here,
    // and the loop goes straight on to its body or its exit.
#define LOOP_TEST(name, SHAPE, BODY)                                      \
  CASE(name) {                                                            \
    if (LOOP_NEEDS_STEP()) goto slow;                                     \
    SHAPE();                                                              \
    (void)base;                                                           \
    bool test;                                                            \
    BODY;                                                                 \
    if (test) {                                                           \
      ip += ip->body;                                                     \
    } else {                                                              \
      if (!ip->jumpSkipsPop) *sp++ = Value::boolean(false);               \
      ip += ip->jump;                                                     \
    }                                                                     \
    DISPATCH();                                                           \
  }
    LOOP_TEST(LOOP_LESS_LL_JF, SHAPE_LL, BODY_LESS)
    LOOP_TEST(LOOP_LESS_LK_JF, SHAPE_LK, BODY_LESS)
    LOOP_TEST(LOOP_GREATER_LL_JF, SHAPE_LL, BODY_GREATER)
    LOOP_TEST(LOOP_GREATER_LK_JF, SHAPE_LK, BODY_GREATER)
    LOOP_TEST(LOOP_EQUAL_LL_JF, SHAPE_LL, BODY_EQUAL)
    LOOP_TEST(LOOP_EQUAL_LK_JF, SHAPE_LK, BODY_EQUAL)
    LOOP_TEST(LOOP_LESS_GG_JF, SHAPE_GG, BODY_LESS)
    LOOP_TEST(LOOP_LESS_GK_JF, SHAPE_GK, BODY_LESS)
    LOOP_TEST(LOOP_GREATER_GG_JF, SHAPE_GG, BODY_GREATER)
    LOOP_TEST(LOOP_GREATER_GK_JF, SHAPE_GK, BODY_GREATER)
    LOOP_TEST(LOOP_EQUAL_GG_JF, SHAPE_GG, BODY_EQUAL)
    LOOP_TEST(LOOP_EQUAL_GK_JF, SHAPE_GK, BODY_EQUAL)
#undef LOOP_TEST
#undef SHAPE_LL
#undef SHAPE_LK
#undef SHAPE_GG
#undef SHAPE_GK
#undef SHAPE_SG
#undef GLOBAL_OPERAND
#undef BODY_LESS
#undef BODY_GREATER
#undef BODY_EQUAL
    CASE(LOOP_JF_L) {
      if (LOOP_NEEDS_STEP()) goto slow;
      const Value *local = slots + ip->a;
      if (local >= sp) goto slow;
      if (truthy(*local)) {
        ip += ip->body;
      } else {
        if (!ip->jumpSkipsPop) *sp++ = *local;
        ip += ip->jump;
      }
      DISPATCH();
    }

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

    // A join chain: the first ADD makes a new text (or a number; joinText
    // may grow the left text's buffer for it), each pair after it pushes one
    // value and appends it in place. Whatever the chain
    // cannot do here (an operand that is missing or neither a number nor
    // joinable, an unknown global) is left, at that very offset, to the
    // plain instructions, which report it.
    CASE(ADD_JOIN) {
      NEED(2);
      ObjString *text = nullptr;  // the chain's own text, held only by sp[-1]
      if (bothNumbers(sp[-2], sp[-1])) {
        sp[-2] = Value::number(sp[-2].as.number + sp[-1].as.number);
      } else if (sp[-2].isObj(ObjKind::String) || sp[-1].isObj(ObjKind::String)) {
        SAVE();  // both sides stay rooted while the text is allocated
        text = joinText(heap, sp[-2], sp[-1]);
        sp[-2] = Value::object(text);
      } else {
        goto slow;
      }
      --sp;
      size_t pairs = (ip->len - 1) / 3, done = 0;
      const Instr *push = fr->prepared->joinPushes.data() + ip->body;
      for (; done < pairs; done++, push++) {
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
          growText(heap, text, *right);  // also a local slot over the chain's own text
        } else if (bothNumbers(sp[-1], *right)) {
          sp[-1] = Value::number(sp[-1].as.number + right->as.number);
        } else if (right->isObj(ObjKind::String)) {
          SAVE();  // the right side is a constant, a local or a global: rooted
          text = joinText(heap, sp[-1], *right);
          sp[-1] = Value::object(text);
        } else {
          break;
        }
      }
      ip += 1 + 3 * done;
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
