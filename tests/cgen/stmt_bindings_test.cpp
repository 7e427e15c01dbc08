// Bindings, boundaries, components, timelines.
#include "stmt_fixture.h"

namespace stmttest {
namespace {

// Ends the expected C of each accepted binding. UPDATE writes the element directly and has its own
// ending.
const std::string kFlush = "  quib_rx_flush(_quib_rx);\n";

// The C variable is numbered the same way for each kind of binding, while the runtime name
// differs: number 2 made by BIND BACKGROUND is stored in _quib_rx_id_bind_2 but named "bind_bg_2".
std::string binding(int n, const std::string& ctor, const std::string& name) {
  return "  _quib_rx_id_bind_" + std::to_string(n) + " = quib_rx_named(_quib_rx, " + ctor + ", \"" + name + "\");\n" +
         kFlush;
}

// The word is quoted as the program wrote it, so a field appears whole, as 'p.pin'. The text names
// plain BIND, so the BACKGROUND case spells out its own message.
std::string secretMsg(const std::string& w) {
  return "SECRET '" + w + "' can only BIND when WATCH … FOR CURRENT USER scopes it — unauthorized access is a compile "
         "error";
}

// A SECRET cell pin that WATCH … FOR CURRENT USER scoped.
void scopedPin(Fixture& fx) {
  fx.cell("pin", Ty::text());
  // Both marks are needed: this one makes the cell a secret, and the scoped mark below lifts the
  // refusal. With this one alone, BIND would be rejected.
  fx.bc.secretCells["pin"] = true;
  fx.bc.userScopedCells["pin"] = true;
}

// All kinds of binding draw from one counter, in program order. A refused binding takes no number
// and does not stop the lines after it: with BIND TO code refused in the middle, the BACKGROUND
// binding that follows is number 2, not 3. The error is still reported.
TEST(StmtBindings, Binds) {
  checkScenarios({
      {"bind", {"BIND \"title\" TO s"}, binding(1, "quib_rx_effect(_quib_rx, _quib_rx_bind_1, NULL)", "bind_1")},
      {"background", {"BIND BACKGROUND \"title\" TO s"},
       binding(1, "quib_rx_effect_prio(_quib_rx, _quib_rx_bind_1, NULL, QUIB_RX_PRIO_BACKGROUND)", "bind_bg_1")},
      {"opacity", {"BIND OPACITY \"box\" TO score"},
       binding(1, "quib_rx_effect(_quib_rx, _quib_rx_bind_opacity_1, NULL)", "bind_opacity_1")},
      {"list", {"BIND LIST the items AS \"item-\""},
       binding(1, "quib_rx_effect(_quib_rx, _quib_rx_bind_list_1, NULL)", "bind_list_items")},
      {"numbers across kinds", {"BIND \"a\" TO s", "BIND BACKGROUND \"c\" TO s", "BIND OPACITY \"d\" TO 1"},
       binding(1, "quib_rx_effect(_quib_rx, _quib_rx_bind_1, NULL)", "bind_1") +
           binding(2, "quib_rx_effect_prio(_quib_rx, _quib_rx_bind_2, NULL, QUIB_RX_PRIO_BACKGROUND)", "bind_bg_2") +
           binding(3, "quib_rx_effect(_quib_rx, _quib_rx_bind_opacity_3, NULL)", "bind_opacity_3")},
      {"a refused bind takes no number", {"BIND \"a\" TO s", "BIND \"b\" TO code", "BIND BACKGROUND \"c\" TO s"},
       binding(1, "quib_rx_effect(_quib_rx, _quib_rx_bind_1, NULL)", "bind_1") +
           binding(2, "quib_rx_effect_prio(_quib_rx, _quib_rx_bind_2, NULL, QUIB_RX_PRIO_BACKGROUND)", "bind_bg_2"),
       secretMsg("code")},
      {"bind ending in TO", {"BIND \"a\" TO"}, "", "BIND needs: BIND \"element\" TO expression"},
      {"background usage", {"BIND BACKGROUND \"a\""}, "",
       "BIND BACKGROUND needs: BIND BACKGROUND \"element\" TO expression"},
      {"opacity usage", {"BIND OPACITY \"a\""}, "", "BIND OPACITY needs: BIND OPACITY \"element\" TO expression"},
      {"list usage", {"BIND LIST items"}, "", "BIND LIST needs: BIND LIST name AS \"prefix\""},
      {"list of text", {"BIND LIST label AS \"x\""}, "", "BIND LIST needs a REMEMBER'd LIST — not 'label'"},
      {"list in an entity", {"BIND LIST Player.items AS \"p\""},
       binding(1, "quib_rx_effect(_quib_rx, _quib_rx_bind_list_1, NULL)", "bind_list_Player.items"), "",
       [](Fixture& fx) { fx.cell("Player.items", Ty::list()); }},
      {"list in an entity needs its scoped name", {"BIND LIST mine AS \"p\""}, "",
       "BIND LIST needs a REMEMBER'd LIST — not 'mine'",
       [](Fixture& fx) {
         // The list exists only as Player.mine. Even with Player as the open scope, BIND LIST does
         // not try the prefix, so the bare name is refused and the program must write Player.mine.
         fx.cell("Player.mine", Ty::list());
         fx.bc.scopeStack = {"Player"};
       }},
      {"update", {"UPDATE \"title\" WITH x"},
       "  quib_rx_ui_set_text(_quib_rx, quib_text(\"title\"), quib_integer_to_text(arena, (x)));\n"
       "  if (_quib_rx) { _quib_rx->need_paint = 1; quib_rx_ui_after_flush(_quib_rx); }\n"},
      {"update usage", {"UPDATE \"title\" TO x"}, "", "UPDATE needs: UPDATE \"element\" WITH expression"},
  });
}

// Checks the records left behind by the bindings, which the emitted C of the registrations does
// not show in full.
TEST(StmtBindings, BindRecordsAndFlags) {
  Fixture fx;
  fx.runAll({"BIND \"a\" TO s", "BIND BACKGROUND \"b\" TO n", "BIND LIST items AS \"i-\"", "BIND OPACITY \"d\" TO 1"});
  // BIND and BIND BACKGROUND share one list, while list and opacity bindings each have their own.
  // The numbers still run across all three: 1 and 2 here, 3 for the list, 4 for opacity.
  ASSERT_EQ(fx.bc.binds.size(), 2u);
  // The element is stored as a C text expression, ready to emit. The list prefix further down is
  // stored as a bare quoted literal, without quib_text.
  EXPECT_EQ(fx.bc.binds[0].element, "quib_text(\"a\")");
  EXPECT_EQ(fx.bc.binds[0].expr, "s");
  EXPECT_EQ(fx.bc.binds[0].line, kLine);
  EXPECT_EQ(fx.bc.binds[1].number, 2);
  ASSERT_EQ(fx.bc.listBinds.size(), 1u);
  EXPECT_EQ(fx.bc.listBinds[0].cell, "items");
  EXPECT_EQ(fx.bc.listBinds[0].expr, "\"i-\"");
  EXPECT_EQ(fx.bc.listBinds[0].number, 3);
  ASSERT_EQ(fx.bc.opacityBinds.size(), 1u);
  EXPECT_EQ(fx.bc.opacityBinds[0].number, 4);
  // Counting starts at 1, so the counter equals the last number taken.
  EXPECT_EQ(fx.bc.bindCounter, 4);
  EXPECT_C_COMPILES(fx);

  // BIND BACKGROUND touches the graph but no page element.
  Fixture bg;
  bg.run("BIND BACKGROUND \"b\" TO n");
  EXPECT_TRUE(bg.bc.usesRx);
  EXPECT_FALSE(bg.bc.rxUi);
  for (const char* line : {"BIND \"a\" TO s", "BIND OPACITY \"d\" TO 1", "BIND LIST items AS \"i\"", "UPDATE \"a\" WITH s"}) {
    // A new fixture for each line, because the flags stay set once raised: with a shared one, the
    // first line would make the check pass for the rest.
    Fixture ui;
    ui.run(line);
    EXPECT_TRUE(ui.bc.usesRx && ui.bc.rxUi) << line;
  }
}

// A SECRET value may be bound only when WATCH … FOR CURRENT USER scoped it;
// every secret a binding shows is recorded as seen.
TEST(StmtBindings, SecretsAreLintedAndAudited) {
  // Scoping the cell pin also admits the field p.pin, and both are audited under the name pin.
  // Binding p.pin AND pin therefore emits two identical audit calls, one for each place the secret
  // is shown, after the flush.
  checkScenarios({
      {"secret cell", {"BIND \"a\" TO code"}, "", secretMsg("code")},
      {"secret field", {"BIND \"a\" TO p.pin"}, "", secretMsg("p.pin")},
      // BIND BACKGROUND writes the element's text too.
      {"background is linted", {"BIND BACKGROUND \"a\" TO code"}, "",
       "SECRET 'code' can only BIND BACKGROUND when WATCH … FOR CURRENT USER scopes it — unauthorized access is a "
       "compile error"},
      {"scoped secrets are audited", {"BIND \"a\" TO p.pin AND pin"},
       binding(1, "quib_rx_effect(_quib_rx, _quib_rx_bind_1, NULL)", "bind_1") +
           "  quib_auth_mark_saw(arena, quib_text(\"pin\"));\n"
           "  quib_auth_mark_saw(arena, quib_text(\"pin\"));\n",
       "", scopedPin},
  });
  Fixture fx;
  // The refusal must come before the binding is numbered or recorded. Otherwise the numbers of
  // later bindings would shift and a record would remain for an effect that was never registered.
  fx.run("BIND \"a\" TO code");
  EXPECT_EQ(fx.bc.bindCounter, 0);  // a refused binding takes no number
  EXPECT_TRUE(fx.bc.binds.empty());
}

// Boundaries nest as a stack. An END without a name closes the innermost one, so two bare ENDs
// close Inner and then Panel, while a named END must match the innermost. THE before a name is
// dropped. RESET and CLEAR emit the same call and need no open boundary.
TEST(StmtBindings, ErrorBoundaries) {
  checkScenarios({
      {"begin, end",
       {"BEGIN ERROR BOUNDARY Panel DO", "ERROR BOUNDARY the Inner", "END ERROR BOUNDARY", "ENDERROR BOUNDARY"},
       "  quib_rx_boundary_begin(_quib_rx, \"Panel\");\n  quib_rx_boundary_begin(_quib_rx, \"Inner\");\n"
       "  quib_rx_boundary_end(_quib_rx, \"Inner\");\n  quib_rx_boundary_end(_quib_rx, \"Panel\");\n"},
      {"end by name", {"ERROR BOUNDARY Panel", "END ERROR BOUNDARY THE Panel"},
       "  quib_rx_boundary_begin(_quib_rx, \"Panel\");\n  quib_rx_boundary_end(_quib_rx, \"Panel\");\n"},
      {"end the wrong one", {"ERROR BOUNDARY Panel", "END ERROR BOUNDARY Other"},
       "  quib_rx_boundary_begin(_quib_rx, \"Panel\");\n", "END ERROR BOUNDARY 'Other' but open boundary is 'Panel'"},
      {"end none", {"END ERROR BOUNDARY"}, "", "END ERROR BOUNDARY without matching BEGIN ERROR BOUNDARY"},
      {"reset", {"RESET ERROR BOUNDARY Panel", "CLEAR ERROR BOUNDARY the Panel"},
       "  quib_rx_boundary_reset(_quib_rx, \"Panel\");\n  quib_rx_boundary_reset(_quib_rx, \"Panel\");\n"},
      {"bad name", {"BEGIN ERROR BOUNDARY side-panel"}, "", "ERROR BOUNDARY name must be a simple identifier"},
      // The caller trims lines; an untrimmed one must still be handled.
      {"no name", {"BEGIN ERROR BOUNDARY  "}, "", "ERROR BOUNDARY needs a name — BEGIN ERROR BOUNDARY Panel"},
      {"reset no name", {"RESET ERROR BOUNDARY "}, "", "RESET ERROR BOUNDARY needs a name"},
  });
  Fixture fx;
  // A mismatched END emits nothing and must not pop the stack, so a later END ERROR BOUNDARY Panel
  // can still find its match.
  fx.runAll({"ERROR BOUNDARY Panel", "END ERROR BOUNDARY Other"});
  EXPECT_EQ(fx.bc.boundaryStack, std::vector<std::string>{"Panel"});  // stays open
}

// An entity prefixes the cells declared inside it: hp in Player becomes the cell "Player.hp", with
// the dot turned into an underscore in the C name. A component opens the same runtime scope but
// leaves hp as it is. END only pauses the scope. DESTROY and UNMOUNT end it, by name and without
// an open block, and the word COMPONENT or ENTITY is optional there.
TEST(StmtBindings, ComponentsAndEntities) {
  checkScenarios({
      {"entity scopes its cells", {"BEGIN ENTITY Player", "REMEMBER hp AS 10", "END ENTITY"},
       "  quib_rx_scope_begin(_quib_rx, \"Player\");\n"
       "  _quib_rx_id_Player_hp = quib_rx_named(_quib_rx, quib_rx_cell_int(_quib_rx, 10LL), \"Player.hp\");\n"
       "  quib_rx_scope_pause(_quib_rx);\n"},
      {"component keeps plain names", {"BEGIN COMPONENT Counter DO", "REMEMBER hp AS 10", "END COMPONENT Counter"},
       "  quib_rx_scope_begin(_quib_rx, \"Counter\");\n"
       "  _quib_rx_id_hp = quib_rx_named(_quib_rx, quib_rx_cell_int(_quib_rx, 10LL), \"hp\");\n"
       "  quib_rx_scope_pause(_quib_rx);\n"},
      {"component the", {"COMPONENT the Counter", "ENDCOMPONENT", "ENTITY E", "ENDENTITY"},
       "  quib_rx_scope_begin(_quib_rx, \"Counter\");\n  quib_rx_scope_pause(_quib_rx);\n"
       "  quib_rx_scope_begin(_quib_rx, \"E\");\n  quib_rx_scope_pause(_quib_rx);\n"},
      {"end entity closes a component", {"COMPONENT Counter", "END ENTITY"},
       "  quib_rx_scope_begin(_quib_rx, \"Counter\");\n  quib_rx_scope_pause(_quib_rx);\n"},
      {"end the wrong one", {"COMPONENT Counter", "END COMPONENT Other"},
       "  quib_rx_scope_begin(_quib_rx, \"Counter\");\n", "END COMPONENT 'Other' but open scope is 'Counter'"},
      {"end none", {"END COMPONENT"}, "", "END COMPONENT without matching BEGIN COMPONENT / ENTITY"},
      {"bad component", {"BEGIN COMPONENT my-counter"}, "", "COMPONENT name must be a simple identifier"},
      {"bad entity", {"ENTITY a.b"}, "", "ENTITY name must be a simple identifier"},
      {"no component name", {"BEGIN COMPONENT "}, "", "COMPONENT needs a name — BEGIN COMPONENT Counter"},
      {"no entity name", {"ENTITY "}, "", "ENTITY needs a name — BEGIN ENTITY Player"},
      {"destroy", {"DESTROY THE player", "DESTROY COMPONENT Counter", "UNMOUNT ENTITY the Player", "unmount component c"},
       "  quib_rx_scope_end(_quib_rx, \"player\");\n  quib_rx_scope_end(_quib_rx, \"Counter\");\n"
       "  quib_rx_scope_end(_quib_rx, \"Player\");\n  quib_rx_scope_end(_quib_rx, \"c\");\n"},
      {"destroy no name", {"DESTROY ENTITY "}, "", "DESTROY COMPONENT needs a name"},
  });
  Fixture fx;
  // Closing the component must remove C alone and leave the entity around it open on both stacks.
  fx.runAll({"BEGIN ENTITY A", "BEGIN COMPONENT C", "END COMPONENT"});
  EXPECT_EQ(fx.bc.scopeStack, std::vector<std::string>{"A"});
  EXPECT_EQ(fx.bc.componentStack, std::vector<std::string>{"A"});
  // The name is compared with the innermost open block, which is now A, so Other is refused.
  fx.runAll({"END COMPONENT Other"});
  EXPECT_EQ(fx.bc.componentStack, std::vector<std::string>{"A"});  // a mismatch leaves it open
  // The mismatch above left its error and failure flag set. Both are cleared so that the last END
  // is judged on its own.
  fx.bc.error.clear(), fx.bc.failed = false;
  // Closing an entity must empty both stacks. A name left on scopeStack would go on prefixing the
  // cells declared after it.
  fx.run("END ENTITY A");
  EXPECT_TRUE(fx.bc.scopeStack.empty());
  EXPECT_TRUE(fx.bc.componentStack.empty());
  EXPECT_TRUE(fx.bc.usesRx);
}

TEST(StmtBindings, RefreshQuery) {
  // Sets up four query cells from one reused record. Fields not assigned again carry over from the
  // query before, so the order of these blocks matters, and adding one in the middle can change
  // those after it.
  auto query = [](Fixture& fx) {
    fx.cell("rows", Ty::text());
    BC::RxQueryDef q;
    q.cell = "rows";
    q.database = "db";
    // The quotes inside the SQL check escaping: they must reach the C literal as \".
    q.sql = "SELECT \"a\"";
    fx.bc.queries.push_back(q);
    q.cell = "view";
    // A separate refresh statement wins over the original one: view still carries the first
    // query's sql, yet the refresh emits SELECT 2.
    q.refreshSql = "SELECT 2";
    fx.cell("view", Ty::text());
    fx.bc.queries.push_back(q);
    q.cell = "live";
    q.sql = "SELECT name FROM users WHERE id = 1";
    q.refreshSql = "SELECT v FROM quib_ivm_live WHERE k = 1";
    q.viewTable = "quib_ivm_live";
    // With this set, the choice moves to run time. The emitted C asks whether the database keeps
    // the view live, then reads the view's row if so and runs the original query if not.
    q.liveView = true;
    fx.cell("live", Ty::text());
    fx.bc.queries.push_back(q);
    q.cell = "mine";
    q.sql = q.refreshSql = "SELECT body FROM notes WHERE user_id = ?";
    // Has to be reset because the record still holds the live query's values. viewTable also stays
    // filled in, but without this flag it is not consulted.
    q.liveView = false;
    // Makes the refresh bind the current user's id to the ? in the SQL. The emitted C skips the
    // refresh when that id is empty, so nothing is queried when there is no user.
    q.forCurrentUser = true;
    fx.cell("mine", Ty::text());
    fx.bc.queries.push_back(q);
  };
  // The last case names score, which is a cell but has no query record. Being a cell is not enough
  // for a refresh.
  checkScenarios({
      {"refresh", {"REFRESH QUERY the rows"},
       "  quib_rx_query_refresh(_quib_rx, _quib_rx_id_rows, db, quib_text(\"SELECT \\\"a\\\"\"));\n", "", query},
      {"refresh sql", {"REFRESH QUERY view"}, "  quib_rx_query_refresh(_quib_rx, _quib_rx_id_view, db, quib_text(\"SELECT 2\"));\n",
       "", query},
      // a live view's row only where the database keeps that view working
      {"live view", {"REFRESH QUERY live"},
       "  quib_rx_query_refresh(_quib_rx, _quib_rx_id_live, db, quib_db_view_live(db, quib_text(\"quib_ivm_live\")) ? "
       "quib_text(\"SELECT v FROM quib_ivm_live WHERE k = 1\") : quib_text(\"SELECT name FROM users WHERE id = 1\"));\n",
       "", query},
      // the current user bound to the ?, as the WATCH does
      {"for the current user", {"REFRESH QUERY mine"},
       "  {\n"
       "    QuibText _quib_uid = quib_auth_current_user();\n"
       "    if (_quib_uid.len) {\n"
       "      QuibList *_quib_ub = quib_list_new(arena);\n"
       "      quib_list_add(arena, _quib_ub, _quib_uid);\n"
       "      quib_rx_query_refresh_bind(_quib_rx, _quib_rx_id_mine, db, "
       "quib_text(\"SELECT body FROM notes WHERE user_id = ?\"), _quib_ub);\n"
       "    }\n"
       "  }\n",
       "", query},
      {"not a query", {"REFRESH QUERY score"}, "", "REFRESH QUERY needs a REMEMBER'd QUERY cell — not 'score'", query},
  });
}

// The clauses must come in the order FOR, FROM, TO, INTO, and MILLISECONDS may be left out.
// Keywords inside the quoted id do not count, so "wait FOR it" stays whole. A native build runs
// the timeline at once and its C does not carry the duration, while a browser build passes the
// duration to the page's timer. The target must be a NUMBER cell: an INTEGER one could not hold
// the fractions between 0 and 1.
TEST(StmtBindings, Timelines) {
  const std::string usage = "TIMELINE needs: START TIMELINE \"id\" FOR ms MILLISECONDS FROM a TO b INTO cell";
  checkScenarios({
      {"native", {"START TIMELINE \"fade\" FOR 300 MILLISECONDS FROM 0 TO 1 INTO score"},
       "  _quib_active_timeline_id = quib_text(\"fade\");\n"
       "  quib_rx_timeline_register(_quib_rx, _quib_active_timeline_id, _quib_rx_id_score, 0LL, 1LL);\n"
       "  quib_rx_timeline_run_sync(_quib_rx, quib_text(\"fade\"), 0LL, 1LL, _quib_rx_id_score, 10);\n"},
      {"browser", {"RUN TIMELINE \"wait FOR it\" FOR n FROM 0.5 TO 1 INTO THE score"},
       "  _quib_active_timeline_id = quib_text(\"wait FOR it\");\n"
       "  quib_rx_timeline_register(_quib_rx, _quib_active_timeline_id, _quib_rx_id_score, 0.5, 1LL);\n"
       "  quib_js_timeline_start(quib_text(\"wait FOR it\"), n);\n",
       "", [](Fixture& fx) { fx.bc.browser = true; }},
      {"unquoted id", {"START TIMELINE fade FOR 1 FROM 0 TO 1 INTO score"},
       "  _quib_active_timeline_id = quib_text(\"fade\");\n"
       "  quib_rx_timeline_register(_quib_rx, _quib_active_timeline_id, _quib_rx_id_score, 0LL, 1LL);\n"
       "  quib_rx_timeline_run_sync(_quib_rx, quib_text(\"fade\"), 0LL, 1LL, _quib_rx_id_score, 10);\n"},
      {"integer cell", {"START TIMELINE \"f\" FOR 1 FROM 0 TO 1 INTO count"}, "",
       "TIMELINE INTO 'count' is INTEGER — use REMEMBER count AS NUMBER for fractional progress"},
      {"text cell", {"START TIMELINE \"f\" FOR 1 FROM 0 TO 1 INTO label"}, "",
       "TIMELINE INTO needs a NUMBER cell — 'label'"},
      {"unknown cell", {"START TIMELINE \"f\" FOR 1 FROM 0 TO 1 INTO alpha"}, "",
       "TIMELINE INTO needs a REMEMBER'd NUMBER cell — 'alpha'"},
      {"into before to", {"START TIMELINE \"f\" FOR 1 FROM 0 INTO score TO 1"}, "", usage},
      {"no from", {"START TIMELINE \"f\" FOR 1 TO 1 INTO score"}, "", usage},
      {"clauses out of order", {"START TIMELINE \"f\" FROM 0 TO 1 FOR 9 INTO score"}, "", usage},
  });
  Fixture fx;
  fx.run("START TIMELINE \"fade\" FOR 300 MILLISECONDS FROM 0 TO 1 INTO score");
  // Besides the general reactive flag, a timeline raises one of its own.
  EXPECT_TRUE(fx.bc.usesRx && fx.bc.usesTimeline);
  ASSERT_EQ(fx.bc.timelineBinds.size(), 1u);
  const BC::RxTimelineBind& t = fx.bc.timelineBinds[0];
  // The record keeps the id as plain text, without the quotes or the quib_text call that the
  // emitted C has.
  EXPECT_EQ(t.id, "fade");
  EXPECT_EQ(t.cell, "score");
  // FROM and TO are recorded as numbers, although the C for the same statement writes them as the
  // integers 0LL and 1LL.
  EXPECT_EQ(t.from, 0.0);
  EXPECT_EQ(t.to, 1.0);
  EXPECT_EQ(t.at, 0.0);
  EXPECT_EQ(t.line, kLine);
}

}  // namespace
}  // namespace stmttest
