/* quib_rx_tools.h — reactive graph: scopes, error boundaries, statistics,
 * audit/dump/trace, the inspector snapshot, the headless page model and
 * timelines. Read by quib_rt.h after quib_rx_core.h. */
#include "quib_rx_core.h" /* ahead of the guard: alone, this header is read where quib_rt.h reads it */

#ifndef QUIB_RX_TOOLS_H
#define QUIB_RX_TOOLS_H

/* ------------------------------------------------------------- scopes */

QUIB_FN void quib_rx_scope_begin(QuibRxGraph *g, const char *name) {
  if (!g || !name) return;
  if (g->nscopes == g->capscopes) {
    g->capscopes = (int32_t)quib__grow((size_t)g->capscopes, (size_t)g->nscopes + 1, sizeof(QuibRxScope));
    g->scopes = (QuibRxScope *)quib__xrealloc(g->scopes, (size_t)g->capscopes * sizeof(QuibRxScope));
  }
  QuibRxScope *s = &g->scopes[g->nscopes++];
  s->name = quib__strdup_n(name, strlen(name));
  s->parent = g->nopen ? g->open_scopes[g->nopen - 1] : 0;
  s->open = 1;
  s->disposed = 0;
  quib__ids_push(&g->open_scopes, &g->nopen, &g->capopen, g->nscopes);
}

/* END COMPONENT / END ENTITY: later nodes no longer join the scope. */
QUIB_FN void quib_rx_scope_pause(QuibRxGraph *g) {
  if (!g || !g->nopen) return;
  g->scopes[g->open_scopes[--g->nopen] - 1].open = 0;
}

QUIB_FN int quib__rx_in_scope(QuibRxGraph *g, int32_t scope, const char *name) {
  for (int guard = 0; scope && guard <= g->nscopes; guard++) {
    if (strcmp(g->scopes[scope - 1].name, name) == 0) return 1;
    scope = g->scopes[scope - 1].parent;
  }
  return 0;
}

QUIB_FN void quib__rx_dispose(QuibRxGraph *g, QuibRxId id) {
  QuibRxNode *n = &g->nodes[id];
  if (!n->alive) return;
  n->alive = 0;
  for (int32_t k = 0; k < n->ndeps; k++) {
    QuibRxNode *d = quib__rx_node(g, n->deps[k]);
    if (d) quib__ids_remove(d->subs, &d->nsubs, id);
  }
  g->disposed_count++;
}

/* DESTROY / UNMOUNT: dispose every node created inside the named scope (and
 * inside scopes nested in it), and the weak effects that read them. */
QUIB_FN void quib_rx_scope_end(QuibRxGraph *g, const char *name) {
  if (!g || !name) return;
  int found = 0;
  for (QuibRxId id = 1; id <= g->count; id++)
    if (g->nodes[id].alive && quib__rx_in_scope(g, g->nodes[id].scope, name)) quib__rx_dispose(g, id);
  for (QuibRxId id = 1; id <= g->count; id++) {
    QuibRxNode *n = &g->nodes[id];
    if (!n->alive || !n->weak) continue;
    for (int32_t k = 0; k < n->ndeps; k++)
      if (!g->nodes[n->deps[k]].alive) {
        quib__rx_dispose(g, id);
        break;
      }
  }
  for (int32_t k = 0; k < g->nscopes; k++)
    if (!g->scopes[k].disposed && strcmp(g->scopes[k].name, name) == 0) {
      g->scopes[k].disposed = 1;
      found = 1;
    }
  /* a destroyed scope that is still open closes too */
  for (int32_t k = g->nopen - 1; k >= 0; k--)
    if (g->scopes[g->open_scopes[k] - 1].disposed) {
      g->scopes[g->open_scopes[k] - 1].open = 0;
      memmove(g->open_scopes + k, g->open_scopes + k + 1, (size_t)(g->nopen - k - 1) * sizeof(int32_t));
      g->nopen--;
    }
  if (found) g->scope_gc_count++;
}

QUIB_FN double quib_rx_scope_frame_count(QuibRxGraph *g) { return g ? (double)g->nopen : 0.0; }

/* ---------------------------------------------------------- boundaries */

QUIB_FN int32_t quib__rx_boundary(QuibRxGraph *g, const char *name) {
  for (int32_t k = g->nbounds - 1; k >= 0; k--)
    if (strcmp(g->bounds[k].name, name) == 0) return k + 1;
  return 0;
}

