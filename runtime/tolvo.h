/* tolvo.h — box layout: columns, rows, stacks and grids whose leaves are
 * slots. The generated code declares the tree in program order (BEGIN opens
 * a box, SLOT adds a leaf to the innermost open box, END closes it) and
 * LAY OUT computes every position and places the elements on the screen
 * model of ruvel.h (and, in a browser build, on the page).
 *
 * Rules (units are CSS pixels):
 * - A box outside any box stands at its AT x, y; inside a box, AT x, y and
 *   a slot's AT ox, oy shift the element from where the flow puts it.
 * - A COLUMN flows its children down, a ROW across, a STACK lays them over
 *   each other, a GRID fills COLUMNS equal cells row by row. PAD insets the
 *   children, GAP separates them.
 * - AUTO: a box fits its content, except across its parent's flow, where it
 *   fills the line; a text, button, select or input measures its content
 *   (quib__measure_el: with its padding and border), other leaves are 0
 *   wide; an AUTO height of a leaf is one line. A grid cell gives an AUTO
 *   child its width. A leaf's content is its bound text when a binding
 *   gives it one. A wrapping box wraps at the length it has, its own or
 *   the one its parent gives it, and an AUTO extent across holds every line.
 * - ALIGN moves the children along the flow (main) and across it (cross)
 *   within the free space: 0 start, 1 center, 2 end.
 * - WRAP starts a new line when the next child does not fit the box.
 *   STACK BELOW n makes a row a column while the viewport is narrower than
 *   n; WRAP BELOW n wraps only then.
 * - Without keep-roots a layout consumes the tree: the next BEGIN starts a
 *   new screen description. With it (screen bindings, breakpoints), and in
 *   any program that binds texts to the screen, the tree stays so that a
 *   viewport change or a bound text that changes can lay it out again. */
#ifndef TOLVO_H
#define TOLVO_H

#include "quib_rt.h"
#include "ruvel.h"

typedef struct QuibTolvoNode {
  int kind, parent, first, last, next; /* tree links, -1 for none */
  int type, live, wrap, scroll, align_main, align_cross;
  double x, y, w, h, pad, gap, columns, stack_below, wrap_below;
  char *id, *content, *cls;
  double nw, nh;     /* natural size */
  double gw, gh;     /* the size its parent gives it, -1 for none */
  double lx, ly, lw, lh; /* laid out, absolute */
} QuibTolvoNode;

typedef struct QuibTolvo {
  QuibTolvoNode *n;
  int count, cap;
  int open;       /* innermost open box, -1 for none */
  int last;       /* the last slot added, -1 for none */
  int keep_roots;
  int boxes;      /* boxes numbered so far: their ids */
} QuibTolvo;

QUIB_DATA QuibTolvo quib__tolvo = {NULL, 0, 0, -1, -1, 0, 0};

QUIB_FN void quib__tolvo_free_tree(void) {
  for (int i = 0; i < quib__tolvo.count; i++) {
    QuibTolvoNode *n = &quib__tolvo.n[i];
    free(n->id), free(n->content), free(n->cls);
  }
  quib__tolvo.count = 0;
  quib__tolvo.open = quib__tolvo.last = -1;
  quib__tolvo.boxes = 0;
}

/* A new node under the innermost open box. */
QUIB_FN QuibTolvoNode *quib__tolvo_add(int kind, QuibText id, QuibText content) {
  QuibTolvo *t = &quib__tolvo;
  if (t->count == t->cap) {
    t->cap = t->cap ? t->cap * 2 : 32;
    t->n = (QuibTolvoNode *)quib__xrealloc(t->n, (size_t)t->cap * sizeof(QuibTolvoNode));
  }
  int i = t->count++;
  QuibTolvoNode *n = &t->n[i];
  memset(n, 0, sizeof *n);
  n->kind = kind;
  n->parent = t->open;
  n->first = n->last = n->next = -1;
  n->columns = 1;
  n->id = quib__strdup_text(id);
  n->content = quib__strdup_text(content);
  if (n->parent >= 0) {
    QuibTolvoNode *p = &t->n[n->parent];
    if (p->last >= 0) t->n[p->last].next = i;
    else p->first = i;
    p->last = i;
  }
  return n;
}

