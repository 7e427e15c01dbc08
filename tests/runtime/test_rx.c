/* The reactive graph: propagation, glitch freedom, batches, priorities,
 * WHEN handlers, weak reads, scopes, boundaries, statistics, the page model
 * and the inspector. */
#include "quib_rt.h"
#include "quib_std.h"
#include "check.h"

static QuibRxGraph G;
static QuibRxGraph *g = &G;
static QuibRxId a, b, c, d, flag, x, y, lst;
static int runs_b, runs_c, runs_d, runs_e, runs_ui, runs_bg, glitches;
static char order[64];
static int order_len;

static void note(char ch) {
  if (order_len < 63) order[order_len++] = ch;
  order[order_len] = 0;
}

static void reset_graph(QuibArena *arena) {
  quib_rx_graph_free(g);
  quib_rx_graph_init(g, arena);
  runs_b = runs_c = runs_d = runs_e = runs_ui = runs_bg = glitches = 0;
  order_len = 0;
  order[0] = 0;
}

static double fn_b(QuibRxGraph *gg, void *ctx) { (void)ctx; runs_b++; return quib_rx_read_num(gg, a) + 1; }
static double fn_c(QuibRxGraph *gg, void *ctx) { (void)ctx; runs_c++; return quib_rx_read_num(gg, a) * 2; }
static double fn_d(QuibRxGraph *gg, void *ctx) {
  (void)ctx;
  runs_d++;
  return quib_rx_read_num(gg, b) + quib_rx_read_num(gg, c);
}
static void fx_d(QuibRxGraph *gg, void *ctx) {
  (void)ctx;
  runs_e++;
  double av = quib_rx_read_num(gg, a), dv = quib_rx_read_num(gg, d);
  if (dv != (av + 1) + av * 2) glitches++;
}

static void test_null_tolerance(void) {
  CHECK(quib_rx_read_num(NULL, 3) == 0);
  CHECK(quib_rx_read_int(NULL, 0) == 0);
  CHECK_TEXT(quib_rx_read_text(NULL, 1), "");
  CHECK(quib_rx_list_ptr(NULL, 1) == NULL && quib_rx_map_ptr(NULL, 1) == NULL);
  quib_rx_write_num(NULL, 1, 2);
  quib_rx_write_text(NULL, 1, quib_text("x"));
  quib_rx_list_add(NULL, 1, quib_text("x"));
  quib_rx_map_put(NULL, 1, quib_text("k"), quib_text("v"));
  quib_rx_batch_begin(NULL);
  quib_rx_batch_end(NULL);
  quib_rx_flush(NULL);
  quib_rx_scope_begin(NULL, "s");
  quib_rx_scope_end(NULL, "s");
  quib_rx_boundary_begin(NULL, "b");
  quib_rx_report_async_failure(NULL, 1, quib_text("m"));
  quib_rx_trace_why(NULL, 1);
  quib_rx_dump_graph(NULL);
  quib_rx_ui_set_text(NULL, quib_text("e"), quib_text("t"));
  quib_rx_timeline_run_sync(NULL, quib_text("t"), 0, 1, 1, 10);
  CHECK(quib_rx_named(NULL, 5, "x") == 5);
  CHECK(quib_rx_cell(NULL, 1) == 0 && quib_rx_derived(NULL, fn_b, NULL) == 0);
  CHECK(quib_rx_alive_count(NULL) == 0 && quib_rx_audit_graph(NULL) == 0 && quib_rx_boundary_tripped(NULL, "b") == 0);
  CHECK(strcmp(quib_rx_inspect_cstr(NULL), "{\"cells\":[]}") == 0);
  /* id 0 and unknown ids on a real graph */
  CHECK(quib_rx_read_num(g, 0) == 0 && quib_rx_read_num(g, 999) == 0);
  quib_rx_write_num(g, 0, 1);
  quib_rx_write_num(g, 999, 1);
  CHECK(quib_rx_dep_count(g, 0) == 0 && quib_rx_why_root(g, 0) == 0);
}

