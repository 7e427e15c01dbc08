/* The box layout and the headless screen: wrapping, grids, stretching and
 * alignment, relayout after a viewport change, a consumed tree, CLEAR,
 * probes without effects, and inputs no layout should choke on. */
#include <math.h>

#include "quib_rt.h"
#include "quib_std.h"
#include "ruvel.h"
#include "tolvo.h"
#include "check.h"

static QuibArena A;
static QuibArena *arena = &A;

static const QuibScreenEl *el(const char *id) { return quib__screen_find(quib_text(id)); }

/* The element is on the screen with this rectangle. */
#define CHECK_RECT(id, X, Y, W, H)                                                              \
  do {                                                                                          \
    const QuibScreenEl *e_ = el(id);                                                            \
    CHECK(e_ != NULL);                                                                          \
    if (e_ && (e_->x != (X) || e_->y != (Y) || e_->w != (W) || e_->h != (H))) {                 \
      fprintf(stderr, "%s:%d: %s is %g,%g %gx%g, want %g,%g %gx%g\n", __FILE__, __LINE__, id, e_->x, \
              e_->y, e_->w, e_->h, (double)(X), (double)(Y), (double)(W), (double)(H));          \
      check_failures++;                                                                         \
    }                                                                                           \
  } while (0)

static void fresh(void) {
  tolvo_clear(arena);
  ruvel_clear(arena);
  tolvo_set_keep_roots(arena, 0);
}

/* WRAP breaks a row where the next child would pass the inner width; each
 * line is as tall as its tallest child; ALIGN CENTER centers every line. */
static void wrapping(void) {
  fresh();
  tolvo_begin_row(arena, 0, 0, 230, -1.0, 5, 10);
  tolvo_set_wrap(arena, 1);
  tolvo_set_align(arena, 1);
  tolvo_slot_box(arena, quib_text("a"), 100, 20);
  tolvo_slot_box(arena, quib_text("b"), 100, 40);
  tolvo_slot_box(arena, quib_text("c"), 100, 30);
  tolvo_slot_box(arena, quib_text("wide"), 500, 10); /* alone on its line even though too wide */
  tolvo_end(arena);
  tolvo_layout(arena);
  CHECK_RECT("a", 10, 5, 100, 20);
  CHECK_RECT("b", 120, 5, 100, 40);
  CHECK_RECT("c", 65, 55, 100, 30);
  CHECK_RECT("wide", 5, 95, 500, 10);
  CHECK_RECT("tolvo-box-1", 0, 0, 230, 110); /* three lines tall */
}

/* A wrapping box of AUTO length takes its length from where it stands (a
 * column it fills, a grid cell, a stack, a row turned column below its
 * breakpoint) and, AUTO across, is as deep as all its lines: what follows
 * it stands below its last line, and its box holds it. */
/* An AUTO row that wraps (only below a 600 px viewport with `below`),
 * holding boxes "<id>1", "<id>2", … of these sizes, then closed. */
static void wrappingRow(int below, const char *id, int n, const double sizes[][2]) {
  tolvo_begin_row(arena, 0, 0, -1.0, -1.0, 0, 0);
  if (below) tolvo_set_wrap_below(arena, 600);
  else tolvo_set_wrap(arena, 1);
  for (int i = 0; i < n; i++) {
    char name[16];
    snprintf(name, sizeof name, "%s%d", id, i + 1);
    tolvo_slot_box(arena, quib_text(name), sizes[i][0], sizes[i][1]);
  }
  tolvo_end(arena);
}

