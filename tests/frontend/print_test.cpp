// Printers (canonical format, tree dump, flattened text) and file markers.
#include <gtest/gtest.h>

#include <string>

#include "quib/frontend.h"

using namespace quib;

TEST(FileMarker, MakeAndReadBack) {
  EXPECT_EQ(makeQuibFileMarker("a.quib", 12), "// @quib-file \"a.quib\" 12");
  EXPECT_EQ(makeQuibFileMarker("c:\\x \"y\"", 1), "// @quib-file \"c:\\\\x \\\"y\\\"\" 1");
  // Control bytes cannot end the marker's line.
  EXPECT_EQ(makeQuibFileMarker("a\nSAY 1\r\t\x01\x7f", 3), "// @quib-file \"a\\nSAY 1\\r\\t\\x01\\x7F\" 3");
  const std::string paths[] = {"", "plain/path.quib", "back\\slash", "quo\"te", "ends\\", "new\nline",
                               "\r\t\x1b\x7f", std::string("nul\0x", 5), "ünï/cödé", "\\x41"};
  for (const std::string &p : paths) {
    std::string marker = makeQuibFileMarker(p, 4294967295u);
    EXPECT_EQ(marker.find('\n'), std::string::npos);
    std::string back;
    uint32_t n = 0;
    ASSERT_TRUE(parseQuibFileMarker(marker, &back, &n)) << marker;
    EXPECT_EQ(back, p);
    EXPECT_EQ(n, 4294967295u);
  }
}

TEST(FileMarker, ReadTable) {
  struct Case {
    const char *line;
    bool ok;
    const char *path;
    uint32_t n;
  } cases[] = {
      {"// @quib-file \"\" 1", true, "", 1},                // shortest: 18 characters
      {"// @quib-file \"\"1", false, "", 0},                // 17 characters
      {"// @quib-file \"ab\"7", true, "ab", 7},             // digits right after the quote
      {"// @quib-file \"ab\"\t \t9 remark", true, "ab", 9},  // tabs; the remark is ignored
      {"// @quib-file \"a\\\\b\\\"c\" 5", true, "a\\b\"c", 5},
      {"// @quib-file \"a\\n\\x41\\xZZ\" 2", true, "a\nAxZZ", 2},
      {"// @quib-file \"ab\" 0", false, "", 0},
      {"// @quib-file \"ab\" 007", true, "ab", 7},
      {"// @QUIB-FILE \"ab\" 1", false, "", 0},
      {"// @quib-file \"ab\" x1", false, "", 0},
      {"// @quib-file \"ab\"  ", false, "", 0},
      {"// @quib-file \"abc\\", false, "", 0},                // the final backslash is a path byte: unclosed
      {"// @quib-file ab\" 12", false, "", 0},
      {"//  @quib-file \"a\" 1", false, "", 0},
      {"SAY 1", false, "", 0},
  };
  for (const Case &c : cases) {
    std::string path = "untouched";
    uint32_t n = 99;
    EXPECT_EQ(parseQuibFileMarker(c.line, &path, &n), c.ok) << c.line;
    EXPECT_EQ(path, c.ok ? c.path : "untouched") << c.line;
    EXPECT_EQ(n, c.ok ? c.n : 99u) << c.line;
  }
  EXPECT_TRUE(parseQuibFileMarker("// @quib-file \"a\" 3"));  // out-places are optional
}

TEST(KindNames, Tables) {
  EXPECT_STREQ(stmtKindName(StmtKind::Empty), "Empty");
  EXPECT_STREQ(stmtKindName(StmtKind::WhenReactive), "WhenReactive");
  EXPECT_STREQ(stmtKindName(StmtKind::Raw), "Raw");
  EXPECT_STREQ(stmtKindName(StmtKind(29)), "Unknown");
  EXPECT_STREQ(astKindName(AstKind::Ident), "Ident");
  EXPECT_STREQ(astKindName(AstKind::Empty), "Empty");
  EXPECT_STREQ(astKindName(AstKind(8)), "Unknown");
}

namespace {
// FMT writes `want` for `src`, and `want` is its own canonical form.
void expectFormat(const std::string &src, const std::string &want) {
  std::string once = formatQuibSource(src);
  EXPECT_EQ(once, want) << src;
  EXPECT_EQ(formatQuibSource(once), once) << "not a fixed point: " << src;
}
}  // namespace