QUIB_FN int quib__tolvo_begin(int kind, double x, double y, double w, double h, double pad, double gap) {
  if (quib__inert) return 0;
  char id[32];
  snprintf(id, sizeof id, "tolvo-box-%d", ++quib__tolvo.boxes);
  QuibTolvoNode *n = quib__tolvo_add(kind, quib_text(id), quib_text(""));
  n->x = x, n->y = y, n->w = w, n->h = h;
  n->pad = pad > 0 ? pad : 0, n->gap = gap > 0 ? gap : 0;
  quib__tolvo.open = (int)(n - quib__tolvo.n);
  return 1;
}

QUIB_FN int tolvo_begin_column(QuibArena *arena, double x, double y, double w, double h, double pad, double gap) {
  (void)arena;
  return quib__tolvo_begin(QUIB_EL_COLUMN, x, y, w, h, pad, gap);
}
QUIB_FN int tolvo_begin_row(QuibArena *arena, double x, double y, double w, double h, double pad, double gap) {
  (void)arena;
  return quib__tolvo_begin(QUIB_EL_ROW, x, y, w, h, pad, gap);
}
QUIB_FN int tolvo_begin_stack(QuibArena *arena, double x, double y, double w, double h, double pad, double gap) {
  (void)arena;
  return quib__tolvo_begin(QUIB_EL_STACK, x, y, w, h, pad, gap);
}
QUIB_FN int tolvo_begin_grid(QuibArena *arena, double x, double y, double w, double h, double pad, double gap,
                             double columns) {
  (void)arena;
  if (!quib__tolvo_begin(QUIB_EL_GRID, x, y, w, h, pad, gap)) return 0;
  /* A grid has at least one column; more than a thousand is a mistake. */
  quib__tolvo.n[quib__tolvo.open].columns = columns >= 1 ? (columns <= 1000 ? (double)(int)columns : 1000) : 1;
  return 1;
}

/* The box the set calls change: the innermost open one. */
QUIB_FN QuibTolvoNode *quib__tolvo_open(void) {
  return quib__inert || quib__tolvo.open < 0 ? NULL : &quib__tolvo.n[quib__tolvo.open];
}
QUIB_FN int quib__tolvo_align_code(int c) { return c == 1 || c == 2 ? c : 0; }

QUIB_FN int tolvo_set_align(QuibArena *arena, int main_code) {
  (void)arena;
  QuibTolvoNode *n = quib__tolvo_open();
  if (n) n->align_main = quib__tolvo_align_code(main_code);
  return n != NULL;
}
QUIB_FN void tolvo_set_align_axes(QuibArena *arena, int main_code, int cross_code) {
  (void)arena;
  QuibTolvoNode *n = quib__tolvo_open();
  if (n) n->align_main = quib__tolvo_align_code(main_code), n->align_cross = quib__tolvo_align_code(cross_code);
}
QUIB_FN int tolvo_set_wrap(QuibArena *arena, int on) {
  (void)arena;
  QuibTolvoNode *n = quib__tolvo_open();
  if (n) n->wrap = on != 0;
  return n != NULL;
}
QUIB_FN void tolvo_set_stack_below(QuibArena *arena, double breakpoint) {
  (void)arena;
  QuibTolvoNode *n = quib__tolvo_open();
  if (n) n->stack_below = breakpoint;
}
QUIB_FN void tolvo_set_wrap_below(QuibArena *arena, double breakpoint) {
  (void)arena;
  QuibTolvoNode *n = quib__tolvo_open();
  if (n) n->wrap_below = breakpoint;
}
QUIB_FN void tolvo_set_scroll(QuibArena *arena, int on) {
  (void)arena;
  QuibTolvoNode *n = quib__tolvo_open();
  if (n) n->scroll = on != 0;
}
QUIB_FN void tolvo_set_class(QuibArena *arena, QuibText cls) {
  (void)arena;
  QuibTolvoNode *n = quib__tolvo_open();
  if (n) quib__set_str(&n->cls, cls);
}

QUIB_FN void tolvo_end(QuibArena *arena) {
  (void)arena;
  if (quib__inert || quib__tolvo.open < 0) return;
  quib__tolvo.open = quib__tolvo.n[quib__tolvo.open].parent;
}

/* ---------------------------------------------------------------- slots */

