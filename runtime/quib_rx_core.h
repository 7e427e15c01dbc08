/* quib_rx_core.h — reactive graph: nodes, tracking, propagation, flush.
 * Read by quib_rt.h after quib_rx.h. Every quib_rx_* entry accepts a NULL graph and
 * node id 0 (a unit may read a node before its creation line ran). */
#include "quib_rx.h" /* ahead of the guard: alone, this header is read where quib_rt.h reads it */

#ifndef QUIB_RX_CORE_H
#define QUIB_RX_CORE_H

QUIB_FN void quib_rx_graph_init(QuibRxGraph *g, QuibArena *a) {
  if (!g) return;
  memset(g, 0, sizeof *g);
  g->arena = a;
  quib_arena_init(&g->scratch, QUIB__RX_SCRATCH_FIRST);
}

/* Callbacks (derived cells, effects, WHEN handlers, bindings) run in the
 * graph's scratch arena. Nothing a run makes there outlives it: values it
 * keeps are copied into the graph (cells) or into a list's or map's own
 * store. The outermost run empties the arena as it ends but keeps one
 * block, the largest of at most QUIB__RX_SCRATCH_KEEP bytes, so the next
 * run allocates without asking the system for memory, while a run that
 * once needed far more gives that back. A lasting callback (one that may
 * hand what it makes to an object of the program) runs in the graph's
 * lasting arena instead, which is never emptied. Answers the arena to
 * restore. */
QUIB_FN QuibArena *quib__rx_scratch_enter(QuibRxGraph *g, int lasting, QuibArenaMark *m) {
  QuibArena *outer = g->arena;
  *m = quib_arena_mark(&g->scratch);
  if (lasting) {
    if (!g->lasting) {
      g->lasting = (QuibArena *)quib__xrealloc(NULL, sizeof(QuibArena));
      quib_arena_init(g->lasting, QUIB__RX_SCRATCH_FIRST);
    }
    g->arena = g->lasting;
    return outer;
  }
  g->arena = &g->scratch;
  g->scratch_runs++;
  return outer;
}

QUIB_FN void quib__rx_scratch_leave(QuibRxGraph *g, int lasting, QuibArena *outer, QuibArenaMark m) {
  g->arena = outer;
  if (lasting) return;
  if (--g->scratch_runs)
    quib_arena_reset(&g->scratch, m); /* a nested run: a run around it goes on in the arena */
  else
    quib__arena_recycle(&g->scratch, QUIB__RX_SCRATCH_KEEP);
}

/* Marks a callback node as lasting (see quib__rx_scratch_enter) when
 * `lasting` is set; answers the node. */
QUIB_FN QuibRxId quib_rx_lasting(QuibRxGraph *g, QuibRxId id, int lasting) {
  if (g && id > 0 && id <= g->count && lasting) g->nodes[id].lasting = 1;
  return id;
}

QUIB_FN void quib_rx_ui_enable(QuibRxGraph *g) {
  if (g) g->ui_enabled = 1;
}

QUIB_FN QuibRxId quib__rx_new(QuibRxGraph *g, int kind) {
  if (!g) return 0;
  if (g->count == 0x7ffffffe) {
    quib__fatal("too many reactive nodes");
    return 0;
  }
  if (g->count + 1 >= g->cap) {
    g->cap = (QuibRxId)quib__grow((size_t)g->cap, (size_t)g->count + 2, sizeof(QuibRxNode));
    g->nodes = (QuibRxNode *)quib__xrealloc(g->nodes, (size_t)g->cap * sizeof(QuibRxNode));
  }
  QuibRxId id = ++g->count;
  QuibRxNode *n = &g->nodes[id];
  memset(n, 0, sizeof *n);
  n->kind = kind;
  n->alive = 1;
  n->scope = g->nopen ? g->open_scopes[g->nopen - 1] : 0;
  n->boundary = g->nobounds ? g->open_bounds[g->nobounds - 1] : 0;
  return id;
}

/* ------------------------------------------------------------- edges */

QUIB_FN void quib__rx_link(QuibRxGraph *g, QuibRxId from, QuibRxId to) {
  QuibRxNode *f = quib__rx_node(g, from), *t = quib__rx_node(g, to);
  if (!f || !t) return;
  quib__ids_push(&f->deps, &f->ndeps, &f->capdeps, to);
  quib__ids_push(&t->subs, &t->nsubs, &t->capsubs, from);
}

/* After a run: drop repeated entries, drop the subscriptions the run no
 * longer made, add the new ones. */
QUIB_FN void quib__rx_relink(QuibRxGraph *g, QuibRxId id, QuibRxId *old, int32_t nold) {
  QuibRxNode *n = &g->nodes[id];
  uint64_t s1 = ++g->stamp;
  int32_t kept = 0;
  for (int32_t k = 0; k < n->ndeps; k++) {
    QuibRxNode *d = &g->nodes[n->deps[k]];
    if (d->stamp == s1) continue;
    d->stamp = s1;
    n->deps[kept++] = n->deps[k];
  }
  n->ndeps = kept;
  for (int32_t k = 0; k < nold; k++) {
    QuibRxNode *d = quib__rx_node(g, old[k]);
    if (d && d->stamp != s1) {
      quib__ids_remove(d->subs, &d->nsubs, id);
      g->last_flush_deps_cleared++;
      g->total_deps_cleared++;
    }
  }
  uint64_t s2 = ++g->stamp;
  for (int32_t k = 0; k < nold; k++)
    if (quib__rx_node(g, old[k])) g->nodes[old[k]].stamp = s2;
  for (int32_t k = 0; k < n->ndeps; k++) {
    QuibRxNode *d = &g->nodes[n->deps[k]];
    if (d->stamp != s2) {
      quib__ids_push(&d->subs, &d->nsubs, &d->capsubs, id);
      d->stamp = s2;
    }
  }
}