static void test_cells(QuibArena *arena) {
  QuibRxId n = quib_rx_named(g, quib_rx_cell(g, 1.5), "n");
  QuibRxId i = quib_rx_named(g, quib_rx_cell_int(g, 7), "i");
  char buf[8] = "hello";
  QuibRxId t = quib_rx_named(g, quib_rx_cell_text(g, quib_text(buf)), "t");
  buf[0] = 'j'; /* the cell keeps its own copy */
  CHECK_TEXT(quib_rx_read_text(g, t), "hello");
  QuibRxId l = quib_rx_list(g), m = quib_rx_map(g);
  quib_rx_list_add(g, l, quib_text("a"));
  quib_rx_list_add(g, l, quib_text("b"));
  quib_rx_list_set(g, l, 1, quib_text("B"));
  quib_rx_map_put(g, m, quib_text("k"), quib_text("v"));
  CHECK(quib_rx_read_num(g, n) == 1.5 && quib_rx_read_int(g, i) == 7);
  CHECK(quib_rx_read_num(g, i) == 7 && quib_rx_read_num(g, l) == 2 && quib_rx_read_num(g, m) == 1);
  CHECK_TEXT(quib_list_get(quib_rx_list_ptr(g, l), 1), "B");
  CHECK_TEXT(quib_map_get(quib_rx_map_ptr(g, m), quib_text("k")), "v");
  CHECK_TEXT(quib_rx_read_text(g, i), "7");
  quib_rx_write_int(g, i, quib_i64_add(quib_rx_read_int(g, i), 1)); /* INCREASE */
  quib_rx_write_text(g, t, quib_text_concat(arena, quib_rx_read_text(g, t), quib_text("!")));
  CHECK(quib_rx_read_int(g, i) == 8);
  CHECK_TEXT(quib_rx_read_text(g, t), "hello!");
  /* a text read stays valid after the cell changes again */
  QuibText held = quib_rx_read_text(g, t);
  quib_rx_write_text(g, t, quib_text("other"));
  CHECK_TEXT(held, "hello!");
  QuibRxId num_text = quib_rx_cell_text(g, quib_text("2.5"));
  CHECK(quib_rx_read_num(g, num_text) == 2.5);
  CHECK(quib_rx_count_kind(g, QUIB_RX_CELL) == 6);
}

static void test_diamond(void) {
  a = quib_rx_named(g, quib_rx_cell(g, 1), "a");
  b = quib_rx_named(g, quib_rx_derived(g, fn_b, NULL), "b");
  c = quib_rx_named(g, quib_rx_derived(g, fn_c, NULL), "c");
  d = quib_rx_named(g, quib_rx_derived(g, fn_d, NULL), "d");
  CHECK(quib_rx_read_num(g, d) == 4);
  QuibRxId e = quib_rx_named(g, quib_rx_effect(g, fx_d, NULL), "e");
  CHECK(runs_e == 0); /* a new effect waits for the next flush */
  quib_rx_flush(g);
  CHECK(runs_e == 1);
  runs_b = runs_c = runs_d = runs_e = 0;
  quib_rx_write_num(g, a, 5); /* propagates before the write returns */
  CHECK(runs_b == 1 && runs_c == 1 && runs_d == 1 && runs_e == 1 && glitches == 0);
  CHECK(quib_rx_read_num(g, d) == 16);
  CHECK(g->last_flush_derived == 3 && g->last_flush_effects == 1);
  CHECK(g->last_write_id == a && g->last_first_effect == e && g->last_last_effect == e);
  CHECK(quib_rx_dep_count(g, d) == 2 && quib_rx_sub_count(g, a) == 3 && quib_rx_dep_count(g, e) == 2);
  CHECK(quib_rx_why_root(g, d) == a && quib_rx_why_depth(g, d) == 2 && quib_rx_why_root(g, a) == a);
  /* writing the same value changes nothing */
  int64_t flushes = g->flush_count;
  quib_rx_write_num(g, a, 5);
  CHECK(runs_e == 1 && g->flush_count == flushes);
  /* a change that cancels out stops at the first derived cells: b and c
   * recompute to their old values, so d does not run again */
  runs_b = runs_d = runs_e = 0;
  quib_rx_batch_begin(g);
  quib_rx_write_num(g, a, 6);
  quib_rx_write_num(g, a, 5);
  quib_rx_batch_end(g);
  CHECK(runs_b == 1 && runs_d == 0 && runs_e == 1);
  CHECK(quib_rx_edge_count(g) == 2 + 1 + 1 + 2);
}

static QuibRxId dyn_on;
static double fn_dyn(QuibRxGraph *gg, void *ctx) {
  (void)ctx;
  return quib_rx_read_num(gg, flag) ? quib_rx_read_num(gg, x) : quib_rx_read_num(gg, y);
}
static double fn_weak(QuibRxGraph *gg, void *ctx) {
  (void)ctx;
  return quib_rx_read_num(gg, x) + quib_rx_read_num_weak(gg, y);
}

static void test_dynamic_and_weak(void) {
  flag = quib_rx_cell(g, 1);
  x = quib_rx_cell(g, 10);
  y = quib_rx_cell(g, 20);
  dyn_on = quib_rx_derived(g, fn_dyn, NULL);
  CHECK(quib_rx_read_num(g, dyn_on) == 10 && quib_rx_dep_count(g, dyn_on) == 2);
  int64_t cleared = g->total_deps_cleared;
  quib_rx_write_num(g, flag, 0);
  CHECK(quib_rx_read_num(g, dyn_on) == 20);
  CHECK(quib_rx_sub_count(g, x) == 0 && quib_rx_sub_count(g, y) == 1);
  CHECK(g->total_deps_cleared == cleared + 1);
  QuibRxId w = quib_rx_derived(g, fn_weak, NULL);
  int64_t weak = g->weak_read_count;
  CHECK(quib_rx_read_num(g, w) == 30 && quib_rx_dep_count(g, w) == 1);
  quib_rx_write_num(g, y, 5); /* weak input: no recompute */
  CHECK(quib_rx_read_num(g, w) == 30);
  quib_rx_write_num(g, x, 1);
  CHECK(quib_rx_read_num(g, w) == 6);
  CHECK(g->weak_read_count > weak);
  CHECK(quib_rx_read_text_weak(g, x).len == 1 && quib_rx_read_int_weak(g, x) == 1);
}

