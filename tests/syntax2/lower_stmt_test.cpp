// Lowering of syntax v2 statements and struct members to conversational
// lines (markers off unless a test turns them on).
#include <gtest/gtest.h>

#include "quib2/lower.h"

namespace {

struct Case {
  const char *name;
  // A program of its own, lowered with fresh state: names declared in one case are unknown in the
  // next, and helper variables start again at __v2_1.
  const char *source;
  // Compared as a whole, so the two-space indentation, the order of lines and the last newline all
  // count.
  const char *text;
};

// Some results depend on what was declared before. Assigning to a signal gives CHANGE and to
// another name SET, while assigning an empty literal to a plain name repeats its declaration.
// Adding to a numeric signal gives INCREASE, but subtracting from it or joining text goes through
// CHANGE. For an empty literal a declared map type wins over [], while "let n: int = []" still
// becomes a list. A bare return gives back 0. The words fill and bind have their own phrase with
// two arguments; fill with one is an ordinary call. Raw text is indented on its first line only.
const Case kCases[] = {
    {"let forms", R"(let xs = []
let mp = {}
let m2: map = []
let n: int = []
let a
let b: int = 1
var c = "x"
)",
     R"(MY NAME IS xs AS LIST
MY NAME IS mp AS MAP
MY NAME IS m2 AS MAP
MY NAME IS n AS LIST
MY NAME IS a
MY NAME IS b AS INTEGER SET TO 1
MY NAME IS c SET TO "x"
)"},
    {"signals and assignments", R"(signal s: int
secret signal k: str
signal c = 0
signal l = []
signal t: str = "a"
c = 5
d = 1
self = 2
p.x = 3
)",
     R"(REMEMBER s AS INTEGER
SECRET REMEMBER k AS TEXT
REMEMBER c AS 0
REMEMBER l AS LIST
REMEMBER t AS TEXT SET TO "a"
CHANGE c TO 5
SET d TO 1
SET SELF TO 2
SET p.x TO 3
)"},
    {"index assignment", R"(let m: map
let xs: list
m["k"] = "v"
xs[0] = "v"
)",
     R"(MY NAME IS m AS MAP
MY NAME IS xs AS LIST
PUT "k" TO "v" IN m
SET ITEM 0 OF xs TO "v"
)"},
    // The statement compilers cut PUT at its first TO and IN, SET ITEM at its
    // first OF and TO and ADD at its first TO: such parts go through a helper
    // variable.
    {"parts holding split words", R"(let m: map
let xs: list
m["k"] = xs.len()
xs[xs[0]] = "v"
xs.push(p.name())
m[m.has("a")] = 1
)",
     R"(MY NAME IS m AS MAP
MY NAME IS xs AS LIST
SET __v2_1 TO HOW MANY IN xs
PUT "k" TO __v2_1 IN m
SET __v2_2 TO ITEM 0 OF xs
SET ITEM __v2_2 OF xs TO "v"
SET __v2_3 TO ASK p TO name
ADD __v2_3 TO xs
SET __v2_4 TO HAS KEY "a" IN m
PUT __v2_4 TO 1 IN m
)"},
    {"compound assignment", R"(let a: int = 1
let name: str = ""
signal c = 0
signal t: str
a += 2
a -= b
name += "!"
c += 1
c -= 1
t += "x"
)",
     R"(MY NAME IS a AS INTEGER SET TO 1
MY NAME IS name AS TEXT SET TO ""
REMEMBER c AS 0
REMEMBER t AS TEXT
SET a TO ADD a AND 2
SET a TO a SUBTRACT b
SET name TO name AND "!"
INCREASE c BY 1
CHANGE c TO c SUBTRACT 1
CHANGE t TO t AND "x"
)"},
    {"statement calls", R"(let xs: list
print("hi")
xs.push(1)
q.refresh()
page.title("Hi")
page.style("body {}")
page.font("Inter", "inter.ttf")
bind.list(xs, "li")
fill(a)
fill(a, b)
bind(a, b)
paint()
layout()
f(1)
p.go()
)",
     R"(MY NAME IS xs AS LIST
