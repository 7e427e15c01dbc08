// The dispatch loop: arithmetic, comparison, jumps, calls, closures, lists,
// runtime errors with their call trace, and damaged chunks. Every suite runs
// with normal pacing and under GC stress.

#include "play_harness.h"

using namespace quib;
using namespace quib_test;

namespace {

// depth(n) calls itself n more times through slot 0 and gives back 0.
const char *kDepth = R"(
.fn depth 1
  GET_LOCAL 1
  CONSTANT 0
  EQUAL
  JUMP_IF_FALSE deeper
  POP
  CONSTANT 0
  RETURN
deeper:
  POP
  GET_LOCAL 0
  GET_LOCAL 1
  CONSTANT 1
  SUBTRACT
  CALL 1
  RETURN
.end
)";

// Most rows have no HALT, since a script may simply run off its end. Where a row expects an error,
// the output before it is checked too, so an empty output also says that nothing was printed on
// the way.
TEST_P(GcModes, ArithmeticAndPrinting) {
  // One text operand on either side is enough for ADD to join, and the other value is turned into
  // text; the other operators refuse text. The arithmetic row works out (10 - 4) * 3 / 4 = 4.5 and
  // negates it. Minus zero equals zero and so is refused as a divisor, while NaN equals nothing
  // and goes through to give nan. NaN also makes both LESS and GREATER false, so neither may be
  // computed as the opposite of the other.
  runCases({
      {"halt only", "HALT", "", ""},
      {"3 + 4", "CONSTANT 3\nCONSTANT 4\nADD\nPRINT\nHALT", "7\n", ""},
      {"text joins", R"(
         CONSTANT "a"
         CONSTANT 1
         ADD
         PRINT
         CONSTANT 1
         CONSTANT "a"
         ADD
         PRINT
         CONSTANT 0.5
         CONSTANT "x"
         ADD
         PRINT
         CONSTANT "n="
         NIL
         ADD
         PRINT)", "a1\n1a\n0.5x\nn=nil\n", ""},
      {"subtract multiply divide negate", R"(
         CONSTANT 10
         CONSTANT 4
         SUBTRACT
         CONSTANT 3
         MULTIPLY
         CONSTANT 4
         DIVIDE
         NEGATE
         PRINT)", "-4.5\n", ""},
      {"NaN divisor is no zero", "CONSTANT 1\nCONSTANT nan\nDIVIDE\nPRINT", "nan\n", ""},
      {"divide by zero", "CONSTANT 1\nCONSTANT 0\nDIVIDE", "", "Division by zero."},
      {"divide by minus zero", "CONSTANT 1\nCONSTANT -0\nDIVIDE", "", "Division by zero."},
      {"add bool", "TRUE\nCONSTANT 1\nADD", "", "Operands must be numbers (or strings for ADD)."},
      {"subtract text", "CONSTANT \"a\"\nCONSTANT 1\nSUBTRACT", "",
       "Operands must be numbers (or strings for ADD)."},
      {"multiply nil", "NIL\nNIL\nMULTIPLY", "", "Operands must be numbers (or strings for ADD)."},
      {"negate text", "CONSTANT \"a\"\nNEGATE", "", "Operand must be a number."},
      {"not", "NIL\nNOT\nPRINT\nCONSTANT 0\nNOT\nPRINT\nCONSTANT \"\"\nNOT\nPRINT", "true\ntrue\nfalse\n", ""},
      {"greater less", R"(
         CONSTANT 2
         CONSTANT 1
         GREATER
         PRINT
         CONSTANT 2
         CONSTANT 1
         LESS
         PRINT
         CONSTANT nan
         CONSTANT 1
         LESS
         PRINT
         CONSTANT nan
         CONSTANT 1
         GREATER
         PRINT)", "true\nfalse\nfalse\nfalse\n", ""},
      // Equal operands, a whole number against a fraction, and 0 against -0.
      {"greater less of equal numbers", R"(
         CONSTANT 2
         CONSTANT 2
         GREATER
         PRINT
         CONSTANT 2
         CONSTANT 2
         LESS
         PRINT
         CONSTANT -1.5
         CONSTANT -1.5
         GREATER
         PRINT
         CONSTANT 0
         CONSTANT -0
         LESS
         PRINT
         CONSTANT -0
         CONSTANT 0
         GREATER
         PRINT
         CONSTANT 1
         CONSTANT 1.5
         LESS
         PRINT
         CONSTANT 1.5
         CONSTANT 1
         GREATER
         PRINT)", "false\nfalse\nfalse\nfalse\nfalse\ntrue\ntrue\n", ""},
      {"compare text", "CONSTANT \"a\"\nCONSTANT \"b\"\nLESS", "", "Operands must be numbers."},
      {"globals", "CONSTANT 5\nSET_GLOBAL x\nPOP\nGET_GLOBAL x\nGET_GLOBAL x\nADD\nPRINT", "10\n", ""},
      {"undefined global", "GET_GLOBAL nope", "", "Undefined variable 'nope'."},
      {"script local slot 0 is nil", "GET_LOCAL 0\nPRINT\nCONSTANT 3\nSET_LOCAL 0\nGET_LOCAL 0\nPRINT", "nil\n3\n", ""},
  }, GetParam());
}

