/* quib_page.h — the page bridge (quib_js_*) and asynchronous page jobs.
 *
 * Browser builds (QUIB_BROWSER on the WASI target): every call crosses into
 * the boot script (runtime/quib_boot.js) through imports of the module
 * "quib"; texts travel as (pointer, length) pairs in linear memory, and a
 * text coming back is announced by its length and then copied in by
 * quib.take. Native builds have no page: the same calls keep a headless
 * model (title, styles, element html/text, route, jobs) that tests read back
 * with quib_page_*. Included by quib_rt.h after the reactive graph. */
#include "quib_rx.h" /* ahead of the guard: alone, this header is read where quib_rt.h reads it */

#ifndef QUIB_PAGE_H
#define QUIB_PAGE_H

/* HTML escaping for FILL of a text that is not a program literal: such a
 * text (a fetch body, a form value) must never become markup. */
QUIB_FN QuibText quib_html_escape(QuibArena *a, QuibText t) {
  size_t n = 0;
  for (size_t i = 0; i < t.len; i++) {
    char c = t.ptr[i];
    n += c == '<' || c == '>' ? 4 : c == '&' || c == '\'' ? 5 : c == '"' ? 6 : 1;
  }
  if (!a) return quib_text("");
  char *p = (char *)quib_arena_alloc(a, n + 1, 1), *w = p;
  for (size_t i = 0; i < t.len; i++) {
    const char *r = NULL;
    switch (t.ptr[i]) {
      case '<': r = "&lt;"; break;
      case '>': r = "&gt;"; break;
      case '&': r = "&amp;"; break;
      case '"': r = "&quot;"; break;
      case '\'': r = "&#39;"; break;
      default: *w++ = t.ptr[i]; continue;
    }
    size_t k = strlen(r);
    memcpy(w, r, k);
    w += k;
  }
  *w = 0;
  return quib_text_n(p, n);
}

#if defined(QUIB_BROWSER) && defined(__wasm__)
/* ------------------------------------------------------ browser: imports */

#define QUIB__JS(name) __attribute__((import_module("quib"), import_name(name)))
QUIB__JS("add_style") int quib__js_add_style(const char *p, size_t n);
QUIB__JS("load_font") int quib__js_load_font(const char *p, size_t n);
QUIB__JS("set_title") int quib__js_set_title(const char *p, size_t n);
QUIB__JS("set_html") int quib__js_set_html(const char *id, size_t idn, const char *p, size_t n);
QUIB__JS("set_text") int quib__js_set_text(const char *id, size_t idn, const char *p, size_t n);
QUIB__JS("set_opacity") void quib__js_set_opacity(const char *id, size_t idn, double v);
/* items: n (pointer, length) pairs, as QuibText lays them out */
QUIB__JS("set_list")
void quib__js_set_list(const char *id, size_t idn, const char *p, size_t pn, const QuibText *items, size_t n);
QUIB__JS("route_go") int quib__js_route_go(const char *p, size_t n);
QUIB__JS("on_click") int quib__js_on_click(const char *id, size_t idn, const char *p, size_t n);
QUIB__JS("get_value") size_t quib__js_get_value(const char *id, size_t idn);
QUIB__JS("fetch_start")
int quib__js_fetch_start(const char *job, size_t jn, const char *m, size_t mn, const char *u, size_t un,
                         const char *b, size_t bn);
QUIB__JS("fetch_body") size_t quib__js_fetch_body(const char *job, size_t jn);
QUIB__JS("fetch_status") double quib__js_fetch_status(const char *job, size_t jn);
QUIB__JS("fetch_ready") int quib__js_fetch_ready(const char *job, size_t jn);
QUIB__JS("fetch_text") size_t quib__js_fetch_text(const char *u, size_t un);
QUIB__JS("subscribe_start") void quib__js_subscribe_start(const char *f, size_t fn, const char *u, size_t un);
QUIB__JS("subscribe_body") size_t quib__js_subscribe_body(const char *f, size_t fn);
QUIB__JS("timeline_start") void quib__js_timeline_start(int32_t handle, const char *id, size_t idn, double ms);
/* Copies the text the previous call announced into dst. */
QUIB__JS("take") void quib__js_take(char *dst);
/* Leaves the page's current call at once (the bridge throws). */
QUIB__JS("unwind") void quib__js_unwind(void);

