// Every fused form of the translated loop against the same instructions run
// one at a time: a `JUMP 0` (a jump to the next instruction) between each
// two keeps them from fusing. Both runs must print the same, end the same
// way and report the same error, for operands of every kind, so whatever a
// fused form cannot do itself it must leave to the plain instructions.
// Sameness alone would pass a fault the two runs share (the plain and fused
// comparisons have common bodies), so every comparison in every form is
// also checked against answers worked out here, outside the VM.

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "play_harness.h"
#include "vm_prepare.h"

using namespace quib;
using namespace quib_test;

namespace {

// The program with a `JUMP 0` after every instruction line (labels and
// directives stay as they are).
std::string unfused(const std::string &program) {
  std::istringstream in(program);
  std::string line, out;
  while (std::getline(in, line)) {
    out += line + "\n";
    size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos) continue;
    char c = line[first];
    if (c == ';' || c == '.' || line.back() == ':') continue;
    out += "JUMP 0\n";
  }
  return out;
}

// Runs both forms; `fusedTo` is an internal instruction the fused form must
// contain, so the case does exercise it (SLOW: nothing need be fused).
void expectSameAsUnfused(const std::string &name, const std::string &program, XOp fusedTo, bool stress) {
  SCOPED_TRACE(name + "\n" + program);
  Heap heap(262144);
  heap.setStress(stress);
  Assembly a = assemble(program, heap);
  ASSERT_TRUE(a.ok) << a.error;
  bool found = false;
  for (const Instr &in : preparedCode(a.chunk)->instrs) found = found || in.op == fusedTo;
  EXPECT_TRUE(found || fusedTo == XOp::SLOW) << "not fused to instruction " << static_cast<int>(fusedTo);
  std::ostringstream out, err;
  VM vm(heap);
  vm.setOutput(out, err);
  int status = vm.interpret(a.chunk);
  RunResult plain = runProgram(unfused(program), stress);
  EXPECT_EQ(status, plain.status);
  EXPECT_EQ(out.str(), plain.out);
  EXPECT_EQ(err.str(), plain.err);
}

struct Operand {
  const char *push;      // pushes the value
  const char *constant;  // the same as a constant operand, or null
  bool number;
};

// A number, zero (a divisor, an index), a text, nil and a two-item list.
const Operand kOperands[] = {
    {"CONSTANT 1.5", "1.5", true},
    {"CONSTANT 0", "0", true},
    {"CONSTANT \"a\"", "\"a\"", false},
    {"NIL", "nil", false},
    {"CONSTANT 10\nCONSTANT 20\nMAKE_ARRAY 2", nullptr, false},
};

struct Family {
  const char *op;
  XOp xop;
  bool tested;  // a comparison: its ending is a jump, not a store
};

const Family kFamilies[] = {
    {"ADD", XOp::ADD, false},         {"SUBTRACT", XOp::SUBTRACT, false}, {"MULTIPLY", XOp::MULTIPLY, false},
    {"DIVIDE", XOp::DIVIDE, false},   {"GET_INDEX", XOp::GET_INDEX, false}, {"LESS", XOp::LESS, true},
    {"GREATER", XOp::GREATER, true}, {"EQUAL", XOp::EQUAL, true},
};