QUIB_FN void quib_rx_boundary_begin(QuibRxGraph *g, const char *name) {
  if (!g || !name) return;
  int32_t b = quib__rx_boundary(g, name);
  if (!b) {
    if (g->nbounds == g->capbounds) {
      g->capbounds = (int32_t)quib__grow((size_t)g->capbounds, (size_t)g->nbounds + 1, sizeof(QuibRxBoundary));
      g->bounds = (QuibRxBoundary *)quib__xrealloc(g->bounds, (size_t)g->capbounds * sizeof(QuibRxBoundary));
    }
    QuibRxBoundary *nb = &g->bounds[g->nbounds++];
    nb->name = quib__strdup_n(name, strlen(name));
    nb->tripped = 0;
    b = g->nbounds;
  }
  g->bounds[b - 1].open = 1;
  quib__ids_push(&g->open_bounds, &g->nobounds, &g->capobounds, b);
}

QUIB_FN void quib_rx_boundary_end(QuibRxGraph *g, const char *name) {
  (void)name;
  if (!g || !g->nobounds) return;
  g->bounds[g->open_bounds[--g->nobounds] - 1].open = 0;
}

/* RESET ERROR BOUNDARY: the nodes inside run again from a clean state. */
QUIB_FN void quib_rx_boundary_reset(QuibRxGraph *g, const char *name) {
  if (!g || !name) return;
  int32_t b = quib__rx_boundary(g, name);
  if (!b) return;
  g->bounds[b - 1].tripped = 0;
  for (QuibRxId id = 1; id <= g->count; id++) {
    QuibRxNode *n = &g->nodes[id];
    if (n->boundary != b || !n->alive) continue;
    n->errored = 0;
    if (n->kind != QUIB_RX_CELL) quib__rx_mark(g, id, QUIB__DIRTY, 0);
  }
  quib_rx_flush(g);
}

QUIB_FN int quib_rx_boundary_tripped(QuibRxGraph *g, const char *name) {
  if (!g || !name) return 0;
  int32_t b = quib__rx_boundary(g, name);
  return b ? g->bounds[b - 1].tripped : 0;
}

/* Boundary b (1-based) trips: its derived cells and effects stop running
 * until RESET ERROR BOUNDARY. */
QUIB_FN void quib__rx_trip(QuibRxGraph *g, int32_t b) {
  QuibRxBoundary *bound = &g->bounds[b - 1];
  if (!bound->tripped) {
    bound->tripped = 1;
    g->boundary_trip_count++;
    g->last_boundary_tripped = b;
  }
  g->error_isolation_count++;
}

#if !(defined(QUIB_BROWSER) && defined(__wasm__))
/* A runtime error, its message written (quib__contain_error of a program
 * with error boundaries). While this thread runs a node inside a boundary
 * (or brings its inputs up to date), natively, the boundary trips and that
 * run ends here: what the runs under it left half done is put back (their
 * nodes, the open batches, scopes and boundaries, the arena) and the code
 * around the run goes on, under the run lock a server's request holds.
 * Answers 0, and the error ends the program, anywhere else (and on WASI,
 * which has no setjmp). A page does this in quib_page.h. */
QUIB_FN int quib_rx_contain_error(QuibRxGraph *g) {
#ifdef QUIB__RX_UNWIND
  QuibRxCatch *c = g ? g->catcher : NULL;
  if (!c || c->thread != &quib__rx_thread_mark) return 0;
  g->error_count++;
  quib__rx_trip(g, c->boundary);
  quib__rx_unwind_frames(g, c->frame);
  while (g->nopen > c->nopen) quib_rx_scope_pause(g);
  while (g->nobounds > c->nobounds) quib_rx_boundary_end(g, NULL);
  g->catcher = c->up;
  g->arena = c->arena;
  g->tracker = c->tracker;
  g->cur_run = c->cur_run;
  g->run_depth = c->run_depth;
  g->batch = c->batch;
  g->scratch_runs = c->scratch_runs;
  longjmp(c->jmp, 1);
#else
  (void)g;
  return 0;
#endif
}
#endif

/* A page fetch that got no answer at all (the network failed): counted as
 * THE FETCH FAILURE COUNT; its cells get empty text and status 0. */
QUIB_FN void quib_rx_count_fetch_failure(QuibRxGraph *g) {
  if (g && !quib__inert) g->async_failure_count++;
}

/* REPORT REACTIVE/ASYNC FAILURE FOR cell WITH msg. Inside an error boundary
 * the failure trips it: the boundary's derived cells and effects stop
 * running until RESET ERROR BOUNDARY. */
QUIB_FN void quib_rx_report_async_failure(QuibRxGraph *g, QuibRxId cell, QuibText msg) {
  if (!g || quib__inert) return;
  (void)msg;
  g->error_count++;
  g->async_failure_count++;
  g->last_error_node = cell;
  QuibRxNode *n = quib__rx_node(g, cell);
  if (!n) return;
  n->errored = 1;
  if (n->boundary) quib__rx_trip(g, n->boundary);
}