/* A runtime error while a node inside an error boundary runs: the boundary
 * trips and the page's current call is left; the bridge then puts the C
 * stack back and calls quib_rx_unwound. Only the boundary stops: the rest
 * of the page goes on. 0 (the error ends the program) outside a boundary. */
QUIB_FN int quib_rx_contain_error(QuibRxGraph *g) {
  if (!g || !g->running_boundary) return 0;
  g->error_count++;
  quib__rx_trip(g, g->running_boundary);
  quib__rx_unwind_frames(g, NULL); /* while their frames are still there */
  quib__js_unwind();
  return 1;
}

/* The page's contained pass: each held effect of a boundary runs, with what
 * its writes set off. An error in one unwinds this call; the page then
 * calls quib_rx_unwound and this again, and the rest run. */
QUIB_FN void quib_rx_run_held(QuibRxGraph *g) {
  if (!g) return;
  g->in_pass = 1;
  while (g->nheld > 0) {
    QuibRxId id = g->held[0];
    memmove(g->held, g->held + 1, (size_t)(g->nheld - 1) * sizeof *g->held);
    g->nheld--;
    g->nodes[id].held = 0;
    quib__rx_run(g, id);
    quib_rx_flush(g);
  }
  g->in_pass = 0;
}

/* After an unwound call: the runs it left are over, and the changes still
 * waiting are applied. */
QUIB_FN void quib_rx_unwound(QuibRxGraph *g) {
  if (!g) return;
  g->in_pass = 0;
  if (g->run_depth > 0) {
    g->arena = g->base_arena;
    quib__arena_recycle(&g->scratch, QUIB__RX_SCRATCH_KEEP);
  }
  g->run_depth = g->running_boundary = 0;
  g->tracker = 0;
  g->cur_run = 0;
  g->batch = g->flushing = 0;
  g->stklen = 0;
  quib_rx_flush(g);
}

QUIB_FN QuibText quib__js_taken(QuibArena *a, size_t n) {
  if (!a) return quib_text("");
  char *p = (char *)quib_arena_alloc(a, n + 1, 1);
  quib__js_take(p);
  p[n] = 0;
  return quib_text_n(p, n);
}

