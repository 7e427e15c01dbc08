// Calls, upvalues, arithmetic, runtime errors, the roots handed to the
// collector, and the byte-level step: one instruction read from its bytes
// with every check, which the loop of vm_loop.cpp falls back on for whatever
// it does not do itself. The object model lives in vm_objects.cpp.

#include "quib/play/vm.h"

#include <cmath>
#include <cstring>
#include <iostream>

#include "vm_prepare.h"

namespace quib {

namespace {

// The VM runs what our compiler writes, but a damaged chunk must end in a
// runtime error rather than a crash; these are the only checks it costs.
const char *const kOperandPastEnd = "Malformed bytecode: operand past the end of the code.";
const char *const kJumpOutside = "Malformed bytecode: jump outside the code.";
const char *const kNameNotString = "Malformed bytecode: name constant is not a string.";
const char *const kSlotOutside = "Malformed bytecode: local slot outside the frame.";
const char *const kUnderflow = "Malformed bytecode: stack underflow.";
const char *const kRunaway = "Malformed bytecode: the stack grows without end.";


// Gives 0 when the frame has no chunk, has not started or lies beyond the line table; runtimeError
// then leaves the line out.
uint32_t lineOf(const CallFrame &f) {
  if (f.chunk == nullptr || f.ip < 1 || f.ip - 1 >= f.chunk->lines.size()) return 0;
  return f.chunk->lines[f.ip - 1];  // the byte before ip: the running instruction
}

}  // namespace

// Values with different tags are unequal, so 1 and true differ. Numbers compare as doubles, which
// makes NaN unequal to itself; strings compare by their characters, and other objects by identity.
bool valuesEqual(const Value &a, const Value &b) {
  if (a.tag != b.tag) return false;
  switch (a.tag) {
    case ValueTag::Nil: return true;
    case ValueTag::Bool: return a.asBool() == b.asBool();
    case ValueTag::Number: return a.asNumber() == b.asNumber();
    case ValueTag::Object:
      if (a.asObject() == b.asObject()) return true;  // an object equals itself
      if (a.isObj(ObjKind::String) && b.isObj(ObjKind::String))
        return asString(a)->text() == asString(b)->text();
      return false;
  }
  return false;
}

// Appends v to the buffer that text shares with its owner, then stretches text to the new end. The
// text must already reach the end of the buffer, as joinText checks; older strings over the same
// buffer keep their own shorter lengths.
void growText(Heap &heap, ObjString *text, const Value &v) {
  std::string &buffer = text->owner()->chars;
  size_t before = buffer.size();
  if (v.isObj(ObjKind::String) && asString(v)->owner() == text->owner()) {
    size_t n = asString(v)->length;  // a prefix of this very buffer
    // The resize may move the buffer, so the source is addressed through data() afterwards and not
    // through a view taken before. The two ranges cannot overlap, because n is at most the old
    // size.
    buffer.resize(before + n);
    std::memcpy(buffer.data() + before, buffer.data(), n);
  } else if (v.isObj(ObjKind::String)) {
    buffer.append(asString(v)->text());
  } else {
    v.appendTo(buffer);
  }
  text->length = buffer.size();
  // Only the growth is charged: a buffer going from 5 to 8 characters adds 3.
  heap.bytesAllocated += buffer.size() - before;
}

// Extends the left text in place when it can, so building a text piece by piece does not copy it
// each time. Say "ab" fills its growable buffer: joining "c" makes the buffer "abc". Joining "d"
// to the old "ab" then finds length 2 against 3 and takes the copying path, since appending would
// put "d" after the "c".
ObjString *joinText(Heap &heap, const Value &a, const Value &b) {
  if (a.isObj(ObjKind::String)) {
    ObjString *left = asString(a);
    ObjString *owner = left->owner();
    if (owner->growable && left->length == owner->chars.size()) {
      ObjString *grown = heap.allocateTextOver(owner, left->length);
      growText(heap, grown, b);
      return grown;
    }
  }
  // The 24 is just an allowance for the printed form of a value that is no string; a longer one
  // still fits, at the cost of another allocation.
  auto size = [](const Value &v) -> size_t { return v.isObj(ObjKind::String) ? asString(v)->length : 24; };
  std::string joined;
  joined.reserve(size(a) + size(b));
  a.appendTo(joined);
  b.appendTo(joined);
  ObjString *text = heap.allocateString(std::move(joined));
  // Lets the next join append to this text in place.
  text->growable = true;
  return text;
}

// With room for kMaxFrames reserved and call refusing to go beyond it, pushing a frame there does
// not move the others.
VM::VM(Heap &h) : heap(h), out(&std::cout), err(&std::cerr) {
  stack.reserve(kInitialStack);
  frames.reserve(kMaxFrames);
}

VM::~VM() = default;

void VM::setOutput(std::ostream &o, std::ostream &e) {
  out = &o;
  err = &e;
}

// Starts a chunk on an emptied stack with a single frame, after detaching whatever the last run
// left behind. Globals are not cleared, so a later chunk still sees those set by an earlier one.
int VM::interpret(Chunk &chunk) {
  hadError = false;
  script = &chunk;
  // closeUpvalues gives nil to positions at or above top, so top must first cover the whole stack
  // for the old values to be kept.
  top = stack.size();
  closeUpvalues(0);  // a closure kept from an earlier run keeps its values
  top = 0;
  stack.clear();
  frames.clear();
  openUpvalues = nullptr;
  ++heap.epoch;  // what an earlier run remembered may be gone
  frames.push_back(CallFrame{nullptr, nullptr, &chunk, 0, 0});
  // Slot 0 of the script's frame; in a called function's frame this slot holds the callee or the
  // receiver.
  push(Value::nil());
  // Under stress the heap collects at every allocation, with our roots, for
  // as long as this run lasts.
  struct StressRoots {
    VM &vm;
    explicit StressRoots(VM &v) : vm(v) {
      vm.heap.setStressRoots([this](const Heap::Mark &mark) { vm.markRoots(mark); });
    }
    // Runs however the function is left, so the heap does not keep a callback into a run that is
    // over.
    ~StressRoots() { vm.heap.setStressRoots(nullptr); }
  } stressRoots(*this);
  return run();
}

// Hands the collector its starting points. A value held only in a C++ local is not among them, so
// code that allocates must keep what it still needs on the stack or somewhere else visited here.
void VM::markRoots(const Heap::Mark &mark) {
  for (size_t i = 0, n = stackTop(); i < n; i++) mark(stack[i]);
  for (auto &g : globals) mark(g.second);
  if (script != nullptr)
    for (Value &v : script->constants) mark(v);
  for (CallFrame &f : frames) {
    // The running function itself, not only its constants: a method replaced
    // in its blueprint while it runs is reachable from its frame alone.
    if (f.function != nullptr) {
      Value fv = Value::object(f.function);
      mark(fv);
    }
    if (f.closure != nullptr) {
      Value cv = Value::object(f.closure);
      mark(cv);
    }
  }
  for (ObjUpvalue *u = openUpvalues; u != nullptr; u = u->nextOpen) {
    Value uv = Value::object(u);
    mark(uv);
  }
}

void VM::collectGarbage() {
  heap.collect([this](const Heap::Mark &mark) { markRoots(mark); });
}

std::string VM::describeLine(uint32_t line) const {
  return sourceLines != nullptr ? sourceLines->describe(line) : "line " + std::to_string(line);
}

// Writes the message and one line per frame, innermost first, then empties the VM. The result is
// false throughout, so bool methods can return the call directly. Afterwards no frame is left, and
// a CallFrame pointer held by the caller must not be used.
bool VM::runtimeError(const std::string &message) {
  std::string text = "Runtime error";
  if (!frames.empty()) {
    uint32_t line = lineOf(frames.back());
    if (line != 0) text += " on " + describeLine(line);
  }
  text += ": " + message + "\n";
  // Tests before it decrements, because a condition of i >= 0 would always be true for an unsigned
  // index.
  for (size_t i = frames.size(); i-- > 0;) {
    const CallFrame &f = frames[i];
    text += "  in " + (f.function ? f.function->name : std::string("<script>"));
    uint32_t line = lineOf(f);
    if (line != 0) text += " at " + describeLine(line);
    text += "\n";
  }
  *err << text;
  err->flush();
  hadError = true;
  // Closures that escaped keep the values they captured instead of pointing
  // into a stack that is about to be emptied.
  closeUpvalues(0);
  top = 0;
  frames.clear();
  openUpvalues = nullptr;
  return false;
}

// Opens a frame over the callee and arguments already on the stack, without copying them. With top
// at 10 and 2 arguments the base is 7: the callee is slot 0 of the frame, and the arguments are
// slots 1 and 2.
bool VM::call(ObjFunction *function, ObjClosure *closure, int argCount) {
  if (argCount != function->arity)
    return runtimeError("Expected " + std::to_string(function->arity) + " arguments but got " +
                        std::to_string(argCount) + ".");
  if (frames.size() >= kMaxFrames) return runtimeError("Stack overflow.");
  uint32_t base = static_cast<uint32_t>(top - argCount - 1);
  frames.push_back(CallFrame{closure, function, &function->chunk, 0, base});
  return true;
}

// Expects the callee directly below its arguments. For closures, functions and bound methods it
// only sets up the frame; the body runs in the steps that follow.
bool VM::callValue(Value callee, int argCount) {
  if (callee.isObject() && callee.asObject() != nullptr) {
    switch (callee.asObject()->kind) {
      case ObjKind::Closure: {
        ObjClosure *c = asClosure(callee);
        // A closure without a function falls through to the common error at the end.
        if (c->function == nullptr) break;
        return call(c->function, c, argCount);
      }
      case ObjKind::Function: return call(asFunction(callee), nullptr, argCount);
      case ObjKind::BoundMethod: {
        ObjBoundMethod *b = asBoundMethod(callee);
        // The receiver takes the place of the bound method, so the body finds it in slot 0 of its
        // frame.
        stack[top - argCount - 1] = b->receiver;
        return call(b->method, nullptr, argCount);
      }
      case ObjKind::Class: return construct(asClass(callee), argCount);
      default: break;
    }
  }
  return runtimeError("Can only call functions and blueprints.");
}

// Finds or creates the upvalue for a stack slot. The open list is kept in falling order of
// position with one entry per slot: with 9, 6 and 3 open, a request for 5 stops at 3 and links the
// new one between 6 and 3.
ObjUpvalue *VM::captureUpvalue(uint32_t position) {
  ObjUpvalue *prev = nullptr;
  ObjUpvalue *u = openUpvalues;
  while (u != nullptr && u->position > position) {
    prev = u;
    u = u->nextOpen;
  }
  if (u != nullptr && u->position == position) return u;  // shared by every closure over it
  ObjUpvalue *created = heap.allocateUpvalue(position);
  created->nextOpen = u;
  if (prev == nullptr)
    openUpvalues = created;
  else
    prev->nextOpen = created;
  return created;
}

// Moves the values of upvalues at or above position from the stack into the upvalues themselves.
// The falling order of the list lets it stop at the first lower one. It has to run before those
// slots are given up or reused.
void VM::closeUpvalues(uint32_t position) {
  while (openUpvalues != nullptr && openUpvalues->position >= position) {
    ObjUpvalue *u = openUpvalues;
    u->closed = u->position < top ? stack[u->position] : Value::nil();
    u->isOpen = false;
    openUpvalues = u->nextOpen;
    u->nextOpen = nullptr;
  }
}

// Works like upvalueSlot, but takes the closure and index and measures against the caller's sp
// instead of top. Null means a missing upvalue or a slot at or above sp.
Value *VM::upvalueHere(ObjClosure *closure, uint8_t index, Value *sp) {
  if (closure == nullptr || index >= closure->upvalues.size() || closure->upvalues[index] == nullptr) return nullptr;
  ObjUpvalue *u = closure->upvalues[index];
  if (!u->isOpen) return &u->closed;
  Value *v = stack.data() + u->position;
  return v < sp ? v : nullptr;
}

// Changes nothing and reports no error. It asks for a matching argument count, a free frame,
// prepared code whose sizes still match the chunk, and stack room judged by code length: 40 bytes
// of code need 42 free slots.
bool VM::mayEnter(ObjFunction *fn, int argCount, const Value *sp, const Value *stackEnd) const {
  const PlayCode *code = fn->chunk.prepared.get();
  return fn->arity == argCount && frames.size() < kMaxFrames && code != nullptr &&
         code->codeSize == fn->chunk.code.size() && code->constantCount == fn->chunk.constants.size() &&
         static_cast<size_t>(stackEnd - sp) >= code->codeSize + 2;
}

// For an open upvalue the result points into the stack, so it is good only until the stack is
// resized or the slot is dropped.
Value *VM::upvalueSlot(ObjUpvalue *u) {
  if (!u->isOpen) return &u->closed;
  return u->position < top ? &stack[u->position] : nullptr;
}

// Pops both operands and pushes the result. For ADD one string is enough: "n=" and 3 give "n=3".
// Every other mix has to be two numbers.
bool VM::binaryArith(Op op) {
  Value b = pop();
  Value a = pop();
  if (op == Op::ADD && (a.isObj(ObjKind::String) || b.isObj(ObjKind::String))) {
    push(Value::object(joinText(heap, a, b)));  // both are copied before it allocates
    return true;
  }
  if (!a.isNumber() || !b.isNumber()) return runtimeError("Operands must be numbers (or strings for ADD).");
  double x = a.asNumber(), y = b.asNumber();
  switch (op) {
    case Op::ADD: push(Value::number(x + y)); return true;
    case Op::SUBTRACT: push(Value::number(x - y)); return true;
    case Op::MULTIPLY: push(Value::number(wholeAwareProduct(x, y))); return true;
    case Op::DIVIDE:
      if (y == 0) return runtimeError("Division by zero.");  // -0 too; NaN is no zero
      push(Value::number(x / y));
      return true;
    default: return runtimeError("Internal: bad arithmetic op.");
  }
}

// Leaves the current frame with `result`; false when it was the last frame.
bool VM::doReturn(Value result) {
  // A copy, because pop_back removes the original while slotBase is still needed.
  CallFrame f = frames.back();
  if (isConstructor(f.function))  // a constructor gives back its new object
    result = f.slotBase < top ? stack[f.slotBase] : Value::nil();
  // Must come before top is lowered, or the captured locals would be closed as nil.
  closeUpvalues(f.slotBase);
  frames.pop_back();
  if (frames.empty()) return false;
  // Back to the frame's base, filled with nil when the stack is shorter.
  reserveAboveTop(f.slotBase > top ? f.slotBase - top + 1 : 1);
  while (top < f.slotBase) stack[top++] = Value::nil();
  // The result replaces the callee, and the arguments and locals go with it: with base 7 it lands
  // in slot 7 and top becomes 8.
  top = f.slotBase;
  push(result);
  return true;
}

// Runs one instruction of the innermost frame. It returns -1 to go on, 0 when the program has
// ended and 2 after a runtime error. The macros rely on the local names f, code and codeSize, and
// leave step themselves when a check fails.
int VM::step() {

// Operand readers for the running frame; each ends the run on a damaged chunk.
#define READ_BYTE(var)                                              \
  uint8_t var;                                                      \
  do {                                                              \
    if (f->ip >= codeSize) return runtimeError(kOperandPastEnd), 2; \
    var = code[f->ip++];                                            \
  } while (0)
// The high byte comes first: bytes 1 and 4 give 1 * 256 + 4 = 260. The subtraction cannot wrap,
// since ip does not pass codeSize.
#define READ_SHORT(var)                                                \
  uint16_t var;                                                        \
  do {                                                                 \
    if (codeSize - f->ip < 2) return runtimeError(kOperandPastEnd), 2; \
    var = static_cast<uint16_t>(code[f->ip] << 8 | code[f->ip + 1]);   \
    f->ip += 2;                                                        \
  } while (0)
// Expands to several statements and declares variables, so a case that uses it needs its own
// braces.
#define READ_CONSTANT(var)                                                             \
  READ_BYTE(var##Index);                                                               \
  if (var##Index >= f->chunk->constants.size())                                        \
    return runtimeError("Malformed bytecode: constant " + std::to_string(var##Index) + \
                        " is not in the table."),                                      \
           2;                                                                          \
  Value var = f->chunk->constants[var##Index]
// The name is a reference into the constant's string, which avoids a copy for each lookup.
#define READ_NAME(var)                                                            \
  READ_CONSTANT(var##Value);                                                      \
  if (!var##Value.isObj(ObjKind::String) || asString(var##Value)->whole() == nullptr) \
    return runtimeError(kNameNotString), 2;                                       \
  const std::string &var = *asString(var##Value)->whole()
// The cast keeps the comparison unsigned, as counts such as argCount + 1 are ints.
#define NEED(n) \
  if (top < static_cast<size_t>(n)) return runtimeError(kUnderflow), 2
// The comma runs runtimeError first and then returns 2.
#define FAIL(message) return runtimeError(message), 2

  if (frames.empty()) {
    collectGarbage();
    return 0;
  }
  // These three describe the frame on entry. After a call or a return another frame may be on top,
  // so a case must not go on reading operands through them.
  CallFrame *f = &frames.back();
  const uint8_t *code = f->chunk->code.data();
  size_t codeSize = f->chunk->code.size();
  if (f->ip >= codeSize) {
    // Running off the end: the script ends; a function returns nil.
    if (frames.size() == 1 || !doReturn(Value::nil())) {
      collectGarbage();
      return 0;
    }
    return -1;
  }
  {
    // ip moves past the opcode before the work starts; lineOf counts on this when it looks one
    // byte back.
    uint8_t op = code[f->ip++];
    switch (static_cast<Op>(op)) {
      case Op::CONSTANT: {
        READ_CONSTANT(value);
        push(value);
        break;
      }
      case Op::NIL: push(Value::nil()); break;
      case Op::TRUE: push(Value::boolean(true)); break;
      case Op::FALSE: push(Value::boolean(false)); break;
      case Op::POP:
        NEED(1);
        --top;
        break;
      case Op::GET_GLOBAL: {
        READ_NAME(name);
        // Looking up with find and not [] keeps a misspelt name from creating a global.
        auto it = globals.find(name);
        if (it == globals.end()) FAIL("Undefined variable '" + name + "'.");
        push(it->second);
        break;
      }
      case Op::SET_GLOBAL: {
        READ_NAME(name);
        NEED(1);
        // Creates the global if it is new. The value stays on the stack as the result of the
        // assignment.
        globals[name] = back();
        break;
      }
      case Op::GET_LOCAL: {
        READ_BYTE(slot);
        // Slots count from the frame's base: with base 7, slot 2 is stack[9].
        size_t at = f->slotBase + slot;
        if (at >= top) FAIL(kSlotOutside);
        // Copied out first, so nothing refers to a stack slot while push changes the stack.
        Value v = stack[at];
        push(v);
        break;
      }
      case Op::SET_LOCAL: {
        READ_BYTE(slot);
        size_t at = f->slotBase + slot;
        if (at >= top) FAIL(kSlotOutside);
        stack[at] = back();
        break;
      }
      case Op::GET_UPVALUE:
      case Op::SET_UPVALUE: {
        READ_BYTE(index);
        // Only a frame entered through a closure has upvalues; for a plain function or the script
        // this is null.
        ObjClosure *c = f->closure;
        if (c == nullptr || index >= c->upvalues.size() || c->upvalues[index] == nullptr)
          FAIL("Invalid upvalue.");
        Value *slot = upvalueSlot(c->upvalues[index]);
        if (slot == nullptr) FAIL(kSlotOutside);
        if (static_cast<Op>(op) == Op::GET_UPVALUE) {
          Value v = *slot;
          push(v);
        } else {
          NEED(1);
          *slot = back();
        }
        break;
      }
      case Op::ADD:
      case Op::SUBTRACT:
      case Op::MULTIPLY:
      case Op::DIVIDE: {
        NEED(2);
        Value &a = stack[top - 2];
        const Value &b = back();
        // The common case writes its result over the left operand. Division goes to binaryArith
        // for its zero check, as do strings and operands of the wrong kind.
        if (a.isNumber() && b.isNumber() && static_cast<Op>(op) != Op::DIVIDE) {
          double x = a.asNumber(), y = b.asNumber();
          a = Value::number(static_cast<Op>(op) == Op::ADD        ? x + y
                            : static_cast<Op>(op) == Op::SUBTRACT ? x - y
                                                                  : wholeAwareProduct(x, y));
          --top;
          break;
        }
        if (!binaryArith(static_cast<Op>(op))) return 2;
        break;
      }
      case Op::NEGATE: {
        NEED(1);
        if (!back().isNumber()) FAIL("Operand must be a number.");
        back() = Value::number(-back().asNumber());
        break;
      }
      case Op::NOT:
        NEED(1);
        back() = Value::boolean(!back().isTruthy());
        break;
      case Op::EQUAL: {
        NEED(2);
        Value b = pop();
        back() = Value::boolean(valuesEqual(back(), b));
        break;
      }
      // The right operand is on top, so b comes off first. With NaN on either side both
      // comparisons give false.
      case Op::GREATER:
      case Op::LESS: {
        NEED(2);
        Value b = pop();
        Value a = back();
        if (!a.isNumber() || !b.isNumber()) FAIL("Operands must be numbers.");
        bool r =
            static_cast<Op>(op) == Op::GREATER ? a.asNumber() > b.asNumber() : a.asNumber() < b.asNumber();
        back() = Value::boolean(r);
        break;
      }
      case Op::PRINT: {
        NEED(1);
        *out << pop().toString() << '\n';
        break;
      }
      case Op::JUMP:
      case Op::JUMP_IF_FALSE: {
        READ_SHORT(distance);
        size_t target = f->ip + static_cast<size_t>(distance);
        // A target equal to codeSize is allowed: the next step then sees the end of the code and
        // ends the script or returns nil.
        if (target > codeSize) FAIL(kJumpOutside);
        if (static_cast<Op>(op) == Op::JUMP) {
          f->ip = static_cast<uint32_t>(target);
        } else {
          NEED(1);
          // The condition is only looked at, not popped, so it is still on the stack on both
          // paths.
          if (!back().isTruthy()) f->ip = static_cast<uint32_t>(target);
        }
        break;
      }
      case Op::LOOP: {
        READ_SHORT(distance);
        if (distance > f->ip) FAIL(kJumpOutside);
        // Only a loop can push without bound (calls stop at 64 frames).
        if (top > kMaxStack) FAIL(kRunaway);
        // The distance counts back from the byte after the operands: with ip at 30 there, a
        // distance of 12 leads to 18.
        f->ip -= distance;
        break;
      }
      case Op::CALL:
      case Op::CONSTRUCT: {
        READ_BYTE(argCount);
        // One more than the arguments, for the callee below them.
        NEED(argCount + 1);
        if (!callValue(peek(argCount), argCount)) return 2;
        break;
      }
      case Op::CLOSURE: {
        READ_CONSTANT(fnValue);
        if (!fnValue.isObj(ObjKind::Function)) FAIL("CLOSURE expects a function.");
        ObjFunction *fn = asFunction(fnValue);
        // On the stack before capturing, so a collection cannot take it.
        ObjClosure *closure = heap.allocateClosure(fn);
        push(Value::object(closure));
        // Two bytes follow for each upvalue. A local one captures a slot of the running frame; any
        // other shares the upvalue the running closure already holds, which is how a variable from
        // further out is passed inwards.
        for (size_t i = 0; i < closure->upvalues.size(); i++) {
          READ_BYTE(isLocal);
          READ_BYTE(index);
          if (isLocal) {
            size_t at = f->slotBase + index;
            if (at >= top) FAIL(kSlotOutside);
            closure->upvalues[i] = captureUpvalue(static_cast<uint32_t>(at));
          } else {
            ObjClosure *enclosing = f->closure;
            if (enclosing == nullptr || index >= enclosing->upvalues.size() ||
                enclosing->upvalues[index] == nullptr)
              FAIL("Invalid upvalue.");
            closure->upvalues[i] = enclosing->upvalues[index];
          }
        }
        break;
      }
      case Op::CLOSE_UPVALUE:
        NEED(1);
        // Closes just the top slot, as nothing lies above it. Dropping the slot first would make
        // the captured value nil.
        closeUpvalues(static_cast<uint32_t>(top - 1));
        --top;
        break;
      case Op::RETURN: {
        NEED(1);
        Value result = pop();
        // False means the script's own frame was left, so the run is over.
        if (!doReturn(result)) {
          collectGarbage();
          return 0;
        }
        break;
      }
      case Op::MAKE_ARRAY: {
        READ_BYTE(count);
        NEED(count);
        // The items stay on the stack while the list is allocated.
        ObjArray *list = heap.allocateArray(count);
        // Keeps the order of pushing: with top at 10 and a count of 3, slots 7, 8 and 9 become
        // items 0, 1 and 2.
        list->items.assign(stack.begin() + (top - count), stack.begin() + top);
        top -= count;
        push(Value::object(list));
        break;
      }
      case Op::GET_INDEX: {
        NEED(2);
        Value index = pop();
        Value list = pop();
        if (!list.isObj(ObjKind::Array)) FAIL("Can only index arrays.");
        if (!index.isNumber()) FAIL("Array index must be a number.");
        // The fraction is cut off before the range check, so 2.9 reads item 2 and -0.5 reads item
        // 0, while -1 is out of bounds.
        double at = std::trunc(index.asNumber());
        const ValueList &items = asArray(list)->items;
        // Written so that NaN fails too.
        if (!(at >= 0 && at < static_cast<double>(items.size()))) FAIL("Array index out of bounds.");
        push(items[static_cast<size_t>(at)]);
        break;
      }
      case Op::CLASS: {
        READ_NAME(name);
        ++heap.epoch;  // remembered lookups may meet the new blueprint
        push(Value::object(heap.allocateClass(name)));
        break;
      }
      case Op::INHERIT:
      case Op::IMPLEMENT:
        NEED(2);
        if (!classOp(static_cast<Op>(op), std::string(), 0)) return 2;
        break;
      case Op::METHOD:
      case Op::FIELD: {
        READ_NAME(name);
        READ_BYTE(flags);
        NEED(2);
        if (!classOp(static_cast<Op>(op), name, flags)) return 2;
        break;
      }
      case Op::STATIC_FIELD: {
        READ_NAME(name);
        NEED(2);
        if (!classOp(Op::STATIC_FIELD, name, 0)) return 2;
        break;
      }
      case Op::GET_PROP: {
        READ_NAME(name);
        NEED(1);
        if (!getProperty(name)) return 2;
        break;
      }
      case Op::SET_PROP: {
        READ_NAME(name);
        NEED(2);
        if (!setProperty(name)) return 2;
        break;
      }
      case Op::INVOKE:
      case Op::SUPER_INVOKE: {
        READ_NAME(name);
        READ_BYTE(argCount);
        // The extra slot is for the object below the arguments.
        NEED(argCount + 1);
        bool ok = static_cast<Op>(op) == Op::INVOKE ? invoke(name, argCount) : superInvoke(name, argCount);
        if (!ok) return 2;
        break;
      }
      // The frames stay as they are; the next interpret clears them and closes upvalues still
      // open.
      case Op::HALT: collectGarbage(); return 0;
      case Op::ASSERT: {
        READ_CONSTANT(message);
        READ_BYTE(check);
        if (!message.isObj(ObjKind::String)) FAIL("Malformed bytecode: ASSERT's message is not a text.");
        // With the v2 bit masked out, check 0 takes one value and the comparisons take two. This
        // has to match what checkAssert pops, as it does not look at the stack depth itself.
        NEED((check & static_cast<uint8_t>(~kAssertV2)) == 0 ? 1 : 2);
        if (!checkAssert(message.toString(), check)) return 2;
        break;
      }
      default: break;  // a byte that is no instruction is skipped
    }
  }
  // Also reached after a call, whose body begins with the next step.
  return -1;
#undef READ_BYTE
#undef READ_SHORT
#undef READ_CONSTANT
#undef READ_NAME
#undef NEED
#undef FAIL
}

}  // namespace quib