QUIB_FN int quib__tolvo_slot(int kind, QuibText id, double ox, double oy, double w, double h, QuibText content,
                             int type) {
  if (quib__inert) return 0;
  QuibTolvoNode *n = quib__tolvo_add(kind, id, content);
  n->x = ox, n->y = oy, n->w = w, n->h = h, n->type = type;
  quib__tolvo.last = (int)(n - quib__tolvo.n);
  return 1;
}

QUIB_FN int tolvo_slot_text(QuibArena *arena, QuibText id, double w, double h, QuibText content) {
  (void)arena;
  return quib__tolvo_slot(QUIB_EL_TEXT, id, 0, 0, w, h, content, 0);
}
QUIB_FN int tolvo_slot_button(QuibArena *arena, QuibText id, double w, double h, QuibText content) {
  (void)arena;
  return quib__tolvo_slot(QUIB_EL_BUTTON, id, 0, 0, w, h, content, 0);
}
QUIB_FN int tolvo_slot_image(QuibArena *arena, QuibText id, double w, double h, QuibText content) {
  (void)arena;
  return quib__tolvo_slot(QUIB_EL_IMAGE, id, 0, 0, w, h, content, 0);
}
QUIB_FN void tolvo_slot_text_at(QuibArena *arena, QuibText id, double ox, double oy, double w, double h,
                                QuibText content) {
  (void)arena;
  quib__tolvo_slot(QUIB_EL_TEXT, id, ox, oy, w, h, content, 0);
}
QUIB_FN void tolvo_slot_button_at(QuibArena *arena, QuibText id, double ox, double oy, double w, double h,
                                  QuibText content) {
  (void)arena;
  quib__tolvo_slot(QUIB_EL_BUTTON, id, ox, oy, w, h, content, 0);
}
QUIB_FN void tolvo_slot_image_at(QuibArena *arena, QuibText id, double ox, double oy, double w, double h,
                                 QuibText content) {
  (void)arena;
  quib__tolvo_slot(QUIB_EL_IMAGE, id, ox, oy, w, h, content, 0);
}
QUIB_FN void tolvo_slot_box(QuibArena *arena, QuibText id, double w, double h) {
  (void)arena;
  quib__tolvo_slot(QUIB_EL_BOX, id, 0, 0, w, h, quib_text(""), 0);
}
QUIB_FN void tolvo_slot_box_at(QuibArena *arena, QuibText id, double ox, double oy, double w, double h) {
  (void)arena;
  quib__tolvo_slot(QUIB_EL_BOX, id, ox, oy, w, h, quib_text(""), 0);
}
QUIB_FN int tolvo_slot_input(QuibArena *arena, QuibText id, double w, double h, QuibText content, int type) {
  (void)arena;
  return quib__tolvo_slot(QUIB_EL_INPUT, id, 0, 0, w, h, content, type);
}
QUIB_FN void tolvo_slot_input_at(QuibArena *arena, QuibText id, double ox, double oy, double w, double h,
                                 QuibText content, int type) {
  (void)arena;
  quib__tolvo_slot(QUIB_EL_INPUT, id, ox, oy, w, h, content, type);
}
QUIB_FN void tolvo_slot_select(QuibArena *arena, QuibText id, double w, double h, QuibText content) {
  (void)arena;
  quib__tolvo_slot(QUIB_EL_SELECT, id, 0, 0, w, h, content, 0);
}
QUIB_FN void tolvo_slot_table(QuibArena *arena, QuibText id, double w, double h, QuibText content) {
  (void)arena;
  quib__tolvo_slot(QUIB_EL_TABLE, id, 0, 0, w, h, content, 0);
}
QUIB_FN void tolvo_slot_modal(QuibArena *arena, QuibText id, double w, double h, QuibText content) {
  (void)arena;
  quib__tolvo_slot(QUIB_EL_MODAL, id, 0, 0, w, h, content, 0);
}

QUIB_FN QuibTolvoNode *quib__tolvo_last(void) {
  return quib__inert || quib__tolvo.last < 0 ? NULL : &quib__tolvo.n[quib__tolvo.last];
}
QUIB_FN void tolvo_leaf_set_live(QuibArena *arena, int level) {
  (void)arena;
  QuibTolvoNode *n = quib__tolvo_last();
  if (n) n->live = level == 1 || level == 2 ? level : 0;
}
QUIB_FN void tolvo_leaf_set_class(QuibArena *arena, QuibText cls) {
  (void)arena;
  QuibTolvoNode *n = quib__tolvo_last();
  if (n) quib__set_str(&n->cls, cls);
}

