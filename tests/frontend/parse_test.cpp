// The statement parser: logical lines, file markers, recognition and blocks.
#include <gtest/gtest.h>

#include <string>

#include "quib/frontend.h"
#include "tree_text.h"

using namespace quib;

namespace {
// Parses and prints in one step, so a table row can hold a whole tree as one string. In that
// string " | " parts top-level statements, braces hold a body, and a field with nothing in it is
// left out: "REMEMBER key" prints no expr.
std::string parsed(const std::string &src) { return programText(parseQuib(src)); }
}  // namespace

// Each row is parsed alone, so its line numbers start at 1. Blank and comment lines give no
// statement, keywords match in either case, and a line that fits no form stays as Raw instead of
// being dropped or reported. Where a line is split matters: "my name is label set to a AS b" has
// its AS after SET TO, so it belongs to the value and no type is set. "ADD TO items" has no value
// before TO, so the name stays empty and "TO items" becomes the expression.
TEST(ParseQuib, SingleStatements) {
  // A wanted "end=" is the line that closes the statement; WEAR STYLE carries one too, even
  // without a body.
  struct Case {
    const char *src, *want;
  } cases[] = {
      {"", ""},
      {"\n\n   \n// note\n  // another\n", ""},
      {"IMPORT  lib/util.quib ", "Import extra=lib/util.quib line=1"},
      {"SAY 1\r\nsay 2\r\n", "Speak expr=1 line=1 | Speak expr=2 line=2"},
      {"SHOUT \"hi\"", "Speak expr=\"hi\" line=1"},
      {"yell x AND y", "Speak expr=And(x,y) line=1"},
      {"SAY 1 2", "Speak expr=1 2 line=1"},
      {"MY NAME IS total AS NUMBER SET TO 5", "Let name=total ty=NUMBER expr=5 line=1"},
      {"my name is label set to a AS b", "Let name=label expr=a AS b line=1"},
      {"MY NAME IS n AS INTEGER", "Let name=n ty=INTEGER line=1"},
      {"SECRET REMEMBER key SET TO 1", "Remember name=key secret expr=1 line=1"},
      {"REMEMBER key", "Remember name=key line=1"},
      {"CHANGE x TO x ADD 1", "Change name=x expr=Add(x,1) line=1"},
      {"CHANGE x", "Change name=x line=1"},
      {"SET self.size TO 3", "Set name=self.size expr=3 line=1"},
      {"SET TO 5", "Raw line=1"},
      {"ADD 1", "Raw line=1"},
      {"ADD 1 TO items", "AddTo name=items expr=1 line=1"},
      {"ADD TO items", "AddTo expr=TO items line=1"},
      {"GIVE BACK a MULTIPLY 2", "GiveBack expr=Multiply(a,2) line=1"},
      {"SEND BACK 0", "GiveBack expr=0 line=1"},
      {"ASK f WITH 1", "Ask expr=f WITH 1 line=1"},
      {"MAKE SURE a IS LESS THAN 3", "MakeSure expr=Less(a,3) line=1"},
      {"NAME THE PAGE \"Home\"", "NamePage expr=\"Home\" line=1"},
      {"BIND x TO y", "Bind line=1"},
      {"PUSH WATCH q", "PushWatch line=1"},
      {"WATCH q FROM db", "Watch line=1"},
      {"LAY OUT THE SCREEN", "LayOut line=1"},
      {"lay out 2 columns", "LayOut line=1"},
      {"LAY OUT", "Raw line=1"},
      {"PAINT THE SCREEN", "Paint line=1"},
      {"BEGIN COLUMN main", "BeginColumn line=1"},
      {"end row", "EndColumn line=1"},
      {"END ROWS", "Raw line=1"},
      {"WHEN BORN", "Raw line=1"},
      {"OTHERWISE", "Raw line=1"},
      {"END IF", "Raw line=1"},
      {"WEAR STYLE \"\"\"body { x: 1 }\"\"\"", "WearStyle extra=body { x: 1 } line=1 end=1"},
      {"WEAR STYLE plain", "WearStyle line=1 end=1"},
      {"WEAR STYLE \"\"\"a\nb", "WearStyle extra=a\nb line=1 end=1"},
      {"ATTEMPT DO", "Raw line=1"},
  };
  // EXPECT rather than ASSERT lets the later rows run after a mismatch, and the source text tells
  // which row failed.
  for (const Case &c : cases) EXPECT_EQ(parsed(c.src), c.want) << c.src;
}