// What a condition makes of each kind of value, through NOT and through a
// conditional jump: a number is true unless it is zero (NaN is true), nil
// and false are false, any object is true.
TEST_P(GcModes, Truthiness) {
  const struct {
    const char *push;
    bool truthy;
  } values[] = {
      {"CONSTANT 1.5", true}, {"CONSTANT -1", true},   {"CONSTANT -0.5", true}, {"CONSTANT nan", true},
      {"CONSTANT 0", false},  {"CONSTANT -0", false},  {"TRUE", true},         {"FALSE", false},
      {"NIL", false},         {"CONSTANT \"\"", true}, {"MAKE_ARRAY 0", true},
  };
  std::vector<ProgramCase> cases;
  for (const auto &v : values) {
    // NOT prints the opposite of the value's truth, so a true value gives false first and then
    // takes the yes branch.
    const std::string want = v.truthy ? "false\nyes\n" : "true\nno\n";
    // The value is pushed twice because NOT uses up the first copy. JUMP_IF_FALSE leaves the
    // second one on the stack whichever way it goes, so each branch starts with a POP, and the
    // HALT after yes keeps that branch from running on into no.
    cases.push_back({v.push, std::string(v.push) + "\nNOT\nPRINT\n" + v.push +
                                 "\nJUMP_IF_FALSE no\nPOP\nCONSTANT \"yes\"\nPRINT\nHALT\nno:\nPOP\n"
                                 "CONSTANT \"no\"\nPRINT\nHALT",
                     want, ""});
  }
  runCases(cases, GetParam());
}

// Numbers compare by value, which makes 0 equal to -0 and NaN unequal even to itself; texts
// compare by their bytes and lists by identity. Values of different kinds are unequal and raise no
// error. For the list and itself, SET_GLOBAL leaves the list on the stack and GET_GLOBAL pushes
// the same one again.
TEST_P(GcModes, Equality) {
  // Each case pushes a, b and prints a EQUAL b.
  runCases({
      {"numbers", "CONSTANT 1\nCONSTANT 1\nEQUAL\nPRINT", "true\n", ""},
      {"zero and minus zero", "CONSTANT 0\nCONSTANT -0\nEQUAL\nPRINT", "true\n", ""},
      {"NaN", "CONSTANT nan\nCONSTANT nan\nEQUAL\nPRINT", "false\n", ""},
      {"number and text", "CONSTANT 1\nCONSTANT \"1\"\nEQUAL\nPRINT", "false\n", ""},
      {"bools", "TRUE\nTRUE\nEQUAL\nPRINT\nTRUE\nFALSE\nEQUAL\nPRINT", "true\nfalse\n", ""},
      {"nil and nil", "NIL\nNIL\nEQUAL\nPRINT", "true\n", ""},
      {"nil and false", "NIL\nFALSE\nEQUAL\nPRINT", "false\n", ""},
      {"texts with the same bytes", "CONSTANT \"ab\"\nCONSTANT \"ab\"\nEQUAL\nPRINT", "true\n", ""},
      {"texts that differ", "CONSTANT \"ab\"\nCONSTANT \"abc\"\nEQUAL\nPRINT", "false\n", ""},
      {"a list and itself", "MAKE_ARRAY 0\nSET_GLOBAL l\nGET_GLOBAL l\nEQUAL\nPRINT", "true\n", ""},
      {"two equal lists", "MAKE_ARRAY 0\nMAKE_ARRAY 0\nEQUAL\nPRINT", "false\n", ""},
  }, GetParam());
}