SPEAK "hi"
ADD 1 TO xs
REFRESH QUERY q
NAME THE PAGE "Hi"
WEAR STYLE "body {}"
BRING FONT "Inter" FROM "inter.ttf"
BIND LIST xs AS "li"
ASK fill WITH a
FILL a WITH b
BIND a TO b
PAINT THE SCREEN
LAY OUT THE SCREEN
ASK f WITH 1
ASK p TO go
)"},
    {"if chain", R"(if a { print(1) } else if b { print(2) } else { print(3) }
)",
     R"(IF a DO
  SPEAK 1
ELSE
  IF b DO
    SPEAK 2
  ELSE
    SPEAK 3
  END IF
END IF
)"},
    {"loops, functions, returns", R"(let xs: list
while a { print(1) }
for v in xs { print(v) }
fn f(x: int, y) -> int { return x }
fn g() { return }
)",
     R"(MY NAME IS xs AS LIST
WHILE a DO
  SPEAK 1
END WHILE
FOR EACH v IN xs DO
  SPEAK v
END FOR EACH
THIS IS FUNCTION f WITH x AS INTEGER, y GIVES BACK INTEGER DO
  GIVE BACK x
END FUNCTION
THIS IS FUNCTION g DO
  GIVE BACK 0
END FUNCTION
)"},
    {"try and catch", R"(try { f() } catch (e) { print(e) }
try { f() }
try { f() } catch (e) { }
if a { try { f() } catch (x) { g() } }
)",
     R"(ATTEMPT DO
  ASK f
OTHERWISE WITH e DO
  SPEAK e
END ATTEMPT
ATTEMPT DO
  ASK f
END ATTEMPT
ATTEMPT DO
  ASK f
OTHERWISE WITH e DO
END ATTEMPT
IF a DO
  ATTEMPT DO
    ASK f
  OTHERWISE WITH x DO
    ASK g
  END ATTEMPT
END IF
)"},
    {"struct", R"(struct Dog : Animal {
  age: int = 3
  tags = []
  name: str
  init(n: str) { self.name = n }
  private fn bark(times: int) -> str { return self.name + "!" }
  fn tick() { super.tick() }
}
)",
     R"(BLUEPRINT Dog FOLLOWS Animal DO
  HAS age AS INTEGER SET TO 3
  HAS tags AS LIST
  HAS name AS TEXT
  WHEN BORN WITH n AS TEXT DO
    SET SELF.name TO n
  END BORN
  PRIVATE METHOD bark WITH times AS INTEGER GIVES BACK TEXT DO
    GIVE BACK SELF.name AND "!"
  END METHOD
  METHOD tick DO
    CALL PARENT tick
  END METHOD
END BLUEPRINT
)"},
    {"reactive", R"(signal n = 0
derived twice = n * 2
effect on n { print(twice) }
effect background on n { }
effect weak on n { }
batch { n = 1 }
watch w from items where "done = 0" for current_user
watch v from "todos" as "SELECT 1"
watch u for current_user
push watch feed on posts every 500 ms
push watch all
)",
     R"(REMEMBER n AS 0
THE twice IS MULTIPLY n AND 2
WHEN REACTIVE n CHANGES DO
  SPEAK twice
END WHEN REACTIVE
WHEN BACKGROUND REACTIVE n CHANGES DO
END WHEN REACTIVE
WHEN REACTIVE WEAK n CHANGES DO
END WHEN REACTIVE
BEGIN REACTIVE BATCH
  CHANGE n TO 1
END REACTIVE BATCH
WATCH w FROM items WHERE "done = 0" FOR CURRENT USER
WATCH v FROM "todos" AS "SELECT 1"
WATCH u FOR CURRENT USER
PUSH WATCH feed ON posts EVERY 500 MILLISECONDS
PUSH WATCH all
)"},
    {"the rest", R"(import std/files
import "lib/a.qb"
test "adds" { assert 1 == 1 }
arena { throw "bad" }
require login on Admin with token
raw "SERVE ROUTES ON 8080"
raw """LINE ONE
LINE TWO"""
if a { raw """X
Y""" }
)",
     R"(IMPORT std/files