/* RETRY REACTIVE ERROR: what depends on the failed node runs again. */
QUIB_FN void quib_rx_retry_error(QuibRxGraph *g) {
  if (!g || quib__inert) return;
  g->retry_count++;
  QuibRxNode *n = quib__rx_node(g, g->last_error_node);
  if (!n) return;
  n->errored = 0;
  if (n->kind != QUIB_RX_CELL) quib__rx_mark(g, g->last_error_node, QUIB__DIRTY, 0);
  quib__rx_changed(g, g->last_error_node);
  quib_rx_flush(g);
}

QUIB_FN void quib_rx_clear_reactive_error(QuibRxGraph *g) {
  if (!g) return;
  for (QuibRxId id = 1; id <= g->count; id++) g->nodes[id].errored = 0;
  g->last_error_node = 0;
}

/* ---------------------------------------------------------- statistics */

QUIB_FN double quib_rx_alive_count(QuibRxGraph *g) {
  double c = 0;
  for (QuibRxId id = 1; g && id <= g->count; id++) c += g->nodes[id].alive;
  return c;
}

QUIB_FN double quib_rx_dead_count(QuibRxGraph *g) { return g ? (double)g->count - quib_rx_alive_count(g) : 0.0; }

QUIB_FN double quib_rx_count_kind(QuibRxGraph *g, int kind) {
  double c = 0;
  for (QuibRxId id = 1; g && id <= g->count; id++) c += g->nodes[id].alive && g->nodes[id].kind == kind;
  return c;
}

QUIB_FN double quib_rx_edge_count(QuibRxGraph *g) {
  double c = 0;
  for (QuibRxId id = 1; g && id <= g->count; id++)
    if (g->nodes[id].alive) c += g->nodes[id].ndeps;
  return c;
}

QUIB_FN double quib_rx_dep_count(QuibRxGraph *g, QuibRxId id) {
  QuibRxNode *n = quib__rx_node(g, id);
  return n ? (double)n->ndeps : 0.0;
}

QUIB_FN double quib_rx_sub_count(QuibRxGraph *g, QuibRxId id) {
  QuibRxNode *n = quib__rx_node(g, id);
  return n ? (double)n->nsubs : 0.0;
}

/* The cause chain of a change: each node remembers which input's change
 * made it change; a written cell is a root. */
QUIB_FN int quib__rx_why(QuibRxGraph *g, QuibRxId id, QuibRxId *root) {
  int depth = 0;
  *root = id;
  QuibRxNode *n = quib__rx_node(g, id);
  while (n && n->cause && depth <= g->count) {
    *root = n->cause;
    n = quib__rx_node(g, n->cause);
    depth++;
  }
  return depth;
}

QUIB_FN double quib_rx_why_root(QuibRxGraph *g, QuibRxId id) {
  QuibRxId root = 0;
  if (!quib__rx_node(g, id)) return 0.0;
  quib__rx_why(g, id, &root);
  return (double)root;
}

QUIB_FN double quib_rx_why_depth(QuibRxGraph *g, QuibRxId id) {
  QuibRxId root = 0;
  if (!quib__rx_node(g, id)) return 0.0;
  return (double)quib__rx_why(g, id, &root);
}

/* AUDIT REACTIVE: edges that still reach a disposed node are leaks (weak
 * effects hold their inputs weakly and do not count). */
QUIB_FN int quib_rx_audit_graph(QuibRxGraph *g) {
  if (!g) return 0;
  int64_t leaks = 0;
  for (QuibRxId id = 1; id <= g->count; id++) {
    QuibRxNode *n = &g->nodes[id];
    if (!n->alive || n->weak) continue;
    for (int32_t k = 0; k < n->ndeps; k++)
      if (!g->nodes[n->deps[k]].alive) leaks++;
  }
  g->last_leak_edges = leaks;
  return (int)leaks;
}

/* -------------------------------------------------------- dump and trace */

QUIB_FN void quib__rx_print(QuibRxBuf *b) {
  if (quib__inert || !b->p) return;
  quib__write(1, b->p, b->len);
}