static void fx_ui(QuibRxGraph *gg, void *ctx) { (void)ctx; (void)quib_rx_read_num(gg, a); runs_ui++; note('U'); }
static void fx_bg(QuibRxGraph *gg, void *ctx) { (void)ctx; (void)quib_rx_read_num(gg, a); runs_bg++; note('B'); }

static void test_priorities_and_batches(void) {
  a = quib_rx_cell(g, 0);
  QuibRxId bg = quib_rx_effect_prio(g, fx_bg, NULL, QUIB_RX_PRIO_BACKGROUND);
  QuibRxId ui = quib_rx_effect_prio(g, fx_ui, NULL, QUIB_RX_PRIO_UI);
  quib_rx_flush(g);
  CHECK(strcmp(order, "UB") == 0);
  order_len = 0;
  quib_rx_write_num(g, a, 1);
  CHECK(strcmp(order, "UB") == 0);
  CHECK(g->last_first_effect == ui && g->last_last_effect == bg && g->ui_before_bg == 2);
  /* a batch folds its writes into one flush, nested batches into the outermost */
  order_len = 0;
  int64_t flushes = g->flush_count, deferred = g->deferred_flush_count;
  quib_rx_batch_begin(g);
  quib_rx_batch_begin(g);
  quib_rx_write_num(g, a, 2);
  quib_rx_batch_end(g);
  quib_rx_write_num(g, a, 3);
  quib_rx_flush(g); /* FLUSH REACTIVE inside a batch waits too */
  CHECK(order_len == 0);
  quib_rx_batch_end(g);
  CHECK(strcmp(order, "UB") == 0 && g->flush_count == flushes + 1);
  CHECK(g->deferred_flush_count == deferred + 3);
  quib_rx_batch_end(g); /* unbalanced END BATCH is harmless */
  quib_rx_write_num(g, a, 4);
  CHECK(runs_ui == 4 && runs_bg == 4);
}

/* A WHEN handler as the unit writes it: the watched cell's read first.
 * Its runs are counted in a list cell: the probe that learns the watched
 * cell must leave no trace (on WebAssembly the body runs with every effect
 * suppressed, so a C counter would not tell). */
static QuibRxId log_id;
static void when_x(QuibRxGraph *gg, void *ctx) {
  QuibArena *arena = gg->arena;
  (void)ctx;
  (void)quib_rx_read_num(gg, x);
  quib_rx_list_add(gg, log_id, quib_text("ran"));
  (void)quib_text_concat(arena, quib_rx_read_text(gg, y), quib_text("!"));
  quib_rx_write_num(gg, y, quib_rx_read_num(gg, y) + 100);
}
#define WHEN_RUNS ((int)quib_rx_read_num_weak(g, log_id))

static void test_when(void) {
  log_id = quib_rx_list(g);
  x = quib_rx_named(g, quib_rx_cell(g, 1), "x");
  y = quib_rx_named(g, quib_rx_cell(g, 1), "y");
  QuibRxId h = quib_rx_named(g, quib_rx_effect_prio(g, when_x, NULL, QUIB_RX_PRIO_UI), "when_1");
  CHECK(WHEN_RUNS == 0 && quib_rx_dep_count(g, h) == 1); /* not at registration */
  CHECK(quib_rx_read_num(g, y) == 1);
  quib_rx_flush(g);
  CHECK(WHEN_RUNS == 0);
  quib_rx_write_num(g, y, 2); /* another cell the body reads */
  CHECK(WHEN_RUNS == 0);
  quib_rx_write_num(g, x, 2);
  CHECK(WHEN_RUNS == 1 && quib_rx_read_num(g, y) == 102 && quib_rx_dep_count(g, h) == 1);
  quib_rx_write_num(g, x, 3);
  CHECK(WHEN_RUNS == 2);
  /* weak WHEN handlers are probed the same way */
  QuibRxId hw = quib_rx_named(g, quib_rx_effect_weak(g, when_x, NULL, QUIB_RX_PRIO_BACKGROUND), "when_2");
  CHECK(WHEN_RUNS == 2 && quib_rx_dep_count(g, hw) == 1);
  quib_rx_write_num(g, x, 4);
  CHECK(WHEN_RUNS == 4);
}