QUIB_FN int quib_js_add_style(QuibText css) { return quib__inert ? 0 : quib__js_add_style(css.ptr, css.len); }
QUIB_FN int quib_js_load_font(QuibText url) { return quib__inert ? 0 : quib__js_load_font(url.ptr, url.len); }
QUIB_FN int quib_js_set_title(QuibText t) { return quib__inert ? 0 : quib__js_set_title(t.ptr, t.len); }
QUIB_FN int quib_js_set_html(QuibText id, QuibText html) {
  return quib__inert ? 0 : quib__js_set_html(id.ptr, id.len, html.ptr, html.len);
}
QUIB_FN int quib_js_set_text(QuibText id, QuibText text) {
  return quib__inert ? 0 : quib__js_set_text(id.ptr, id.len, text.ptr, text.len);
}
QUIB_FN void quib__page_opacity(QuibText id, double v) {
  if (!quib__inert) quib__js_set_opacity(id.ptr, id.len, v);
}
QUIB_FN void quib__page_list(QuibText id, QuibText prefix, const QuibText *items, size_t n) {
  if (!quib__inert) quib__js_set_list(id.ptr, id.len, prefix.ptr, prefix.len, items, n);
}
QUIB_FN int quib_js_route_go(QuibText r) { return quib__inert ? 0 : quib__js_route_go(r.ptr, r.len); }
QUIB_FN int quib_js_on_click(QuibText id, QuibText export_name) {
  return quib__inert ? 0 : quib__js_on_click(id.ptr, id.len, export_name.ptr, export_name.len);
}
QUIB_FN QuibText quib_js_get_value(QuibArena *a, QuibText id) {
  if (quib__inert) return quib_text("");
  return quib__js_taken(a, quib__js_get_value(id.ptr, id.len));
}
QUIB_FN QuibText quib_js_fetch(QuibArena *a, QuibText url) {
  if (quib__inert) return quib_text("");
  return quib__js_taken(a, quib__js_fetch_text(url.ptr, url.len));
}
QUIB_FN int quib_js_fetch_start(QuibText job, QuibText method, QuibText url, QuibText body) {
  if (quib__inert) return 0;
  return quib__js_fetch_start(job.ptr, job.len, method.ptr, method.len, url.ptr, url.len, body.ptr, body.len);
}
QUIB_FN QuibText quib_js_fetch_body(QuibArena *a, QuibText job) {
  return quib__js_taken(a, quib__js_fetch_body(job.ptr, job.len));
}
QUIB_FN double quib_js_fetch_status(QuibText job) { return quib__js_fetch_status(job.ptr, job.len); }
QUIB_FN int quib_js_fetch_ready(QuibText job) { return quib__js_fetch_ready(job.ptr, job.len); }
QUIB_FN void quib_js_subscribe_start(QuibText feed, QuibText url) {
  if (!quib__inert) quib__js_subscribe_start(feed.ptr, feed.len, url.ptr, url.len);
}
QUIB_FN QuibText quib_js_subscribe_body(QuibArena *a, QuibText feed) {
  return quib__js_taken(a, quib__js_subscribe_body(feed.ptr, feed.len));
}

/* Timelines run on the page's frames. Each started id gets a handle of its
 * own, and the page reports progress per handle, so two timelines running at
 * once never step each other's cell. */
QUIB_DATA char **quib__tl_ids;
QUIB_DATA int32_t quib__tl_n, quib__tl_cap;

QUIB_FN void quib_js_timeline_start(QuibText id, double ms) {
  if (quib__inert) return;
  int32_t k = 0;
  while (k < quib__tl_n && !(strlen(quib__tl_ids[k]) == id.len && memcmp(quib__tl_ids[k], id.ptr, id.len) == 0)) k++;
  if (k == quib__tl_n) {
    if (quib__tl_n == quib__tl_cap) {
      quib__tl_cap = (int32_t)quib__grow((size_t)quib__tl_cap, (size_t)quib__tl_n + 1, sizeof(char *));
      quib__tl_ids = (char **)quib__xrealloc(quib__tl_ids, (size_t)quib__tl_cap * sizeof(char *));
    }
    quib__tl_ids[quib__tl_n++] = quib__strdup_n(id.ptr, id.len);
  }
  quib__js_timeline_start(k, quib__tl_ids[k], strlen(quib__tl_ids[k]), ms);
}

/* Not static: a static function is never exported. */
__attribute__((export_name("quib_timeline_step"))) void quib_timeline_step(int32_t handle, double t);
void quib_timeline_step(int32_t handle, double t) {
  if (_quib_rx && handle >= 0 && handle < quib__tl_n) {
    quib_rx_timeline_progress(_quib_rx, quib_text(quib__tl_ids[handle]), t);
    quib_rx_ui_after_flush(_quib_rx);
  }
}

#else
/* ------------------------------------------- native: headless page model */

typedef struct {
  char *id, *html, *text;
  double opacity;
} QuibPageElement;

typedef struct {
  char *name, *method, *url, *body, *response;
  double status;
  int ready, subscription;
} QuibPageJob;