QUIB_FN void quib_rx_dump_graph(QuibRxGraph *g) {
  if (!g || quib__inert) return;
  g->graph_dump_count++;
  QuibRxBuf b = {NULL, 0, 0, NULL, 0};
  char line[160], tmp[32];
  snprintf(line, sizeof line, "reactive graph: %.0f cells, %.0f derived, %.0f effects, %.0f edges\n",
           quib_rx_count_kind(g, QUIB_RX_CELL), quib_rx_count_kind(g, QUIB_RX_DERIVED),
           quib_rx_count_kind(g, QUIB_RX_EFFECT), quib_rx_edge_count(g));
  quib__buf_str(&b, line);
  for (QuibRxId id = 1; id <= g->count; id++) {
    QuibRxNode *n = &g->nodes[id];
    if (!n->alive) continue;
    snprintf(line, sizeof line, "  #%d %s (%s)", (int)id, quib__rx_name(g, id, tmp, sizeof tmp),
             quib__rx_kind_word(n->kind));
    quib__buf_str(&b, line);
    if (n->kind != QUIB_RX_EFFECT) {
      quib__buf_str(&b, " = ");
      quib__rx_value_text(n, &b);
    }
    for (int32_t k = 0; k < n->ndeps; k++) {
      quib__buf_str(&b, k ? ", " : " <- ");
      quib__buf_str(&b, quib__rx_name(g, n->deps[k], tmp, sizeof tmp));
    }
    quib__buf_str(&b, "\n");
  }
  quib__rx_print(&b);
  free(b.p);
}

/* TRACE WHY: "why total: total <- subtotal <- price (written)". */
QUIB_FN void quib_rx_trace_why(QuibRxGraph *g, QuibRxId cell) {
  if (!g || quib__inert) return;
  g->why_trace_count++;
  QuibRxBuf b = {NULL, 0, 0, NULL, 0};
  char tmp[32];
  quib__buf_str(&b, "why ");
  quib__buf_str(&b, quib__rx_name(g, cell, tmp, sizeof tmp));
  quib__buf_str(&b, ":");
  QuibRxNode *n = quib__rx_node(g, cell);
  int hops = 0;
  for (QuibRxId id = cell; n && hops <= g->count; hops++) {
    quib__buf_str(&b, hops ? " <- " : " ");
    quib__buf_str(&b, quib__rx_name(g, id, tmp, sizeof tmp));
    if (!n->cause) {
      if (n->kind == QUIB_RX_CELL) quib__buf_str(&b, " (written)");
      break;
    }
    id = n->cause;
    n = quib__rx_node(g, id);
  }
  if (!quib__rx_node(g, cell)) quib__buf_str(&b, " no such cell");
  quib__buf_str(&b, "\n");
  quib__rx_print(&b);
  free(b.p);
}

/* ------------------------------------------------------------ inspector */

/* Items of a list or map cell as the debugger shows every list and map:
 * ["Ada", "Bo"], {Ada: 36}. An item the program would print as a number or
 * a flag stands bare, a key that is one word too; others are quoted. A
 * long text, list or map is cut with "…" and its size. */
#define QUIB__INSP_ITEMS 50
#define QUIB__INSP_TEXT 200
#define QUIB__INSP_CHARS 2000

QUIB_FN int quib__insp_digits(const char *p, size_t n, size_t *i) {
  size_t start = *i;
  while (*i < n && p[*i] >= '0' && p[*i] <= '9') (*i)++;
  return *i > start;
}

QUIB_FN int quib__insp_number_like(const char *p, size_t n) {
  size_t i = 0;
  if (i < n && p[i] == '-') i++;
  size_t whole = i;
  if (!quib__insp_digits(p, n, &i) || (p[whole] == '0' && i - whole > 1)) return 0;
  if (i < n && p[i] == '.') {
    i++;
    if (!quib__insp_digits(p, n, &i)) return 0;
  }
  if (i < n && (p[i] == 'e' || p[i] == 'E')) {
    i++;
    if (i < n && (p[i] == '+' || p[i] == '-')) i++;
    if (!quib__insp_digits(p, n, &i)) return 0;
  }
  return i == n;
}

QUIB_FN int quib__insp_word(const char *p, size_t n) {
  if (!n) return 0;
  for (size_t i = 0; i < n; i++) {
    char c = p[i];
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
          c == '-' || c == '+'))
      return 0;
  }
  return 1;
}

/* bare: 1 an item (a number or a flag stands bare), 2 a key (a word does) */
QUIB_FN void quib__insp_text(QuibRxBuf *b, QuibText t, int bare) {
  const char *p = t.ptr ? t.ptr : "";
  size_t n = t.len;
  if ((bare == 1 && (quib__insp_number_like(p, n) || (n == 4 && !memcmp(p, "true", 4)) ||
                     (n == 5 && !memcmp(p, "false", 5)))) ||
      (bare == 2 && quib__insp_word(p, n))) {
    quib__buf_add(b, p, n);
    return;
  }
  size_t shown = n;
  if (shown > QUIB__INSP_TEXT) {
    shown = QUIB__INSP_TEXT;
    while (shown > 0 && ((unsigned char)p[shown] & 0xc0) == 0x80) shown--; /* not inside a character */
  }
  quib__buf_add(b, "\"", 1);
  for (size_t i = 0; i < shown; i++) {
    unsigned char c = (unsigned char)p[i];
    char esc[4] = {'\\', 0, 0, 0};
    if (c == '"' || c == '\\') {
      esc[1] = (char)c;
      quib__buf_add(b, esc, 2);
    } else if (c == '\n' || c == '\r' || c == '\t') {
      esc[1] = c == '\n' ? 'n' : c == '\r' ? 'r' : 't';
      quib__buf_add(b, esc, 2);
    } else if (c < 0x20 || c == 0x7f) {
      esc[1] = 'x';
      esc[2] = quib__hex_digits[c >> 4];
      esc[3] = quib__hex_digits[c & 15];
      quib__buf_add(b, esc, 4);
    } else {
      quib__buf_add(b, (const char *)&p[i], 1);
    }
  }
  if (shown < n) {
    char size[48] = "\xe2\x80\xa6\" (";
    quib__str_add(quib__str_add_int(size, sizeof size, (int64_t)n), sizeof size, " bytes)");
    quib__buf_str(b, size);
  } else {
    quib__buf_add(b, "\"", 1);
  }
}