// A block takes lines until its own END words, and a printed "end=" shows that they were found. A
// foreign END closes nothing: in IF a, WHILE b, SAY 1, END IF, SAY 2 the END IF is a Raw line of
// the WHILE, which then takes SAY 2 as well, and neither block gets an end. Only the first else
// line splits an IF; a second one is Raw inside the else branch. Reactive and plain WHEN blocks
// each accept the other's closing words.
TEST(ParseQuib, Blocks) {
  struct Case {
    const char *src, *want;
  } cases[] = {
      {"IF x DO\nSAY 1\nEND IF", "If expr=x line=1 end=3 { Speak expr=1 line=2; }"},
      {"if x do\n  say 1\nend if", "If expr=x line=1 end=3 { Speak expr=1 line=2; }"},
      // Text after the END words is a statement of its own, never dropped.
      {"IF x\nSAY 1\nEND IF -- done", "If expr=x line=1 end=3 { Speak expr=1 line=2; } | Raw line=3"},
      {"WHEN REACTIVE n CHANGES DO\nEND WHEN REACTIVE SAY 2",
       "WhenReactive name=n line=1 end=2 | Speak expr=2 line=2"},
      {"IF x DO\nEND IFFY\nEND IF", "If expr=x line=1 end=3 { Raw line=2; }"},
      {"IF x DO\nSAY 1\nOTHERWISE DO\nSAY 2\nEND IF",
       "If expr=x line=1 end=5 { Speak expr=1 line=2; } else { Speak expr=2 line=4; }"},
      {"IF x DO\nSAY 1\nELSE\nSAY 2\nOTHERWISE\nEND IF",
       "If expr=x line=1 end=6 { Speak expr=1 line=2; } else { Speak expr=2 line=4; Raw line=5; }"},
      {"IF x DO\nSAY 1", "If expr=x line=1 { Speak expr=1 line=2; }"},
      {"IF a DO\nWHILE b DO\nSAY 1\nEND IF\nSAY 2",
       "If expr=a line=1 { While expr=b line=2 { Speak expr=1 line=3; Raw line=4; Speak expr=2 line=5; }; }"},
      // The recovery line of an ATTEMPT inside the then-branch is not the IF's else.
      {"IF a DO\nATTEMPT DO\nSAY 1\nOTHERWISE WITH e DO\nSAY e\nEND ATTEMPT\nEND IF",
       "If expr=a line=1 end=7 { Raw line=2; Speak expr=1 line=3; Raw line=4; Speak expr=e line=5; Raw line=6; }"},
      // Text after the else word is the else branch's first statement.
      {"IF a DO\nELSE WITHOUT\nEND IF", "If expr=a line=1 end=3 else { Raw line=2; }"},
      {"IF a DO\nSAY 1\nOTHERWISE SAY 2\nSAY 3\nEND IF",
       "If expr=a line=1 end=5 { Speak expr=1 line=2; } else { Speak expr=2 line=3; Speak expr=3 line=4; }"},
      {"IF a DO\nelse do say 2\nEND IF", "If expr=a line=1 end=3 else { Speak expr=2 line=2; }"},
      {"IF a DO\nOTHERWISE WHILE b DO\nSAY 1\nEND WHILE\nEND IF",
       "If expr=a line=1 end=5 else { While expr=b line=2 end=4 { Speak expr=1 line=3; }; }"},
      // ELSE IF (any blanks) and OTHERWISE WITH stay whole lines of the then-branch.
      {"IF a DO\nELSE  IF b DO\nEND IF", "If expr=a line=1 end=3 { Raw line=2; }"},
      {"IF a DO\nOTHERWISE   WITH e\nEND IF", "If expr=a line=1 end=3 { Raw line=2; }"},
      // An ATTEMPT's recovery line with a statement after it: two statements.
      {"ATTEMPT\nOTHERWISE SAY 1\nEND ATTEMPT", "Raw line=1 | Raw line=2 | Speak expr=1 line=2 | Raw line=3"},
      {"WHILE n IS LESS THAN 3 DO\nCHANGE n TO n ADD 1\nEND WHILE",
       "While expr=Less(n,3) line=1 end=3 { Change name=n expr=Add(n,1) line=2; }"},
      {"WHEN REACTIVE count CHANGES DO\nSAY count\nEND WHEN",
       "WhenReactive name=count line=1 end=3 { Speak expr=count line=2; }"},
      {"WHEN WEAK REACTIVE count DO\nEND WHEN REACTIVE", "WhenReactive name=count secret line=1 end=2"},
      {"WHEN BACKGROUND REACTIVE c CHANGES\nEND WHEN", "WhenReactive name=c secret line=1 end=2"},
      {"when reactive weak c changes do\nend when", "WhenReactive name=c secret line=1 end=2"},
      {"WHEN button clicked DO\nSAY 1\nEND WHEN REACTIVE",
       "When extra=button clicked line=1 end=3 { Speak expr=1 line=2; }"},
      {"FUNCTION area WITH w, h RETURNS NUMBER DO\nGIVE BACK w MULTIPLY h\nEND FUNCTION",
       "Function name=area ty=NUMBER extra=w, h line=1 end=3 { GiveBack expr=Multiply(w,h) line=2; }"},
      {"THIS IS FUNCTION area WITH w, h GIVES BACK NUMBER DO\nEND FUNCTION",
       "Function name=area ty=NUMBER extra=w, h line=1 end=2"},
      {"MAKE FUNCTION hello DO\nEND FUNCTION", "Function name=hello line=1 end=2"},
      {"BLUEPRINT Dog EXTENDS Animal DO\nMY NAME IS legs AS NUMBER\nEND BLUEPRINT",
       "Blueprint name=Dog EXTENDS Animal line=1 end=3 { Let name=legs ty=NUMBER line=2; }"},
      {"CLASS Cat DO\nEND CLASS", "Blueprint name=Cat line=1 end=2"},
      {"THIS IS CLASS Dog DO\nSAY 1\nEND CLASS", "Raw line=1 | Speak expr=1 line=2 | Raw line=3"},
      {"MAKE CLASS Dog DO\nEND CLASS", "Raw line=1 | Raw line=2"},
      {"ABSTRACT BLUEPRINT Shape DO\nEND BLUEPRINT", "Raw line=1 | Raw line=2"},
      // WHEN BORN is one line; its END WHEN is Raw at the top level or inside a blueprint.
      {"BLUEPRINT B DO\nWHEN BORN DO\nSAY 1\nEND WHEN\nEND BLUEPRINT",
       "Blueprint name=B line=1 end=5 { Raw line=2; Speak expr=1 line=3; Raw line=4; }"},
      {"BEGIN ROW top\nSAY 1\nEND ROW", "BeginColumn line=1 | Speak expr=1 line=2 | EndColumn line=3"},
  };
  // The strings compare nesting, order and line numbers together, so a statement put in the wrong
  // branch fails even when none is lost.
  for (const Case &c : cases) EXPECT_EQ(parsed(c.src), c.want) << c.src;
}