QUIB_FN void tolvo_set_keep_roots(QuibArena *arena, int keep) {
  (void)arena;
  quib__tolvo.keep_roots = keep != 0;
}

/* --------------------------------------------------------------- layout */

QUIB_FN int quib__tolvo_is_box(const QuibTolvoNode *n) { return n->kind >= QUIB_EL_COLUMN; }

/* Whether a box flows its children down (1) or across (0) at this width. */
QUIB_FN int quib__tolvo_vertical(const QuibTolvoNode *n, double view_w) {
  if (n->kind == QUIB_EL_ROW) return n->stack_below > 0 && view_w < n->stack_below;
  return 1;
}
QUIB_FN int quib__tolvo_wraps(const QuibTolvoNode *n, double view_w) {
  return n->wrap || (n->wrap_below > 0 && view_w < n->wrap_below);
}
QUIB_FN double quib__max(double a, double b) { return a > b ? a : b; }

/* A child's extent along (main) and across (cross) its parent's flow, as
 * laid out or, with `natural`, as its content alone would make it. */
QUIB_FN double quib__tolvo_main(const QuibTolvoNode *k, int vertical, int natural) {
  return natural ? (vertical ? k->nh : k->nw) : (vertical ? k->lh : k->lw);
}
QUIB_FN double quib__tolvo_cross(const QuibTolvoNode *k, int vertical, int natural) {
  return quib__tolvo_main(k, !vertical, natural);
}

/* A box child with an AUTO extent across its parent's flow fills the line. */
QUIB_FN int quib__tolvo_stretches(const QuibTolvoNode *k, int vertical) {
  return quib__tolvo_is_box(k) && (vertical ? k->w : k->h) < 0;
}

/* One line of a row or column from child `start`: the child after it (-1
 * at the end), the length it uses along the flow and its extent across.
 * Without wrapping every child is on the line; with it a child that would
 * pass inner_main starts the next line (a line holds at least one). */
QUIB_FN int quib__tolvo_line(const QuibTolvo *t, const QuibTolvoNode *n, int start, int vertical, int wraps,
                             double inner_main, int natural, double *used, double *cross) {
  int count = 0, c = start;
  *used = 0, *cross = 0;
  for (; c >= 0; c = t->n[c].next, count++) {
    const QuibTolvoNode *k = &t->n[c];
    double m = quib__tolvo_main(k, vertical, natural);
    /* the slack keeps a line that was measured to fit from breaking */
    if (wraps && count > 0 && *used + n->gap + m > inner_main + 1e-6) break;
    *used += m + (count ? n->gap : 0);
    *cross = quib__max(*cross, quib__tolvo_cross(k, vertical, natural));
  }
  return c;
}

/* The lines of a row or column: the longest and the extents across added
 * up, gaps between. */
QUIB_FN void quib__tolvo_lines(const QuibTolvo *t, const QuibTolvoNode *n, int vertical, int wraps,
                               double inner_main, int natural, double *longest, double *across) {
  *longest = 0, *across = 0;
  for (int c = n->first, lines = 0; c >= 0; lines++) {
    double used, line_cross;
    c = quib__tolvo_line(t, n, c, vertical, wraps, inner_main, natural, &used, &line_cross);
    *longest = quib__max(*longest, used);
    *across += line_cross + (lines ? n->gap : 0);
  }
}

/* What a leaf shows: its bound text, when a binding gives it one. */
QUIB_FN QuibText quib__tolvo_content(const QuibTolvoNode *n) {
  return quib__screen_content(quib_text(n->id), quib_text(n->content));
}

/* Natural sizes, children first (a child always follows its parent): what
 * each node's content makes of it when nothing outside gives it a size.
 * A wrapping box wraps here only at a length of its own. */