IMPORT "lib/a.qb"
TEST "adds" DO
  MAKE SURE 1 EQUALS 1
END TEST
IN ARENA DO
  GIVE UP WITH "bad"
END ARENA
REQUIRE LOGIN ON Admin WITH token
SERVE ROUTES ON 8080
LINE ONE
LINE TWO
IF a DO
  X
Y
END IF
)"},
    {"empty literal assigned to a name", R"(let xs: list = []
xs = []
ys = {}
)",
     R"(MY NAME IS xs AS LIST
MY NAME IS xs AS LIST
MY NAME IS ys AS MAP
)"},
    {"scopes", R"(if a { let n: int = 1 }
for v in xs { let s: str = "" }
)",
     // Names declared in a block are gone after it: n + 1 would fail, but a
     // top-level let stays for the rest of the program.
     "IF a DO\n  MY NAME IS n AS INTEGER SET TO 1\nEND IF\n"
     "FOR EACH v IN xs DO\n  MY NAME IS s AS TEXT SET TO \"\"\nEND FOR EACH\n"},
};

// The name goes into both failure messages, since a whole expected program is hard to recognise in
// the output.
TEST(LowerStmt, Lines) {
  for (const Case &c : kCases) {
    auto r = quib2::lowerSource(c.source, {});
    EXPECT_TRUE(r.ok) << c.name << ": " << r.error << " (line " << r.line << ")";
    EXPECT_EQ(r.text, c.text) << c.name;
  }
}

// Here the line is that of the failing statement or member, which may lie deep inside a block.
struct ErrorCase {
  const char *source;
  const char *message;
  uint32_t line;
};

const ErrorCase kErrors[] = {
    {"for i in 0 .. 10 { }", "range `for` is not supported yet — use `while`", 1},
    {"f() = 1", "unsupported assignment target", 1},
    {"ys[0] = 1", "indexed assignment needs a list or map receiver", 1},
    {"ys[0] = [1]", "non-empty list/map literals are not supported yet — build them with push/index", 1},
    {"x.y += 1", "compound assignment needs a plain variable on the left", 1},
    {"let a: int\na *= 2", "only '+=' and '-=' are supported", 2},
    {"let a: int\na /= [1]", "non-empty list/map literals are not supported yet — build them with push/index", 2},
    {"u += 1", "I don't know 'u' yet — declare it with `let u = …` (or `var`, or `let u: int = …`)", 1},
    {"print(1, 2)", "print() takes exactly one argument", 1},
    {"print()", "print() takes exactly one argument", 1},
    {"effect { }", "`effect` needs the cell it reacts to: `effect on <cell> { … }`", 1},
    {"signal z", "`signal` needs a type or a value: `signal x: int` or `signal x = 0`", 1},
    {"while a {\n  if b {\n    break\n  }\n}", "'break' has no Build-mode equivalent yet", 3},
    {"let a = 1\nlet b = 2\nlet c = ys[0]\nlet d = 4", "I don't know 'ys' yet — declare it with `let ys = …` (or `var`, or `let ys: int = …`)", 3},
    {"fn f() {\n  let x = 1\n  print(1, 2)\n}", "print() takes exactly one argument", 3},
    {"let not = 1", "'not' is a word of the conversational language and would change meaning after lowering — rename it", 1},
    {"fn f(a: int,\n the: str) { }", "'the' is a word of the conversational language and would change meaning after lowering — rename it", 1},
    {"\nfor item in xs { }", "'item' is a word of the conversational language and would change meaning after lowering — rename it", 2},
    {"struct S {\n  and: int\n}", "'and' is a word of the conversational language and would change meaning after lowering — rename it", 2},
    {"p.x = []", "an empty list or map literal has no value here — put it in a variable first (`let xs: list = []`)", 1},
    {"fn f() {\n  return {}\n}", "an empty list or map literal has no value here — put it in a variable first (`let xs: list = []`)", 2},
    {"for v in [] { }", "an empty list or map literal has no value here — put it in a variable first (`let xs: list = []`)", 1},
    {"signal s = 0\ns = []", "an empty list or map literal has no value here — put it in a variable first (`let xs: list = []`)", 2},
    {"IS = 3", "'IS' is a word of the conversational language and would change meaning after lowering — rename it", 1},
};

