/* quib_http_admit.h — who runs when: big requests holding one of the
 * server's few places, the routes the server learns to be big or small, and
 * the run lock, whose wait ends in 503 while workers are scarce. Read by
 * quib_http.h.
 */
#include "quib_http.h" /* ahead of the guard: alone, this header is read where quib_http.h reads it */

#ifndef QUIB_HTTP_ADMIT_H
#define QUIB_HTTP_ADMIT_H

#ifdef QUIB__HTTP_LIVE

/* Big requests. A handler that needs no run lock runs on every worker at
 * once: 256 requests each reading a long result from the database and
 * making their copies of it would take 256 times those copies. So a request
 * that will hold 1 MiB or more at once (its arena, a query's rows) holds one
 * of QUIB_HTTP_BIG_PLACES places meanwhile. The server learns this per
 * route: a route whose requests grew that big, or of which no request has
 * ended yet, takes its place before the handler runs (and is answered 503
 * like a request waiting for the run lock when workers are scarce); a route
 * known to stay small runs freely, and one of its requests that grows big
 * after all waits for a place then. The place goes back when the handler
 * ends; its long reply is sent after that, held once in the store. */
QUIB_FN Quib__HttpRoute *quib__http_route_find(QuibHttpServer *s, const char *route) {
  int n = __atomic_load_n(&s->nroutes, __ATOMIC_ACQUIRE);
  for (int i = 0; i < n; i++)
    if (s->routes[i].route == route) return &s->routes[i];
  return NULL;
}

/* The route's entry, made at its first request; NULL once QUIB__HTTP_ROUTES
 * are known (the others run freely). */
QUIB_FN Quib__HttpRoute *quib__http_route_of(QuibHttpServer *s, const char *route) {
  Quib__HttpRoute *r = quib__http_route_find(s, route);
  if (r) return r;
  pthread_mutex_lock(&s->big_mu);
  r = quib__http_route_find(s, route);
  if (!r && s->nroutes < QUIB__HTTP_ROUTES) {
    r = &s->routes[s->nroutes];
    r->route = route;
    __atomic_store_n(&s->nroutes, s->nroutes + 1, __ATOMIC_RELEASE);
  }
  pthread_mutex_unlock(&s->big_mu);
  return r;
}

/* Waits for a big place: may_refuse gives up once the request waited
 * QUIB__HTTP_LOCK_WAIT_MS while workers are scarce, or QUIB__HTTP_BIG_QUEUE_MS
 * in any case (a flood's clients may be gone by then; those left behind
 * would hold the next client up for long), else it gives up after
 * QUIB__HTTP_BIG_WAIT_MS (a place held that long is a handler that is slow
 * for other reasons: the request goes on without one). 1 when taken, 2
 * when route (the request's, when it waits before its handler) turned out
 * to stay small meanwhile, 0 else. */
QUIB_FN int quib__http_big_take(struct Quib__HttpCtx *c, int may_refuse, const Quib__HttpRoute *route) {
  QuibHttpServer *s = c->server;
  int64_t began = quib__http_ms();
  pthread_mutex_lock(&s->big_mu);
  while (s->big_used >= QUIB_HTTP_BIG_PLACES) {
    if (route && __atomic_load_n(&route->state, __ATOMIC_ACQUIRE) == QUIB__ROUTE_SMALL) {
      pthread_mutex_unlock(&s->big_mu);
      return 2;
    }
    int64_t waited = quib__http_ms() - began;
    int pressed = s->guard && __atomic_load_n(&s->guard->pressed, __ATOMIC_ACQUIRE);
    int refuse = (waited > QUIB__HTTP_LOCK_WAIT_MS && pressed) || waited > QUIB__HTTP_BIG_QUEUE_MS;
    if (may_refuse ? refuse : waited > QUIB__HTTP_BIG_WAIT_MS) {
      pthread_mutex_unlock(&s->big_mu);
      return 0;
    }
    struct timespec until;
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_nsec += QUIB__HTTP_WATCH_MS * 1000000L;
    if (until.tv_nsec >= 1000000000L) until.tv_sec++, until.tv_nsec -= 1000000000L;
    pthread_cond_timedwait(&s->big_freed, &s->big_mu, &until);
  }
  s->big_used++;
  pthread_mutex_unlock(&s->big_mu);
  return 1;
}

/* The handler ended: what its route is learns from it, its place goes back. */
QUIB_FN void quib__http_big_give(struct Quib__HttpCtx *c) {
  Quib__HttpRoute *r = c->route && !c->turned_away ? quib__http_route_find(c->server, c->route) : NULL;
  int was_new = QUIB__ROUTE_NEW;
  if (r && c->grew) __atomic_store_n(&r->state, QUIB__ROUTE_BIG, __ATOMIC_RELEASE);
  else if (r && __atomic_load_n(&r->state, __ATOMIC_ACQUIRE) == QUIB__ROUTE_NEW &&
           /* a request that grew meanwhile has its say */
           __atomic_compare_exchange_n(&r->state, &was_new, QUIB__ROUTE_SMALL, 0, __ATOMIC_ACQ_REL,
                                       __ATOMIC_ACQUIRE)) {
    /* those waiting to try the route go on without a place */
    pthread_mutex_lock(&c->server->big_mu);
    pthread_cond_broadcast(&c->server->big_freed);
    pthread_mutex_unlock(&c->server->big_mu);
  }
  if (r && c->trying) __atomic_sub_fetch(&r->trying, 1, __ATOMIC_ACQ_REL);
  c->trying = 0;
  if (c->big != 1) return;
  c->big = 0;
  pthread_mutex_lock(&c->server->big_mu);
  c->server->big_used--;
  pthread_cond_signal(&c->server->big_freed);
  pthread_mutex_unlock(&c->server->big_mu);
}

/* The request on this thread is about to hold 1 MiB or more at once (an
 * arena's block, quib_rt.h): it takes a place, waiting for one. A request
 * holding the run lock (event streams do) runs alone anyway. */
QUIB_FN void quib__http_big_hook(void) {
  struct Quib__HttpCtx *c = (struct Quib__HttpCtx *)quib__db_owner;
  if (!c || !c->server || c->holds_run) return;
  c->grew = 1;
  if (!c->big) c->big = quib__http_big_take(c, 0, NULL) ? 1 : 2;
}
QUIB_DATA void (*quib__hook_big)(void) = quib__http_big_hook;

/* The dispatcher names the route of a handler that runs without the run
 * lock before it runs: a route known to grow big, or a new one while one of
 * its requests is already trying it, waits for its place here, or is turned
 * away (answered 503, its handler not run). */
QUIB_FN void quib_http_route(QuibHttpRequest *r, const char *route) {
  struct Quib__HttpCtx *c = quib__http_ctx(r);
  if (!c || !c->server) return;
  c->route = route;
  Quib__HttpRoute *known = quib__http_route_of(c->server, route);
  int state = known ? __atomic_load_n(&known->state, __ATOMIC_ACQUIRE) : QUIB__ROUTE_SMALL;
  if (state == QUIB__ROUTE_SMALL) return;
  if (state == QUIB__ROUTE_NEW && __atomic_add_fetch(&known->trying, 1, __ATOMIC_ACQ_REL) == 1) {
    c->trying = 1;
    return;
  }
  if (state == QUIB__ROUTE_NEW) __atomic_sub_fetch(&known->trying, 1, __ATOMIC_ACQ_REL);
  int took = quib__http_big_take(c, 1, state == QUIB__ROUTE_NEW ? known : NULL);
  if (took) {
    c->big = took == 1;
  } else {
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