static void test_scopes(void) {
  QuibRxId outside = quib_rx_cell(g, 1);
  quib_rx_scope_begin(g, "Counter");
  CHECK(quib_rx_scope_frame_count(g) == 1);
  a = quib_rx_cell(g, 1);
  quib_rx_scope_begin(g, "Inner");
  QuibRxId inner = quib_rx_cell(g, 2);
  quib_rx_scope_pause(g);
  QuibRxId e = quib_rx_effect(g, fx_ui, NULL);
  quib_rx_scope_pause(g);
  CHECK(quib_rx_scope_frame_count(g) == 0);
  QuibRxId reader = quib_rx_effect(g, fx_ui, NULL); /* outside, reads a */
  quib_rx_flush(g);
  CHECK(quib_rx_alive_count(g) == 5 && quib_rx_dead_count(g) == 0);
  CHECK(quib_rx_audit_graph(g) == 0);
  quib_rx_scope_end(g, "Counter");
  CHECK(quib_rx_alive_count(g) == 2 && quib_rx_dead_count(g) == 3);
  CHECK(g->disposed_count == 3 && g->scope_gc_count == 1);
  CHECK(quib_rx_audit_graph(g) == 1 && g->last_leak_edges == 1); /* reader -> a */
  int before = runs_ui;
  quib_rx_write_num(g, a, 9); /* disposed cells take no writes */
  CHECK(quib_rx_read_num(g, a) == 1 && runs_ui == before);
  (void)outside;
  (void)inner;
  (void)e;
  (void)reader;
  quib_rx_scope_end(g, "Nobody");
  CHECK(g->scope_gc_count == 1);
}

static void test_boundaries(void) {
  a = quib_rx_cell(g, 0);
  quib_rx_boundary_begin(g, "Panel");
  QuibRxId e = quib_rx_effect(g, fx_ui, NULL);
  QuibRxId failing = quib_rx_cell(g, 0);
  quib_rx_boundary_end(g, "Panel");
  quib_rx_flush(g);
  CHECK(runs_ui == 1 && !quib_rx_boundary_tripped(g, "Panel"));
  quib_rx_report_async_failure(g, failing, quib_text("fetch failed"));
  CHECK(quib_rx_boundary_tripped(g, "Panel") && g->boundary_trip_count == 1 && g->last_boundary_tripped == 1);
  CHECK(g->error_count == 1 && g->async_failure_count == 1 && g->error_isolation_count == 1);
  CHECK(g->last_error_node == failing);
  quib_rx_write_num(g, a, 1);
  CHECK(runs_ui == 1); /* isolated while tripped */
  quib_rx_boundary_reset(g, "Panel");
  CHECK(!quib_rx_boundary_tripped(g, "Panel") && runs_ui == 2);
  quib_rx_retry_error(g);
  CHECK(g->retry_count == 1);
  quib_rx_clear_reactive_error(g);
  CHECK(g->last_error_node == 0);
  CHECK(!quib_rx_boundary_tripped(g, "Unknown"));
  (void)e;
}

#ifdef QUIB__RX_UNWIND
/* A runtime error inside an error boundary, natively: `d`, outside every
 * boundary, fails when the boundary's effect reads it (with a batch, a scope
 * and a boundary opened and scratch memory taken on the way), or when the
 * effect's inputs are checked before it runs. */
static int contain_g(void) { return quib_rx_contain_error(g); }
static double fn_fails_past_1(QuibRxGraph *gg, void *ctx) {
  (void)ctx;
  double v = quib_rx_read_num(gg, a);
  if (v > 1) quib_die_at(__FILE__, 9, "d fails");
  return v;
}
static void fx_half_done(QuibRxGraph *gg, void *ctx) {
  (void)ctx;
  runs_e++;
  quib_rx_batch_begin(gg);
  quib_rx_scope_begin(gg, "Card");
  quib_rx_boundary_begin(gg, "Nested");
  (void)quib_arena_alloc(gg->arena, 100000, 8);
  double yv = quib_rx_read_num(gg, y);
  if (yv > 0) quib_rx_write_num(gg, x, yv + quib_rx_read_num(gg, d));
  quib_rx_boundary_end(gg, "Nested");
  quib_rx_scope_pause(gg);
  quib_rx_batch_end(gg);
}

/* The graph as it was before the run or check that failed. */
static void check_put_back(QuibRxId e) {
  CHECK(g->batch == 0 && g->nopen == 0 && g->nobounds == 0 && g->scratch_runs == 0 && g->run_depth == 0);
  CHECK(g->frame == NULL && g->catcher == NULL && g->running_boundary == 0 && g->tracker == 0);
  CHECK(!g->nodes[e].busy && !g->nodes[e].running && !g->nodes[d].busy && !g->nodes[d].running);
  CHECK(g->nodes[d].state == QUIB__DIRTY && g->nodes[d].ndeps == 1);
}