QUIB_FN void quib__insp_cut(QuibRxBuf *b, size_t shown, size_t n, const char *close, const char *one, const char *many) {
  char size[64] = "";
  quib__buf_str(b, shown ? ", \xe2\x80\xa6" : "\xe2\x80\xa6");
  quib__buf_str(b, close);
  quib__str_add(quib__str_add_int(quib__str_add(size, sizeof size, " ("), sizeof size, (int64_t)n), sizeof size,
                n == 1 ? one : many);
  quib__buf_str(b, size);
}

/* The value of a cell for the inspector: a list's items and a map's
 * entries, anything else as quib__rx_value_text shows it. */
QUIB_FN void quib__rx_inspect_value(QuibRxNode *n, QuibRxBuf *b) {
  int list = n->vtype == QUIB__V_LIST && n->kind != QUIB_RX_DERIVED;
  int map = n->vtype == QUIB__V_MAP && n->kind != QUIB_RX_DERIVED;
  if (n->secret || (!list && !map)) {
    quib__rx_value_text(n, b);
    return;
  }
  size_t start = b->len, len = list ? (n->list ? n->list->len : 0) : (n->map ? n->map->len : 0), k = 0;
  quib__buf_str(b, list ? "[" : "{");
  for (; k < len && k < QUIB__INSP_ITEMS && b->len - start < QUIB__INSP_CHARS; k++) {
    if (k) quib__buf_add(b, ", ", 2);
    if (list) {
      quib__insp_text(b, n->list->items[k], 1);
    } else {
      quib__insp_text(b, n->map->entries[k].key, 2);
      quib__buf_add(b, ": ", 2);
      quib__insp_text(b, n->map->entries[k].value, 1);
    }
  }
  if (k < len)
    quib__insp_cut(b, k, len, list ? "]" : "}", list ? " item)" : " entry)", list ? " items)" : " entries)");
  else
    quib__buf_str(b, list ? "]" : "}");
}

/* One line of JSON: {"cells":[{"name":..,"kind":..,"value":..,"deps":[{"name":..}]}]}
 * in that key order (the debugger reads it by substring). Secret cells show
 * "••••". The text lives in the graph until the next snapshot. A derived
 * cell whose inputs changed since it last ran is brought up to date first,
 * as the program's next read of it would: the snapshot shows the value the
 * program would read now, never a stale one. */
QUIB_FN const char *quib_rx_inspect_cstr(QuibRxGraph *g) {
  if (!g) return "{\"cells\":[]}";
  QuibRxBuf b = {g->insp, 0, g->insp_cap, NULL, 0};
  QuibRxBuf v = {NULL, 0, 0, NULL, 0};
  char tmp[32];
  quib__buf_str(&b, "{\"cells\":[");
  int first = 1;
  for (QuibRxId id = 1; id <= g->count; id++) {
    /* Untracked: the inspection adds no dependency to a running reader. */
    if (g->nodes[id].alive && g->nodes[id].kind == QUIB_RX_DERIVED && g->nodes[id].state != QUIB__CLEAN &&
        !g->nodes[id].busy && !quib__inert)
      quib__rx_update(g, id); /* may add nodes: the table may move */
    QuibRxNode *n = &g->nodes[id];
    if (!n->alive) continue;
    quib__buf_str(&b, first ? "{\"name\":\"" : ",{\"name\":\"");
    first = 0;
    const char *name = quib__rx_name(g, id, tmp, sizeof tmp);
    quib__buf_json(&b, name, strlen(name));
    quib__buf_str(&b, "\",\"kind\":\"");
    quib__buf_str(&b, quib__rx_kind_word(n->kind));
    quib__buf_str(&b, "\",\"value\":\"");
    v.len = 0;
    quib__rx_inspect_value(n, &v);
    quib__buf_json(&b, v.p ? v.p : "", v.len);
    quib__buf_str(&b, "\",\"deps\":[");
    for (int32_t k = 0; k < n->ndeps; k++) {
      const char *dn = quib__rx_name(g, n->deps[k], tmp, sizeof tmp);
      quib__buf_str(&b, k ? ",{\"name\":\"" : "{\"name\":\"");
      quib__buf_json(&b, dn, strlen(dn));
      quib__buf_str(&b, "\"}");
    }
    quib__buf_str(&b, "]}");
  }
  quib__buf_str(&b, "]}");
  free(v.p);
  g->insp = b.p;
  g->insp_len = b.len;
  g->insp_cap = b.cap;
  return g->insp;
}

