// Reactive cells and graph control.
#include "stmt_fixture.h"

namespace stmttest {
namespace {

// Builds the one-line shape shared by cells, derived cells and handlers: the constructor's result
// is wrapped in quib_rx_named and the id is stored in the target variable. The last argument is
// the name as the graph sees it, not a C identifier.
std::string named(const std::string& target, const std::string& ctor, const std::string& cell) {
  return "  " + target + " = quib_rx_named(_quib_rx, " + ctor + ", \"" + cell + "\");\n";
}
// The cell's name appears in two forms. For Player.hp the variable is _quib_rx_id_Player_hp, since
// a dot cannot stand in a C identifier, while the quoted name keeps its dot.
std::string cellLine(const std::string& cell, const std::string& ctor) {
  return named("_quib_rx_id_" + cIdent(cell), ctor, cell);
}
// The mark refers to the cell by its id variable, so it is only valid after the line that assigns
// that id. The expectations therefore append it to cellLine.
std::string secretMark(const std::string& cell) {
  return "  quib_rx_mark_secret(_quib_rx, _quib_rx_id_" + cIdent(cell) + ");\n";
}

// Puts the fixture inside an entity named Player, so a plain name such as hp belongs to the cell
// Player.hp. It replaces both stacks outright, and it is passed as a scenario's last field to run
// as that row's setup.
void inEntity(Fixture& fx) {
  fx.bc.scopeStack = {"Player"};
  fx.bc.componentStack = {"Player"};
}

// A known type word decides the constructor, and a value after SET TO is converted to it: NUMBER
// with 5 gives ((double)(5LL)). Without a value the cell starts at 0, 0.0 or empty text. An
// unknown word such as FOO leaves the choice to the value. TEXT with 3 is the mixed case: the
// message is reported and a line is still written, typed by the value as an integer cell.
TEST(StmtReactive, Remember) {
  // Shared by two rows, because FLAG is refused both as a type word and as the type of a value
  // such as TRUE.
  const std::string flagMsg = "REMEMBER supports NUMBER, INTEGER, TEXT, LIST, or MAP — got FLAG";
  checkScenarios({
      {"integer value", {"REMEMBER hits AS 0"}, cellLine("hits", "quib_rx_cell_int(_quib_rx, 0LL)")},
      {"number type", {"REMEMBER speed AS NUMBER"}, cellLine("speed", "quib_rx_cell(_quib_rx, 0.0)")},
      {"typed, set to", {"REMEMBER speed AS NUMBER SET TO 5"},
       cellLine("speed", "quib_rx_cell(_quib_rx, ((double)(5LL)))")},
      {"integer type", {"remember the hits as integer"}, cellLine("hits", "quib_rx_cell_int(_quib_rx, 0LL)")},
      {"text type", {"REMEMBER title AS TEXT"}, cellLine("title", "quib_rx_cell_text(_quib_rx, quib_text(\"\"))")},
      {"text value", {"REMEMBER title AS \"hi\""},
       cellLine("title", "quib_rx_cell_text(_quib_rx, quib_text(\"hi\"))")},
      {"list ignores its value", {"REMEMBER things AS LIST SET TO junk"}, cellLine("things", "quib_rx_list(_quib_rx)")},
      {"map", {"REMEMBER dict AS MAP"}, cellLine("dict", "quib_rx_map(_quib_rx)")},
      {"unknown type word takes the value's type", {"REMEMBER n2 AS FOO SET TO 3"},
       cellLine("n2", "quib_rx_cell_int(_quib_rx, 3LL)")},
      {"typed, wrong value", {"REMEMBER title AS TEXT SET TO 3"},
       cellLine("title", "quib_rx_cell_int(_quib_rx, 3LL)"), "REMEMBER title wants TEXT but got INTEGER"},
      {"flag type", {"REMEMBER on AS FLAG"}, "", flagMsg},
      {"flag value", {"REMEMBER on AS TRUE"}, "", flagMsg},
      {"list value", {"REMEMBER copy AS xs"}, "", "REMEMBER supports NUMBER, INTEGER, TEXT, LIST, or MAP — got LIST"},
      {"no AS", {"REMEMBER hits"}, "", "REMEMBER needs: REMEMBER name AS value"},
      {"inside an entity", {"REMEMBER hp AS 10"}, cellLine("Player.hp", "quib_rx_cell_int(_quib_rx, 10LL)"), "",
       inEntity},
  });
}

// Every SECRET cell is marked right after its creation line, so the graph's
// inspector, DUMP and TRACE WHY can mask its value.
TEST(StmtReactive, SecretCellsAreMarked) {
  // SECRET may stand before REMEMBER or after AS; alone it means a text cell. For a query the mark
  // sits between creation and refresh, so the cell is already masked when the first rows arrive.
  // In an entity the mark uses the scoped id, like the creation line.
  checkScenarios({
      {"secret alone", {"REMEMBER pin AS SECRET"},
       cellLine("pin", "quib_rx_cell_text(_quib_rx, quib_text(\"\"))") + secretMark("pin")},
      {"secret remember", {"SECRET REMEMBER pin AS TEXT"},
       cellLine("pin", "quib_rx_cell_text(_quib_rx, quib_text(\"\"))") + secretMark("pin")},
      {"secret value", {"SECRET REMEMBER pin AS 1234"},
       cellLine("pin", "quib_rx_cell_int(_quib_rx, 1234LL)") + secretMark("pin")},
      {"secret type word", {"REMEMBER pin AS SECRET NUMBER SET TO 4"},
       cellLine("pin", "quib_rx_cell(_quib_rx, ((double)(4LL)))") + secretMark("pin")},
      {"secret list", {"SECRET REMEMBER keys AS LIST"}, cellLine("keys", "quib_rx_list(_quib_rx)") + secretMark("keys")},
      {"secret in an entity", {"SECRET REMEMBER pin AS TEXT"},
       cellLine("Player.pin", "quib_rx_cell_text(_quib_rx, quib_text(\"\"))") + secretMark("Player.pin"), "",
       inEntity},
      {"secret query", {"SECRET REMEMBER rows AS QUERY ON db AS \"SELECT pin FROM users\""},
       cellLine("rows", "quib_rx_cell_text(_quib_rx, quib_text(\"\"))") + secretMark("rows") +
           "  quib_rx_query_refresh(_quib_rx, _quib_rx_id_rows, db, quib_text(\"SELECT pin FROM users\"));\n"},
  });
  // Runs a secret and an open cell through one fixture to show that the secret state ends with its
  // statement. If it carried over, the next cell would be masked too.
  Fixture fx;
  fx.runAll({"SECRET REMEMBER pin AS TEXT", "REMEMBER open AS TEXT"});
  EXPECT_EQ(fx.bc.secretCells.count("pin"), 1u);
  EXPECT_EQ(fx.bc.secretCells.count("open"), 0u);
  // Searches the text gathered from both statements, so a stray mark for the open cell is found
  // wherever it was written.
  EXPECT_EQ(fx.text.find("quib_rx_mark_secret(_quib_rx, _quib_rx_id_open)"), std::string::npos);
}

// Checks the records that REMEMBER leaves behind for later statements. The second hits declaration
// is deliberate: it shows which records are replaced and which must stay unique.
TEST(StmtReactive, RememberRecordsCells) {
  Fixture fx;
  fx.runAll({"REMEMBER hits AS 0", "REMEMBER hits AS TEXT", "REMEMBER rows AS QUERY ON db AS \"SELECT 1\""});
  EXPECT_TRUE(fx.bc.usesRx);
  EXPECT_EQ(fx.bc.cellTypes.at("hits").kind, Ty::TEXT);  // a second declaration overwrites the type
  // Declaring a cell again must not list it twice, or code that walks cellOrder would meet the
  // same cell two times.
  EXPECT_EQ(std::count(fx.bc.cellOrder.begin(), fx.bc.cellOrder.end(), "hits"), 1);
  // A query's result is held as text, so the variable reads as TEXT whatever columns the SQL
  // selects.
  EXPECT_EQ(fx.bc.vars.at("rows").kind, Ty::TEXT);
  // An ASSERT, since the reference taken on the next line needs an entry to exist.
  ASSERT_EQ(fx.bc.queries.size(), 1u);
  const BC::RxQueryDef& q = fx.bc.queries[0];
  EXPECT_EQ(q.cell, "rows");
  EXPECT_EQ(q.database, "db");
  EXPECT_EQ(q.sql, "SELECT 1");
  // This SQL has no binds, so the text used for a refresh is the same as the text that was
  // declared.
  EXPECT_EQ(q.refreshSql, "SELECT 1");
  EXPECT_EQ(q.line, kLine);

  Fixture ent;
  inEntity(ent);
  ent.run("REMEMBER hp AS 10");
  // The cell is filed under its scoped name, whereas the variable below is filed under the name as
  // written; code that looks up one must not use the key of the other.
  EXPECT_EQ(ent.bc.rxCells.count("Player.hp"), 1u);
  EXPECT_EQ(ent.bc.vars.at("hp").kind, Ty::INTEGER);  // the plain name is the variable
}

// Function bodies are compiled before the main program declares its cells:
// a cell's type is read off its first value when that is a literal, and a
// cell of any other value is typed later, by its own line.
TEST(StmtReactive, CellsRegisteredAhead) {
  // The field later says whether the cell must also be listed in cellsTypedLater. In those rows
  // NUMBER is only a placeholder until the cell's own line is compiled, so the kind alone does not
  // tell a settled type from an open one.
  const struct {
    const char* line;
    const char* cell;
    Ty::Kind kind;
    bool later;
  } cases[] = {
      {"REMEMBER log AS \"\"", "log", Ty::TEXT, false},
      {"REMEMBER log AS 'a b'", "log", Ty::TEXT, false},
      {"REMEMBER hits AS 0", "hits", Ty::INTEGER, false},
      {"REMEMBER hits AS -12", "hits", Ty::INTEGER, false},
      {"REMEMBER ratio AS 2.5", "ratio", Ty::NUMBER, false},
      {"REMEMBER title AS TEXT", "title", Ty::TEXT, false},
      {"REMEMBER title AS TEXT SET TO t", "title", Ty::TEXT, false},
      {"REMEMBER copy AS t", "copy", Ty::NUMBER, true},
      {"REMEMBER joined AS \"a\" AND t", "joined", Ty::NUMBER, true},
      {"REMEMBER odd AS 1.", "odd", Ty::NUMBER, true},
      {"REMEMBER odd AS -", "odd", Ty::NUMBER, true},
      {"REMEMBER odd AS 1-2", "odd", Ty::NUMBER, true},
  };
  // Each row gets a fresh fixture, because several rows declare the same name and an earlier type
  // would hide a wrong result. The odd rows mark the edge of a numeric literal: -12 and 2.5 count,
  // but 1. and a lone minus and 1-2 do not. TEXT SET TO t is settled at once, as the type word is
  // enough and t need not be known.
  for (const auto& c : cases) {
    Fixture fx;
    preRegisterCells(fx.bc, {TopStmt{1, kPath, c.line}});
    EXPECT_EQ(fx.bc.cellTypes.at(c.cell).kind, c.kind) << c.line;
    EXPECT_EQ(fx.bc.cellsTypedLater.count(c.cell), c.later ? 1u : 0u) << c.line;
  }
  // Its own line types it: no longer later.
  Fixture fx;
  // Follows the real order: registration first, then the line itself. The value s is text, so the
  // placeholder NUMBER has to give way to TEXT, and the name must leave the set of open types.
  preRegisterCells(fx.bc, {TopStmt{1, kPath, "REMEMBER copy AS s"}});
  fx.run("REMEMBER copy AS s");
  EXPECT_EQ(fx.bc.cellTypes.at("copy").kind, Ty::TEXT);
  EXPECT_EQ(fx.bc.cellsTypedLater.count("copy"), 0u);
}

TEST(StmtReactive, QueryCells) {
  // Shared by the row with a plain variable and the row that joins a literal to one: starting with
  // a literal does not make the SQL a literal.
  const std::string kLiteralOnly =
      "REMEMBER QUERY takes its SQL as one quoted literal, not a run-time TEXT — values go in through ? binds";
  // A query takes two lines: an empty text cell is created, then the refresh fills it through the
  // id just assigned. Quotes inside the SQL must survive the trip from source to C, so 'a\"b' is
  // expected with its escape intact.
  checkScenarios({
      {"query", {"REMEMBER rows AS QUERY ON db AS \"SELECT name FROM users\""},
       cellLine("rows", "quib_rx_cell_text(_quib_rx, quib_text(\"\"))") +
           "  quib_rx_query_refresh(_quib_rx, _quib_rx_id_rows, db, quib_text(\"SELECT name FROM users\"));\n"},
      // SQL comes only from the program's text: a run-time TEXT could carry
      // a request's words into the query
      {"sql from a variable", {"REMEMBER rows AS QUERY ON db AS s"}, "", kLiteralOnly},
      {"sql joined at run time", {"REMEMBER rows AS QUERY ON db AS \"SELECT \" AND s"}, "", kLiteralOnly},
      {"quotes and escapes kept", {"REMEMBER rows AS QUERY ON db AS \"SELECT 'a\\\"b'\""},
       cellLine("rows", "quib_rx_cell_text(_quib_rx, quib_text(\"\"))") +
           "  quib_rx_query_refresh(_quib_rx, _quib_rx_id_rows, db, quib_text(\"SELECT 'a\\\"b'\"));\n"},
      {"no sql", {"REMEMBER rows AS QUERY ON db"}, "",
       "REMEMBER QUERY needs: REMEMBER name AS QUERY ON db AS \"sql\""},
      {"postgres refused", {"REMEMBER rows AS QUERY ON pg AS \"SELECT 1\""}, "",
       "QUERY ON needs a DATABASE — MY NAME IS pg AS DATABASE"},
  });
}

// A derived cell is written as a reference to a C function named after it, with the expression
// stored aside in bc.derived. The checks cover both halves, then scoping, then the lines this form
// must leave alone.
TEST(StmtReactive, DerivedCells) {
  Fixture fx;
  EXPECT_EQ(fx.run("THE sum IS score"), cellLine("sum", "quib_rx_derived(_quib_rx, _quib_rx_fn_sum, NULL)"));
  // The same line comes out as for the first declaration, because it mentions only the function's
  // name. What changes is the stored expression, now count instead of score.
  EXPECT_EQ(fx.run("THE sum IS count"), cellLine("sum", "quib_rx_derived(_quib_rx, _quib_rx_fn_sum, NULL)"));
  ASSERT_EQ(fx.bc.derived.size(), 2u);  // total (fixture) and sum, once
  EXPECT_EQ(fx.bc.derived[1].name, "sum");
  EXPECT_EQ(fx.bc.derived[1].expr, "count");
  EXPECT_TRUE(fx.bc.derivedCells.count("sum"));
  // Derived cells are kept out of cellTypes and tracked in derivedCells. As a variable sum is
  // NUMBER even though count is an integer cell.
  EXPECT_EQ(fx.bc.cellTypes.count("sum"), 0u);
  EXPECT_EQ(fx.bc.vars.at("sum").kind, Ty::NUMBER);
  EXPECT_TRUE(fx.bc.usesRx);
  // Compiles the gathered text as C, which catches a mismatch that comparing strings would miss,
  // such as a cell line whose function is not defined.
  EXPECT_C_COMPILES(fx);

  Fixture ent;
  inEntity(ent);
  // A leading THE inside the name is dropped before scoping, so "the hp" becomes Player.hp and not
  // a name with a space in it.
  EXPECT_EQ(ent.run("THE the hp IS score"), cellLine("Player.hp", "quib_rx_derived(_quib_rx, _quib_rx_fn_Player_hp, NULL)"));
  // A name that already has a dot is taken as it stands; prefixing it would give Player.Other.hp.
  EXPECT_EQ(ent.run("THE Other.hp IS score"),
            cellLine("Other.hp", "quib_rx_derived(_quib_rx, _quib_rx_fn_Other_hp, NULL)"));

  // Lines of another shape go on down the chain.
  for (const char* line : {"THE full name IS x", "THE VALUE OF score IS 3", "THE sum IS", "THE sum"}) {
    // A fresh fixture for each line, so that the unsupported flag seen below comes from this line
    // and not from an earlier one.
    Fixture other;
    other.run(line);
    EXPECT_TRUE(other.bc.unsupported) << line;
    // Setting unsupported is not enough: a half-matched line must not have registered sum on its
    // way through.
    EXPECT_FALSE(other.bc.derivedCells.count("sum")) << line;
  }
}

// Both statements write to an existing cell and pick the call by the cell's type, not the value's.
// Derived cells are refused because their value comes from their inputs, and lists and maps
// because they have their own statements.
TEST(StmtReactive, ChangeAndIncrease) {
  // The value is converted to the cell's type: 2.5 for the integer cell count goes through
  // quib_number_to_integer, and 5 for score is cast to double. INCREASE reads, adds and writes
  // back; the amount is converted before the addition, so 1.5 is turned into an integer first and
  // then handed to quib_i64_add. A wrong type in CHANGE still writes its line beside the message,
  // but INCREASE by a text writes nothing.
  checkScenarios({
      {"change number", {"CHANGE score TO 5"}, "  quib_rx_write_num(_quib_rx, _quib_rx_id_score, ((double)(5LL)));\n"},
      {"change integer", {"CHANGE THE count TO 2.5"},
       "  quib_rx_write_int(_quib_rx, _quib_rx_id_count, quib_number_to_integer(2.5));\n"},
      {"change text", {"CHANGE label TO s"}, "  quib_rx_write_text(_quib_rx, _quib_rx_id_label, s);\n"},
      {"change scoped", {"CHANGE hp TO 1"}, "  quib_rx_write_num(_quib_rx, _quib_rx_id_Player_hp, ((double)(1LL)));\n", "",
       [](Fixture& fx) {
         inEntity(fx);
         // The cell is registered under its scoped name only, so CHANGE hp has to find it through
         // the entity. The default type behaves as NUMBER, which is why write_num is expected.
         fx.cell("Player.hp", Ty{});
       }},
      {"change wrong type", {"CHANGE label TO x"}, "  quib_rx_write_text(_quib_rx, _quib_rx_id_label, x);\n",
       "CHANGE label wants TEXT but got INTEGER"},
      {"change unknown", {"CHANGE THE nope TO 1"}, "", "CHANGE 'nope' — REMEMBER it first (reactive cell)"},
      {"change derived", {"CHANGE total TO 1"}, "", "Cannot CHANGE derived 'total' — change its inputs instead"},
      {"change list", {"CHANGE items TO 1"}, "", "Cannot CHANGE a LIST/MAP — use ADD / SET ITEM / PUT"},
      {"change without TO", {"CHANGE score"}, "", "CHANGE needs: CHANGE name TO value"},
      {"increase integer by a number", {"INCREASE count BY 1.5"},
       "  quib_rx_write_int(_quib_rx, _quib_rx_id_count, quib_i64_add(quib_rx_read_int(_quib_rx, _quib_rx_id_count), "
       "(quib_number_to_integer(1.5))));\n"},
      {"increase integer by an integer", {"INCREASE count BY x"},
       "  quib_rx_write_int(_quib_rx, _quib_rx_id_count, quib_i64_add(quib_rx_read_int(_quib_rx, _quib_rx_id_count), "
       "(x)));\n"},
      {"increase number", {"INCREASE score BY 2"},
       "  quib_rx_write_num(_quib_rx, _quib_rx_id_score, quib_rx_read_num(_quib_rx, _quib_rx_id_score) + "
       "(((double)(2LL))));\n"},
      {"increase without BY", {"INCREASE score"}, "", "INCREASE needs: INCREASE name BY amount"},
      {"increase unknown", {"INCREASE nope BY 1"}, "", "INCREASE needs a REMEMBER'd NUMBER/INTEGER cell — not 'nope'"},
      {"increase derived", {"INCREASE total BY 1"}, "",
       "INCREASE needs a REMEMBER'd NUMBER/INTEGER cell — not 'total'"},
      {"increase text", {"INCREASE label BY 1"}, "", "INCREASE needs a NUMBER or INTEGER cell — not 'label'"},
      {"increase by text", {"INCREASE score BY s"}, "", "INCREASE BY wants NUMBER or INTEGER"},
  });
}

// Pairs each spelling with the runtime call it must produce. The words THE and GRAPH are optional
// in places and letter case does not matter, so several spellings share one call.
TEST(StmtReactive, GraphControl) {
  const std::pair<const char*, const char*> cases[] = {
      {"BEGIN REACTIVE BATCH", "quib_rx_batch_begin"},    {"begin batch", "quib_rx_batch_begin"},
      {"END REACTIVE BATCH", "quib_rx_batch_end"},        {"END BATCH", "quib_rx_batch_end"},
      {"FLUSH REACTIVE", "quib_rx_flush"},                {"FLUSH THE REACTIVE GRAPH", "quib_rx_flush"},
      {"AUDIT REACTIVE", "quib_rx_audit_graph"},          {"AUDIT THE REACTIVE GRAPH", "quib_rx_audit_graph"},
      {"DUMP REACTIVE GRAPH", "quib_rx_dump_graph"},      {"DUMP THE REACTIVE GRAPH", "quib_rx_dump_graph"},
      {"RETRY REACTIVE ERROR", "quib_rx_retry_error"},    {"RETRY THE REACTIVE ERROR", "quib_rx_retry_error"},
      {"CLEAR REACTIVE ERROR", "quib_rx_clear_reactive_error"},
      {"CLEAR THE REACTIVE ERROR", "quib_rx_clear_reactive_error"},
  };
  std::vector<Scenario> scenarios;
  // The spelling serves as both label and source, so a failing row names the exact statement.
  for (auto [line, call] : cases) scenarios.push_back({line, {line}, std::string("  ") + call + "(_quib_rx);\n"});
  // Painting takes the arena instead of the graph, so it cannot go through the loop above. Both
  // spellings run in one scenario and give the same call twice.
  scenarios.push_back({"paint", {"PAINT DIRTY", "PAINT THE DIRTY NODES"}, "  ruvel_paint(arena);\n  ruvel_paint(arena);\n"});
  checkScenarios(scenarios);
  for (auto [line, call] : cases) {
    Fixture fx;
    fx.run(line);
    // A program may control the graph without declaring a cell. The flag must be set here as well,
    // or the _quib_rx that these calls use would not be declared.
    EXPECT_TRUE(fx.bc.usesRx) << line;
  }
  Fixture paint;
  paint.run("PAINT DIRTY");
  // The counterpart: painting does not touch the graph, so on its own it must not pull the graph
  // in.
  EXPECT_FALSE(paint.bc.usesRx);
}

// Two pairs of spellings share their output and their messages, so WHY DID reports its errors as
// TRACE WHY, and REPORT ASYNC FAILURE as REPORT REACTIVE FAILURE. The unknown-cell message quotes
// the name as written, THE included, although THE score is found. A message that is not text is
// converted first, as x shows.
TEST(StmtReactive, TraceAndReport) {
  const std::string trace = "  quib_rx_trace_why(_quib_rx, _quib_rx_id_score);\n";
  checkScenarios({
      {"trace why", {"TRACE WHY score"}, trace},
      {"why did", {"WHY DID THE score CHANGE"}, trace},
      {"why did without change", {"why did score"}, trace},
      {"why did unknown", {"WHY DID THE nope CHANGE"}, "", "TRACE WHY needs a reactive cell — not 'THE nope'"},
      {"report", {"REPORT REACTIVE FAILURE FOR score WITH \"down\""},
       "  quib_rx_report_async_failure(_quib_rx, _quib_rx_id_score, quib_text(\"down\"));\n"},
      {"report async", {"REPORT ASYNC FAILURE FOR label WITH x"},
       "  quib_rx_report_async_failure(_quib_rx, _quib_rx_id_label, quib_integer_to_text(arena, (x)));\n"},
      {"report unknown", {"REPORT ASYNC FAILURE FOR job WITH s"}, "",
       "REPORT REACTIVE FAILURE needs a reactive cell — not 'job'"},
      {"report without WITH", {"REPORT REACTIVE FAILURE FOR score"}, "",
       "REPORT REACTIVE FAILURE needs: … FOR cell WITH message"},
  });
}

TEST(StmtReactive, WatchRegister) {
  // Stands in for the handlers that would already be recorded when REGISTER is compiled; the
  // statement carries only a number and looks up the rest.
  auto whens = [](Fixture& fx) {
    BC::RxWhenDef w;
    w.cell = "score";
    // One record is reused for all three ids, so both flags are set on every turn. Otherwise the
    // background flag of 2 would still be on when 3 is stored.
    for (int id = 1; id <= 3; ++id) {
      w.id = id;
      w.background = id == 2;
      w.weak = id == 3;
      fx.bc.rxWhens.push_back(w);
    }
  };
  // Calls nest from the inside out: the effect is created, quib_rx_lasting attaches the _lasts
  // function, and quib_rx_named gives the name. Background changes only the priority; weak changes
  // the constructor and keeps UI priority. A word that is not a number is read as 0, which matches
  // no handler, so it ends in the same message as the unknown id 4.
  checkScenarios({
      {"ui", {"REACTIVE WATCH REGISTER 1"},
       named("_quib_rx_id_when_1", "quib_rx_lasting(_quib_rx, quib_rx_effect_prio(_quib_rx, _quib_rx_when_1, NULL, QUIB_RX_PRIO_UI), _quib_rx_when_1_lasts)", "when_1"),
       "", whens},
      {"background", {"REACTIVE WATCH REGISTER 2"},
       named("_quib_rx_id_when_2", "quib_rx_lasting(_quib_rx, quib_rx_effect_prio(_quib_rx, _quib_rx_when_2, NULL, QUIB_RX_PRIO_BACKGROUND), _quib_rx_when_2_lasts)",
             "when_2"),
       "", whens},
      {"weak", {"REACTIVE WATCH REGISTER 3"},
       named("_quib_rx_id_when_3", "quib_rx_lasting(_quib_rx, quib_rx_effect_weak(_quib_rx, _quib_rx_when_3, NULL, QUIB_RX_PRIO_UI), _quib_rx_when_3_lasts)", "when_3"),
       "", whens},
      {"unknown", {"REACTIVE WATCH REGISTER 4"}, "", "Internal: unknown reactive watch #4", whens},
      {"no number", {"REACTIVE WATCH REGISTER x"}, "", "Internal: unknown reactive watch #0", whens},
  });
}

}  // namespace
}  // namespace stmttest
