#pragma once
// The Play virtual machine: a stack machine with call frames, closures over
// captured variables, globals, blueprints and contracts, over a quib::Heap.

#include <cstdint>
#include <iosfwd>
#include <string>
#include <unordered_map>
#include <vector>

#include "quib/play/heap.h"
#include "quib/play/source_lines.h"

namespace quib {

struct InlineCache;

struct CallFrame {
  ObjClosure *closure = nullptr;    // null for a plain function and the script
  ObjFunction *function = nullptr;  // null for the script
  Chunk *chunk = nullptr;
  uint32_t ip = 0;        // offset of the next byte to read (kept while the frame waits)
  uint32_t slotBase = 0;  // stack index of slot 0
  PlayCode *prepared = nullptr;  // the chunk's translated form, once the frame ran
};

// The call stack: a vector's interface over storage for a fixed number of
// frames that never moves, so that a call pushes a frame in place.
template <size_t N>
class FrameStack {
 public:
  bool empty() const { return count == 0; }
  size_t size() const { return count; }
  size_t capacity() const { return N; }
  void reserve(size_t) {}
  void clear() { count = 0; }
  // Callers check the size first; a push onto a full stack is ignored.
  void push_back(const CallFrame &frame) {
    if (count < N) items[count++] = frame;
  }
  void pop_back() { count--; }
  CallFrame &back() { return items[count - 1]; }
  const CallFrame &back() const { return items[count - 1]; }
  CallFrame &operator[](size_t i) { return items[i]; }
  const CallFrame &operator[](size_t i) const { return items[i]; }
  CallFrame *begin() { return items; }
  CallFrame *end() { return items + count; }
  const CallFrame *begin() const { return items; }
  const CallFrame *end() const { return items + count; }

 private:
  CallFrame items[N];
  size_t count = 0;
};

class VM {
 public:
  // Deepest call nesting, the script's frame included.
  static constexpr size_t kMaxFrames = 64;
  static constexpr size_t kInitialStack = 256;
  // Compiled code never comes near this (64 frames of at most 256 locals and
  // their temporaries); only a damaged chunk that pushes inside a loop does,
  // and it stops with a runtime error instead of exhausting memory.
  static constexpr size_t kMaxStack = size_t(1) << 20;

  explicit VM(Heap &heap);
  ~VM();
  VM(const VM &) = delete;
  VM &operator=(const VM &) = delete;

  // Runs a script chunk: 0 when it ended normally, 2 after a runtime error.
  int interpret(Chunk &script);
  int run();

  // Where PRINT and runtime errors go (standard output and error by default).
  void setOutput(std::ostream &out, std::ostream &err);
  // The user's files and lines of the compiled text (the compile result's),
  // for runtime errors; none: the text's own line numbers.
  void setSourceLines(const SourceLines *lines) { sourceLines = lines; }

  Heap &heap;
  Chunk *script = nullptr;
  FrameStack<kMaxFrames> frames;
  // The value stack. While a run lasts, its first `stackTop()` values are the
  // live ones and the rest is room to push into; afterwards it holds exactly
  // the live values.
  std::vector<Value> stack;
  std::unordered_map<std::string, Value> globals;
  ObjUpvalue *openUpvalues = nullptr;  // highest stack position first
  bool hadError = false;

  // Hands every root to the collector's marker.
  void markRoots(const Heap::Mark &mark);

  // The number of live values on the stack.
  size_t stackTop() const { return running ? top : stack.size(); }

 private:
  void push(Value v) {
    if (top == stack.size()) stack.resize(stack.size() < kInitialStack ? kInitialStack : 2 * stack.size());
    stack[top++] = v;
  }
  Value pop() { return stack[--top]; }
  Value peek(int distance) const { return stack[top - 1 - distance]; }
  Value &back() { return stack[top - 1]; }
  CallFrame &frame() { return frames.back(); }

  // One instruction of the current frame, read from its bytes with every
  // check: -1 to go on, else the result of the run.
  int step();
  int execute();
  // Room for `n` more values above the top.
  void reserveAboveTop(size_t n);
  // What INVOKE of `name` on an instance of `klass` calls, when it calls a
  // method without an error before the call itself; null otherwise.
  ObjFunction *invokeTarget(ObjClass *klass, const std::string &name) const;
  // Whether the running code may read and write the field `name` of an
  // instance of `klass` (its declaration is public, or private and ours).
  bool mayUseField(ObjClass *klass, const std::string &name) const;
  // Fills a property lookup for instances of `klass`: the field's slot, when
  // the blueprint has one for the name and the running code may use it.
  bool rememberField(InlineCache *cache, ObjClass *klass) const;
  // The method "born" along the chain (by name alone), or null.
  ObjFunction *bornOf(ObjClass *klass) const;
  // Whether a call of `function` with `argCount` arguments, the top at `sp`,
  // can push its frame at once: the count matches, a frame is free, the
  // function ran before (its translated form is current) and the stack has
  // its room.
  bool mayEnter(ObjFunction *function, int argCount, const Value *sp, const Value *stackEnd) const;
  // The variable of upvalue `index` of the running closure, when it is one
  // the top at `sp` still holds; null otherwise.
  Value *upvalueHere(ObjClosure *closure, uint8_t index, Value *sp);

  bool call(ObjFunction *function, ObjClosure *closure, int argCount);
  bool callValue(Value callee, int argCount);
  ObjUpvalue *captureUpvalue(uint32_t position);
  void closeUpvalues(uint32_t position);
  Value *upvalueSlot(ObjUpvalue *upvalue);  // null when it designates nothing
  bool binaryArith(Op op);
  bool doReturn(Value result);
  bool runtimeError(const std::string &message);
  // ASSERT with its message and AssertCheck, the value(s) it checks on the
  // stack: true when the check holds, else a runtime error (false).
  bool checkAssert(const std::string &message, uint8_t check);
  std::string describeLine(uint32_t line) const;
  void collectGarbage();

  // The object model (blueprints, instances, contracts).
  bool canAccessPrivate(ObjClass *klass) const;
  bool bindMethod(ObjClass *klass, const std::string &name, bool allowPrivate);
  bool invokeFromClass(ObjClass *klass, const std::string &name, int argCount, bool allowPrivate);
  void applyFieldDefaults(ObjInstance *instance, ObjClass *klass);
  // A new instance's fields, slot by slot (ObjClass::initialFields, made
  // again when stale).
  const std::vector<Value> &initialFields(ObjClass *klass);
  bool construct(ObjClass *klass, int argCount);
  bool getProperty(const std::string &name);
  bool setProperty(const std::string &name);
  bool invoke(const std::string &name, int argCount);
  bool superInvoke(const std::string &name, int argCount);
  bool checkContract(ObjClass *klass, ObjContract *contract);
  bool classOp(Op op, const std::string &name, uint8_t flags);

  std::ostream *out;
  std::ostream *err;
  const SourceLines *sourceLines = nullptr;
  size_t top = 0;        // live values on the stack while running
  bool running = false;  // inside run()
};

}  // namespace quib
