// Program-level parser: the line machine, functions, FOREIGN declarations,
// blueprints and the top level, over flattened program texts.

#include <gtest/gtest.h>

#include <cstring>

#include "program_parser.h"
#include "program_test_util.h"

using namespace progtest;
using quib::build::Ty;

namespace {

// Runs program texts through the program-level parser and checks the exact message for those it
// must refuse and the stored functions, blueprints, methods and top-level lines for those it
// accepts. Most refused texts share one parameter table; the other tests read records from p.bc,
// where bodies are plain lines kept with their line numbers and files. Numbers count from 1 in
// main.quib until a marker line sets another file and number. Some tests leave this path: lineIs
// and foldTripleQuotes are called directly, one test runs the front end first, and one drives BC
// by itself.
struct ErrorCase {
  const char *name;
  std::string text;
  std::string error;
};

// Carries no state. Its name has to differ from other fixtures linked into the same test program,
// because gtest tells suites apart by name and rejects two fixture classes under one.
class FrameErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(FrameErrors, StopsWithTheMessage) {
  const ErrorCase &c = GetParam();
  Parsed p = parseText(c.text);
  EXPECT_FALSE(p.ok);
  // The parser's result and the failed flag in BC have to agree, so both are checked beside the
  // message.
  EXPECT_TRUE(p.bc.failed);
  EXPECT_EQ(p.bc.error, c.error);
}

// What follows is the line number and, for a file other than the main one, " of " and its name.
const std::string kE = "Build error on line ";

// A clash is reported on the later declaration and names the earlier one, except that a parameter
// hiding a function is reported where the parameter stands, even if the function comes later.
// Names clash by their C form: a-b and a b both become a_b, constructor Point_new comes from
// Point, and A_go from method go of A. Unclosed blocks are reported on their opening line.
// Everything after GIVES BACK is read as the type, so WITH has to come before it: "NUMBER WITH a"
// is no type.
INSTANTIATE_TEST_SUITE_P(
    Program, FrameErrors,
    ::testing::Values(
        ErrorCase{"ForeignReturn", "FOREIGN FUNCTION f GIVES BACK WIDGET", kE + "1: Unknown FOREIGN return type 'WIDGET'"},
        ErrorCase{"ForeignParam", "SAY 1\nFOREIGN sqrt WITH x AS WIDGET",
                  kE + "2: Unknown FOREIGN parameter type on 'x'"},
        ErrorCase{"ForeignNoName", "FOREIGN FUNCTION WITH x AS NUMBER", kE + "1: FOREIGN FUNCTION needs a name"},
        ErrorCase{"ForeignChecksReturnFirst", "FOREIGN WITH x AS WIDGET RETURNS GADGET",
                  kE + "1: Unknown FOREIGN return type 'GADGET'"},
        ErrorCase{"ReturnTypeAfterParams", "THIS IS FUNCTION f GIVES BACK NUMBER WITH a\nEND FUNCTION",
                  kE + "1: Unknown return type 'NUMBER WITH a' — use NUMBER, TEXT, FLAG, JSON, or a blueprint"},
        ErrorCase{"ParamType", "RECIPE f WITH p AS Pointy DO\nEND FUNCTION",
                  kE + "1: Unknown parameter type on 'p' — use AS NUMBER/TEXT/FLAG/JSON or a blueprint"},
        ErrorCase{"BlueprintDeclaredBelow",
                  "THIS IS FUNCTION f WITH p AS Point\nEND FUNCTION\nBLUEPRINT Point\nEND CLASS",
                  kE + "1: Unknown parameter type on 'p' — use AS NUMBER/TEXT/FLAG/JSON or a blueprint"},
        ErrorCase{"UnknownMember", "BLUEPRINT Dog\n  BORNED\nEND CLASS", kE + "2: Unknown blueprint member: BORNED"},
        ErrorCase{"StatementInBlueprint", "BLUEPRINT Dog\nSAY 1\nEND CLASS",
                  kE + "2: Unknown blueprint member: SAY 1"},
        ErrorCase{"PrivateTwoBlanksMethod", "CLASS Dog\nPRIVATE  METHOD go\nEND CLASS",
                  kE + "2: Unknown blueprint member: PRIVATE  METHOD go"},
        // Blocks and CONTRACT sections left open: reported where they opened.
        ErrorCase{"UnclosedFunction", "SAY 1\nTHIS IS FUNCTION f DO\nSAY 2\nSAY 3",
                  kE + "2: Unclosed block — 'THIS IS FUNCTION f DO' needs END FUNCTION"},
        ErrorCase{"UnclosedMethod", "BLUEPRINT Dog\nMETHOD bark\nSAY 1\nEND CLASS",
                  kE + "2: Unclosed block — 'METHOD bark' needs END METHOD"},
        ErrorCase{"UnclosedBlueprint", "BLUEPRINT Dog\nMETHOD bark\nEND METHOD\nHAS name",
                  kE + "1: Unclosed block — 'BLUEPRINT Dog' needs END CLASS"},
        ErrorCase{"UnclosedContract", "SAY 1\nCONTRACT pay\nTHIS IS FUNCTION f\nEND FUNCTION",
                  kE + "2: Unclosed CONTRACT — 'CONTRACT pay' needs END CONTRACT"},
        ErrorCase{"UnclosedAfterMarker", marker("lib/a.qb", 40) + "THIS IS FUNCTION f\n" + marker("lib/a.qb", 41) + "SAY 1",
                  kE + "40 of lib/a.qb: Unclosed block — 'THIS IS FUNCTION f' needs END FUNCTION"},
        // Two declarations that would be two C definitions of one name.
        ErrorCase{"FunctionTwice", "THIS IS FUNCTION f\nEND FUNCTION\nSAY 1\nTHIS IS FUNCTION f\nEND FUNCTION",
                  kE + "4: FUNCTION 'f' is declared twice — first on line 1, again on line 4; rename or remove one"},
        ErrorCase{"ForeignAndFunction", "FOREIGN sqrt WITH x\nRECIPE sqrt\nEND FUNCTION",
                  kE + "2: FUNCTION 'sqrt' is declared twice — first on line 1, again on line 2; rename or remove one"},
        ErrorCase{"FunctionTwiceAcrossFiles",
                  marker("lib/a.qb", 10) + "THIS IS FUNCTION f\nEND FUNCTION\n" + marker("main.quib", 3) +
                      "THIS IS FUNCTION f\nEND FUNCTION",
                  kE + "3: FUNCTION 'f' is declared twice — first on line 10 of lib/a.qb, again on line 3; rename or remove one"},
        ErrorCase{"BlueprintTwice", "BLUEPRINT P\nEND CLASS\nCLASS P\nEND CLASS",
                  kE + "3: BLUEPRINT 'P' is declared twice — first on line 1, again on line 3; rename or remove one"},
        ErrorCase{"CNameCollision", "THIS IS FUNCTION a-b\nEND FUNCTION\nTHIS IS FUNCTION a b\nEND FUNCTION",
                  kE + "3: FUNCTION 'a b' and FUNCTION 'a-b' (line 1) both become the C name 'a_b' — rename one"},
        ErrorCase{"FunctionVsBlueprint", "BLUEPRINT Point\nEND CLASS\nTHIS IS FUNCTION Point\nEND FUNCTION",
                  kE + "3: FUNCTION 'Point' and BLUEPRINT 'Point' (line 1) both become the C name 'Point' — rename one"},
        ErrorCase{"FunctionVsConstructor", "THIS IS FUNCTION Point_new\nEND FUNCTION\nBLUEPRINT Point\nEND CLASS",
                  kE + "3: BLUEPRINT 'Point' (constructor) and FUNCTION 'Point_new' (line 1) both become the C name 'Point_new' — rename one"},
        ErrorCase{"FunctionVsMethod", "BLUEPRINT A\nMETHOD go\nEND METHOD\nEND CLASS\nTHIS IS FUNCTION A_go\nEND FUNCTION",
                  kE + "5: FUNCTION 'A_go' and METHOD 'go' of BLUEPRINT 'A' (line 2) both become the C name 'A_go' — rename one"},
        ErrorCase{"MethodTwice", "BLUEPRINT A\nMETHOD go\nEND METHOD\nACTION go WITH n\nEND METHOD\nEND CLASS",
                  kE + "4: METHOD 'go' of BLUEPRINT 'A' is declared twice — first on line 2, again on line 4; rename or remove one"},
        // Parameters and fields that would meet in C, and parameters that
        // would hide a file-scope name in the body.
        ErrorCase{"ParamsMeetInC", "THIS IS FUNCTION f WITH a-b, a_b\nEND FUNCTION",
                  kE + "1: FUNCTION 'f': parameters 'a-b' and 'a_b' both become the C name 'a_b' — rename one"},
        ErrorCase{"ParamTwice", "BLUEPRINT A\nMETHOD go WITH n, n\nEND METHOD\nEND CLASS",
                  kE + "2: METHOD 'go' of BLUEPRINT 'A': parameter 'n' is given twice"},
        ErrorCase{"ConstructorParamsMeetInC", "BLUEPRINT A\nBORN WITH a-b, a_b\nEND BORN\nEND CLASS",
                  kE + "2: WHEN BORN of BLUEPRINT 'A': parameters 'a-b' and 'a_b' both become the C name 'a_b' — rename one"},
        ErrorCase{"ParamHidesLaterFunction", "THIS IS FUNCTION f WITH k\nEND FUNCTION\nTHIS IS FUNCTION k\nEND FUNCTION",
                  kE + "1: FUNCTION 'f': parameter 'k' and FUNCTION 'k' (line 3) both become the C name 'k' — rename one"},
        ErrorCase{"InheritedFieldsMeetInC",
                  "BLUEPRINT A\nHAS x-y\nEND CLASS\nBLUEPRINT B FOLLOWS A\nHAS x_y AS NUMBER\nEND CLASS",
                  kE + "5: BLUEPRINT 'B': fields 'x-y' (line 2) and 'x_y' both become the C member 'x_y' — rename one"},
        ErrorCase{"ForeignNameNotFree", "FOREIGN read WITH fd AS NUMBER",
                  kE + "1: FOREIGN FUNCTION 'read' cannot be declared: the name is not free in C (a keyword, a macro "
                       "or a name the runtime's C headers already declare)"},
        // Build methods have no result.
        ErrorCase{"MethodGivesBack", "BLUEPRINT Shape\nMETHOD area GIVES BACK NUMBER DO\nEND METHOD\nEND CLASS",
                  kE + "2: METHOD 'area' cannot GIVE BACK a value in Build yet — use a FUNCTION"},
        ErrorCase{"MethodReturnsWithParams",
                  "BLUEPRINT Shape\nPRIVATE METHOD scale WITH k AS NUMBER RETURNS NUMBER\nEND METHOD\nEND CLASS",
                  kE + "2: METHOD 'scale' cannot GIVE BACK a value in Build yet — use a FUNCTION"}),
    [](const auto &info) { return std::string(info.param.name); });

// Markers, blank lines, comments and the LETS START and GET OUTTA HERE phrases are all skipped, so
// a text made of nothing else parses well and stores nothing, just like an empty one.
TEST(Program, EmptyAndCommentOnlyTextsFillNothing) {
  for (std::string text : {std::string(), marker("a.qb", 3) + "\n   \n// only a note\nLETS START\nGET OUTTA HERE\n"}) {
    Parsed p = parseText(text);
    EXPECT_TRUE(p.ok) << p.bc.error;
    EXPECT_TRUE(p.bc.topLevel.empty());
    EXPECT_TRUE(p.bc.functions.empty());
  }
}

TEST(Program, MarkersGiveFileAndLine) {
  Parsed p = parseText(marker("lib/a.qb", 40) + "SAY 1\nSAY 2\n// @quib-file \"x\" 0\nSAY 3\n" + marker("main.quib", 7) + "SAY 4");
  ASSERT_TRUE(p.ok) << p.bc.error;
  // Stops the test before the indexing below if a line is missing or extra.
  ASSERT_EQ(p.bc.topLevel.size(), 4u);
  EXPECT_EQ(p.bc.topLevel[0].line, 40u);
  EXPECT_EQ(p.bc.topLevel[0].file, "lib/a.qb");
  EXPECT_EQ(p.bc.topLevel[1].line, 41u);
  // The malformed marker is a comment: it changes neither file nor numbering.
  EXPECT_EQ(p.bc.topLevel[2].line, 43u);
  EXPECT_EQ(p.bc.topLevel[2].file, "lib/a.qb");
  EXPECT_EQ(p.bc.topLevel[3].line, 7u);
  EXPECT_EQ(p.bc.topLevel[3].file, "main.quib");
}

// Folding turns each line break inside the run into a backslash and n, drops the carriage return,
// puts a backslash before inner quotes and leaves an escape already written alone. Three source
// lines become one, so SAY 2, on the fourth source line, is numbered 2.
TEST(Program, TripleQuotedRunBecomesOneLiteralLine) {
  Parsed p = parseText("SAY \"\"\"a\n\"b\"\r\nc\\n\"\"\"\nSAY 2");
  ASSERT_TRUE(p.ok) << p.bc.error;
  ASSERT_EQ(p.bc.topLevel.size(), 2u);
  EXPECT_EQ(p.bc.topLevel[0].text, "SAY \"a\\n\\\"b\\\"\\nc\\n\"");
  EXPECT_EQ(p.bc.topLevel[1].line, 2u);  // counted in the folded text
  // This input and the next open a run that never closes; the text after the opening quotes still
  // comes out instead of being lost.
  EXPECT_EQ(quib::build::progparse::foldTripleQuotes("SAY \"\"\"abc"), "SAY \"a\"bc");
  EXPECT_EQ(quib::build::progparse::foldTripleQuotes("\"\"\"\\"), "\"\"\\");
  // A run right after one byte, and two runs back to back.
  EXPECT_EQ(quib::build::progparse::foldTripleQuotes("x\"\"\"a\"\"\""), "x\"a\"");
  // The six quotes in the middle are three that close the first run and three that open the
  // second.
  EXPECT_EQ(quib::build::progparse::foldTripleQuotes("\"\"\"a\"\"\"\"\"\"b\"\"\" c"), "\"a\"\"b\" c");
}

// The function inside the section is never declared, and neither it nor the section reaches the
// top level. CONTRACT without a name opens no section: it stays an ordinary line, and SAY 1 after
// it is not swallowed.
TEST(Program, ContractSectionsSwallowEverythingUntilTheirEnd) {
  Parsed p = parseText("contract pay\nTHIS IS FUNCTION f\nEND FUNCTION\nEndContract\nCONTRACT\nSAY 1");
  ASSERT_TRUE(p.ok) << p.bc.error;
  EXPECT_TRUE(p.bc.functions.empty());
  EXPECT_EQ(topLines(p.bc), "5:CONTRACT\n6:SAY 1\n");
}

TEST(Program, SkippedPhrasesNeverBecomeBodyLines) {
  Parsed p = parseText("THIS IS FUNCTION f\nLETS START\nlet's start now\nGET OUTTA HERE\n// note\n\nSAY 1\nEND FUNCTION");
  ASSERT_TRUE(p.ok) << p.bc.error;
  // Body, lines and files run in parallel, with one entry in each per stored line. Skipped lines
  // still count in the numbering, so the only stored line keeps number 7, by which later errors
  // will name it.
  const auto &fn = p.bc.functions.at("f");
  EXPECT_EQ(fn.body, std::vector<std::string>{"SAY 1"});
  EXPECT_EQ(fn.lines, std::vector<uint32_t>{7});
  EXPECT_EQ(fn.files, std::vector<std::string>{"main.quib"});
}

// A closing or keyword line is the whole of one of its words, in any case:
// a line that only begins one of them, or runs on past it, is no match.
TEST(Program, LineIsTheWholeWordOnly) {
  using quib::build::progparse::lineIs;
  struct Case {
    const char *line;
    bool matches;
  };
  // Both spellings are passed as alternatives and either may match. Blanks count exactly: two
  // between END and FUNCTION are no match.
  const Case cases[] = {
      {"END FUNCTION", true},  {"end function", true},   {"EndFunction", true}, {"END", false},
      {"END FUNC", false},     {"END FUNCTIO", false},   {"ENDFUNCTIO", false}, {"E", false},
      {"END FUNCTIONS", false}, {"END FUNCTION X", false}, {"ENDFUNCTION.", false}, {"END  FUNCTION", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(lineIs(c.line, {"END FUNCTION", "ENDFUNCTION"}), c.matches);
  }
  // An empty line begins every word, so a comparison that stopped at the end of the line would
  // match here. It may equal only an empty word.
  EXPECT_FALSE(lineIs("", {"END FUNCTION"}));
  EXPECT_TRUE(lineIs("", {""}));
}

// The same through the parser: the lines that only begin, or run past, a
// closing word stay in the body, and the block closes on its own word.
TEST(Program, BlocksCloseOnTheirWholeWordOnly) {
  Parsed p = parseText(
      "THIS IS FUNCTION f\nEND\nEND FUNC\nend functio\nEND FUNCTIONS\nENDFUNCTIO\nEND FUNCTION\n"
      "BLUEPRINT B\nMETHOD m\nEND METH\nEND METHODS\nEND METHOD\nEND CLASS\n"
      "CONTRACT c\nEND CONTRA\nSAY 0\nEND CONTRACT\nSAY 1");
  ASSERT_TRUE(p.ok) << p.bc.error;
  EXPECT_EQ(p.bc.functions.at("f").body,
            (std::vector<std::string>{"END", "END FUNC", "end functio", "END FUNCTIONS", "ENDFUNCTIO"}));
  ASSERT_EQ(p.bc.blueprints.at("B").methods.size(), 1u);
  EXPECT_EQ(p.bc.blueprints.at("B").methods[0].body, (std::vector<std::string>{"END METH", "END METHODS"}));
  EXPECT_EQ(topLines(p.bc), "18:SAY 1\n");
  // A blueprint holds no statements: a line that only begins END CLASS is
  // refused there rather than closing it.
  Parsed q = parseText("BLUEPRINT B\nEND CLA\nEND CLASS");
  EXPECT_FALSE(q.ok);
  EXPECT_EQ(q.bc.error, "Build error on line 2: Unknown blueprint member: END CLA");
}

// FUNCTION without THIS IS or MAKE, HAS outside a blueprint, a lone SCHEMA and ROUTE are not
// errors at this stage but are kept as top-level lines. Blanks around a line are trimmed, those
// within it are kept.
TEST(Program, TopLevelKeepsLinesThatOpenNoBlock) {
  Parsed p = parseText("FUNCTION f\nEND FUNCTION\nHAS x\nSCHEMA\nROUTE\n  SAY   hi  ");
  ASSERT_TRUE(p.ok) << p.bc.error;
  EXPECT_EQ(topLines(p.bc), "1:FUNCTION f\n2:END FUNCTION\n3:HAS x\n4:SCHEMA\n5:ROUTE\n6:SAY   hi\n");
}

// RECIPE, THIS IS FUNCTION and MAKE FUNCTION declare the same kind of record, and RETURNS means
// the same as GIVES BACK. The word FUNCTION after FOREIGN may be left out.
TEST(Program, FunctionHeaders) {
  Parsed p = parseText(
      "RECIPE f WITH a, b\nEND FUNCTION\n"
      "THIS IS FUNCTION area WITH w AS NUMBER, h AS integer GIVES BACK NUMBER DO\n  SAY w\nENDFUNCTION\n"
      "MAKE FUNCTION greet WITH who AS TEXT RETURNS TEXT\nSAY who\nend function\n"
      "FOREIGN FUNCTION\nFOREIGN sqrt WITH x AS NUMBER\nFOREIGN FUNCTION c_len WITH s AS TEXT GIVES BACK INTEGER DO");
  ASSERT_TRUE(p.ok) << p.bc.error;
  const auto &fns = p.bc.functions;
  // Holds the names in the order declared, foreign ones included, which a lookup by name does not
  // show.
  EXPECT_EQ(p.bc.functionOrder, (std::vector<std::string>{"f", "area", "greet", "FUNCTION", "sqrt", "c_len"}));
  ASSERT_EQ(fns.at("f").params.size(), 2u);
  EXPECT_EQ(fns.at("f").params[1].name, "b");
  // A parameter without AS is a NUMBER, whereas a blueprint field with neither type nor value is
  // TEXT.
  EXPECT_EQ(fns.at("f").params[1].ty.kind, Ty::NUMBER);
  // With retDeclared false, the NUMBER below is only a starting value that return-type inference
  // may replace from the GIVE BACK lines; f has none, so it stays.
  EXPECT_FALSE(fns.at("f").retDeclared);
  EXPECT_EQ(fns.at("f").ret.kind, Ty::NUMBER);
  EXPECT_EQ(fns.at("area").params[1].ty.kind, Ty::INTEGER);
  EXPECT_TRUE(fns.at("area").retDeclared);
  EXPECT_EQ(fns.at("area").body, std::vector<std::string>{"SAY w"});
  EXPECT_EQ(fns.at("greet").ret.kind, Ty::TEXT);
  // Nothing follows the word FUNCTION on that line, so it is taken as the name itself.
  EXPECT_TRUE(fns.at("FUNCTION").foreign);
  EXPECT_TRUE(fns.at("sqrt").foreign);
  // A foreign function has no body to infer from, so a missing return clause counts as a declared
  // NUMBER.
  EXPECT_TRUE(fns.at("sqrt").retDeclared);
  EXPECT_EQ(fns.at("sqrt").ret.kind, Ty::NUMBER);
  EXPECT_EQ(fns.at("sqrt").params.size(), 1u);
  EXPECT_EQ(fns.at("c_len").ret.kind, Ty::INTEGER);
  EXPECT_EQ(fns.at("c_len").params[0].ty.kind, Ty::TEXT);
  EXPECT_TRUE(fns.at("c_len").body.empty());
}

// Inside a function only its own closing word has meaning. Lines that would open a blueprint or a
// WHEN elsewhere are stored as text, and no record is made of them.
TEST(Program, FunctionBodiesAreStoredUninterpreted) {
  Parsed p = parseText("THIS IS FUNCTION f\nBLUEPRINT X\nEND CLASS\nWHEN \"b\" IS CLICKED\nEND FUNCTION");
  ASSERT_TRUE(p.ok) << p.bc.error;
  EXPECT_EQ(p.bc.functions.at("f").body,
            (std::vector<std::string>{"BLUEPRINT X", "END CLASS", "WHEN \"b\" IS CLICKED"}));
  EXPECT_TRUE(p.bc.blueprints.empty());
  EXPECT_TRUE(p.bc.whens.empty());
}

// EXTENDS is another word for FOLLOWS, and END CLASS, ENDCLASS and END BLUEPRINT all close a
// blueprint.
TEST(Program, BlueprintHeaders) {
  Parsed p = parseText(
      "BLUEPRINT Animal\nEND CLASS\nBLUEPRINT Dog FOLLOWS Animal IMPLEMENTS Pet DO\nEND CLASS\n"
      "CLASS Cat IMPLEMENTS Pet FOLLOWS Animal\nENDCLASS\nclass Fox extends Animal\nEND BLUEPRINT");
  ASSERT_TRUE(p.ok) << p.bc.error;
  EXPECT_EQ(p.bc.blueprintOrder, (std::vector<std::string>{"Animal", "Dog", "Cat", "Fox"}));
  EXPECT_EQ(p.bc.blueprints.at("Dog").parent, "Animal");
  // A parent is read only before IMPLEMENTS; Cat names it afterwards and so has none.
  EXPECT_EQ(p.bc.blueprints.at("Cat").parent, "");
  EXPECT_EQ(p.bc.blueprints.at("Fox").parent, "Animal");
}

// One field line and the record expected from it; the line is placed in a blueprint by the test
// below.
struct FieldCase {
  const char *line;
  const char *name;
  int32_t kind;
  // The text after SET TO exactly as written, quotes included and not evaluated; empty when there
  // is none.
  const char *init;
  bool isPrivate;
  bool isSecret;
};

TEST(Program, FieldLines) {
  // Without AS, the type comes from the initial value: 3 gives NUMBER, false gives FLAG, and other
  // words such as yes give TEXT. An AS within quotes belongs to the value, not to the field.
  // SECRET alone means TEXT. PRIVATE ACTION go is stored as a field called "ACTION go", and a SET
  // TO with nothing after it stays in the name.
  const FieldCase cases[] = {
      {"HAS name", "name", Ty::TEXT, "", false, false},
      {"HAS age SET TO 3", "age", Ty::NUMBER, "3", false, false},
      {"HAS ok SET TO yes", "ok", Ty::TEXT, "yes", false, false},
      {"HAS on SET TO false", "on", Ty::FLAG, "false", false, false},
      {"HAS label SET TO \"a AS b\"", "label", Ty::TEXT, "\"a AS b\"", false, false},
      {"HAS id AS INTEGER SET TO 7", "id", Ty::INTEGER, "7", false, false},
      {"HAS next AS Thing", "next", Ty::NAMED, "", false, false},  // its own blueprint: a pointer
      {"HAS part AS Later", "part", Ty::NAMED, "", false, false},  // one declared further down
      {"HAS token AS SECRET TEXT", "token", Ty::TEXT, "", false, true},
      {"HAS pin AS SECRET", "pin", Ty::TEXT, "", false, true},
      {"PRIVATE HAS n AS NUMBER", "n", Ty::NUMBER, "", true, false},
      {"SECRET key", "key", Ty::TEXT, "", false, true},
      {"PRIVATE ACTION go", "ACTION go", Ty::TEXT, "", true, false},
      {"HAS items AS LIST", "items", Ty::LIST, "", false, false},
      {"HAS empty SET TO", "empty SET TO", Ty::TEXT, "", false, false},
  };
  std::string text = "BLUEPRINT Thing\n";
  for (const FieldCase &c : cases) text += std::string(c.line) + "\n";
  // Later is declared only after Thing, so the type of part cannot be settled until the whole text
  // has been read.
  text += "END CLASS\nBLUEPRINT Later\nEND CLASS";
  Parsed p = parseText(text);
  ASSERT_TRUE(p.ok) << p.bc.error;
  const auto &fields = p.bc.blueprints.at("Thing").fields;
  // Indices 6 and 7 are the rows next and part, so a row inserted above them in the table shifts
  // both.
  EXPECT_EQ(fields[6].ty.name, "Thing");
  EXPECT_EQ(fields[7].ty.name, "Later");
  ASSERT_EQ(fields.size(), std::size(cases));
  for (size_t i = 0; i < fields.size(); ++i) {
    SCOPED_TRACE(cases[i].line);
    EXPECT_EQ(fields[i].name, cases[i].name);
    EXPECT_EQ(fields[i].ty.kind, cases[i].kind);
    EXPECT_EQ(fields[i].init, cases[i].init);
    EXPECT_EQ(fields[i].isPrivate, cases[i].isPrivate);
    EXPECT_EQ(fields[i].isSecret, cases[i].isSecret);
    EXPECT_EQ(fields[i].owner, "Thing");
    EXPECT_EQ(fields[i].line, i + 2);  // initial-value errors are reported here
    EXPECT_EQ(fields[i].file, "main.quib");
  }
}

// A type word that names nothing is refused where the field stands, never
// read as TEXT.
TEST(Program, FieldOfUnknownTypeFails) {
  Parsed p = parseText("BLUEPRINT Thing\nHAS name AS TEXT\nHAS owner AS Colour\nEND CLASS");
  EXPECT_FALSE(p.ok);
  EXPECT_EQ(p.bc.error, "Build error on line 3: BLUEPRINT 'Thing': field 'owner' has the unknown type 'Colour' — use "
                        "NUMBER, INTEGER, TEXT, FLAG, JSON, LIST, MAP, or a blueprint name");
}

// END METHOD and END BORN are interchangeable: run closes with END BORN and the first constructor
// with END METHOD. PRIVATE and SECRET may stand before METHOD in any case, and words after BORN
// that are no parameter list, like again, are ignored.
TEST(Program, MethodsAndConstructors) {
  Parsed p = parseText(
      "BLUEPRINT A\n"
      "private method go\nSAY 1\nEND METHOD\n"
      "Secret Method run WITH n, s AS TEXT, q AS Nope DO\nEND BORN\n"
      "BORN WITH n AS NUMBER\nEND METHOD\n"
      "born again\nSAY 2\nEND CLASS\nENDBORN\n"
      "WHEN BORN\nENDMETHOD\n"
      "END CLASS");
  ASSERT_TRUE(p.ok) << p.bc.error;
  const auto &m = p.bc.blueprints.at("A").methods;
  ASSERT_EQ(m.size(), 5u);
  EXPECT_EQ(m[0].name, "go");
  EXPECT_FALSE(m[0].isBorn);
  EXPECT_EQ(m[0].body, std::vector<std::string>{"SAY 1"});
  EXPECT_EQ(m[0].lines, std::vector<uint32_t>{3});
  EXPECT_EQ(m[1].name, "run");
  ASSERT_EQ(m[1].params.size(), 3u);
  EXPECT_EQ(m[1].params[1].ty.kind, Ty::TEXT);
  EXPECT_EQ(m[1].params[2].ty.kind, Ty::NOTHING);  // methods take unknown types as written
  EXPECT_TRUE(m[2].isBorn);
  // Constructors are kept in the same list as methods, under the name born and marked by isBorn.
  EXPECT_EQ(m[2].name, "born");
  ASSERT_EQ(m[2].params.size(), 1u);
  EXPECT_EQ(m[2].params[0].name, "n");
  EXPECT_TRUE(m[3].isBorn);
  // END CLASS inside an open constructor is a body line, so the blueprint stays open until its
  // methods are closed.
  EXPECT_EQ(m[3].body, (std::vector<std::string>{"SAY 2", "END CLASS"}));
  EXPECT_TRUE(m[4].isBorn);
}

}  // namespace

namespace {

// Every header and body form, cut at every length, in every block state:
// the parser answers with true or with a recorded error, never a crash.
TEST(Program, TruncatedLinesNeverCrash) {
  // Each opener but the first leaves one kind of block open, so every line below is also read
  // where it does not belong. A new kind of block needs its opener here to be covered.
  const char *openers[] = {"", "THIS IS FUNCTION f\n", "BLUEPRINT B\n", "BLUEPRINT B\nMETHOD m\n", "FLOW f\n",
                           "ROUTES\n", "FORM f\n", "SCHEMA s\n", "MIGRATION m\n", "WHEN REACTIVE c CHANGES\n",
                           "WHEN \"b\" IS CLICKED\n"};
  // These cover the header and body forms, among them a path in quotes, ranges, two quoted strings
  // on one line and a triple-quoted run. Cuts are made by bytes, so the arrow after DONE is also
  // split inside its character.
  const char *lines[] = {
      "FOREIGN FUNCTION c_len WITH s AS TEXT GIVES BACK INTEGER",
      "THIS IS FUNCTION area WITH w AS NUMBER, h AS NUMBER GIVES BACK NUMBER DO",
      "BLUEPRINT Dog FOLLOWS Animal IMPLEMENTS Pet DO",
      "PRIVATE HAS token AS SECRET TEXT SET TO \"x\"",
      "SECRET METHOD go WITH n AS NUMBER RETURNS NUMBER",
      "WHEN BORN WITH a, b AS TEXT DO",
      "VERSION 12 UP \"CREATE TABLE t(x)\" DOWN \"DROP TABLE t\"",
      "VERSION 1 UP DOWN \"x\"",
      "HAS age AS INTEGER -5..99999999999",
      "COLLECT email, the password",
      "VERIFY email BY OAUTH",
      "DONE → CREATE ACCOUNT",
      "DELETE \"/u/:id\" REQUIRES AUTH AS INTEGER HANDLE drop TOUCHES SECRET",
      "WHEN BACKGROUND REACTIVE the count CHANGES DO",
      "WHEN THE VIEWPORT IS BETWEEN 600 AND 900 WIDE DO",
      "WHEN TIMELINE \"intro\" IS FINISHED",
      "WHEN WATCH 'feed' IS READY",
      "CONTRACT pay",
      "GIVE BACK \"\"\"a\nb\"\"\"",
  };
  // The length runs from 0 to the full line inclusive, so the uncut line is tried as well.
  for (const char *opener : openers)
    for (const char *line : lines)
      for (size_t n = 0; n <= strlen(line); ++n) {
        Parsed p = parseText(std::string(opener) + std::string(line, n) + "\n");
        // Either result is allowed, since many cut lines are still valid, but a failure has to
        // leave a message.
        if (!p.ok) {
          EXPECT_FALSE(p.bc.error.empty()) << opener << line;
        }
      }
}

}  // namespace

namespace {

// IF and WHILE blocks never closed: the front end leaves out their closing
// line, so the parser reports where they were opened.
TEST(Program, UnclosedStatementBlocks) {
  struct Case {
    const char *source;
    std::string error;  // empty: reads fine
  };
  const Case cases[] = {
      {"THIS IS FUNCTION f\n  IF x DO\n    SAY 1\nEND FUNCTION\nSAY 2", "2: Unclosed block — 'IF x DO' needs END IF"},
      {"SAY 1\nWHILE n IS LESS THAN 3 DO\nSAY n", "2: Unclosed block — 'WHILE n IS LESS THAN 3 DO' needs END WHILE"},
      {"WHILE a DO\n  IF b DO\n    SAY 1\nEND WHILE\nSAY 2", "2: Unclosed block — 'IF b DO' needs END IF"},
      {"WHEN \"b\" IS CLICKED\n  IF a DO\nEND WHEN", "2: Unclosed block — 'IF a DO' needs END IF"},
      {"WHEN REACTIVE n CHANGES\n  WHILE a DO\nEND WHEN REACTIVE", "2: Unclosed block — 'WHILE a DO' needs END WHILE"},
      {"BLUEPRINT B\nMETHOD m\n  IF a DO\nEND METHOD\nEND CLASS", "3: Unclosed block — 'IF a DO' needs END IF"},
      {"IF a DO\n  WHILE b DO\n  END WHILE\nOTHERWISE\n  SAY 1\nEND IF\nTHIS IS FUNCTION f\nIF c DO\nEND IF\nEND FUNCTION", ""},
      {"IF a DO\n  END WHILE\nEND IF", ""},  // a stray END line is the statement compiler's to report
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.source);
    // Unlike the other tests, this one goes through parseQuib and flattenProgram, because it is
    // the flattened text, with the closing line left out, that the parser has to recognise. The
    // marker makes numbering start at 1 in main.quib.
    std::string flat = quib::flattenProgram(quib::parseQuib(marker("main.quib", 1) + c.source));
    Parsed p = parseText(flat);
    if (c.error.empty()) {
      EXPECT_TRUE(p.ok) << p.bc.error;
    } else {
      EXPECT_FALSE(p.ok);
      EXPECT_EQ(p.bc.error, "Build error on line " + c.error);
    }
  }
}

}  // namespace

