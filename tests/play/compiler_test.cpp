// The Play compiler: the code it writes for the shapes that matter to the VM
// (blocks, bindings, captures, shared constants), softening, and whole
// programs run under the collector's stress mode.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "quib/play.h"
#include "quib/play/compiler.h"

namespace {

// "OP operand ..." per instruction, one blank between; constants by index.
std::string listing(const quib::Chunk &chunk) {
  std::string text;
  for (size_t ip = 0; ip < chunk.code.size();) {
    uint8_t op = chunk.code[ip++];
    const quib::OpInfo &info = quib::opInfo(op);
    if (!text.empty()) text += " ";
    text += info.name ? info.name : "?";
    for (quib::Operand o : {info.first, info.second}) {
      if (o == quib::Operand::None || ip >= chunk.code.size()) continue;
      if (o == quib::Operand::Jump) {
        text += " " + std::to_string(chunk.code[ip] << 8 | chunk.code[ip + 1]);
        ip += 2;
      } else {
        text += " " + std::to_string(chunk.code[ip++]);
      }
    }
    if (op == static_cast<uint8_t>(quib::Op::CLOSURE)) {
      const quib::Value &fn = chunk.constants[chunk.code[ip - 1]];
      for (size_t i = 0; i < static_cast<const quib::ObjFunction *>(fn.asObject())->upvalues.size(); i++, ip += 2)
        text += " (" + std::to_string(chunk.code[ip]) + "," + std::to_string(chunk.code[ip + 1]) + ")";
    }
  }
  return text;
}

struct Compiled {
  quib::Heap heap{262144};
  quib::CompileResult result;
  explicit Compiled(const std::string &source) { result = quib::compileQuib(source, heap); }
};

std::string run(const std::string &source, bool stress) {
  quib::Heap heap(262144);
  heap.setStress(stress);
  quib::CompileResult r = quib::compileQuib(source, heap);
  if (!r.ok) return r.error;
  std::ostringstream out, err;
  quib::VM vm(heap);
  vm.setOutput(out, err);
  vm.interpret(r.chunk);
  return out.str() + err.str();
}

TEST(PlayCompiler, BlockAndBindingShapes) {
  struct Case {
    const char *source;
    const char *code;
  } cases[] = {
      {"", "HALT"},
      {"IF yes DO\nEND IF", "TRUE JUMP_IF_FALSE 4 POP JUMP 1 POP HALT"},
      {"WHILE no DO\nEND WHILE", "FALSE JUMP_IF_FALSE 4 POP LOOP 8 POP HALT"},
      {"SET x TO 5", "CONSTANT 0 SET_GLOBAL 1 POP HALT"},
      // One constant per distinct name or literal, however often mentioned.
      {"SET x TO x\nSET x TO x ADD 1\nSAY 1", "GET_GLOBAL 0 SET_GLOBAL 0 POP GET_GLOBAL 0 CONSTANT 1 ADD SET_GLOBAL 0 POP "
                                              "CONSTANT 1 PRINT HALT"},
      {"RECIPE f\nEND FUNCTION", "CONSTANT 0 SET_GLOBAL 1 POP HALT"},
      {"BLUEPRINT Dog\n  HAS name SET TO \"Rex\"\n  PRIVATE secret\nEND BLUEPRINT",
       "CLASS 0 CONSTANT 1 FIELD 2 0 NIL FIELD 3 1 SET_GLOBAL 0 POP HALT"},
      {"PACT Greeter\nEND PACT", "CONSTANT 0 SET_GLOBAL 1 POP HALT"},
  };
  for (const Case &c : cases) {
    Compiled k(c.source);
    ASSERT_TRUE(k.result.ok) << c.source << ": " << k.result.error;
    EXPECT_EQ(listing(k.result.chunk), c.code) << c.source;
  }
}

// The function body: a local first set inside a WHILE gets its slot there
// and loses it before the jump back, so each turn starts from the same frame.
TEST(PlayCompiler, BlockLocalsLeaveTheFrameAtTheBlockEnd) {
  Compiled k("RECIPE f WITH n\n  WHILE n DO\n    SET t TO n\n    SET n TO t SUBTRACT 1\n  END WHILE\n"
             "  GIVE BACK n\nEND FUNCTION");
  ASSERT_TRUE(k.result.ok) << k.result.error;
  auto *fn = static_cast<quib::ObjFunction *>(k.result.chunk.constants[0].asObject());
  EXPECT_EQ(listing(fn->chunk),
            "GET_LOCAL 1 JUMP_IF_FALSE 15 POP GET_LOCAL 1 GET_LOCAL 2 CONSTANT 0 SUBTRACT SET_LOCAL 1 POP POP "
            "LOOP 20 POP GET_LOCAL 1 RETURN NIL RETURN");
}

TEST(PlayCompiler, CapturesTwoLevelsDeep) {
  Compiled k("RECIPE outer WITH a\n  RECIPE middle\n    RECIPE inner\n      SAY a\n      SAY a\n    END FUNCTION\n"
             "  END FUNCTION\nEND FUNCTION");
  ASSERT_TRUE(k.result.ok) << k.result.error;
  auto *outer = static_cast<quib::ObjFunction *>(k.result.chunk.constants[0].asObject());
  // middle captures outer's slot 1; inner captures middle's upvalue 0, once.
  EXPECT_EQ(listing(outer->chunk), "CLOSURE 0 (1,1) NIL RETURN");
  auto *middle = static_cast<quib::ObjFunction *>(outer->chunk.constants[0].asObject());
  EXPECT_EQ(listing(middle->chunk), "CLOSURE 0 (0,0) NIL RETURN");
}

TEST(PlayCompiler, SofteningDropsAndStripsOutsideQuotesAndComments) {
  struct Case {
    const char *in;
    const char *out;
  } cases[] = {
      {"FOREIGN FUNCTION strlen WITH s AS TEXT GIVES BACK NUMBER", ""},
      {"  IN ARENA scratch", ""},
      {"end arena", ""},
      {"END ARENA NOW", "END ARENA NOW\n"},
      {"IMPORT FFI: m", ""},
      {"FOREIGN", "FOREIGN\n"},
      {"SET total AS NUMBER TO 0", "SET total TO 0\n"},
      {"FUNCTION area WITH w AS NUMBER, h AS NUMBER GIVES BACK NUMBER DO", "FUNCTION area WITH w, h DO\n"},
      {"RECIPE greet WITH name AS TEXT RETURNS TEXT", "RECIPE greet WITH name\n"},
      {"FUNCTION f GIVES BACK LIST OF NUMBER DO", "FUNCTION f DO\n"},
      {"FUNCTION f GIVES BACK NUMBER // result AS TEXT", "FUNCTION f // result AS TEXT\n"},
      {"FUNCTION f GIVES BACK", "FUNCTION f GIVES BACK\n"},
      {"SAY 'known as the best'", "SAY 'known as the best'\n"},
      {"SAY \"x AS y\" AND z AS TEXT", "SAY \"x AS y\" AND z\n"},
      {"// a comment AS TEXT", "// a comment AS TEXT\n"},
      {"  \t", "  \t\n"},
  };
  for (const Case &c : cases) EXPECT_EQ(quib::softenBuildSurfaceForPlay(c.in), c.out) << c.in;
  EXPECT_EQ(quib::softenBuildSurfaceForPlay("a\nFOREIGN x\nb\n"), "a\nb\n");
}

TEST(PlayCompiler, ProgramsRunUnderCollectorStress) {
  const char *program =
      "BLUEPRINT Node\n  HAS next\n  HAS value SET TO 0\nEND BLUEPRINT\n"
      "RECIPE chain WITH n\n  SET head TO nothing\n  SET i TO 0\n  WHILE i IS LESS THAN n DO\n"
      "    SET node TO NEW Node\n    SET node.value TO i\n    SET node.next TO head\n    SET head TO node\n"
      "    SET i TO i ADD 1\n  END WHILE\n  GIVE BACK head\nEND FUNCTION\n"
      "SET h TO ASK chain WITH 50\nSAY h.value AND \" \" AND \"text\" AND MAKE LIST WITH 1, \"a\"\n";
  EXPECT_EQ(run(program, true), "49 text[1, a]\n");
  EXPECT_EQ(run(program, false), "49 text[1, a]\n");
}

// A bounded run stops endless loops and recursions with a runtime error and
// leaves a finite program's output alone.
TEST(PlayCompiler, StepBudgetStopsEndlessRuns) {
  struct Case {
    const char *source;
    const char *out;
  } cases[] = {
      {"WHILE yes DO\nEND WHILE", "Undefined variable 'step limit reached'."},
      {"RECIPE f WITH n\n  IF n IS GREATER THAN 0 DO\n    ASK f WITH n SUBTRACT 1\n    ASK f WITH n SUBTRACT 1\n"
       "  END IF\nEND FUNCTION\nASK f WITH 40",
       "Undefined variable 'step limit reached'."},
      {"SET i TO 0\nWHILE i IS LESS THAN 3 DO\n  SET i TO i ADD 1\nEND WHILE\nSAY i", "3\n"},
  };
  for (const Case &c : cases) {
    quib::Heap heap(262144);
    quib::CompileOptions options;
    options.stepBudget = 100;
    quib::CompileResult r = quib::compileQuib(c.source, heap, options);
    ASSERT_TRUE(r.ok) << r.error;
    std::ostringstream out, err;
    quib::VM vm(heap);
    vm.setOutput(out, err);
    vm.interpret(r.chunk);
    EXPECT_NE((out.str() + err.str()).find(c.out), std::string::npos) << c.source << "\n" << out.str() << err.str();
  }
}

TEST(PlayCompiler, ImportFailureIsTheExpansionsOwnText) {
  Compiled k("IMPORT \"/nonexistent/x.quib\"\n");
  EXPECT_FALSE(k.result.ok);
  EXPECT_EQ(k.result.error.rfind("Build error: IMPORT could not open '", 0), 0u) << k.result.error;
  EXPECT_TRUE(k.result.chunk.code.empty());
}

}  // namespace