TEST_P(GcModes, EveryOperandShapeAndEndingDoesWhatItsBytesDo) {
  // Slots: 1 the left value, 2 the right value, 3 a local to store into.
  struct ShapeCode {
    Shape shape;
    const char *code;  // {L} and {R} stand for the constant operands
  };
  const ShapeCode shapes[] = {
      {Shape::SS, "GET_LOCAL 1\nGET_LOCAL 2\nJUMP 0\n"},
      {Shape::LL, "GET_LOCAL 1\nGET_LOCAL 2\n"},
      {Shape::LK, "GET_LOCAL 1\nCONSTANT {R}\n"},
      {Shape::KL, "CONSTANT {L}\nGET_LOCAL 2\n"},
      {Shape::SL, "GET_LOCAL 1\nJUMP 0\nGET_LOCAL 2\n"},
      {Shape::SK, "GET_LOCAL 1\nJUMP 0\nCONSTANT {R}\n"},
      // The globals gl and gr hold the values of slots 1 and 2; nowhere is
      // never defined, which the plain GET_GLOBAL reports.
      {Shape::GG, "GET_GLOBAL gl\nGET_GLOBAL gr\n"},
      {Shape::GG, "GET_GLOBAL gl\nGET_GLOBAL nowhere\n"},
      {Shape::GK, "GET_GLOBAL gl\nCONSTANT {R}\n"},
      {Shape::GK, "GET_GLOBAL nowhere\nCONSTANT {R}\n"},
      {Shape::SG, "GET_LOCAL 1\nJUMP 0\nGET_GLOBAL gr\n"},
  };
  struct Ending {
    bool ended;
    const char *code;
  };
  // A store into slot 3, into the result's own place, past the frame, into
  // a new global and into one of the operands' globals.
  const Ending stored[] = {{false, "PRINT\n"},
                           {true, "SET_LOCAL 3\nPOP\nGET_LOCAL 3\nPRINT\n"},
                           {true, "SET_LOCAL 4\nPOP\nGET_LOCAL 3\nPRINT\n"},
                           {true, "SET_LOCAL 9\nPOP\n"},
                           {true, "SET_GLOBAL gs\nPOP\nGET_GLOBAL gs\nPRINT\n"},
                           {true, "SET_GLOBAL gl\nPOP\nGET_GLOBAL gl\nPRINT\nGET_GLOBAL gr\nPRINT\n"}};
  // A jump whose target drops the test, and one whose target prints it.
  const Ending tested[] = {{false, "PRINT\n"},
                           {true, "JUMP_IF_FALSE no\nPOP\nCONSTANT \"yes\"\nPRINT\nJUMP end\nno:\nPOP\n"
                                  "CONSTANT \"no\"\nPRINT\nend:\n"},
                           {true, "JUMP_IF_FALSE no\nPOP\nCONSTANT \"yes\"\nPRINT\nCONSTANT \"on\"\nno:\nPRINT\n"}};
  for (const Family &family : kFamilies)
    for (const ShapeCode &shape : shapes)
      for (const Ending &ending : family.tested ? std::vector<Ending>(std::begin(tested), std::end(tested))
                                                : std::vector<Ending>(std::begin(stored), std::end(stored)))
        for (const Operand &left : kOperands)
          for (const Operand &right : kOperands) {
            std::string code = shape.code;
            // Only equality fuses a constant that is no number.
            bool fuses = true;
            if (code.find("{L}") != std::string::npos) {
              if (left.constant == nullptr) continue;
              code.replace(code.find("{L}"), 3, left.constant);
              fuses = fuses && (left.number || family.xop == XOp::EQUAL);
            }
            if (code.find("{R}") != std::string::npos) {
              if (right.constant == nullptr) continue;
              code.replace(code.find("{R}"), 3, right.constant);
              fuses = fuses && (right.number || family.xop == XOp::EQUAL);
            }
            // The last line shows how deep the stack is left.
            std::string program = std::string(left.push) + "\n" + right.push +
                                  "\nNIL\nGET_LOCAL 1\nSET_GLOBAL gl\nPOP\nGET_LOCAL 2\nSET_GLOBAL gr\nPOP\n" + code + family.op +
                                  "\n" + ending.code + "GET_LOCAL 4\nPRINT\n";
            expectSameAsUnfused(family.op, program,
                                fuses ? familyMember(family.xop, shape.shape, ending.ended) : XOp::SLOW,
                                GetParam());
          }
}