static void test_contained_error(QuibArena *arena) {
  quib__contain_error = contain_g;
  a = quib_rx_cell(g, 0);
  x = quib_rx_cell(g, 0);
  y = quib_rx_cell(g, 0);
  d = quib_rx_derived(g, fn_fails_past_1, NULL);
  quib_rx_boundary_begin(g, "Panel");
  QuibRxId e = quib_rx_effect(g, fx_half_done, NULL);
  quib_rx_boundary_end(g, "Panel");
  quib_rx_flush(g);
  CHECK(runs_e == 1 && g->nodes[e].ndeps == 1 && g->nodes[e].deps[0] == y);
  quib_rx_write_num(g, a, 2); /* nothing reads d yet */
  quib_rx_write_num(g, y, 1); /* the effect's run reads d, which fails */
  CHECK(runs_e == 2 && quib_rx_boundary_tripped(g, "Panel") && !quib_rx_boundary_tripped(g, "Nested"));
  CHECK(g->error_count == 1 && g->boundary_trip_count == 1 && quib_rx_read_num(g, x) == 0);
  CHECK(g->arena == arena && g->nodes[e].ndeps == 1); /* its inputs before that run: y alone */
  check_put_back(e);
  quib_rx_write_num(g, y, 2);
  CHECK(runs_e == 2); /* tripped */
  quib_rx_write_num(g, a, 1);
  quib_rx_boundary_reset(g, "Panel");
  CHECK(runs_e == 3 && !quib_rx_boundary_tripped(g, "Panel") && quib_rx_read_num(g, x) == 3);
  CHECK(g->nodes[e].ndeps == 2);
  quib_rx_write_num(g, a, 3); /* d fails as the effect's inputs are checked */
  CHECK(runs_e == 3 && quib_rx_boundary_tripped(g, "Panel") && g->error_count == 2);
  CHECK(g->arena == arena);
  check_put_back(e);
  quib__contain_error = NULL;
  quib_rx_write_num(g, a, 1);
  quib_rx_boundary_reset(g, "Panel");
  CHECK(runs_e == 4 && quib_rx_read_num(g, x) == 3 && quib_rx_audit_graph(g) == 0);
}
#endif

static void fx_bind(QuibRxGraph *gg, void *ctx) {
  QuibArena *arena = gg->arena;
  (void)ctx;
  QuibText t = quib_text_concat(arena, quib_text("count: "), quib_rx_read_text(gg, a));
  quib_rx_ui_set_text(gg, quib_text("label"), t);
}
static void fx_opacity(QuibRxGraph *gg, void *ctx) {
  (void)ctx;
  quib_rx_ui_set_opacity(gg, quib_text("box"), quib_rx_read_num(gg, a) / 10);
}
static void fx_list(QuibRxGraph *gg, void *ctx) { (void)ctx; quib_rx_ui_paint_list(gg, lst, quib_text("item-")); }

static void test_page_model(void) {
  quib_rx_ui_enable(g);
  a = quib_rx_cell_int(g, 1);
  lst = quib_rx_list(g);
  quib_rx_named(g, quib_rx_effect(g, fx_bind, NULL), "bind_1");
  quib_rx_flush(g);
  quib_rx_named(g, quib_rx_effect(g, fx_opacity, NULL), "bind_opacity_2");
  quib_rx_flush(g);
  quib_rx_named(g, quib_rx_effect(g, fx_list, NULL), "bind_list_lst");
  quib_rx_flush(g);
  CHECK(strcmp(quib_rx_ui_text(g, "label"), "count: 1") == 0);
  CHECK(quib_rx_ui_opacity(g, "box") == 0.1 && quib_rx_ui_opacity(g, "none") == -1);
  CHECK(strcmp(quib_rx_ui_list(g, "item-"), "") == 0);
  quib_rx_write_int(g, a, 5);
  quib_rx_list_add(g, lst, quib_text("x"));
  quib_rx_list_add(g, lst, quib_text("y"));
  CHECK(strcmp(quib_rx_ui_text(g, "label"), "count: 5") == 0 && quib_rx_ui_opacity(g, "box") == 0.5);
  CHECK(strcmp(quib_rx_ui_list(g, "item-"), "x\ny") == 0);
  CHECK(g->granular_paints == 7 && g->need_paint == 0 && g->region_paints == 6);
  /* UPDATE as generated */
  quib_rx_ui_set_text(g, quib_text("title"), quib_text("Hi"));
  g->need_paint = 1;
  quib_rx_ui_after_flush(g);
  CHECK(strcmp(quib_rx_ui_text(g, "title"), "Hi") == 0 && g->region_paints == 7);
  CHECK(quib_rx_ui_text(g, "nothing") == NULL);
  /* the bound list keeps its own copy of the items and follows a change
   * and a removal; the same items again paint nothing */
  const QuibRxUiElement *shown = quib__rx_ui_el(g, quib_text("item-"));
  CHECK(shown->items && shown->items->len == 2 && strcmp(shown->prefix, "item-") == 0);
  quib_rx_list_set(g, lst, 0, quib_text("changed"));
  quib_rx_list_remove(g, lst, 1);
  CHECK(strcmp(quib_rx_ui_list(g, "item-"), "changed") == 0 && g->granular_paints == 10);
  quib_rx_list_set(g, lst, 0, quib_text("changed"));
  CHECK(g->granular_paints == 10);
  quib_rx_list_remove(g, lst, 0);
  CHECK(strcmp(quib_rx_ui_list(g, "item-"), "") == 0 && shown->items->len == 0 && g->granular_paints == 11);
}