/* The same snapshot on standard output (a debugger fallback; units reach the
 * snapshot through their own quib_debug_rx_inspect first). */
QUIB_FN void quib_rx_inspect_print(QuibRxGraph *g) {
  const char *s = quib_rx_inspect_cstr(g);
  quib__write_line(1, s, strlen(s));
  quib__flush_out();
}

/* ---------------------------------------------------- headless page model */

/* Native builds have no screen: bindings keep element text, opacity and
 * painted lists here, where a test reads them back with quib_rx_ui_text. */
QUIB_FN QuibRxUiElement *quib__rx_ui_el(QuibRxGraph *g, QuibText element) {
  for (int32_t k = 0; k < g->nui; k++)
    if (strlen(g->ui[k].element) == element.len && memcmp(g->ui[k].element, element.ptr, element.len) == 0)
      return &g->ui[k];
  if (g->nui == g->capui) {
    g->capui = (int32_t)quib__grow((size_t)g->capui, (size_t)g->nui + 1, sizeof(QuibRxUiElement));
    g->ui = (QuibRxUiElement *)quib__xrealloc(g->ui, (size_t)g->capui * sizeof(QuibRxUiElement));
  }
  QuibRxUiElement *e = &g->ui[g->nui++];
  e->element = quib__strdup_n(element.ptr, element.len);
  e->text = NULL;
  e->list = NULL;
  e->opacity = 1.0;
  e->prefix = NULL;
  e->items = NULL;
  return e;
}

/* Replaces *slot with v; 1 when it changed (one granular paint). */
QUIB_FN int quib__rx_ui_store(char **slot, QuibText v) {
  if (*slot && strlen(*slot) == v.len && (v.len == 0 || memcmp(*slot, v.ptr, v.len) == 0)) return 0;
  free(*slot);
  *slot = quib__strdup_n(v.ptr, v.len);
  return 1;
}

#ifdef QUIB_BROWSER
/* In a page the model is mirrored onto the elements: quib_page.h sets
 * these to its bridge calls. */
QUIB_DATA int (*quib__rx_page_text)(QuibText id, QuibText text);
QUIB_DATA void (*quib__rx_page_opacity)(QuibText id, double v);
QUIB_DATA void (*quib__rx_page_list)(QuibText id, QuibText prefix, const QuibText *items, size_t n);
#endif

/* The text a binding shows in `element`; NULL when none does. */
QUIB_FN const char *quib__rx_ui_bound(QuibRxGraph *g, QuibText element) {
  for (int32_t k = 0; g && k < g->nui; k++)
    if (strlen(g->ui[k].element) == element.len && memcmp(g->ui[k].element, element.ptr, element.len) == 0)
      return g->ui[k].text;
  return NULL;
}

/* The screen (ruvel.h, tolvo.h) follows bound texts. While it holds
 * elements it sets the first hook, which shows a new text and answers 1
 * when the layout has to measure it again; while the box layout keeps its
 * tree it sets the second, which lays the screen out again. */
typedef int (*Quib__UiTextHook)(QuibText element, QuibText text);
typedef void (*Quib__UiRelayoutHook)(void);
QUIB_DATA Quib__UiTextHook quib__rx_ui_text_hook;
QUIB_DATA Quib__UiRelayoutHook quib__rx_ui_relayout_hook;

QUIB_FN void quib_rx_ui_set_text(QuibRxGraph *g, QuibText element, QuibText text) {
  if (!g || quib__inert) return;
  if (quib__rx_ui_store(&quib__rx_ui_el(g, element)->text, text)) {
#ifdef QUIB_BROWSER
    if (quib__rx_page_text) quib__rx_page_text(element, text);
#endif
    if (quib__rx_ui_text_hook && quib__rx_ui_text_hook(element, text)) g->need_layout = 1;
    g->granular_paints++;
    g->need_paint = 1;
  }
}