TEST_P(GcModes, LoopsTestedOnTheWayBackDoWhatTheirBytesDo) {
  struct LoopCase {
    const char *name;
    const char *program;
    XOp fusedTo;
  };
  const LoopCase cases[] = {
      {"LESS of two locals", R"(
         CONSTANT 0
         CONSTANT 3
       top:
         GET_LOCAL 1
         GET_LOCAL 2
         LESS
         JUMP_IF_FALSE done
         POP
         GET_LOCAL 1
         PRINT
         GET_LOCAL 1
         CONSTANT 1
         ADD
         SET_LOCAL 1
         POP
         LOOP top
       done:
         POP)", XOp::ADD_LK_SET_LOOP_LESS_LL},
      {"GREATER than a constant", R"(
         CONSTANT 3
       top:
         GET_LOCAL 1
         CONSTANT 0
         GREATER
         JUMP_IF_FALSE done
         POP
         GET_LOCAL 1
         PRINT
         GET_LOCAL 1
         CONSTANT 1
         SUBTRACT
         SET_LOCAL 1
         POP
         LOOP top
       done:
         POP)", XOp::LOOP_GREATER_LK_JF},
      {"GREATER of two locals whose limit turns to text", R"(
         CONSTANT 3
         CONSTANT 0
       top:
         GET_LOCAL 1
         GET_LOCAL 2
         GREATER
         JUMP_IF_FALSE done
         POP
         CONSTANT "x"
         SET_LOCAL 2
         POP
         LOOP top
       done:
         POP)", XOp::LOOP_GREATER_LL_JF},
      {"EQUAL of texts", R"(
         CONSTANT "a"
         CONSTANT "a"
       top:
         GET_LOCAL 1
         GET_LOCAL 2
         EQUAL
         JUMP_IF_FALSE done
         POP
         GET_LOCAL 1
         CONSTANT "b"
         ADD
         SET_LOCAL 1
         POP
         LOOP top
       done:
         POP
         GET_LOCAL 1
         PRINT)", XOp::LOOP_EQUAL_LL_JF},
      {"EQUAL to a constant, the test left for the exit", R"(
         CONSTANT 0
       top:
         GET_LOCAL 1
         CONSTANT 0
         EQUAL
         JUMP_IF_FALSE done
         POP
         CONSTANT 1
         SET_LOCAL 1
         POP
         LOOP top
       done:
         PRINT)", XOp::LOOP_EQUAL_LK_JF},
      // A walk down a linked list of two-item lists while the node is truthy.
      {"a local tested for truth", R"(
         NIL
         CONSTANT "c"
         GET_LOCAL 1
         MAKE_ARRAY 2
         CONSTANT "b"
         GET_LOCAL 2
         MAKE_ARRAY 2
       top:
         GET_LOCAL 3
         JUMP_IF_FALSE done
         POP
         GET_LOCAL 3
         CONSTANT 0
         GET_INDEX
         PRINT
         GET_LOCAL 3
         CONSTANT 1
         GET_INDEX
         SET_LOCAL 3
         POP
         LOOP top
       done:
         PRINT)", XOp::LOOP_JF_L},
      {"a sum of two locals stored in a third", R"(
         CONSTANT 0
         CONSTANT 0
         CONSTANT 5
       top:
         GET_LOCAL 2
         GET_LOCAL 3
         LESS
         JUMP_IF_FALSE done
         POP
         GET_LOCAL 1
         GET_LOCAL 2
         ADD
         SET_LOCAL 1
         POP
         GET_LOCAL 2
         CONSTANT 1
         ADD
         SET_LOCAL 2
         POP
         LOOP top
       done:
         POP
         GET_LOCAL 1
         PRINT)", XOp::ADD_LL_SET},
  };
  for (const LoopCase &c : cases) expectSameAsUnfused(c.name, c.program, c.fusedTo, GetParam());
}

