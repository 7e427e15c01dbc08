// TEST blocks and MAKE SURE checks (a syntax v2 test and assert). A TEST
// prints its name and, at its END TEST, "  ok"; a check that does not hold
// stops the run with a runtime error whose message is the Build's text.
#include <span>

#include "compiler_state.h"

namespace quib::playc {

namespace {

struct Check {
  const char *phrase;  // upper case, blanks included
  AssertCheck check;
};

// A conversational MAKE SURE compares the sides of its first EQUALS (else IS
// EQUAL TO) and names only its line when it fails.
constexpr Check kConversationalChecks[] = {
    {" EQUALS ", AssertCheck::Equal},
    {" IS EQUAL TO ", AssertCheck::Equal},
};

// A syntax v2 assert of a comparison shows both values when it fails. The
// phrases are tried in this order over the whole line, as the Build does.
constexpr Check kV2Checks[] = {
    {" EQUALS ", AssertCheck::Equal},
    {" IS EQUAL TO ", AssertCheck::Equal},
    {" IS NOT ", AssertCheck::NotEqual},
    {" IS LESS THAN OR EQUAL TO ", AssertCheck::LessOrEqual},
    {" IS GREATER THAN OR EQUAL TO ", AssertCheck::GreaterOrEqual},
    {" IS LESS THAN ", AssertCheck::Less},
    {" IS GREATER THAN ", AssertCheck::Greater},
};

}  // namespace

void Compiler::openTest(const std::string &name, unsigned line) {
  std::string shown = name;
  stripTrailingDo(shown);
  emitWithByte(Op::CONSTANT, textConstant("TEST ", line), line);
  compileExpression(shown, line);
  emit(Op::ADD, line);
  emit(Op::PRINT, line);
  Block block;
  block.kind = "TEST";
  block.localCount = locals.size();
  block.line = line;
  block.inBlueprint = ownsClass();
  blocks.push_back(block);
}

void Compiler::compileMakeSure(const std::string &condition, unsigned line) {
  const bool v2 = source != nullptr && source->fromV2(line);
  const unsigned shownLine = source != nullptr ? source->fileLine(line) : line;
  const uint8_t message =
      textConstant(std::string(v2 ? "assert" : "MAKE SURE") + " failed on line " + std::to_string(shownLine), line);
  auto emitAssert = [&](AssertCheck check) {
    emitWithByte(Op::ASSERT, message, line);
    emitByte(static_cast<uint8_t>(static_cast<uint8_t>(check) | (v2 ? kAssertV2 : 0)), line);
  };
  const std::span<const Check> checks =
      v2 ? std::span<const Check>(kV2Checks) : std::span<const Check>(kConversationalChecks);
  for (const Check &c : checks) {
    std::string left, right;
    if (!splitAt(condition, c.phrase, left, right)) continue;
    compileExpression(left, line);
    compileExpression(right, line);
    return emitAssert(c.check);
  }
  compileExpression(condition, line);
  emitAssert(AssertCheck::Holds);
}

}  // namespace quib::playc