namespace {

// Messages name the user's file and line: lowered syntax v2 carries file
// markers; a conversational program's own marker-like comment is a comment.
TEST(PlayCompiler, MessagesNameTheUsersLines) {
  const char *m5 = "// @quib-file \"dir/a.qb\" 5\n";
  struct Case {
    std::string source;
    bool lowered;
    const char *error;
  } cases[] = {
      {std::string(m5) + "SAY 1\n// @quib-file \"dir/a.qb\" 9\nSAY ADD 2\n", true,
       "Compile error on line 9: Cannot parse expression: ADD 2"},
      // A line without a marker of its own counts on from the last one.
      {std::string(m5) + "SAY 1\nSAY ADD 2\n", true, "Compile error on line 6: Cannot parse expression: ADD 2"},
      {std::string(m5) + "THIS IS FUNCTION f DO\n// @quib-file \"dir/a.qb\" 8\nIF yes DO\nEND FUNCTION\n", true,
       "Compile error on line 9: The IF block opened on line 8 must end before the function does."},
      {std::string(m5) + "SAY 1\n// @quib-file \"dir/lib/x.qb\" 3\nSAY ADD 2\n", true,
       "Compile error on line 3 of lib/x.qb: Cannot parse expression: ADD 2"},
      {std::string(m5) + "SAY ADD 2\n", false, "Compile error on line 2: Cannot parse expression: ADD 2"},
  };
  for (const Case &c : cases) {
    quib::Heap heap(262144);
    quib::CompileOptions options;
    options.sourcePath = "dir/a.qb";
    options.lowered = c.lowered;
    quib::CompileResult r = quib::compileQuib(c.source, heap, options);
    EXPECT_EQ(r.error, c.error) << c.source;
  }
}

}  // namespace