TEST_P(GcModes, StoresAndPropertiesDoWhatTheirBytesDo) {
  // Slot 1 an instance of P (fields x, y), slot 2 a number.
  const std::string prelude = R"(
    CLASS P
    CONSTANT 1
    FIELD x 0
    CONSTANT 2
    FIELD y 0
    SET_GLOBAL P
    CONSTRUCT 0
    CONSTANT 5
  )";
  struct PropCase {
    const char *name;
    const char *code;
    XOp fusedTo;
  };
  const PropCase cases[] = {
      {"a field of a local", "GET_LOCAL 1\nGET_PROP y\nPRINT", XOp::GET_PROP_L},
      {"a field of a local, stored", "GET_LOCAL 1\nGET_PROP x\nSET_LOCAL 2\nPOP\nGET_LOCAL 2\nPRINT",
       XOp::GET_PROP_L_SET},
      {"a field of a pushed value, stored", "GET_LOCAL 1\nJUMP 0\nGET_PROP y\nSET_LOCAL 2\nPOP\nGET_LOCAL 2\nPRINT",
       XOp::GET_PROP_SET},
      {"a field of a number", "GET_LOCAL 2\nGET_PROP x\nPRINT", XOp::GET_PROP_L},
      {"a field the instance does not have", "GET_LOCAL 1\nGET_PROP z\nPRINT", XOp::GET_PROP_L},
      {"a field set from a local", "GET_LOCAL 1\nGET_LOCAL 2\nSET_PROP y\nPOP\nGET_LOCAL 1\nGET_PROP y\nPRINT",
       XOp::SET_PROP_LL_POP},
      {"a new field set from a local", "GET_LOCAL 1\nGET_LOCAL 2\nSET_PROP z\nPOP\nGET_LOCAL 1\nGET_PROP z\nPRINT",
       XOp::SET_PROP_LL_POP},
      {"a field of a number set", "GET_LOCAL 2\nGET_LOCAL 1\nSET_PROP y\nPOP", XOp::SET_PROP_LL_POP},
      {"a store past the frame", "GET_LOCAL 2\nSET_LOCAL 7\nPOP", XOp::SET_LOCAL_POP},
      {"a global stored", "GET_LOCAL 2\nSET_GLOBAL g\nPOP\nGET_GLOBAL g\nPRINT", XOp::SET_GLOBAL_POP},
  };
  for (const PropCase &c : cases) expectSameAsUnfused(c.name, prelude + c.code, c.fusedTo, GetParam());
}

// Two numbers as the assembler reads them, and how Play compares them.
struct NumberPair {
  const char *left, *right;
  // Two whole numbers that double precision cannot tell apart as int64 can
  // (beyond 2^53): Play numbers are doubles, so it answers for the doubles.
  bool beyondDouble;
};

const NumberPair kNumberPairs[] = {
    {"1", "2", false},
    {"2", "1", false},
    {"2", "2", false},
    {"-3", "-3", false},
    {"-3", "2", false},
    {"2", "-3", false},
    {"-2.5", "-2", false},
    {"1", "1.5", false},
    {"1.5", "1", false},
    {"3", "3.0", false},
    {"0.1", "0.1", false},
    {"0", "-0", false},
    {"-0", "0", false},
    {"nan", "1", false},
    {"1", "nan", false},
    {"nan", "nan", false},
    {"inf", "1e308", false},
    {"-inf", "-1e308", false},
    {"inf", "inf", false},
    {"9007199254740992", "9007199254740991", false},
    {"9007199254740993", "9007199254740993", false},
    {"9007199254740993", "9007199254740992.5", false},
    {"9007199254740993", "9007199254740992", true},
    {"9007199254740992", "9007199254740993", true},
    {"-9007199254740993", "-9007199254740992", true},
    {"4611686018427387905", "4611686018427387904", true},
    {"9223372036854775807", "9223372036854775806", true},
};

enum class Cmp { Less, Greater, Equal };

struct CmpOp {
  Cmp cmp;
  const char *op;
  XOp family, loopLL, loopLK, loopGG, loopGK;
};

const CmpOp kCmpOps[] = {
    {Cmp::Less, "LESS", XOp::LESS, XOp::LOOP_LESS_LL_JF, XOp::LOOP_LESS_LK_JF, XOp::LOOP_LESS_GG_JF,
     XOp::LOOP_LESS_GK_JF},
    {Cmp::Greater, "GREATER", XOp::GREATER, XOp::LOOP_GREATER_LL_JF, XOp::LOOP_GREATER_LK_JF,
     XOp::LOOP_GREATER_GG_JF, XOp::LOOP_GREATER_GK_JF},
    {Cmp::Equal, "EQUAL", XOp::EQUAL, XOp::LOOP_EQUAL_LL_JF, XOp::LOOP_EQUAL_LK_JF, XOp::LOOP_EQUAL_GG_JF,
     XOp::LOOP_EQUAL_GK_JF},
};