static void wrappingWhereItStands(void) {
  fresh();
  setenv("QUIB_VIEWPORT", "500x700", 1);
  tolvo_begin_column(arena, 0, 0, 200, -1.0, 10, 5);
  tolvo_begin_row(arena, 0, 0, -1.0, -1.0, 0, 4);
  tolvo_set_wrap(arena, 1);
  tolvo_slot_box(arena, quib_text("a"), 100, 20);
  tolvo_slot_box(arena, quib_text("b"), 100, 20); /* 204 > 180: the next line, and c beside it */
  tolvo_slot_box(arena, quib_text("c"), 50, 30);
  tolvo_end(arena);
  tolvo_slot_box(arena, quib_text("next"), 40, 10);
  tolvo_end(arena);
  tolvo_begin_grid(arena, 300, 0, 200, -1.0, 0, 0, 2);
  tolvo_begin_column(arena, 0, 0, -1.0, -1.0, 0, 0);
  tolvo_set_wrap_below(arena, 600);
  tolvo_slot_box(arena, quib_text("col"), 90, 20);
  tolvo_end(arena);
  wrappingRow(1, "g", 2, (const double[][2]){{60, 20}, {60, 20}});
  tolvo_slot_box(arena, quib_text("g4"), 10, 10);
  tolvo_end(arena);
  tolvo_begin_stack(arena, 0, 300, 100, -1.0, 0, 0);
  wrappingRow(0, "s", 2, (const double[][2]){{60, 20}, {60, 25}});
  tolvo_end(arena);
  tolvo_begin_row(arena, 0, 400, 150, -1.0, 0, 0);
  tolvo_set_stack_below(arena, 600);
  wrappingRow(0, "r", 2, (const double[][2]){{100, 20}, {100, 20}});
  tolvo_slot_box(arena, quib_text("r3"), 10, 10);
  tolvo_end(arena);
  tolvo_layout(arena);
  static const struct {
    const char *id;
    double x, y, w, h;
  } want[] = {
      {"tolvo-box-2", 10, 10, 180, 54}, {"c", 114, 34, 50, 30}, {"next", 10, 69, 40, 10},
      {"tolvo-box-1", 0, 0, 200, 89},
      {"tolvo-box-5", 400, 0, 100, 40}, /* the cell is 100 wide */
      {"g2", 400, 20, 60, 20}, {"g4", 300, 40, 10, 10}, {"tolvo-box-3", 300, 0, 200, 50},
      {"tolvo-box-7", 0, 300, 100, 45}, {"tolvo-box-6", 0, 300, 100, 45},
      {"tolvo-box-9", 0, 400, 150, 40}, /* the row is a column here */
      {"r3", 0, 440, 10, 10}, {"tolvo-box-8", 0, 400, 150, 50},
  };
  for (size_t i = 0; i < sizeof want / sizeof want[0]; i++)
    CHECK_RECT(want[i].id, want[i].x, want[i].y, want[i].w, want[i].h);
  unsetenv("QUIB_VIEWPORT");
}

/* Grid cells share the inner width; AUTO children fill their cell; a row
 * of cells is as tall as its tallest. Columns below 1 mean 1. */
static void grids(void) {
  fresh();
  tolvo_begin_grid(arena, 0, 0, 310, -1.0, 0, 10, 3);
  for (int i = 0; i < 5; i++) {
    char id[8];
    snprintf(id, sizeof id, "g%d", i);
    tolvo_slot_box(arena, quib_text(id), i == 1 ? 50 : -1.0, i == 2 ? 40 : 20);
  }
  tolvo_end(arena);
  tolvo_begin_grid(arena, 0, 500, -1.0, -1.0, 0, 0, 0);
  tolvo_slot_box(arena, quib_text("only1"), 10, 10);
  tolvo_slot_box(arena, quib_text("only2"), 10, 10);
  tolvo_end(arena);
  tolvo_layout(arena);
  CHECK_RECT("g0", 0, 0, 96.666666666666671, 20);
  CHECK_RECT("g1", 106.66666666666667, 0, 50, 20);
  CHECK_RECT("g3", 0, 50, 96.666666666666671, 20);
  CHECK_RECT("tolvo-box-1", 0, 0, 310, 70);
  CHECK_RECT("only2", 0, 510, 10, 10);
  CHECK_RECT("tolvo-box-2", 0, 500, 10, 20);
}

/* Across the flow an AUTO box fills the line, a fixed one keeps its size
 * and is aligned; AT inside a box shifts the element from its place. */
