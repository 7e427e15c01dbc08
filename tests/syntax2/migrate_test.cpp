// Migration of conversational programs to syntax v2: the phrase rewriting,
// the statement mapping, the lines kept as text and the blueprints, each as a
// table of exact results; every migrated text must parse as syntax v2.
#include <gtest/gtest.h>

#include <string>

#include "quib2/lower.h"
#include "quib2/migrate.h"
#include "quib2_migrate_state.h"

namespace {

using namespace quib2::mig;

struct Case {
  const char *in;
  const char *out;
};

TEST(MigrateExpr, PhraseRewriting) {
  const Case cases[] = {
      {"", ""},
      {"   x  ", "x"},
      {"(a ADD b) MULTIPLIED BY c", "(a + b) * c"},
      {"a SUBTRACT (b SUBTRACT i)", "a - (b - i)"},
      {"(x)", "(x)"},
      {"(a) ADD (b)", "(a) + (b)"},
      {"NOT (a EQUALS b)", "!(a == b)"},
      {"ADD 1 AND 2", "1 + 2"},
      {"x ADD 1", "x + 1"},
      {"SUBTRACT 1 FROM total", "total - 1"},
      {"total SUBTRACT 1", "total - 1"},
      {"ADD a", "ADD a"},
      {"x IS GREATER THAN OR EQUAL TO 3", "x >= 3"},
      {"a OR b", "a || b"},
      {"a MOD b", "a % b"},
      {"a IS NOT b", "a != b"},
      {"a IS EQUAL TO b", "a == b"},
      {"a EQUALS b ADD c", "a == b + c"},
      {"HOW MANY IN items", "items.len()"},
      {"ITEM 2 OF items", "items[2]"},
      {"LAST OF items", "items.last()"},
      {"GET key FROM m", "m[key]"},
      {"HAS KEY key IN m", "m.has(key)"},
      {"ASK now", "now()"},
      {"ASK counter TO bump WITH 2, 3", "counter.bump(2, 3)"},
      {"ASK counter TO reset", "counter.reset()"},
      {"greet WITH a, \"b, c\"", "greet(a, \"b, c\")"},
      {"NEW Point WITH 1, 2", "Point(1, 2)"},
      {"NEW Point", "Point()"},
      {"\"x AND y\"", "\"x AND y\""},
      // AND joins texts: an empty text in front unless a side is one.
      {"a AND b", "\"\" + a + b"},
      {"a AND \" \" AND b", "a + (\" \" + b)"},
      {"f(a AND b)", "f(a AND b)"},
      {"the current user", "current_user"},
      {"THE CLOCK", "clock"},
      {"THE SCHEDULER TICK", "scheduler_count"},
      {"THE TOTAL", "THE TOTAL"},
      {"SELF.name", "self.name"},
      {"x_SELF.y", "x_self.y"},
      {"MYSELF.y", "MYSELF.y"},
      {"-5", "-5"},
      {"3.25", "3.25"},
      // A mid-phrase ASK takes the rest of the phrase as its arguments.
      {"ASK fact WITH n SUBTRACT 1", "fact(n - 1)"},
  };
  for (const Case &c : cases) EXPECT_EQ(rewriteExpr(c.in), c.out) << c.in;
}

TEST(MigrateExpr, TextHelpers) {
  EXPECT_EQ(findTopCI("XHOW MANY IN y", "HOW MANY IN "), kNotFound);
  EXPECT_EQ(findTopCI("f(a TO b) TO c", " TO "), 9u);
  EXPECT_EQ(findTopCI("\"a\\", " TO "), kNotFound);
  EXPECT_EQ(splitTopComma(""), std::vector<std::string>{""});
  EXPECT_EQ(splitTopComma("a, (b, c), \"d,e\""), (std::vector<std::string>{"a", "(b, c)", "\"d,e\""}));
  EXPECT_EQ(splitTopComma("a,"), (std::vector<std::string>{"a", ""}));
  EXPECT_EQ(emitParams(parseParams("a AS NUMBER, b, p AS Point")), "(a: float, b, p: Point)");
  EXPECT_EQ(emitParams(parseParams("")), "()");
  EXPECT_EQ(v2Type("  number "), "float");
  EXPECT_EQ(v2Type("BLUEPRINT"), "BLUEPRINT");
  EXPECT_TRUE(isV1TypeWord("blueprint"));
  EXPECT_EQ(baseAssignName("point.x"), "point");
  EXPECT_EQ(baseAssignName("self.total"), "");
}

// The tree path: the conversational parser builds these phrases as trees.
TEST(MigrateExpr, TreesKeepTheirGrouping) {
  const Case cases[] = {
      {"MY NAME IS n SET TO 1\nSAY \"n=\" AND n ADD 1", "let n = 1\nprint(\"n=\" + (n + 1))\n"},
      {"MY NAME IS x SET TO 1\nSAY x IS LESS THAN 3 AND \"!\"", "let x = 1\nprint((x < 3) + \"!\")\n"},
      {"SAY a SUBTRACT b SUBTRACT c", "print(a - b - c)\n"},
      // AND joins as text, numbers too: 57, where '+' would give 12.
      {"SAY 5 AND 7", "print(\"\" + 5 + 7)\n"},
      {"MY NAME IS n SET TO 2\nSAY n ADD 1 AND n AND n", "let n = 2\nprint(\"\" + (n + 1) + n + n)\n"},
      {"SAY 2 MULTIPLIED BY (3 ADD 4)", "print(2 * (3 + 4))\n"},
      {"SAY \"tab\\there \\\"q\\\" \\\\\"", "print(\"tab\\there \\\"q\\\" \\\\\")\n"},
  };
  for (const Case &c : cases) {
    quib2::MigrateResult r = quib2::migrateSource(c.in);
    EXPECT_EQ(r.text, c.out) << c.in;
    EXPECT_TRUE(parsesAsV2(r.text)) << r.text;
  }
}

struct ProgramCase {
  const char *in;
  const char *out;
  int todo;
};

void expectMigrates(const ProgramCase *cases, size_t n) {
  for (size_t i = 0; i < n; i++) {
    const ProgramCase &c = cases[i];
    quib2::MigrateResult r = quib2::migrateSource(c.in);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.text, c.out) << c.in;
    EXPECT_EQ(r.todoCount, c.todo) << c.in;
    EXPECT_TRUE(parsesAsV2(r.text)) << c.in << "\n--\n" << r.text;
    quib2::LowerResult lowered = quib2::lowerSource(r.text, {});
    EXPECT_TRUE(lowered.ok) << c.in << "\n--\n" << r.text << "\n-- line " << lowered.line << ": " << lowered.error;
  }
}