static void test_timeline(void) {
  a = quib_rx_cell(g, 0);
  quib_rx_timeline_run_sync(g, quib_text("fade"), 0, 100, a, 10);
  CHECK(quib_rx_read_num(g, a) == 100);
  CHECK(quib_rx_timeline_step_id(g, 0) == 1 && quib_rx_timeline_step_wave(g, 4) == 0.5);
  CHECK(quib_rx_timeline_step_wave(g, 10) == 0 && quib_rx_timeline_step_id(g, 99) == 0);
  quib_rx_timeline_register(g, quib_text("slide"), a, 10, 20);
  quib_rx_timeline_progress(g, quib_text("slide"), 0.5);
  CHECK(quib_rx_read_num(g, a) == 15);
  quib_rx_timeline_finish(g, quib_text("slide"));
  CHECK(quib_rx_read_num(g, a) == 20 && quib_rx_timeline_step_id(g, 11) == 2);
}

static double fn_cyc1(QuibRxGraph *gg, void *ctx) { (void)ctx; return quib_rx_read_num(gg, c) + 1; }
static double fn_cyc2(QuibRxGraph *gg, void *ctx) { (void)ctx; return quib_rx_read_num(gg, b) + quib_rx_read_num(gg, a); }
static void fx_grow(QuibRxGraph *gg, void *ctx) {
  (void)ctx;
  /* creating nodes while running moves the node table */
  for (int i = 0; i < 100; i++) quib_rx_cell(gg, i);
  (void)quib_rx_read_num(gg, a);
}

static void test_robustness(QuibArena *arena) {
  /* derived cells reading each other settle instead of recursing forever */
  a = quib_rx_cell(g, 1);
  c = 0;
  b = quib_rx_derived(g, fn_cyc1, NULL);
  c = quib_rx_derived(g, fn_cyc2, NULL);
  quib_rx_write_num(g, a, 2);
  (void)quib_rx_read_num(g, b);
  quib_rx_effect(g, fx_grow, NULL);
  quib_rx_flush(g);
  quib_rx_write_num(g, a, 3);
  CHECK(g->count > 200);
  /* callbacks leave no trace in the arena: 10,000 runs, no growth */
  QuibArenaMark before = quib_arena_mark(arena);
  quib_rx_effect(g, fx_bind, NULL);
  for (int i = 0; i < 10000; i++) quib_rx_write_num(g, a, i + 10);
  QuibArenaMark after = quib_arena_mark(arena);
  CHECK(before.blk == after.blk && before.used == after.used);
}

/* Callbacks allocate in the graph's scratch arena: every run starts in the
 * one block kept from the runs before, and a run that once built a text of
 * megabytes gives that memory back (one block of at most
 * QUIB__RX_SCRATCH_KEEP stays). Each run's text must come out whole. */
static size_t sized_want;
static int sized_runs, sized_bad;
static void fx_sized(QuibRxGraph *gg, void *ctx) {
  QuibArena *arena = gg->arena;
  (void)ctx;
  int64_t n = quib_rx_read_int(gg, a);
  QuibText t = quib_text_concat(arena, quib_text("run "), quib_integer_to_text(arena, n));
  size_t head = t.len;
  if (sized_want > QUIB__RX_SCRATCH_KEEP) {
    /* a read of a big text cell: a copy in one piece */
    QuibText big = quib_rx_read_text(gg, y);
    if (big.len != sized_want || big.ptr[big.len - 1] != 'z') sized_bad++;
  }
  while (t.len < sized_want) t = quib_text_concat(arena, t, quib_text(" and more"));
  char want[32];
  int k = snprintf(want, sizeof want, "run %lld", (long long)n);
  if (head != (size_t)k || memcmp(t.ptr, want, (size_t)k) != 0) sized_bad++;
  if (t.len > head && memcmp(t.ptr + t.len - 4, "more", 4) != 0) sized_bad++;
  sized_runs++;
}

static size_t scratch_blocks(size_t *bytes) {
  size_t n = 0;
  *bytes = 0;
  for (QuibArenaBlock *b = g->scratch.head; b; b = b->prev, n++) *bytes += QUIB__BLK_HDR + b->cap;
  return n;
}

