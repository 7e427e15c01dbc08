// The VM runs a translated form of each chunk with fused sequences and
// remembered lookups. These programs check that it always does what the
// bytes say: jumps into the middle of a fused sequence or of an operand,
// fused sequences meeting operands of another kind, errors inside them,
// lookups that change under them, and chunks that change between runs.

#include "play_harness.h"

using namespace quib;
using namespace quib_test;

namespace {

TEST_P(GcModes, FusedSequencesDoWhatTheirBytesDo) {
  runCases({
      // GET_LOCAL 1; CONSTANT 1; ADD is one fused step; the jump lands on
      // its CONSTANT, so only CONSTANT and ADD run: 5 + 1 on the stack.
      {"jump into a fused sequence", R"(
         CONSTANT 5
         CONSTANT 40
         JUMP mid
         GET_LOCAL 1
       mid:
         CONSTANT 1
         ADD
         PRINT
         PRINT)", "41\n5\n", ""},
      // JUMP 1 lands on GET_LOCAL's operand byte 21, which is PRINT.
      {"jump onto an operand byte", "CONSTANT 7\nJUMP 1\nGET_LOCAL 21\nHALT", "7\n", ""},
      // The counting step GET_LOCAL; CONSTANT; ADD; SET_LOCAL; POP on text.
      {"fused increment joins text", R"(
         CONSTANT "a"
         GET_LOCAL 1
         CONSTANT 1
         ADD
         SET_LOCAL 1
         POP
         GET_LOCAL 1
         PRINT)", "a1\n", ""},
      {"fused compare on text", R"(
         CONSTANT "a"
         GET_LOCAL 1
         CONSTANT 2
         LESS
         JUMP_IF_FALSE done
         POP
       done:
         POP)", "", "Operands must be numbers."},
      {"fused equality of other kinds", R"(
         CONSTANT "a"
         CONSTANT "a"
         GET_LOCAL 1
         GET_LOCAL 2
         EQUAL
         JUMP_IF_FALSE no
         POP
         CONSTANT "same"
         PRINT
         JUMP end
       no:
         POP
       end:
         NIL
         GET_LOCAL 3
         CONSTANT 0
         EQUAL
         PRINT)", "same\nfalse\n", ""},
      // A false test whose target is no POP leaves its false for the target.
      {"false test without a POP at the target", R"(
         CONSTANT 5
         GET_LOCAL 1
         CONSTANT 3
         LESS
         JUMP_IF_FALSE out
         POP
         CONSTANT "small"
         PRINT
       out:
         PRINT)", "false\n", ""},
      // A loop whose condition is tested on the way back, left by the test
      // at its head (nothing to do) and by the test on the way back.
      {"loops tested at the head and on the way back", R"(
         CONSTANT 0
         CONSTANT 3
       top:
         GET_LOCAL 1
         GET_LOCAL 2
         LESS
         JUMP_IF_FALSE done
         POP
         GET_LOCAL 1
         CONSTANT 1
         ADD
         SET_LOCAL 1
         POP
         LOOP top
       done:
         POP
         GET_LOCAL 1
         PRINT
         CONSTANT 9
       again:
         GET_LOCAL 3
         CONSTANT 2
         LESS
         JUMP_IF_FALSE over
         POP
         LOOP again
       over:
         POP
         GET_LOCAL 3
         PRINT)", "3\n9\n", ""},
      // The counting step and the test on the way back run as one; a limit
      // that turns to text between them stops the loop at its test.
      {"a counting loop whose limit turns to text", R"(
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
         CONSTANT "x"
         SET_LOCAL 2
         POP
         GET_LOCAL 1
         CONSTANT 1
         ADD
         SET_LOCAL 1
         POP
         LOOP top
       done:
         POP)", "0\n", "Operands must be numbers."},
      // The skipped byte leaves the translated loop on every pass; the
      // loop must still be stopped where the stack grows without end.
      {"a pushing loop with a byte that is no instruction", "top:\nNIL\n.byte 0\nLOOP top", "",
       "Malformed bytecode: the stack grows without end."},
      {"NaN compares false in a fused test", R"(
         CONSTANT nan
         GET_LOCAL 1
         CONSTANT 1
         LESS
         JUMP_IF_FALSE no
         POP
         CONSTANT "less"
         PRINT
       no:
         POP)", "", ""},
  }, GetParam());
}

// A chain of ADDs whose right sides are single pushes makes its text once
// and appends the rest in place: it must never change a text someone else
// holds, and whatever it cannot join is left to the plain instructions.
TEST_P(GcModes, AJoinChainChangesOnlyItsOwnText) {
  std::string longChain = "CONSTANT \"b\"\nCONSTANT \"a\"\n";
  for (int i = 0; i < 30000; i++) longChain += "GET_LOCAL 1\nADD\n";  // past one instruction's reach
  longChain += "PRINT";
  runCases({
      {"constants, locals and globals", R"(
         CONSTANT "b"
         CONSTANT "g"
         SET_GLOBAL g
         POP
         CONSTANT "a"
         GET_LOCAL 1
         ADD
         GET_GLOBAL g
         ADD
         CONSTANT 7
         ADD
         GET_LOCAL 1
         ADD
         PRINT)", "abg7b\n", ""},
      {"numbers, then text", "CONSTANT 1\nCONSTANT 2\nADD\nCONSTANT \"a\"\nADD\nCONSTANT 3\nADD\nPRINT", "3a3\n", ""},
      // The jump lands inside the chain, where the left side is a constant.
      {"a jump into the chain leaves the constant whole", R"(
         CONSTANT "k"
         JUMP mid
         CONSTANT "a"
         CONSTANT "b"
         ADD
       mid:
         CONSTANT "c"
         ADD
         CONSTANT "d"
         ADD
         PRINT
         CONSTANT "k"
         PRINT)", "kcd\nk\n", ""},
      {"a local on the left stays whole", R"(
         CONSTANT "s"
         GET_LOCAL 1
         CONSTANT "x"
         ADD
         CONSTANT "y"
         ADD
         PRINT
         GET_LOCAL 1
         PRINT)", "sxy\ns\n", ""},
      // GET_LOCAL 1 names the stack slot that holds the chain's own text.
      {"the chain's text joined to itself", "CONSTANT \"a\"\nCONSTANT \"b\"\nADD\nGET_LOCAL 1\nADD\nPRINT",
       "abab\n", ""},
      {"a value that cannot join", "CONSTANT 1\nCONSTANT 2\nADD\nGET_GLOBAL t\nADD\nPRINT",
       "", "Operands must be numbers (or strings for ADD)."},
      {"an unknown global", "CONSTANT \"a\"\nCONSTANT \"b\"\nADD\nGET_GLOBAL nope\nADD\nPRINT", "",
       "Undefined variable 'nope'."},
      {"a chain longer than one instruction", longChain, "a" + std::string(30000, 'b') + "\n", ""},
  }, GetParam(), "TRUE\nSET_GLOBAL t\nPOP");
}

TEST_P(GcModes, AnErrorInAFusedSequenceNamesItsLine) {
  RunResult r = runProgram(R"(
    .fn small 1
    3: GET_LOCAL 1
       CONSTANT 2
       LESS
       JUMP_IF_FALSE no
       POP
    4: NIL
       RETURN
    no:
       POP
       NIL
       RETURN
    .end
    8: CONSTANT @small
       CONSTANT 1
       CALL 1
       POP
    9: CONSTANT @small
       CONSTANT "x"
       CALL 1
  )", GetParam());
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "Runtime error on line 3: Operands must be numbers.\n  in small at line 3\n  in <script> at line 9\n");
}