TEST(FormatProgram, Table) {
  struct Case {
    const char *src, *want;
  } cases[] = {
      {"", ""},
      {"SAY 1\n\n// kept\nSAY 2\n", "SAY 1\n\n// kept\nSAY 2\n"},
      {"shout  hello", "shout hello\n"},
      {"say   x AND  'y'", "say x AND \"y\"\n"},
      {"YELL f(x)", "YELL f (x)\n"},
      {"FUNCTION area WITH w RETURNS NUMBER DO\nEND FUNCTION",
       "THIS IS FUNCTION area WITH w GIVES BACK NUMBER DO\nEND FUNCTION\n"},
      {"make function hi\nend function", "THIS IS FUNCTION hi DO\nEND FUNCTION\n"},
      {"if x do\nend if", "IF x DO\nEND IF\n"},
      {"WHILE a DO\nIF b DO\nSAY 1\nEND IF\nEND WHILE", "WHILE a DO\n  IF b DO\n    SAY 1\n  END IF\nEND WHILE\n"},
      {"IF a\nSAY 1\nELSE\nSAY 2\nEND IF", "IF a DO\n  SAY 1\nOTHERWISE\n  SAY 2\nEND IF\n"},
      {"my name is  x as number set to 1  add 2", "MY NAME IS x AS number SET TO 1 add 2\n"},
      {"secret remember k set to 'v'", "SECRET REMEMBER k SET TO \"v\"\n"},
      {"REMEMBER k", "REMEMBER k\n"},
      {"change x to x  add 1", "CHANGE x TO x add 1\n"},
      {"CHANGE x", "CHANGE x\n"},  // no value: no dangling " TO "
      {"CLASS Dog DO\nSAY 1\nEND BLUEPRINT", "CLASS Dog DO\n  SAY 1\nEND CLASS\n"},
      {"WHEN REACTIVE c CHANGES DO\nSAY c\nEND WHEN", "WHEN REACTIVE c CHANGES DO\n  SAY c\nEND WHEN REACTIVE\n"},
      {"WHEN clicked DO\nEND WHEN REACTIVE", "WHEN clicked DO\nEND WHEN\n"},
      {"IF x DO\nSAY 1", "IF x DO\n  SAY 1\nEND IF\n"},  // never closed: FMT closes it
      {"  SET  a TO 1", "SET a TO 1\n"},                  // an assignment's keywords in capitals
      {"set x to x add 1", "SET x TO x add 1\n"},
      {"set m[\"a to b\"] to 1", "SET m[\"a to b\"] to 1\n"},  // the split lies in a quote: kept
      {"  PRINT  a", "PRINT  a\n"},                        // other lines keep their text
      {"ROUTES DO\nGET \"/\" HANDLE home\nEND ROUTES\nFLOW f DO\nCOLLECT email\nEND FLOW",
       "ROUTES DO\n  GET \"/\" HANDLE home\nEND ROUTES\nFLOW f DO\n  COLLECT email\nEND FLOW\n"},
      {"SAY \"\"\"one\n  two\"\"\"", "SAY \"\"\"one\n  two\"\"\"\n"},
      // A carriage return inside a text is kept as written (Play reads a
      // literal's bytes as they stand); that of a CR LF line end is not.
      {"SAY \"a\rb\"\r\nSAY 2\r\n", "SAY \"a\rb\"\nSAY 2\n"},
      // One that ends a line of a text is written twice, so that reading
      // the output again keeps it.
      {"\"\"\"\r\r\n5", "\"\"\"\r\r\n5\n"},
      {"SAY \"\"\"a\r\r\nb\"\"\"\nSAY 2", "SAY \"\"\"a\r\r\nb\"\"\"\nSAY 2\n"},
      {"MY NAME IS SET TO AS NUMBER SET TO 5", "MY NAME IS SET TO AS NUMBER SET TO 5\n"},
      {"CHANGE TO TO 5", "CHANGE TO TO 5\n"},
      // A run left open takes the rest of the input: no closing line may follow it.
      {"IF x DO\nSAY \"\"\"a\nEND IF", "IF x DO\n  SAY \"\"\"a\nEND IF\n"},
      {"WHILE x DO\nIF y DO\nSAY \"\"\"a", "WHILE x DO\n  IF y DO\n    SAY \"\"\"a\n"},
  };
  for (const Case &c : cases) expectFormat(c.src, c.want);
}