static void test_scratch(QuibArena *arena) {
  QuibArenaMark before = quib_arena_mark(arena);
  a = quib_rx_cell_int(g, 0);
  char *z = (char *)malloc(8 << 20);
  memset(z, 'z', 8 << 20);
  y = quib_rx_cell_text(g, quib_text_n(z, 8 << 20));
  free(z);
  quib_rx_effect(g, fx_sized, NULL);
  static const struct {
    size_t want;     /* bytes of text each run builds */
    size_t at_least; /* the block kept after the runs holds this much */
  } rounds[] = {{40, 0}, {300 << 10, 300 << 10}, {40, 300 << 10}, {8 << 20, 0}, {40, 0}};
  int64_t v = 0;
  for (size_t r = 0; r < sizeof rounds / sizeof rounds[0]; r++) {
    sized_want = rounds[r].want;
    quib_rx_write_int(g, a, ++v);
    size_t bytes, blocks = scratch_blocks(&bytes);
    CHECK(blocks == 1 && bytes <= QUIB__RX_SCRATCH_KEEP && bytes >= rounds[r].at_least);
    /* the next runs of the same size take no memory of their own */
    QuibArenaBlock *kept = g->scratch.head;
    for (int i = 0; i < 50; i++) quib_rx_write_int(g, a, ++v);
    CHECK(g->scratch.head == kept && kept && kept->used == 0 && kept->prev == NULL);
  }
  CHECK(sized_runs == (int)v && sized_bad == 0); /* the new effect's first run is the first write's */
  /* the program's arena saw none of it, and is the graph's arena again */
  QuibArenaMark after = quib_arena_mark(arena);
  CHECK(before.blk == after.blk && before.used == after.used && g->arena == arena);
}

/* An effect that writes another cell: the second effect's run is folded
 * into the running flush instead of starting a nested one. */
static void fx_forward(QuibRxGraph *gg, void *ctx) {
  (void)ctx;
  quib_rx_write_num(gg, b, quib_rx_read_num(gg, a) * 10);
  note('F');
}
static void fx_after(QuibRxGraph *gg, void *ctx) {
  (void)ctx;
  (void)quib_rx_read_num(gg, b);
  note('A');
}

static void test_nested_flush_and_statistics(void) {
  a = quib_rx_cell(g, 1);
  b = quib_rx_cell(g, 0);
  quib_rx_effect(g, fx_forward, NULL);
  quib_rx_effect_prio(g, fx_after, NULL, QUIB_RX_PRIO_BACKGROUND);
  quib_rx_flush(g);
  order_len = 0;
  int64_t flushes = g->flush_count, deferred = g->deferred_flush_count, epoch = g->epoch;
  quib_rx_write_num(g, a, 2);
  CHECK(strcmp(order, "FA") == 0 && quib_rx_read_num(g, b) == 20);
  CHECK(g->flush_count == flushes + 1 && g->deferred_flush_count == deferred + 1);
  CHECK(g->epoch == epoch + 2 && g->last_write_id == b);
  CHECK(g->last_flush_effects == 2 && g->last_flush_steps == 2 && g->last_flush_passes == 1);
  CHECK(g->last_dirty_q_size == 1 && g->ui_before_bg == 2); /* one queued at a time */
  /* diamond marking: the join is reached twice, marked once */
  reset_graph(g->arena);
  a = quib_rx_cell(g, 1);
  b = quib_rx_derived(g, fn_b, NULL);
  c = quib_rx_derived(g, fn_c, NULL);
  d = quib_rx_derived(g, fn_d, NULL);
  quib_rx_effect(g, fx_d, NULL);
  quib_rx_flush(g);
  int64_t invals = g->subtree_invals;
  quib_rx_write_num(g, a, 2);
  CHECK(g->last_flush_dedup_hits >= 1 && g->subtree_invals > invals);
  CHECK(g->last_flush_derived == 3 && g->last_flush_deps_cleared == 0);
  CHECK(quib_rx_count_kind(g, QUIB_RX_DERIVED) == 3 && quib_rx_count_kind(g, QUIB_RX_EFFECT) == 1);
}

static void test_inspector(void) {
  QuibRxId price = quib_rx_named(g, quib_rx_cell(g, 3), "price");
  QuibRxId pin = quib_rx_named(g, quib_rx_cell_text(g, quib_text("1234")), "pin");
  quib_rx_mark_secret(g, pin);
  a = price;
  b = quib_rx_named(g, quib_rx_derived(g, fn_b, NULL), "say \"hi\"\n");
  const char *s = quib_rx_inspect_cstr(g);
  CHECK(strncmp(s, "{\"cells\":[{\"name\":\"price\",\"kind\":\"cell\",\"value\":\"3\",\"deps\":[]}", 60) == 0);
  CHECK(strstr(s, "\"name\":\"pin\",\"kind\":\"cell\",\"value\":\"\xe2\x80\xa2\xe2\x80\xa2\xe2\x80\xa2\xe2\x80\xa2\"") != NULL);
  CHECK(strstr(s, "1234") == NULL);
  CHECK(strstr(s, "{\"name\":\"say \\\"hi\\\"\\n\",\"kind\":\"derived\",\"value\":\"4\",\"deps\":[{\"name\":\"price\"}]}") != NULL);
  CHECK(strchr(s, '\n') == NULL);
  /* Nothing reads the derived cell after its input changes: the snapshot
   * brings it up to date (what the program would read now), once, and
   * counts no read of the program's. */
  quib_rx_write_num(g, price, 10);
  int runs = runs_b;
  int64_t weak = g->weak_read_count;
  CHECK(strstr(quib_rx_inspect_cstr(g), "\"kind\":\"derived\",\"value\":\"11\"") != NULL);
  CHECK(strstr(quib_rx_inspect_cstr(g), "\"kind\":\"derived\",\"value\":\"11\"") != NULL);
  CHECK(runs_b == runs + 1 && g->weak_read_count == weak);
}