std::string renamed(const char *from, const char *to) {
  return std::string("// migrate: renamed '") + from + "' to '" + to +
         "' (a word of the conversational language is no syntax v2 name)\n";
}

// Every line written lowers as syntax v2: a name that is a conversational
// word is renamed where all its uses follow; any other statement that would
// not lower is kept as text and counted.
TEST(MigrateLowers, NothingCleanFailsToLower) {
  const std::string loop = renamed("item", "item_") +
                           "var items: list = []\nitems.push(1)\nfor item_ in items {\n  print(item_)\n}\n";
  const std::string names = renamed("get", "get_") + renamed("how", "how_") + renamed("new", "new_") +
                            renamed("yes", "yes_") +
                            "let get_ = 1\nlet new_ = get_ + 1\nfn how_(yes_) {\n  return yes_\n}\nprint(how_(new_))\n";
  const ProgramCase cases[] = {
      {"MY NAME IS items AS LIST\nADD 1 TO items\nFOR EACH item IN items DO\nSAY item\nEND FOR", loop.c_str(), 0},
      {"MY NAME IS get SET TO 1\nSET new TO get ADD 1\nTHIS IS FUNCTION how WITH yes DO\nGIVE BACK yes\nEND FUNCTION\n"
       "SAY ASK how WITH new",
       names.c_str(), 0},
      // A name that conversational text kept in the program may mention
      // keeps its name; its statements stay conversational too.
      {"MY NAME IS item SET TO 1\nSAY item\nWHEN x IS 1 DO\nSAY item\nEND WHEN",
       "raw \"MY NAME IS item SET TO 1\"\nraw \"SAY item\"\nraw \"\"\"WHEN x IS 1 DO\n  SAY item\nEND WHEN\"\"\"\n", 3},
      // A field keeps its name (other blueprints and instances use it).
      {"BLUEPRINT B\nHAS item AS NUMBER\nEND BLUEPRINT", "struct B {\n}\nraw \"HAS item AS NUMBER\"\n", 1},
      // Declared inside the IF only: its use after the IF has no type.
      {"MY NAME IS x SET TO 3\nIF x IS GREATER THAN 1 DO\nSET y TO 2\nEND IF\nSAY y ADD 1",
       "let x = 3\nif x > 1 {\n  let y = 2\n}\nraw \"SAY y ADD 1\"\n", 1},
      {"MY NAME IS a SET TO TRUE\nIF a OR FALSE DO\nSAY 1\nEND IF",
       "let a = true\nraw \"\"\"IF a OR FALSE DO\n  SAY 1\nEND IF\"\"\"\n", 1},
      {"MY NAME IS xs AS LIST\nSAY LAST OF xs", "var xs: list = []\nraw \"SAY LAST OF xs\"\n", 1},
      // Many such statements: found a round at a time, all of them.
      {"SAY 1 MOD 2\nSAY 2 OR 3\nSAY 3 MOD 2\nSAY LAST OF xs\nSAY 5 MOD 2\nSAY 6 MOD 2\nSAY 7\nSAY 8 MOD 2",
       "raw \"SAY 1 MOD 2\"\nraw \"SAY 2 OR 3\"\nraw \"SAY 3 MOD 2\"\nraw \"SAY LAST OF xs\"\nraw \"SAY 5 MOD 2\"\n"
       "raw \"SAY 6 MOD 2\"\nprint(7)\nraw \"SAY 8 MOD 2\"\n",
       7},
      // A block rebuilt from its lines goes to text with its END line.
      {"FOR EACH n IN a MOD b DO\nSAY n\nEND FOR", "raw \"FOR EACH n IN a MOD b DO\"\nprint(n)\nraw \"END FOR\"\n", 2},
  };
  expectMigrates(cases, sizeof cases / sizeof cases[0]);
}