// A triple-quoted run joins several source lines into one statement, yet the line count must still
// move past all of them.
TEST(ParseQuib, TripleQuotedRunsAndLineNumbers) {
  // A run opened on line 3 and closed on line 5 is one logical line.
  Program p = parseQuib("SAY 1\n\nSAY \"\"\"a\nb\nc\"\"\"\nSAY 2");
  // The checks below index the list, so a wrong count has to stop the test here.
  ASSERT_EQ(p.stmts.size(), 3u);
  EXPECT_EQ(p.stmts[1].line, 3u);
  EXPECT_EQ(p.stmts[1].text, "SAY \"\"\"a\nb\nc\"\"\"");
  EXPECT_EQ(p.stmts[2].line, 6u);
  // A run left open takes the rest of the input.
  Program open = parseQuib("SAY \"\"\"a\nSAY 2\n");
  ASSERT_EQ(open.stmts.size(), 1u);
  // The newline that ends the input is not part of the text, though the one inside the run is.
  EXPECT_EQ(open.stmts[0].text, "SAY \"\"\"a\nSAY 2");
}

// A marker gives the file and number of the line after it, and counting goes on from there until
// the next marker.
TEST(ParseQuib, FileMarkersSetFileAndLine) {
  // The run sits between two markers so that its three lines must be counted from 10, not from the
  // top of the input. The second marker is indented, which must not stop it from being recognised.
  const std::string src = "SAY 0\n" + makeQuibFileMarker("lib/a.quib", 10) +
                          "\nSAY 1\nSAY \"\"\"x\ny\nz\"\"\"\nSAY 3\n  " + makeQuibFileMarker("b.quib", 4) + "\nSAY 4\n";
  Program p = parseQuib(src);
  // Five SAY statements; the two markers add none.
  ASSERT_EQ(p.stmts.size(), 5u);
  // No marker comes before this statement, so it has no file and keeps its plain line number.
  EXPECT_EQ(stmtText(p.stmts[0]), "Speak expr=0 line=1");
  EXPECT_EQ(stmtText(p.stmts[1]), "Speak expr=1 line=10 file=lib/a.quib");
  EXPECT_EQ(p.stmts[2].line, 11u);
  // SAY 1 is on 10 and the run covers 11 to 13, which leaves 14.
  EXPECT_EQ(stmtText(p.stmts[3]), "Speak expr=3 line=14 file=lib/a.quib");
  EXPECT_EQ(stmtText(p.stmts[4]), "Speak expr=4 line=4 file=b.quib");
  EXPECT_TRUE(p.error.empty());
  // Zero goes with an empty error text, as line numbers start at 1.
  EXPECT_EQ(p.errorLine, 0u);
}

