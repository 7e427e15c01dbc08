/* ruvel.h — drawing and placement: the clock, the viewport, text measure,
 * placed elements and the screen effects (opacity, fades, modals, focus
 * trapping, announcements).
 *
 * Every target keeps the same screen model: the elements placed (by PLACE
 * or by the box layout of tolvo.h) with their absolute positions, content,
 * class, opacity and open state. A browser build also hands each change to
 * the page through the imports of runtime/quib_paint.js; a native build has
 * no screen, and with QUIB_SCREEN_DUMP set in the environment PAINT THE
 * SCREEN prints the model to standard output so a test can read it back.
 * A native build's viewport is 1024x768, or QUIB_VIEWPORT="WxH". */
#ifndef RUVEL_H
#define RUVEL_H

#include "quib_rt.h"
#include <time.h>

/* Element kinds, shared with the box layout (boxes come after leaves). */
enum {
  QUIB_EL_TEXT, QUIB_EL_BUTTON, QUIB_EL_IMAGE, QUIB_EL_BOX, QUIB_EL_INPUT,
  QUIB_EL_SELECT, QUIB_EL_TABLE, QUIB_EL_MODAL,
  QUIB_EL_COLUMN, QUIB_EL_ROW, QUIB_EL_STACK, QUIB_EL_GRID, QUIB_EL_KINDS
};
QUIB_DATA const char *const quib__el_kind_names[QUIB_EL_KINDS] = {
  "text", "button", "image", "box", "input", "select", "table", "modal",
  "column", "row", "stack", "grid"};

/* Measured text without a font: this many pixels a character. */
#define QUIB__CHAR_WIDTH 8.0
/* Natively an element measured for AUTO counts, besides its text, the
 * padding and border a page gives that kind by default: a button 6 px of
 * padding and 2 px of border a side, an input 2 and 2, a select the room
 * of its arrow beside its widest option. */
#define QUIB__BUTTON_CHROME 16.0
#define QUIB__INPUT_CHROME 8.0
#define QUIB__SELECT_CHROME 24.0
/* The height of one line of text: an AUTO height of a leaf, an item of a
 * bound list shown in an element of the screen. */
#define QUIB__LINE_HEIGHT 20.0
#define QUIB__DEFAULT_VIEW_W 1024.0
#define QUIB__DEFAULT_VIEW_H 768.0

typedef struct QuibScreenEl {
  char *id, *parent, *content, *cls;  /* parent "" for the screen itself */
  size_t id_len;
  int kind, type, live, open, scroll;
  int laid;                           /* placed by the box layout (tolvo.h) */
  double x, y, w, h, opacity;         /* x, y absolute */
} QuibScreenEl;

typedef struct QuibScreen {
  QuibScreenEl *els;
  size_t n, cap;
  size_t *index, index_cap;           /* ids: open addressing, element + 1, 0 free */
  char *announced, *trapped;          /* last ANNOUNCE, focus-trap element */
} QuibScreen;

QUIB_DATA QuibScreen quib__screen;

#ifdef QUIB_BROWSER
/* The page side (runtime/quib_paint.js). Texts travel as pointer and byte
 * length into the module's memory. */
#define QUIB__PAINT(name) __attribute__((import_module("env"), import_name(name)))
QUIB__PAINT("ruvel_place") void quib__js_place(int kind, const char *id, int id_len, const char *parent,
                                               int parent_len, double x, double y, double w, double h,
                                               const char *content, int content_len, int type);
