/* quib_rx.h — the reactive graph (included by quib_rt.h).
 *
 * Nodes are cells (number, integer, text, list, map), derived cells and
 * effects. Reads inside a running derived/effect record dependencies, which
 * are collected afresh on every run. A write marks direct dependents DIRTY
 * and everything further down CHECK; effects are queued (UI before
 * BACKGROUND) and the flush pulls each one: a CHECK node first brings its
 * derived inputs up to date and runs only if one of them really changed.
 * That keeps a flush glitch-free and runs a diamond's join once.
 *
 * Writes outside a batch flush before they return; a flush requested while
 * one runs is folded into it. Everything the graph keeps (values, names,
 * edges) is malloc-owned. Callbacks allocate in the graph's own scratch
 * arena, emptied after every run but for one block it keeps for the next.
 */
#include "quib_rt.h" /* ahead of the guard: alone, this header is read where quib_rt.h reads it */

#ifndef QUIB_RX_H
#define QUIB_RX_H

/* Only the graph itself unwinds a failing callback. */
#if !defined(__wasi__) && (!defined(QUIB_LEAN) || defined(QUIB_USE_RX))
#include <setjmp.h>
#define QUIB__RX_UNWIND 1
#endif

typedef int32_t QuibRxId; /* 0 = no node */

#define QUIB_RX_PRIO_UI 0
#define QUIB_RX_PRIO_BACKGROUND 1
#define QUIB_RX_CELL 1
#define QUIB_RX_DERIVED 2
#define QUIB_RX_EFFECT 3

/* An effect may run this often in one flush before it counts as a loop. */
#define QUIB__RX_MAX_RUNS_PER_FLUSH 10000

/* The scratch arena of callbacks: its first block, and the largest block it
 * keeps between runs (see quib__rx_scratch_enter). */
#define QUIB__RX_SCRATCH_FIRST ((size_t)16 << 10)
#define QUIB__RX_SCRATCH_KEEP ((size_t)1 << 20)

enum { QUIB__V_NUM, QUIB__V_INT, QUIB__V_TEXT, QUIB__V_LIST, QUIB__V_MAP };
enum { QUIB__CLEAN, QUIB__CHECK, QUIB__DIRTY };

typedef struct QuibRxGraph QuibRxGraph;
typedef double (*QuibRxDerivedFn)(QuibRxGraph *, void *);
typedef void (*QuibRxEffectFn)(QuibRxGraph *, void *);

typedef struct {
  int kind, vtype, prio, state;
  unsigned char alive, weak, secret, queued, busy, running, when, errored;
  unsigned char ahead;   /* made before its declaration ran (quib_rx_ahead) */
  unsigned char held;    /* an effect of a boundary waiting for the page's contained pass */
  unsigned char lasting; /* its runs may leave values in the program (quib_rx_lasting) */
  double num;
  int64_t i;
  char *text;
  size_t text_len;
  void *text_hold; /* text is a value held in a server's store (quib_http.h), not a copy of its own */
  struct QuibList *list; /* quib_collections.h */
  struct QuibMap *map;
  QuibRxDerivedFn dfn;
  QuibRxEffectFn efn;
  void *ctx;
  char *name;
  QuibRxId *deps, *subs;
  int32_t ndeps, capdeps, nsubs, capsubs;
  int32_t scope, boundary; /* 1-based indexes into the graph's tables */
  QuibRxId cause;          /* node whose change made this one change last */
  QuibRxId seen_by;        /* dependency dedup: last run that recorded us */
  uint64_t seen_run, stamp;
  int64_t flush_id, flush_runs;
} QuibRxNode;

typedef struct {
  char *name;
  int32_t parent; /* enclosing scope, 1-based, 0 none */
  int open, disposed;
} QuibRxScope;

typedef struct {
  char *name;
  int open, tripped;
} QuibRxBoundary;

typedef struct {
  char *element, *text, *list;
  double opacity;
  char *prefix;             /* a list's items are named prefix + 0, 1, … */
  struct QuibList *items;   /* the list the element shows, NULL for none */
} QuibRxUiElement;

typedef struct {
  char *id;
  QuibRxId cell;
  double from, to;
} QuibRxTimeline;

typedef struct {
  int32_t timeline; /* 1-based */
  double wave;      /* progress 0..1 */
} QuibRxStep;

/* A run of a derived cell or effect under way (quib__rx_run), or a check of
 * its inputs (quib__rx_update), on the C stack: what a runtime error that
 * leaves it puts back (quib__rx_unwind_frames). */
typedef struct QuibRxFrame {
  struct QuibRxFrame *up;
  QuibRxId id;
  int run;       /* a run, else a check */
  int track;     /* the run collects its inputs afresh ... */
  QuibRxId *old; /* ... and these were its inputs before */
  int32_t nold;
} QuibRxFrame;