// Parsing, flattening and formatting must all cope with the deep tree, and so must its destruction
// when the test ends.
TEST(ParseQuib, HostileInputDoesNotCrash) {
  // Deep nesting of blocks: kept, no line lost, no stack exhaustion.
  std::string deep;
  const int n = 20000;
  for (int i = 0; i < n; ++i) deep += "IF x DO\n";
  deep += "SAY 1\n";
  for (int i = 0; i < n; ++i) deep += "END IF\n";
  Program p = parseQuib(deep);
  // Flattening writes a closing line only for a block that was closed, so counting END IF also
  // shows that each block met its own end.
  std::string flat = flattenProgram(p);
  std::size_t ifs = 0, ends = 0;
  // Stepping by one character cannot count a match twice, since the phrase does not overlap
  // itself. An END IF line is not counted here because no " x DO" follows it.
  for (std::size_t at = flat.find("IF x DO"); at != std::string::npos; at = flat.find("IF x DO", at + 1)) ++ifs;
  for (std::size_t at = flat.find("END IF"); at != std::string::npos; at = flat.find("END IF", at + 1)) ++ends;
  EXPECT_EQ(ifs, std::size_t(n));
  EXPECT_EQ(ends, std::size_t(n));
  // Looks for the innermost statement anywhere in the output, so the check does not depend on its
  // indentation.
  EXPECT_NE(formatProgram(p).find("SAY 1"), std::string::npos);

  // A very long line, and a long phrase nested too deeply for the expression parser.
  std::string longLine = "SAY " + std::string(1 << 20, 'a');
  EXPECT_EQ(parseQuib(longLine).stmts.size(), 1u);
  std::string nots = "SAY ";
  for (int i = 0; i < 50000; ++i) nots += "NOT ";
  Program q = parseQuib(nots + "x");
  // A parsed NOT would put a Unary node at the root; Ident shows that the expression parser gave
  // up and the phrase was taken as one leaf.
  EXPECT_EQ(q.stmts[0].expr.kind, AstKind::Ident);  // kept whole as written
  // Every byte value.
  std::string bytes;
  // The counter is an int because an 8-bit type could never reach 256 and the loop would not end.
  // Appending single characters also keeps the zero byte, which would end a C string.
  for (int c = 0; c < 256; ++c) bytes += char(c);
  // Three doublings turn 256 bytes into 2048, that is eight copies, so the newline byte occurs
  // eight times and the input has several lines.
  for (int rep = 0; rep < 3; ++rep) bytes += bytes;
  // Formatting reaches its fixed point in one run, and the flattened lines
  // read back as the same statements.
  std::string formatted = formatQuibSource(bytes);
  // An empty result would pass the fixed-point check without proving anything.
  EXPECT_FALSE(formatted.empty());
  EXPECT_EQ(formatQuibSource(formatted), formatted);
  Program all = parseQuib(bytes);
  EXPECT_FALSE(all.stmts.empty());
  std::string flatAll = flattenProgram(all);
  Program again = parseQuib(flatAll);
  // Counts top-level statements only; the text comparison below covers what is inside them.
  EXPECT_EQ(again.stmts.size(), all.stmts.size());
  // The flattened texts are compared because the trees differ: the second parse reads a file name
  // from the markers that the first one did not have.
  EXPECT_EQ(flattenProgram(again), flatAll);
}