// An index is cut towards zero before the bounds are checked: 1.9 reads item 1, and -0.5 becomes 0
// and reads the first item. NaN, infinity and 1e300 need a check while they are still doubles,
// because in C++ converting a double that does not fit the integer type is undefined behaviour.
TEST_P(GcModes, ListsAndIndexing) {
  const std::string three = "CONSTANT 10\nCONSTANT 20\nCONSTANT 30\nMAKE_ARRAY 3\n";
  runCases({
      {"print list", three + "PRINT", "[10, 20, 30]\n", ""},
      {"empty list", "MAKE_ARRAY 0\nPRINT", "[]\n", ""},
      {"nested", "CONSTANT 1\nCONSTANT 2\nCONSTANT \"a\"\nMAKE_ARRAY 2\nNIL\nMAKE_ARRAY 3\nPRINT",
       "[1, [2, a], nil]\n", ""},
      {"index 1.9 truncates", three + "CONSTANT 1.9\nGET_INDEX\nPRINT", "20\n", ""},
      {"index -0.5 truncates to 0", three + "CONSTANT -0.5\nGET_INDEX\nPRINT", "10\n", ""},
      {"index -1", three + "CONSTANT -1\nGET_INDEX", "", "Array index out of bounds."},
      {"index 3", three + "CONSTANT 3\nGET_INDEX", "", "Array index out of bounds."},
      {"index NaN", three + "CONSTANT nan\nGET_INDEX", "", "Array index out of bounds."},
      {"index inf", three + "CONSTANT inf\nGET_INDEX", "", "Array index out of bounds."},
      {"index 1e300", three + "CONSTANT 1e300\nGET_INDEX", "", "Array index out of bounds."},
      {"index text", three + "CONSTANT \"1\"\nGET_INDEX", "", "Array index must be a number."},
      {"index a text", "CONSTANT \"abc\"\nCONSTANT 0\nGET_INDEX", "", "Can only index arrays."},
  }, GetParam());
}

// A jump may land exactly on the end of the code, which ends the run like running off it; only a
// target beyond that is an error, as the damaged chunks below show.
TEST_P(GcModes, JumpsAndLoops) {
  // The loop prints 0, 1 and 2 and leaves when i is 3. The condition is still on the stack at that
  // point, so there is a POP after the jump and another one at done.
  runCases({
      {"count to three", R"(
           CONSTANT 0
           SET_GLOBAL i
           POP
         top:
           GET_GLOBAL i
           CONSTANT 3
           LESS
           JUMP_IF_FALSE done
           POP
           GET_GLOBAL i
           PRINT
           GET_GLOBAL i
           CONSTANT 1
           ADD
           SET_GLOBAL i
           POP
           LOOP top
         done:
           POP
           CONSTANT "end"
           PRINT)", "0\n1\n2\nend\n", ""},
      {"jump over", "JUMP skip\nCONSTANT 1\nPRINT\nskip:\nCONSTANT 2\nPRINT", "2\n", ""},
      {"jump if false keeps its value", "FALSE\nJUMP_IF_FALSE next\nnext:\nPRINT", "false\n", ""},
      {"jump to the very end", "JUMP end\nCONSTANT 1\nPRINT\nend:", "", ""},
      {"bytes that are no instruction are skipped", ".byte 0 44 200 255\nCONSTANT 1\nPRINT", "1\n", ""},
      {"script RETURN ends the run", "CONSTANT 1\nPRINT\nNIL\nRETURN\nCONSTANT 2\nPRINT", "1\n", ""},
      {"running off the end ends the run", "CONSTANT 1\nPRINT", "1\n", ""},
  }, GetParam());
}

TEST_P(GcModes, CallsAndReturns) {
  // The callee sits in slot 0 and the arguments start at slot 1. noResult leaves a 1 on its stack
  // without a RETURN, and that value must not reach the caller.
  const std::string add = R"(
    .fn add 2
      GET_LOCAL 1
      GET_LOCAL 2
      ADD
      RETURN
    .end
    .fn noResult 0
      CONSTANT 1
    .end
  )";
  // The argument count must match exactly, in both directions. CONSTRUCT on a plain function
  // behaves as CALL does, so here it gives 1 + 1 = 2 and not an instance.
  runCases({
      {"call", "CONSTANT @add\nCONSTANT 2\nCONSTANT 3\nCALL 2\nPRINT", "5\n", ""},
      {"running off a function's end gives nil", "CONSTANT @noResult\nCALL 0\nPRINT", "nil\n", ""},
      {"too few arguments", "CONSTANT @add\nCONSTANT 2\nCALL 1", "", "Expected 2 arguments but got 1."},
      {"too many arguments", "CONSTANT @add\nNIL\nNIL\nNIL\nCALL 3", "", "Expected 2 arguments but got 3."},
      {"calling a number", "CONSTANT 3\nCALL 0", "", "Can only call functions and blueprints."},
      {"calling nil", "NIL\nCALL 0", "", "Can only call functions and blueprints."},
      {"calling a list", "MAKE_ARRAY 0\nCALL 0", "", "Can only call functions and blueprints."},
      {"calling text", "CONSTANT \"f\"\nCALL 0", "", "Can only call functions and blueprints."},
      {"CONSTRUCT calls like CALL", "CONSTANT @add\nCONSTANT 1\nCONSTANT 1\nCONSTRUCT 2\nPRINT", "2\n", ""},
      {"print a function", "CONSTANT @add\nPRINT", "<fn add>\n", ""},
  }, GetParam(), add);
}