/* Records that the running node read `id`. The first read of a WHEN probe
 * is the handler's watched cell: it becomes the only dependency and the
 * probe ends there, before any statement of the body runs. */
QUIB_FN void quib__rx_track(QuibRxGraph *g, QuibRxId id) {
  if (g->probing) {
    QuibRxId e = g->probing;
    g->probing = 0;
    if (quib__rx_node(g, id)) quib__rx_link(g, e, id);
#ifdef QUIB__RX_UNWIND
    longjmp(g->probe_jmp, 1);
#else
    return; /* the body goes on under quib__inert, untracked */
#endif
  }
  QuibRxId t = g->tracker;
  QuibRxNode *n = quib__rx_node(g, id);
  if (!t || t == id || !n) return;
  if (n->seen_by == t && n->seen_run == g->cur_run) return;
  /* a nested run may have overwritten the mark: then the entry repeats
   * and the relink after the run drops the copy */
  QuibRxNode *tn = &g->nodes[t];
  n->seen_by = t;
  n->seen_run = g->cur_run;
  quib__ids_push(&tn->deps, &tn->ndeps, &tn->capdeps, id);
}

/* ---------------------------------------------------------- propagation */

QUIB_FN void quib__rx_enqueue(QuibRxGraph *g, QuibRxId id) {
  QuibRxNode *n = &g->nodes[id];
  if (n->queued) return;
  int p = n->prio == QUIB_RX_PRIO_BACKGROUND ? 1 : 0;
  n->queued = 1;
  quib__ids_push(&g->q[p], &g->qlen[p], &g->qcap[p], id);
  int64_t size = (g->qlen[0] - g->qhead[0]) + (g->qlen[1] - g->qhead[1]);
  if (size > g->dirty_q_max) g->dirty_q_max = size;
}

/* Marks `id` with `state` (DIRTY for direct dependents of a change, CHECK
 * below them) without recursion: chains may be very long. */
QUIB_FN void quib__rx_mark(QuibRxGraph *g, QuibRxId id, int state, QuibRxId cause) {
  g->stklen = 0;
  quib__ids_push(&g->stk, &g->stklen, &g->stkcap, id);
  int first = 1;
  while (g->stklen) {
    QuibRxId x = g->stk[--g->stklen];
    QuibRxNode *n = &g->nodes[x];
    int st = first ? state : QUIB__CHECK;
    first = 0;
    if (!n->alive || n->kind == QUIB_RX_CELL) continue;
    if (n->state >= st) {
      if (st == QUIB__DIRTY) n->cause = cause; /* why: the latest change */
      g->dedup_acc++;
      continue;
    }
    int was = n->state;
    n->state = st;
    if (st == QUIB__DIRTY) n->cause = cause;
    g->subtree_invals++;
    if (n->kind == QUIB_RX_EFFECT) quib__rx_enqueue(g, x);
    if (was == QUIB__CLEAN)
      for (int32_t k = n->nsubs - 1; k >= 0; k--)
        quib__ids_push(&g->stk, &g->stklen, &g->stkcap, g->nodes[x].subs[k]);
  }
}

/* `id` changed: its dependents are DIRTY. A derived cell that changed while
 * being pulled by a running reader does not dirty that reader, which sees
 * the new value already. */
QUIB_FN void quib__rx_changed(QuibRxGraph *g, QuibRxId id) {
  int pulled = g->nodes[id].kind == QUIB_RX_DERIVED;
  for (int32_t k = 0; k < g->nodes[id].nsubs; k++) {
    QuibRxId s = g->nodes[id].subs[k];
    if (pulled && g->nodes[s].running) continue;
    quib__rx_mark(g, s, QUIB__DIRTY, id);
  }
}

QUIB_FN int quib__rx_isolated(QuibRxGraph *g, QuibRxNode *n) {
  return n->boundary && g->bounds[n->boundary - 1].tripped;
}

/* A runtime error leaves the runs and checks under way, innermost first, up
 * to and including `last` (NULL: all of them): their nodes are no longer
 * busy, and a run's node keeps the inputs it had before that run, whose new
 * ones were only half collected, and its value. A node whose run was cut
 * short under `last` has no value of its own yet: it runs again when next
 * read (an effect: queued). `last` itself, inside the boundary that
 * tripped, rests until the boundary is reset. */
QUIB_FN void quib__rx_unwind_frames(QuibRxGraph *g, QuibRxFrame *last) {
  QuibRxFrame *f = g->frame;
  for (; f; f = f->up) {
    QuibRxNode *n = &g->nodes[f->id];
    n->busy = n->running = 0;
    if (f->run && f->track) {
      free(n->deps);
      n->deps = f->old;
      n->ndeps = n->capdeps = f->nold;
    }
    if (f == last) break;
    if (!f->run) continue;
    n->state = QUIB__DIRTY;
    if (n->kind == QUIB_RX_EFFECT) quib__rx_enqueue(g, f->id);
  }
  g->frame = f;
}