/* A list or map cell shows its items: texts quoted (escaped, a long one cut
 * whole characters short with its size), numbers and flags bare, a key of
 * one word bare, a long list cut with its size; a secret one stays masked. */
static void test_inspector_collections(void) {
  QuibRxId todo = quib_rx_named(g, quib_rx_list(g), "todo");
  quib_rx_list_add(g, todo, quib_text("milk"));
  quib_rx_list_add(g, todo, quib_text("a \"b\"\n\x01"));
  quib_rx_list_add(g, todo, quib_text("-0.5e+3"));
  quib_rx_list_add(g, todo, quib_text("false"));
  quib_rx_list_add(g, todo, quib_text("007"));
  QuibRxId ages = quib_rx_named(g, quib_rx_map(g), "ages");
  quib_rx_map_put(g, ages, quib_text("Ada"), quib_text("36"));
  quib_rx_map_put(g, ages, quib_text("Bo Di"), quib_text("x"));
  QuibRxId many = quib_rx_named(g, quib_rx_list(g), "many");
  for (int i = 0; i < 60; i++) quib_rx_list_add(g, many, quib_text("1"));
  QuibRxId tall = quib_rx_named(g, quib_rx_list(g), "tall");
  char text[301] = "x";
  for (int i = 1; i < 299; i += 2) memcpy(text + i, "\xc3\xa9", 2); /* é, 2 bytes each: byte 200 is inside one */
  quib_rx_list_add(g, tall, quib_text_n(text, 299));
  QuibRxId hidden = quib_rx_named(g, quib_rx_list(g), "hidden");
  quib_rx_list_add(g, hidden, quib_text("pw"));
  quib_rx_mark_secret(g, hidden);
  const char *s = quib_rx_inspect_cstr(g);
  CHECK(strstr(s, "\"name\":\"todo\",\"kind\":\"cell\",\"value\":\"[\\\"milk\\\", \\\"a \\\\\\\"b\\\\\\\"\\\\n\\\\x01\\\", -0.5e+3, false, \\\"007\\\"]\"") != NULL);
  CHECK(strstr(s, "\"value\":\"{Ada: 36, \\\"Bo Di\\\": \\\"x\\\"}\"") != NULL);
  CHECK(strstr(s, "1, 1, \xe2\x80\xa6] (60 items)\"") != NULL);
  char cut[64];
  snprintf(cut, sizeof cut, "\xc3\xa9\xe2\x80\xa6\\\" (299 bytes)]\"");
  CHECK(strstr(s, cut) != NULL);
  CHECK(strstr(s, "\"name\":\"hidden\",\"kind\":\"cell\",\"value\":\"\xe2\x80\xa2\xe2\x80\xa2\xe2\x80\xa2\xe2\x80\xa2\"") != NULL);
  CHECK(strstr(s, "pw") == NULL);
}

/* A derived cell that stays NaN has not changed: what reads it does not run
 * again; one that leaves NaN has. */
static double fn_nan(QuibRxGraph *gg, void *ctx) {
  (void)ctx;
  double v = quib_rx_read_num(gg, a);
  return v < 0 ? v : v * NAN;
}
static void fx_count(QuibRxGraph *gg, void *ctx) {
  (void)ctx;
  runs_e++;
  (void)quib_rx_read_num(gg, b);
}

static void test_nan_unchanged(void) {
  a = quib_rx_cell(g, 1);
  b = quib_rx_derived(g, fn_nan, NULL);
  quib_rx_effect(g, fx_count, NULL);
  quib_rx_flush(g);
  CHECK(runs_e == 1);
  quib_rx_write_num(g, a, 2); /* NaN again */
  CHECK(runs_e == 1);
  quib_rx_write_num(g, a, -1); /* a number now */
  CHECK(runs_e == 2 && quib_rx_read_num(g, b) == -1);
}

int main(void) {
  QuibArena arena;
  quib_arena_init(&arena, 1u << 16);
  reset_graph(&arena);
  test_null_tolerance();
  struct {
    void (*fn)(void);
  } plain[] = {{test_diamond}, {test_dynamic_and_weak}, {test_priorities_and_batches}, {test_when},
               {test_scopes},  {test_boundaries},        {test_page_model},            {test_timeline},
               {test_inspector}, {test_inspector_collections}, {test_nested_flush_and_statistics}, {test_nan_unchanged}};
  reset_graph(&arena);
  test_cells(&arena);
  for (size_t i = 0; i < sizeof plain / sizeof plain[0]; i++) {
    reset_graph(&arena);
    plain[i].fn();
  }
#ifdef QUIB__RX_UNWIND
  reset_graph(&arena);
  test_contained_error(&arena);
#endif
  reset_graph(&arena);
  test_robustness(&arena);
  reset_graph(&arena);
  test_scratch(&arena);
  quib_rx_graph_free(g);
  quib_arena_free(&arena);
  CHECK_DONE();
}