typedef struct {
  char *title, *styles, *fonts, *route;
  QuibPageElement *els;
  int32_t nels, capels;
  QuibPageJob *jobs;
  int32_t njobs, capjobs;
  /* Whether the screen (ruvel.h) has placed an element of this id; set
   * while it holds elements. */
  int (*screen_has)(QuibText id);
} QuibPageModel;

QUIB_DATA QuibPageModel quib__page;

QUIB_FN void quib__page_store(char **slot, QuibText v) {
  free(*slot);
  *slot = quib__strdup_n(v.ptr, v.len);
}

/* Appends v to *slot, after a newline when *slot already holds something. */
QUIB_FN void quib__page_append(char **slot, QuibText v) {
  size_t old = *slot ? strlen(*slot) : 0;
  char *p = (char *)quib__xrealloc(*slot, old + v.len + 2);
  if (old) p[old++] = '\n';
  quib__copy(p + old, v.ptr, v.len);
  p[old + v.len] = 0;
  *slot = p;
}

QUIB_FN QuibPageElement *quib__page_el(QuibText id) {
  QuibPageModel *m = &quib__page;
  for (int32_t k = 0; k < m->nels; k++)
    if (strlen(m->els[k].id) == id.len && memcmp(m->els[k].id, id.ptr, id.len) == 0) return &m->els[k];
  if (m->nels == m->capels) {
    m->capels = (int32_t)quib__grow((size_t)m->capels, (size_t)m->nels + 1, sizeof(QuibPageElement));
    m->els = (QuibPageElement *)quib__xrealloc(m->els, (size_t)m->capels * sizeof(QuibPageElement));
  }
  QuibPageElement *e = &m->els[m->nels++];
  e->id = quib__strdup_n(id.ptr, id.len);
  e->html = e->text = NULL;
  e->opacity = 1.0;
  return e;
}

/* The headless page keeps its markup as a page keeps its tree: the root's
 * content, with what FILL and setText later put in an element of it spliced
 * in place of that element's content. So an element is there when it is the
 * root, an element of the root's markup as it is now, or one the screen
 * placed; markup replaced takes its elements with it. */

QUIB_FN int quib__html_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
QUIB_FN int quib__html_name_char(char c) {
  return ((c | 32) >= 'a' && (c | 32) <= 'z') || (c >= '0' && c <= '9') || c == '-';
}
QUIB_FN size_t quib__html_name_len(const char *p) {
  size_t n = 0;
  while (quib__html_name_char(p[n])) n++;
  return n;
}
QUIB_FN int quib__html_same_name(const char *a, const char *b, size_t n) {
  for (size_t k = 0; k < n; k++)
    if ((a[k] | 32) != (b[k] | 32)) return 0;
  return 1;
}

/* An attribute's value after its '=' at p: bounds in *v and *e, and where
 * the tag goes on after it; NULL when a quoted value is never closed. A
 * value is quoted (either quote) or bare (up to a blank or '>'). */
QUIB_FN const char *quib__html_value(const char *p, const char **v, const char **e) {
  const char *q = p + 1;
  while (quib__html_space(*q)) q++;
  if (*q == '"' || *q == '\'') {
    *v = q + 1;
    *e = strchr(*v, *q);
    return *e ? *e + 1 : NULL;
  }
  *v = *e = q;
  while (**e && **e != '>' && !quib__html_space(**e)) (*e)++;
  return *e;
}

/* Past the '>' of the tag that starts at p ('<'); NULL when it never ends. */
QUIB_FN const char *quib__html_tag_end(const char *p) {
  for (p++; *p && *p != '>'; p++)
    if (*p == '=') {
      const char *v, *e;
      p = quib__html_value(p, &v, &e);
      if (!p) return NULL;
      p--;
    }
  return *p ? p + 1 : NULL;
}

/* A start tag: '<' and a letter. */
QUIB_FN int quib__html_starts_tag(const char *p) { return p[0] == '<' && ((p[1] | 32) >= 'a' && (p[1] | 32) <= 'z'); }