QUIB_FN void quib__rx_update(QuibRxGraph *g, QuibRxId id);

/* What frame f does: a run calls the node's callback (a derived cell's value
 * into *v), a check brings the node's derived inputs up to date until one
 * of them changed. */
QUIB_FN void quib__rx_step(QuibRxGraph *g, QuibRxFrame *f, double *v) {
  QuibRxId id = f->id;
  QuibRxNode *n = &g->nodes[id];
  if (!f->run) {
    for (int32_t k = 0; k < g->nodes[id].ndeps; k++) {
      QuibRxId d = g->nodes[id].deps[k];
      if (g->nodes[d].kind == QUIB_RX_DERIVED && g->nodes[d].state != QUIB__CLEAN) quib__rx_update(g, d);
      if (g->nodes[id].state == QUIB__DIRTY) break;
    }
  } else if (n->kind == QUIB_RX_DERIVED)
    *v = n->dfn ? n->dfn(g, n->ctx) : 0;
  else if (n->efn)
    n->efn(g, n->ctx);
}

#ifdef QUIB__RX_UNWIND
/* An address of this thread's own: a catch answers only its thread's errors. */
static __thread char quib__rx_thread_mark __attribute__((unused));
#endif

/* Does what frame f (pushed) does: 1 when that returned. Natively the run or
 * check of a node inside an error boundary goes under a catch: a runtime
 * error under it trips the boundary and comes back here, 0 then. Out of
 * line: setjmp would hold back the optimisation of the code around it. */
static __attribute__((noinline, unused)) int quib__rx_call(QuibRxGraph *g, QuibRxFrame *f, double *v) {
#ifdef QUIB__RX_UNWIND
  int32_t b = g->nodes[f->id].boundary;
  if (b) {
    QuibRxCatch c = {.up = g->catcher, .frame = f, .thread = &quib__rx_thread_mark, .arena = g->arena,
                     .boundary = b, .run_depth = g->run_depth, .nopen = g->nopen, .nobounds = g->nobounds,
                     .batch = g->batch, .scratch_runs = g->scratch_runs, .tracker = g->tracker,
                     .cur_run = g->cur_run};
    g->catcher = &c;
    if (setjmp(c.jmp)) return 0; /* quib_rx_contain_error put the graph back */
    quib__rx_step(g, f, v);
    g->catcher = c.up;
    return 1;
  }
#endif
  quib__rx_step(g, f, v);
  return 1;
}

/* Runs a derived cell or effect, collecting its dependencies afresh (a WHEN
 * handler keeps the one its probe found). */
QUIB_FN void quib__rx_run(QuibRxGraph *g, QuibRxId id) {
  QuibRxNode *n = &g->nodes[id];
  if (!n->alive || n->busy) return;
  n->state = QUIB__CLEAN;
  if (quib__rx_isolated(g, n)) return; /* a tripped boundary holds its nodes */
  if (g->contain && !g->in_pass && n->boundary && n->kind == QUIB_RX_EFFECT) {
    if (!n->held) {
      n->held = 1;
      quib__ids_push(&g->held, &g->nheld, &g->capheld, id);
    }
    return;
  }
  if (n->flush_id != g->flush_count) {
    n->flush_id = g->flush_count;
    n->flush_runs = 0;
  }
  if (++n->flush_runs > QUIB__RX_MAX_RUNS_PER_FLUSH && g->flushing) {
    char msg[160] = "reactive loop: '", tmp[32];
    quib__str_add(msg, sizeof msg, quib__rx_name(g, id, tmp, sizeof tmp));
    quib__str_add(msg, sizeof msg, "' keeps changing what it depends on");
    quib__fatal(msg);
    return;
  }
  QuibRxFrame f = {g->frame, id, 1, !(n->kind == QUIB_RX_EFFECT && n->when), NULL, 0};
  const int track = f.track;
  if (track) {
    f.old = n->deps;
    f.nold = n->ndeps;
    n->deps = NULL;
    n->ndeps = n->capdeps = 0;
  }
  QuibRxId save_tracker = g->tracker;
  uint64_t save_run = g->cur_run;
  g->tracker = track ? id : 0;
  g->cur_run = ++g->run_serial;
  n->busy = n->running = 1;
  int32_t save_boundary = g->running_boundary;
  if (n->boundary) g->running_boundary = n->boundary;
  if (g->run_depth++ == 0) g->base_arena = g->arena;
  QuibArenaMark m;
  const int lasting = n->lasting; /* the callback may move the nodes */
  QuibArena *outer = quib__rx_scratch_enter(g, lasting, &m);
  double v = 0;
  g->frame = &f;
  const int done = quib__rx_call(g, &f, &v);
  g->frame = f.up;
  quib__rx_scratch_leave(g, lasting, outer, m); /* callbacks leave nothing behind */
  g->run_depth--;
  g->running_boundary = save_boundary;
  g->tracker = save_tracker;
  g->cur_run = save_run;
  n = &g->nodes[id]; /* the callback may have created nodes */
  n->busy = n->running = 0;
  if (!done) return; /* its boundary tripped: it keeps its value and inputs */
  if (track) {
    quib__rx_relink(g, id, f.old, f.nold);
    free(f.old);
  }
  g->last_flush_steps++;
  if (n->kind == QUIB_RX_DERIVED) {
    g->last_flush_derived++;
    int same = (v == n->num) || (v != v && n->num != n->num);
    if (!same) {
      n->num = v;
      g->epoch++;
      quib__rx_changed(g, id);
    }
  } else {
    g->last_flush_effects++;
    if (!g->last_first_effect) g->last_first_effect = id;
    g->last_last_effect = id;
  }
}