static void stretchAndShift(void) {
  fresh();
  tolvo_begin_column(arena, 100, 100, 200, 300, 10, 0);
  tolvo_set_align_axes(arena, 2, 1);
  tolvo_begin_row(arena, 0, 0, -1.0, 50, 0, 0);
  tolvo_end(arena);
  tolvo_begin_row(arena, 3, 4, 60, 50, 0, 0);
  tolvo_end(arena);
  tolvo_slot_text_at(arena, quib_text("t"), -5, 0, -1.0, -1.0, quib_text("h\xc3\xa9llo"));
  tolvo_end(arena);
  tolvo_layout(arena);
  /* free space along the flow: 280 - 50 - 50 - 20 = 160, all before (END) */
  CHECK_RECT("tolvo-box-2", 110, 270, 180, 50);
  CHECK_RECT("tolvo-box-3", 173, 324, 60, 50);
  CHECK_RECT("t", 175, 370, 40, 20); /* five characters, one line, centered */
}

/* With keep-roots the tree stays, so a narrower viewport relays it out in
 * place: the same elements move, none is added. */
static void relayout(void) {
  fresh();
  setenv("QUIB_VIEWPORT", "1000x700", 1);
  tolvo_begin_row(arena, 0, 0, -1.0, -1.0, 0, 10);
  tolvo_set_stack_below(arena, 600);
  tolvo_slot_box(arena, quib_text("l"), 100, 50);
  tolvo_slot_box(arena, quib_text("r"), 100, 50);
  tolvo_end(arena);
  tolvo_set_keep_roots(arena, 1);
  tolvo_layout(arena);
  CHECK_RECT("r", 110, 0, 100, 50);
  CHECK_RECT("tolvo-box-1", 0, 0, 210, 50);
  size_t placed = quib__screen.n;
  setenv("QUIB_VIEWPORT", "500x700", 1);
  tolvo_layout(arena);
  CHECK_RECT("r", 0, 60, 100, 50);
  CHECK_RECT("tolvo-box-1", 0, 0, 100, 110);
  CHECK(quib__screen.n == placed);
  unsetenv("QUIB_VIEWPORT");
  CHECK(ruvel_viewport_width() == 1024 && ruvel_viewport_height() == 768);
  setenv("QUIB_VIEWPORT", "wide", 1);
  CHECK(ruvel_viewport_width() == 1024);
  unsetenv("QUIB_VIEWPORT");
}

/* Without keep-roots a layout consumes the tree: the next description
 * starts numbering boxes again and updates the same elements. */
static void consumedTree(void) {
  fresh();
  tolvo_begin_column(arena, 0, 0, 10, 10, 0, 0);
  tolvo_end(arena);
  tolvo_layout(arena);
  CHECK(quib__tolvo.count == 0);
  tolvo_layout(arena); /* nothing left to lay out */
  tolvo_begin_column(arena, 5, 5, 20, 20, 0, 0);
  tolvo_end(arena);
  tolvo_layout(arena);
  CHECK(quib__screen.n == 1);
  CHECK_RECT("tolvo-box-1", 5, 5, 20, 20);
}

/* A probed WHEN body leaves nothing behind; the set calls after it do not
 * reach a box opened before it. */
static void inert(void) {
  fresh();
  tolvo_begin_column(arena, 0, 0, 10, 10, 0, 0);
  quib__inert++;
  tolvo_begin_row(arena, 0, 0, 1, 1, 0, 0);
  tolvo_set_scroll(arena, 1);
  tolvo_slot_text(arena, quib_text("ghost"), 1, 1, quib_text(""));
  tolvo_end(arena);
  tolvo_layout(arena);
  ruvel_place_box(arena, quib_text("ghost2"), 0, 0, 1, 1);
  ruvel_js_announce(quib_text("no"));
  quib__inert--;
  tolvo_end(arena);
  tolvo_layout(arena);
  CHECK(quib__screen.n == 1);
  CHECK(!quib__screen.els[0].scroll);
  CHECK(el("ghost") == NULL && quib__screen.announced == NULL);
}

/* A bound text (BIND) wins over a slot's content; when it changes, the
 * layout measures it again and moves what follows it; a placed element
 * shows the new text where it stands. */
