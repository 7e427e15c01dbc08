// Blocks, loops, attempts and tests.
#include "stmt_fixture.h"

namespace stmttest {
namespace {

void check(const std::vector<Scenario>& scenarios) { checkScenarios(scenarios); }

// END ARENA of `mark` keeping the given statements' variables past the reset.
std::string keeping(const std::string& mark, const std::string& keeps) {
  return "    {\n      QuibKeep _quib_k;\n      quib_keep_begin(&_quib_k, arena, " + mark + ");\n      do {\n" + keeps +
         "      } while (quib_keep_next(&_quib_k));\n    }\n";
}

// The fixture's parameters that hold arena memory: a JSON value, a map, an
// object, a text and a list (numbers, flags and runtime handles need nothing).
const std::string kKeepParams =
    "        j = quib_keep_json(&_quib_k, j);\n"
    "        m = quib_keep_map(&_quib_k, m);\n"
    "        p = (Person *)quib_keep_object(&_quib_k, p, sizeof(Person), _quib_keep_Person);\n"
    "        s = quib_keep_text(&_quib_k, s);\n"
    "        xs = quib_keep_list(&_quib_k, xs);\n";

// A statement written over several C lines maps every one of them to its
// own source line (a loop's set-up is not credited to the lines below it,
// where a debugger would then place their breakpoints).
TEST(StmtBlocks, EveryCLineOfAStatementMapsToItsLine) {
  for (const char* line : {"FOR EACH name IN xs DO", "END FOR EACH"}) {
    Fixture fx;
    if (std::string(line) == "END FOR EACH") fx.run("FOR EACH name IN xs DO", 3);
    std::ostringstream out;
    stmt(fx.bc, line, 9, out, kPath);
    ASSERT_EQ(fx.bc.error, "") << line;
    std::string c = out.str(), mapping;
    size_t code = 0;
    for (size_t at = 0; at < c.size();) {
      size_t nl = c.find('\n', at);
      std::string text = c.substr(at, nl - at);
      at = nl + 1;
      if (text.rfind("#line", 0) == 0) {
        mapping = text;
        continue;
      }
      code++;
      EXPECT_EQ(mapping, "#line 9 \"prog.quib\"") << line << ": " << text << "\n" << c;
      mapping.clear();  // the next code line needs a directive of its own
    }
    EXPECT_GT(code, 1u) << line << " is written over several lines:\n" << c;
  }
}

TEST(StmtBlocks, ConditionsAndLoops) {
  check({
      {"if", {"IF ok", "SAY s", "END IF"}, "  if (ok) {\n  quib_speak_text(s);\n  }\n"},
      {"if do, endif", {"if x do", "ENDIF"}, "  if (x) {\n  }\n"},
      {"while", {"WHILE n DO", "END WHILE"}, "  while (n) {\n  }\n"},
      // An ELSE IF would drop its condition: it is refused by name.
      {"else if outside attempt", {"IF ok", "ELSE IF x", "END IF"}, "  if (ok) {\n  }\n",
       "ELSE IF is not supported — write ELSE on its own line, then IF … END IF inside it"},
      {"else  if, two blanks", {"IF ok", "ELSE  IF x DO", "END IF"}, "  if (ok) {\n  }\n",
       "ELSE IF is not supported — write ELSE on its own line, then IF … END IF inside it"},
      // A statement after the else word would be compiled as nothing: refused.
      // (The front end splits "OTHERWISE SAY s"; these forms still get here.)
      {"statement after otherwise", {"IF ok", "OTHERWISE, SAY s", "END IF"}, "  if (ok) {\n  }\n",
       "Nothing may follow OTHERWISE on its line — write OTHERWISE alone, then , SAY s on the next line"},
      {"statement after else do", {"IF ok", "ELSE DO SAY s", "END IF"}, "  if (ok) {\n  }\n",
       "Nothing may follow ELSE on its line — write ELSE alone, then SAY s on the next line"},
      {"else do, else with", {"IF ok", "ELSE DO", "END IF", "IF ok", "OTHERWISE WITH e", "END IF"},
       "  if (ok) {\n  } else {\n  }\n  if (ok) {\n  } else {\n  }\n"},
      {"if on text", {"IF s", "END IF"}, "  if (s) {\n  }\n",
       "IF needs a FLAG (or NUMBER/INTEGER) condition — got TEXT"},
      {"while on list", {"WHILE xs"}, "  while (xs) {\n", "WHILE needs a FLAG (or NUMBER/INTEGER) condition — got LIST"},
      {"for each",
       {"FOR EACH name IN xs DO", "SAY name", "END FOR EACH"},
       "  {\n"
       "    QuibList *_quib_fe_l1 = xs;\n"
       "    double _quib_fe_n1 = quib_list_len(_quib_fe_l1);\n"
       "    for (double _quib_fe_i1 = 0; _quib_fe_i1 < _quib_fe_n1; _quib_fe_i1 += 1) {\n"
       "      QuibText name = quib_list_get(_quib_fe_l1, _quib_fe_i1);\n"
       "  quib_speak_text(name);\n"
       "    }\n  }\n"},
      {"for each over text", {"FOR EACH c IN s"},
       "  {\n"
       "    QuibList *_quib_fe_l1 = s;\n"
       "    double _quib_fe_n1 = quib_list_len(_quib_fe_l1);\n"
       "    for (double _quib_fe_i1 = 0; _quib_fe_i1 < _quib_fe_n1; _quib_fe_i1 += 1) {\n"
       "      QuibText c = quib_list_get(_quib_fe_l1, _quib_fe_i1);\n",
       "FOR EACH … IN wants LIST but got TEXT"},
      {"for each without in", {"FOR EACH name"}, "", "FOR EACH needs: FOR EACH item IN list DO"},
      {"in quotes is no clause", {"FOR EACH w \" IN \""}, "", "FOR EACH needs: FOR EACH item IN list DO"},
      {"end for alone", {"END FOR"}, "", "END FOR without matching FOR EACH"},
      {"in arena",
       {"IN ARENA DO", "SAY s", "ENDARENA"},
       "  {\n    QuibArenaMark _quib_m0 = quib_arena_mark(arena);\n  quib_speak_text(s);\n" +
           keeping("_quib_m0", kKeepParams) + "  }\n"},
      {"end arena alone", {"END ARENA"}, "", "END ARENA without matching IN ARENA"},
  });
}

// Loop, arena and attempt names are numbered per compilation; nested blocks
// take the next numbers, and depth and variables follow the blocks.
TEST(StmtBlocks, NumberingAndStacks) {
  Fixture fx;
  EXPECT_EQ(fx.runAll({"FOR EACH a IN xs", "FOR EACH b IN xs"}),
            "  {\n    QuibList *_quib_fe_l1 = xs;\n"
            "    double _quib_fe_n1 = quib_list_len(_quib_fe_l1);\n"
            "    for (double _quib_fe_i1 = 0; _quib_fe_i1 < _quib_fe_n1; _quib_fe_i1 += 1) {\n"
            "      QuibText a = quib_list_get(_quib_fe_l1, _quib_fe_i1);\n"
            "  {\n    QuibList *_quib_fe_l2 = xs;\n"
            "    double _quib_fe_n2 = quib_list_len(_quib_fe_l2);\n"
            "    for (double _quib_fe_i2 = 0; _quib_fe_i2 < _quib_fe_n2; _quib_fe_i2 += 1) {\n"
            "      QuibText b = quib_list_get(_quib_fe_l2, _quib_fe_i2);\n");
  EXPECT_EQ(fx.bc.depth, 2);
  EXPECT_EQ(fx.bc.forEachStack, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(fx.bc.vars.at("b").kind, Ty::TEXT);
  fx.run("END FOR");
  EXPECT_EQ(fx.bc.vars.count("b"), 0u);
  EXPECT_EQ(fx.bc.vars.count("a"), 1u);
  fx.run("ENDFOR");
  EXPECT_EQ(fx.bc.vars.count("a"), 0u);
  EXPECT_EQ(fx.bc.depth, 0);

  EXPECT_EQ(fx.runAll({"IN ARENA", "IN ARENA", "END ARENA", "END ARENA"}),
            "  {\n    QuibArenaMark _quib_m0 = quib_arena_mark(arena);\n"
            "  {\n    QuibArenaMark _quib_m1 = quib_arena_mark(arena);\n" +
                keeping("_quib_m1", kKeepParams) + "  }\n" + keeping("_quib_m0", kKeepParams) + "  }\n");
  EXPECT_EQ(fx.runAll({"ATTEMPT", "ATTEMPT DO", "END ATTEMPT", "ENDATTEMPT"}),
            "  quib_clear_problem();\n  {\n"
            "  quib_clear_problem();\n  {\n"
            "    goto quib_attempt_2_end;\n  quib_attempt_2_fail: ;\n  quib_attempt_2_end: ;\n  }\n"
            "    goto quib_attempt_1_end;\n  quib_attempt_1_fail: ;\n  quib_attempt_1_end: ;\n  }\n");
  fx.runAll({"FOR EACH c IN xs", "END FOR", "IN ARENA", "END ARENA", "ATTEMPT now", "END ATTEMPT"});
  EXPECT_NE(fx.text.find("_quib_fe_n3"), std::string::npos);
  EXPECT_NE(fx.text.find("_quib_m2"), std::string::npos);
  EXPECT_NE(fx.text.find("quib_attempt_3_end"), std::string::npos);
  EXPECT_EQ(fx.bc.depth, 0);
  EXPECT_TRUE(fx.bc.openBlocks.empty());
  EXPECT_EQ(fx.bc.error, "");
  EXPECT_C_COMPILES(fx);
}

// A closing line or an ELSE that does not belong to the innermost open block
// would unbalance the C braces: it is a Build error, never a C one.
TEST(StmtBlocks, MismatchedClosersAreBuildErrors) {
  const std::string forEach =
      "  {\n    QuibList *_quib_fe_l1 = xs;\n"
      "    double _quib_fe_n1 = quib_list_len(_quib_fe_l1);\n"
      "    for (double _quib_fe_i1 = 0; _quib_fe_i1 < _quib_fe_n1; _quib_fe_i1 += 1) {\n"
      "      QuibText a = quib_list_get(_quib_fe_l1, _quib_fe_i1);\n";
  checkScenarios({
      {"END IF alone", {"END IF"}, "", "END IF without matching IF"},
      {"ENDWHILE alone", {"ENDWHILE"}, "", "END WHILE without matching WHILE"},
      {"OTHERWISE alone", {"OTHERWISE"}, "", "OTHERWISE without matching IF"},
      {"ELSE of a WHILE", {"WHILE ok DO", "ELSE"}, "  while (ok) {\n",
       "ELSE without matching IF — the innermost open block is WHILE"},
      {"second ELSE", {"IF ok DO", "ELSE", "ELSE"}, "  if (ok) {\n  } else {\n",
       "ELSE without matching IF — this IF already has its ELSE"},
      {"END IF inside FOR EACH", {"IF ok DO", "FOR EACH a IN xs", "END IF"}, "  if (ok) {\n" + forEach,
       "END IF without matching IF — the innermost open block is FOR EACH; close it first"},
      {"END FOR inside IF", {"FOR EACH a IN xs", "IF ok DO", "ENDFOR"}, forEach + "  if (ok) {\n",
       "END FOR without matching FOR EACH — the innermost open block is IF; close it first"},
      {"END ARENA inside ATTEMPT", {"IN ARENA", "ATTEMPT", "END ARENA"},
       "  {\n    QuibArenaMark _quib_m0 = quib_arena_mark(arena);\n  quib_clear_problem();\n  {\n",
       "END ARENA without matching IN ARENA — the innermost open block is ATTEMPT; close it first"},
      {"END ATTEMPT inside IF ... ELSE", {"ATTEMPT", "IF ok DO", "ELSE", "END ATTEMPT"},
       "  quib_clear_problem();\n  {\n  if (ok) {\n  } else {\n",
       "END ATTEMPT without matching ATTEMPT — the innermost open block is IF; close it first"},
      {"END TEST alone", {"END TEST"}, "", "END TEST without matching TEST"},
      {"END IF inside TEST", {"TEST s", "END IF"},
       "  quib_speak_text(quib_text_concat(arena, quib_text(\"TEST \"), s));\n  {\n",
       "END IF without matching IF — the innermost open block is TEST; close it first"},
      {"IF, ELSE, END WHILE", {"IF ok DO", "ELSE", "END WHILE"}, "  if (ok) {\n  } else {\n  }\n"},
  });
}

// END ARENA keeps every variable that outlives the block: those known when
// it opened and those declared inside (MY NAME IS, or SET at any depth, both
// go to the top of the body); not a loop item of the block, not a reactive
// cell, not a number; a body with nothing to keep just resets.
TEST(StmtBlocks, EndArenaKeepsWhatOutlivesTheBlock) {
  Fixture fx;
  fx.bc.vars.clear();
  fx.bc.vars["n"] = Ty{};
  fx.bc.vars["label"] = Ty::text();  // also a cell of the fixture
  fx.bc.vars["xs"] = Ty::list();
  std::string c = fx.runAll({"IN ARENA", "MY NAME IS t SET TO \"a\"", "IF n IS GREATER THAN 1 DO",
                             "SET u TO \"b\"", "END IF", "FOR EACH w IN xs", "END FOR", "SET n TO 2", "END ARENA"});
  EXPECT_EQ(c.substr(std::min(c.size(), c.rfind("    {\n      QuibKeep"))),
            keeping("_quib_m0",
                    "        xs = quib_keep_list(&_quib_k, xs);\n"
                    "        t = quib_keep_text(&_quib_k, t);\n"
                    "        u = quib_keep_text(&_quib_k, u);\n") +
                "  }\n");
  EXPECT_EQ(fx.bc.hoisted, "  QuibText t = quib_text(\"\");\n  QuibText u = quib_text(\"\");\n");
  EXPECT_EQ(fx.bc.error, "");

  Fixture plain;
  plain.bc.vars.clear();
  plain.bc.vars["n"] = Ty{};
  EXPECT_EQ(plain.runAll({"IN ARENA", "SET n TO 3", "END ARENA"}),
            "  {\n    QuibArenaMark _quib_m0 = quib_arena_mark(arena);\n  n = ((double)(3LL));\n"
            "    quib_arena_reset(arena, _quib_m0);\n  }\n");
}

// Names a block declares for its body (a loop item, a recovery's problem)
// are forgotten at its end, or give back the variable they hid; the list of
// a loop is read before its item exists.
TEST(StmtBlocks, BlockNamesEndWithTheirBlock) {
  Fixture loop;
  loop.runAll({"FOR EACH xs IN xs", "SAY xs", "END FOR", "ADD \"a\" TO xs"});
  EXPECT_EQ(loop.bc.error, "");
  EXPECT_EQ(loop.bc.vars.at("xs").kind, Ty::LIST);
  EXPECT_NE(loop.text.find("QuibList *_quib_fe_l1 = xs;"), std::string::npos);
  EXPECT_C_COMPILES(loop);

  Fixture hides;
  hides.runAll({"ATTEMPT", "GIVE UP WITH \"no\"", "OTHERWISE WITH x", "SAY x", "END ATTEMPT", "SET x TO 2"});
  EXPECT_EQ(hides.bc.error, "");
  EXPECT_EQ(hides.bc.vars.at("x").kind, Ty::INTEGER);
  EXPECT_C_COMPILES(hides);

  Fixture fresh;
  fresh.runAll({"ATTEMPT", "OTHERWISE", "SAY problem", "END ATTEMPT", "SAY problem"});
  EXPECT_EQ(fresh.bc.error, err("I don't know 'problem' yet — declare it with MY NAME IS … SET TO … (or AS NUMBER/INTEGER/TEXT/FLAG)"));
  EXPECT_TRUE(fresh.bc.forEachStack.empty());
}

// A loop item may hide a variable of the body; after the loop the variable
// is back with its own type (the C block scope kept it alive).
TEST(StmtBlocks, LoopItemHidesAVariableForTheLoopOnly) {
  Fixture fx;
  fx.runAll({"FOR EACH x IN xs", "SAY x", "END FOR", "SAY x"});
  EXPECT_EQ(fx.bc.error, "");
  EXPECT_EQ(fx.bc.vars.at("x").kind, Ty::INTEGER);
  EXPECT_NE(fx.text.find("quib_speak_text(x)"), std::string::npos);
  EXPECT_NE(fx.text.find("quib_speak_integer(x)"), std::string::npos);
  EXPECT_TRUE(fx.bc.forEachHidden.empty());
  EXPECT_C_COMPILES(fx);
}

TEST(StmtBlocks, AttemptsAndRecovery) {
  check({
      {"recovery with a name",
       {"ATTEMPT", "GIVE UP WITH \"bad\"", "OTHERWISE WITH err", "SAY err", "END ATTEMPT"},
       "  quib_clear_problem();\n  {\n"
       "  quib_set_problem(quib_text(\"bad\"));\n  goto quib_attempt_1_fail;\n"
       "    goto quib_attempt_1_end;\n  quib_attempt_1_fail:\n    {\n"
       "      QuibText err = quib_the_problem();\n"
       "  quib_speak_text(err);\n"
       "    }\n  quib_attempt_1_end: ;\n  }\n"},
      {"plain give up, otherwise declares problem",
       {"ATTEMPT", "GIVE UP", "OTHERWISE", "SAY problem", "END ATTEMPT"},
       "  quib_clear_problem();\n  {\n"
       "  quib_set_problem(quib_text(\"gave up\"));\n  goto quib_attempt_1_fail;\n"
       "    goto quib_attempt_1_end;\n  quib_attempt_1_fail:\n    {\n"
       "      QuibText problem = quib_the_problem();\n"
       "  quib_speak_text(problem);\n"
       "    }\n  quib_attempt_1_end: ;\n  }\n"},
      {"give up with a reason, else as recovery",
       {"ATTEMPT DO", "GIVE UP s", "ELSE WITH why DO", "END ATTEMPT"},
       "  quib_clear_problem();\n  {\n"
       "  quib_set_problem(s);\n  goto quib_attempt_1_fail;\n"
       "    goto quib_attempt_1_end;\n  quib_attempt_1_fail:\n    {\n"
       "      QuibText why = quib_the_problem();\n"
       "    }\n  quib_attempt_1_end: ;\n  }\n"},
      {"give up with a number", {"ATTEMPT", "GIVE UP WITH x", "END ATTEMPT"},
       "  quib_clear_problem();\n  {\n"
       "  quib_set_problem(quib_integer_to_text(arena, (x)));\n  goto quib_attempt_1_fail;\n"
       "    goto quib_attempt_1_end;\n  quib_attempt_1_fail: ;\n  quib_attempt_1_end: ;\n  }\n"},
      {"give up outside", {"GIVE UP"}, "", "GIVE UP only works inside ATTEMPT … END ATTEMPT"},
      {"end attempt alone", {"END ATTEMPT"}, "", "END ATTEMPT without matching ATTEMPT"},
      {"statement after the recovery word", {"ATTEMPT", "OTHERWISE\tSAY s", "END ATTEMPT"},
       "  quib_clear_problem();\n  {\n    goto quib_attempt_1_end;\n  quib_attempt_1_fail: ;\n"
       "  quib_attempt_1_end: ;\n  }\n",
       "Nothing may follow OTHERWISE on its line — write OTHERWISE alone, then SAY s on the next line"},
      {"second recovery", {"ATTEMPT", "OTHERWISE", "OTHERWISE"},
       "  quib_clear_problem();\n  {\n    goto quib_attempt_1_end;\n  quib_attempt_1_fail:\n    {\n"
       "      QuibText problem = quib_the_problem();\n",
       "ATTEMPT already has OTHERWISE — one recovery path only"},
      // Inside a recovery, GIVE UP reaches the ATTEMPT around it; with none
      // left the program stops on that line.
      {"give up inside a nested recovery",
       {"ATTEMPT", "ATTEMPT", "OTHERWISE", "GIVE UP s", "END ATTEMPT", "END ATTEMPT"},
       "  quib_clear_problem();\n  {\n  quib_clear_problem();\n  {\n"
       "    goto quib_attempt_2_end;\n  quib_attempt_2_fail:\n    {\n"
       "      QuibText problem = quib_the_problem();\n"
       "  quib_set_problem(s);\n  goto quib_attempt_1_fail;\n"
       "    }\n  quib_attempt_2_end: ;\n  }\n"
       "    goto quib_attempt_1_end;\n  quib_attempt_1_fail: ;\n  quib_attempt_1_end: ;\n  }\n"},
      {"give up inside the outermost recovery", {"ATTEMPT", "OTHERWISE", "GIVE UP", "END ATTEMPT"},
       "  quib_clear_problem();\n  {\n    goto quib_attempt_1_end;\n  quib_attempt_1_fail:\n    {\n"
       "      QuibText problem = quib_the_problem();\n"
       "  quib_set_problem(quib_text(\"gave up\"));\n  quib_give_up_uncaught(7);\n"
       "    }\n  quib_attempt_1_end: ;\n  }\n"},
  });
}

// A name a block binds may not be a reactive cell's: reads of it would reach
// the cell.
TEST(StmtBlocks, BlockNamesMayNotBeCells) {
  check({
      {"loop item", {"FOR EACH score IN xs"}, "",
       "FOR EACH score: 'score' and the reactive cell 'score' share one name — rename one"},
      {"recovery name", {"ATTEMPT", "OTHERWISE WITH label"},
       "  quib_clear_problem();\n  {\n",
       "OTHERWISE WITH label: 'label' and the reactive cell 'label' share one name — rename one"},
  });
  Fixture fx;
  fx.cell("problem", Ty::text());
  fx.runAll({"ATTEMPT", "OTHERWISE"});
  EXPECT_EQ(fx.bc.error, err("OTHERWISE (its problem): 'problem' and the reactive cell 'problem' share one name — "
                             "rename one"));
}

// An ELSE belongs to the innermost open block: an IF inside the attempted
// statements owns its ELSE; only an ELSE or OTHERWISE whose innermost block
// is the ATTEMPT is its recovery.
TEST(StmtBlocks, ElseBelongsToTheInnermostBlock) {
  check({
      {"if/else inside an attempt",
       {"ATTEMPT", "IF ok", "SAY s", "ELSE", "GIVE UP", "END IF", "OTHERWISE", "SAY problem", "END ATTEMPT"},
       "  quib_clear_problem();\n  {\n"
       "  if (ok) {\n  quib_speak_text(s);\n  } else {\n"
       "  quib_set_problem(quib_text(\"gave up\"));\n  goto quib_attempt_1_fail;\n  }\n"
       "    goto quib_attempt_1_end;\n  quib_attempt_1_fail:\n    {\n"
       "      QuibText problem = quib_the_problem();\n  quib_speak_text(problem);\n"
       "    }\n  quib_attempt_1_end: ;\n  }\n"},
      {"if/otherwise inside an attempt, then the recovery",
       {"ATTEMPT", "WHILE ok", "IF x", "OTHERWISE", "END IF", "END WHILE", "ELSE", "END ATTEMPT"},
       "  quib_clear_problem();\n  {\n"
       "  while (ok) {\n  if (x) {\n  } else {\n  }\n  }\n"
       "    goto quib_attempt_1_end;\n  quib_attempt_1_fail:\n    {\n"
       "      QuibText problem = quib_the_problem();\n"
       "    }\n  quib_attempt_1_end: ;\n  }\n"},
      {"if/else inside the recovery",
       {"ATTEMPT", "OTHERWISE", "IF ok", "ELSE", "END IF", "END ATTEMPT"},
       "  quib_clear_problem();\n  {\n"
       "    goto quib_attempt_1_end;\n  quib_attempt_1_fail:\n    {\n"
       "      QuibText problem = quib_the_problem();\n"
       "  if (ok) {\n  } else {\n  }\n"
       "    }\n  quib_attempt_1_end: ;\n  }\n"},
      {"attempt inside an if, then the if's else",
       {"IF ok", "ATTEMPT", "END ATTEMPT", "ELSE", "END IF"},
       "  if (ok) {\n  quib_clear_problem();\n  {\n"
       "    goto quib_attempt_1_end;\n  quib_attempt_1_fail: ;\n  quib_attempt_1_end: ;\n  }\n"
       "  } else {\n  }\n"},
  });
}

TEST(StmtBlocks, TestsAndMakeSure) {
  check({
      {"test block",
       {"TEST \"adds\" DO", "MAKE SURE x EQUALS 2", "END TEST"},
       "  quib_speak_text(quib_text_concat(arena, quib_text(\"TEST \"), quib_text(\"adds\")));\n  {\n"
       "  if (!(((x) == (2LL)))) {\n"
       "    quib_speak_text(quib_text(\"MAKE SURE failed on line 7\"));\n    exit(1);\n  }\n"
       "  }\n  quib_speak_text(quib_text(\"  ok\"));\n"},
      {"texts", {"MAKE SURE s IS EQUAL TO \"a\""},
       "  if (!(quib_text_eq((s),(quib_text(\"a\"))))) {\n"
       "    quib_speak_text(quib_text(\"MAKE SURE failed on line 7\"));\n    exit(1);\n  }\n"},
      {"text and integer", {"MAKE SURE s EQUALS x"},
       "  if (!(quib_text_eq((s),(quib_integer_to_text(arena, (x)))))) {\n"
       "    quib_speak_text(quib_text(\"MAKE SURE failed on line 7\"));\n    exit(1);\n  }\n"},
      {"number and integer", {"MAKE SURE n EQUALS x"},
       "  if (!(((n) == (((double)(x)))))) {\n"
       "    quib_speak_text(quib_text(\"MAKE SURE failed on line 7\"));\n    exit(1);\n  }\n"},
      {"flags, test named by a variable", {"TEST s", "MAKE SURE ok EQUALS TRUE", "ENDTEST"},
       "  quib_speak_text(quib_text_concat(arena, quib_text(\"TEST \"), s));\n  {\n"
       "  if (!(((ok) == (1)))) {\n"
       "    quib_speak_text(quib_text(\"MAKE SURE failed on line 7\"));\n    exit(1);\n  }\n"
       "  }\n  quib_speak_text(quib_text(\"  ok\"));\n"},
      {"flag against number", {"MAKE SURE ok EQUALS n"},
       "  if (!(((ok) == (n)))) {\n"
       "    quib_speak_text(quib_text(\"MAKE SURE failed on line 7\"));\n    exit(1);\n  }\n",
       "MAKE SURE wants NUMBER but got FLAG"},
      // Any condition besides EQUALS: a number, an ordering, NOT of a
      // comparison in parentheses (its EQUALS is no split point).
      {"a number", {"MAKE SURE x"},
       "  if (!(x)) {\n    quib_speak_text(quib_text(\"MAKE SURE failed on line 7\"));\n    exit(1);\n  }\n"},
      {"an ordering", {"MAKE SURE x IS LESS THAN 3"},
       "  if (!((x<3LL))) {\n    quib_speak_text(quib_text(\"MAKE SURE failed on line 7\"));\n    exit(1);\n  }\n"},
      {"negated equality", {"MAKE SURE NOT (x EQUALS 2)"},
       "  if (!((!((x==2LL))))) {\n    quib_speak_text(quib_text(\"MAKE SURE failed on line 7\"));\n    exit(1);\n  }\n"},
      {"a text is no condition", {"MAKE SURE s"}, "", "MAKE SURE needs a FLAG (or NUMBER/INTEGER) condition — got TEXT"},
  });
}

}  // namespace
}  // namespace stmttest