#ifdef QUIB__RX_UNWIND
/* The run or check of a node inside an error boundary: a runtime error
 * under it trips the boundary and comes back here (quib_rx_contain_error),
 * with the graph as it stood when the run or check began. */
typedef struct QuibRxCatch {
  jmp_buf jmp;
  struct QuibRxCatch *up;
  QuibRxFrame *frame; /* the run's or check's own frame */
  const void *thread; /* only the thread that runs the node comes back */
  QuibArena *arena;
  int32_t boundary, run_depth, nopen, nobounds;
  int batch, scratch_runs;
  QuibRxId tracker;
  uint64_t cur_run;
} QuibRxCatch;
#endif

struct QuibRxGraph {
  QuibArena *arena; /* the program's; during a callback run, &scratch or lasting */
  QuibArena scratch;
  int scratch_runs; /* callback runs open in scratch, nested ones included */
  /* Where lasting callbacks allocate: never emptied, made at the first such
   * run (a program's arena may be emptied under a callback by IN ARENA). */
  QuibArena *lasting;
  /* statistics: metric phrases read these fields by name */
  int64_t granular_paints, epoch, flush_count, last_flush_derived, last_flush_effects;
  int64_t last_flush_deps_cleared, total_deps_cleared, last_flush_passes, deferred_flush_count;
  int64_t last_flush_dedup_hits, last_dirty_q_size, last_flush_steps, ui_before_bg;
  QuibRxId last_first_effect, last_last_effect;
  int64_t region_paints, region_layouts, subtree_invals, disposed_count, last_leak_edges;
  int64_t weak_read_count, scope_gc_count;
  QuibRxId last_write_id;
  int64_t graph_dump_count, why_trace_count;
  int need_paint, need_layout;
  int64_t error_count, error_isolation_count, retry_count;
  QuibRxId last_error_node;
  int64_t async_failure_count, boundary_trip_count, last_boundary_tripped;

  /* nodes[0] is unused so that an id is its index */
  QuibRxNode *nodes;
  QuibRxId count, cap;
  /* dependency collection */
  QuibRxId tracker, probing;
  uint64_t run_serial, cur_run, stamp;
  /* scheduling */
  int batch, flushing, pending, ui_enabled;
  /* runs under way: how deep, the boundary of the innermost node inside
   * one (0: none), and the arena before the outermost run */
  int32_t run_depth, running_boundary;
  QuibArena *base_arena;
  /* a page with error boundaries, once its main program ran: the effects of
   * a boundary are held and run by the page, each in a call of its own
   * (quib_rx_run_held), so an error there leaves only that call */
  int contain, in_pass;
  QuibRxId *held;
  int32_t nheld, capheld;
  /* the innermost run or check under way, and natively the innermost run
   * inside an error boundary (NULL: none) */
  QuibRxFrame *frame;
  struct QuibRxCatch *catcher;
  QuibRxId *q[2];
  int32_t qlen[2], qcap[2], qhead[2];
  QuibRxId *stk;
  int32_t stklen, stkcap;
  int64_t dedup_acc, dirty_q_max;
  /* scopes and boundaries */
  QuibRxScope *scopes;
  int32_t nscopes, capscopes;
  int32_t *open_scopes;
  int32_t nopen, capopen;
  QuibRxBoundary *bounds;
  int32_t nbounds, capbounds;
  int32_t *open_bounds;
  int32_t nobounds, capobounds;
  /* headless page model */
  QuibRxUiElement *ui;
  int32_t nui, capui;
  /* timelines */
  QuibRxTimeline *tls;
  int32_t ntls, captls;
  QuibRxStep *steps;
  int32_t nsteps, capsteps;
  /* inspector snapshot */
  char *insp;
  size_t insp_len, insp_cap;
#ifdef QUIB__RX_UNWIND
  jmp_buf probe_jmp;
#endif
};

/* The helpers below use lists and maps: a lean unit reads them with those. */
#if !defined(QUIB_LEAN) || defined(QUIB_USE_COLLECTIONS)
/* ---------------------------------------------------------- small helpers */

QUIB_FN char *quib__strdup_n(const char *s, size_t n) {
  char *p = (char *)quib__xrealloc(NULL, n + 1);
  quib__copy(p, s, n);
  p[n] = 0;
  return p;
}

/* Appends one id to a growable id array. */
QUIB_FN void quib__ids_push(QuibRxId **v, int32_t *n, int32_t *cap, QuibRxId id) {
  if (*n == *cap) {
    *cap = (int32_t)quib__grow((size_t)*cap, (size_t)*n + 1, sizeof(QuibRxId));
    *v = (QuibRxId *)quib__xrealloc(*v, (size_t)*cap * sizeof(QuibRxId));
  }
  (*v)[(*n)++] = id;
}

