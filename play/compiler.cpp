// The Play compiler's frame: the entry, the first-error rule, locals,
// captured variables, constants and the start and end of functions.
#include <cstring>

#include "compiler_state.h"
#include "quib/imports.h"

namespace quib {

using playc::Compiler;

namespace {

// A real IMPORT line: the word at the start of a line, not inside a comment
// or a quoted text, is what brings the Build pipeline's import expansion in.
bool hasImportLine(const std::string &source) {
  size_t start = 0;
  while (start <= source.size()) {
    size_t end = source.find('\n', start);
    if (end == std::string::npos) end = source.size();
    if (playc::startsWithCI(playc::trim(source.substr(start, end - start)), "IMPORT ")) return true;
    // On the last line `end` equals the size, so `start` moves past it and the loop stops, also
    // for an empty source.
    start = end + 1;
  }
  return false;
}

}  // namespace

// Expands imports if there are any, feeds the text line by line to the innermost open compiler,
// then refuses whatever is still unclosed. The chunk is handed over only on success; otherwise
// `error` holds the first error.
CompileResult compileQuib(const std::string &source, Heap &heap, const CompileOptions &compileOptions) {
  CompileResult result;
  std::string text = source;
  bool expanded = false;
  if (hasImportLine(source)) {
    BuildOptions options;  // no std or C imports: Play runs alone
    options.sourcePath = compileOptions.sourcePath;
    BuildResult expansion;
    std::string expandedText = expandQuibImports(source, options, &expansion);
    // An empty expansion without an error falls through, and the source is compiled as it was
    // given.
    if (!expandedText.empty()) {
      // Markers name the user's lines in the expanded text; softening drops
      // lines, so the lines it keeps take their places along.
      std::vector<uint32_t> kept;
      text = playc::soften(expandedText, &kept);
      // The line table is built from the expanded text before softening and only then cut down to
      // the kept lines, so that line n of the softened text still finds its origin.
      result.lines = SourceLines(expandedText, compileOptions.sourcePath, compileOptions.lowered, true);
      result.lines.keepOnly(kept);
      expanded = true;
    } else if (!expansion.error.empty()) {
      result.error = expansion.error;
      return result;
    }
  }

  // Markers are read only where the expansion or the lowering wrote them.
  if (!expanded) result.lines = SourceLines(text, compileOptions.sourcePath, compileOptions.lowered, compileOptions.lowered);
  Compiler script;
  script.source = &result.lines;
  script.heap = &heap;
  script.chunk = &script.scriptChunk;
  Compiler *current = &script;
  // A budget above zero turns the guard on for the script, and startFunctionLike passes the
  // setting to each inner compiler. The counter is a global, so all functions and loops draw on
  // the same budget.
  script.stepGuard = compileOptions.stepBudget > 0;
  if (script.stepGuard) {
    script.emitWithByte(Op::CONSTANT, script.numberConstant(compileOptions.stepBudget, 1), 1);
    script.emitWithByte(Op::SET_GLOBAL, script.identifierConstant(playc::kStepsName, 1), 1);
    script.emit(Op::POP, 1);
  }

  unsigned lineNo = 0;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lineNo++;
    // The call may replace `current`, so the pointer has to be read afresh for each line. Line
    // numbers count from 1 in the text being compiled, which after an import is not the user's own
    // numbering.
    current->compileLine(text.substr(start, end - start), lineNo, current);
    start = end + 1;
    if (script.hadError || current->hadError) break;
  }

  if (script.hadError) {
    result.error = script.error;
  } else if (current != &script) {
    // An open method also leaves its blueprint open, so the function is tested first and the
    // innermost unclosed thing is reported.
    result.error = "Compile error: unclosed function/method";
  } else if (script.inClass) {
    result.error = "Compile error: unclosed BLUEPRINT";
  } else if (script.contract != nullptr) {
    result.error = "Compile error: unclosed CONTRACT";
  } else if (!script.blocks.empty()) {
    result.error = "Compile error: unclosed " + script.blocks.back().kind + " block";
  } else {
    script.emit(Op::HALT, lineNo == 0 ? 1 : lineNo);
    script.writeAhead(script.scriptChunk);
    result.ok = true;
    result.chunk = std::move(script.scriptChunk);
  }
  return result;
}