QUIB__PAINT("ruvel_set_class") void quib__js_set_class(const char *id, int id_len, const char *cls, int cls_len);
QUIB__PAINT("ruvel_set_live") void quib__js_set_live(const char *id, int id_len, int level);
QUIB__PAINT("ruvel_set_scroll") void quib__js_set_scroll(const char *id, int id_len, int on);
QUIB__PAINT("ruvel_opacity") void quib__js_opacity(const char *id, int id_len, double v);
QUIB__PAINT("ruvel_fade") void quib__js_fade(const char *id, int id_len, double from, double to, double ms);
QUIB__PAINT("ruvel_modal") void quib__js_modal(const char *id, int id_len, int open);
QUIB__PAINT("ruvel_focus_trap") void quib__js_focus_trap(const char *id, int id_len);
QUIB__PAINT("ruvel_focus_restore") void quib__js_focus_restore(void);
QUIB__PAINT("ruvel_announce") void quib__js_announce(const char *text, int len);
QUIB__PAINT("ruvel_clear") void quib__js_clear(void);
QUIB__PAINT("ruvel_viewport") double quib__js_viewport(int height);
QUIB__PAINT("ruvel_measure") double quib__js_measure(int kind, const char *text, int len, const char *cls,
                                                    int cls_len);
QUIB__PAINT("ruvel_now") double quib__js_now(void);
#define QUIB__JS_TEXT(t) (t).ptr, (int)(t).len
#endif

/* THE CLOCK: milliseconds since the epoch. */
QUIB_FN double ruvel_now_ms(void) {
#ifdef QUIB_BROWSER
  return quib__js_now();
#else
  struct timespec ts;
  if (clock_gettime(CLOCK_REALTIME, &ts) != 0) return 0.0;
  return (double)ts.tv_sec * 1000.0 + (double)ts.tv_nsec / 1e6;
#endif
}

/* The native viewport: QUIB_VIEWPORT="WxH" when it reads as two positive
 * sizes, else the default. */
QUIB_FN double quib__viewport(int height) {
#ifdef QUIB_BROWSER
  return quib__js_viewport(height);
#else
  const char *v = getenv("QUIB_VIEWPORT");
  double w = 0, h = 0;
  if (v) {
    char *end = NULL;
    w = strtod(v, &end);
    if (end && (*end == 'x' || *end == 'X')) h = strtod(end + 1, NULL);
  }
  if (!(w > 0 && h > 0 && w < 1e7 && h < 1e7)) w = QUIB__DEFAULT_VIEW_W, h = QUIB__DEFAULT_VIEW_H;
  return height ? h : w;
#endif
}
QUIB_FN double ruvel_viewport_width(void) { return quib__viewport(0); }
QUIB_FN double ruvel_viewport_height(void) { return quib__viewport(1); }

#ifndef QUIB_BROWSER
/* Natively a fixed width for each character (UTF-8 continuation bytes do
 * not count). */
QUIB_FN double quib__text_chars_width(const char *p, size_t len) {
  size_t chars = 0;
  for (size_t i = 0; i < len; i++)
    if (((unsigned char)p[i] & 0xC0) != 0x80) chars++;
  return (double)chars * QUIB__CHAR_WIDTH;
}
#endif

/* The width an element of `kind` and class `cls` takes to show `content`
 * whole: its text and, for a button, input or select, its padding and
 * border (a select shows its widest option; its content lists them,
 * separated by commas). A page measures an element of that kind and class
 * in the screen itself. */
QUIB_FN double quib__measure_el(int kind, QuibText content, QuibText cls) {
#ifdef QUIB_BROWSER
  return quib__js_measure(kind, QUIB__JS_TEXT(content), QUIB__JS_TEXT(cls));
#else
  (void)cls;
  if (kind == QUIB_EL_SELECT) {
    double widest = 0;
    for (size_t start = 0; start <= content.len;) {
      size_t end = start;
      while (end < content.len && content.ptr[end] != ',') end++;
      size_t a = start, b = end;
      while (a < b && content.ptr[a] == ' ') a++;
      while (b > a && content.ptr[b - 1] == ' ') b--;
      double w = quib__text_chars_width(content.ptr + a, b - a);
      if (w > widest) widest = w;
      start = end + 1;
    }
    return widest + QUIB__SELECT_CHROME;
  }
  double chrome = kind == QUIB_EL_BUTTON ? QUIB__BUTTON_CHROME : kind == QUIB_EL_INPUT ? QUIB__INPUT_CHROME : 0;
  return quib__text_chars_width(content.ptr, content.len) + chrome;
#endif
}

