/* quib_http_admit.h — who runs when: requests' memory held to one budget
 * (what they hold is charged, a route's usual size reserved before its
 * handler, waits in a bounded line, then 503), and the run lock, whose wait
 * ends in 503 while workers are scarce. Read by quib_http.h.
 */
#include "quib_http.h" /* ahead of the guard: alone, this header is read where quib_http.h reads it */

#ifndef QUIB_HTTP_ADMIT_H
#define QUIB_HTTP_ADMIT_H

#ifdef QUIB__HTTP_LIVE

/* Requests' memory. A handler that needs no run lock runs on every worker
 * at once: 256 requests each building a long text, or reading a long
 * result, would hold 256 times that. So every such request is charged for
 * what it holds beyond its arena's first block (each further block, a big
 * text's room as it grows, a query's rows as they are read; quib_rt.h's
 * quib__hook_mem), against the server's budget (mem_budget, set from
 * QUIB_HTTP_MEMORY). A request that would take the budget past its end
 * waits for room. /ping and its like never reach it.
 *
 * Waiting is fair by route: the next turn goes to the waiter whose route
 * holds least of the budget (a route flooded with requests holds most, so
 * it gets the last turns), a running request's growth before another's
 * start. A handler cannot be stopped halfway, so to be sure of progress
 * one running request (the oldest of those waiting to grow) may take more
 * than the budget leaves, until it ends: what requests hold of the budget
 * stays within it plus what that one request holds.
 *
 * Each route learns what its requests held (the most, fading by half in
 * QUIB__HTTP_FADE_MS): a request of a route that held 64 KiB or more lately
 * reserves that before its handler runs, so a report's requests wait before
 * they begin, not midway. That wait is the line: beyond
 * QUIB_HTTP_MEMORY_LINE waiters in all or QUIB_HTTP_MEMORY_LINE_ROUTE of
 * one route, or after QUIB__HTTP_MEMORY_WAIT_MS, or 100 ms while workers
 * are scarce, the request is answered 503 with Retry-After, its handler not
 * run. What a request holds goes back when its handler ends (its long reply
 * is then sent from the store). */
#define QUIB__HTTP_RESERVE_MIN ((int64_t)64 << 10)

QUIB_FN Quib__HttpRoute *quib__http_route_find(QuibHttpServer *s, const char *route) {
  int n = __atomic_load_n(&s->nroutes, __ATOMIC_ACQUIRE);
  for (int i = 0; i < n; i++)
    if (s->routes[i].route == route) return &s->routes[i];
  return NULL;
}

/* The route's entry, made at its first request; NULL once QUIB__HTTP_ROUTES
 * are known (the others reserve nothing). */
QUIB_FN Quib__HttpRoute *quib__http_route_of(QuibHttpServer *s, const char *route) {
  Quib__HttpRoute *r = quib__http_route_find(s, route);
  if (r) return r;
  pthread_mutex_lock(&s->mem_mu);
  r = quib__http_route_find(s, route);
  if (!r && s->nroutes < QUIB__HTTP_ROUTES) {
    r = &s->routes[s->nroutes];
    r->route = route;
    __atomic_store_n(&s->nroutes, s->nroutes + 1, __ATOMIC_RELEASE);
  }
  pthread_mutex_unlock(&s->mem_mu);
  return r;
}

/* The budget: QUIB_HTTP_MEMORY's bytes ("64M", "1G", "300000000"), else a
 * sixteenth of the machine's memory within QUIB_HTTP_MEMORY_MIN and _MAX. */