namespace playc {

// Emitted at the start of each function and at the top of each WHILE round, so recursion and loops
// both use up steps. With a budget of 2 the counter goes 2, 1, 0 over two passes; the third makes
// it -1 and trips the guard.
void Compiler::emitStepGuard(unsigned line) {
  if (!stepGuard) return;
  // steps = steps - 1; IF steps < 0, read a name no program can define.
  uint8_t steps = identifierConstant(kStepsName, line);
  emitWithByte(Op::GET_GLOBAL, steps, line);
  emitWithByte(Op::CONSTANT, numberConstant(1, line), line);
  emit(Op::SUBTRACT, line);
  // SET_GLOBAL leaves its value on the stack, so the new count is still there as the left side of
  // LESS and needs no second read.
  emitWithByte(Op::SET_GLOBAL, steps, line);
  emitWithByte(Op::CONSTANT, numberConstant(0, line), line);
  emit(Op::LESS, line);
  int skip = chunk->writeJump(Op::JUMP_IF_FALSE, line);
  emit(Op::POP, line);
  emitWithByte(Op::GET_GLOBAL, identifierConstant("step limit reached", line), line);
  emit(Op::POP, line);
  int end = chunk->writeJump(Op::JUMP, line);
  // Both paths must drop the comparison's result: the tripped path popped it above, the normal
  // path pops it here, and the jump keeps the first from popping again.
  patch(skip, line);
  emit(Op::POP, line);
  patch(end, line);
}

std::string Compiler::where(unsigned line) const {
  return source != nullptr ? source->describe(line) : "line " + std::to_string(line);
}

void Compiler::fail(unsigned line, const std::string &message) {
  // Later errors are ignored, since they may only follow from the first one.
  if (hadError) return;
  std::string text = "Compile error on " + where(line) + ": " + message;
  // The error is copied outwards through the enclosing compilers, so that compileQuib finds it in
  // the script compiler however deep it arose. If one already has an error, the walk stops there.
  for (Compiler *c = this; c != nullptr; c = c->enclosing) {
    if (c->hadError) break;
    c->hadError = true;
    c->error = text;
  }
}

// Emits no code. It only names a stack place, so at run time the value must already be there, or
// be an argument put there by the call.
int Compiler::addLocal(const std::string &localName, unsigned line) {
  if (locals.size() >= kMaxLocals) {
    fail(line, "Too many local variables in function.");
    return -1;
  }
  locals.push_back(Local{localName, false});
  return static_cast<int>(locals.size()) - 1;
}

int Compiler::resolveLocal(const std::string &localName) const {
  // Searching from the newest backwards lets a later local hide an earlier one of the same name.
  for (size_t i = locals.size(); i-- > 0;)
    if (locals[i].name == localName) return static_cast<int>(i);
  return -1;
}

// Finds a variable of an enclosing function and records the path to it. If h is inside g inside f
// and uses f's local in slot 2, g records (2, local) as its entry 0, and h records (0, not local).
// At the script there is nothing further out, so -1 comes back and the name is treated as a
// global.
int Compiler::resolveUpvalue(const std::string &varName, unsigned line) {
  if (enclosing == nullptr || hadError) return -1;
  int slot = enclosing->resolveLocal(varName);
  bool isLocal = slot >= 0;
  int index = slot;
  if (isLocal) {
    // The mark makes closeBlock close this slot instead of popping it.
    enclosing->locals[static_cast<size_t>(slot)].captured = true;
  } else {
    index = enclosing->resolveUpvalue(varName, line);
    if (index < 0) return -1;
  }
  for (size_t i = 0; i < upvalues.size(); i++)
    if (upvalues[i].index == index && upvalues[i].isLocal == isLocal) return static_cast<int>(i);
  // A method is stored in its blueprint as a plain function: it has no
  // closure to hold a variable of the function that declared the blueprint.
  if (isMethod) {
    fail(line, "A method cannot use " + varName +
                   ", a local variable of the function that declares its blueprint.");
    return -1;
  }
  if (upvalues.size() >= kMaxUpvalues) {
    fail(line, "Too many closure variables in function.");
    return -1;
  }
  upvalues.push_back(Upvalue{static_cast<uint8_t>(index), isLocal});
  return static_cast<int>(upvalues.size()) - 1;
}

uint8_t Compiler::valueConstant(Value value, unsigned line) {
  int index = chunk->addConstant(value);
  // Constant operands are one byte wide, so a larger index cannot be written. The 0 returned after
  // the failure is only a filler; the chunk is not handed out once an error is set.
  if (index >= kMaxConstants) {
    fail(line, "Too many constants.");
    return 0;
  }
  return static_cast<uint8_t>(index);
}

uint8_t Compiler::textConstant(const std::string &text, unsigned line) {
  // Names and texts share entries: a script may mention one name thousands
  // of times and still use one constant.
  auto found = textConstants.find(text);
  if (found != textConstants.end()) return static_cast<uint8_t>(found->second);
  uint8_t index = valueConstant(Value::object(heap->allocateString(text)), line);
  // After an error the index may be that filler 0, which must not be remembered as the place of
  // this text.
  if (!hadError) textConstants.emplace(text, index);
  return index;
}

uint8_t Compiler::identifierConstant(const std::string &text, unsigned line) { return textConstant(text, line); }

uint8_t Compiler::numberConstant(double value, unsigned line) {
  uint64_t bits;
  // The key is the bit pattern, not the numeric value: 0.0 and -0.0 compare equal but need
  // separate constants, and a NaN, which never equals itself, can still be found again.
  std::memcpy(&bits, &value, sizeof bits);
  auto found = numberConstants.find(bits);
  if (found != numberConstants.end()) return static_cast<uint8_t>(found->second);
  uint8_t index = valueConstant(Value::number(value), line);
  if (!hadError) numberConstants.emplace(bits, index);
  return index;
}

// Looks for a local, then a captured variable, then a name dropped with its block, and last a
// global. The script compiler skips the first three, so there a name is a global.
void Compiler::emitGetVariable(const std::string &varName, unsigned line) {
  if (isFunction) {
    int slot = resolveLocal(varName);
    if (slot >= 0) return emitWithByte(Op::GET_LOCAL, static_cast<uint8_t>(slot), line);
    int up = resolveUpvalue(varName, line);
    if (up >= 0) return emitWithByte(Op::GET_UPVALUE, static_cast<uint8_t>(up), line);
    // Enclosing functions are checked as well, so an inner function cannot read a name that was
    // dropped with a block of an outer one.
    for (Compiler *c = this; c != nullptr && c->isFunction; c = c->enclosing) {
      auto gone = c->blockOnly.find(varName);
      if (gone != c->blockOnly.end())
        return fail(line, varName + " is set only inside the block opened on " + where(gone->second) +
                              "; set it before that block to use it after it.");
    }
  }
  if (inClass && !isFunction) classReads.insert(varName);
  emitWithByte(Op::GET_GLOBAL, identifierConstant(varName, line), line);
}

// The value stays on the stack after the store, so a caller that does not want it must emit a POP,
// as bindName does.
void Compiler::emitSetVariable(const std::string &varName, unsigned line) {
  if (isFunction) {
    int slot = resolveLocal(varName);
    if (slot >= 0) return emitWithByte(Op::SET_LOCAL, static_cast<uint8_t>(slot), line);
    int up = resolveUpvalue(varName, line);
    if (up >= 0) return emitWithByte(Op::SET_UPVALUE, static_cast<uint8_t>(up), line);
  }
  emitWithByte(Op::SET_GLOBAL, identifierConstant(varName, line), line);
}

// Expects the value on top of the stack. In a function with parameters a and b, slot 0 is the
// function itself, a is 1 and b is 2; a first SET c leaves its value in place as slot 3. A known
// name, or any name in the script, is stored and the value popped.
void Compiler::bindName(const std::string &varName, unsigned line) {
  if (isFunction && resolveLocal(varName) < 0 && resolveUpvalue(varName, line) < 0) {
    if (hadError) return;
    // A blueprint being declared holds the stack place the new slot would
    // take, so the local could not be found where its slot says.
    if (classOnStack)
      return fail(line, "Cannot create the local variable " + varName + " inside BLUEPRINT " + className +
                            " declared in a function; set it before the BLUEPRINT line.");
    addLocal(varName, line);  // the value on the stack is the new slot
    return;
  }
  emitSetVariable(varName, line);
  emit(Op::POP, line);
}

bool Compiler::countFits(size_t count, const char *what, unsigned line) {
  // The count is written as one byte after the call or list instruction, so callers check it
  // before they narrow it.
  if (count <= kMaxArgs) return true;
  fail(line, std::string("Too many ") + what + " (at most 255).");
  return false;
}

void Compiler::patch(int jumpOffset, unsigned line) {
  if (!chunk->patchJump(jumpOffset)) fail(line, "Too much code to jump over in one block.");
}

// Creates the function object and an inner compiler that writes into that object's chunk. This
// compiler owns the inner one through `inner`; the pointer returned is for the caller's `current`
// and is valid until endFunctionLike.
Compiler *Compiler::startFunctionLike(const std::string &fnName, const std::vector<std::string> &params, bool method,
                                      const std::string &boundName, uint8_t fnFlags, unsigned line) {
  ObjFunction *fn = heap->allocateFunction(fnName, static_cast<int>(params.size()));
  fn->isMethod = method;
  // In the flags, bit 1 means private and bit 2 static, so 3 is both. The same byte is written
  // after METHOD later.
  fn->isStatic = (fnFlags & 2) != 0;
  fn->isPrivate = (fnFlags & 1) != 0;
  inner = std::make_unique<Compiler>();
  Compiler &c = *inner;
  c.enclosing = this;
  c.source = source;
  c.heap = heap;
  c.chunk = &fn->chunk;
  c.function = fn;
  c.isFunction = true;
  c.inMethod = method;
  c.isMethod = method;
  c.inClass = inClass;
  c.className = className;
  c.name = fnName;
  c.flags = fnFlags;
  c.methodName = boundName.empty() ? fnName : boundName;
  // A function declared inside another is always made a closure and bound as a local there, even
  // if it captures nothing.
  c.forceClosure = function != nullptr;
  c.hadError = hadError;
  c.error = error;
  c.stepGuard = stepGuard;
  // Slot 0 is taken by the receiver or by the function itself, so parameters start at 1. It also
  // lets a function call itself by name without capturing anything.
  c.locals.push_back(Local{method ? "SELF" : fnName, false});
  for (const std::string &p : params)
    if (c.addLocal(p, line) < 0) break;
  c.emitStepGuard(line);
  return &c;
}

// Writes the closing return, stores the finished function in the enclosing chunk, binds it there,
// and returns the compiler that takes the next line. After a failure it returns itself, so
// `current` stays valid.
Compiler *Compiler::endFunctionLike(unsigned line) {
  if (function == nullptr) {
    fail(line, "END without matching function/method.");
    return this;
  }
  if (!blocks.empty()) {
    const Block &open = blocks.back();
    fail(line, "The " + open.kind + " block opened on " + where(open.line) +
                   " must end before the function does.");
    return this;
  }
  // A constructor that runs to its end returns SELF, other functions NIL. The return is written
  // even after a GIVE BACK, because that one may sit inside a block that is skipped.
  if (isMethod && methodName == "born")
    emitWithByte(Op::GET_LOCAL, 0, line);
  else
    emit(Op::NIL, line);
  emit(Op::RETURN, line);
  function->upvalues.clear();
  for (const Upvalue &u : upvalues) function->upvalues.push_back(UpvalueDesc{u.isLocal ? uint8_t(1) : uint8_t(0), u.index});

  Compiler *up = enclosing;
  // A method lives in its blueprint as a plain function (it captures
  // nothing), so it is always written as a constant.
  bool closure = !isMethod && (forceClosure || !upvalues.empty());
  uint8_t fnConst = up->valueConstant(Value::object(function), line);
  // A function of the script outside any block or blueprint is bound
  // before the script's first line runs.
  if (!isMethod && !closure && up->enclosing == nullptr && up->blocks.empty() && !up->inClass) {
    const uint8_t nameConst = up->identifierConstant(name, line);
    up->preludeNames.insert(name);
    // These bytes are written by hand because emit() would put them at the current place in the
    // script. Each byte gets its own entry in preludeLines, so the two lists must grow together.
    for (uint8_t byte : {uint8_t(Op::CONSTANT), fnConst, uint8_t(Op::SET_GLOBAL), nameConst, uint8_t(Op::POP)}) {
      up->preludeCode.push_back(byte);
      up->preludeLines.push_back(line);
    }
    // This destroys the object the method is running on. `up` was copied to a local beforehand,
    // and nothing after this line, here or in the calling statement, may touch a member.
    up->inner.reset();  // this compiler ends here
    return up;
  }
  up->emitWithByte(closure ? Op::CLOSURE : Op::CONSTANT, fnConst, line);
  if (closure)
    for (const Upvalue &u : upvalues) {
      // The pairs follow the CLOSURE instruction in the same order and number as the function's
      // own upvalue list, since the body refers to them by position.
      up->emitByte(u.isLocal ? 1 : 0, line);
      up->emitByte(u.index, line);
    }
  if (isMethod) {
    if (up->inClass) {
      up->emitWithByte(Op::METHOD, up->identifierConstant(methodName, line), line);
      up->emitByte(flags, line);
    } else {
      up->fail(line, "Method compiled outside a blueprint.");
    }
  } else if (forceClosure) {
    // Declaring the same name again in a function overwrites the existing slot and pops the value.
    // Otherwise the closure already on the stack becomes the new local.
    int slot = up->resolveLocal(name);
    if (slot >= 0) {
      up->emitWithByte(Op::SET_LOCAL, static_cast<uint8_t>(slot), line);
      up->emit(Op::POP, line);
    } else if (up->classOnStack) {
      up->fail(line, "Cannot declare the function " + name + " inside BLUEPRINT " + up->className +
                         " declared in a function; declare it before the BLUEPRINT line.");
    } else {
      up->addLocal(name, line);
    }
  } else {
    // A function declared inside a block of the script comes here: its name is bound when
    // execution reaches the declaration, not ahead of the script.
    up->emitWithByte(Op::SET_GLOBAL, up->identifierConstant(name, line), line);
    up->emit(Op::POP, line);
  }
  up->inner.reset();  // this compiler ends here
  return up;
}

}  // namespace playc
}  // namespace quib