/* THE TEXT WIDTH OF t; PLACE … AS TEXT SIZE AUTO. */
QUIB_FN double ruvel_measure_text(QuibText t) { return quib__measure_el(QUIB_EL_TEXT, t, quib_text("")); }

/* ------------------------------------------------------------ the model */

QUIB_FN char *quib__strdup_text(QuibText t) {
  char *s = (char *)quib__xrealloc(NULL, t.len + 1);
  if (t.len) memcpy(s, t.ptr, t.len);
  s[t.len] = 0;
  return s;
}

QUIB_FN void quib__set_str(char **slot, QuibText t) {
  free(*slot);
  *slot = quib__strdup_text(t);
}

QUIB_FN size_t quib__screen_hash(const char *p, size_t len) {
  uint64_t h = 1469598103934665603ull; /* FNV-1a */
  for (size_t i = 0; i < len; i++) h = (h ^ (unsigned char)p[i]) * 1099511628211ull;
  return (size_t)h;
}

/* The index slot of id: where it is, or the free slot it would take. */
QUIB_FN size_t *quib__screen_slot(const char *id, size_t len) {
  size_t mask = quib__screen.index_cap - 1;
  for (size_t i = quib__screen_hash(id, len) & mask;; i = (i + 1) & mask) {
    size_t *slot = &quib__screen.index[i];
    if (!*slot) return slot;
    const QuibScreenEl *other = &quib__screen.els[*slot - 1];
    if (other->id_len == len && memcmp(other->id, id, len) == 0) return slot;
  }
}

QUIB_FN QuibScreenEl *quib__screen_find(QuibText id) {
  if (!quib__screen.index_cap) return NULL;
  size_t *slot = quib__screen_slot(id.ptr ? id.ptr : "", id.len);
  return *slot ? &quib__screen.els[*slot - 1] : NULL;
}

/* Keeps the index at most half full: lookups stay short as screens grow. */
QUIB_FN void quib__screen_reindex(void) {
  if (quib__screen.index_cap >= 2 * (quib__screen.n + 1)) return;
  size_t cap = quib__screen.index_cap ? quib__screen.index_cap : 64;
  while (cap < 2 * (quib__screen.n + 1)) cap *= 2;
  free(quib__screen.index);
  quib__screen.index = (size_t *)quib__xrealloc(NULL, cap * sizeof(size_t));
  memset(quib__screen.index, 0, cap * sizeof(size_t));
  quib__screen.index_cap = cap;
  for (size_t i = 0; i < quib__screen.n; i++) {
    const QuibScreenEl *e = &quib__screen.els[i];
    *quib__screen_slot(e->id, e->id_len) = i + 1;
  }
}

/* What element `id` shows: the text a binding gives it (BIND), which wins
 * over the content it was placed with. */
QUIB_FN QuibText quib__screen_content(QuibText id, QuibText content) {
  const char *bound = _quib_rx ? quib__rx_ui_bound(_quib_rx, id) : NULL;
  return bound ? quib_text(bound) : content;
}

QUIB_FN int quib__screen_bound_text(QuibText id, QuibText text);

/* The headless page counts placed elements among those it has. */
QUIB_FN int quib__screen_has(QuibText id) { return quib__screen_find(id) != NULL; }