template <typename T>
bool compare(Cmp cmp, T a, T b) {
  switch (cmp) {
    case Cmp::Less: return a < b;
    case Cmp::Greater: return a > b;
    case Cmp::Equal: return a == b;
  }
  return false;
}

// The whole number `text` spells, when it spells one that int64 holds.
bool wholeNumber(const char *text, long long &out) {
  char *end = nullptr;
  errno = 0;
  out = std::strtoll(text, &end, 10);
  return errno == 0 && end != text && *end == '\0';
}

// The answer for the doubles the texts stand for (what Play holds), and the
// exact answer: as int64 when both are whole numbers, else the same.
bool doubleAnswer(Cmp cmp, const NumberPair &p) {
  return compare(cmp, std::strtod(p.left, nullptr), std::strtod(p.right, nullptr));
}
bool exactAnswer(Cmp cmp, const NumberPair &p) {
  long long a, b;
  if (wholeNumber(p.left, a) && wholeNumber(p.right, b)) return compare(cmp, a, b);
  return doubleAnswer(cmp, p);
}

// Runs the program, which must contain the instruction `fusedTo`, and checks
// that it prints `want` and ends normally.
void expectPrints(const std::string &program, XOp fusedTo, const std::string &want, bool stress) {
  SCOPED_TRACE(program);
  Heap heap(262144);
  heap.setStress(stress);
  Assembly a = assemble(program, heap);
  ASSERT_TRUE(a.ok) << a.error;
  bool found = false;
  for (const Instr &in : preparedCode(a.chunk)->instrs) found = found || in.op == fusedTo;
  EXPECT_TRUE(found) << "not fused to instruction " << static_cast<int>(fusedTo);
  std::ostringstream out, err;
  VM vm(heap);
  vm.setOutput(out, err);
  EXPECT_EQ(vm.interpret(a.chunk), 0) << err.str();
  EXPECT_EQ(out.str(), want);
}

std::string fill(std::string code, const NumberPair &p) {
  for (size_t at; (at = code.find("{L}")) != std::string::npos;) code.replace(at, 3, p.left);
  for (size_t at; (at = code.find("{R}")) != std::string::npos;) code.replace(at, 3, p.right);
  return code;
}