/* Where markup holds the element whose id attribute is `id`: the offset of
 * its '<', or -1. Attributes are read as quib__html_tag_end reads them, so
 * an id inside another attribute's value is none; text outside tags is not
 * read, and a tag cut off by the end of the markup is no element. */
QUIB_FN long quib__html_find_id(const char *h, QuibText id) {
  const char *tag = NULL;
  for (const char *p = h; p && *p; p++) {
    if (!tag) {
      if (quib__html_starts_tag(p)) tag = p;
      continue;
    }
    if (*p == '>') {
      tag = NULL;
      continue;
    }
    if (*p != '=') continue;
    const char *n = p; /* just past the attribute's name */
    while (n > tag && quib__html_space(n[-1])) n--;
    const int is_id = n - tag >= 3 && quib__html_space(n[-3]) && (n[-2] | 32) == 'i' && (n[-1] | 32) == 'd';
    const char *v, *e, *after = quib__html_value(p, &v, &e);
    if (!after) return -1;
    if (is_id && (size_t)(e - v) == id.len && memcmp(v, id.ptr, id.len) == 0)
      return quib__html_tag_end(tag) ? (long)(tag - h) : -1;
    p = after - 1;
  }
  return -1;
}

/* The content of the element whose start tag begins at h + at, as offsets
 * [*from, *to): up to its matching end tag (elements of the same name inside
 * counted); to the end of the markup when it is never closed. As in a page,
 * "<x/>" opens x like "<x>" does. 0 (and no content) when the element holds
 * none that markup can show: a void element, or a start tag cut off. */
QUIB_FN int quib__html_content(const char *h, size_t at, size_t *from, size_t *to) {
  static const char *const voids[] = {"area", "base",  "br",     "col",   "embed", "hr",
                                      "img",  "input", "link",   "meta",  "source", "track", "wbr"};
  const char *name = h + at + 1;
  const size_t n = quib__html_name_len(name);
  const char *open_end = quib__html_tag_end(h + at);
  *from = *to = open_end ? (size_t)(open_end - h) : strlen(h);
  if (!open_end) return 0;
  for (size_t k = 0; k < sizeof voids / sizeof voids[0]; k++)
    if (strlen(voids[k]) == n && quib__html_same_name(voids[k], name, n)) return 0;
  int depth = 1;
  for (const char *p = open_end; *p;) {
    const int closing = p[0] == '<' && p[1] == '/';
    if (!closing && !quib__html_starts_tag(p)) {
      p++;
      continue;
    }
    const char *q = p + 1 + closing, *e = quib__html_tag_end(p);
    if (quib__html_name_len(q) == n && quib__html_same_name(q, name, n)) {
      if (closing && --depth == 0) {
        *to = (size_t)(p - h);
        return 1;
      }
      if (!closing) depth++;
    }
    if (!e) break;
    p = e;
  }
  *to = strlen(h);
  return 1;
}

QUIB_FN QuibPageElement *quib__page_find(QuibText id) {
  QuibPageModel *m = &quib__page;
  for (int32_t k = 0; k < m->nels; k++)
    if (strlen(m->els[k].id) == id.len && memcmp(m->els[k].id, id.ptr, id.len) == 0) return &m->els[k];
  return NULL;
}

QUIB_FN int quib__page_is_root(QuibText id) { return quib__text_same(id, quib_text("root")); }

/* Where the element `id` starts in the root's markup; -1 when it has none. */
QUIB_FN long quib__page_in_markup(QuibText id) {
  const QuibPageElement *root = quib__page_find(quib_text("root"));
  return root && root->html ? quib__html_find_id(root->html, id) : -1;
}

/* Whether the headless page has an element of this id. */
QUIB_FN int quib__page_has(QuibText id) {
  if (quib__page_is_root(id)) return 1;
  if (quib__page.screen_has && quib__page.screen_has(id)) return 1;
  return quib__page_in_markup(id) >= 0;
}