// Comment lines stay in place, indented like the statement after them (at
// the end of a body, like the body); blank runs between entries become one
// blank line, and none is kept at the start or end of a file or body.
TEST(FormatProgram, KeepsCommentsAndBlankLines) {
  struct Case {
    const char *src, *want;
  } cases[] = {
      {"\n\n// top\n\n\n\nSAY 1\n\n\n", "// top\n\nSAY 1\n"},
      {"SAY 1\n   // trailing   \n\n", "SAY 1\n// trailing\n"},
      {"// only a comment", "// only a comment\n"},
      {"\n\n", ""},
      {"IF a DO\n\n    // first\nSAY 1\n\n\n// before the else line\nELSE\n\n// else note\n\nEND IF\n// after",
       "IF a DO\n  // first\n  SAY 1\n\n  // before the else line\nOTHERWISE\n  // else note\nEND IF\n// after\n"},
      {"WHILE a DO\n// c\nEND WHILE", "WHILE a DO\n  // c\nEND WHILE\n"},
      {"CLASS C DO\n  SAY 1\n\n  // end\nEND CLASS", "CLASS C DO\n  SAY 1\n\n  // end\nEND CLASS\n"},
      {"FUNCTION f DO\nIF x DO\n// deep\nEND IF\nEND FUNCTION",
       "THIS IS FUNCTION f DO\n  IF x DO\n    // deep\n  END IF\nEND FUNCTION\n"},
      // An else branch of blank lines only keeps no OTHERWISE.
      {"IF a DO\nSAY 1\nOTHERWISE\n\nEND IF", "IF a DO\n  SAY 1\nEND IF\n"},
      // Lines the front end does not model sit at their list's depth, and so do their comments.
      {"IF a DO\nATTEMPT\n  // risky\n  SAY 1\nEND ATTEMPT\nEND IF",
       "IF a DO\n  ATTEMPT\n  // risky\n  SAY 1\n  END ATTEMPT\nEND IF\n"},
      // File markers are comments too.
      {"// @quib-file \"a.quib\" 3\nSAY 1", "// @quib-file \"a.quib\" 3\nSAY 1\n"},
      // A triple quote in a comment line opens no run: the lines after it
      // stay statements.
      {"WHILE a DO\n// a \"\"\" quote\nSAY 1\nEND WHILE", "WHILE a DO\n  // a \"\"\" quote\n  SAY 1\nEND WHILE\n"},
      // Nor does one in a comment written after OTHERWISE or END words.
      {"IF a DO\nSAY 1\nOTHERWISE // a \"\"\" b\nSAY 2\nEND IF // \"\"\" c\nSAY 3",
       "IF a DO\n  SAY 1\nOTHERWISE\n  // a \"\"\" b\n  SAY 2\nEND IF\n// \"\"\" c\nSAY 3\n"},
      {"// x \"\"\"\nSAY 1\n// \"\"\" y\nSAY 2", "// x \"\"\"\nSAY 1\n// \"\"\" y\nSAY 2\n"},
      // An END line that closes nothing stays as written, and the lines
      // after it stay.
      {"SAY 1\nEND WHILE // \"\"\"\nSAY 2", "SAY 1\nEND WHILE // \"\"\"\nSAY 2\n"},
  };
  for (const Case &c : cases) expectFormat(c.src, c.want);
  // The printers that feed Build and the tree dump see no layout.
  const std::string src = "// a\nSAY 1\n\n// b\nIF x DO\n// c\nEND IF\n// d";
  EXPECT_EQ(dumpProgram(parseQuib(src)), "quib-ast-program stmts=2\nSpeak expr=Number line=2\nIf expr=Ident line=5\n");
  const std::string flat = flattenProgram(parseQuib(src));
  EXPECT_EQ(flat, makeQuibFileMarker("quib", 2) + "\nSAY 1\n" + makeQuibFileMarker("quib", 5) + "\nIF x DO\n" +
                      makeQuibFileMarker("quib", 7) + "\nEND IF\n");
}