QUIB_FN void quib_rx_ui_set_opacity(QuibRxGraph *g, QuibText element, double v) {
  if (!g || quib__inert) return;
  QuibRxUiElement *e = quib__rx_ui_el(g, element);
  if (e->opacity != v) {
    e->opacity = v;
#ifdef QUIB_BROWSER
    if (quib__rx_page_opacity) quib__rx_page_opacity(element, v);
#endif
    g->granular_paints++;
    g->need_paint = 1;
  }
}

/* Whether element e shows these items under this prefix already. */
QUIB_FN int quib__rx_ui_list_same(const QuibRxUiElement *e, QuibText prefix, const QuibList *l) {
  size_t n = l ? l->len : 0;
  if (!e->items || e->items->len != n || !e->prefix || !quib__text_same(quib_text(e->prefix), prefix)) return 0;
  for (size_t k = 0; k < n; k++)
    if (!quib__text_same(e->items->items[k], l->items[k])) return 0;
  return 1;
}

/* A list shown in `element`: item k is an element of its own, named
 * prefix + k, showing the item as text. The model keeps a copy of the
 * items (and, for quib_rx_ui_list, the items a line each); a page shows
 * them (quib_page.h), a native screen prints them at PAINT (ruvel.h). */
QUIB_FN void quib_rx_ui_set_list(QuibRxGraph *g, QuibText element, QuibText prefix, QuibList *l) {
  if (!g || quib__inert) return;
  QuibRxUiElement *e = quib__rx_ui_el(g, element);
  if (quib__rx_ui_list_same(e, prefix, l)) return;
  if (e->items) {
    quib__list_release(e->items);
    quib__list_init(e->items);
  } else {
    e->items = quib_list_new(NULL);
  }
  QuibRxBuf b = {NULL, 0, 0, NULL, 0};
  quib__buf_add(&b, "", 0);
  for (size_t k = 0; l && k < l->len; k++) {
    quib__list_push(e->items, l->items[k].ptr, l->items[k].len);
    if (k) quib__buf_add(&b, "\n", 1);
    quib__buf_add(&b, l->items[k].ptr, l->items[k].len);
  }
  quib__rx_ui_store(&e->list, quib_text_n(b.p, b.len));
  quib__rx_ui_store(&e->prefix, prefix);
  free(b.p);
#ifdef QUIB_BROWSER
  if (quib__rx_page_list) quib__rx_page_list(element, prefix, e->items->items, e->items->len);
#endif
  g->granular_paints++;
  g->need_paint = 1;
}

/* BIND LIST: reads the list (so the binding follows it) and shows it in the
 * element named by the prefix, its items named prefix + 0, 1, … */
QUIB_FN void quib_rx_ui_paint_list(QuibRxGraph *g, QuibRxId list, QuibText prefix) {
  if (!g) return;
  QuibList *l = quib_rx_list_ptr(g, list);
  quib_rx_ui_set_list(g, prefix, prefix, l);
}

/* After UPDATE or a flush that changed the page: one repaint. */
QUIB_FN void quib_rx_ui_after_flush(QuibRxGraph *g) {
  if (!g || quib__inert) return;
  if (g->need_paint) {
    g->region_paints++;
    g->need_paint = 0;
  }
  if (g->need_layout) {
    g->region_layouts++;
    g->need_layout = 0;
    if (quib__rx_ui_relayout_hook) quib__rx_ui_relayout_hook();
  }
}
QUIB_DATA void (*quib__rx_paint_hook)(QuibRxGraph *g) = quib_rx_ui_after_flush;

/* Debug reads of the page model: NULL / -1 for an unknown element. */
QUIB_FN const char *quib_rx_ui_text(QuibRxGraph *g, const char *element) {
  return element ? quib__rx_ui_bound(g, quib_text(element)) : NULL;
}

QUIB_FN const char *quib_rx_ui_list(QuibRxGraph *g, const char *element) {
  for (int32_t k = 0; g && element && k < g->nui; k++)
    if (strcmp(g->ui[k].element, element) == 0) return g->ui[k].list;
  return NULL;
}

QUIB_FN double quib_rx_ui_opacity(QuibRxGraph *g, const char *element) {
  for (int32_t k = 0; g && element && k < g->nui; k++)
    if (strcmp(g->ui[k].element, element) == 0) return g->ui[k].opacity;
  return -1.0;
}

/* ------------------------------------------------------------ timelines */

QUIB_FN int32_t quib__rx_timeline(QuibRxGraph *g, QuibText id, int create) {
  for (int32_t k = 0; k < g->ntls; k++)
    if (strlen(g->tls[k].id) == id.len && memcmp(g->tls[k].id, id.ptr, id.len) == 0) return k + 1;
  if (!create) return 0;
  if (g->ntls == g->captls) {
    g->captls = (int32_t)quib__grow((size_t)g->captls, (size_t)g->ntls + 1, sizeof(QuibRxTimeline));
    g->tls = (QuibRxTimeline *)quib__xrealloc(g->tls, (size_t)g->captls * sizeof(QuibRxTimeline));
  }
  QuibRxTimeline *t = &g->tls[g->ntls++];
  t->id = quib__strdup_n(id.ptr, id.len);
  t->cell = 0;
  t->from = t->to = 0;
  return g->ntls;
}