// depth(62) makes 63 calls, for the arguments 62 down to 0, and with the script's own frame that
// is 64. depth(63) needs one frame more.
TEST_P(GcModes, SixtyFourFramesAtMost) {
  // 63 nested calls below the script fill the 64 frames; one more overflows.
  runCases({
      {"63 calls", "CONSTANT @depth\nCONSTANT 62\nCALL 1\nPRINT", "0\n", ""},
      {"64 calls", "CONSTANT @depth\nCONSTANT 63\nCALL 1\nPRINT", "", "Stack overflow."},
  }, GetParam(), kDepth);

  RunResult r = runProgram(std::string(kDepth) + "CONSTANT @depth\nCONSTANT 1000\nCALL 1", GetParam());
  // The trace names all 64 frames, innermost first.
  size_t lines = 0;
  // The comparison adds 1 for a line break and 0 for anything else; the total is the message line
  // plus one line for each frame.
  for (char c : r.err) lines += c == '\n';
  EXPECT_EQ(lines, 1u + 64u);
  EXPECT_NE(r.err.find("\n  in depth at line 1\n"), std::string::npos);
  const std::string last = "\n  in <script> at line 1\n";
  // The size is compared first because the subtraction is unsigned: on a shorter text it would
  // wrap round, and substr would throw.
  EXPECT_TRUE(r.err.size() > last.size() && r.err.substr(r.err.size() - last.size()) == last) << r.err;
}

TEST_P(GcModes, RuntimeErrorsNameTheLineAndTheCallTrace) {
  RunResult r = runProgram(R"(
    1: CONSTANT 1
    4: CONSTANT 0
       DIVIDE
  )", GetParam());
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "Runtime error on line 4: Division by zero.\n  in <script> at line 4\n");

  // Each frame reports the line it had reached: boom the failing DIVIDE, outer its CALL under mark
  // 12, and the script its CALL under mark 9. The marks do not rise through the program, so the
  // trace cannot be got by counting lines.
  r = runProgram(R"(
    1: .fn boom 0
    5:   CONSTANT 1
         CONSTANT 0
         DIVIDE
         RETURN
       .end
    .fn outer 0
    12:  CONSTANT @boom
         CALL 0
         RETURN
    .end
    9: CONSTANT 7
       PRINT
       CONSTANT @outer
       CALL 0
       CONSTANT 8
       PRINT
  )", GetParam());
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "7\n");  // nothing after the error runs
  EXPECT_EQ(r.err,
            "Runtime error on line 5: Division by zero.\n"
            "  in boom at line 5\n"
            "  in outer at line 12\n"
            "  in <script> at line 9\n");

  // Line 0 means unknown: no line part at all.
  r = runProgram("0: GET_GLOBAL x", GetParam());
  EXPECT_EQ(r.err, "Runtime error: Undefined variable 'x'.\n  in <script>\n");
}