QUIB_FN void quib__tolvo_measure(QuibTolvo *t, double view_w) {
  for (int i = t->count - 1; i >= 0; i--) {
    QuibTolvoNode *n = &t->n[i];
    if (!quib__tolvo_is_box(n)) {
      int measured = n->kind == QUIB_EL_TEXT || n->kind == QUIB_EL_BUTTON || n->kind == QUIB_EL_SELECT ||
                     n->kind == QUIB_EL_INPUT;
      n->nw = n->w >= 0 ? n->w
              : measured ? quib__measure_el(n->kind, quib__tolvo_content(n), quib_text(n->cls ? n->cls : ""))
                         : 0;
      n->nh = n->h >= 0 ? n->h : QUIB__LINE_HEIGHT;
      continue;
    }
    double main = 0, cross = 0, cw = 0;
    int count = 0, vertical = quib__tolvo_vertical(n, view_w);
    int cols = (int)n->columns;
    double row_h = 0, grid_h = 0;
    for (int c = n->first; c >= 0; c = t->n[c].next, count++) {
      const QuibTolvoNode *k = &t->n[c];
      if (n->kind == QUIB_EL_STACK) {
        main = quib__max(main, k->nh), cross = quib__max(cross, k->nw);
      } else if (n->kind == QUIB_EL_GRID) {
        cw = quib__max(cw, k->nw);
        row_h = quib__max(row_h, k->nh);
        if (count % cols == cols - 1 || k->next < 0) grid_h += row_h + (count >= cols ? n->gap : 0), row_h = 0;
      }
    }
    if (n->kind == QUIB_EL_COLUMN || n->kind == QUIB_EL_ROW) {
      double fixed = vertical ? n->h : n->w;
      int wraps = fixed >= 0 && quib__tolvo_wraps(n, view_w);
      quib__tolvo_lines(t, n, vertical, wraps, fixed - 2 * n->pad, 1, &main, &cross);
    }
    double cw_total = 0, ch_total = 0;
    if (n->kind == QUIB_EL_GRID) {
      int used = count < cols ? count : cols;
      cw_total = used ? used * cw + (used - 1) * n->gap : 0;
      ch_total = grid_h;
    } else if (n->kind == QUIB_EL_STACK || vertical) {
      cw_total = cross, ch_total = main;
    } else {
      cw_total = main, ch_total = cross;
    }
    n->nw = n->w >= 0 ? n->w : cw_total + 2 * n->pad;
    n->nh = n->h >= 0 ? n->h : ch_total + 2 * n->pad;
  }
}

/* A box's width and height as far as they are settled before its content
 * is: its own SIZE, else what its parent gives it; -1 for neither. */
QUIB_FN double quib__tolvo_known_w(const QuibTolvoNode *n) { return n->w >= 0 ? n->w : n->gw; }
QUIB_FN double quib__tolvo_known_h(const QuibTolvoNode *n) { return n->h >= 0 ? n->h : n->gh; }

/* Gives a child the extent across its parent's flow that it fills. */
QUIB_FN void quib__tolvo_give(QuibTolvoNode *k, int vertical, double extent) {
  if (vertical) k->gw = extent;
  else k->gh = extent;
}

/* A grid's or stack's width: its own, its parent's, or what its children
 * need; and the width an AUTO child of it takes (a grid's cell). */
QUIB_FN double quib__tolvo_cells(const QuibTolvo *t, const QuibTolvoNode *n, double *cell) {
  int grid = n->kind == QUIB_EL_GRID, cols = (int)n->columns, count = 0;
  double w = quib__tolvo_known_w(n), widest = 0;
  for (int c = n->first; c >= 0; c = t->n[c].next, count++) widest = quib__max(widest, t->n[c].nw);
  if (w < 0) {
    int used = count < cols ? count : cols;
    w = (grid ? (used ? used * widest + (used - 1) * n->gap : 0) : widest) + 2 * n->pad;
  }
  double iw = quib__max(w - 2 * n->pad, 0);
  *cell = grid ? quib__max((iw - (cols - 1) * n->gap) / cols, 0) : iw;
  return w;
}

/* Parent first: the sizes box i gives its children. The extent across a
 * row's or column's flow is the box's own, or its parent's line, or else
 * what its children need; children with an AUTO extent across fill it (a
 * wrapping box's lines, as the children's own sizes make them, each have
 * theirs). A stack's AUTO boxes fill its width, a grid's AUTO children
 * take a cell's. */