/* Brings a derived cell or effect up to date: a CHECK node first updates
 * its derived inputs and runs only when one of them changed. */
QUIB_FN void quib__rx_update(QuibRxGraph *g, QuibRxId id) {
  QuibRxNode *n = &g->nodes[id];
  if (!n->alive || n->busy || n->kind == QUIB_RX_CELL) return;
  if (n->state == QUIB__CHECK) {
    /* what a node inside a boundary needs fails inside that boundary too */
    QuibRxFrame f = {g->frame, id, 0, 0, NULL, 0};
    int32_t save_boundary = g->running_boundary;
    if (n->boundary) g->running_boundary = n->boundary;
    g->frame = &f;
    n->busy = 1;
    (void)quib__rx_call(g, &f, NULL); /* a failed check leaves the node to its tripped boundary */
    g->nodes[id].busy = 0;
    g->frame = f.up;
    g->running_boundary = save_boundary;
  }
  if (g->nodes[id].state == QUIB__DIRTY)
    quib__rx_run(g, id);
  else
    g->nodes[id].state = QUIB__CLEAN;
}

QUIB_FN QuibRxId quib__rx_pop(QuibRxGraph *g, int p) {
  if (g->qhead[p] >= g->qlen[p]) {
    g->qhead[p] = g->qlen[p] = 0;
    return 0;
  }
  QuibRxId id = g->q[p][g->qhead[p]++];
  g->nodes[id].queued = 0;
  return id;
}

/* The repaint after a flush that changed the page model; quib_rx_tools.h
 * sets it (quib_rx_ui_after_flush). */
QUIB_DATA void (*quib__rx_paint_hook)(QuibRxGraph *g);

QUIB_FN void quib_rx_flush(QuibRxGraph *g) {
  if (!g || quib__inert) return;
  if (g->flushing || g->batch > 0) {
    g->pending = 1;
    g->deferred_flush_count++;
    return;
  }
  g->flushing = 1;
  g->pending = 0;
  g->flush_count++;
  g->last_flush_derived = g->last_flush_effects = g->last_flush_deps_cleared = 0;
  g->last_flush_passes = g->last_flush_steps = 0;
  g->last_first_effect = g->last_last_effect = 0;
  int ran_ui = 0, counted = 0;
  while (g->qhead[0] < g->qlen[0] || g->qhead[1] < g->qlen[1]) {
    g->last_flush_passes++;
    QuibRxId id;
    while ((id = quib__rx_pop(g, 0)) != 0) {
      int64_t before = g->last_flush_effects;
      quib__rx_update(g, id);
      if (g->last_flush_effects > before) ran_ui = 1;
    }
    while ((id = quib__rx_pop(g, 1)) != 0) {
      int64_t before = g->last_flush_effects;
      quib__rx_update(g, id);
      if (g->last_flush_effects > before && ran_ui && !counted) {
        g->ui_before_bg++;
        counted = 1;
      }
      if (g->qhead[0] < g->qlen[0]) break; /* new UI work goes first */
    }
  }
  g->qhead[0] = g->qlen[0] = g->qhead[1] = g->qlen[1] = 0;
  g->last_flush_dedup_hits = g->dedup_acc;
  g->last_dirty_q_size = g->dirty_q_max;
  g->dedup_acc = g->dirty_q_max = 0;
  g->flushing = 0;
  g->pending = 0;
  if (g->ui_enabled && g->need_paint && quib__rx_paint_hook) quib__rx_paint_hook(g);
}

QUIB_FN void quib__rx_request_flush(QuibRxGraph *g) { quib_rx_flush(g); }

QUIB_FN void quib_rx_batch_begin(QuibRxGraph *g) {
  if (g) g->batch++;
}

QUIB_FN void quib_rx_batch_end(QuibRxGraph *g) {
  if (!g) return;
  if (g->batch > 0) g->batch--;
  if (g->batch == 0 && (g->pending || g->qlen[0] || g->qlen[1])) quib_rx_flush(g);
}

/* ----------------------------------------------------------- creation */

/* Set by quib_http.h: lets go of a text cell's held value (text_hold). */
QUIB_DATA void (*quib__rx_hook_let_go)(void *hold);

/* A text cell's value goes: freed, or its hold let go of. */
QUIB_FN void quib__rx_text_drop(QuibRxNode *n) {
  if (n->text_hold) quib__rx_hook_let_go(n->text_hold);
  else free(n->text);
  n->text_hold = NULL;
  n->text = NULL;
}

QUIB_FN QuibRxId quib__rx_cell(QuibRxGraph *g, int vtype) {
  QuibRxId id = quib__rx_new(g, QUIB_RX_CELL);
  if (id) g->nodes[id].vtype = vtype;
  return id;
}

/* A text read of a node that holds no text. Only the constructors of such
 * nodes set it, so that a program whose cells all hold text carries no
 * number formatting (a page downloads every byte of its module). */
QUIB_DATA QuibText (*quib__rx_value_as_text)(QuibRxGraph *g, QuibRxNode *n);