TEST_P(GcModes, ClosuresShareUpvalues) {
  // x is slot 1 of make, and get, set and setAndBump all capture it. bump captures upvalue 0 of
  // setAndBump instead, so it reaches the same x without touching a slot of its caller. While make
  // still runs, set(7) is called through one closure and get prints 7 through another. The
  // returned list holds get, set and setAndBump at indexes 0, 1 and 2.
  const std::string cell = R"(
    .fn get 0
      .upvalue local 1
      GET_UPVALUE 0
      RETURN
    .end
    .fn set 1
      .upvalue local 1
      GET_LOCAL 1
      SET_UPVALUE 0
      RETURN
    .end
    .fn bump 0               ; two levels down: reaches x through set's frame
      .upvalue outer 0
      GET_UPVALUE 0
      CONSTANT 1
      ADD
      SET_UPVALUE 0
      RETURN
    .end
    .fn setAndBump 1
      .upvalue local 1
      GET_LOCAL 1
      SET_UPVALUE 0
      POP
      CLOSURE @bump
      CALL 0
      RETURN
    .end
    .fn make 0
      CONSTANT 1             ; slot 1: x
      CLOSURE @get           ; slot 2
      CLOSURE @set           ; slot 3
      CLOSURE @setAndBump    ; slot 4
      GET_LOCAL 3
      CONSTANT 7
      CALL 1
      POP
      GET_LOCAL 2
      CALL 0
      PRINT                  ; 7: seen by the other closure while open
      GET_LOCAL 2
      GET_LOCAL 3
      GET_LOCAL 4
      MAKE_ARRAY 3
      RETURN
    .end
    CONSTANT @make
    CALL 0
    SET_GLOBAL cell
    POP
  )";
  // The prelude runs before each row, which is why every output starts with 7. By then make has
  // returned and its slot is gone, so the closures must share one kept value and not a copy each:
  // set(5) has to be seen by get, and setAndBump(40) has to leave 41 for it. The script itself is
  // no closure and has no upvalue 0 to read.
  runCases({
      {"after the frame returned", R"(
         GET_GLOBAL cell
         CONSTANT 1
         GET_INDEX
         CONSTANT 5
         CALL 1
         POP
         GET_GLOBAL cell
         CONSTANT 0
         GET_INDEX
         CALL 0
         PRINT)", "7\n5\n", ""},
      {"through an upvalue of an upvalue", R"(
         GET_GLOBAL cell
         CONSTANT 2
         GET_INDEX
         CONSTANT 40
         CALL 1
         PRINT
         GET_GLOBAL cell
         CONSTANT 0
         GET_INDEX
         CALL 0
         PRINT)", "7\n41\n41\n", ""},
      {"print a closure", "GET_GLOBAL cell\nCONSTANT 0\nGET_INDEX\nPRINT", "7\n<closure get>\n", ""},
      {"upvalue outside a closure", "GET_UPVALUE 0", "7\n", "Invalid upvalue."},
      {"closure over a number", "CLOSURE 1.5", "7\n", "CLOSURE expects a function."},
  }, GetParam(), cell);
}

TEST_P(GcModes, CapturedLocalSurvivesStackGrowth) {
  // The closure captures slot 1 while the stack is small, then the frame
  // pushes 300 more values so the stack's storage moves.
  std::string program = R"(
    .fn get 0
      .upvalue local 1
      GET_UPVALUE 0
      RETURN
    .end
    .fn grow 0
      CONSTANT "kept"
      CLOSURE @get
  )";
  for (int i = 0; i < 300; i++) program += "NIL\n";
  // The closure is still in slot 2, below the 300 values. Its first call reads the captured slot
  // while grow is running and the stack has moved; the script's second CALL runs the returned
  // closure after that frame has gone. Each must print kept.
  program += R"(
      GET_LOCAL 2
      CALL 0
      PRINT
      GET_LOCAL 2
      RETURN
    .end
    CONSTANT @grow
    CALL 0
    CALL 0
    PRINT
  )";
  RunResult r = runProgram(program, GetParam());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "kept\nkept\n");
}

TEST_P(GcModes, CloseUpvalueKeepsTheValue) {
  // SET_GLOBAL leaves the closure on the stack, so the POP is needed to bring slot 1 to the top
  // for CLOSE_UPVALUE. The "y" then takes the same position. If g still pointed into the stack,
  // the call would give y instead of x.
  RunResult r = runProgram(R"(
    .fn get 0
      .upvalue local 1
      GET_UPVALUE 0
      RETURN
    .end
    .fn f 0
      CONSTANT "x"        ; slot 1
      CLOSURE @get        ; slot 2
      SET_GLOBAL g
      POP
      CLOSE_UPVALUE       ; slot 1 leaves the stack, its value goes with g
      CONSTANT "y"        ; a new slot 1
      GET_GLOBAL g
      CALL 0
      RETURN
    .end
    CONSTANT @f
    CALL 0
    PRINT
  )", GetParam());
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "x\n");
}