// A statement written after OTHERWISE or ELSE is the first statement of the
// else branch, on its own line; OTHERWISE WITH and ELSE IF stay as written.
TEST(FormatProgram, StatementAfterTheElseWord) {
  struct Case {
    const char *src, *want;
  } cases[] = {
      {"IF a DO\nSAY 1\nOTHERWISE SAY \"b\"\nEND IF", "IF a DO\n  SAY 1\nOTHERWISE\n  SAY \"b\"\nEND IF\n"},
      {"if a do\nelse do  say  2\nsay 3\nend if", "IF a DO\nOTHERWISE\n  say 2\n  say 3\nEND IF\n"},
      {"IF a DO\nOTHERWISE // why\nEND IF", "IF a DO\nOTHERWISE\n  // why\nEND IF\n"},
      {"IF a DO\nELSE ELSE SAY 1\nEND IF", "IF a DO\nOTHERWISE\n  ELSE\n  SAY 1\nEND IF\n"},
      {"IF a DO\nOTHERWISE IF b DO\nEND IF", "IF a DO\n  OTHERWISE IF b DO\nEND IF\n"},
      {"ATTEMPT\nOTHERWISE SAY 1\nEND ATTEMPT", "ATTEMPT\nOTHERWISE\nSAY 1\nEND ATTEMPT\n"},
      {"ATTEMPT\nOTHERWISE WITH e DO\nEND ATTEMPT", "ATTEMPT\nOTHERWISE WITH e DO\nEND ATTEMPT\n"},
      // After an END line that closes a block, the else part splits off too.
      {"WHILE a DO\nEND WHILE OTHERWISE SAY a", "WHILE a DO\nEND WHILE\nOTHERWISE\nSAY a\n"},
      {"IF b DO\nWHILE a DO\nEND WHILE ELSE SAY a\nEND IF",
       "IF b DO\n  WHILE a DO\n  END WHILE\nOTHERWISE\n  SAY a\nEND IF\n"},
  };
  for (const Case &c : cases) expectFormat(c.src, c.want);
}

TEST(DumpProgram, Lines) {
  EXPECT_EQ(dumpProgram(Program{}), "quib-ast-program stmts=0\n");
  EXPECT_EQ(dumpProgram(parseQuib("\n\nMY NAME IS x SET TO 5")), "quib-ast-program stmts=1\nLet name=x expr=Number line=3\n");
  EXPECT_EQ(dumpProgram(parseQuib("IF a DO\n\n\nSAY 1\nOTHERWISE\nSAY 2\nEND IF")),
            "quib-ast-program stmts=1\nIf expr=Ident line=1\n  Speak expr=Number line=4\nelse\n  Speak expr=Number line=6\n");
  EXPECT_EQ(dumpProgram(parseQuib("FUNCTION f RETURNS TEXT\nEND FUNCTION\n" + makeQuibFileMarker("m.quib", 8) + "\nSAY 1")),
            "quib-ast-program stmts=2\nFunction name=f ty=TEXT line=1\nSpeak expr=Number line=8 file=m.quib\n");
  Program withError;
  withError.error = "boom";
  withError.errorLine = 4;
  EXPECT_EQ(dumpProgram(withError), "quib-ast-program stmts=0\nerror line=4 boom\n");
}

namespace {
std::string M(uint32_t n, const char *file = "quib") { return makeQuibFileMarker(file, n) + "\n"; }
}  // namespace