QUIB_FN int64_t quib__http_memory_budget(void) {
  const char *v = getenv("QUIB_HTTP_MEMORY");
  if (v && *v) {
    char *end = NULL;
    double n = strtod(v, &end);
    double unit = 1;
    if (end && (*end == 'k' || *end == 'K')) unit = 1024.0, end++;
    else if (end && (*end == 'm' || *end == 'M')) unit = 1048576.0, end++;
    else if (end && (*end == 'g' || *end == 'G')) unit = 1073741824.0, end++;
    if (end && *end == 0 && n * unit >= 1048576.0 && n * unit < 9e18) return (int64_t)(n * unit);
  }
  long pages = sysconf(_SC_PHYS_PAGES), size = sysconf(_SC_PAGESIZE);
  int64_t m = pages > 0 && size > 0 ? (int64_t)pages * size / 16 : 0;
  return m < QUIB_HTTP_MEMORY_MIN ? QUIB_HTTP_MEMORY_MIN : m > QUIB_HTTP_MEMORY_MAX ? QUIB_HTTP_MEMORY_MAX : m;
}

/* What the route's requests held lately, faded to now. */
QUIB_FN int64_t quib__http_learnt(const Quib__HttpRoute *r, int64_t now) {
  int64_t halves = (now - r->learnt_ms) / QUIB__HTTP_FADE_MS;
  return halves >= 62 ? 0 : halves > 0 ? r->learnt >> halves : r->learnt;
}

/* Is w the waiter whose turn is next? The route holding least goes first,
 * then a growth, then the longest waiting. */
QUIB_FN int quib__http_mem_before(const Quib__HttpWait *x, const Quib__HttpWait *w) {
  int64_t hx = x->route ? x->route->held : 0, hw = w->route ? w->route->held : 0;
  if (hx != hw) return hx < hw;
  if (x->growth != w->growth) return x->growth;
  return x->seq < w->seq;
}
QUIB_FN int quib__http_mem_first(const QuibHttpServer *s, const Quib__HttpWait *w) {
  for (const Quib__HttpWait *x = s->mem_line; x; x = x->next)
    if (x != w && !x->unknown && quib__http_mem_before(x, w)) return 0;
  return 1;
}
/* ... and is it the oldest running request waiting to grow? */
QUIB_FN int quib__http_mem_oldest(const QuibHttpServer *s, const Quib__HttpWait *w) {
  for (const Quib__HttpWait *x = s->mem_line; x; x = x->next)
    if (x != w && x->growth && x->c->cpu && x->c->mem_ticket < w->c->mem_ticket) return 0;
  return 1;
}

/* Charged requests build and copy long values: cpu_slots of them run at
 * once (half the cores, two at least), so that the
 * small routes keep a core; the others wait in the same line, in the same
 * order. Is there a turn for c (or does it hold one)? */
QUIB_FN int quib__http_cpu_free(const QuibHttpServer *s, const struct Quib__HttpCtx *c) {
  return c->cpu || s->cpu_used < s->cpu_slots;
}

/* The number of those turns. */
QUIB_FN int quib__http_cpu_slots(void) {
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 4 ? (int)n / 2 : 2;
}

/* Under mem_mu: room came back, or the line moved. Only those who may go
 * now are woken: the first by turn, the oldest running request waiting to
 * grow (it may pass a full budget) and those whose route is learnt now;
 * a flood's line of a hundred woken at every change would take the cores
 * from everyone else. */
QUIB_FN void quib__http_mem_wake(QuibHttpServer *s) {
  Quib__HttpWait *first = NULL, *oldest = NULL;
  for (Quib__HttpWait *x = s->mem_line; x; x = x->next) {
    if (x->unknown) {
      if (!x->route->trying || x->route->known) pthread_cond_signal(&x->turn);
      continue;
    }
    if (!first || quib__http_mem_before(x, first)) first = x;
    if (x->growth && x->c->cpu && (!oldest || x->c->mem_ticket < oldest->c->mem_ticket)) oldest = x;
  }
  if (first) pthread_cond_signal(&first->turn);
  if (oldest && oldest != first && !s->mem_over) pthread_cond_signal(&oldest->turn);
}

/* Does n fit in what is left of the budget? One request larger than all
 * of it runs when nothing else holds any. */