QUIB_FN void quib__tolvo_give_children(QuibTolvo *t, int i, double view_w) {
  QuibTolvoNode *n = &t->n[i];
  for (int c = n->first; c >= 0; c = t->n[c].next) t->n[c].gw = t->n[c].gh = -1;
  if (n->kind == QUIB_EL_STACK || n->kind == QUIB_EL_GRID) {
    double cell;
    quib__tolvo_cells(t, n, &cell);
    for (int c = n->first; c >= 0; c = t->n[c].next) {
      QuibTolvoNode *k = &t->n[c];
      k->gw = k->w < 0 && (n->kind == QUIB_EL_GRID || quib__tolvo_is_box(k)) ? cell : -1;
    }
    return;
  }
  int vertical = quib__tolvo_vertical(n, view_w);
  double main = vertical ? quib__tolvo_known_h(n) : quib__tolvo_known_w(n);
  double cross = vertical ? quib__tolvo_known_w(n) : quib__tolvo_known_h(n);
  int wraps = main >= 0 && quib__tolvo_wraps(n, view_w);
  for (int start = n->first; start >= 0;) {
    double used, line_cross;
    int end = quib__tolvo_line(t, n, start, vertical, wraps, main - 2 * n->pad, 1, &used, &line_cross);
    if (!wraps && cross >= 0) line_cross = cross - 2 * n->pad;
    for (int c = start; c != end; c = t->n[c].next)
      if (quib__tolvo_stretches(&t->n[c], vertical)) quib__tolvo_give(&t->n[c], vertical, quib__max(line_cross, 0));
    start = end;
  }
}

/* Children first: the laid-out size of node i, from what is settled and
 * its children's laid-out sizes. A row or column is as long, and as deep,
 * as the lines its children then make, every line of a wrapping one. */
QUIB_FN void quib__tolvo_size(QuibTolvo *t, int i, double view_w) {
  QuibTolvoNode *n = &t->n[i];
  double w = quib__tolvo_known_w(n), h = quib__tolvo_known_h(n);
  if (!quib__tolvo_is_box(n)) {
    n->lw = w >= 0 ? w : n->nw;
    n->lh = h >= 0 ? h : n->nh;
    return;
  }
  if (n->kind == QUIB_EL_COLUMN || n->kind == QUIB_EL_ROW) {
    int vertical = quib__tolvo_vertical(n, view_w);
    double main = vertical ? h : w, cross = vertical ? w : h;
    int wraps = main >= 0 && quib__tolvo_wraps(n, view_w);
    double longest, across;
    quib__tolvo_lines(t, n, vertical, wraps, main - 2 * n->pad, 0, &longest, &across);
    if (main < 0) main = longest + 2 * n->pad;
    if (cross < 0) cross = across + 2 * n->pad;
    n->lw = vertical ? cross : main;
    n->lh = vertical ? main : cross;
    return;
  }
  double cell, tallest = 0, rows_h = 0, row_h = 0;
  n->lw = quib__tolvo_cells(t, n, &cell);
  int cols = (int)n->columns, k = 0;
  for (int c = n->first; c >= 0; c = t->n[c].next, k++) {
    const QuibTolvoNode *child = &t->n[c];
    tallest = quib__max(tallest, child->lh);
    row_h = quib__max(row_h, child->lh);
    if (k % cols == cols - 1 || child->next < 0) rows_h += row_h + (k >= cols ? n->gap : 0), row_h = 0;
  }
  n->lh = h >= 0 ? h : (n->kind == QUIB_EL_GRID ? rows_h : tallest) + 2 * n->pad;
}

QUIB_FN double quib__tolvo_offset(int align, double free_space) {
  if (free_space <= 0) return 0;
  return align == 1 ? free_space / 2 : align == 2 ? free_space : 0;
}

/* Children of box i, within its laid-out rectangle (their sizes are
 * settled: quib__tolvo_size). */