TEST(FlattenProgram, Table) {
  struct Case {
    std::string src, want;
  } cases[] = {
      {"say  1\n// c\n\nSAY 2", M(1) + "say  1\n" + M(4) + "SAY 2\n"},
      {"IF a\nSAY 1\n\nELSE\n\nSAY 2\nEND IF",
       M(1) + "IF a\n" + M(2) + "SAY 1\n" + M(5) + "OTHERWISE\n" + M(6) + "SAY 2\n" + M(7) + "END IF\n"},
      {"IF a\nOTHERWISE DO\nSAY 2\nEND IF", M(1) + "IF a\n" + M(2) + "OTHERWISE\n" + M(3) + "SAY 2\n" + M(4) + "END IF\n"},
      // A statement on the else line keeps that line's number, as does the else line.
      {"IF a\nSAY 1\nOTHERWISE SAY 2\nEND IF",
       M(1) + "IF a\n" + M(2) + "SAY 1\n" + M(3) + "OTHERWISE\n" + M(3) + "SAY 2\n" + M(4) + "END IF\n"},
      {"ATTEMPT\nELSE DO SAY 2\nEND ATTEMPT", M(1) + "ATTEMPT\n" + M(2) + "ELSE DO\n" + M(2) + "SAY 2\n" + M(3) + "END ATTEMPT\n"},
      {"CLASS Dog\nSAY 1\nEND CLASS", M(1) + "CLASS Dog\n" + M(2) + "SAY 1\n" + M(3) + "END BLUEPRINT\n"},
      {"WHILE a DO\nEND WHILE", M(1) + "WHILE a DO\n" + M(2) + "END WHILE\n"},
      {"FUNCTION f DO\nEND FUNCTION", M(1) + "FUNCTION f DO\n" + M(2) + "END FUNCTION\n"},
      {"WHEN REACTIVE c DO\nEND WHEN", M(1) + "WHEN REACTIVE c DO\n" + M(2) + "END WHEN REACTIVE\n"},
      {"WHEN c DO\nEND WHEN REACTIVE", M(1) + "WHEN c DO\n" + M(2) + "END WHEN\n"},
      // A block never closed keeps no closing line, so the reader can report it.
      {"IF a DO\nSAY 1", M(1) + "IF a DO\n" + M(2) + "SAY 1\n"},
      {"WHILE a DO\nOTHERWISE WITH e DO", M(1) + "WHILE a DO\n" + M(2) + "OTHERWISE WITH e DO\n"},
      // An ATTEMPT's recovery line keeps its error name.
      {"IF a DO\nATTEMPT DO\nOTHERWISE WITH err DO\nEND ATTEMPT\nEND IF",
       M(1) + "IF a DO\n" + M(2) + "ATTEMPT DO\n" + M(3) + "OTHERWISE WITH err DO\n" + M(4) + "END ATTEMPT\n" + M(5) +
           "END IF\n"},
      {"WEAR STYLE \"\"\"a {}\n", M(1) + "WEAR STYLE \"\"\"a {}\"\"\"\n"},
      {"WEAR STYLE \"\"\"a\"\"\"", M(1) + "WEAR STYLE \"\"\"a\"\"\"\n"},
      {"SAY \"\"\"x\ny\"\"\"", M(1) + "SAY \"\"\"x\ny\"\"\"\n"},
      {M(30, "lib/x.quib") + "IF a DO\nSAY 1\nEND IF",
       M(30, "lib/x.quib") + "IF a DO\n" + M(31, "lib/x.quib") + "SAY 1\n" + M(32, "lib/x.quib") + "END IF\n"},
      {"", ""},
  };
  for (const Case &c : cases) EXPECT_EQ(flattenProgram(parseQuib(c.src)), c.want) << c.src;
}

TEST(FlattenProgram, ReparsesToTheSameTree) {
  const std::string src =
      "IMPORT lib.quib\nBLUEPRINT Dog DO\nMY NAME IS legs AS NUMBER SET TO 4\nEND BLUEPRINT\n"
      "FUNCTION f WITH a RETURNS NUMBER\nIF a IS GREATER THAN 1 DO\nGIVE BACK a\nOTHERWISE\n\nGIVE BACK 0\n"
      "END IF\nEND FUNCTION\nWHILE x DO\nSAY \"\"\"a\nb\"\"\"\nEND WHILE\nSAY 1";
  Program p = parseQuib(src);
  Program q = parseQuib(flattenProgram(p));
  // Same statements and lines; every statement now names its file.
  std::string want, d = dumpProgram(p);
  for (std::size_t at = 0, nl; (nl = d.find('\n', at)) != std::string::npos; at = nl + 1) {
    std::string l = d.substr(at, nl - at);
    want += l + (l.find(" line=") != std::string::npos ? " file=quib\n" : "\n");
  }
  EXPECT_EQ(dumpProgram(q), want);
}