// Errors on lines of an imported file name it as its IMPORT line resolves
// it: below the main file's folder relative to it, elsewhere as found.
TEST(Program, ErrorsInImportedFilesNameTheFile) {
  // The main file's path, the path of the file in error, and the form in which messages show it.
  struct Case {
    const char *main, *file, *shown;
  } cases[] = {
      {"/w/app/main.quib", "/w/app/lib/util.quib", "lib/util.quib"},
      {"/w/app/main.quib", "/w/app/./lib/../lib/u.qb", "lib/../lib/u.qb"},
      {"main.quib", "./lib/util.quib", "lib/util.quib"},
      {"/w/app/main.quib", "/usr/share/quib/stdlib/files.qb", "/usr/share/quib/stdlib/files.qb"},
      {"/w/app/main.quib", "/w/application/x.qb", "/w/application/x.qb"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.file);
    quib::BuildOptions options;
    options.sourcePath = c.main;
    BC bc(options);
    // The folder of the main file and a leading "./" are removed, but the rest is not tidied:
    // "lib/../lib/u.qb" stays as it is. Only whole folder names count, so /w/application is not
    // below /w/app though it begins with the same letters.
    EXPECT_EQ(bc.shownPath(c.file), c.shown);
    // fail() takes the file from here, so it has to be set before the call.
    bc.currentFile = c.file;
    bc.fail(4, "boom");
    EXPECT_EQ(bc.error, std::string("Build error on line 4 of ") + c.shown + ": boom");
    // With currentFile left as constructed, the message names no file, which is how errors in the
    // main file look.
    BC inMain(options);
    inMain.fail(4, "boom");
    EXPECT_EQ(inMain.error, "Build error on line 4: boom");
  }
  // The program-level parser and the return-type inference follow markers.
  Parsed p = parseText(marker("lib/a.qb", 7) + "THIS IS FUNCTION f GIVES BACK TEXT\n" + marker("lib/a.qb", 8) +
                       "GIVE BACK 1\n" + marker("lib/a.qb", 9) + "END FUNCTION\n" + marker("main.quib", 2) +
                       "SAY 1\n");
  // Inference runs once the text has been read, when the last marker has already switched to
  // main.quib. The message must therefore use the file and line stored with the function's body, 8
  // of lib/a.qb, and not the current ones.
  EXPECT_EQ(p.bc.error, kE + "8 of lib/a.qb: Function 'f' should GIVE BACK TEXT but returns INTEGER");
}