QUIB_FN int quib__http_mem_fits(const QuibHttpServer *s, int64_t n) {
  return s->mem_held + n <= s->mem_budget || s->mem_held == 0;
}

/* Under mem_mu: the request holds n more bytes of the budget. */
QUIB_FN void quib__http_mem_add(QuibHttpServer *s, struct Quib__HttpCtx *c, int64_t n) {
  Quib__HttpRoute *r = c->learnt;
  if (!c->mem_ticket) {
    c->mem_ticket = ++s->mem_seq;
    if (r) r->running++;
  }
  if (!c->cpu) {
    c->cpu = 1;
    s->cpu_used++;
    if (!quib__http_usual) quib__http_slice(1);
  }
  c->mem_taken += n;
  s->mem_held += n;
  if (r) r->held += n;
}

/* Under mem_mu: waits for n bytes of the budget for c, before its handler
 * (growth 0: 0 when it is turned away, its place in line or its time being
 * up) or as its handler grows (never turned away: it cannot stop halfway). */
QUIB_FN int quib__http_mem_wait(QuibHttpServer *s, struct Quib__HttpCtx *c, int64_t n, int growth) {
  Quib__HttpRoute *r = c->learnt;
  int unknown = n < 0; /* before the handler of a route being learnt: until it is */
  if (unknown ? !r->trying || r->known
              : c == s->mem_over || (!s->mem_line && quib__http_mem_fits(s, n) && quib__http_cpu_free(s, c))) {
    if (!unknown) quib__http_mem_add(s, c, n);
    return 1;
  }
  /* (those waiting for their route's first request are held back by time
   * only, QUIB__HTTP_LEARN_WAIT_MS: a route never seen may well have many
   * clients at once) */
  int lined = !growth && !unknown;
  if (lined && (s->mem_lined >= QUIB_HTTP_MEMORY_LINE || (r && r->waiting >= QUIB_HTTP_MEMORY_LINE_ROUTE)))
    return 0;
  Quib__HttpWait w = {s->mem_line, c, r, n, ++s->mem_seq, growth, unknown, PTHREAD_COND_INITIALIZER};
  s->mem_line = &w;
  if (lined) {
    s->mem_lined++;
    if (r) r->waiting++;
  }
  int64_t began = quib__http_ms();
  int took = 1;
  for (;;) {
    if (unknown ? !r->trying || r->known
                : quib__http_mem_first(s, &w) && quib__http_mem_fits(s, n) && quib__http_cpu_free(s, c))
      break;
    if (growth && c->cpu && !s->mem_over && quib__http_mem_oldest(s, &w)) {
      s->mem_over = c;
      break;
    }
    if (!growth) {
      int64_t waited = quib__http_ms() - began;
      int pressed = s->guard && __atomic_load_n(&s->guard->pressed, __ATOMIC_ACQUIRE);
      if (waited > QUIB__HTTP_MEMORY_WAIT_MS || (waited > QUIB__HTTP_LOCK_WAIT_MS && pressed)) {
        took = 0;
        break;
      }
      if (unknown && waited > QUIB__HTTP_LEARN_WAIT_MS) break;
    }
    struct timespec until;
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_nsec += QUIB__HTTP_WATCH_MS * 1000000L;
    if (until.tv_nsec >= 1000000000L) until.tv_sec++, until.tv_nsec -= 1000000000L;
    pthread_cond_timedwait(&w.turn, &s->mem_mu, &until);
  }
  for (Quib__HttpWait **at = &s->mem_line; *at; at = &(*at)->next)
    if (*at == &w) {
      *at = w.next;
      break;
    }
  if (lined) {
    s->mem_lined--;
    if (r) r->waiting--;
  }
  if (took && !unknown) quib__http_mem_add(s, c, n);
  pthread_cond_destroy(&w.turn);
  /* the next in line may fit too, or be first now */
  if (s->mem_line) quib__http_mem_wake(s);
  return took;
}