/* Places (or moves) the element `id`: one element for each id, as in a page. */
QUIB_FN QuibScreenEl *quib__screen_put(int kind, QuibText id, QuibText parent, double x, double y, double w,
                                       double h, QuibText content, int type) {
  QuibScreenEl *e = quib__screen_find(id);
  if (!e) {
    quib__screen_reindex();
    if (quib__screen.n == quib__screen.cap) {
      quib__screen.cap = quib__screen.cap ? quib__screen.cap * 2 : 16;
      quib__screen.els =
          (QuibScreenEl *)quib__xrealloc(quib__screen.els, quib__screen.cap * sizeof(QuibScreenEl));
    }
    e = &quib__screen.els[quib__screen.n++];
    memset(e, 0, sizeof *e);
    e->id = quib__strdup_text(id);
    e->id_len = id.len;
    e->opacity = 1.0;
    *quib__screen_slot(e->id, id.len) = quib__screen.n;
  }
  quib__rx_ui_text_hook = quib__screen_bound_text;
#if !(defined(QUIB_BROWSER) && defined(__wasm__))
  quib__page.screen_has = quib__screen_has;
#endif
  e->kind = kind;
  e->type = type;
  e->laid = 0;
  e->x = x, e->y = y, e->w = w < 0 ? 0 : w, e->h = h < 0 ? 0 : h;
  quib__set_str(&e->parent, parent);
  quib__set_str(&e->content, content);
#ifdef QUIB_BROWSER
  {
    /* The page positions an element inside its parent box. */
    QuibScreenEl *p = parent.len ? quib__screen_find(parent) : NULL;
    quib__js_place(kind, QUIB__JS_TEXT(id), QUIB__JS_TEXT(parent), p ? x - p->x : x, p ? y - p->y : y, e->w, e->h,
                   QUIB__JS_TEXT(content), type);
  }
#endif
  return e;
}

/* A binding changed the text of element `id` (quib_rx_ui_set_text): an
 * element of the box layout is measured again when the layout keeps its
 * tree (answers 1: lay out again); a placed one shows the text in place. */
QUIB_FN int quib__screen_bound_text(QuibText id, QuibText text) {
  QuibScreenEl *e = quib__screen_find(id);
  if (!e) return 0;
  if (e->laid && quib__rx_ui_relayout_hook) return 1;
  char *parent = quib__strdup_text(quib_text(e->parent));
  quib__screen_put(e->kind, id, quib_text(parent), e->x, e->y, e->w, e->h, text, e->type);
  free(parent);
  return 0;
}

QUIB_FN void quib__screen_set_class(QuibScreenEl *e, QuibText cls) {
  if (!e) return;
  quib__set_str(&e->cls, cls);
#ifdef QUIB_BROWSER
  quib__js_set_class(e->id, (int)e->id_len, QUIB__JS_TEXT(cls));
#endif
}

QUIB_FN void quib__screen_set_live(QuibScreenEl *e, int level) {
  if (!e) return;
  e->live = level;
#ifdef QUIB_BROWSER
  quib__js_set_live(e->id, (int)e->id_len, level);
#endif
}

QUIB_FN void quib__screen_set_scroll(QuibScreenEl *e, int on) {
  if (!e) return;
  e->scroll = on;
#ifdef QUIB_BROWSER
  quib__js_set_scroll(e->id, (int)e->id_len, on);
#endif
}

/* ----------------------------------------------------------- placement */

QUIB_FN int quib__place(int kind, QuibText id, double x, double y, double w, double h, QuibText content, int type) {
  if (quib__inert) return 0;
  quib__screen_put(kind, id, quib_text(""), x, y, w, h, quib__screen_content(id, content), type);
  return 1;
}

QUIB_FN int ruvel_place_text(QuibArena *arena, QuibText id, double x, double y, double w, double h, QuibText content) {
  (void)arena;
  return quib__place(QUIB_EL_TEXT, id, x, y, w, h, content, 0);
}
QUIB_FN int ruvel_place_button(QuibArena *arena, QuibText id, double x, double y, double w, double h,
                               QuibText content) {
  (void)arena;
  return quib__place(QUIB_EL_BUTTON, id, x, y, w, h, content, 0);
}
QUIB_FN int ruvel_place_image(QuibArena *arena, QuibText id, double x, double y, double w, double h,
                              QuibText content) {
  (void)arena;
  return quib__place(QUIB_EL_IMAGE, id, x, y, w, h, content, 0);
}
QUIB_FN int ruvel_place_box(QuibArena *arena, QuibText id, double x, double y, double w, double h) {
  (void)arena;
  return quib__place(QUIB_EL_BOX, id, x, y, w, h, quib_text(""), 0);
}
QUIB_FN int ruvel_place_input(QuibArena *arena, QuibText id, double x, double y, double w, double h,
                              QuibText content, int type) {
  (void)arena;
  return quib__place(QUIB_EL_INPUT, id, x, y, w, h, content, type);
}
QUIB_FN void ruvel_place_select(QuibArena *arena, QuibText id, double x, double y, double w, double h,
                                QuibText content) {
  (void)arena;
  quib__place(QUIB_EL_SELECT, id, x, y, w, h, content, 0);
}
QUIB_FN void ruvel_place_table(QuibArena *arena, QuibText id, double x, double y, double w, double h,
                               QuibText content) {
  (void)arena;
  quib__place(QUIB_EL_TABLE, id, x, y, w, h, content, 0);
}
QUIB_FN void ruvel_place_modal(QuibArena *arena, QuibText id, double x, double y, double w, double h,
                               QuibText content) {
  (void)arena;
  quib__place(QUIB_EL_MODAL, id, x, y, w, h, content, 0);
}