TEST(LowerStmt, Refusals) {
  for (const ErrorCase &c : kErrors) {
    auto r = quib2::lowerSource(c.source, {});
    EXPECT_FALSE(r.ok) << c.source;
    // A refusal leaves no partial output, even when earlier statements lowered well, as in the
    // case with four lets where only the third fails.
    EXPECT_EQ(r.text, "") << c.source;
    EXPECT_EQ(r.error, c.message) << c.source;
    EXPECT_EQ(r.line, c.line) << c.source;
  }
}

TEST(LowerStmt, MembersOnlyInsideStructs) {
  // The trees are built by hand and passed to lower(), which skips the parser, so the checks made
  // by the lowering itself are reached.
  quib2::Program prog;
  quib2::St field;
  field.kind = quib2::StKind::Field;
  field.name = "x";
  field.line = 4;
  prog.body.push_back(field);
  // A field at the top level is no statement; the error must carry the line set on the node, 4.
  auto r = quib2::lower(prog, {});
  EXPECT_EQ(r.error, "unsupported statement in v2 lowering");
  EXPECT_EQ(r.line, 4u);

  quib2::Program bad;
  quib2::St st;
  st.kind = quib2::StKind::Struct;
  st.name = "S";
  st.line = 1;
  quib2::St let;
  let.kind = quib2::StKind::Let;
  let.name = "y";
  let.line = 2;
  st.body.push_back(let);
  bad.body.push_back(st);
  r = quib2::lower(bad, {});
  EXPECT_EQ(r.error, "unsupported struct member");
  EXPECT_EQ(r.line, 2u);
}

TEST(LowerStmt, MarkerLines) {
  quib2::LowerOptions opts;
  // The quote in the path has to come out escaped in the marker, or it would end the quoted path
  // early.
  opts.file = "dir/a\"b.qb";
  opts.markers = true;
  auto r = quib2::lowerSource("\n\nlet a = 1; let b = 2\nif a {\n  print(a)\n}\n", opts);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.text,
            "// @quib-file \"dir/a\\\"b.qb\" 3\nMY NAME IS a SET TO 1\n"
            "// @quib-file \"dir/a\\\"b.qb\" 3\nMY NAME IS b SET TO 2\n"
            "// @quib-file \"dir/a\\\"b.qb\" 4\nIF a DO\n"
            "// @quib-file \"dir/a\\\"b.qb\" 5\n  SPEAK a\nEND IF\n");
  // A helper line is followed by the statement's marker again, so the
  // statement keeps its own line.
  r = quib2::lowerSource("let m: map\nm[\"k\"] = m.has(\"j\")\n", opts);
  ASSERT_TRUE(r.ok) << r.error;
  // The number 2 appears twice, once for the helper line and once for PUT, as both come from the
  // second source line.
  EXPECT_EQ(r.text,
            "// @quib-file \"dir/a\\\"b.qb\" 1\nMY NAME IS m AS MAP\n"
            "// @quib-file \"dir/a\\\"b.qb\" 2\nSET __v2_1 TO HAS KEY \"j\" IN m\n"
            "// @quib-file \"dir/a\\\"b.qb\" 2\nPUT \"k\" TO __v2_1 IN m\n");
  // Members get markers too; off, or without a path, there are none.
  r = quib2::lowerSource("struct S {\n  x: int\n}\n", opts);
  EXPECT_EQ(r.text,
            "// @quib-file \"dir/a\\\"b.qb\" 1\nBLUEPRINT S DO\n"
            "// @quib-file \"dir/a\\\"b.qb\" 2\n  HAS x AS INTEGER\nEND BLUEPRINT\n");
  // Each condition is tried alone: first an empty path with markers still on, then a path with
  // markers off. Either one is enough to drop the marker lines.
  opts.file = "";
  EXPECT_EQ(quib2::lowerSource("let a = 1\n", opts).text, "MY NAME IS a SET TO 1\n");
  opts.file = "x.qb";
  opts.markers = false;
  EXPECT_EQ(quib2::lowerSource("let a = 1\n", opts).text, "MY NAME IS a SET TO 1\n");
}