TEST_P(GcModes, ComparisonsGiveTheAnswersOfTheNumbersInEveryForm) {
  // Slots: 1 the left number, 2 the right one, 3 a count of loop bodies;
  // the globals gl and gr hold the same numbers, as top-level code does.
  const std::string prelude =
      "CONSTANT {L}\nCONSTANT {R}\nGET_LOCAL 1\nSET_GLOBAL gl\nPOP\nGET_LOCAL 2\nSET_GLOBAL gr\nPOP\n";
  struct ShapeCode {
    Shape shape;
    const char *code;
  };
  const ShapeCode shapes[] = {
      {Shape::SS, "GET_LOCAL 1\nGET_LOCAL 2\nJUMP 0\n"}, {Shape::LL, "GET_LOCAL 1\nGET_LOCAL 2\n"},
      {Shape::LK, "GET_LOCAL 1\nCONSTANT {R}\n"},       {Shape::KL, "CONSTANT {L}\nGET_LOCAL 2\n"},
      {Shape::SL, "GET_LOCAL 1\nJUMP 0\nGET_LOCAL 2\n"}, {Shape::SK, "GET_LOCAL 1\nJUMP 0\nCONSTANT {R}\n"},
      {Shape::GG, "GET_GLOBAL gl\nGET_GLOBAL gr\n"},    {Shape::GK, "GET_GLOBAL gl\nCONSTANT {R}\n"},
      {Shape::SG, "GET_LOCAL 1\nJUMP 0\nGET_GLOBAL gr\n"},
  };
  // Each prints "true" or "false": the test pushed, or tested by a jump
  // whose target drops it, or by one whose target prints it.
  struct Ending {
    bool ended;
    const char *code;
  };
  const Ending endings[] = {
      {false, "PRINT\n"},
      {true, "JUMP_IF_FALSE no\nPOP\nTRUE\nPRINT\nJUMP end\nno:\nPOP\nFALSE\nPRINT\nend:\n"},
      {true, "JUMP_IF_FALSE no\nPOP\nTRUE\nno:\nPRINT\n"},
  };
  // Loops tested on the way back: the first pass enters the body without
  // the test, sets nothing, and LOOPs back to the test of the pair, whose
  // answer a second pass prints as "true", the exit as "false". {TEST} is
  // the test's operands, {STEP} what the body does last.
  const char *loop = R"(
      CONSTANT 0
      JUMP body
    top:
      {TEST}
      JUMP_IF_FALSE no
      POP
    body:
      GET_LOCAL 3
      CONSTANT 1
      ADD
      SET_LOCAL 3
      POP
      GET_LOCAL 3
      CONSTANT 2
      EQUAL
      JUMP_IF_FALSE again
      POP
      TRUE
      PRINT
      JUMP end
    again:
      POP
      {STEP}
      LOOP top
    no:
      {EXIT}
    end:
  )";
  struct LoopCode {
    const char *test, *step, *exit;
    bool constant;     // the right operand a constant
    bool countingStep; // the step adds 0 to the left local: the counting loop's fused step and test
    bool global;       // the left operand (and a right one that is no constant) a global
  };
  const LoopCode loops[] = {
      {"GET_LOCAL 1\nGET_LOCAL 2\n", "", "POP\nFALSE\nPRINT", false, false, false},
      {"GET_LOCAL 1\nGET_LOCAL 2\n", "", "PRINT", false, false, false},
      {"GET_LOCAL 1\nCONSTANT {R}\n", "", "POP\nFALSE\nPRINT", true, false, false},
      {"GET_LOCAL 1\nCONSTANT {R}\n", "", "PRINT", true, false, false},
      {"GET_LOCAL 1\nGET_LOCAL 2\n", "GET_LOCAL 1\nCONSTANT 0\nADD\nSET_LOCAL 1\nPOP\n", "PRINT", false, true, false},
      {"GET_GLOBAL gl\nGET_GLOBAL gr\n", "", "POP\nFALSE\nPRINT", false, false, true},
      {"GET_GLOBAL gl\nGET_GLOBAL gr\n", "GET_GLOBAL gl\nCONSTANT 0\nADD\nSET_GLOBAL gl\nPOP\n", "PRINT", false,
       false, true},
      {"GET_GLOBAL gl\nCONSTANT {R}\n", "", "POP\nFALSE\nPRINT", true, false, true},
      {"GET_GLOBAL gl\nCONSTANT {R}\n", "", "PRINT", true, false, true},
  };
  for (const NumberPair &pair : kNumberPairs) {
    bool differs = false;
    for (const CmpOp &c : kCmpOps) {
      differs = differs || doubleAnswer(c.cmp, pair) != exactAnswer(c.cmp, pair);
      SCOPED_TRACE(std::string(pair.left) + " " + c.op + " " + pair.right);
      const std::string want = doubleAnswer(c.cmp, pair) ? "true\n" : "false\n";
      for (const ShapeCode &shape : shapes)
        for (const Ending &ending : endings)
          expectPrints(fill(prelude + shape.code + c.op + "\n" + ending.code, pair),
                       familyMember(c.family, shape.shape, ending.ended), want, GetParam());
      for (const LoopCode &l : loops) {
        if (l.countingStep && c.cmp != Cmp::Less) continue;
        std::string code = loop;
        code.replace(code.find("{TEST}"), 6, std::string(l.test) + c.op);
        code.replace(code.find("{STEP}"), 6, l.step);
        code.replace(code.find("{EXIT}"), 6, l.exit);
        XOp fusedTo = l.countingStep ? XOp::ADD_LK_SET_LOOP_LESS_LL
                      : l.global     ? (l.constant ? c.loopGK : c.loopGG)
                      : l.constant   ? c.loopLK
                                     : c.loopLL;
        expectPrints(fill(prelude + code, pair), fusedTo, want, GetParam());
      }
    }
    // The marked pairs are exactly those where doubles and int64 disagree.
    EXPECT_EQ(differs, pair.beyondDouble) << pair.left << " and " << pair.right;
  }
}

}  // namespace