/* Under mem_mu: n bytes of c go back; waiters look again. */
QUIB_FN void quib__http_mem_sub(QuibHttpServer *s, struct Quib__HttpCtx *c, int64_t n) {
  if (n <= 0) return;
  c->mem_taken -= n;
  s->mem_held -= n;
  if (c->learnt) c->learnt->held -= n;
  if (s->mem_line) quib__http_mem_wake(s);
}

/* quib__hook_mem: the request on this thread holds n more bytes (give 0)
 * or fewer (give 1) in its arena's blocks beyond the first (a, or NULL:
 * its query's rows). Requests holding the run lock run alone and are not
 * charged; nor is anything after the handler ended. */
QUIB_FN int quib__http_mem_hook(const QuibArena *a, size_t n, int give) {
  struct Quib__HttpCtx *c = (struct Quib__HttpCtx *)quib__db_owner;
  if (!c || !c->server || c->holds_run || c->mem_done || (a && a != c->arena)) return 0;
  QuibHttpServer *s = c->server;
  pthread_mutex_lock(&s->mem_mu);
  if (give) {
    c->mem_used -= (int64_t)n;
    int64_t keep = c->mem_used > c->mem_reserved ? c->mem_used : c->mem_reserved;
    quib__http_mem_sub(s, c, c->mem_taken - keep);
  } else {
    c->mem_used += (int64_t)n;
    if (c->mem_used > c->mem_peak) c->mem_peak = c->mem_used;
    if (c->mem_used > c->mem_taken) (void)quib__http_mem_wait(s, c, c->mem_used - c->mem_taken, 1);
  }
  pthread_mutex_unlock(&s->mem_mu);
  return 1;
}
QUIB_DATA int (*quib__hook_mem)(const QuibArena *a, size_t n, int give) = quib__http_mem_hook;

#if defined(QUIB_HAVE_SQLITE)
/* A statement found SQLite's heap full however long it waited: the request
 * is answered 503, to come back. */
QUIB_FN void quib__http_db_full(void) { quib__http_overloaded = 1; }
QUIB_DATA void (*quib__db_hook_full)(void) = quib__http_db_full;
#endif

/* The handler ended: its route learns what it held, all it held of the
 * budget goes back but its long reply's bytes (they go out after it, to a
 * client that may read slowly, and are held meanwhile: given back by
 * quib__http_mem_sent, or at once by quib__http_late_share when they are
 * another's too), and the pass past a full budget goes. */
/* Under mem_mu: c's route learns what c held at its most. */
QUIB_FN void quib__http_learn(QuibHttpServer *s, struct Quib__HttpCtx *c) {
  Quib__HttpRoute *r = c->learnt;
  if (r && !c->turned_away) {
    int64_t now = quib__http_ms();
    if (c->mem_peak >= quib__http_learnt(r, now)) {
      r->learnt_ms = now;
      __atomic_store_n(&r->learnt, c->mem_peak, __ATOMIC_RELAXED);
    }
    __atomic_store_n(&r->known, 1, __ATOMIC_RELEASE);
  }
  if (c->trying) r->trying = c->trying = 0;
  if (s->mem_line) quib__http_mem_wake(s); /* those waiting to learn it go on */
}

/* The request became a stream (events, chunks): it lasts as long as its
 * client listens, so its route's size is what it held until now, and the
 * route's other requests, waiting for it to be learnt, go on at once. */
QUIB_FN void quib__http_taught(struct Quib__HttpCtx *c) {
  if (!c->trying || !c->server) return;
  pthread_mutex_lock(&c->server->mem_mu);
  quib__http_learn(c->server, c);
  pthread_mutex_unlock(&c->server->mem_mu);
}
QUIB_DATA void (*quib__http_hook_streaming)(struct Quib__HttpCtx *c) = quib__http_taught;