QUIB_FN void quib_rx_timeline_register(QuibRxGraph *g, QuibText id, QuibRxId cell, double from, double to) {
  if (!g) return;
  int32_t k = quib__rx_timeline(g, id, 1); /* may move the table */
  QuibRxTimeline *t = &g->tls[k - 1];
  t->cell = cell;
  t->from = from;
  t->to = to;
}

/* One animation step: the cell moves to from + (to - from) * t. */
QUIB_FN void quib_rx_timeline_progress(QuibRxGraph *g, QuibText id, double t) {
  if (!g || quib__inert) return;
  int32_t k = quib__rx_timeline(g, id, 0);
  if (!k) return;
  if (!(t >= 0)) t = 0;
  if (t > 1) t = 1;
  if (g->nsteps == g->capsteps) {
    g->capsteps = (int32_t)quib__grow((size_t)g->capsteps, (size_t)g->nsteps + 1, sizeof(QuibRxStep));
    g->steps = (QuibRxStep *)quib__xrealloc(g->steps, (size_t)g->capsteps * sizeof(QuibRxStep));
  }
  g->steps[g->nsteps].timeline = k;
  g->steps[g->nsteps].wave = t;
  g->nsteps++;
  QuibRxTimeline *tl = &g->tls[k - 1];
  quib_rx_write_num(g, tl->cell, tl->from + (tl->to - tl->from) * t);
}

QUIB_FN void quib_rx_timeline_finish(QuibRxGraph *g, QuibText id) { quib_rx_timeline_progress(g, id, 1.0); }

/* Native builds have no frames: run the animation at once in `steps` steps. */
QUIB_FN void quib_rx_timeline_run_sync(QuibRxGraph *g, QuibText id, double from, double to, QuibRxId cell, int steps) {
  if (!g) return;
  quib_rx_timeline_register(g, id, cell, from, to);
  if (steps < 1) steps = 1;
  for (int s = 1; s <= steps; s++) quib_rx_timeline_progress(g, id, (double)s / steps);
}

QUIB_FN double quib_rx_timeline_step_id(QuibRxGraph *g, size_t i) {
  return (g && i < (size_t)g->nsteps) ? (double)g->steps[i].timeline : 0.0;
}

QUIB_FN double quib_rx_timeline_step_wave(QuibRxGraph *g, size_t i) {
  return (g && i < (size_t)g->nsteps) ? g->steps[i].wave : 0.0;
}

/* ------------------------------------------------------------- teardown */

/* Releases everything the graph owns (programs end without it; tests and
 * embedders that build several graphs use it). The graph is then empty. */
QUIB_FN void quib_rx_graph_free(QuibRxGraph *g) {
  if (!g) return;
  for (QuibRxId id = 1; id <= g->count; id++) {
    QuibRxNode *n = &g->nodes[id];
    quib__rx_text_drop(n);
    free(n->name);
    free(n->deps);
    free(n->subs);
    if (n->list) {
      quib__list_release(n->list);
      free(n->list);
    }
    if (n->map) {
      quib__map_release(n->map);
      free(n->map);
    }
  }
  for (int32_t k = 0; k < g->nscopes; k++) free(g->scopes[k].name);
  for (int32_t k = 0; k < g->nbounds; k++) free(g->bounds[k].name);
  for (int32_t k = 0; k < g->nui; k++) {
    free(g->ui[k].element);
    free(g->ui[k].text);
    free(g->ui[k].list);
    free(g->ui[k].prefix);
    if (g->ui[k].items) {
      quib__list_release(g->ui[k].items);
      free(g->ui[k].items);
    }
  }
  for (int32_t k = 0; k < g->ntls; k++) free(g->tls[k].id);
  free(g->nodes);
  free(g->q[0]);
  free(g->q[1]);
  free(g->stk);
  free(g->scopes);
  free(g->open_scopes);
  free(g->bounds);
  free(g->open_bounds);
  free(g->ui);
  free(g->tls);
  free(g->steps);
  free(g->insp);
  quib_arena_free(&g->scratch);
  QuibArena *a = g->arena, *lasting = g->lasting; /* the program may hold what lasting runs made */
  memset(g, 0, sizeof *g);
  g->arena = a;
  g->lasting = lasting;
  quib_arena_init(&g->scratch, QUIB__RX_SCRATCH_FIRST);
}

#endif /* QUIB_RX_TOOLS_H */