namespace {

// MAKE SURE and TEST blocks on Play: a check that holds prints nothing, one
// that does not ends the run with the Build's message as a runtime error
// (in syntax v2 with both values of a comparison), and a TEST prints its
// name and "  ok". `v2`: the text is lowered syntax v2 of "dir/a.qb".
TEST(PlayCompiler, ChecksGoOnOrStopWithTheBuildsMessage) {
  const std::string marker = "// @quib-file \"dir/a.qb\" 7\n";
  struct Case {
    std::string source;
    bool v2;
    const char *printed;  // standard output, then the error's first line
  } cases[] = {
      // Conversational: EQUALS (else IS EQUAL TO) splits the line first, so
      // a join or a call on its left is one side; a failure names its line.
      {"TEST \"sums\" DO\n  MAKE SURE 2 ADD 2 EQUALS 4\nEND TEST", false, "TEST sums\n  ok\n"},
      {"MAKE SURE 2 ADD 2 EQUALS 5", false, "Runtime error on line 1: MAKE SURE failed on line 1"},
      {"MAKE SURE \"ab\" AND \"c\" IS EQUAL TO \"abc\"\nMAKE SURE \"ab\" AND \"c\" IS EQUAL TO \"abx\"", false,
       "Runtime error on line 2: MAKE SURE failed on line 2"},
      {"RECIPE twice WITH n\n  GIVE BACK n MULTIPLY 2\nEND FUNCTION\nMAKE SURE ASK twice WITH 21 EQUALS 42\n"
       "MAKE SURE ASK twice WITH 2 IS EQUAL TO 5",
       false, "Runtime error on line 5: MAKE SURE failed on line 5"},
      {"MAKE SURE 3 IS GREATER THAN 2\nMAKE SURE 1 IS NOT 2\nMAKE SURE yes\nMAKE SURE NOT (1 EQUALS 2)\n"
       "MAKE SURE \"a EQUALS b\" EQUALS \"a EQUALS b\"",
       false, ""},
      {"MAKE SURE NOT (1 EQUALS 1)", false, "Runtime error on line 1: MAKE SURE failed on line 1"},
      {"MAKE SURE 2 IS GREATER THAN 3", false, "Runtime error on line 1: MAKE SURE failed on line 1"},
      // Syntax v2: a failing comparison shows both values, each once.
      {"MAKE SURE 2 IS LESS THAN 3\nMAKE SURE 3 IS LESS THAN 3", true,
       "Runtime error on line 2: assert failed on line 2: 3 < 3"},
      {"MAKE SURE 3 IS GREATER THAN 3", true, "Runtime error on line 1: assert failed on line 1: 3 > 3"},
      {"MAKE SURE 2 IS LESS THAN OR EQUAL TO 2\nMAKE SURE 3 IS LESS THAN OR EQUAL TO 2", true,
       "Runtime error on line 2: assert failed on line 2: 3 <= 2"},
      {"MAKE SURE 2 IS GREATER THAN OR EQUAL TO 2\nMAKE SURE 1 IS GREATER THAN OR EQUAL TO 2", true,
       "Runtime error on line 2: assert failed on line 2: 1 >= 2"},
      {"MAKE SURE 1 IS NOT 2\nMAKE SURE \"a\" IS NOT \"a\"", true,
       "Runtime error on line 2: assert failed on line 2: \"a\" != \"a\""},
      {"MAKE SURE \"ab\" AND \"x\" EQUALS \"abc\"", true,
       "Runtime error on line 1: assert failed on line 1: \"abx\" == \"abc\""},
      {"RECIPE next WITH n\n  SAY \"next\"\n  GIVE BACK n ADD 1\nEND FUNCTION\nMAKE SURE ASK next WITH 1 EQUALS 3", true,
       "next\nRuntime error on line 5: assert failed on line 5: 2 == 3"},
      {"SET ok TO yes\nMAKE SURE ok\nMAKE SURE NOT ok", true, "Runtime error on line 3: assert failed on line 3"},
      {"MAKE SURE NOT (2 EQUALS 2)", true, "Runtime error on line 1: assert failed on line 1"},
      {"MAKE SURE all good", true,
       "Runtime error on line 1: `assert` needs a bool (or int/float) condition — got \"all good\""},
      // The line of the user's file, in an imported file too.
      {marker + "MAKE SURE 1 EQUALS 2", true, "Runtime error on line 7: assert failed on line 7: 1 == 2"},
      {marker + "// @quib-file \"dir/lib/x.qb\" 3\nMAKE SURE 1 EQUALS 2", true,
       "Runtime error on line 3 of lib/x.qb: assert failed on line 3: 1 == 2"},
      // TEST blocks: a name of any expression, nesting, locals of a function.
      {"SET n TO 3\nTEST \"n is \" AND n DO\nEND TEST", false, "TEST n is 3\n  ok\n"},
      {"TEST \"outer\" DO\n  IF yes DO\n    SAY \"in\"\n  END IF\nEND TEST\nSAY \"after\"", false,
       "TEST outer\nin\n  ok\nafter\n"},
      {"RECIPE f\n  TEST \"in f\" DO\n    SET t TO 1\n    MAKE SURE t EQUALS 1\n  END TEST\n  GIVE BACK 2\n"
       "END FUNCTION\nSAY ASK f",
       false, "TEST in f\n  ok\n2\n"},
      {"RECIPE f\n  TEST \"x\" DO\n    SET t TO 1\n  END TEST\n  GIVE BACK t\nEND FUNCTION", false,
       "Compile error on line 5: t is set only inside the block opened on line 2; set it before that block to use "
       "it after it."},
      {"END TEST", false, "Compile error on line 1: END TEST without matching TEST"},
      {"TEST \"t\" DO\n  IF yes DO\nEND TEST", false, "Compile error on line 3: END TEST without matching TEST"},
      {"TEST \"t\" DO", false, "Compile error: unclosed TEST block"},
  };
  for (const Case &c : cases) {
    quib::Heap heap(262144);
    quib::CompileOptions options;
    options.sourcePath = "dir/a.qb";
    options.lowered = c.v2;
    quib::CompileResult r = quib::compileQuib(c.source, heap, options);
    std::string printed = r.error;
    if (r.ok) {
      std::ostringstream out, err;
      quib::VM vm(heap);
      vm.setSourceLines(&r.lines);
      vm.setOutput(out, err);
      vm.interpret(r.chunk);
      printed = out.str() + err.str().substr(0, err.str().find('\n'));
    }
    EXPECT_EQ(printed, c.printed) << c.source;
  }
}

}  // namespace