TEST_P(GcModes, DamagedChunksEndInARuntimeError) {
  // Writing #n for a constant or a bare number for a jump sends the raw operand to the VM, so
  // these faults show up only when the chunk runs. Each must end as an ordinary runtime error. A
  // script starts with nil in slot 0 and nothing else, which makes GET_LOCAL 9 fall outside its
  // frame and gives the last row its single value to compare.
  runCases({
      {"operand past the end", ".byte 1", "", "Malformed bytecode: operand past the end of the code."},
      {"jump operand cut short", ".byte 22 0", "", "Malformed bytecode: operand past the end of the code."},
      {"constant index past the table", "CONSTANT #5", "", "Malformed bytecode: constant 5 is not in the table."},
      {"name constant that is no text", ".const 1\nGET_GLOBAL #0", "", "Malformed bytecode: name constant is not a string."},
      {"jump past the end", "JUMP 100", "", "Malformed bytecode: jump outside the code."},
      {"loop before the start", "NIL\nLOOP 50", "", "Malformed bytecode: jump outside the code."},
      {"local slot outside the frame", "GET_LOCAL 9", "", "Malformed bytecode: local slot outside the frame."},
      {"stack underflow", "POP\nPOP", "", "Malformed bytecode: stack underflow."},
      {"call with too few values", "CALL 5", "", "Malformed bytecode: stack underflow."},
      {"closure pairs missing", ".fn f 0\n.upvalue local 0\n.end\nCLOSURE @f 1",
       "", "Malformed bytecode: operand past the end of the code."},
      {"closure capturing outside the frame", ".fn f 0\n.upvalue local 0\n.end\nCLOSURE @f 1 40",
       "", "Malformed bytecode: local slot outside the frame."},
      {"a loop that only pushes", "top:\nNIL\nLOOP top", "", "Malformed bytecode: the stack grows without end."},
      {"class name that is no text", ".const 2\nCLASS #0", "", "Malformed bytecode: name constant is not a string."},
      {"assert message that is no text", "TRUE\nASSERT 1 0", "", "Malformed bytecode: ASSERT's message is not a text."},
      {"assert check that is no check", "TRUE\nTRUE\nASSERT \"m\" 7", "", "Malformed bytecode: unknown ASSERT check."},
      {"assert comparing one value", "ASSERT \"m\" 1", "", "Malformed bytecode: stack underflow."},
  }, GetParam());
}

// ASSERT takes what it checks off the stack and goes on when the check
// holds; otherwise it ends the run with its message. Check bytes: 0 holds,
// 1 ==, 2 !=, 3 <, 4 <=, 5 >, 6 >=; +128 a syntax v2 assert, whose failing
// comparison shows both values.
TEST_P(GcModes, AssertGoesOnOrStopsWithItsMessage) {
  // This text lies below the checked values. The PRINT after ASSERT shows it only if ASSERT took
  // exactly its own operands off the stack, one for check 0 and two for a comparison.
  const std::string kept = "CONSTANT \"kept\"\n";
  auto check = [&](const std::string &values, int byte) {
    return kept + values + "\nASSERT \"failed\" " + std::to_string(byte) + "\nPRINT";
  };
  // 131 is 128 + 3, a v2 check for less: 1 < 2 passes, and 2 < 2 fails with both values in the
  // message. Check 1 fails with the bare message, and so does 128 on a zero, since a condition has
  // no pair to show. A value that cannot be a condition gets its own message instead of the given
  // one, worded by the same +128.
  runCases({
      {"a true flag", check("TRUE", 0), "kept\n", ""},
      {"a number not 0", check("CONSTANT -2", 128), "kept\n", ""},
      {"a false flag", check("FALSE", 0), "", "failed"},
      {"zero", check("CONSTANT 0", 128), "", "failed"},
      {"a text is no condition", check("CONSTANT \"x\"", 0), "",
       "MAKE SURE needs a FLAG (or NUMBER) condition — got \"x\""},
      {"nil is no condition in v2 either", check("NIL", 128), "",
       "`assert` needs a bool (or int/float) condition — got nil"},
      {"equal numbers", check("CONSTANT 2\nCONSTANT 2", 1), "kept\n", ""},
      {"equal texts", check("CONSTANT \"ab\"\nCONSTANT \"ab\"", 129), "kept\n", ""},
      {"different texts", check("CONSTANT \"ab\"\nCONSTANT \"abc\"", 130), "kept\n", ""},
      {"less", check("CONSTANT 1\nCONSTANT 2", 131), "kept\n", ""},
      {"less or equal at equal", check("CONSTANT 2\nCONSTANT 2", 132), "kept\n", ""},
      {"greater", check("CONSTANT 3\nCONSTANT 2", 133), "kept\n", ""},
      {"greater or equal at equal", check("CONSTANT 2\nCONSTANT 2", 134), "kept\n", ""},
      {"unequal texts show quoted", check("CONSTANT \"abx\"\nCONSTANT \"abc\"", 129), "",
       "failed: \"abx\" == \"abc\""},
      {"equal values shown", check("CONSTANT 4\nCONSTANT 4", 130), "", "failed: 4 != 4"},
      {"not less", check("CONSTANT 2\nCONSTANT 2", 131), "", "failed: 2 < 2"},
      {"not less or equal", check("CONSTANT 3\nCONSTANT 2", 132), "", "failed: 3 <= 2"},
      {"not greater", check("CONSTANT 2\nCONSTANT 2", 133), "", "failed: 2 > 2"},
      {"not greater or equal", check("CONSTANT 1\nCONSTANT 2", 134), "", "failed: 1 >= 2"},
      {"a flag shown", check("TRUE\nFALSE", 129), "", "failed: true == false"},
      {"a conversational comparison shows no values", check("CONSTANT 1\nCONSTANT 2", 1), "", "failed"},
      {"an ordering of texts", check("CONSTANT \"a\"\nCONSTANT \"b\"", 131), "", "Operands must be numbers."},
  }, GetParam());
}

