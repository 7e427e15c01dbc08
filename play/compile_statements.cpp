// The statement recogniser: each trimmed line is matched against keyword
// prefixes in one fixed order; the first match decides the statement.
#include "compiler_state.h"

namespace quib::playc {

namespace {

// The whole line must match, so "END IF x" is not taken for END IF. `upper` has to be upper case
// already, as the words are.
bool isOneOf(const std::string &upper, std::initializer_list<const char *> words) {
  for (const char *w : words)
    if (upper == w) return true;
  return false;
}

// The keyword of `t` among `words` (prefix test), or null.
const char *prefixOf(const std::string &t, std::initializer_list<const char *> words) {
  // The first match in list order is returned, and callers use its length to cut the keyword off
  // the line.
  for (const char *w : words)
    if (startsWithCI(t, w)) return w;
  return nullptr;
}

}  // namespace

// Compiles one source line into this compiler's chunk. `current` is the caller's own pointer:
// starting a function moves it to the inner compiler, ending one moves it back out, and the next
// line is sent to whichever it names then.
void Compiler::compileLine(const std::string &lineText, unsigned line, Compiler *&current) {
  std::string t = trim(lineText);
  if (t.empty() || t.compare(0, 2, "//") == 0) return;
  std::string upper = toUpper(t);

  // An open contract takes each line that is neither blank nor a comment, so this test must come
  // before the keyword tests below.
  if (contract != nullptr) return compileContractLine(t, line);
  if (prefixOf(t, {"CONTRACT ", "PACT ", "AGREEMENT "})) return compileContractHeader(t, line);
  if (prefixOf(t, {"LET'S START", "LETS START", "GET OUTTA HERE"})) return;
  if (prefixOf(t, {"ABSTRACT ", "BLUEPRINT ", "THIS IS CLASS ", "MAKE CLASS ", "CLASS "}))
    return compileBlueprintHeader(t, line);
  if (isOneOf(upper, {"END CLASS", "ENDCLASS", "END BLUEPRINT"})) return compileBlueprintEnd(line);
  if (isOneOf(upper, {"END BORN", "ENDBORN", "END METHOD", "ENDMETHOD", "END ACTION", "END TRICK", "END ABILITY"})) {
    current = endFunctionLike(line);
    return;
  }
  // Member forms get the first look inside a blueprint; what compileMember declines is still tried
  // as an ordinary statement.
  if (ownsClass() && compileMember(t, line, current)) return;
  if (compileOrdinary(t, line, current)) return;
  fail(line, "Unknown statement: " + t);
}

// True means a keyword claimed the line, even if it was then refused through fail(). False leaves
// the line to compileLine, which reports it as unknown.
bool Compiler::compileOrdinary(const std::string &t, unsigned line, Compiler *&current) {
  std::string upper = toUpper(t);
  if (const char *kw = prefixOf(t, {"THIS IS FUNCTION ", "MAKE FUNCTION ", "RECIPE "})) {
    std::string sig = restAfter(t, std::string(kw).size());
    // Both endings go before the split at WITH, so that they cannot end up in the function's name
    // or its last parameter.
    stripTrailingDo(sig);
    stripGivesBack(sig);
    std::string fnName = sig, params;
    splitAt(sig, " WITH ", fnName, params);
    if (!isName(fnName)) {
      fail(line, "A function needs a name of letters, digits and underscores: " + t);
      return true;
    }
    current = startFunctionLike(fnName, paramNames(params), false, fnName, 0, line);
    return true;
  }
  if (isOneOf(upper, {"END FUNCTION", "ENDFUNCTION"})) {
    current = endFunctionLike(line);
    return true;
  }
  const char *giveBack = prefixOf(t, {"GIVE BACK ", "SEND BACK ", "HAND BACK "});
  if (giveBack || isOneOf(upper, {"GIVE BACK", "SEND BACK", "HAND BACK"})) {
    if (!isFunction) {
      fail(line, "GIVE BACK is only valid inside a function/method.");
      return true;
    }
    // The three phrases are each ten characters long with their closing blank, so one offset cuts
    // any of them. A bare GIVE BACK returns NIL.
    if (giveBack)
      compileExpression(restAfter(t, 10), line);
    else
      emit(Op::NIL, line);
    emit(Op::RETURN, line);
    return true;
  }
  if (const char *kw = prefixOf(t, {"CALL PARENT ", "CALL SUPER "})) {
    if (!inMethod) {
      fail(line, "CALL PARENT is only valid inside methods.");
      return true;
    }
    std::string rest = restAfter(t, std::string(kw).size()), method = rest, argText;
    splitAt(rest, " WITH ", method, argText);
    std::vector<std::string> args = splitArgs(argText);
    if (!countFits(args.size(), "arguments", line)) return true;
    // SELF, in slot 0, goes on the stack first as the receiver, then the arguments. The
    // instruction carries the method name and, as a second byte, the argument count; the result is
    // dropped because this is a statement.
    emitWithByte(Op::GET_LOCAL, 0, line);
    compileArgs(args, line);
    emitWithByte(Op::SUPER_INVOKE, identifierConstant(method, line), line);
    emitByte(static_cast<uint8_t>(args.size()), line);
    emit(Op::POP, line);
    return true;
  }
  if (prefixOf(t, {"SPEAK ", "SAY ", "YELL ", "SHOUT "})) {
    // Cutting at the first blank serves all four keywords, whatever their length;
    // compileExpression trims the rest.
    compileExpression(t.substr(t.find(' ')), line);
    emit(Op::PRINT, line);
    return true;
  }
  if (startsWithCI(t, "ASK ")) {
    compileAskCall(t, line);
    // A statement must leave the stack as high as it found it. In a function a forgotten result
    // would take the place that bindName gives to the next new local.
    emit(Op::POP, line);
    return true;
  }
  if (startsWithCI(t, "SET ")) {
    compileSet(t, line);
    return true;
  }
  if (startsWithCI(t, "MY NAME IS ")) {
    compileDeclaration(t, line);
    return true;
  }
  if (startsWithCI(t, "IF ")) {
    openBlock("IF", restAfter(t, 3), line);
    return true;
  }
  if (isOneOf(upper, {"END IF", "ENDIF"})) {
    closeBlock("IF", line);
    return true;
  }
  if (startsWithCI(t, "WHILE ")) {
    openBlock("WHILE", restAfter(t, 6), line);
    return true;
  }
  if (isOneOf(upper, {"END WHILE", "ENDWHILE"})) {
    closeBlock("WHILE", line);
    return true;
  }
  if (startsWithCI(t, "TEST ")) {
    openTest(restAfter(t, 5), line);
    return true;
  }
  if (isOneOf(upper, {"END TEST", "ENDTEST"})) {
    closeBlock("TEST", line);
    return true;
  }
  if (startsWithCI(t, "MAKE SURE ")) {
    compileMakeSure(restAfter(t, 10), line);
    return true;
  }
  return false;
}

// A property target pushes the object first, then the value, then writes. SET a.b.c TO 5 reads a,
// reads b from it, pushes 5 and sets c, because emitFieldPath hands back the last name unread. A
// plain name goes through bindName instead.
void Compiler::compileSet(const std::string &t, unsigned line) {
  std::string rest = restAfter(t, 4), target, value;
  if (!splitAt(rest, " TO ", target, value)) return fail(line, "Expected SET name TO value");
  std::string prop, object;
  if (startsWithCI(target, "SELF.")) {
    if (!inMethod) return fail(line, "SELF is only valid inside methods / WHEN BORN.");
    emitWithByte(Op::GET_LOCAL, 0, line);
    prop = emitFieldPath(restAfter(target, 5), line, true);
  } else if (splitAt(target, " OF ", prop, object)) {
    compileExpression(object, line);
  } else if (size_t dot = target.find('.'); dot != std::string::npos) {
    emitGetVariable(target.substr(0, dot), line);
    prop = emitFieldPath(target.substr(dot + 1), line, true);
  } else {
    if (!isName(target)) return fail(line, "Cannot assign to " + target);
    // The value is compiled before the name is bound: if the name is a new local, the value's
    // place on the stack becomes its slot, and a mention of the name inside the value still means
    // the earlier variable.
    compileExpression(value, line);
    return bindName(target, line);
  }
  compileExpression(value, line);
  emitWithByte(Op::SET_PROP, identifierConstant(prop, line), line);
  emit(Op::POP, line);
}

// Pushes one value, NIL if there is no SET TO, and gives back the name without its type. The name
// is not checked here, so the caller must do that before binding it.
std::string Compiler::compileNameAndValue(const std::string &rest, unsigned line) {
  std::string before, value;
  bool hasValue = splitAt(rest, " SET TO ", before, value);
  if (hasValue)
    compileExpression(value, line);
  else
    emit(Op::NIL, line);
  return stripAsType(hasValue ? before : rest);
}

void Compiler::compileDeclaration(const std::string &t, unsigned line) {
  std::string varName = compileNameAndValue(restAfter(t, 11), line);
  if (!isName(varName)) return fail(line, "Cannot declare " + varName);
  bindName(varName, line);
}

// The condition stays on the stack across JUMP_IF_FALSE. The POP here drops it when the block is
// entered; for IF and WHILE, closeBlock emits the matching POP for the path that skips the body.
void Compiler::openBlock(const std::string &kind, const std::string &condition, unsigned line) {
  std::string cond = condition;
  stripTrailingDo(cond);
  Block block;
  block.kind = kind;
  // Taken before the step guard is written, so that the jump back runs the guard on every round
  // and not just on entry.
  block.loopStart = kind == "WHILE" ? static_cast<int>(chunk->code.size()) : 0;
  block.localCount = locals.size();
  block.line = line;
  block.inBlueprint = ownsClass();
  if (kind == "WHILE") emitStepGuard(line);
  compileExpression(cond, line);
  block.jump = chunk->writeJump(Op::JUMP_IF_FALSE, line);
  emit(Op::POP, line);
  blocks.push_back(block);
}

void Compiler::closeBlock(const std::string &kind, unsigned line) {
  // Only the innermost block can be closed, so an END IF with a WHILE still open inside the IF is
  // refused.
  if (blocks.empty() || blocks.back().kind != kind)
    return fail(line, "END " + kind + " without matching " + kind);
  Block block = blocks.back();
  // The blueprint being declared sits on the stack on one path only.
  if (ownsClass() && !block.inBlueprint)
    return fail(line, "END " + kind + " inside BLUEPRINT " + className + "; end the blueprint first.");
  blocks.pop_back();
  // Locals first set inside the block live only there: drop their slots on
  // the path that made them, and remember the names so a later read is
  // refused rather than silently reaching a global.
  while (locals.size() > block.localCount) {
    // A captured local is closed rather than popped, since a function may still hold it. This
    // comes before the jump back of a WHILE, so each round starts with the same stack height.
    emit(locals.back().captured ? Op::CLOSE_UPVALUE : Op::POP, line);
    blockOnly[locals.back().name] = block.line;
    locals.pop_back();
  }
  if (kind == "TEST") {
    // A TEST has no jump to patch here; its "  ok" is printed when execution gets to the end of
    // the body.
    emitWithByte(Op::CONSTANT, textConstant("  ok", line), line);
    emit(Op::PRINT, line);
  } else if (kind == "IF") {
    // The body jumps over the POP that belongs to the false path. The layout is: jump if false to
    // A, POP, body, jump to B, A: POP, B. Without the second jump the true path would pop twice.
    int exit = chunk->writeJump(Op::JUMP, line);
    patch(block.jump, line);
    emit(Op::POP, line);
    patch(exit, line);
  } else {
    if (!chunk->writeLoop(block.loopStart, line)) return fail(line, "Too much code to jump over in one block.");
    // The false exit is patched after the backward jump, so leaving the loop lands on the POP that
    // drops the last condition.
    patch(block.jump, line);
    emit(Op::POP, line);
  }
}

}  // namespace quib::playc