QUIB_FN void quib__http_mem_end(struct Quib__HttpCtx *c) {
  QuibHttpServer *s = c->server;
  if (!s || c->mem_done) return;
  c->mem_done = 1;
  Quib__HttpRoute *r = c->learnt;
  /* did it run long? (a stream lasts while its client listens, and says
   * nothing of that) */
  if (r && c->run_ns && !c->streaming && !c->turned_away) {
    int slow = quib__http_ns() - c->run_ns >= QUIB__HTTP_LONG_NS;
    if (__atomic_load_n(&r->slow, __ATOMIC_RELAXED) != slow) __atomic_store_n(&r->slow, slow, __ATOMIC_RELAXED);
  }
  if (quib__http_usual) quib__http_slice(0);
  /* a small request of a known route: nothing to give back or learn, no
   * lock taken (every request comes here) */
  if (!c->mem_ticket && !c->trying && !c->mem_peak && !c->cpu && (!r || __atomic_load_n(&r->known, __ATOMIC_ACQUIRE)))
    return;
  pthread_mutex_lock(&s->mem_mu);
  quib__http_learn(s, c);
  int64_t late = (int64_t)c->late_body.len;
  c->mem_late = late < c->mem_taken ? late : c->mem_taken;
  quib__http_mem_sub(s, c, c->mem_taken - c->mem_late);
  if (c->mem_ticket && r) r->running--;
  if (c->cpu) {
    c->cpu = 0;
    s->cpu_used--;
  }
  if (s->mem_over == c) s->mem_over = NULL;
  if (s->mem_line) quib__http_mem_wake(s);
  pthread_mutex_unlock(&s->mem_mu);
}

/* The request's long reply went out (or its client went): its bytes go back. */
QUIB_FN void quib__http_mem_sent(struct Quib__HttpCtx *c) {
  if (!c->mem_late) return;
  pthread_mutex_lock(&c->server->mem_mu);
  quib__http_mem_sub(c->server, c, c->mem_late);
  c->mem_late = 0;
  pthread_mutex_unlock(&c->server->mem_mu);
}

/* The long reply's bytes go to the store, to be sent from there: when
 * another holder has the same bytes already (the same report, a read
 * shared by every request), they take no memory of this request's, and its
 * charge for them goes back at once. */
QUIB_FN Quib__HttpShared *quib__http_late_share(struct Quib__HttpCtx *c, Quib__HttpStore *st) {
  Quib__HttpShared *e = quib__http_share(st, c->late_body.ptr, c->late_body.len);
  if (st && c->mem_late) {
    QUIB__STORE_LOCK(st);
    int others = e->refs > 1;
    QUIB__STORE_UNLOCK(st);
    if (others) quib__http_mem_sent(c);
  }
  return e;
}

/* The request's handler goes on (its time in line was not its own): at the
 * usual slice when its route's last request ran long (that first request
 * may have ended while it waited). */
QUIB_FN void quib__http_run_begins(struct Quib__HttpCtx *c) {
  if (__atomic_load_n(&c->learnt->slow, __ATOMIC_RELAXED) && !quib__http_usual) quib__http_slice(1);
  c->run_ns = quib__http_ns();
}

/* The dispatcher names the route of a handler that runs without the run
 * lock before it runs: a route whose requests held 64 KiB or more lately
 * reserves that much here, waiting in line for it, or is turned away
 * (answered 503, its handler not run). */