TEST_P(GcModes, AfterAnErrorRunStopsAndInterpretStartsAfresh) {
  Heap heap;
  heap.setStress(GetParam());
  Assembly bad = assemble("CONSTANT 1\nSET_GLOBAL kept\nGET_GLOBAL missing", heap);
  ASSERT_TRUE(bad.ok);
  std::ostringstream out, err;
  VM vm(heap);
  vm.setOutput(out, err);
  EXPECT_EQ(vm.interpret(bad.chunk), 2);
  EXPECT_TRUE(vm.stack.empty());
  EXPECT_TRUE(vm.frames.empty());
  // With no frame left, run has nothing to resume and must report the failure again instead of
  // reading code through a missing frame.
  EXPECT_EQ(vm.run(), 2);
  // Assembled only now: the constants of a chunk that is not running are
  // no roots, so a collection during the first run could take them.
  Assembly good = assemble("GET_GLOBAL kept\nPRINT", heap);
  ASSERT_TRUE(good.ok);
  EXPECT_EQ(vm.interpret(good.chunk), 0);  // globals survive
  EXPECT_EQ(out.str(), "1\n");
}

TEST_P(GcModes, EscapedClosureKeepsItsValueAfterAnError) {
  // A closure over a live local escapes into a global, then the run fails:
  // the next run still sees the captured value.
  Heap heap;
  heap.setStress(GetParam());
  // f has not returned when GET_GLOBAL fails, so g still refers to f's live slot 1. Clearing the
  // stack after the error must first move the value into the upvalue, or the second run would read
  // a slot that no longer exists.
  Assembly first = assemble(R"(
    .fn get 0
      .upvalue local 1
      GET_UPVALUE 0
      RETURN
    .end
    .fn f 0
      CONSTANT "captured"
      CLOSURE @get
      SET_GLOBAL g
      GET_GLOBAL missing
    .end
    CONSTANT @f
    CALL 0
  )", heap);
  ASSERT_TRUE(first.ok);
  std::ostringstream out, err;
  VM vm(heap);
  vm.setOutput(out, err);
  EXPECT_EQ(vm.interpret(first.chunk), 2);
  Assembly second = assemble("GET_GLOBAL g\nCALL 0\nPRINT", heap);
  ASSERT_TRUE(second.ok);
  EXPECT_EQ(vm.interpret(second.chunk), 0) << err.str();
  EXPECT_EQ(out.str(), "captured\n");
}

TEST_P(GcModes, CollectsAtTheEndAndKeepsGlobals) {
  Heap heap;
  heap.setStress(GetParam());
  Assembly a = assemble(R"(
    CONSTANT "kept"
    CONSTANT "!"
    ADD
    SET_GLOBAL k
    POP
    CONSTANT "lost"
    CONSTANT "!"
    ADD
    POP
    HALT
  )", heap);
  ASSERT_TRUE(a.ok);
  VM vm(heap);
  // Read after assembling, so that collections during assembly under stress do not count. Without
  // stress so little data would not bring one about, so the increase comes from the end of the
  // run.
  uint64_t before = heap.collections;
  EXPECT_EQ(vm.interpret(a.chunk), 0);
  EXPECT_GT(heap.collections, before);
  // Left: the chunk's five constants and the joined text held by k.
  size_t objects = 0;
  // The heap links its objects through next, so the walk counts what the last collection left. The
  // joined "lost!" was popped and must be gone, while the "lost" constant stays with its chunk.
  for (Obj *o = heap.objects; o; o = o->next) objects++;
  EXPECT_EQ(objects, 6u);
  EXPECT_EQ(vm.globals["k"].toString(), "kept!");
}