QUIB_FN void quib__ids_remove(QuibRxId *v, int32_t *n, QuibRxId id) {
  for (int32_t k = 0; k < *n; k++)
    if (v[k] == id) {
      memmove(v + k, v + k + 1, (size_t)(*n - k - 1) * sizeof *v);
      (*n)--;
      return;
    }
}

/* A growable byte buffer for the inspector, dump and page model. One
 * built on a request's behalf (a JSON text) names its payer: it is charged
 * as it grows, before it grows (quib__pay). */
typedef struct {
  char *p;
  size_t len, cap;
  const QuibArena *payer;
  size_t paid;
} QuibRxBuf;

QUIB_FN void quib__buf_add(QuibRxBuf *b, const char *s, size_t n) {
  if (b->len + n + 1 > b->cap) {
    size_t cap = quib__grow(b->cap, b->len + n + 1, 1);
    if (b->payer) quib__pay(b->payer, &b->paid, cap);
    b->cap = cap;
    b->p = (char *)quib__xrealloc(b->p, b->cap);
  }
  quib__copy(b->p + b->len, s, n);
  b->len += n;
  b->p[b->len] = 0;
}

QUIB_FN void quib__buf_str(QuibRxBuf *b, const char *s) { quib__buf_add(b, s, strlen(s)); }

/* JSON string body: quotes, backslashes and control bytes escaped. */
QUIB_FN void quib__buf_json(QuibRxBuf *b, const char *s, size_t n) {
  for (size_t i = 0; i < n; i++) {
    unsigned char c = (unsigned char)s[i];
    char esc[8];
    if (c == '"' || c == '\\') {
      esc[0] = '\\';
      esc[1] = (char)c;
      quib__buf_add(b, esc, 2);
    } else if (c == '\n' || c == '\r' || c == '\t') {
      esc[0] = '\\';
      esc[1] = c == '\n' ? 'n' : c == '\r' ? 'r' : 't';
      quib__buf_add(b, esc, 2);
    } else if (c < 0x20) {
      memcpy(esc, "\\u00", 4);
      esc[4] = quib__hex_digits[c >> 4];
      esc[5] = quib__hex_digits[c & 15];
      quib__buf_add(b, esc, 6);
    } else {
      quib__buf_add(b, (const char *)&s[i], 1);
    }
  }
}

QUIB_FN QuibRxNode *quib__rx_node(QuibRxGraph *g, QuibRxId id) {
  if (!g || id <= 0 || id > g->count) return NULL;
  return &g->nodes[id];
}

QUIB_FN const char *quib__rx_name(QuibRxGraph *g, QuibRxId id, char *tmp, size_t cap) {
  QuibRxNode *n = quib__rx_node(g, id);
  if (n && n->name) return n->name;
  if (!cap) return "";
  tmp[0] = 0;
  return quib__str_add_int(quib__str_add(tmp, cap, "node_"), cap, (int64_t)id);
}

#define QUIB__SECRET_MASK "\xe2\x80\xa2\xe2\x80\xa2\xe2\x80\xa2\xe2\x80\xa2" /* •••• */

/* The value of a node as display text (inspector, dump, trace). */
QUIB_FN void quib__rx_value_text(QuibRxNode *n, QuibRxBuf *b) {
  char tmp[64];
  if (n->secret) {
    quib__buf_str(b, QUIB__SECRET_MASK);
    return;
  }
  if (n->kind == QUIB_RX_EFFECT) return;
  if (n->kind == QUIB_RX_DERIVED || n->vtype == QUIB__V_NUM) {
    quib__number_chars(tmp, sizeof tmp, n->num);
  } else if (n->vtype == QUIB__V_INT) {
    tmp[0] = 0;
    quib__str_add_int(tmp, sizeof tmp, n->i);
  } else if (n->vtype == QUIB__V_TEXT) {
    quib__buf_add(b, n->text ? n->text : "", n->text_len);
    return;
  } else {
    tmp[0] = 0;
    quib__str_add_int(tmp, sizeof tmp, (int64_t)(n->vtype == QUIB__V_LIST ? quib_list_len(n->list) : quib_map_len(n->map)));
  }
  quib__buf_str(b, tmp);
}

/* Hands a buffer's bytes over to the arena and frees the buffer. */
QUIB_FN QuibText quib__buf_to_arena(QuibArena *a, QuibRxBuf *b) {
  QuibText t = a ? quib__text_copy(a, b->p ? b->p : "", b->len) : quib_text("");
  free(b->p);
  if (b->paid) quib__pay(b->payer, &b->paid, 0);
  return t;
}

QUIB_FN const char *quib__rx_kind_word(int kind) {
  return kind == QUIB_RX_CELL ? "cell" : kind == QUIB_RX_DERIVED ? "derived" : "effect";
}
#endif

#endif /* QUIB_RX_H */