static void boundText(void) {
  fresh();
  QuibRxGraph g;
  quib_rx_graph_init(&g, arena);
  quib_rx_ui_enable(&g);
  _quib_rx = &g;
  quib_rx_ui_set_text(&g, quib_text("lbl"), quib_text("short"));
  tolvo_begin_row(arena, 0, 0, -1.0, 20, 0, 8);
  tolvo_slot_text(arena, quib_text("lbl"), -1.0, 20, quib_text(""));
  tolvo_slot_button(arena, quib_text("next"), 60, 20, quib_text("Next"));
  tolvo_end(arena);
  tolvo_layout(arena); /* without keep-roots: the bindings keep the tree */
  ruvel_place_text(arena, quib_text("tip"), 0, 40, 100, 20, quib_text("old"));
  CHECK_RECT("lbl", 0, 0, 40, 20);
  CHECK_RECT("next", 48, 0, 60, 20);
  quib_rx_ui_set_text(&g, quib_text("lbl"), quib_text("a much longer label"));
  quib_rx_ui_set_text(&g, quib_text("tip"), quib_text("new tip"));
  quib_rx_ui_after_flush(&g);
  CHECK_RECT("lbl", 0, 0, 152, 20);
  CHECK(strcmp(el("lbl")->content, "a much longer label") == 0);
  CHECK_RECT("next", 160, 0, 60, 20);
  CHECK_RECT("tolvo-box-1", 0, 0, 220, 20);
  CHECK_RECT("tip", 0, 40, 100, 20);
  CHECK(strcmp(el("tip")->content, "new tip") == 0);
  _quib_rx = NULL;
  quib_rx_graph_free(&g);
}

/* Closing the modal that traps focus gives focus back; closing another
 * modal leaves the trap where it is. */
static void modalTrap(void) {
  fresh();
  ruvel_place_modal(arena, quib_text("ask"), 0, 0, 100, 60, quib_text("Sure?"));
  ruvel_place_modal(arena, quib_text("other"), 0, 0, 100, 60, quib_text(""));
  ruvel_open_modal(arena, quib_text("ask"));
  ruvel_js_focus_trap(quib_text("ask"));
  ruvel_close_modal(arena, quib_text("other"));
  CHECK(quib__screen.trapped && strcmp(quib__screen.trapped, "ask") == 0);
  ruvel_close_modal(arena, quib_text("ask"));
  CHECK(quib__screen.trapped == NULL && !el("ask")->open);
}

/* Odd input: unbalanced ENDs, slots outside boxes, NaN and negative sizes,
 * huge grids, effects on unknown ids. Nothing crashes; values stay sane. */
static void oddInput(void) {
  fresh();
  tolvo_end(arena);
  tolvo_leaf_set_class(arena, quib_text("x"));
  tolvo_set_wrap(arena, 1);
  tolvo_slot_button_at(arena, quib_text("free"), 7, 8, -1.0, -1.0, quib_text("Go"));
  tolvo_begin_grid(arena, 0, 0, NAN, -5, -3, NAN, 1e12);
  tolvo_slot_box(arena, quib_text("n"), NAN, 1);
  tolvo_layout(arena); /* the grid is still open */
  CHECK_RECT("free", 7, 8, 32, 20); /* two characters and a button's padding and border */
  CHECK(el("n") != NULL);
  ruvel_set_opacity_id(arena, quib_text("nobody"), 0.5);
  ruvel_fade_to(arena, quib_text("free"), -1.0, -3, 100);
  CHECK(el("free")->opacity == 0);
  ruvel_set_opacity_id(arena, quib_text("free"), NAN);
  CHECK(el("free")->opacity == 1);
  ruvel_open_modal(arena, quib_text("nobody"));
  ruvel_js_focus_restore();
  CHECK(ruvel_measure_text(quib_text("\xe6\x97\xa5\xe6\x9c\xac")) == 16);
}

int main(void) {
  quib_arena_init(arena, 1u << 16);
  wrapping();
  wrappingWhereItStands();
  grids();
  stretchAndShift();
  relayout();
  consumedTree();
  inert();
  boundText();
  modalTrap();
  oddInput();
  fresh();
  free(quib__screen.els);
  free(quib__screen.index);
  free(quib__tolvo.n);
  free(quib__screen.announced);
  quib_arena_free(arena);
  CHECK_DONE();
}