QUIB_FN QuibText quib__rx_number_as_text(QuibRxGraph *g, QuibRxNode *n);

QUIB_FN QuibRxId quib__rx_cell_untexted(QuibRxGraph *g, int vtype) {
  quib__rx_value_as_text = quib__rx_number_as_text;
  return quib__rx_cell(g, vtype);
}

QUIB_FN QuibRxId quib_rx_cell(QuibRxGraph *g, double v) {
  QuibRxId id = quib__rx_cell_untexted(g, QUIB__V_NUM);
  if (id) g->nodes[id].num = v;
  return id;
}

QUIB_FN QuibRxId quib_rx_cell_int(QuibRxGraph *g, int64_t v) {
  QuibRxId id = quib__rx_cell_untexted(g, QUIB__V_INT);
  if (id) g->nodes[id].i = v;
  return id;
}

QUIB_FN QuibRxId quib_rx_cell_text(QuibRxGraph *g, QuibText v) {
  QuibRxId id = quib__rx_cell(g, QUIB__V_TEXT);
  if (id) {
    g->nodes[id].text = quib__strdup_n(v.ptr, v.len);
    g->nodes[id].text_len = v.len;
  }
  return id;
}

QUIB_FN QuibRxId quib_rx_list(QuibRxGraph *g) {
  QuibRxId id = quib__rx_cell_untexted(g, QUIB__V_LIST);
  if (id) g->nodes[id].list = quib_list_new(NULL);
  return id;
}

QUIB_FN QuibRxId quib_rx_map(QuibRxGraph *g) {
  QuibRxId id = quib__rx_cell_untexted(g, QUIB__V_MAP);
  if (id) g->nodes[id].map = quib_map_new(NULL);
  return id;
}

/* A derived cell computes at once, so its value and inputs are known before
 * anything reads it (the debugger shows them). */
QUIB_FN QuibRxId quib_rx_derived(QuibRxGraph *g, double (*fn)(QuibRxGraph *, void *), void *ctx) {
  quib__rx_value_as_text = quib__rx_number_as_text;
  QuibRxId id = quib__rx_new(g, QUIB_RX_DERIVED);
  if (!id) return 0;
  g->nodes[id].dfn = fn;
  g->nodes[id].ctx = ctx;
  g->nodes[id].state = QUIB__DIRTY;
  if (!quib__inert) quib__rx_update(g, id);
  return id;
}

/* ------------------------------------------------ cells made ahead */

/* A top-level cell exists from the program's start, so that a line above
 * its declaration (a WHEN handler, a derived cell, a binding) reads and
 * follows the very node that the declaration then fills. */
QUIB_FN QuibRxId quib_rx_ahead(QuibRxGraph *g, QuibRxId id) {
  QuibRxNode *n = quib__rx_node(g, id);
  if (n) n->ahead = 1;
  return id;
}

/* The node made ahead that a declaration fills, now holding `vtype`; NULL
 * when there is none (a declaration that runs again makes a new node). */
QUIB_FN QuibRxNode *quib__rx_claim(QuibRxGraph *g, QuibRxId id, int vtype) {
  QuibRxNode *n = quib__rx_node(g, id);
  if (!n || !n->alive || !n->ahead || quib__inert) return NULL;
  n->ahead = 0;
  n->scope = g->nopen ? g->open_scopes[g->nopen - 1] : 0;
  n->boundary = g->nobounds ? g->open_bounds[g->nobounds - 1] : 0;
  if (n->vtype == QUIB__V_TEXT && vtype != QUIB__V_TEXT) {
    quib__rx_text_drop(n);
    n->text_len = 0;
  }
  if (vtype != QUIB__V_TEXT) quib__rx_value_as_text = quib__rx_number_as_text;
  if (vtype == QUIB__V_LIST && !n->list) n->list = quib_list_new(NULL);
  if (vtype == QUIB__V_MAP && !n->map) n->map = quib_map_new(NULL);
  n->vtype = vtype;
  return n;
}

/* A declaration gave node `id` (made ahead) its value or its function.
 * What read it above follows as if the declaration had come first: derived
 * cells compute from it and bindings show it, but a WHEN handler waits for
 * a change after the declaration, as it would have been registered after
 * it (a handler already due from an earlier change still runs). */
QUIB_FN void quib__rx_settle(QuibRxGraph *g, QuibRxId id) {
  QuibRxId *todo = NULL, *derived = NULL, *quiet = NULL;
  int32_t ntodo = 0, ctodo = 0, nderived = 0, cderived = 0, nquiet = 0, cquiet = 0;
  uint64_t s = ++g->stamp;
  g->nodes[id].stamp = s;
  quib__ids_push(&todo, &ntodo, &ctodo, id);
  while (ntodo) {
    QuibRxId x = todo[--ntodo];
    for (int32_t k = 0; k < g->nodes[x].nsubs; k++) {
      QuibRxId y = g->nodes[x].subs[k];
      QuibRxNode *n = &g->nodes[y];
      if (n->stamp == s || !n->alive) continue;
      n->stamp = s;
      if (n->kind == QUIB_RX_DERIVED) quib__ids_push(&derived, &nderived, &cderived, y);
      if (n->kind == QUIB_RX_EFFECT && n->when && n->state == QUIB__CLEAN) quib__ids_push(&quiet, &nquiet, &cquiet, y);
      quib__ids_push(&todo, &ntodo, &ctodo, y);
    }
  }
  if (g->nodes[id].kind == QUIB_RX_DERIVED) {
    g->nodes[id].state = QUIB__DIRTY;
    quib__rx_update(g, id);
  } else {
    g->epoch++;
    quib__rx_changed(g, id);
  }
  for (int32_t k = 0; k < nderived; k++)
    if (g->nodes[derived[k]].state != QUIB__CLEAN) quib__rx_update(g, derived[k]);
  /* still queued: popping a clean node runs nothing */
  for (int32_t k = 0; k < nquiet; k++) g->nodes[quiet[k]].state = QUIB__CLEAN;
  free(todo);
  free(derived);
  free(quiet);
  quib__rx_request_flush(g);
}