TEST(LowerStmt, FieldIsVisibleToMethodsNotAfterStruct) {
  // The method has no n of its own, so only the field's type, str, can settle '+' as a join.
  auto inside = quib2::lowerSource("struct S {\n  n: str\n  fn f() { print(n + 1) }\n}\n", {});
  ASSERT_TRUE(inside.ok) << inside.error;
  EXPECT_NE(inside.text.find("SPEAK n AND 1"), std::string::npos);
  auto after = quib2::lowerSource("struct S {\n  n: str\n}\nprint(n + 1)\n", {});
  EXPECT_FALSE(after.ok);
  EXPECT_EQ(after.line, 4u);
}

// self.x takes the type of the struct's field x, not of a local named x.
TEST(LowerStmt, SelfFieldTypes) {
  // The parameter n is str while the field n is int, so the two give different phrases for "self.n
  // + 1": ADD if the field's type is used, AND if the parameter's is.
  auto r = quib2::lowerSource(
      "struct C {\n  n: int = 0\n  s: str\n  items: list = []\n"
      "  fn f(n: str) { self.n = self.n + 1; print(self.s + 1); print(self.items[0]) }\n}\n",
      {});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_NE(r.text.find("SET SELF.n TO ADD SELF.n AND 1\n"), std::string::npos) << r.text;
  EXPECT_NE(r.text.find("SPEAK SELF.s AND 1\n"), std::string::npos) << r.text;
  // Without the field's list type the index would be refused, as the lowering must know a list
  // from a map to choose the phrase.
  EXPECT_NE(r.text.find("SPEAK ITEM 0 OF SELF.items\n"), std::string::npos) << r.text;
  // Outside a struct, or for another receiver, a member stays unknown.
  EXPECT_FALSE(quib2::lowerSource("let p = 1\nprint(p.n + 1)\n", {}).ok);
  // The struct does have an int field n, but only self reaches it; the same member name on other
  // must not borrow that type.
  EXPECT_FALSE(
      quib2::lowerSource("struct C {\n  n: int = 0\n  fn f() { print(other.n + 1) }\n}\n", {}).ok);
}

TEST(LowerStmt, ValueIsLoweredBeforePlace) {
  // Both sides are wrong here: ys is undeclared and the list is not empty. The message about the
  // literal shows that the value was looked at first; the place would have given the one about a
  // list or map receiver.
  auto r = quib2::lowerSource("ys[0] = [1]\n", {});
  EXPECT_EQ(r.error, "non-empty list/map literals are not supported yet — build them with push/index");
}