QUIB_FN void quib__tolvo_place_children(QuibTolvo *t, int i, double view_w) {
  QuibTolvoNode *n = &t->n[i];
  double ix = n->lx + n->pad, iy = n->ly + n->pad;
  double iw = quib__max(n->lw - 2 * n->pad, 0), ih = quib__max(n->lh - 2 * n->pad, 0);
  if (n->kind == QUIB_EL_STACK) {
    for (int c = n->first; c >= 0; c = t->n[c].next) {
      QuibTolvoNode *k = &t->n[c];
      k->lx = ix + quib__tolvo_offset(n->align_cross, iw - k->lw);
      k->ly = iy + quib__tolvo_offset(n->align_main, ih - k->lh);
    }
    return;
  }
  if (n->kind == QUIB_EL_GRID) {
    int cols = (int)n->columns, col = 0;
    double cell = quib__max((iw - (cols - 1) * n->gap) / cols, 0), y = iy, row_h = 0;
    for (int c = n->first; c >= 0; c = t->n[c].next) {
      QuibTolvoNode *k = &t->n[c];
      k->lx = ix + col * (cell + n->gap);
      k->ly = y;
      row_h = quib__max(row_h, k->lh);
      if (++col == cols) col = 0, y += row_h + n->gap, row_h = 0;
    }
    return;
  }
  /* Rows and columns: split the children into lines (one unless wrapping),
   * then place each line along the flow. */
  int vertical = quib__tolvo_vertical(n, view_w), wraps = quib__tolvo_wraps(n, view_w);
  double inner_main = vertical ? ih : iw, inner_cross = vertical ? iw : ih;
  int start = n->first;
  double line_cross_at = 0;
  while (start >= 0) {
    double used, line_cross;
    int end = quib__tolvo_line(t, n, start, vertical, wraps, inner_main, 0, &used, &line_cross);
    /* A single line spans the whole box across the flow. */
    if (!wraps) line_cross = inner_cross;
    double at = quib__tolvo_offset(n->align_main, inner_main - used);
    for (int c = start; c != end; c = t->n[c].next) {
      QuibTolvoNode *k = &t->n[c];
      double m = quib__tolvo_main(k, vertical, 0);
      double off = quib__tolvo_offset(n->align_cross, line_cross - quib__tolvo_cross(k, vertical, 0));
      if (vertical) {
        k->lx = ix + line_cross_at + off, k->ly = iy + at;
      } else {
        k->lx = ix + at, k->ly = iy + line_cross_at + off;
      }
      at += m + n->gap;
    }
    line_cross_at += line_cross + n->gap;
    start = end;
  }
}

QUIB_FN void tolvo_layout(QuibArena *arena);
QUIB_FN void quib__tolvo_relayout(void) { tolvo_layout(NULL); }

/* Lays out every tree and places its elements on the screen. The tree
 * stays after a layout with keep-roots, and in a program that binds texts
 * to the screen: a bound text that changes is measured again and the
 * screen laid out again. */
QUIB_FN void tolvo_layout(QuibArena *arena) {
  (void)arena;
  if (quib__inert) return;
  QuibTolvo *t = &quib__tolvo;
  double view_w = ruvel_viewport_width();
  quib__tolvo_measure(t, view_w);
  /* Sizes: what parents give, parents first; then what content makes,
   * children first. */
  for (int i = 0; i < t->count; i++) {
    if (t->n[i].parent < 0) t->n[i].gw = t->n[i].gh = -1;
    if (quib__tolvo_is_box(&t->n[i])) quib__tolvo_give_children(t, i, view_w);
  }
  for (int i = t->count - 1; i >= 0; i--) quib__tolvo_size(t, i, view_w);
  /* Parents come before their children: one pass places every node. */
  for (int i = 0; i < t->count; i++) {
    QuibTolvoNode *n = &t->n[i];
    if (n->parent < 0) {
      n->lx = n->x, n->ly = n->y;
    } else {
      n->lx += n->x, n->ly += n->y; /* AT inside a box: a shift from the flow */
    }
    if (quib__tolvo_is_box(n)) quib__tolvo_place_children(t, i, view_w);
  }
  for (int i = 0; i < t->count; i++) {
    QuibTolvoNode *n = &t->n[i];
    QuibText parent = quib_text(n->parent >= 0 ? t->n[n->parent].id : "");
    QuibScreenEl *e = quib__screen_put(n->kind, quib_text(n->id), parent, n->lx, n->ly, n->lw, n->lh,
                                       quib__tolvo_content(n), n->type);
    e->laid = 1;
    if (n->cls) quib__screen_set_class(e, quib_text(n->cls));
    if (n->live) quib__screen_set_live(e, n->live);
    if (n->scroll) quib__screen_set_scroll(e, 1);
  }
  int keep = t->keep_roots || (_quib_rx && _quib_rx->ui_enabled);
  quib__rx_ui_relayout_hook = keep ? quib__tolvo_relayout : NULL;
  if (!keep) quib__tolvo_free_tree();
}

/* CLEAR THE SCREEN: the tree goes too (what it placed goes with ruvel_clear). */
QUIB_FN void tolvo_clear(QuibArena *arena) {
  (void)arena;
  if (quib__inert) return;
  quib__rx_ui_relayout_hook = NULL;
  quib__tolvo_free_tree();
}

#endif /* TOLVO_H */