TEST(MigrateStmt, Statements) {
  const ProgramCase cases[] = {
      {"", "", 0},
      {"\n// only a comment\n", "// only a comment\n", 0},
      {"IMPORT std/math", "import std/math\n", 0},
      {"MY NAME IS x SET TO 1\nSAY x", "let x = 1\nprint(x)\n", 0},
      {"MY NAME IS x SET TO 1\nCHANGE x TO 2", "var x = 1\nraw \"CHANGE x TO 2\"\n", 1},
      {"MY NAME IS x SET TO 1\nINCREASE x BY 2", "var x = 1\nx += 2\n", 0},
      {"MY NAME IS xs AS LIST\nMY NAME IS m AS MAP\nMY NAME IS n AS NUMBER",
       "var xs: list = []\nvar m: map = {}\nvar n: float\n", 0},
      {"SET a TO 1\nSET a TO 2\nSET b TO 3", "var a = 1\na = 2\nlet b = 3\n", 0},
      {"SET p.x TO 1", "p.x = 1\n", 0},
      {"SET p TO NEW Point\nSET THE x TO 1", "raw \"SET p TO NEW Point\"\nraw \"SET THE x TO 1\"\n", 2},
      {"MY NAME IS xs AS LIST\nSET ITEM 2 OF xs TO 5", "var xs: list = []\nxs[2] = 5\n", 0},
      {"REMEMBER n SET TO 0\nCHANGE n TO n ADD 1", "signal n = 0\nn = n + 1\n", 0},
      {"SECRET REMEMBER t AS TEXT", "secret signal t: str\n", 0},
      {"REMEMBER xs AS LIST", "signal xs: list = []\n", 0},
      {"IF x IS GREATER THAN 1 DO\nSAY 1\nOTHERWISE\nSAY 2\nEND IF",
       "if x > 1 {\n  print(1)\n} else {\n  print(2)\n}\n", 0},
      {"MY NAME IS n SET TO 0\nWHILE n IS LESS THAN 3 DO\nINCREASE n BY 1\nEND WHILE",
       "var n = 0\nwhile n < 3 {\n  n += 1\n}\n", 0},
      {"MAKE SURE 1 EQUALS 1", "assert 1 == 1\n", 0},
      // MAKE SURE splits at its comparison before an ASK takes arguments.
      {"MAKE SURE ASK area WITH 1, 2 EQUALS 2", "assert area(1, 2) == 2\n", 0},
      {"MAKE SURE ASK f WITH a IS EQUAL TO ASK g WITH b", "assert f(a) == g(b)\n", 0},
      // A comparison that parses is kept whole: an EQUALS in a group or a quote
      // is no place to split.
      {"MAKE SURE (a EQUALS b) EQUALS c", "assert (a == b) == c\n", 0},
      {"MAKE SURE \"a EQUALS b\" EQUALS t", "assert \"a EQUALS b\" == t\n", 0},
      {"ADD 3 TO xs", "xs.push(3)\n", 0},
      {"FUNCTION plus WITH a AS NUMBER, b AS NUMBER GIVES BACK NUMBER DO\nGIVE BACK a ADD b\nEND FUNCTION",
       "fn plus(a: float, b: float) -> float {\n  return a + b\n}\n", 0},
      {"WHEN REACTIVE n CHANGES DO\nSAY n\nEND WHEN REACTIVE", "effect on n {\n  print(n)\n}\n", 0},
      {"WHEN BACKGROUND REACTIVE n CHANGES DO\nSAY n\nEND WHEN REACTIVE",
       "effect background on n {\n  print(n)\n}\n", 0},
      // The keywords decide the modifier, never the cell's name.
      {"WHEN REACTIVE weakness CHANGES DO\nSAY 1\nEND WHEN REACTIVE", "effect on weakness {\n  print(1)\n}\n", 0},
      {"WHEN REACTIVE background CHANGES DO\nSAY 1\nEND WHEN REACTIVE", "effect on background {\n  print(1)\n}\n",
       0},
      {"WHEN WEAK REACTIVE background CHANGES DO\nSAY 1\nEND WHEN REACTIVE",
       "effect weak on background {\n  print(1)\n}\n", 0},
      {"WHEN REACTIVE WEAK weak CHANGES DO\nSAY 1\nEND WHEN REACTIVE", "effect weak on weak {\n  print(1)\n}\n", 0},
      {"WHEN x IS 1 DO\nSAY \"a\"\nEND WHEN", "raw \"\"\"WHEN x IS 1 DO\n  SAY \"a\"\nEND WHEN\"\"\"\n", 1},
      {"NAME THE PAGE \"Home\"", "page.title(\"Home\")\n", 0},
      {"WEAR STYLE \"\"\"body { margin: 0 }\"\"\"", "page.style(\"\"\"body { margin: 0 }\"\"\")\n", 0},
      {"MY NAME IS x SET TO 1\nBIND name TO x ADD 1\nBIND LIST items AS row",
       "let x = 1\nbind(name, x + 1)\nbind.list(items, row)\n", 0},
      {"SAY THE TOTAL", "raw \"SAY THE TOTAL\"\n", 1},
      // No syntax v2 form lowers: kept as text and counted.
      {"SAY 7 MOD 2", "raw \"SAY 7 MOD 2\"\n", 1},
      // A bare GIVE BACK, SEND BACK or HAND BACK returns nothing.
      {"FUNCTION f DO\nGIVE BACK\nEND FUNCTION", "fn f() {\n  return\n}\n", 0},
      // A name a function declares ends with it; one declared before it stays.
      {"MY NAME IS y SET TO 1\nFUNCTION f DO\nMY NAME IS x SET TO 1\nSAY x\nEND FUNCTION\nMY NAME IS x SET TO 2\n"
       "MY NAME IS y SET TO 3",
       "var y = 1\nfn f() {\n  var x = 1\n  print(x)\n}\nvar x = 2\ny = 3\n", 0},
      {"FUNCTION f DO\nIF x DO\nsend back\nEND IF\nHAND BACK\nEND FUNCTION",
       "fn f() {\n  if x {\n    return\n  }\n  return\n}\n", 0},
      // Comments and blank lines inside a block kept as text stay in it.
      {"WHEN x IS 1 DO\n// first\nSAY 1\n\nIF y DO\n// in if\nSAY 2\nOTHERWISE\n// else\nEND IF\n// last\nEND WHEN",
       "raw \"\"\"WHEN x IS 1 DO\n  // first\n  SAY 1\n\n  IF y DO\n    // in if\n    SAY 2\n  OTHERWISE\n    // else\n"
       "  END IF\n  // last\nEND WHEN\"\"\"\n",
       1},
      // Comments stay beside their statements.
      {"// head\nSAY 1\n\nIF x DO\nSAY 2\n// inside\nEND IF\n// tail",
       "// head\nprint(1)\n\nif x {\n  print(2)\n  // inside\n}\n// tail\n", 0},
  };
  expectMigrates(cases, sizeof cases / sizeof cases[0]);
}