// A blueprint with a field and a method `get` that reads it, a function
// `read` that reads the field of its argument, and two instances a and b.
const char *kCounter = R"(
.fn get 0 method
  GET_LOCAL 0
  GET_PROP n
  RETURN
.end
.fn other 0 method
  CONSTANT "other"
  RETURN
.end
.fn read 1
  GET_LOCAL 1
  GET_PROP n
  RETURN
.end
.fn ask 1
  GET_LOCAL 1
  INVOKE get 0
  RETURN
.end
.fn bump 1
  GET_LOCAL 1
  GET_LOCAL 1
  GET_PROP n
  CONSTANT 1
  ADD
  SET_PROP n
  POP
  NIL
  RETURN
.end
CLASS Counter
CONSTANT 0
FIELD n 0
CONSTANT @get
METHOD get 0
SET_GLOBAL Counter
POP
GET_GLOBAL Counter
CONSTRUCT 0
SET_GLOBAL a
POP
GET_GLOBAL Counter
CONSTRUCT 0
SET_GLOBAL b
POP
)";

TEST_P(GcModes, RememberedLookupsFollowChanges) {
  runCases({
      {"a field read on two instances", R"(
         CONSTANT @bump
         GET_GLOBAL a
         CALL 1
         POP
         CONSTANT @read
         GET_GLOBAL a
         CALL 1
         PRINT
         CONSTANT @read
         GET_GLOBAL b
         CALL 1
         PRINT
         CONSTANT @read
         GET_GLOBAL a
         CALL 1
         PRINT)", "1\n0\n1\n", ""},
      {"a method replaced between two calls", R"(
         CONSTANT @ask
         GET_GLOBAL a
         CALL 1
         PRINT
         GET_GLOBAL Counter
         CONSTANT @other
         METHOD get 0
         POP
         CONSTANT @ask
         GET_GLOBAL a
         CALL 1
         PRINT)", "0\nother\n", ""},
      // The field stays; a parent that declares it private comes later.
      {"a field made private between two reads", R"(
         CLASS Sub
         SET_GLOBAL Sub
         POP
         CLASS Secret
         CONSTANT 0
         FIELD n 1
         SET_GLOBAL Secret
         POP
         GET_GLOBAL Sub
         CONSTRUCT 0
         SET_GLOBAL s
         CONSTANT 5
         SET_PROP n
         POP
         CONSTANT @read
         GET_GLOBAL s
         CALL 1
         PRINT
         GET_GLOBAL Sub
         GET_GLOBAL Secret
         INHERIT
         POP
         CONSTANT @read
         GET_GLOBAL s
         CALL 1
         PRINT)", "5\n", "Field 'n' is private."},
      {"a global read in a loop while it changes", R"(
         .fn show 0
           GET_GLOBAL g
           PRINT
           NIL
           RETURN
         .end
         CONSTANT 1
         SET_GLOBAL g
         POP
         CONSTANT @show
         CALL 0
         POP
         CONSTANT "two"
         SET_GLOBAL g
         POP
         CONSTANT @show
         CALL 0
         POP)", "1\ntwo\n", ""},
      {"a method call on something else", R"(
         CONSTANT @ask
         CONSTANT 3
         CALL 1)", "", "Only instances and blueprints have methods."},
  }, GetParam(), kCounter);
}