/* A top-level declaration that runs again (REMEMBER inside a loop) keeps
 * its node: the handlers and derived cells written above it watch that node,
 * so the value is written to it as a change is. */
QUIB_FN int quib__rx_again(QuibRxGraph *g, QuibRxId id, int vtype) {
  QuibRxNode *n = quib__rx_node(g, id);
  return n && n->alive && !n->ahead && !quib__inert && n->kind == QUIB_RX_CELL && n->vtype == vtype;
}

QUIB_FN void quib_rx_write_num(QuibRxGraph *g, QuibRxId id, double v);
QUIB_FN void quib_rx_write_int(QuibRxGraph *g, QuibRxId id, int64_t v);
QUIB_FN void quib_rx_write_text(QuibRxGraph *g, QuibRxId id, QuibText v);

QUIB_FN QuibRxId quib_rx_cell_at(QuibRxGraph *g, QuibRxId id, double v) {
  if (quib__rx_again(g, id, QUIB__V_NUM)) {
    quib_rx_write_num(g, id, v);
    return id;
  }
  QuibRxNode *n = quib__rx_claim(g, id, QUIB__V_NUM);
  if (!n) return quib_rx_cell(g, v);
  n->num = v;
  quib__rx_settle(g, id);
  return id;
}

QUIB_FN QuibRxId quib_rx_cell_int_at(QuibRxGraph *g, QuibRxId id, int64_t v) {
  if (quib__rx_again(g, id, QUIB__V_INT)) {
    quib_rx_write_int(g, id, v);
    return id;
  }
  QuibRxNode *n = quib__rx_claim(g, id, QUIB__V_INT);
  if (!n) return quib_rx_cell_int(g, v);
  n->i = v;
  quib__rx_settle(g, id);
  return id;
}

QUIB_FN QuibRxId quib_rx_cell_text_at(QuibRxGraph *g, QuibRxId id, QuibText v) {
  if (quib__rx_again(g, id, QUIB__V_TEXT)) {
    quib_rx_write_text(g, id, v);
    return id;
  }
  QuibRxNode *n = quib__rx_claim(g, id, QUIB__V_TEXT);
  if (!n) return quib_rx_cell_text(g, v);
  char *p = quib__strdup_n(v.ptr, v.len);
  quib__rx_text_drop(n);
  n->text = p;
  n->text_len = v.len;
  quib__rx_settle(g, id);
  return id;
}

QUIB_FN QuibRxId quib_rx_list_at(QuibRxGraph *g, QuibRxId id) {
  if (!quib__rx_claim(g, id, QUIB__V_LIST)) return quib_rx_list(g);
  quib__rx_settle(g, id);
  return id;
}

QUIB_FN QuibRxId quib_rx_map_at(QuibRxGraph *g, QuibRxId id) {
  if (!quib__rx_claim(g, id, QUIB__V_MAP)) return quib_rx_map(g);
  quib__rx_settle(g, id);
  return id;
}

QUIB_FN QuibRxId quib_rx_derived_at(QuibRxGraph *g, QuibRxId id, double (*fn)(QuibRxGraph *, void *), void *ctx) {
  QuibRxNode *n = quib__rx_claim(g, id, QUIB__V_NUM);
  if (!n) return quib_rx_derived(g, fn, ctx);
  n->kind = QUIB_RX_DERIVED;
  n->dfn = fn;
  n->ctx = ctx;
  quib__rx_settle(g, id);
  return id;
}

/* A new effect waits for the next flush (BIND flushes right after). */
QUIB_FN QuibRxId quib_rx_effect_prio(QuibRxGraph *g, void (*fn)(QuibRxGraph *, void *), void *ctx, int prio) {
  QuibRxId id = quib__rx_new(g, QUIB_RX_EFFECT);
  if (!id) return 0;
  QuibRxNode *n = &g->nodes[id];
  n->efn = fn;
  n->ctx = ctx;
  n->prio = prio == QUIB_RX_PRIO_BACKGROUND ? QUIB_RX_PRIO_BACKGROUND : QUIB_RX_PRIO_UI;
  n->state = QUIB__DIRTY;
  quib__rx_enqueue(g, id);
  return id;
}

QUIB_FN QuibRxId quib_rx_effect(QuibRxGraph *g, void (*fn)(QuibRxGraph *, void *), void *ctx) {
  return quib_rx_effect_prio(g, fn, ctx, QUIB_RX_PRIO_UI);
}

/* Weak effects run like others, but hold their inputs weakly: they are not
 * counted as leaks, and they go when an input is disposed. */