TEST(PlayVm, PacingCollectsRarelyWhileMuchDataStaysLive) {
  // About 2 MB stay live in a chain of lists while 20000 more lists become
  // garbage. Collecting whenever more than half a megabyte is charged would
  // collect before nearly every one of the ~300000 instructions.
  Heap heap;
  heap.setStress(false);  // also in a build that stresses by default
  // Each turn puts the old chain in a new two-item list, so the last list made keeps all the
  // earlier ones alive. The first result is held by live; the second is popped at once and its
  // 20000 lists become garbage.
  Assembly a = assemble(R"(
    .fn build 1              ; a chain of n two-item lists, 44 bytes each
      NIL                    ; slot 2: the chain
    top:
      GET_LOCAL 1
      CONSTANT 0
      GREATER
      JUMP_IF_FALSE done
      POP
      GET_LOCAL 2
      NIL
      MAKE_ARRAY 2
      SET_LOCAL 2
      POP
      GET_LOCAL 1
      CONSTANT 1
      SUBTRACT
      SET_LOCAL 1
      POP
      LOOP top
    done:
      POP
      GET_LOCAL 2
      RETURN
    .end
    CONSTANT @build
    CONSTANT 50000
    CALL 1
    SET_GLOBAL live
    POP
    CONSTANT @build
    CONSTANT 20000
    CALL 1
    POP
  )", heap);
  ASSERT_TRUE(a.ok);
  VM vm(heap);
  EXPECT_EQ(vm.interpret(a.chunk), 0);
  EXPECT_LT(heap.collections, 10u);
  // 50000 * 44 is 2200000 bytes, and the upper bound allows only 4096 more for everything else.
  // The 20000 dropped lists would add 880000, so the bound also proves that they were freed.
  EXPECT_GE(heap.bytesAllocated, 50000u * 44);
  EXPECT_LT(heap.bytesAllocated, 50000u * 44 + 4096);
}

// Lists made by MAKE_ARRAY of every size the pool holds in one block and
// beyond: printed whole and its last item read, against the text worked out
// here; a list made and dropped after it leaves it as it was.
TEST_P(GcModes, ListsOfEverySizeHoldWhatWasPushed) {
  // CONSTANT #0 reads back the 2.5 that the program loads and pops first, so long lists do not
  // need a new constant for each number. Both tables must keep the same order.
  const char *const kinds[] = {"CONSTANT #0", "TRUE", "NIL", "FALSE"};
  const char *const printed[] = {"2.5", "true", "nil", "false"};
  for (int count : {0, 1, 2, 3, 14, 15, 16, 200, 255}) {
    SCOPED_TRACE("items " + std::to_string(count));
    std::string program = "CONSTANT 2.5\nPOP\n", whole = "[", last = "nil";
    for (int round = 0; round < 2; round++) {
      // (i * 7 + 3) % 4 runs through 3, 2, 1, 0 and starts again, so neighbouring items differ in
      // kind: a list of three is [false, nil, true]. The loop below uses the same formula to build
      // the expected text.
      for (int i = 0; i < count; i++) program += std::string(kinds[(i * 7 + 3) % 4]) + "\n";
      program += "MAKE_ARRAY " + std::to_string(count) + "\n";
    }
    program += "POP\n";  // the later list goes; the first stays on the stack
    for (int i = 0; i < count; i++) {
      whole += std::string(i > 0 ? ", " : "") + printed[(i * 7 + 3) % 4];
      last = printed[(i * 7 + 3) % 4];
    }
    whole += "]";
    RunResult r = runProgram(program + "PRINT\n", GetParam());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, whole + "\n");
    // An empty list has no last item, and count - 1 would ask for index -1.
    if (count == 0) continue;
    RunResult at = runProgram(program + "CONSTANT " + std::to_string(count - 1) + "\nGET_INDEX\nPRINT\n", GetParam());
    EXPECT_EQ(at.out, last + "\n") << at.err;
  }
}

// Runs each GcModes test twice, with false for normal pacing and true for stress. PlayVm is a
// plain TEST outside this and sets its own mode.
INSTANTIATE_TEST_SUITE_P(Play, GcModes, ::testing::Values(false, true), gcModeName);

}  // namespace