TEST_P(GcModes, MethodCallsInALoopUpdateTheirField) {
  RunResult r = runProgram(std::string(kCounter) + R"(
    .fn many 2
      CONSTANT 0
    top:
      GET_LOCAL 3
      GET_LOCAL 2
      LESS
      JUMP_IF_FALSE done
      POP
      CONSTANT @bump
      GET_LOCAL 1
      CALL 1
      POP
      GET_LOCAL 1
      INVOKE get 0
      POP
      GET_LOCAL 3
      CONSTANT 1
      ADD
      SET_LOCAL 3
      POP
      LOOP top
    done:
      POP
      GET_LOCAL 1
      GET_PROP n
      RETURN
    .end
    CONSTANT @many
    GET_GLOBAL a
    CONSTANT 1000
    CALL 2
    PRINT
    GET_GLOBAL b
    GET_PROP n
    PRINT
  )", GetParam());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "1000\n0\n");
}

TEST_P(GcModes, AChunkThatChangedRunsItsNewCode) {
  Heap heap;
  heap.setStress(GetParam());
  Assembly a = assemble("CONSTANT 1\nPRINT", heap);
  ASSERT_TRUE(a.ok) << a.error;
  std::ostringstream out, err;
  VM vm(heap);
  vm.setOutput(out, err);
  ASSERT_EQ(vm.interpret(a.chunk), 0);
  a.chunk.write(Op::CONSTANT, 2);
  a.chunk.writeByte(static_cast<uint8_t>(a.chunk.addConstant(Value::number(2))), 2);
  a.chunk.write(Op::PRINT, 2);
  ASSERT_EQ(vm.interpret(a.chunk), 0);
  // A copy runs on its own, also once the chunk it was copied from is gone.
  Chunk copy = a.chunk;
  a.chunk = Chunk();
  ASSERT_EQ(vm.interpret(copy), 0);
  EXPECT_EQ(out.str(), "1\n1\n2\n1\n2\n");
  EXPECT_EQ(err.str(), "");
}


}  // namespace