QUIB_FN QuibRxId quib_rx_effect_weak(QuibRxGraph *g, void (*fn)(QuibRxGraph *, void *), void *ctx, int prio) {
  QuibRxId id = quib_rx_effect_prio(g, fn, ctx, prio);
  if (id) g->nodes[id].weak = 1;
  return id;
}

/* A WHEN REACTIVE handler runs exactly when its watched cell changes: learn
 * that cell from the handler's first statement without running the body. */
QUIB_FN void quib__rx_probe(QuibRxGraph *g, QuibRxId id) {
  QuibRxNode *n = &g->nodes[id];
  if (n->when || !n->efn) return;
  n->when = 1;
  n->state = QUIB__CLEAN; /* still queued: popping a clean node does nothing */
  QuibRxId save_probe = g->probing, save_tracker = g->tracker;
  g->probing = id;
  g->tracker = 0;
#ifdef QUIB__RX_UNWIND
  if (setjmp(g->probe_jmp) == 0) g->nodes[id].efn(g, g->nodes[id].ctx);
#else
  QuibArenaMark m;
  const int lasting = n->lasting; /* the body may move the nodes */
  QuibArena *outer = quib__rx_scratch_enter(g, lasting, &m);
  quib__inert++;
  g->nodes[id].efn(g, g->nodes[id].ctx);
  quib__inert--;
  quib__rx_scratch_leave(g, lasting, outer, m);
#endif
  g->probing = save_probe;
  g->tracker = save_tracker;
}

/* True while a probe runs a WHEN handler's body with its effects suppressed
 * (targets without setjmp): a handler that changes variables of the program,
 * which nothing suppresses, leaves then. */
QUIB_FN int quib_rx_probing(void) { return quib__inert != 0; }

QUIB_FN QuibRxId quib_rx_named(QuibRxGraph *g, QuibRxId id, const char *name) {
  QuibRxNode *n = quib__rx_node(g, id);
  if (!n || !name) return id;
  free(n->name);
  n->name = quib__strdup_n(name, strlen(name));
  if (n->kind == QUIB_RX_EFFECT && strncmp(name, "when_", 5) == 0) quib__rx_probe(g, id);
  return id;
}

QUIB_FN void quib_rx_mark_secret(QuibRxGraph *g, QuibRxId id) {
  QuibRxNode *n = quib__rx_node(g, id);
  if (n) n->secret = 1;
}

/* -------------------------------------------------------------- reads */

QUIB_FN QuibRxNode *quib__rx_read(QuibRxGraph *g, QuibRxId id, int tracked) {
  if (!g) return NULL;
  if (tracked)
    quib__rx_track(g, id);
  else
    g->weak_read_count++;
  QuibRxNode *n = quib__rx_node(g, id);
  if (n && n->kind == QUIB_RX_DERIVED && n->state != QUIB__CLEAN && !n->busy && !quib__inert) {
    quib__rx_update(g, id);
    n = &g->nodes[id];
  }
  return n;
}

QUIB_FN double quib__rx_num(QuibRxNode *n) {
  if (!n) return 0.0;
  if (n->kind != QUIB_RX_CELL) return n->num;
  switch (n->vtype) {
  case QUIB__V_INT: return (double)n->i;
  case QUIB__V_TEXT: {
    char *end = NULL;
    double v = n->text && n->text_len ? strtod(n->text, &end) : 0.0;
    return (end && *end == 0) ? v : 0.0;
  }
  case QUIB__V_LIST: return quib_list_len(n->list);
  case QUIB__V_MAP: return quib_map_len(n->map);
  default: return n->num;
  }
}

QUIB_FN int64_t quib__rx_int(QuibRxNode *n) {
  if (n && n->kind == QUIB_RX_CELL && n->vtype == QUIB__V_INT) return n->i;
  return quib__to_i64_clamped(quib__rx_num(n));
}

QUIB_FN QuibText quib__rx_number_as_text(QuibRxGraph *g, QuibRxNode *n) {
  if (n->kind == QUIB_RX_CELL && n->vtype == QUIB__V_INT) return quib_integer_to_text(g->arena, n->i);
  char tmp[64];
  int k = quib__number_chars(tmp, sizeof tmp, quib__rx_num(n));
  return quib__text_copy(g->arena, tmp, k > 0 ? (size_t)k : 0);
}

/* Text reads hand out a copy in the graph's arena: a later write frees the
 * cell's own buffer. */
QUIB_FN QuibText quib__rx_text(QuibRxGraph *g, QuibRxNode *n) {
  if (!n) return quib_text("");
  if (n->kind == QUIB_RX_CELL && n->vtype == QUIB__V_TEXT) {
    if (!g->arena) return quib_text_n(n->text, n->text_len);
    return quib__text_copy(g->arena, n->text ? n->text : "", n->text_len);
  }
  if (!g->arena || !quib__rx_value_as_text) return quib_text("");
  return quib__rx_value_as_text(g, n);
}

QUIB_FN double quib_rx_read_num(QuibRxGraph *g, QuibRxId id) { return quib__rx_num(quib__rx_read(g, id, 1)); }
QUIB_FN int64_t quib_rx_read_int(QuibRxGraph *g, QuibRxId id) { return quib__rx_int(quib__rx_read(g, id, 1)); }
QUIB_FN QuibText quib_rx_read_text(QuibRxGraph *g, QuibRxId id) { return quib__rx_text(g, quib__rx_read(g, id, 1)); }
QUIB_FN double quib_rx_read_num_weak(QuibRxGraph *g, QuibRxId id) { return quib__rx_num(quib__rx_read(g, id, 0)); }
QUIB_FN int64_t quib_rx_read_int_weak(QuibRxGraph *g, QuibRxId id) { return quib__rx_int(quib__rx_read(g, id, 0)); }
QUIB_FN QuibText quib_rx_read_text_weak(QuibRxGraph *g, QuibRxId id) { return quib__rx_text(g, quib__rx_read(g, id, 0)); }

