/* quib_http_accept.h — httpAccept: the program takes requests one at a time.
 *
 * civetweb still reads every request on one of its worker threads. For a
 * listener the program pulls from, that thread runs no handler: it reads the
 * body, queues the request and waits until the program has answered it (a
 * whole reply, the end of a chunked reply, or httpClose), then returns, and
 * civetweb goes on with the connection. httpAccept, on the program's own
 * thread, blocks until a request is queued and takes the oldest; everything
 * it hands over is copied into the program's arena, so the request can still
 * be read after it was answered.
 *
 * Nothing is left waiting: a request the program lets go of unanswered (its
 * arena is released) is answered 503, and when the listener's arena goes (at
 * the latest when the program ends) the queued requests are answered 503
 * and civetweb stops. Built on quib_http.h, whose hooks it sets.
 */
#ifndef QUIB_HTTP_ACCEPT_H
#define QUIB_HTTP_ACCEPT_H

#include "quib_http.h"

/* Requests queued for httpAccept; one more is answered 503 "server is busy"
 * at once. A queued or taken request holds a worker (QUIB_HTTP_THREADS, 64)
 * until it is answered: half of them may wait, the rest serve requests the
 * program took (a long chunked reply holds its worker for its length). */
#ifndef QUIB_HTTP_ACCEPT_QUEUE
#define QUIB_HTTP_ACCEPT_QUEUE 32
#endif

#ifdef QUIB__HTTP_LIVE

enum { QUIB__PULL_QUEUED, QUIB__PULL_TAKEN, QUIB__PULL_ANSWERED, QUIB__PULL_REFUSED };

/* One request as its worker thread sees it; lives on that thread's stack
 * while the worker waits. */
typedef struct Quib__HttpPending {
  struct mg_connection *conn;
  struct Quib__HttpPull *pull;
  struct Quib__HttpCtx *ctx; /* once taken: the program's copy */
  QuibText path, body;        /* decoded path and body, in the worker's arena */
  int no_keep;                /* its connection closes after its answer */
  int state;
  pthread_cond_t wake; /* its state changed */
  struct Quib__HttpPending *next;
} Quib__HttpPending;

struct Quib__HttpPull {
  pthread_mutex_t lock;
  pthread_cond_t arrived;         /* a request was queued */
  pthread_cond_t refused;         /* a 503 was written */
  Quib__HttpPending *head, *tail; /* queued, oldest first */
  Quib__HttpPending *taken;       /* taken and not answered yet */
  size_t queued;
  int refusing; /* workers writing a 503: civetweb cuts writes once stopping */
  int closing;
};

/* civetweb's worker: queue the request, wait for its answer. */
QUIB_FN int quib__http_pull_request(struct mg_connection *conn) {
  QuibHttpServer *s = (QuibHttpServer *)mg_get_user_data(mg_get_context(conn));
  const struct mg_request_info *ri = mg_get_request_info(conn);
  if (!s || !s->pull || !ri) return 0;
  struct Quib__HttpPull *q = s->pull;
  Quib__HttpPending p;
  memset(&p, 0, sizeof p);
  p.conn = conn;
  p.pull = q;
  p.no_keep = quib__http_closing;
  /* The body is read here, not on the program's thread: a slow client
   * holds up its own worker only. */
  QuibArena read;
  quib_arena_init(&read, 4096);
  int body_read = 0;
  int refused_now = quib__http_admit(conn, &read, &p.path, &p.body, &body_read, 1);
  if (refused_now) {
    quib_arena_free(&read);
    return refused_now;
  }
  pthread_cond_init(&p.wake, NULL);
  const char *refusal = NULL;
  pthread_mutex_lock(&q->lock);
  if (q->closing || q->queued >= QUIB_HTTP_ACCEPT_QUEUE) {
    refusal = q->closing ? "server is stopping" : "server is busy";
    q->refusing++;
  } else {
    if (q->tail) q->tail->next = &p;
    else q->head = &p;
    q->tail = &p;
    q->queued++;
    pthread_cond_signal(&q->arrived);
    while (p.state == QUIB__PULL_QUEUED || p.state == QUIB__PULL_TAKEN) pthread_cond_wait(&p.wake, &q->lock);
    if (p.state == QUIB__PULL_REFUSED) refusal = "server is stopping"; /* counted by the stop */
  }
  pthread_mutex_unlock(&q->lock);
  pthread_cond_destroy(&p.wake);
  quib_arena_free(&read);
  if (!refusal) return 200;
  (void)quib__http_refusal(conn, 503, refusal);
  pthread_mutex_lock(&q->lock);
  q->refusing--;
  pthread_cond_signal(&q->refused);
  pthread_mutex_unlock(&q->lock);
  return 503;
}