// Trees built by hand (no parser limit) are bounded by the lowering itself.
TEST(LowerStmt, NestingLimit) {
  quib2::St leaf;
  // A break is refused too, with another message, so the test would notice if the lowering got all
  // the way down to it.
  leaf.kind = quib2::StKind::Break;
  leaf.line = 1000;
  quib2::St cur = leaf;
  for (int i = 999; i >= 1; i--) {
    quib2::St wrap;
    wrap.kind = quib2::StKind::Batch;
    wrap.line = static_cast<uint32_t>(i);
    // Moved and not copied, or each turn would copy the whole tree built so far. The line after it
    // gives cur a new value before it is used again.
    wrap.body.push_back(std::move(cur));
    cur = std::move(wrap);
  }
  quib2::Program prog;
  prog.body.push_back(std::move(cur));
  auto r = quib2::lower(prog, {});
  EXPECT_EQ(r.error, "nesting is too deep — more than 256 levels of blocks, brackets or operators");
  EXPECT_EQ(r.line, 257u);

  quib2::Ex e;
  e.kind = quib2::ExKind::Int;
  e.text = "1";
  e.line = 7;
  for (int i = 0; i < 1000; i++) {
    quib2::Ex u;
    u.kind = quib2::ExKind::Unary;
    u.text = "-";
    u.line = 7;
    u.kids.push_back(std::move(e));
    e = std::move(u);
  }
  // A long "+" chain is one level: its types are worked out along the chain
  // and it lowers to one flat phrase. A chain of "*" nests its phrases, and
  // the lowering refuses it at the limit.
  quib2::Ex sum;
  sum.kind = quib2::ExKind::Int;
  sum.text = "1";
  sum.line = 7;
  for (int i = 0; i < 5000; i++) {
    quib2::Ex plus;
    plus.kind = quib2::ExKind::Binary;
    plus.text = "+";
    plus.line = 7;
    // The sum so far becomes the left operand, so the tree grows down its left side, as the parser
    // would build a row of additions read from left to right.
    plus.kids.push_back(std::move(sum));
    // Adds a plain 1 as the right operand. In the first turn the left side is the 1 itself,
    // without kids, and is copied; later it is a '+', whose last kid is a 1. This must come after
    // the push above, since sum has been moved from and its content is now in kids[0].
    plus.kids.push_back(plus.kids[0].kids.empty() ? plus.kids[0] : plus.kids[0].kids.back());
    sum = std::move(plus);
  }
  quib2::St chain;
  chain.kind = quib2::StKind::Return;
  chain.expr = std::move(sum);
  chain.line = 7;
  quib2::Program longChain;
  longChain.body.push_back(std::move(chain));
  // A copy taken before the operators are changed, so both chains have the same shape and depth
  // and differ in the operator alone.
  quib2::Program timesChain = longChain;
  r = quib2::lower(longChain, {});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_NE(r.text.find("ADD 1 AND 1 ADD 1 ADD 1"), std::string::npos);
  // No bracket at all in 5000 additions: the phrase stays flat.
  EXPECT_EQ(r.text.find('('), std::string::npos);
  // Walks from the root down the left operands and turns each '+' into '*', stopping at the Int at
  // the bottom. The right operands are leaves and need no visit.
  for (quib2::Ex *n = &timesChain.body[0].expr; n->kind == quib2::ExKind::Binary; n = &n->kids[0]) n->text = "*";
  r = quib2::lower(timesChain, {});
  EXPECT_EQ(r.error, "nesting is too deep — more than 256 levels of blocks, brackets or operators");

  quib2::St print;
  // A return statement, whatever the variable is called; it only carries the chain of minus signs
  // into the lowering.
  print.kind = quib2::StKind::Return;
  print.expr = std::move(e);
  print.line = 7;
  quib2::Program deep;
  deep.body.push_back(std::move(print));
  r = quib2::lower(deep, {});
  EXPECT_EQ(r.error, "nesting is too deep — more than 256 levels of blocks, brackets or operators");
  EXPECT_EQ(r.line, 7u);
}

}  // namespace

namespace {

// Only a hand-built tree can carry an operator the parser never makes.
TEST(LowerStmt, UnknownOperator) {
  quib2::Ex one;
  one.kind = quib2::ExKind::Int;
  one.text = "1";
  one.line = 3;
  quib2::Ex op;
  op.kind = quib2::ExKind::Binary;
  op.text = "^";
  op.line = 3;
  // The list copies the node, so the two operands are separate but equal.
  op.kids = {one, one};
  quib2::St ret;
  ret.kind = quib2::StKind::Return;
  ret.expr = op;
  ret.line = 3;
  quib2::Program prog;
  prog.body.push_back(ret);
  auto r = quib2::lower(prog, {});
  // The operands are plain integers that lower without trouble, which leaves the operator as the
  // only cause; the message quotes it as it stands in the node.
  EXPECT_EQ(r.error, "unsupported operator '^'");
  EXPECT_EQ(r.line, 3u);
}

}  // namespace