QUIB_FN QuibList *quib_rx_list_ptr(QuibRxGraph *g, QuibRxId id) {
  QuibRxNode *n = quib__rx_read(g, id, 1);
  return n ? n->list : NULL;
}

QUIB_FN QuibMap *quib_rx_map_ptr(QuibRxGraph *g, QuibRxId id) {
  QuibRxNode *n = quib__rx_read(g, id, 1);
  return n ? n->map : NULL;
}

/* ------------------------------------------------------------- writes */

/* The cell `id` if a write to it may go ahead now. */
QUIB_FN QuibRxNode *quib__rx_writable(QuibRxGraph *g, QuibRxId id) {
  if (quib__inert) return NULL;
  QuibRxNode *n = quib__rx_node(g, id);
  if (!n || !n->alive || n->kind != QUIB_RX_CELL) return NULL;
  return n;
}

QUIB_FN void quib__rx_wrote(QuibRxGraph *g, QuibRxId id) {
  g->nodes[id].cause = 0;
  g->epoch++;
  g->last_write_id = id;
  quib__rx_changed(g, id);
  quib__rx_request_flush(g);
}

QUIB_FN void quib_rx_write_num(QuibRxGraph *g, QuibRxId id, double v) {
  QuibRxNode *n = quib__rx_writable(g, id);
  if (!n) return;
  if (n->vtype == QUIB__V_INT) {
    int64_t iv = quib__to_i64_clamped(v);
    if (iv == n->i) return;
    n->i = iv;
  } else {
    if (n->vtype != QUIB__V_NUM) return;
    if (v == n->num || (v != v && n->num != n->num)) return;
    n->num = v;
  }
  quib__rx_wrote(g, id);
}

QUIB_FN void quib_rx_write_int(QuibRxGraph *g, QuibRxId id, int64_t v) {
  QuibRxNode *n = quib__rx_writable(g, id);
  if (!n) return;
  if (n->vtype == QUIB__V_NUM) {
    quib_rx_write_num(g, id, (double)v);
    return;
  }
  if (n->vtype != QUIB__V_INT || n->i == v) return;
  n->i = v;
  quib__rx_wrote(g, id);
}

QUIB_FN void quib_rx_write_text(QuibRxGraph *g, QuibRxId id, QuibText v) {
  QuibRxNode *n = quib__rx_writable(g, id);
  if (!n || n->vtype != QUIB__V_TEXT) return;
  if (n->text && quib__text_same(quib_text_n(n->text, n->text_len), v)) return;
  char *p = quib__strdup_n(v.ptr, v.len);
  quib__rx_text_drop(n);
  n->text = p;
  n->text_len = v.len;
  quib__rx_wrote(g, id);
}

/* A text cell takes v without a copy: v is the bytes of hold (a value in a
 * server's store), and the hold passes to the cell; it is let go of at once
 * when the cell holds those bytes already. */
QUIB_FN void quib_rx_write_text_held(QuibRxGraph *g, QuibRxId id, QuibText v, void *hold) {
  QuibRxNode *n = quib__rx_writable(g, id);
  if (!n || n->vtype != QUIB__V_TEXT || (n->text_hold && n->text_hold == hold) ||
      (n->text && quib__text_same(quib_text_n(n->text, n->text_len), v))) {
    quib__rx_hook_let_go(hold);
    return;
  }
  quib__rx_text_drop(n);
  n->text = (char *)v.ptr;
  n->text_len = v.len;
  n->text_hold = hold;
  quib__rx_wrote(g, id);
}

QUIB_FN void quib_rx_list_add(QuibRxGraph *g, QuibRxId id, QuibText v) {
  QuibRxNode *n = quib__rx_writable(g, id);
  if (!n || n->vtype != QUIB__V_LIST) return;
  quib_list_add(NULL, n->list, v);
  quib__rx_wrote(g, id);
}

QUIB_FN void quib_rx_list_set(QuibRxGraph *g, QuibRxId id, double i, QuibText v) {
  QuibRxNode *n = quib__rx_writable(g, id);
  if (!n || n->vtype != QUIB__V_LIST) return;
  quib__list_set_at(n->list, i, v, NULL, 0);
  quib__rx_wrote(g, id);
}

QUIB_FN void quib_rx_list_remove(QuibRxGraph *g, QuibRxId id, double i) {
  QuibRxNode *n = quib__rx_writable(g, id);
  if (!n || n->vtype != QUIB__V_LIST) return;
  quib__list_remove_at(n->list, i, NULL, 0);
  quib__rx_wrote(g, id);
}

QUIB_FN void quib_rx_map_put(QuibRxGraph *g, QuibRxId id, QuibText key, QuibText value) {
  QuibRxNode *n = quib__rx_writable(g, id);
  if (!n || n->vtype != QUIB__V_MAP) return;
  quib_map_put(NULL, n->map, key, value);
  quib__rx_wrote(g, id);
}

#endif /* QUIB_RX_CORE_H */