/* The worker of c may go on: its request was answered (or closed). */
QUIB_FN void quib__http_pull_answered(struct Quib__HttpCtx *c) {
  Quib__HttpPending *p = c ? (Quib__HttpPending *)c->pull : NULL;
  if (!p) return;
  struct Quib__HttpPull *q = p->pull;
  c->pull = NULL;
  c->conn = NULL; /* civetweb's again once the worker returns */
  pthread_mutex_lock(&q->lock);
  for (Quib__HttpPending **at = &q->taken; *at; at = &(*at)->next)
    if (*at == p) {
      *at = p->next;
      break;
    }
  p->state = QUIB__PULL_ANSWERED;
  pthread_cond_signal(&p->wake);
  pthread_mutex_unlock(&q->lock);
}

/* httpClose of a taken request: one that got no reply gets 204, like a
 * handler that returns without one. */
QUIB_FN void quib__http_pull_closed(struct Quib__HttpCtx *c) {
  if (!c || !c->pull) return;
  QuibHttpRequest r = {quib_text(""), c};
  if (!c->replied) quib_http_reply(&r, 204, quib_text(""), quib_text(""));
  quib__http_pull_answered(c);
}

/* Arena cleanup of a taken request: released without an answer, it gets
 * 503 (an open stream is ended instead). */
QUIB_FN void quib__http_pull_release(void *obj) {
  struct Quib__HttpCtx *c = (struct Quib__HttpCtx *)obj;
  if (!c->pull) return;
  QuibHttpRequest r = {quib_text(""), c};
  if (c->streaming == 1) quib_http_chunk_end(&r);
  else if (!c->replied) quib_http_reply(&r, 503, quib_text("text/plain"), quib_text("not answered\n"));
  quib__http_pull_answered(c); /* a stream, or a reply cut short */
}

/* Arena cleanup of a listener: refuse what is queued, let go of what is
 * taken, stop civetweb (which waits for its workers). */
QUIB_FN void quib__http_pull_stop(void *server) {
  QuibHttpServer *s = (QuibHttpServer *)server;
  struct Quib__HttpPull *q = s->pull;
  if (!q) return;
  pthread_mutex_lock(&q->lock);
  q->closing = 1;
  for (Quib__HttpPending *p = q->head, *next; p; p = next) {
    next = p->next; /* p is gone once its worker runs */
    p->state = QUIB__PULL_REFUSED;
    q->refusing++;
    pthread_cond_signal(&p->wake);
  }
  q->head = q->tail = NULL;
  q->queued = 0;
  /* Taken requests still in a live arena (a request's own arena goes
   * before its listener's). */
  while (q->taken) {
    struct Quib__HttpCtx *c = q->taken->ctx;
    pthread_mutex_unlock(&q->lock);
    quib__http_pull_release(c);
    pthread_mutex_lock(&q->lock);
  }
  while (q->refusing) pthread_cond_wait(&q->refused, &q->lock);
  pthread_mutex_unlock(&q->lock);
  quib__http_stop(s);
  s->pull = NULL;
  pthread_cond_destroy(&q->refused);
  pthread_cond_destroy(&q->arrived);
  pthread_mutex_destroy(&q->lock);
  free(q);
}