/* Puts markup in place of the content of element `id` in the root's
 * markup, when it is there and can hold content (a void element shows
 * none). */
QUIB_FN void quib__page_splice(QuibText id, QuibText markup) {
  const long at = quib__page_in_markup(id);
  if (at < 0) return;
  QuibPageElement *root = quib__page_find(quib_text("root"));
  size_t from, to;
  if (!quib__html_content(root->html, (size_t)at, &from, &to)) return;
  const size_t tail = strlen(root->html + to), n = from + markup.len + tail;
  char *p = (char *)quib__xrealloc(NULL, n + 1);
  quib__copy(p, root->html, from);
  quib__copy(p + from, markup.ptr, markup.len);
  memcpy(p + from + markup.len, root->html + to, tail + 1);
  quib__page_store(&root->html, quib_text_n(p, n));
  free(p);
}

QUIB_FN QuibPageJob *quib__page_job(QuibText name, int subscription, int create) {
  QuibPageModel *m = &quib__page;
  for (int32_t k = 0; k < m->njobs; k++)
    if (m->jobs[k].subscription == subscription && strlen(m->jobs[k].name) == name.len &&
        memcmp(m->jobs[k].name, name.ptr, name.len) == 0)
      return &m->jobs[k];
  if (!create) return NULL;
  if (m->njobs == m->capjobs) {
    m->capjobs = (int32_t)quib__grow((size_t)m->capjobs, (size_t)m->njobs + 1, sizeof(QuibPageJob));
    m->jobs = (QuibPageJob *)quib__xrealloc(m->jobs, (size_t)m->capjobs * sizeof(QuibPageJob));
  }
  QuibPageJob *j = &m->jobs[m->njobs++];
  memset(j, 0, sizeof *j);
  j->name = quib__strdup_n(name.ptr, name.len);
  j->subscription = subscription;
  return j;
}

QUIB_FN int quib_js_add_style(QuibText css) {
  if (quib__inert || css.len == 0) return 0;
  quib__page_append(&quib__page.styles, css);
  return 1;
}
QUIB_FN int quib_js_load_font(QuibText url) {
  if (quib__inert) return 0;
  quib__page_append(&quib__page.fonts, url);
  return 1;
}
QUIB_FN int quib_js_set_title(QuibText t) {
  if (quib__inert) return 0;
  quib__page_store(&quib__page.title, t);
  return 1;
}
/* An element's content is its markup or its text, whichever came last; an
 * id no element of the page has changes nothing and answers 0. */
QUIB_FN int quib_js_set_html(QuibText id, QuibText html) {
  if (quib__inert || !quib__page_has(id)) return 0;
  if (!quib__page_is_root(id)) quib__page_splice(id, html);
  QuibPageElement *e = quib__page_el(id);
  quib__page_store(&e->html, html);
  free(e->text);
  e->text = NULL;
  return 1;
}
QUIB_FN int quib_js_set_text(QuibText id, QuibText text) {
  if (quib__inert || !quib__page_has(id)) return 0;
  if (!quib__page_is_root(id)) {
    QuibArena a;
    quib_arena_init(&a, 64);
    quib__page_splice(id, quib_html_escape(&a, text));
    quib_arena_free(&a);
  }
  QuibPageElement *e = quib__page_el(id);
  quib__page_store(&e->text, text);
  free(e->html);
  e->html = NULL;
  return 1;
}
QUIB_FN void quib__page_opacity(QuibText id, double v) {
  if (!quib__inert) quib__page_el(id)->opacity = v;
}
/* The graph's model keeps a bound list natively (quib_rx_ui_list). */
QUIB_FN void quib__page_list(QuibText id, QuibText prefix, const QuibText *items, size_t n) {
  (void)id, (void)prefix, (void)items, (void)n;
}
QUIB_FN int quib_js_route_go(QuibText r) {
  if (quib__inert) return 0;
  quib__page_store(&quib__page.route, r);
  return 1;
}
QUIB_FN int quib_js_on_click(QuibText id, QuibText export_name) {
  (void)id;
  (void)export_name;
  return 0;
}
/* No page, no input: an input's value is empty. */
QUIB_FN QuibText quib_js_get_value(QuibArena *a, QuibText id) {
  (void)a;
  (void)id;
  return quib_text("");
}
QUIB_FN QuibText quib_js_fetch(QuibArena *a, QuibText url) {
  (void)a;
  (void)url;
  return quib_text("");
}
/* A native build records the job and never completes it: status 0, not
 * ready, empty body. */