QUIB_FN void quib_http_route(QuibHttpRequest *r, const char *route) {
  struct Quib__HttpCtx *c = quib__http_ctx(r);
  if (!c || !c->server) return;
  QuibHttpServer *s = c->server;
  c->route = route;
  c->learnt = quib__http_route_of(s, route);
  if (!c->learnt) return;
  /* a known small route's requests reserve nothing: no lock taken (its
   * learnt size only fades until a request of it ends) */
  if (__atomic_load_n(&c->learnt->known, __ATOMIC_ACQUIRE) &&
      __atomic_load_n(&c->learnt->learnt, __ATOMIC_RELAXED) < QUIB__HTTP_RESERVE_MIN) {
    quib__http_run_begins(c);
    return;
  }
  pthread_mutex_lock(&s->mem_mu);
  Quib__HttpRoute *lr = c->learnt;
  int took = 1;
  /* a new route: one request runs to learn its size, the others wait for
   * that in the line (a flood of a route never seen would otherwise all
   * run before any could be held back) */
  if (!lr->known && !lr->trying) lr->trying = c->trying = 1;
  else if (!lr->known) took = quib__http_mem_wait(s, c, -1, 0);
  int64_t want = quib__http_learnt(lr, quib__http_ms());
  if (took && !c->trying) took = want < QUIB__HTTP_RESERVE_MIN || quib__http_mem_wait(s, c, want, 0);
  if (took && !c->trying && want >= QUIB__HTTP_RESERVE_MIN) c->mem_reserved = want;
  pthread_mutex_unlock(&s->mem_mu);
  quib__http_run_begins(c);
  if (!took) {
    c->turned_away = 1;
    (void)quib__http_answer_busy(c, NULL, "server is busy");
  }
}

/* Takes the run lock; 0 when the request waited past QUIB__HTTP_LOCK_WAIT_MS
 * for it while workers were scarce. Every worker may be waiting here behind
 * a slow handler (clients asking for a long value again and again): those
 * that waited so long are answered 503, so that workers come free for
 * everyone else, the routes that need no lock first. */
QUIB_FN int quib__http_lock_in_time(struct Quib__HttpCtx *c) {
  pthread_mutex_t *mu = (pthread_mutex_t *)c->run_lock;
  struct Quib__HttpGuard *g = c->server ? c->server->guard : NULL;
  if (!g) return pthread_mutex_lock(mu) == 0;
  int64_t began = quib__http_ms();
  for (;;) {
    struct timespec until;
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_nsec += QUIB__HTTP_WATCH_MS * 1000000L;
    if (until.tv_nsec >= 1000000000L) until.tv_sec++, until.tv_nsec -= 1000000000L;
    if (pthread_mutex_timedlock(mu, &until) == 0) return 1;
    if (quib__http_ms() - began > QUIB__HTTP_LOCK_WAIT_MS && __atomic_load_n(&g->pressed, __ATOMIC_ACQUIRE)) return 0;
  }
}

#else /* no server in this build */

QUIB_FN void quib_http_route(QuibHttpRequest *r, const char *route) { (void)r, (void)route; }

#endif

/* Did quib_http_hold turn the request away (answered 503, its lock not
 * taken)? Then its handler does not run. */
QUIB_FN int quib_http_turned_away(QuibHttpRequest *r) {
  struct Quib__HttpCtx *c = quib__http_ctx(r);
  return c && c->turned_away;
}

/* Takes the server's lock for the rest of the request (the dispatcher
 * calls this before a handler that touches process-wide state); the
 * request's end gives it back. Only now do the cells of one user or visitor
 * take this request's values. */
QUIB_FN void quib_http_hold(QuibHttpRequest *r) {
#ifdef QUIB__HTTP_LIVE
  struct Quib__HttpCtx *c = quib__http_ctx(r);
  if (!c || !c->run_lock || c->holds_run || c->turned_away) return;
  if (!quib__http_lock_in_time(c)) {
    c->turned_away = 1;
    (void)quib__http_answer_busy(c, NULL, "server is busy");
    return;
  }
  c->holds_run = 1;
  quib__http_rx_arena(c, 1);
  if (quib__http_hook_apart_held) quib__http_hook_apart_held(c->arena, r);
#else
  (void)r;
#endif
}

#endif /* QUIB_HTTP_ADMIT_H */