QUIB_FN int quib__http_pull_start(QuibHttpServer *s) {
  struct Quib__HttpPull *q = (struct Quib__HttpPull *)quib__xrealloc(NULL, sizeof *q);
  memset(q, 0, sizeof *q);
  pthread_mutex_init(&q->lock, NULL);
  pthread_cond_init(&q->arrived, NULL);
  pthread_cond_init(&q->refused, NULL);
  s->pull = q;
  char ports[QUIB__HTTP_WHERE];
  if (quib__http_start(s, quib__http_pull_request, ports)) return 1;
  s->pull = NULL;
  pthread_cond_destroy(&q->refused);
  pthread_cond_destroy(&q->arrived);
  pthread_mutex_destroy(&q->lock);
  free(q);
  char msg[QUIB__HTTP_WHERE + 40];
  snprintf(msg, sizeof msg, "httpAccept cannot listen on %s", ports);
  quib__fatal(msg);
  return 0;
}

QUIB_FN QuibText quib__http_cstr_copy(QuibArena *a, const char *s, const char *absent) {
  if (!s) s = absent;
  return quib__text_copy(a, s, strlen(s));
}

/* The oldest queued request of the listener (waiting for one when none
 * is), with its own copy of what was read, in the program's arena. The
 * listener starts taking requests at the first call. */
QUIB_FN QuibHttpRequest *quib_http_accept(QuibArena *a, QuibHttpServer *s) {
  if (quib__inert || !a || !s) return NULL;
  if (!s->pull && !quib__http_pull_start(s)) return NULL;
  struct Quib__HttpPull *q = s->pull;
  struct Quib__HttpCtx *c = (struct Quib__HttpCtx *)quib_arena_alloc(a, sizeof *c, sizeof(void *));
  memset(c, 0, sizeof *c);
  pthread_mutex_lock(&q->lock);
  while (!q->head) pthread_cond_wait(&q->arrived, &q->lock);
  Quib__HttpPending *p = q->head;
  q->head = p->next;
  if (!q->head) q->tail = NULL;
  q->queued--;
  p->state = QUIB__PULL_TAKEN;
  p->ctx = c;
  p->next = q->taken;
  q->taken = p;
  pthread_mutex_unlock(&q->lock);

  /* The worker waits until this request is answered: its connection and
   * what it read stay put meanwhile. */
  const struct mg_request_info *ri = mg_get_request_info(p->conn);
  c->conn = p->conn;
  c->no_keep = p->no_keep;
  c->arena = a;
  c->pull = p;
  c->method = quib__http_cstr_copy(a, ri->request_method, "");
  c->path = quib__text_copy(a, p->path.ptr, p->path.len);
  c->query = quib__http_cstr_copy(a, ri->query_string, "");
  c->remote = quib__http_cstr_copy(a, ri->remote_addr, "");
  for (int i = 0; i < ri->num_headers && c->nh < QUIB_HTTP_MAX_HEADERS; i++, c->nh++) {
    c->hname[c->nh] = quib__http_cstr_copy(a, ri->http_headers[i].name, "");
    c->hval[c->nh] = quib__http_cstr_copy(a, ri->http_headers[i].value, "");
  }
  c->body = quib__text_copy(a, p->body.ptr, p->body.len);
  c->body_read = 1;
  quib__arena_on_reset(a, quib__http_pull_release, c);
  QuibHttpRequest *r = (QuibHttpRequest *)quib_arena_alloc(a, sizeof *r, sizeof(void *));
  r->user_id = quib_text("");
  r->ctx = c;
  return r;
}

#else /* no server in this build */

QUIB_FN void quib__http_pull_answered(struct Quib__HttpCtx *c) { (void)c; }
QUIB_FN void quib__http_pull_closed(struct Quib__HttpCtx *c) { (void)c; }
QUIB_FN void quib__http_pull_stop(void *server) { (void)server; }
QUIB_FN QuibHttpRequest *quib_http_accept(QuibArena *a, QuibHttpServer *s) {
  (void)a, (void)s;
  quib__fatal(quib__words("this build cannot serve HTTP — IMPORT std/http",
                          "this build cannot serve HTTP — `import \"std/http\"`"));
  return NULL;
}

#endif

QUIB_DATA void (*quib__http_hook_pull_answered)(struct Quib__HttpCtx *c) = quib__http_pull_answered;
QUIB_DATA void (*quib__http_hook_pull_closed)(struct Quib__HttpCtx *c) = quib__http_pull_closed;
QUIB_DATA void (*quib__http_hook_pull_stop)(void *server) = quib__http_pull_stop;

#endif /* QUIB_HTTP_ACCEPT_H */