QUIB_FN int quib_js_fetch_start(QuibText job, QuibText method, QuibText url, QuibText body) {
  if (quib__inert) return 0;
  QuibPageJob *j = quib__page_job(job, 0, 1);
  quib__page_store(&j->method, method);
  quib__page_store(&j->url, url);
  quib__page_store(&j->body, body);
  j->status = 0;
  j->ready = 0;
  return 1;
}
QUIB_FN QuibText quib_js_fetch_body(QuibArena *a, QuibText job) {
  QuibPageJob *j = quib__page_job(job, 0, 0);
  return j && j->response ? quib__text_copy(a, j->response, strlen(j->response)) : quib_text("");
}
QUIB_FN double quib_js_fetch_status(QuibText job) {
  QuibPageJob *j = quib__page_job(job, 0, 0);
  return j ? j->status : 0.0;
}
QUIB_FN int quib_js_fetch_ready(QuibText job) {
  QuibPageJob *j = quib__page_job(job, 0, 0);
  return j ? j->ready : 0;
}
QUIB_FN void quib_js_subscribe_start(QuibText feed, QuibText url) {
  if (quib__inert) return;
  QuibPageJob *j = quib__page_job(feed, 1, 1);
  quib__page_store(&j->method, quib_text("GET"));
  quib__page_store(&j->url, url);
}
QUIB_FN QuibText quib_js_subscribe_body(QuibArena *a, QuibText feed) {
  QuibPageJob *j = quib__page_job(feed, 1, 0);
  return j && j->response ? quib__text_copy(a, j->response, strlen(j->response)) : quib_text("");
}
/* Native builds run timelines synchronously (quib_rx_timeline_run_sync). */
QUIB_FN void quib_js_timeline_start(QuibText id, double ms) {
  (void)id;
  (void)ms;
}

/* Reads of the headless model for tests: NULL for what was never set. */
QUIB_FN const char *quib_page_title(void) { return quib__page.title; }
QUIB_FN const char *quib_page_styles(void) { return quib__page.styles; }
QUIB_FN const char *quib_page_fonts(void) { return quib__page.fonts; }
QUIB_FN const char *quib_page_route(void) { return quib__page.route; }
QUIB_FN const QuibPageElement *quib_page_element(const char *id) {
  for (int32_t k = 0; id && k < quib__page.nels; k++)
    if (strcmp(quib__page.els[k].id, id) == 0) return &quib__page.els[k];
  return NULL;
}
QUIB_FN const QuibPageJob *quib_page_job(const char *name, int subscription) {
  return name ? quib__page_job(quib_text(name), subscription, 0) : NULL;
}
#endif

#ifdef QUIB_BROWSER
/* A browser build mirrors the graph's page model onto the page (quib_rx_tools.h). */
QUIB_DATA int (*quib__rx_page_text)(QuibText id, QuibText text) = quib_js_set_text;
QUIB_DATA void (*quib__rx_page_opacity)(QuibText id, double v) = quib__page_opacity;
QUIB_DATA void (*quib__rx_page_list)(QuibText id, QuibText prefix, const QuibText *items, size_t n) = quib__page_list;
#endif

#endif /* QUIB_PAGE_H */