TEST(MigrateRaw, LinesByKeyword) {
  const ProgramCase cases[] = {
      {"ATTEMPT DO\nSAY 1\nOTHERWISE WITH err DO\nSAY err\nEND ATTEMPT",
       "try {\n  print(1)\n} catch (err) {\n  print(err)\n}\n", 0},
      {"THE total IS price MULTIPLIED BY 2", "derived total = price * 2\n", 0},
      {"THE total IS price ADD 1", "raw \"THE total IS price ADD 1\"\n", 1},
      {"THE label IS IF a THEN b OTHERWISE c", "raw \"THE label IS IF a THEN b OTHERWISE c\"\n", 1},
      {"INCREASE self.count BY 1", "raw \"INCREASE self.count BY 1\"\n", 1},
      {"INCREASE count", "raw \"INCREASE count\"\n", 1},
      {"MY NAME IS m AS MAP\nPUT k TO v IN m", "var m: map = {}\nm[k] = v\n", 0},
      {"FOR EACH row IN rows DO\nSAY row\nEND FOR EACH", "for row in rows {\n  print(row)\n}\n", 0},
      {"TEST \"adds\" DO\nMAKE SURE 1 EQUALS 1\nEND TEST", "test \"adds\" {\n  assert 1 == 1\n}\n", 0},
      {"BEGIN REACTIVE BATCH\nSAY 1\nEND REACTIVE BATCH", "batch {\n  print(1)\n}\n", 0},
      {"GIVE UP WITH problem", "throw problem\n", 0},
      {"FILL box WITH items", "fill(box, items)\n", 0},
      {"END METHOD\nLET'S START\nDONE", "", 0},
      // A stray END is counted and keeps the indentation at zero.
      {"END ATTEMPT\nSAY 1", "raw \"END ATTEMPT\"\nprint(1)\n", 1},
      // A block left open is closed at the end, so the braces pair up.
      {"FOR EACH i IN xs DO\nSAY i", "for i in xs {\n  print(i)\n}\n", 0},
      {"REQUIRE LOGIN ON server", "require login on server\n", 0},
      {"REQUIRE LOGIN ON server WITH check", "require login on server with check\n", 0},
      {"REQUIRE LOGIN ON server WITH a ADD 1", "raw \"REQUIRE LOGIN ON server WITH a ADD 1\"\n", 1},
      // Forms whose syntax v2 text would not parse: counted, never invalid.
      {"ATTEMPT DO\nSAY 1\nOTHERWISE\nSAY 2\nEND ATTEMPT", "try {\n  print(1)\n  raw \"OTHERWISE\"\n  print(2)\n}\n", 1},
      {"GIVE UP", "raw \"GIVE UP\"\n", 1},
      {"BRING FONT Body FROM fonts/body.woff2", "page.font(Body, fonts/body.woff2)\n", 0},
      {"BRING FONT Body FROM https://x.org/b.woff2", "raw \"BRING FONT Body FROM https://x.org/b.woff2\"\n", 1},
      // A raw statement keeps running whatever its text holds; only a
      // comment block must not meet "*/".
      {"SAY \"again */: \" AND THE PROBLEM", "raw \"SAY \\\"again */: \\\" AND THE PROBLEM\"\n", 1},
      // Text that cannot end a comment early or break its raw statement.
      {"ZAP \"\"\" */ x", "// TODO(migrate):\n// ZAP \"\"\" */ x\n", 1},
      {"ZAP \"\"\" x", "/* TODO(migrate):\nZAP \"\"\" x\n*/\n", 1},
      {"ZAP \"q\" \\ x", "raw \"ZAP \\\"q\\\" \\\\ x\"\n", 1},
  };
  expectMigrates(cases, sizeof cases / sizeof cases[0]);
}