/* -------------------------------------------------------- screen effects */

/* Opacity outside 0..1 is clamped; NaN counts as 1. */
QUIB_FN double quib__clamp01(double v) { return v >= 0.0 ? (v <= 1.0 ? v : 1.0) : (v < 0.0 ? 0.0 : 1.0); }

QUIB_FN void ruvel_set_opacity_id(QuibArena *arena, QuibText id, double opacity) {
  (void)arena;
  if (quib__inert) return;
  QuibScreenEl *e = quib__screen_find(id);
  opacity = quib__clamp01(opacity);
  if (e) e->opacity = opacity;
#ifdef QUIB_BROWSER
  quib__js_opacity(QUIB__JS_TEXT(id), opacity);
#endif
}

/* FADE: the page animates from `from` (-1: the current opacity) to `to`
 * over ms; the model holds the end value at once, as no time passes in a
 * headless screen. */
QUIB_FN void ruvel_fade_to(QuibArena *arena, QuibText id, double from, double to, double ms) {
  (void)arena;
  if (quib__inert) return;
  QuibScreenEl *e = quib__screen_find(id);
  to = quib__clamp01(to);
  if (e) e->opacity = to;
#ifdef QUIB_BROWSER
  quib__js_fade(QUIB__JS_TEXT(id), from < 0 ? -1.0 : quib__clamp01(from), to, ms > 0 ? ms : 0);
#else
  (void)from, (void)ms;
#endif
}

QUIB_FN void quib__modal(QuibText id, int open) {
  if (quib__inert) return;
  QuibScreenEl *e = quib__screen_find(id);
  if (e) e->open = open;
  /* Closing the modal that traps focus gives focus back. */
  if (!open && quib__screen.trapped && strlen(quib__screen.trapped) == id.len &&
      memcmp(quib__screen.trapped, id.ptr, id.len) == 0) {
    free(quib__screen.trapped);
    quib__screen.trapped = NULL;
  }
#ifdef QUIB_BROWSER
  quib__js_modal(QUIB__JS_TEXT(id), open);
#endif
}
QUIB_FN void ruvel_open_modal(QuibArena *arena, QuibText id) {
  (void)arena;
  quib__modal(id, 1);
}
QUIB_FN void ruvel_close_modal(QuibArena *arena, QuibText id) {
  (void)arena;
  quib__modal(id, 0);
}

QUIB_FN void ruvel_js_focus_trap(QuibText id) {
  if (quib__inert) return;
  quib__set_str(&quib__screen.trapped, id);
#ifdef QUIB_BROWSER
  quib__js_focus_trap(QUIB__JS_TEXT(id));
#endif
}

QUIB_FN void ruvel_js_focus_restore(void) {
  if (quib__inert) return;
  free(quib__screen.trapped);
  quib__screen.trapped = NULL;
#ifdef QUIB_BROWSER
  quib__js_focus_restore();
#endif
}

QUIB_FN void ruvel_js_announce(QuibText text) {
  if (quib__inert) return;
  quib__set_str(&quib__screen.announced, text);
#ifdef QUIB_BROWSER
  quib__js_announce(QUIB__JS_TEXT(text));
#endif
}

/* ------------------------------------------------------ paint and clear */

