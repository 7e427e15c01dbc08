// Box layout (LAY OUT, BEGIN, END, SLOT) and placement and screen effects.
#include "stmt_fixture.h"

namespace stmttest {
namespace {

// Pins down the C that box, slot, placement and screen effect lines turn into, and the first error
// a bad line leaves. The table tests hand their lines to checkScenarios, which compiles each
// scenario on a fresh fixture, compares text and error, and then syntax-checks together the C of
// the scenarios without an error. Expected calls are built with call and text, the longer shared
// messages with kUsage and unknown. EndMatchesTheBoxStack instead keeps one fixture across several
// lines, because what END accepts depends on the boxes opened before it.
const std::string kUsage =
    " needs AT x, y SIZE w, h [PAD n] [GAP n] [ALIGN START|CENTER|END | ALIGN MAIN … CROSS … | ALIGN main, cross] "
    "[WRAP] [STACK BELOW n] [WRAP BELOW n] [SCROLL] [COLUMNS n] [WEAR \"…\"]";

// Puts arena and a comma before args, so it only fits calls with at least one further argument.
// Calls such as tolvo_end(arena) or quib_bench_push(n) are written out in full.
std::string call(const std::string& fn, const std::string& args) { return "  " + fn + "(arena, " + args + ");\n"; }
// Places s between the quotes as it stands, so a quote or backslash in it has to arrive already
// escaped for C.
std::string text(const std::string& s) { return "quib_text(\"" + s + "\")"; }
// The content argument expected for an input or select whose line gives no SAY.
const std::string kEmpty = text("");
// The name is whatever text failed to compile as a value, which can be more than one word: a
// misplaced clause gives '0 PAD 2'. The line prefix is left out because checkScenarios adds it
// through err.
std::string unknown(const std::string& name) {
  return "I don't know '" + name + "' yet — declare it with MY NAME IS … SET TO … (or AS NUMBER/INTEGER/TEXT/FLAG)";
}

// Starts a scenario with a COLUMN already open, without compiling a BEGIN whose C would show up in
// the comparison.
void openColumn(Fixture& fx) { fx.bc.boxStack = {"COLUMN"}; }

TEST(StmtLayout, LayOutAndBegin) {
  // The AUTO height becomes -1.0. PAD goes before GAP in the argument list whichever the line
  // names first.
  const std::string col = call("tolvo_begin_column", "0LL, 0LL, 320LL, -1.0, 8LL, 4LL");
  // Pad and gap are arguments that fall back to 0, and a grid adds its columns, 1 by default; the
  // other clauses become separate calls after the begin. CENTER or MIDDLE is 1 and END is 2, so
  // ALIGN MAIN END CROSS MIDDLE gives "2, 1", while START alone writes no call. A malformed line
  // writes nothing, but a value that fails to compile still lets the begin call out and opens the
  // box, which is why END COLUMN is accepted after the type error.
  checkScenarios({
      {"layout alone", {"LAYOUT"}, "  tolvo_layout(arena);\n"},
      {"layout after a breakpoint keeps roots",
       {"BEGIN ROW AT 0, 0 SIZE 100, 50 STACK BELOW 600", "END ROW", "lay out the screen"},
       call("tolvo_begin_row", "0LL, 0LL, 100LL, 50LL, 0LL, 0LL") + call("tolvo_set_stack_below", "600LL") +
           "  tolvo_end(arena);\n  tolvo_set_keep_roots(arena, 1);\n  tolvo_layout(arena);\n"},
      {"column with AUTO, pad and gap", {"BEGIN COLUMN AT 0, 0 SIZE 320, AUTO PAD 8 GAP 4"}, col},
      {"words before AT and a trailing DO", {"BEGIN ROW main AT 1, 2 SIZE 3, 4 DO"},
       call("tolvo_begin_row", "1LL, 2LL, 3LL, 4LL, 0LL, 0LL")},
      {"AT first", {"begin stack at n, x size 5, 6 gap 2 pad 1"},
       call("tolvo_begin_stack", "n, x, 5LL, 6LL, 1LL, 2LL")},
      {"grid without COLUMNS", {"BEGIN GRID AT 0, 0 SIZE 10, 10"},
       call("tolvo_begin_grid", "0LL, 0LL, 10LL, 10LL, 0LL, 0LL, 1LL")},
      {"grid with COLS", {"BEGIN GRID AT 0, 0 SIZE 10, 10 COLS 3"},
       call("tolvo_begin_grid", "0LL, 0LL, 10LL, 10LL, 0LL, 0LL, 3LL")},
      {"ALIGN START writes nothing", {"BEGIN COLUMN AT 0, 0 SIZE 1, 1 ALIGN START"},
       call("tolvo_begin_column", "0LL, 0LL, 1LL, 1LL, 0LL, 0LL")},
      {"ALIGN CENTER", {"BEGIN COLUMN AT 0, 0 SIZE 1, 1 ALIGN CENTER"},
       call("tolvo_begin_column", "0LL, 0LL, 1LL, 1LL, 0LL, 0LL") + call("tolvo_set_align", "1")},
      {"ALIGN main, cross", {"BEGIN COLUMN AT 0, 0 SIZE 1, 1 ALIGN center, end"},
       call("tolvo_begin_column", "0LL, 0LL, 1LL, 1LL, 0LL, 0LL") + call("tolvo_set_align_axes", "1, 2")},
      {"ALIGN MAIN CROSS", {"BEGIN COLUMN AT 0, 0 SIZE 1, 1 ALIGN MAIN END CROSS MIDDLE GAP 3"},
       call("tolvo_begin_column", "0LL, 0LL, 1LL, 1LL, 0LL, 3LL") + call("tolvo_set_align_axes", "2, 1")},
      {"lone WRAP BELOW is no WRAP", {"BEGIN ROW AT 0, 0 SIZE 1, 1 WRAP BELOW 600"},
       call("tolvo_begin_row", "0LL, 0LL, 1LL, 1LL, 0LL, 0LL") + call("tolvo_set_wrap_below", "600LL")},
      {"WRAP then WRAP BELOW, SCROLL, WEAR", {"BEGIN ROW AT 0, 0 SIZE 1, 1 WRAP WRAP BELOW 600 SCROLL WEAR \"bar\""},
       call("tolvo_begin_row", "0LL, 0LL, 1LL, 1LL, 0LL, 0LL") + call("tolvo_set_wrap", "1") +
           call("tolvo_set_wrap_below", "600LL") + call("tolvo_set_scroll", "1") +
           call("tolvo_set_class", text("bar"))},
      {"missing SIZE", {"BEGIN COLUMN AT 0, 0"}, "", "BEGIN COLUMN" + kUsage},
      {"SIZE before AT", {"BEGIN GRID SIZE 1, 1 AT 0, 0"}, "", "BEGIN GRID" + kUsage},
      {"bad one-word ALIGN", {"BEGIN ROW AT 0, 0 SIZE 1, 1 ALIGN Sideways"}, "",
       "ALIGN needs START, CENTER, or END — got Sideways"},
      {"bad two-word ALIGN", {"BEGIN ROW AT 0, 0 SIZE 1, 1 ALIGN start, up"}, "",
       "ALIGN main, cross needs START, CENTER, or END"},
      {"bad MAIN CROSS", {"BEGIN ROW AT 0, 0 SIZE 1, 1 ALIGN MAIN up CROSS end"}, "",
       "ALIGN MAIN/CROSS needs START, CENTER, or END"},
      // A clause written before SIZE belongs to y, which then fails to compile.
      {"clause between AT and SIZE", {"BEGIN ROW AT 0, 0 PAD 2 SIZE 1, 1"},
       call("tolvo_begin_row", "0LL, 0, 1LL, 1LL, 0LL, 0LL"), unknown("0 PAD 2")},
      {"no comma", {"BEGIN ROW AT 0 SIZE 1, 1"}, "",
       "BEGIN ROW AT needs x, y and SIZE needs w, h (AUTO ok on flex children)"},
      {"type error still writes and pushes", {"BEGIN COLUMN AT s, 0 SIZE 1, 1", "END COLUMN"},
       call("tolvo_begin_column", "s, 0LL, 1LL, 1LL, 0LL, 0LL") + "  tolvo_end(arena);\n",
       "BEGIN AT x wants NUMBER but got TEXT"},
  });
}

TEST(StmtLayout, EndMatchesTheBoxStack) {
  Fixture fx;
  // Boxes are pushed in the order they open, so the innermost one is last.
  fx.runAll({"BEGIN COLUMN AT 0, 0 SIZE 1, 1", "BEGIN ROW AT 0, 0 SIZE 1, 1"});
  EXPECT_EQ(fx.bc.boxStack, (std::vector<std::string>{"COLUMN", "ROW"}));
  // A wrong kind writes no C and pops nothing, so the ROW is still there for the next END.
  EXPECT_EQ(fx.run("END COLUMN"), "");
  EXPECT_EQ(fx.bc.error, err("END COLUMN but open box is ROW"));
  EXPECT_EQ(fx.bc.boxStack.size(), 2u);
  // END TOLVO closes the innermost box whatever its kind, here the ROW, and still writes its C
  // although an error is already recorded.
  EXPECT_EQ(fx.run("END TOLVO"), "  tolvo_end(arena);\n");
  // With the ROW gone the COLUMN is innermost, so the END that failed above now matches, in lower
  // case too.
  EXPECT_EQ(fx.run("end column"), "  tolvo_end(arena);\n");
  EXPECT_TRUE(fx.bc.boxStack.empty());

  // A new fixture is needed because the first recorded error stays, and fx already holds one.
  Fixture none;
  none.run("END GRID");
  EXPECT_EQ(none.bc.error, err("END without matching BEGIN COLUMN|ROW|STACK|GRID"));
  // A failing BEGIN pushes nothing.
  Fixture bad;
  // The missing comma in SIZE stops the line before the push, whereas a value of the wrong type
  // does not.
  bad.run("BEGIN ROW AT 0, 0 SIZE 1 1");
  EXPECT_TRUE(bad.bc.boxStack.empty());
}

// A clause written too early is taken as part of the value before it: WEAR ahead of SAY makes the
// height read 2 WEAR "c", which fails and leaves 0 in the call. After the content the order is
// free: ANNOUNCE and WEAR may swap, yet the live call is written before the class call.
TEST(StmtLayout, Slots) {
  // AT picks the _at function and puts the offsets ahead of the size, except for TABLE, which
  // drops them. An input's last argument is its type: 1 for PASSWORD, 3 for CHECKBOX, 4 for RADIO.
  // When AS appears twice the later one counts, so EMAIL followed by PASSWORD gives 1. An integer
  // as content, such as x, is wrapped in quib_integer_to_text.
  checkScenarios({
      {"input AS CHECKBOX", {"SLOT INPUT AS CHECKBOX \"agree\" SIZE 20, 20"},
       call("tolvo_slot_input", text("agree") + ", 20LL, 20LL, " + kEmpty + ", 3")},
      {"trailing AS wins", {"SLOT INPUT \"pw\" AS EMAIL SIZE 200, 30 SAY \"hint\" AS PASSWORD"},
       call("tolvo_slot_input", text("pw") + ", 200LL, 30LL, " + text("hint") + ", 1")},
      {"text at with AUTO, ANNOUNCE URGENT and WEAR",
       {"SLOT TEXT \"t\" AT 10, 4 SIZE AUTO, 24 SAY \"Hi\" ANNOUNCE URGENT WEAR \"big\""},
       call("tolvo_slot_text_at", text("t") + ", 10LL, 4LL, -1.0, 24LL, " + text("Hi")) +
           call("tolvo_leaf_set_live", "2") + call("tolvo_leaf_set_class", text("big"))},
      {"ANNOUNCE after WEAR", {"SLOT BUTTON \"b\" SIZE 1, 2 SAY s WEAR \"c\" ANNOUNCE"},
       call("tolvo_slot_button", text("b") + ", 1LL, 2LL, s") + call("tolvo_leaf_set_live", "1") +
           call("tolvo_leaf_set_class", text("c"))},
      {"box takes the class from the size text", {"SLOT BOX \"card\" SIZE 100, 50 WEAR \"card\""},
       call("tolvo_slot_box", text("card") + ", 100LL, 50LL") + call("tolvo_leaf_set_class", text("card"))},
      {"box at", {"SLOT BOX \"b\" AT 1, 2 SIZE 3, 4"}, call("tolvo_slot_box_at", text("b") + ", 1LL, 2LL, 3LL, 4LL")},
      {"table drops AT", {"SLOT TABLE \"t\" AT n, 2 SIZE 3, 4 FROM s"},
       call("tolvo_slot_table", text("t") + ", 3LL, 4LL, s")},
      {"dropdown and dialog", {"SLOT DROPDOWN \"d\" SIZE 1, 1", "slot dialog \"m\" size 1, 1 say \"Sure?\""},
       call("tolvo_slot_select", text("d") + ", 1LL, 1LL, " + kEmpty) +
           call("tolvo_slot_modal", text("m") + ", 1LL, 1LL, " + text("Sure?"))},
      {"content losing AS TEXT", {"SLOT IMAGE \"i\" SIZE 1, 1 SAY s AS TEXT"},
       call("tolvo_slot_image", text("i") + ", 1LL, 1LL, s")},
      {"outside any box", {"SLOT TEXT \"a\" SIZE 1, 1 SAY x"},
       call("tolvo_slot_text", text("a") + ", 1LL, 1LL, quib_integer_to_text(arena, (x))")},
      {"inside a box", {"SLOT INPUT \"q\" AT 0, 0 SIZE AUTO, AUTO AS RADIO"},
       call("tolvo_slot_input_at", text("q") + ", 0LL, 0LL, -1.0, -1.0, " + kEmpty + ", 4"), "", openColumn},
      {"one word", {"SLOT TEXT"}, "", "SLOT needs TEXT|BUTTON|IMAGE|BOX|INPUT|SELECT|TABLE|MODAL \"id\" …"},
      {"no SIZE", {"SLOT TEXT \"a\" AT 1, 2"}, "", "SLOT needs SIZE w, h (use AUTO for measured text width)"},
      {"AS without id", {"SLOT INPUT AS CHECKBOX SIZE 1, 1"}, "",
       "INPUT AS needs a type and id — SLOT INPUT AS CHECKBOX \"agree\" …"},
      {"unknown type word", {"SLOT INPUT \"a\" AS COLOR SIZE 1, 1"}, "",
       "INPUT AS needs TEXT, EMAIL, PASSWORD, CHECKBOX, or RADIO — got COLOR"},
      {"size without comma", {"SLOT TEXT \"a\" SIZE 1"}, "", "SLOT SIZE needs w, h"},
      {"AT without comma", {"SLOT TEXT \"a\" AT 1 SIZE 1, 1"}, "", "SLOT AT needs ox, oy"},
      {"unknown kind", {"SLOT LABEL \"a\" SIZE 1, 1"}, "",
       "SLOT needs TEXT, BUTTON, IMAGE, BOX, INPUT, SELECT, TABLE, or MODAL — got LABEL"},
      {"WEAR before SAY stays in h", {"SLOT TEXT \"a\" SIZE 1, 2 WEAR \"c\" SAY \"x\""},
       call("tolvo_slot_text", text("a") + ", 1LL, 0, " + text("x")), unknown("2 WEAR \"c\"")},
      {"type error in h", {"SLOT BOX \"a\" SIZE 1, s"}, call("tolvo_slot_box", text("a") + ", 1LL, s"),
       "SLOT SIZE h wants NUMBER but got TEXT"},
  });
}

// The stub runtime header has to know every function named in an accepted scenario, because that C
// is checked with warnings as errors.
TEST(StmtScreen, EffectForms) {
  // FADE fills missing parts with fixed values, -1.0 for FROM and 300.0 for OVER. OVER counts only
  // after TO: in FADE s OVER 3 TO 1 the id is read as s OVER 3, which fails, so the call gets a 0
  // turned into text and keeps 300.0. Opacity lines must be claimed before the general SET form.
  checkScenarios({
      {"paint and clear", {"paint the screen", "PAINT SCREEN", "CLEAR SCREEN"},
       "  ruvel_paint(arena);\n  ruvel_paint(arena);\n  tolvo_clear(arena);\n  ruvel_clear(arena);\n"},
      {"bench", {"RESET THE BENCHMARK", "RECORD BENCHMARK SAMPLE n", "RECORD BENCH SAMPLE x"},
       "  quib_bench_reset();\n  quib_bench_push(n);\n  quib_bench_push(x);\n"},
      {"bench sample of text", {"RECORD BENCH SAMPLE s"}, "  quib_bench_push(s);\n",
       "RECORD BENCH SAMPLE wants NUMBER but got TEXT"},
      {"opacity", {"SET OPACITY OF \"box\" TO 0.5"}, call("ruvel_set_opacity_id", text("box") + ", 0.5")},
      {"opacity usage", {"SET OPACITY OF \"box\" 0.5"}, "", "SET THE OPACITY OF needs: SET THE OPACITY OF \"id\" TO 0.5"},
      {"opacity never reaches SET", {"SET THE OPACITY OF s TO s"}, call("ruvel_set_opacity_id", "s, s"),
       "SET THE OPACITY OF … TO wants NUMBER but got TEXT"},
      {"fade defaults", {"FADE \"a\" TO 1"}, call("ruvel_fade_to", text("a") + ", -1.0, 1LL, 300.0")},
      {"fade FROM, OVER MS", {"FADE \"a\" FROM 0 TO 1 OVER 250 MS"},
       call("ruvel_fade_to", text("a") + ", 0LL, 1LL, 250LL")},
      {"fade OVER MILLISECONDS", {"fade \"a\" to n over 2 milliseconds"},
       call("ruvel_fade_to", text("a") + ", -1.0, n, 2LL")},
      {"OVER before TO belongs to the id", {"FADE s OVER 3 TO 1"},
       call("ruvel_fade_to", "quib_number_to_text(arena, (0)), -1.0, 1LL, 300.0"), unknown("s OVER 3")},
      {"fade usage", {"FADE \"a\" FROM 1"}, "", "FADE needs: FADE \"id\" [FROM 0] TO 1 [OVER 300]"},
      {"focus and announce", {"TRAP FOCUS ON \"dlg\"", "RELEASE FOCUS", "ANNOUNCE \"Saved \" AND s"},
       "  ruvel_js_focus_trap(" + text("dlg") + ");\n  ruvel_js_focus_restore();\n  ruvel_js_announce(" +
           "quib_text_concat(arena,(" + text("Saved ") + "),(s)));\n"},
      {"modals", {"SHOW THE MODAL \"m\"", "OPEN MODAL \"m\"", "HIDE MODAL \"m\"", "CLOSE THE MODAL s"},
       call("ruvel_open_modal", text("m")) + call("ruvel_open_modal", text("m")) +
           call("ruvel_close_modal", text("m")) + call("ruvel_close_modal", "s")},
  });
}

// Where SLOT passes -1.0 for an AUTO width, PLACE AS TEXT writes a ruvel_measure_text call on the
// content, which therefore appears twice in the C.
TEST(StmtScreen, Place) {
  // Expected both when AS is missing and when SIZE comes before AT, since the parts are only
  // recognised in this order.
  const std::string usage = "PLACE needs: PLACE \"id\" AS TEXT|BUTTON|IMAGE|BOX|INPUT|SELECT|TABLE|MODAL AT x, y SIZE w, h …";
  // Position and size are compiled before the kind is checked: LABEL with AT s, 2 reports the TEXT
  // value, and LABEL itself is named only once the numbers are good. Neither line writes C. DIALOG
  // is taken as MODAL, and FROM supplies the content as SAY does.
  checkScenarios({
      {"text AUTO width measures", {"PLACE \"t\" AS TEXT AT 1, 2 SIZE AUTO, 24 SAY \"Hi\""},
       call("ruvel_place_text", text("t") + ", 1LL, 2LL, ruvel_measure_text(" + text("Hi") + "), 24LL, " + text("Hi"))},
      {"text numeric width", {"PLACE \"t\" AS text AT 1, 2 SIZE n, 24 SAY s"},
       call("ruvel_place_text", text("t") + ", 1LL, 2LL, n, 24LL, s")},
      {"input AS PASSWORD", {"PLACE \"p\" AS INPUT AT 0, 0 SIZE 10, 20 AS PASSWORD"},
       call("ruvel_place_input", text("p") + ", 0LL, 0LL, 10LL, 20LL, " + kEmpty + ", 1")},
      {"box", {"PLACE \"b\" AS BOX AT 0, 0 SIZE 10, 20"}, call("ruvel_place_box", text("b") + ", 0LL, 0LL, 10LL, 20LL")},
      {"dialog from", {"PLACE \"d\" AS DIALOG AT 0, 0 SIZE 1, 1 FROM s"},
       call("ruvel_place_modal", text("d") + ", 0LL, 0LL, 1LL, 1LL, s")},
      {"no AS", {"PLACE \"t\" TEXT AT 1, 2 SIZE 1, 1"}, "", usage},
      {"SIZE before AT", {"PLACE \"t\" AS TEXT SIZE 1, 1 AT 1, 2"}, "", usage},
      {"no comma", {"PLACE \"t\" AS TEXT AT 1 SIZE 1, 1"}, "", "PLACE AT needs x, y and SIZE needs w, h"},
      {"unknown kind after the values", {"PLACE \"t\" AS LABEL AT s, 2 SIZE 1, 1"}, "",
       "PLACE AT x wants NUMBER but got TEXT"},
      {"unknown kind", {"PLACE \"t\" AS LABEL AT 1, 2 SIZE 1, 1"}, "",
       "PLACE AS needs TEXT, BUTTON, IMAGE, BOX, INPUT, SELECT, TABLE, or MODAL — got LABEL"},
      {"after PLACE nothing claims", {"PLACEMENT x"}, "",
       "Unsupported Build statement: PLACEMENT x — Build doesn't understand this yet"},
  });
}

}  // namespace
}  // namespace stmttest