TEST(MigrateWatch, WatchLines) {
  const ProgramCase cases[] = {
      {"WATCH orders FROM db AS \"SELECT * FROM t\"", "watch orders from db as \"SELECT * FROM t\"\n", 0},
      {"WATCH orders FROM db WHERE \"done\"", "watch orders from db where \"done\"\n", 0},
      // Not valid syntax v2 (the query must be a string): counted, never invalid.
      {"WATCH orders FROM db WHERE done", "raw \"WATCH orders FROM db WHERE done\"\n", 1},
      {"WATCH orders FROM db FOR CURRENT USER", "watch orders from db for current_user\n", 0},
      // The predicate after FOR CURRENT USER is kept.
      {"WATCH orders FROM db FOR CURRENT USER WHERE \"done\"",
       "watch orders from db where \"done\" for current_user\n", 0},
      {"WATCH orders", "raw \"WATCH orders\"\n", 1},
      {"PUSH WATCH n ON req FOR 10 BEATS EVERY 250 MILLISECONDS", "push watch n on req for 10 beats every 250 ms\n", 0},
      {"PUSH WATCH n", "raw \"PUSH WATCH n\"\n", 1},
  };
  expectMigrates(cases, sizeof cases / sizeof cases[0]);
}

TEST(MigrateBlueprint, Members) {
  const ProgramCase cases[] = {
      {"BLUEPRINT Empty\nEND BLUEPRINT", "struct Empty {\n}\n", 0},
      // A comment before the END line stays, as before every other END.
      {"BLUEPRINT P\nHAS n AS NUMBER\n// more to come\nEND BLUEPRINT", "struct P {\n  n: float\n  // more to come\n}\n",
       0},
      {"BLUEPRINT P\nHAS name AS TEXT\nHAS PRIVATE token AS TEXT\nHAS count AS NUMBER SET TO 0\n"
       "HAS n SET TO 1\nHAS owner AS Person\nHAS items AS LIST\nEND BLUEPRINT",
       "struct P {\n  name: str\n  private token: str\n  count: float = 0\n  n = 1\n  owner: Person\n"
       "  items: list = []\n}\n",
       0},
      {"BLUEPRINT Dog EXTENDS Animal\nWHEN BORN WITH name AS TEXT DO\nSET self.name TO name\nEND BORN\n"
       "METHOD greet WITH who AS TEXT GIVES BACK TEXT DO\nCALL PARENT greet WITH who\nGIVE BACK who\n"
       "END METHOD\nSECRET METHOD code DO\nEND METHOD\nEND BLUEPRINT",
       "struct Dog : Animal {\n  init(name: str) {\n    self.name = name\n  }\n"
       "  fn greet(who: str) -> str {\n    super.greet(who)\n    return who\n  }\n"
       "  private fn code() {\n  }\n}\n",
       0},
      // What a struct body cannot hold stands after it, counted.
      {"BLUEPRINT B\nHAS n\nSAY 1\nEND METHOD\nEND BLUEPRINT",
       "struct B {\n}\nraw \"HAS n\"\nraw \"SAY 1\"\nraw \"END METHOD\"\n", 3},
      {"BLUEPRINT B\nHAS n SET TO 1 AS x\n// about the if\nIF x DO\nSAY 1\nEND IF\nEND BLUEPRINT",
       "struct B {\n  // about the if\n}\nraw \"HAS n SET TO 1 AS x\"\nraw \"\"\"IF x DO\n  SAY 1\nEND IF\"\"\"\n", 2},
      // A HAS line under a block of a method (written, or passed through raw)
      // is no field of the struct.
      {"BLUEPRINT B\nMETHOD m DO\nFOR EACH f IN a IN b\nHAS n AS NUMBER\nEND FOR\nEND METHOD\nEND BLUEPRINT",
       "struct B {\n  fn m() {\n    raw \"FOR EACH f IN a IN b\"\n    raw \"HAS n AS NUMBER\"\n    raw \"END FOR\"\n  }\n}\n", 3},
  };
  expectMigrates(cases, sizeof cases / sizeof cases[0]);
}

}  // namespace