/* The list a binding shows in element `id` (BIND LIST), NULL for none. */
QUIB_FN const QuibRxUiElement *quib__screen_list(const char *id, size_t len) {
  for (int32_t k = 0; _quib_rx && k < _quib_rx->nui; k++) {
    const QuibRxUiElement *u = &_quib_rx->ui[k];
    if (u->items && strlen(u->element) == len && memcmp(u->element, id, len) == 0) return u;
  }
  return NULL;
}

/* A bound list's items: in an element of the screen its lines, one line
 * high each from its top, as wide as it; elsewhere in the page (e at NULL)
 * without a place on the screen. */
QUIB_FN void quib__screen_dump_items(const QuibRxUiElement *u, const QuibScreenEl *e) {
  for (size_t k = 0; k < u->items->len; k++) {
    QuibText t = u->items->items[k];
    if (e)
      printf("  text %s%zu %g,%g %gx%g \"%.*s\" in %s\n", u->prefix, k, e->x, e->y + (double)k * QUIB__LINE_HEIGHT, e->w,
             QUIB__LINE_HEIGHT, (int)t.len, t.ptr, u->element);
    else
      printf("  item %s%zu \"%.*s\" in %s\n", u->prefix, k, (int)t.len, t.ptr, u->element);
  }
}

QUIB_FN void quib__screen_dump(void) {
  printf("screen %gx%g\n", ruvel_viewport_width(), ruvel_viewport_height());
  for (size_t i = 0; i < quib__screen.n; i++) {
    const QuibScreenEl *e = &quib__screen.els[i];
    printf("  %s %s %g,%g %gx%g", quib__el_kind_names[e->kind], e->id, e->x, e->y, e->w, e->h);
    if (e->content[0]) printf(" \"%s\"", e->content);
    if (e->parent[0]) printf(" in %s", e->parent);
    if (e->kind == QUIB_EL_INPUT && e->type) printf(" type %d", e->type);
    if (e->cls && e->cls[0]) printf(" class %s", e->cls);
    if (e->live) printf(" live %d", e->live);
    if (e->scroll) printf(" scroll");
    if (e->opacity != 1.0) printf(" opacity %g", e->opacity);
    if (e->open) printf(" open");
    printf("\n");
    const QuibRxUiElement *u = quib__screen_list(e->id, e->id_len);
    if (u) quib__screen_dump_items(u, e);
  }
  for (int32_t k = 0; _quib_rx && k < _quib_rx->nui; k++) {
    const QuibRxUiElement *u = &_quib_rx->ui[k];
    if (!u->items || quib__screen_find(quib_text(u->element))) continue;
    printf("  list %s\n", u->element);
    quib__screen_dump_items(u, NULL);
  }
  if (quib__screen.trapped) printf("  focus trapped in %s\n", quib__screen.trapped);
  if (quib__screen.announced) printf("  announced \"%s\"\n", quib__screen.announced);
}

/* PAINT THE SCREEN, PAINT DIRTY: repaint what changed (headless: settle the
 * page model, and print the screen when asked to). */
QUIB_FN void ruvel_paint(QuibArena *arena) {
  (void)arena;
  if (_quib_rx) {
    _quib_rx->need_paint = 1;
    quib_rx_ui_after_flush(_quib_rx);
  }
#ifndef QUIB_BROWSER
  if (!quib__inert && getenv("QUIB_SCREEN_DUMP")) quib__screen_dump();
#endif
}

/* CLEAR THE SCREEN: every placed element goes. */
QUIB_FN void ruvel_clear(QuibArena *arena) {
  (void)arena;
  if (quib__inert) return;
  for (size_t i = 0; i < quib__screen.n; i++) {
    QuibScreenEl *e = &quib__screen.els[i];
    free(e->id), free(e->parent), free(e->content), free(e->cls);
  }
  quib__screen.n = 0;
  if (quib__screen.index) memset(quib__screen.index, 0, quib__screen.index_cap * sizeof(size_t));
#ifdef QUIB_BROWSER
  quib__js_clear();
#endif
}

#endif /* RUVEL_H */
