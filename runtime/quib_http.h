/* quib_http.h — the HTTP server behind ROUTES, httpServe and std/http.
 *
 * Serving runs on civetweb: each request is handled on one of its worker
 * threads, which owns the connection for the whole request, so a chunked
 * reply or an event stream is a sequence of plain writes. Handlers that
 * touch process-wide state (the reactive graph, THE PROBLEM, the program's
 * variables) are serialised: the compiled dispatcher takes the server's
 * lock for them (quib_http_hold), and the Build compiler leaves it out only
 * for handlers it knows to be free of such state, which then run side by
 * side on the workers. The signed-in user is per request: quib_auth.h keeps
 * it per thread, read from the request's verified session on first ask.
 *
 * The request helpers below (query strings, form bodies, cookies, headers,
 * route matching) are plain C over texts so they work, and are fuzzed,
 * without a connection. Serving itself needs QUIB_HAVE_HTTP (IMPORT std/http
 * or std/server, or SERVE ROUTES, links civetweb and pthread).
 */
#ifndef QUIB_HTTP_H
#define QUIB_HTTP_H

#include "quib_rt.h"
#include <time.h> /* nanosleep between event-stream beats; Date headers */

#if defined(QUIB_HAVE_HTTP) && !defined(__wasi__)
#include <civetweb.h>
#include <pthread.h>
#include <signal.h> /* cutting off slow clients; SIGTERM and SIGINT */
#include <dirent.h> /* finding the socket of a client that does not read */
#include <errno.h> /* whether a client shut its side */
#include <arpa/inet.h>
#include <sys/socket.h>
#include <poll.h> /* an event stream's sleep ends when its client goes */
#ifndef POLLRDHUP
#define POLLRDHUP 0x2000 /* Linux's: the peer closed its end (a GNU name) */
#endif
#ifdef __GLIBC__
#include <malloc.h> /* mallopt: large buffers go back to the system when freed */
#endif
#define QUIB__HTTP_LIVE 1
#endif

/* Limits of one request, all enforced before a handler runs. */
#define QUIB_HTTP_MAX_HEADERS 64          /* header lines kept per request */
#define QUIB_HTTP_MAX_HEADER_BYTES "16384" /* request line + headers (civetweb option) */
#define QUIB_HTTP_MAX_BODY ((size_t)1 << 20) /* larger bodies are answered 413 */
#define QUIB_HTTP_TIMEOUT_MS "10000"      /* a client slower than this is dropped */
#define QUIB__HTTP_TIMEOUT 10000          /* the same, as a number: headers and body together */
#define QUIB_HTTP_KEEPALIVE_MS "5000"     /* idle keep-alive connections */
#define QUIB__HTTP_KEEPALIVE 5000         /* the same, as a number */
#define QUIB_HTTP_THREADS "256"           /* connections served at once (valgrind allows 500 threads) */
#define QUIB__HTTP_WORKERS 256            /* the same, as a number */
#define QUIB_HTTP_STREAMS 64              /* event streams open at once; more are answered 503 */
#define QUIB_HTTP_STREAMS_PER_CLIENT 16   /* ... of them from one client address: a quarter */
#define QUIB_HTTP_STREAM_BUFFER 65536     /* event bytes held for a slow reader; more drops the stream */
#define QUIB_HTTP_SPARE 8                 /* fewer free workers than 1/8: slow clients are cut off */
#define QUIB_HTTP_GRACE_MS 500            /* ... when their request began this long ago */
#define QUIB__HTTP_LOCK_WAIT_MS 100       /* ... and a request waiting this long for the run lock is answered 503 */
#define QUIB_HTTP_DRAIN_MS 10000          /* on SIGTERM, requests in flight get this long to end */
#define QUIB_HTTP_QUEUE "512"             /* accepted connections waiting for a thread */
#define QUIB_HTTP_SHARE_MIN 4096          /* event values this long are held once, shared */
#define QUIB_HTTP_REPLY_SHARED 65536      /* replies this long: held once, sent after the handler */
#define QUIB_HTTP_HELD 2                  /* shared values one client may fall behind by */
#define QUIB_HTTP_HEAPS 4                 /* malloc heaps the workers share */
#define QUIB_HTTP_DB_CACHE ((int64_t)64 << 20) /* SQLite's memory, all connections together */
#define QUIB_HTTP_BIG_PLACES 2            /* requests holding 1 MiB or more that run side by side */
#define QUIB__HTTP_ROUTES 256             /* routes the server learns that of; more run freely */
#define QUIB__HTTP_BIG_WAIT_MS 10000      /* a request grown that big waits this long at most for a place */
#define QUIB__HTTP_BIG_QUEUE_MS 1000      /* ... and one of a big route, before its handler: then 503 */

/* A value that requests send, held once for all of them: an event stream's
 * value or a large reply. Equal bytes share one entry of the server's
 * store; the last holder to let go frees it. */
typedef struct Quib__HttpShared {
  struct Quib__HttpShared *next;
  struct Quib__HttpStore *store; /* NULL: one holder's own, in no store */
  long refs;                     /* under the store's lock */
  uint64_t hash;
  char *query;      /* the read it answers (quib_http_reads.h), or NULL */
  size_t query_len;
  int64_t version;  /* ... and its file's data version then */
  size_t len;
  char data[];
} Quib__HttpShared;

typedef struct Quib__HttpStore {
#ifdef QUIB__HTTP_LIVE
  pthread_mutex_t mu;
#endif
  Quib__HttpShared *head;
  struct Quib__HttpCheck *checks; /* per database file: its data version (quib_http_reads.h) */
} Quib__HttpStore;

/* Set on a request's thread when the request found a bounded resource full
 * (the password hash pool of quib_auth.h): whatever its handler answers, it
 * is answered 503 with Retry-After. Cleared when a request begins and ends,
 * and by the answer it gave. */
#ifndef __wasi__
static __thread int quib__http_overloaded __attribute__((unused));
#endif

/* Everything the runtime knows of one request; QuibHttpRequest points here. */
struct Quib__HttpCtx {
  void *conn; /* struct mg_connection *, NULL outside a server */
  QuibArena *arena;
  QuibText method, path, query, body, remote;
  QuibText hname[QUIB_HTTP_MAX_HEADERS], hval[QUIB_HTTP_MAX_HEADERS];
  int nh;
  int body_read;
  QuibMap *params;   /* the matched route's parameters */
  QuibText cookies;  /* queued "Set-Cookie" values, one per line */
  int replied;       /* headers sent */
  int streaming;     /* chunked or event stream open */
  void *run_lock;    /* the server's one-handler-at-a-time mutex */
  int holds_run;     /* this request holds it (quib_http_hold) */
  void *pull;        /* taken by httpAccept: its waiting worker (quib_http_accept.h) */
  QuibHttpServer *server; /* NULL outside a handler's server */
  int stream_counted;     /* an event stream: 1 holding one of the server's places, 2 given back */
  int stream_place;       /* ... which place, */
  unsigned stream_gen;    /* ... taken when */
  int sock;               /* an event stream's socket: 0 not looked for yet, -1 not found */
  char *out;              /* event bytes not yet sent (written without the run lock) */
  size_t out_len, out_cap;
  int out_dead;           /* the stream's reader is gone or fell behind */
  Quib__HttpShared *held[QUIB_HTTP_HELD]; /* shared values waiting to go out */
  size_t held_at[QUIB_HTTP_HELD];         /* each after out's first held_at[i] bytes */
  int held_sse[QUIB_HTTP_HELD];           /* sent as "data: " lines, not as they are */
  int nheld;
  QuibText late_body; /* a long reply's body, shared once the run lock is let go */
  int turned_away;    /* waited too long for the run lock while workers were scarce: answered 503 */
  const char *route;  /* the pattern of the matched route without the run lock, or NULL */
  int big;            /* 1: holds one of the server's big places; 2: went on without one */
  int grew;           /* held 1 MiB or more at once */
  int trying;         /* the one request of a new route running without a place */
};

/* --------------------------------------------------------- pure helpers */

/* A decimal integer read within the text's own length (it need not end in
 * NUL): an optional sign, then digits only; *ok is 0 for anything else or a
 * value beyond 64 bits. */
QUIB_FN int64_t quib_text_to_int(QuibText t, int *ok) {
  size_t i = 0;
  int neg = 0;
  uint64_t v = 0, lim = (uint64_t)INT64_MAX;
  if (ok) *ok = 0;
  if (i < t.len && (t.ptr[i] == '-' || t.ptr[i] == '+')) neg = t.ptr[i++] == '-';
  if (i == t.len) return 0;
  if (neg) lim += 1;
  for (; i < t.len; i++) {
    char c = t.ptr[i];
    if (c < '0' || c > '9') return 0;
    unsigned d = (unsigned)(c - '0');
    if (v > (lim - d) / 10) return 0;
    v = v * 10 + d;
  }
  if (ok) *ok = 1;
  return neg ? (int64_t)(0 - v) : (int64_t)v;
}

QUIB_FN int quib__http_hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

/* Percent-decoding ('+' is a blank when form is set); bad escapes stay as
 * written. */
QUIB_FN QuibText quib__http_decode(QuibArena *a, const char *p, size_t n, int form) {
  char *out = (char *)quib_arena_alloc(a, n + 1, 1);
  size_t k = 0;
  for (size_t i = 0; i < n; i++) {
    char c = p[i];
    if (c == '%' && i + 2 < n) {
      int h = quib__http_hex(p[i + 1]), l = quib__http_hex(p[i + 2]);
      if (h >= 0 && l >= 0) {
        out[k++] = (char)(h * 16 + l);
        i += 2;
        continue;
      }
    }
    out[k++] = (form && c == '+') ? ' ' : c;
  }
  out[k] = 0;
  return quib_text_n(out, k);
}

/* Does raw text hold a NUL byte, or an escape that decodes to one (%00)? A
 * program's texts become C strings (a file name, a PostgreSQL value) that
 * would end there, so such input is refused before any handler runs. */
QUIB_FN int quib__http_holds_nul(const char *p, size_t n) {
  for (size_t i = 0; i < n; i++)
    if (p[i] == 0 || (p[i] == '%' && i + 2 < n && p[i + 1] == '0' && p[i + 2] == '0')) return 1;
  return 0;
}

/* The request path as a handler sees it: percent-decoded, then "." and ".."
 * segments resolved (never above the root), so an escaped "%2e%2e" climbs
 * no further than a plain "..". *ok is 0 when the path holds a NUL byte. */
QUIB_FN QuibText quib__http_clean_path(QuibArena *a, QuibText raw, int *ok) {
  *ok = !quib__http_holds_nul(raw.ptr, raw.len);
  QuibText d = quib__http_decode(a, raw.ptr, raw.len, 0);
  char *out = (char *)quib_arena_alloc(a, d.len + 2, 1);
  size_t k = 0, i = 0;
  out[k++] = '/';
  while (i < d.len) {
    while (i < d.len && d.ptr[i] == '/') i++;
    size_t b = i;
    while (i < d.len && d.ptr[i] != '/') i++;
    size_t n = i - b;
    int last = i >= d.len;
    if (n == 1 && d.ptr[b] == '.') continue;
    if (n == 2 && d.ptr[b] == '.' && d.ptr[b + 1] == '.') {
      if (k > 1) {
        k--; /* the '/' after the segment */
        while (k > 1 && out[k - 1] != '/') k--;
      }
      continue;
    }
    if (!n) continue;
    memcpy(out + k, d.ptr + b, n);
    k += n;
    if (!last) out[k++] = '/';
  }
  out[k] = 0;
  return quib_text_n(out, k);
}

/* "a=1&b=two" into m (decoded; a later duplicate wins; pairs without a name
 * are skipped). */
QUIB_FN void quib__http_pairs(QuibArena *a, QuibText src, QuibMap *m) {
  size_t i = 0;
  while (i < src.len) {
    size_t end = i;
    while (end < src.len && src.ptr[end] != '&' && src.ptr[end] != ';') end++;
    size_t eq = i;
    while (eq < end && src.ptr[eq] != '=') eq++;
    if (eq > i) {
      QuibText k = quib__http_decode(a, src.ptr + i, eq - i, 1);
      QuibText v = eq < end ? quib__http_decode(a, src.ptr + eq + 1, end - eq - 1, 1) : quib_text("");
      quib_map_put(a, m, k, v);
    }
    i = end + 1;
  }
}

QUIB_FN int quib__http_ieq(QuibText a, const char *b, size_t bn) {
  if (a.len != bn) return 0;
  for (size_t i = 0; i < bn; i++) {
    char x = a.ptr[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = (char)(x + 32);
    if (y >= 'A' && y <= 'Z') y = (char)(y + 32);
    if (x != y) return 0;
  }
  return 1;
}

/* The value of cookie `name` in a Cookie header ("a=1; b=2"); empty when
 * absent. Quotes around a value are dropped. */
QUIB_FN QuibText quib__http_cookie_in(QuibText header, QuibText name) {
  size_t i = 0;
  while (i < header.len) {
    while (i < header.len && (header.ptr[i] == ' ' || header.ptr[i] == '\t')) i++;
    size_t end = i;
    while (end < header.len && header.ptr[end] != ';') end++;
    size_t eq = i;
    while (eq < end && header.ptr[eq] != '=') eq++;
    size_t kn = eq;
    while (kn > i && (header.ptr[kn - 1] == ' ' || header.ptr[kn - 1] == '\t')) kn--;
    if (eq < end && kn - i == name.len && (name.len == 0 || memcmp(header.ptr + i, name.ptr, name.len) == 0)) {
      size_t vb = eq + 1, ve = end;
      while (vb < ve && header.ptr[vb] == ' ') vb++;
      while (ve > vb && (header.ptr[ve - 1] == ' ' || header.ptr[ve - 1] == '\t')) ve--;
      if (ve - vb >= 2 && header.ptr[vb] == '"' && header.ptr[ve - 1] == '"') vb++, ve--;
      return quib_text_n(header.ptr + vb, ve - vb);
    }
    i = end + 1;
  }
  return quib_text("");
}

/* Segments of a path between '/' characters, empty ones skipped, into out;
 * max + 1 when there are more than max. */
QUIB_FN size_t quib__http_segments(QuibText p, QuibText *out, size_t max) {
  size_t n = 0, i = 0;
  while (i < p.len) {
    while (i < p.len && p.ptr[i] == '/') i++;
    size_t b = i;
    while (i < p.len && p.ptr[i] != '/') i++;
    if (i > b) {
      if (n == max) return max + 1;
      out[n++] = quib_text_n(p.ptr + b, i - b);
    }
  }
  return n;
}

#define QUIB__HTTP_MAX_SEGMENTS 32 /* deeper paths match no route */

/* Does path match a "/user/:id" pattern, segment by segment? On a match
 * each ":name" segment's value goes into params under name; on a miss params
 * is left as it was. */
QUIB_FN int quib_http_match(QuibArena *a, QuibText path, QuibText pattern, QuibMap *params) {
  QuibText ps[QUIB__HTTP_MAX_SEGMENTS], ts[QUIB__HTTP_MAX_SEGMENTS];
  size_t np = quib__http_segments(path, ps, QUIB__HTTP_MAX_SEGMENTS);
  size_t nt = quib__http_segments(pattern, ts, QUIB__HTTP_MAX_SEGMENTS);
  if (np != nt || np > QUIB__HTTP_MAX_SEGMENTS) return 0;
  for (size_t i = 0; i < np; i++)
    if (!(ts[i].len && ts[i].ptr[0] == ':') && !quib__text_same(ts[i], ps[i])) return 0;
  for (size_t i = 0; i < np; i++)
    if (ts[i].len && ts[i].ptr[0] == ':' && params)
      quib_map_put(a, params, quib_text_n(ts[i].ptr + 1, ts[i].len - 1), ps[i]);
  return 1;
}

/* ------------------------------------------------- request accessors */

QUIB_FN struct Quib__HttpCtx *quib__http_ctx(QuibHttpRequest *r) { return r ? r->ctx : NULL; }

QUIB_FN QuibText quib_http_method(QuibHttpRequest *r) {
  return quib__http_ctx(r) ? r->ctx->method : quib_text("");
}
QUIB_FN QuibText quib_http_path(QuibHttpRequest *r) { return quib__http_ctx(r) ? r->ctx->path : quib_text(""); }
QUIB_FN QuibText quib_http_query(QuibHttpRequest *r) { return quib__http_ctx(r) ? r->ctx->query : quib_text(""); }

QUIB_FN QuibText quib_http_header(QuibArena *a, QuibHttpRequest *r, QuibText name) {
  (void)a;
  struct Quib__HttpCtx *c = quib__http_ctx(r);
  if (!c) return quib_text("");
  for (int i = 0; i < c->nh; i++)
    if (quib__http_ieq(c->hname[i], name.ptr, name.len)) return c->hval[i];
  return quib_text("");
}

QUIB_FN QuibText quib_http_last_event_id(QuibHttpRequest *r) {
  return quib_http_header(NULL, r, quib_text("Last-Event-ID"));
}

QUIB_FN QuibText quib_http_cookie(QuibArena *a, QuibHttpRequest *r, QuibText name) {
  struct Quib__HttpCtx *c = quib__http_ctx(r);
  if (!c) return quib_text("");
  for (int i = 0; i < c->nh; i++)
    if (quib__http_ieq(c->hname[i], "Cookie", 6)) {
      QuibText v = quib__http_cookie_in(c->hval[i], name);
      if (v.len) return a ? quib__text_copy(a, v.ptr, v.len) : v;
    }
  return quib_text("");
}

QUIB_FN QuibText quib_http_client_ip(QuibArena *a, QuibHttpRequest *r) {
  (void)a;
  return quib__http_ctx(r) ? r->ctx->remote : quib_text("");
}

QUIB_FN QuibMap *quib_http_query_map(QuibArena *a, QuibHttpRequest *r) {
  QuibMap *m = quib_map_new(a);
  if (quib__http_ctx(r)) quib__http_pairs(a, r->ctx->query, m);
  return m;
}

/* Keeps the matched route's parameters on the request (the dispatcher calls
 * this before the handler); quib_http_param reads one back. */
QUIB_FN void quib_http_keep_params(QuibHttpRequest *r, QuibMap *params) {
  if (quib__http_ctx(r)) r->ctx->params = params;
}
QUIB_FN QuibText quib_http_param(QuibArena *a, QuibHttpRequest *r, QuibText name) {
  struct Quib__HttpCtx *c = quib__http_ctx(r);
  return c && c->params ? quib__map_get_in(a, c->params, name) : quib_text("");
}

/* May t stand as a header's name or value? CR and LF would end the line
 * there, and NUL would end it for C. */
QUIB_FN int quib__http_header_ok(QuibText t) {
  for (size_t i = 0; i < t.len; i++)
    if (t.ptr[i] == '\r' || t.ptr[i] == '\n' || t.ptr[i] == 0) return 0;
  return 1;
}

/* Queues a Set-Cookie for the reply (HttpOnly, SameSite=Lax, path /). Names
 * and values that could break the header line are refused. */
QUIB_FN int quib__http_cookie_ok(QuibText t, int value) {
  for (size_t i = 0; i < t.len; i++) {
    unsigned char c = (unsigned char)t.ptr[i];
    if (c <= ' ' || c >= 127 || c == ';' || c == ',' || c == '"' || c == '\\' || (!value && c == '=')) return 0;
  }
  return 1;
}
QUIB_FN int quib_http_set_cookie(QuibArena *a, QuibHttpRequest *r, QuibText name, QuibText value) {
  struct Quib__HttpCtx *c = quib__http_ctx(r);
  if (!c || c->replied || !name.len || !quib__http_cookie_ok(name, 0) || !quib__http_cookie_ok(value, 1)) return 0;
  QuibArena *ar = c->arena ? c->arena : a;
  QuibText line = quib_text_concat(ar, name, quib_text("="));
  line = quib_text_concat(ar, line, value);
  line = quib_text_concat(ar, line, quib_text(value.len ? "; Path=/; HttpOnly; SameSite=Lax\n"
                                                        : "; Path=/; Max-Age=0; HttpOnly; SameSite=Lax\n"));
  c->cookies = quib_text_concat(ar, c->cookies, line);
  return 1;
}

/* ------------------------------------------------------ shared values */

QUIB_FN uint64_t quib__http_hash(const char *p, size_t n) {
  uint64_t h = 0x9e3779b97f4a7c15ull ^ n, w;
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    memcpy(&w, p + i, 8);
    h = (h ^ w) * 0xff51afd7ed558ccdull;
    h ^= h >> 32;
  }
  for (; i < n; i++) h = (h ^ (unsigned char)p[i]) * 0x100000001b3ull;
  return h ^ (h >> 29);
}

#ifdef QUIB__HTTP_LIVE
#define QUIB__STORE_LOCK(st) pthread_mutex_lock(&(st)->mu)
#define QUIB__STORE_UNLOCK(st) pthread_mutex_unlock(&(st)->mu)
#else
#define QUIB__STORE_LOCK(st) ((void)(st))
#define QUIB__STORE_UNLOCK(st) ((void)(st))
#endif

/* The entry holding p[0..n) with one more holder: the store's, when one of
 * equal bytes is there, else a new one (put in the store when there is
 * one). The copy is made outside the store's lock. */
QUIB_FN Quib__HttpShared *quib__http_share(Quib__HttpStore *st, const char *p, size_t n) {
  uint64_t h = quib__http_hash(p, n);
  Quib__HttpShared *e = NULL;
  for (int pass = 0; pass < 2; pass++) {
    if (st) {
      QUIB__STORE_LOCK(st);
      for (Quib__HttpShared *x = st->head; x; x = x->next)
        if (x->hash == h && x->len == n && !memcmp(x->data, p, n)) {
          x->refs++;
          QUIB__STORE_UNLOCK(st);
          free(e);
          return x;
        }
      if (e) {
        e->next = st->head;
        st->head = e;
        QUIB__STORE_UNLOCK(st);
        return e;
      }
      QUIB__STORE_UNLOCK(st);
    }
    e = (Quib__HttpShared *)quib__xrealloc(NULL, sizeof *e + n + 1);
    e->next = NULL;
    e->store = st;
    e->refs = 1;
    e->hash = h;
    e->query = NULL;
    e->len = n;
    if (n) memcpy(e->data, p, n);
    e->data[n] = 0;
    if (!st) return e;
  }
  return e;
}

/* One holder lets go; the last frees the entry. */
QUIB_FN void quib__http_unshare(Quib__HttpShared *e) {
  if (!e) return;
  Quib__HttpStore *st = e->store;
  if (!st) {
    free(e);
    return;
  }
  QUIB__STORE_LOCK(st);
  int last = --e->refs == 0;
  if (last)
    for (Quib__HttpShared **x = &st->head; *x; x = &(*x)->next)
      if (*x == e) {
        *x = e->next;
        break;
      }
  QUIB__STORE_UNLOCK(st);
  if (last) free(e->query), free(e);
}

QUIB_FN Quib__HttpShared *quib__http_reshare(Quib__HttpShared *e) {
  if (e && e->store) {
    QUIB__STORE_LOCK(e->store);
    e->refs++;
    QUIB__STORE_UNLOCK(e->store);
    return e;
  }
  return e ? quib__http_share(NULL, e->data, e->len) : NULL;
}

/* A text cell that held a value without a copy lets go of it. */
QUIB_FN void quib__http_let_go(void *e) { quib__http_unshare((Quib__HttpShared *)e); }
QUIB_DATA void (*quib__rx_hook_let_go)(void *hold) = quib__http_let_go;

/* ------------------------------------------------------------- serving */

/* A route without the run lock, as its requests went. */
typedef struct {
  const char *route; /* the dispatcher's name of it: its method and pattern */
  int state;         /* atomic: QUIB__ROUTE_NEW, _SMALL or _BIG (one of its requests held 1 MiB) */
  int trying;        /* atomic: a request of a new route runs without a place */
} Quib__HttpRoute;
enum { QUIB__ROUTE_NEW, QUIB__ROUTE_SMALL, QUIB__ROUTE_BIG };

struct QuibHttpServer {
  int port;
#ifdef QUIB__HTTP_LIVE
  struct mg_context *mg;
  void (*handler)(QuibArena *, QuibHttpRequest *);
  pthread_mutex_t run;  /* one handler touching shared state at a time */
  pthread_mutex_t lock; /* with done: the stop once limit requests were served */
  pthread_cond_t done;
  long served; /* atomic: workers count without a lock */
  long limit;
  struct Quib__HttpPull *pull; /* requests waiting for httpAccept (quib_http_accept.h) */
  int (*on_request)(struct mg_connection *);
  struct Quib__HttpGuard *guard; /* the workers' phases (below) */
  pthread_mutex_t streams_mu;    /* with the two below */
  struct {
    char addr[48];
    int port;     /* with addr, the client end of the stream's connection */
    unsigned gen; /* the taking's number: a late give cannot free a later taker's place */
    int used;
  } stream_at[QUIB_HTTP_STREAMS]; /* the places of the event streams open */
  unsigned stream_gens;
  long active;                   /* atomic: requests being handled */
  int stopping;                  /* atomic: SIGTERM or SIGINT came; draining */
  Quib__HttpStore shared;        /* values held once for every request sending them */
  pthread_mutex_t big_mu;        /* with big_freed and big_used */
  pthread_cond_t big_freed;
  int big_used;                                  /* big places taken */
  Quib__HttpRoute routes[QUIB__HTTP_ROUTES];     /* what the routes without the run lock are */
  int nroutes;                                   /* atomic: routes[] filled (never emptied) */
  QuibArena *rx_arena;           /* the graph's own arena, while no request holds the server */
  int hurry;                     /* a second signal came: the drain ends now */
  int ended;                     /* serving is over: the signal thread leaves */
#endif
};

/* The areas built on the server hook into it: each sets its hooks where it
 * is read, and a unit without it leaves them empty.
 * httpAccept's side of a request (quib_http_accept.h): the program answered
 * it, or closed it, so its worker may go on; it stops with its listener. */
QUIB_DATA void (*quib__http_hook_pull_answered)(struct Quib__HttpCtx *c);
QUIB_DATA void (*quib__http_hook_pull_closed)(struct Quib__HttpCtx *c);
QUIB_DATA void (*quib__http_hook_pull_stop)(void *server);

QUIB_FN QuibHttpServer *quib_http_listen(QuibArena *a, double port) {
  if (!(port >= 1 && port <= 65535)) {
    quib__fatal("httpListen needs a port from 1 to 65535");
    return NULL;
  }
  /* In the caller's arena: a listener lives as long as the program. */
  QuibHttpServer *s = a ? (QuibHttpServer *)quib_arena_alloc(a, sizeof *s, 16)
                        : (QuibHttpServer *)quib__xrealloc(NULL, sizeof *s);
  memset(s, 0, sizeof *s);
  s->port = (int)port;
  /* QUIB_HTTP_PORT, when it holds a port, overrides the program's (a
   * deployment, or a test on a free port). */
  const char *env = getenv("QUIB_HTTP_PORT");
  int ok = 0;
  int64_t p = env ? quib_text_to_int(quib_text(env), &ok) : 0;
  if (ok && p >= 1 && p <= 65535) s->port = (int)p;
  if (a && quib__http_hook_pull_stop) quib__arena_on_reset(a, quib__http_hook_pull_stop, s);
  return s;
}

/* Set by quib_auth.h: resolve the session of a request before its handler
 * runs, and forget it afterwards; the accounts database, which outlives
 * requests. */
QUIB_DATA void (*quib__http_hook_auth_begin)(QuibArena *a, QuibHttpRequest *r);
QUIB_DATA void (*quib__http_hook_auth_end)(void);
QUIB_DATA QuibDb *(*quib__http_hook_auth_db)(void);
/* Set by quib_apart.h: cells holding one user's or visitor's data, which
 * must only ever be touched with the run lock held: put in place when a
 * request takes the lock, saved and reset at its end, parked while its
 * event stream sleeps. */
QUIB_DATA void (*quib__http_hook_apart_begin)(QuibArena *a, QuibHttpRequest *r);
QUIB_DATA void (*quib__http_hook_apart_held)(QuibArena *a, QuibHttpRequest *r);
QUIB_DATA void (*quib__http_hook_apart_end)(QuibArena *a, QuibHttpRequest *r);
QUIB_DATA void *(*quib__http_hook_apart_park)(Quib__HttpStore *st);
QUIB_DATA void (*quib__http_hook_apart_unpark)(void *parked);
/* Set by quib_http_reads.h: what the store keeps of database files ends
 * with the server. */
QUIB_DATA void (*quib__http_hook_store_end)(Quib__HttpStore *st);

/* Lets go of the server while this request waits (an event stream between
 * beats) or computes something slow that touches nothing shared (a
 * password hash): other requests run meanwhile, and the cells holding this
 * request's user's data are parked. Not while the graph is in the middle
 * of an update (a reactive callback): the lock is kept then. */
typedef struct {
  void *run; /* the lock let go of, or NULL */
  void *parked;
  struct Quib__HttpCtx *ctx;
} Quib__HttpUnheld;

/* While a request holds the server, what it reads of the graph (a cell's
 * text, copied) goes to its own arena, freed at its end: in the program's
 * arena each read of a large cell would stay for good. */
QUIB_FN void quib__http_rx_arena(struct Quib__HttpCtx *c, int held) {
#ifdef QUIB__HTTP_LIVE
  if (_quib_rx && c && c->server && _quib_rx->arena != &_quib_rx->scratch)
    _quib_rx->arena = held ? c->arena : c->server->rx_arena;
#else
  (void)c, (void)held;
#endif
}

QUIB_FN Quib__HttpUnheld quib__http_unhold(QuibHttpRequest *r) {
  Quib__HttpUnheld u = {NULL, NULL, NULL};
#ifdef QUIB__HTTP_LIVE
  if (!r || !r->ctx || !r->ctx->holds_run) return u;
  if (_quib_rx && (_quib_rx->flushing || _quib_rx->batch || _quib_rx->tracker)) return u;
  u.run = r->ctx->run_lock;
  u.ctx = r->ctx;
  u.parked = quib__http_hook_apart_park
                 ? quib__http_hook_apart_park(r->ctx->server ? &r->ctx->server->shared : NULL)
                 : NULL;
  quib__http_rx_arena(r->ctx, 0);
  pthread_mutex_unlock((pthread_mutex_t *)u.run);
#else
  (void)r;
#endif
  return u;
}

QUIB_FN void quib__http_rehold(Quib__HttpUnheld u) {
#ifdef QUIB__HTTP_LIVE
  if (!u.run) return;
  pthread_mutex_lock((pthread_mutex_t *)u.run);
  quib__http_rx_arena(u.ctx, 1);
  if (quib__http_hook_apart_unpark) quib__http_hook_apart_unpark(u.parked);
#else
  (void)u;
#endif
}

#ifdef QUIB__HTTP_LIVE

QUIB_FN int quib__http_send(struct Quib__HttpCtx *c, const char *p, size_t n) {
  if (!c || !c->conn) return 0;
  return n == 0 || mg_write((struct mg_connection *)c->conn, p, n) == (int)n;
}

/* ------------------------------------------------ keeping workers free
 *
 * civetweb gives a connection a worker thread from the moment it takes it:
 * while the worker waits for a request's headers (also between the requests
 * of a kept-alive connection) and while the body is read. A client sending
 * slowly keeps its worker all that time, so a few hundred of them would
 * keep every worker and nobody else would be answered. A watch thread looks
 * at the workers every QUIB__HTTP_WATCH_MS and cuts off
 *   - a body still arriving QUIB_HTTP_TIMEOUT_MS after its request began
 *     (the request is answered 408 and its connection closed);
 *   - while fewer than one worker in QUIB_HTTP_SPARE is free, every
 *     connection still waiting for its headers or sending its body
 *     QUIB_HTTP_GRACE_MS after its request began: an ordinary client sends
 *     its request at once, so the workers go to those.
 * Cutting off interrupts the worker's wait with a signal (QUIB__HTTP_CUT,
 * sent every tick until the worker has left that wait): civetweb then drops
 * a connection whose headers are incomplete, and a body read returns early. A worker leaves a phase that may be cut only through
 * an atomic exchange, so one that has left it is never interrupted. */

#define QUIB__HTTP_WATCH_MS 50
#define QUIB__HTTP_CUT SIGURG /* ignored by default: harmless if it ever arrives elsewhere */

enum { QUIB__W_IDLE, QUIB__W_WAIT, QUIB__W_RUN, QUIB__W_BODY, QUIB__W_SEND, QUIB__W_CUT };

typedef struct {
  pthread_t tid;
  int phase;     /* atomic */
  int64_t since; /* atomic: when its request (or its wait for one) began, ms */
  struct Quib__HttpCtx *ctx; /* atomic: its request in flight; cleared under mu */
  pthread_mutex_t mu;        /* keeps ctx alive while the drain answers it */
  int peer_port;             /* while sending: the client, to find its socket */
  char peer[48];
} Quib__HttpWorker;

struct Quib__HttpGuard {
  Quib__HttpWorker w[QUIB__HTTP_WORKERS];
  int n;    /* atomic: workers registered */
  int stop; /* atomic */
  int port; /* the server's: its clients' sockets have it as their own */
  int pressed; /* atomic: fewer than one worker in QUIB_HTTP_SPARE is free */
  pthread_t watch;
};

static __thread Quib__HttpWorker *quib__http_me;
static __thread volatile sig_atomic_t quib__http_cut_hit;
static __thread int quib__http_kept; /* the worker's connection served a request already */

QUIB_FN int64_t quib__http_ns(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (int64_t)t.tv_sec * 1000000000 + t.tv_nsec;
}

QUIB_FN int64_t quib__http_ms(void) { return quib__http_ns() / 1000000; }

QUIB_FN void quib__http_cut_signal(int sig) {
  (void)sig;
  quib__http_cut_hit = 1;
}

QUIB_FN void quib__http_phase(int phase, int64_t since) {
  Quib__HttpWorker *w = quib__http_me;
  if (!w) return;
  if (since >= 0) __atomic_store_n(&w->since, since, __ATOMIC_RELAXED);
  __atomic_store_n(&w->phase, phase, __ATOMIC_RELEASE);
}

/* Leaves phase `from` for running; 0 when the watch cut it off first (its
 * signal has then arrived, here and not in what follows). */
QUIB_FN int quib__http_leave(int from) {
  Quib__HttpWorker *w = quib__http_me;
  int expect = from;
  if (!w || __atomic_compare_exchange_n(&w->phase, &expect, QUIB__W_RUN, 0, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
    return 1;
  for (int i = 0; i < 1000 && !quib__http_cut_hit; i++) {
    struct timespec ms = {0, 1000000};
    nanosleep(&ms, NULL);
  }
  quib__http_cut_hit = 0;
  __atomic_store_n(&w->phase, QUIB__W_RUN, __ATOMIC_RELEASE);
  return 0;
}

/* Milliseconds left of this worker's request time; a large number outside
 * a server's worker. */
QUIB_FN int64_t quib__http_ms_left(void) {
  Quib__HttpWorker *w = quib__http_me;
  if (!w) return INT64_MAX;
  return __atomic_load_n(&w->since, __ATOMIC_RELAXED) + QUIB__HTTP_TIMEOUT - quib__http_ms();
}

/* The port and printed address of a socket address; 0 for another kind. */
QUIB_FN int quib__http_addr(const struct sockaddr_storage *a, char *text, size_t cap) {
  if (a->ss_family == AF_INET) {
    const struct sockaddr_in *v4 = (const struct sockaddr_in *)a;
    return inet_ntop(AF_INET, &v4->sin_addr, text, (socklen_t)cap) ? ntohs(v4->sin_port) : 0;
  }
  if (a->ss_family == AF_INET6) {
    const struct sockaddr_in6 *v6 = (const struct sockaddr_in6 *)a;
    return inet_ntop(AF_INET6, &v6->sin6_addr, text, (socklen_t)cap) ? ntohs(v6->sin6_port) : 0;
  }
  return 0;
}

/* civetweb does not give a connection's socket away: it is found among the
 * open descriptors by its client's address. Calls found(fd, client's port,
 * client's address, arg) for each connection to the server on port, until
 * found answers nonzero; 0 when the descriptors cannot be read. A socket
 * whose client reset it has no address any more and is not seen. */
QUIB_FN int quib__http_each_client(int port, int (*found)(int, int, const char *, void *), void *arg) {
  DIR *d = opendir("/proc/self/fd");
  if (!d) return 0;
  struct dirent *de;
  int done = 0;
  while (!done && (de = readdir(d)) != NULL) {
    int fd = atoi(de->d_name);
    struct sockaddr_storage peer, self;
    socklen_t pl = sizeof peer, sl = sizeof self;
    char addr[64], own[64];
    if (fd <= 2 || fd == dirfd(d) || getsockname(fd, (struct sockaddr *)&self, &sl) != 0 ||
        quib__http_addr(&self, own, sizeof own) != port || getpeername(fd, (struct sockaddr *)&peer, &pl) != 0)
      continue;
    int client = quib__http_addr(&peer, addr, sizeof addr);
    if (client) done = found(fd, client, addr, arg);
  }
  closedir(d);
  return 1;
}

typedef struct {
  Quib__HttpWorker **cut;
  int n;
} Quib__HttpCut;

QUIB_FN int quib__http_shut_sender(int fd, int port, const char *addr, void *arg) {
  Quib__HttpCut *cut = (Quib__HttpCut *)arg;
  for (int i = 0; i < cut->n; i++)
    if (cut->cut[i]->peer_port == port && !strcmp(cut->cut[i]->peer, addr)) shutdown(fd, SHUT_RDWR);
  return 0;
}

/* Shuts the sockets of the cut-off senders, so that their workers' blocked
 * writes fail at once (civetweb's own wait lasts while the client takes a
 * byte every few seconds). A socket stays open for its worker to close, and
 * while that worker waits in the cut no other socket can have that address. */
QUIB_FN void quib__http_shut_senders(struct Quib__HttpGuard *g, Quib__HttpWorker **cut, int n) {
  Quib__HttpCut c = {cut, n};
  quib__http_each_client(g->port, quib__http_shut_sender, &c);
}

/* Has the client of this request shut its side (or gone)? Asked only when a
 * chunked body broke off at once: a client that stopped sending cut its
 * body short (408, like a short body with a length); one still there sent
 * chunks civetweb cannot read (400). */
typedef struct {
  const char *addr;
  int port, gone;
} Quib__HttpPeerAsk;

QUIB_FN int quib__http_peer_one(int fd, int port, const char *addr, void *arg) {
  Quib__HttpPeerAsk *q = (Quib__HttpPeerAsk *)arg;
  char byte;
  if (port != q->port || strcmp(addr, q->addr) != 0) return 0;
  ssize_t n = recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  q->gone = n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
  return 1;
}

QUIB_FN int quib__http_peer_gone(struct mg_connection *conn) {
  const struct mg_request_info *ri = mg_get_request_info(conn);
  QuibHttpServer *s = (QuibHttpServer *)mg_get_user_data(mg_get_context(conn));
  if (!ri || !s) return 1;
  Quib__HttpPeerAsk q = {ri->remote_addr, ri->remote_port, 1};
  quib__http_each_client(s->port, quib__http_peer_one, &q);
  return q.gone;
}

QUIB_FN void *quib__http_watch(void *arg) {
  struct Quib__HttpGuard *g = (struct Quib__HttpGuard *)arg;
  const int64_t limit = QUIB__HTTP_TIMEOUT;
  Quib__HttpWorker *senders[QUIB__HTTP_WORKERS];
  while (!__atomic_load_n(&g->stop, __ATOMIC_ACQUIRE)) {
    int nsend = 0;
    struct timespec tick = {0, QUIB__HTTP_WATCH_MS * 1000000L};
    nanosleep(&tick, NULL);
    int n = __atomic_load_n(&g->n, __ATOMIC_ACQUIRE), busy = 0;
    if (n > QUIB__HTTP_WORKERS) n = QUIB__HTTP_WORKERS;
    for (int i = 0; i < n; i++) busy += __atomic_load_n(&g->w[i].phase, __ATOMIC_ACQUIRE) != QUIB__W_IDLE;
    int pressed = (n - busy) * QUIB_HTTP_SPARE < n;
    __atomic_store_n(&g->pressed, pressed, __ATOMIC_RELEASE);
    int64_t now = quib__http_ms();
    for (int i = 0; i < n; i++) {
      Quib__HttpWorker *w = &g->w[i];
      int p = __atomic_load_n(&w->phase, __ATOMIC_ACQUIRE);
      int64_t age = now - __atomic_load_n(&w->since, __ATOMIC_RELAXED);
      int cut = (p == QUIB__W_BODY && age > limit) ||
                (pressed && (p == QUIB__W_WAIT || p == QUIB__W_BODY || p == QUIB__W_SEND) && age > QUIB_HTTP_GRACE_MS);
      int sending = p == QUIB__W_SEND;
      if (cut && __atomic_compare_exchange_n(&w->phase, &p, QUIB__W_CUT, 0, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
        if (sending) senders[nsend++] = w;
        else pthread_kill(w->tid, QUIB__HTTP_CUT);
      } else if (p == QUIB__W_CUT) {
        /* Again while it stays cut off: a signal that came between two
         * waits interrupted none. */
        pthread_kill(w->tid, QUIB__HTTP_CUT);
      }
    }
    if (nsend) quib__http_shut_senders(g, senders, nsend);
    for (int i = 0; i < nsend; i++) pthread_kill(senders[i]->tid, QUIB__HTTP_CUT);
  }
  return NULL;
}

/* civetweb's callbacks: a worker starts, takes a connection, ends one. */
QUIB_FN void *quib__http_worker_init(const struct mg_context *ctx, int type) {
  QuibHttpServer *s = (QuibHttpServer *)mg_get_user_data(ctx);
  if (type != 1 || !s || !s->guard) return NULL;
  int i = __atomic_fetch_add(&s->guard->n, 1, __ATOMIC_ACQ_REL);
  if (i >= QUIB__HTTP_WORKERS) return NULL;
  s->guard->w[i].tid = pthread_self();
  quib__http_me = &s->guard->w[i];
  return quib__http_me;
}

QUIB_FN void quib__http_worker_exit(const struct mg_context *ctx, int type, void *me) {
  (void)ctx, (void)type, (void)me;
  quib__http_me = NULL;
}

#ifdef __GLIBC__
int pthread_getattr_np(pthread_t thread, pthread_attr_t *attr); /* a GNU name: declared here, not by _GNU_SOURCE */

/* The pages of this worker's stack below the running frame go back to the
 * system. civetweb hands a new connection to the worker that waited
 * longest, so a burst of clients reaches workers that never ran before, and
 * each would keep the stack its deepest request touched (a query, an
 * event's lines): burst after burst, the server would grow by that much a
 * worker. */
static __attribute__((noinline, unused)) void quib__http_stack_trim(void) {
  pthread_attr_t at;
  void *low = NULL;
  size_t size = 0;
  if (pthread_getattr_np(pthread_self(), &at) != 0) return;
  if (pthread_attr_getstack(&at, &low, &size) != 0) low = NULL;
  pthread_attr_destroy(&at);
  volatile char here = 0;
  uintptr_t page = (uintptr_t)sysconf(_SC_PAGESIZE);
  uintptr_t bottom = ((uintptr_t)low + page - 1) & ~(page - 1);
  uintptr_t top = (((uintptr_t)&here) & ~(page - 1)) - page; /* a page below this frame stays */
  if (low && top > bottom && top - bottom <= size) madvise((void *)bottom, top - bottom, MADV_DONTNEED);
  (void)here;
}
#endif

QUIB_FN int quib__http_conn_init(const struct mg_connection *conn, void **data) {
  (void)conn, (void)data;
  quib__http_cut_hit = 0;
  quib__http_kept = 0;
  quib__http_phase(QUIB__W_WAIT, quib__http_ms());
  return 0;
}

QUIB_FN void quib__http_conn_closed(const struct mg_connection *conn) {
  (void)conn;
  if (!quib__http_me) return;
  (void)quib__http_leave(QUIB__W_WAIT);
  quib__http_phase(QUIB__W_IDLE, -1);
#ifdef __GLIBC__
  quib__http_stack_trim(); /* once a connection, not a request: kept-alive clients pay nothing */
#endif
}

QUIB_FN int quib__http_refuse(struct mg_connection *conn, int status, const char *why);

/* civetweb's begin_request: the headers are in. */
QUIB_FN int quib__http_begin(struct mg_connection *conn) {
  QuibHttpServer *s = (QuibHttpServer *)mg_get_user_data(mg_get_context(conn));
  int status = quib__http_leave(QUIB__W_WAIT) ? s->on_request(conn) : quib__http_refuse(conn, 503, "server is busy");
  quib__http_kept = 1;
  quib__http_phase(QUIB__W_WAIT, quib__http_ms()); /* a kept-alive connection waits for its next request */
  return status;
}

/* Did this worker's wait for a header section end because its time was up
 * (QUIB_HTTP_TIMEOUT_MS, or QUIB_HTTP_KEEPALIVE_MS for a kept-alive
 * connection's next request; civetweb's clock starts a little later than
 * ours), or because the watch cut its slow client off? */
QUIB_FN int quib__http_wait_ran_out(void) {
  Quib__HttpWorker *w = quib__http_me;
  if (!w) return 0;
  if (__atomic_load_n(&w->phase, __ATOMIC_ACQUIRE) == QUIB__W_CUT) return 1;
  int64_t waited = quib__http_ms() - __atomic_load_n(&w->since, __ATOMIC_RELAXED);
  return waited >= (quib__http_kept ? QUIB__HTTP_KEEPALIVE : QUIB__HTTP_TIMEOUT) - 1000;
}

/* civetweb's http_error: an answer civetweb gives on its own, before any
 * begin_request. It answers 411 to a Content-Length it cannot read (empty,
 * or no number at all): that is unclear framing like the others, 400. It
 * answers 400 "Malformed message" to a header section that never came
 * whole: one whose time ran out is 408. Anything else goes as it is. */
QUIB_FN int quib__http_error(struct mg_connection *conn, int status, const char *msg) {
  const struct mg_request_info *ri = mg_get_request_info(conn);
  (void)msg;
  /* civetweb writes the request's version into the status line of every
   * answer; after a request line it could not read, that points at the
   * client's own bytes (CR LF and headers included). Our answer says 1.1. */
  if (ri && ri->http_version && strcmp(ri->http_version, "1.0") != 0 && strcmp(ri->http_version, "1.1") != 0)
    ((struct mg_request_info *)ri)->http_version = "1.1";
  if (status == 411) {
    quib__http_refuse(conn, 400, "bad request");
    return 0;
  }
  if (status == 400 && ri && !ri->request_method && quib__http_wait_ran_out()) {
    quib__http_refuse(conn, 408, "request timeout");
    return 0;
  }
  return 1;
}

QUIB_FN void quib__http_guard_start(QuibHttpServer *s) {
  static int installed; /* atomic */
  if (!__atomic_exchange_n(&installed, 1, __ATOMIC_ACQ_REL)) {
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = quib__http_cut_signal; /* no SA_RESTART: the wait must end */
    sigemptyset(&sa.sa_mask);
    sigaction(QUIB__HTTP_CUT, &sa, NULL);
  }
  s->guard = (struct Quib__HttpGuard *)quib__xrealloc(NULL, sizeof *s->guard);
  memset(s->guard, 0, sizeof *s->guard);
  s->guard->port = s->port;
  for (int i = 0; i < QUIB__HTTP_WORKERS; i++) pthread_mutex_init(&s->guard->w[i].mu, NULL);
  if (pthread_create(&s->guard->watch, NULL, quib__http_watch, s->guard) != 0) {
    free(s->guard);
    s->guard = NULL;
  }
}

/* Stops civetweb (which joins its workers), then the watch. */
QUIB_FN void quib__http_stop(QuibHttpServer *s) {
  if (s->mg) mg_stop(s->mg);
  s->mg = NULL;
  if (s->guard) {
    __atomic_store_n(&s->guard->stop, 1, __ATOMIC_RELEASE);
    pthread_join(s->guard->watch, NULL);
    free(s->guard);
    s->guard = NULL;
  }
}

/* The request in flight on this worker (NULL: it ended), for a drain that
 * outlasts its handler to answer in its place. */
QUIB_FN void quib__http_inflight(struct Quib__HttpCtx *c) {
  Quib__HttpWorker *w = quib__http_me;
  if (!w) return;
  if (c) {
    __atomic_store_n(&w->ctx, c, __ATOMIC_RELEASE);
    return;
  }
  pthread_mutex_lock(&w->mu); /* the drain may be answering it */
  __atomic_store_n(&w->ctx, NULL, __ATOMIC_RELEASE);
  pthread_mutex_unlock(&w->mu);
}

/* The drain's limit is up: every request still in flight whose answer has
 * not begun gets a 503 now; its handler is left to the process's exit.
 * Written whole here (no cookies or headers the handler may be changing),
 * and small enough for the socket's buffer, which no write has used yet. */
QUIB_FN void quib__http_drain_answer(QuibHttpServer *s) {
  static const char msg[] = "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain\r\n"
                            "Content-Length: 18\r\nRetry-After: 1\r\nConnection: close\r\n\r\n"
                            "server is stopping";
  struct Quib__HttpGuard *g = s->guard;
  int n = g ? __atomic_load_n(&g->n, __ATOMIC_ACQUIRE) : 0;
  if (n > QUIB__HTTP_WORKERS) n = QUIB__HTTP_WORKERS;
  for (int i = 0; i < n; i++) {
    pthread_mutex_lock(&g->w[i].mu);
    struct Quib__HttpCtx *c = __atomic_load_n(&g->w[i].ctx, __ATOMIC_ACQUIRE);
    if (c && c->conn && !__atomic_exchange_n(&c->replied, 1, __ATOMIC_ACQ_REL))
      (void)mg_write((struct mg_connection *)c->conn, msg, sizeof msg - 1);
    pthread_mutex_unlock(&g->w[i].mu);
  }
}

/* ------------------------------------------------------ event streams
 *
 * An event stream's bytes go through its own buffer: a handler holding the
 * run lock only adds to it, and it is sent while the lock is not held (the
 * stream's pause between beats, the request's end, or a pause made for it
 * once QUIB_HTTP_STREAM_BUFFER bytes wait), so a client that never reads
 * blocks nobody but its own worker. A write that fails (the client went
 * away, or read nothing for the request time limit) drops the stream: its
 * next event reports the client gone. */
QUIB_FN int quib__http_stream_add(struct Quib__HttpCtx *c, const char *p, size_t n) {
  if (c->out_dead || (c->server && __atomic_load_n(&c->server->stopping, __ATOMIC_ACQUIRE))) return 0;
  if (c->out_len + n > c->out_cap) {
    size_t cap = c->out_cap ? c->out_cap : 1024;
    while (cap < c->out_len + n) cap *= 2;
    c->out = (char *)quib__xrealloc(c->out, cap);
    c->out_cap = cap;
  }
  memcpy(c->out + c->out_len, p, n);
  c->out_len += n;
  return 1;
}

/* Queues a shared value (the caller's hold passes to the stream): sent as
 * it is, or as the "data: " lines of an event. */
QUIB_FN int quib__http_stream_hold(struct Quib__HttpCtx *c, Quib__HttpShared *e, int sse) {
  if (c->out_dead || c->nheld == QUIB_HTTP_HELD ||
      (sse && c->server && __atomic_load_n(&c->server->stopping, __ATOMIC_ACQUIRE))) {
    quib__http_unshare(e);
    return 0;
  }
  c->held[c->nheld] = e;
  c->held_at[c->nheld] = c->out_len;
  c->held_sse[c->nheld++] = sse;
  return 1;
}

QUIB_FN int quib__http_write(struct Quib__HttpCtx *c, const char *p, size_t n) {
  return n == 0 || mg_write((struct mg_connection *)c->conn, p, n) == (int)n;
}

/* A value as the "data: " lines of an event, a few kilobytes a write. */
QUIB_FN int quib__http_write_lines(struct Quib__HttpCtx *c, const Quib__HttpShared *e) {
  char buf[16384];
  size_t k = 0, i = 0;
  do {
    size_t end = i;
    while (end < e->len && e->data[end] != '\n' && e->data[end] != '\r') end++;
    for (int part = 0; part < 3; part++) {
      const char *p = part == 0 ? "data: " : part == 1 ? e->data + i : "\n";
      size_t n = part == 0 ? 6 : part == 1 ? end - i : 1;
      while (n) {
        size_t m = n < sizeof buf - k ? n : sizeof buf - k;
        memcpy(buf + k, p, m);
        k += m, p += m, n -= m;
        if (k == sizeof buf && !quib__http_write(c, buf, k)) return 0;
        if (k == sizeof buf) k = 0;
      }
    }
    i = end + 1;
  } while (i < e->len);
  return quib__http_write(c, buf, k);
}

/* This worker writes to a client that may not read: the watch may cut it
 * off while workers are scarce, finding the socket by the client's address. */
QUIB_FN void quib__http_sending(struct Quib__HttpCtx *c) {
  Quib__HttpWorker *w = quib__http_me;
  const struct mg_request_info *ri = mg_get_request_info((struct mg_connection *)c->conn);
  if (!w || !ri) return;
  w->peer_port = ri->remote_port;
  snprintf(w->peer, sizeof w->peer, "%s", ri->remote_addr);
  quib__http_phase(QUIB__W_SEND, quib__http_ms());
}

/* A free place for a stream from addr, or -1 when all QUIB_HTTP_STREAMS are
 * taken or QUIB_HTTP_STREAMS_PER_CLIENT of them by that address (one client
 * that never lets go would otherwise keep every place). */
QUIB_FN int quib__http_stream_free_place(QuibHttpServer *s, QuibText addr) {
  int mine = 0, free_at = -1;
  for (int i = 0; i < QUIB_HTTP_STREAMS; i++)
    if (!s->stream_at[i].used)
      free_at = free_at < 0 ? i : free_at;
    else
      mine += quib__text_same(quib_text(s->stream_at[i].addr), addr);
  return mine < QUIB_HTTP_STREAMS_PER_CLIENT ? free_at : -1;
}

typedef struct {
  QuibHttpServer *s;
  char seen[QUIB_HTTP_STREAMS];
} Quib__HttpSweep;

QUIB_FN int quib__http_sweep_one(int fd, int port, const char *addr, void *arg) {
  Quib__HttpSweep *w = (Quib__HttpSweep *)arg;
  for (int i = 0; i < QUIB_HTTP_STREAMS; i++) {
    if (!w->s->stream_at[i].used || w->s->stream_at[i].port != port || strcmp(w->s->stream_at[i].addr, addr))
      continue;
    struct pollfd p = {fd, POLLRDHUP, 0};
    w->seen[i] = 1;
    if (poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL))) w->s->stream_at[i].used = 0;
  }
  return 0;
}

/* Gives back the places of streams whose clients have gone, before their
 * own workers wake to see it: a client that reconnects at once (a
 * browser's EventSource after a network blip) must not be refused by its
 * own dead streams on a machine too busy to wake those workers first. A
 * stream's socket stays open on our side until its handler ends, so one
 * not found at all was reset by its client. */
QUIB_FN void quib__http_stream_sweep(QuibHttpServer *s) {
  Quib__HttpSweep w;
  memset(&w, 0, sizeof w);
  w.s = s;
  if (!quib__http_each_client(s->port, quib__http_sweep_one, &w)) return;
  for (int i = 0; i < QUIB_HTTP_STREAMS; i++)
    if (!w.seen[i]) s->stream_at[i].used = 0;
}

/* Takes a place among the server's event streams for the request's client:
 * 0 when there is none, even after the gone clients' places came back. */
QUIB_FN int quib__http_stream_take(struct Quib__HttpCtx *c) {
  QuibHttpServer *s = c->server;
  const struct mg_request_info *ri = mg_get_request_info((struct mg_connection *)c->conn);
  QuibText addr = c->remote;
  if (!ri || addr.len >= sizeof s->stream_at[0].addr) return 0;
  pthread_mutex_lock(&s->streams_mu);
  int i = quib__http_stream_free_place(s, addr);
  if (i < 0) {
    quib__http_stream_sweep(s);
    i = quib__http_stream_free_place(s, addr);
  }
  if (i >= 0) {
    memcpy(s->stream_at[i].addr, addr.ptr, addr.len);
    s->stream_at[i].addr[addr.len] = 0;
    s->stream_at[i].port = ri->remote_port;
    s->stream_at[i].gen = ++s->stream_gens;
    s->stream_at[i].used = 1;
    c->stream_place = i;
    c->stream_gen = s->stream_gens;
    c->stream_counted = 1;
  }
  pthread_mutex_unlock(&s->streams_mu);
  return i >= 0;
}

/* The stream's place goes back, once: when its client is seen gone, or at
 * the request's end (unless a sweep gave it back first). */
QUIB_FN void quib__http_stream_leave(struct Quib__HttpCtx *c) {
  if (c->stream_counted != 1) return;
  QuibHttpServer *s = c->server;
  if (s) {
    pthread_mutex_lock(&s->streams_mu);
    if (s->stream_at[c->stream_place].gen == c->stream_gen) s->stream_at[c->stream_place].used = 0;
    pthread_mutex_unlock(&s->streams_mu);
  }
  c->stream_counted = 2;
}

typedef struct {
  int port;
  const char *addr;
  int fd;
} Quib__HttpPeer;

QUIB_FN int quib__http_peer_socket(int fd, int port, const char *addr, void *arg) {
  Quib__HttpPeer *p = (Quib__HttpPeer *)arg;
  if (port != p->port || strcmp(addr, p->addr)) return 0;
  p->fd = fd;
  return 1;
}

/* The socket of the stream's connection, looked for once, at its first
 * sleep, without the run lock (the connection stays open until its worker
 * closes it, after the handler). */
QUIB_FN int quib__http_stream_socket(struct Quib__HttpCtx *c) {
  const struct mg_request_info *ri = mg_get_request_info((struct mg_connection *)c->conn);
  if (!c->sock && ri && c->server) {
    Quib__HttpPeer p = {ri->remote_port, ri->remote_addr, -1};
    int looked = quib__http_each_client(c->server->port, quib__http_peer_socket, &p);
    c->sock = p.fd;
    /* Our side is open until the handler ends: not found, it was reset
     * (a client that closed with bytes unread), and the stream is over. */
    if (looked && p.fd < 0) {
      c->out_dead = 1;
      quib__http_stream_leave(c);
    }
  }
  return c->sock > 2;
}

/* Sleeps for ts, or less once the stream's client has closed its
 * end: the stream is dropped then and its place goes back at once, so a
 * client that reconnects right away (a browser's EventSource after a
 * network blip) is not refused by its own dead streams. Without this a
 * closed client is noticed only when a write fails, two beats later (the
 * first write after its close still succeeds). */
QUIB_FN void quib__http_stream_sleep(struct Quib__HttpCtx *c, struct timespec ts) {
  int64_t end = quib__http_ns() + (int64_t)ts.tv_sec * 1000000000 + ts.tv_nsec, left;
  do {
    left = end - quib__http_ns();
    struct pollfd p = {c->sock, POLLRDHUP, 0};
    int ms = left > 0 ? (int)((left + 999999) / 1000000) : 0;
    if (poll(&p, 1, ms) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL))) {
      c->out_dead = 1;
      quib__http_stream_leave(c);
      return;
    }
  } while (left > 0);
}

/* Sends what the stream holds: its own bytes with the shared values between
 * them. Only without the run lock. */
QUIB_FN int quib__http_stream_flush(struct Quib__HttpCtx *c) {
  if (!c->out_dead && (c->out_len || c->nheld)) {
    quib__http_sending(c);
    size_t at = 0;
    int ok = 1;
    for (int i = 0; ok && i < c->nheld; i++) {
      ok = quib__http_write(c, c->out + at, c->held_at[i] - at) &&
           (c->held_sse[i] ? quib__http_write_lines(c, c->held[i]) : quib__http_write(c, c->held[i]->data, c->held[i]->len));
      at = c->held_at[i];
    }
    ok = ok && quib__http_write(c, c->out + at, c->out_len - at);
    if (!quib__http_leave(QUIB__W_SEND) || !ok) c->out_dead = 1;
  }
  for (int i = 0; i < c->nheld; i++) quib__http_unshare(c->held[i]);
  c->nheld = 0;
  c->out_len = 0;
  return !c->out_dead;
}

/* The request's end, after it let go of the run lock and its arena: the
 * rest goes out. */
QUIB_FN void quib__http_stream_end(struct Quib__HttpCtx *c) {
  (void)quib__http_stream_flush(c);
  free(c->out);
  c->out = NULL;
  c->out_cap = 0;
  quib__http_stream_leave(c);
#ifdef __GLIBC__
  /* A stream's or a long reply's values were read into this worker's heap
   * (a query's rows, SQLite's pages): what is free of it goes back now,
   * rather than each worker keeping the most it ever used, and so do the
   * database connections the worker kept (a burst of streams would leave
   * one on every worker it reached). */
  if (c->stream_counted || c->late_body.len) {
    quib__db_kept_shrink();
    malloc_trim(0);
  }
#endif
  c->stream_counted = 0;
}

/* The Date header, formatted once a second per worker thread. Given by us,
 * it keeps civetweb from formatting its own through gmtime's one buffer,
 * which workers answering side by side would share. */
QUIB_FN const char *quib__http_date(void) {
  static __thread time_t at = -1;
  static __thread char text[40];
  time_t now = time(NULL);
  if (now != at) {
    struct tm tm;
    at = now;
    if (!gmtime_r(&now, &tm) || !strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &tm)) text[0] = 0;
  }
  return text;
}

/* Headers of a reply; content_length < 0: none (a stream). */
QUIB_FN int quib__http_head(struct Quib__HttpCtx *c, int status, QuibText ctype, long long content_length,
                            const char *extra) {
  /* Claimed at once: a drain that outlasted the handler may answer 503 in
   * its place from another thread (quib__http_drain_answer). */
  if (!c || !c->conn || __atomic_exchange_n(&c->replied, 1, __ATOMIC_ACQ_REL)) return 0;
  struct mg_connection *conn = (struct mg_connection *)c->conn;
  if (status < 100 || status > 599) status = 500;
  mg_response_header_start(conn, status);
  if (ctype.len) mg_response_header_add(conn, "Content-Type", ctype.ptr, (int)ctype.len);
  if (content_length >= 0) {
    char num[32];
    snprintf(num, sizeof num, "%lld", content_length);
    mg_response_header_add(conn, "Content-Length", num, -1);
  }
  size_t i = 0;
  while (i < c->cookies.len) {
    size_t e = i;
    while (e < c->cookies.len && c->cookies.ptr[e] != '\n') e++;
    mg_response_header_add(conn, "Set-Cookie", c->cookies.ptr + i, (int)(e - i));
    i = e + 1;
  }
  if (extra) mg_response_header_add_lines(conn, extra);
  const char *date = quib__http_date(); /* last, where civetweb would write it */
  if (*date) mg_response_header_add(conn, "Date", date, -1);
  return mg_response_header_send(conn) >= 0;
}

/* A reply whose header the program filled with a CR, LF or NUL byte is not
 * sent as asked: those bytes would end the header line and let the rest of
 * the text (from a request, perhaps) stand as headers of its own. The
 * client gets 500 instead, and the log names the request and the header. */
QUIB_FN int quib__http_refuse_reply(struct Quib__HttpCtx *c, const char *header) {
  char why[512] = "the reply to ";
  size_t at = strlen(why), m = c->method.len < 16 ? c->method.len : 16, p = c->path.len < 256 ? c->path.len : 256;
  if (m) memcpy(why + at, c->method.ptr, m);
  at += m;
  why[at++] = ' ';
  if (p) memcpy(why + at, c->path.ptr, p);
  why[at + p] = 0;
  quib__str_add(why, sizeof why, " sets ");
  quib__str_add(why, sizeof why, header);
  quib__str_add(why, sizeof why, " to a text holding a CR, LF or NUL byte; answered 500 instead");
  quib__log_line("httpReply: ", why);
  static const char msg[] = "bad reply header";
  if (quib__http_head(c, 500, quib_text("text/plain"), (long long)(sizeof msg - 1), NULL))
    quib__http_send(c, msg, sizeof msg - 1);
  if (quib__http_hook_pull_answered) quib__http_hook_pull_answered(c);
  return 0;
}

/* A request whose SQLite file someone else kept locked past QUIB__DB_BUSY_MS
 * had its statements fail, so what it would answer rests on reads that did
 * not happen (a session looked up in vain reads as nobody signed in): it
 * answers 503 instead, which a client may try again. */
QUIB_FN int quib__http_answer_busy(struct Quib__HttpCtx *c, const char *why, const char *msg) {
  if (why) quib__log_line("httpReply: ", why);
  size_t n = strlen(msg);
  if (quib__http_head(c, 503, quib_text("text/plain"), (long long)n, "Retry-After: 1\r\n")) quib__http_send(c, msg, n);
  if (quib__http_hook_pull_answered) quib__http_hook_pull_answered(c);
  return 1;
}
/* Likewise a request that found the password hash pool full: it would
 * answer as if the password were wrong. */
QUIB_FN int quib__http_db_busy(struct Quib__HttpCtx *c) {
  if (quib__http_overloaded) {
    /* a flood is logged once a second, not once a request */
    static long logged; /* atomic: the second last logged */
    long now = (long)time(NULL), was = __atomic_exchange_n(&logged, now, __ATOMIC_ACQ_REL);
    quib__http_overloaded = 0;
    return quib__http_answer_busy(c, was != now ? "too many passwords waited to be checked; answered 503" : NULL,
                                  "the server is busy, try again shortly");
  }
  if (!quib__db_gave_up || quib__db_owner != c) return 0;
  return quib__http_answer_busy(c, "the database stayed locked by someone else; answered 503",
                                "the database is busy, try again shortly");
}

QUIB_FN int quib_http_reply(QuibHttpRequest *r, int status, QuibText content_type, QuibText body) {
  struct Quib__HttpCtx *c = quib__http_ctx(r);
  if (quib__inert || !c || c->replied) return 0;
  if (quib__http_db_busy(c)) return 0;
  if (!quib__http_header_ok(content_type)) return quib__http_refuse_reply(c, "Content-Type");
  int ok = quib__http_head(c, status, content_type, (long long)body.len, NULL);
  if (ok && c->server && body.len >= QUIB_HTTP_REPLY_SHARED && !c->streaming)
    /* A long body goes out once the handler has ended, the run lock is let
     * go (the body is looked up in the store after that) and its arena
     * freed: a client that does not read then holds one copy, shared with
     * every request sending the same bytes. */
    c->late_body = body;
  else
    ok = ok && quib__http_send(c, body.ptr, body.len);
  if (quib__http_hook_pull_answered) quib__http_hook_pull_answered(c);
  return ok;
}

QUIB_FN int quib_http_chunk_open(QuibHttpRequest *r, int status, QuibText content_type) {
  struct Quib__HttpCtx *c = quib__http_ctx(r);
  if (quib__inert || !c || c->replied) return 0;
  if (!quib__http_header_ok(content_type)) return quib__http_refuse_reply(c, "Content-Type");
  if (quib__http_db_busy(c)) return 0;
  c->streaming = 1;
  return quib__http_head(c, status, content_type, -1, "Transfer-Encoding: chunked\r\n");
}
QUIB_FN int quib_http_chunk(QuibHttpRequest *r, QuibText data) {
  struct Quib__HttpCtx *c = quib__http_ctx(r);
  if (quib__inert || !c || !c->streaming || !data.len) return 0;
  return mg_send_chunk((struct mg_connection *)c->conn, data.ptr, (unsigned)data.len) >= 0;
}
QUIB_FN int quib_http_chunk_end(QuibHttpRequest *r) {
  struct Quib__HttpCtx *c = quib__http_ctx(r);
  if (quib__inert || !c || !c->streaming) return 0;
  c->streaming = 0;
  int ok = quib__http_send(c, "0\r\n\r\n", 5);
  if (quib__http_hook_pull_answered) quib__http_hook_pull_answered(c);
  return ok;
}

QUIB_FN int quib_http_sse_open(QuibHttpRequest *r) {
  struct Quib__HttpCtx *c = quib__http_ctx(r);
  if (quib__inert || !c || c->replied || quib__http_db_busy(c)) return 0;
  /* The stream's end is the connection's end: civetweb must not keep it
   * for another request once the handler returns. */
  mg_disable_connection_keep_alive((struct mg_connection *)c->conn);
  /* A stream keeps its worker: past QUIB_HTTP_STREAMS of them the others
   * are asked to come back, so ordinary requests always find workers. */
  if (c->server) {
    if (!quib__http_stream_take(c)) {
      static const char busy[] = "too many event streams";
      (void)(quib__http_head(c, 503, quib_text("text/plain"), (long long)sizeof busy - 1,
                             "Retry-After: 1\r\nConnection: close\r\n") &&
             quib__http_send(c, busy, sizeof busy - 1));
      return 0;
    }
  }
  c->streaming = 2;
  return quib__http_head(c, 200, quib_text("text/event-stream"), -1,
                         "Cache-Control: no-cache\r\nConnection: close\r\n");
}
/* One "field: value" line per line of the value, so a newline inside it
 * cannot start a field of its own. */
/* known: v's entry in the server's store, when the caller holds one. */
QUIB_FN int quib__http_sse_field(QuibHttpRequest *r, const char *field, QuibText v, int end_event,
                                 Quib__HttpShared *known) {
  struct Quib__HttpCtx *c = quib__http_ctx(r);
  if (quib__inert || !c || c->streaming != 2) return 0;
  if ((c->out_len >= QUIB_HTTP_STREAM_BUFFER || c->nheld == QUIB_HTTP_HELD) && c->holds_run) {
    /* Enough waits: it goes out now, without the lock (or, in the middle
     * of a graph update, where the lock cannot be let go, not at all). */
    Quib__HttpUnheld u = quib__http_unhold(r);
    if (!u.run) c->out_dead = 1;
    (void)quib__http_stream_flush(c);
    quib__http_rehold(u);
  }
  size_t fl = strlen(field), i = 0;
  int ok = 1;
  Quib__HttpStore *st = c->server ? &c->server->shared : NULL;
  if (st && end_event && fl == 6 && v.len >= QUIB_HTTP_SHARE_MIN) {
    /* A long value goes out from the one copy every stream sending it
     * shares; the stream holds no copy of its own. */
    Quib__HttpShared *e = known && known->store == st ? quib__http_reshare(known) : quib__http_share(st, v.ptr, v.len);
    ok = quib__http_stream_hold(c, e, 1) && quib__http_stream_add(c, "\n", 1);
    if (ok && !c->holds_run) ok = quib__http_stream_flush(c);
    return ok;
  }
  do {
    size_t e = i;
    while (e < v.len && v.ptr[e] != '\n' && v.ptr[e] != '\r') e++;
    ok = ok && quib__http_stream_add(c, field, fl) && quib__http_stream_add(c, v.ptr + i, e - i) &&
         quib__http_stream_add(c, "\n", 1);
    i = e + 1;
  } while (ok && i < v.len);
  if (ok && end_event) ok = quib__http_stream_add(c, "\n", 1);
  /* Without the run lock it goes out at once. */
  if (ok && !c->holds_run) ok = quib__http_stream_flush(c);
  return ok;
}
QUIB_FN int quib_http_sse_data(QuibHttpRequest *r, QuibText data) { return quib__http_sse_field(r, "data: ", data, 1, NULL); }
/* An event of a value the store holds already: one more hold on it, its
 * bytes neither copied nor looked up. */
QUIB_FN int quib__http_sse_shared(QuibHttpRequest *r, Quib__HttpShared *e) {
  return quib__http_sse_field(r, "data: ", quib_text_n(e->data, e->len), 1, e);
}
QUIB_FN int quib_http_sse_id(QuibHttpRequest *r, QuibText id) { return quib__http_sse_field(r, "id: ", id, 0, NULL); }
QUIB_FN int quib_http_sse_comment(QuibHttpRequest *r, QuibText t) { return quib__http_sse_field(r, ": ", t, 1, NULL); }

QUIB_FN int quib_http_close(QuibHttpRequest *r) {
  struct Quib__HttpCtx *c = quib__http_ctx(r);
  if (!c || !c->conn) return 0;
  if (c->streaming == 1) quib_http_chunk_end(r);
  c->streaming = 0;
  if (quib__http_hook_pull_closed) quib__http_hook_pull_closed(c);
  return 1;
}

/* Does a header called name hold word (both without regard to case)? */
QUIB_FN int quib__http_header_has(const struct mg_request_info *ri, const char *name, const char *word) {
  size_t wl = strlen(word);
  for (int i = 0; i < ri->num_headers; i++) {
    const char *n = ri->http_headers[i].name, *v = ri->http_headers[i].value;
    if (!n || !v || !quib__http_ieq(quib_text(n), name, strlen(name))) continue;
    for (; *v; v++) {
      size_t j = 0;
      while (j < wl && v[j] && (v[j] | 0x20) == (word[j] | 0x20)) j++;
      if (j == wl) return 1;
    }
  }
  return 0;
}

/* Reads the whole body into the arena: Content-Length bytes, or a chunked
 * body (civetweb's mg_read takes the chunks apart) to its end. 0 when it is
 * longer than QUIB_HTTP_MAX_BODY, -1 when it did not arrive within the
 * request's time (the watch cuts off a read that waits past it) or its
 * client stopped sending before its end, -2 for chunks that cannot be read. */
QUIB_FN int quib__http_read_body(struct mg_connection *conn, QuibArena *a, QuibText *body) {
  const struct mg_request_info *ri = mg_get_request_info(conn);
  *body = quib_text("");
  int chunked = ri && quib__http_header_has(ri, "Transfer-Encoding", "chunked");
  if (!ri || (!chunked && ri->content_length <= 0)) return 1;
  if (!chunked && ri->content_length > (long long)QUIB_HTTP_MAX_BODY) return 0;
  size_t limit = chunked ? QUIB_HTTP_MAX_BODY + 1 : (size_t)ri->content_length;
  size_t cap = chunked ? 4096 : limit, len = 0;
  char *buf = (char *)quib__xrealloc(NULL, cap + 1);
  int late = 0;
  quib__http_phase(QUIB__W_BODY, -1);
  int ended = 0, broke = 0; /* a chunked body's last chunk came; civetweb gave up on it */
  while (len < limit && quib__http_ms_left() > 0) {
    if (len == cap) {
      cap = cap * 2 < limit ? cap * 2 : limit;
      buf = (char *)quib__xrealloc(buf, cap + 1);
    }
    int n = mg_read(conn, buf + len, cap - len);
    ended = n == 0; /* civetweb answers -1 for a chunked body cut short or unreadable */
    broke = n < 0;
    if (n <= 0) break;
    len += (size_t)n;
  }
  int cut = !quib__http_leave(QUIB__W_BODY);
  /* A body is whole or not at all: one that stopped short (cut off, out of
   * time, its client gone, or chunks without their last) reaches no
   * handler. */
  if (chunked ? len <= QUIB_HTTP_MAX_BODY && (!ended || cut || quib__http_ms_left() <= 0) : len < limit) late = 1;
  int fits = len <= QUIB_HTTP_MAX_BODY;
  if (fits && !late) *body = quib__text_copy(a, buf, len);
  free(buf);
  /* Chunks that broke off in time while their client still sends were not
   * cut short but unreadable (a bad size, an extension civetweb refuses). */
  if (chunked && late && broke && !cut && quib__http_ms_left() > 0 && !quib__http_peer_gone(conn)) return -2;
  return late ? -1 : fits;
}

/* The body, read on first use (a chunked or form body was read before the
 * handler ran, and one over QUIB_HTTP_MAX_BODY refused). */
QUIB_FN QuibText quib_http_body(QuibHttpRequest *r) {
  struct Quib__HttpCtx *c = quib__http_ctx(r);
  if (!c) return quib_text("");
  if (!c->body_read && c->conn) {
    c->body_read = 1;
    (void)quib__http_read_body((struct mg_connection *)c->conn, c->arena, &c->body);
  }
  return c->body;
}

/* Answers a request that no handler will see, and closes its connection
 * (its body may be unread). A request whose body is still arriving is in
 * flight already: a drain's end may have answered it 503 meanwhile. */
QUIB_FN int quib__http_refuse(struct mg_connection *conn, int status, const char *why) {
  Quib__HttpWorker *w = quib__http_me;
  struct Quib__HttpCtx *c = w ? __atomic_load_n(&w->ctx, __ATOMIC_ACQUIRE) : NULL;
  if (c) pthread_mutex_lock(&w->mu);
  if (!c || !__atomic_exchange_n(&c->replied, 1, __ATOMIC_ACQ_REL)) {
    mg_disable_connection_keep_alive(conn);
    mg_send_http_error(conn, status, "%s", why);
  }
  if (c) pthread_mutex_unlock(&w->mu);
  return status;
}

/* Does the request say where it ends in one way only? Two Content-Length
 * headers (even equal ones), a Content-Length that is not a number, one
 * beside Transfer-Encoding, a Transfer-Encoding other than a lone
 * "chunked" or one in an HTTP/1.0 request can be read one way by a proxy
 * in front of us and another way here, and what one takes for the body's
 * tail the other would run as a request of its own. */
/* civetweb (1.15) parses the header section in place, writing a NUL byte
 * over each name's colon and each line's CR and LF, and also over blanks
 * before a colon, which it then accepts; at a line that begins with a blank
 * (an obs-fold) it stops, and the lines from there on are dropped unread.
 * The last byte of the section, the LF of its blank line, is a NUL too.
 * What it wrote shows both faults: one NUL stands between a name and its
 * value's blanks unless blanks stood before the colon, each line begins
 * right after the one before it (its CR LF, or a lone LF), and after the
 * last comes the blank line. (A lone LF followed by a blank is taken for a
 * CR LF: civetweb skips blanks after the request line.) */
QUIB_FN int quib__http_follows(const char *end, const char *next) {
  const char *p = end + strlen(end);
  return next == p + 1 || (next == p + 2 && p[1] == 0);
}
QUIB_FN int quib__http_section_ends(const char *end) {
  const char *q = end + strlen(end) + 1;
  if (*q == '\r') return q[1] == 0;          /* LF, then CR LF */
  if (*q != 0) return 0;                      /* an obs-fold after a LF */
  if (q[1] == '\r') return q[2] == 0;        /* CR LF, then CR LF */
  return q[1] != ' ' && q[1] != '\t';        /* CR LF then LF; or LF, LF */
}
QUIB_FN int quib__http_lines_ok(const struct mg_request_info *ri) {
  const char *end = ri->http_version;
  if (!end) return 0;
  for (int i = 0; i < ri->num_headers; i++) {
    const char *n = ri->http_headers[i].name, *v = ri->http_headers[i].value;
    if (!n || !v || !quib__http_follows(end, n)) return 0;
    const char *colon = n + strlen(n);
    if (colon + 1 < v && colon[1] == 0) return 0; /* a blank before the colon */
    end = v;
  }
  /* (with as many headers as civetweb keeps it refuses more itself) */
  return ri->num_headers >= MG_MAX_HEADERS || quib__http_section_ends(end);
}

QUIB_FN int quib__http_framing_ok(const struct mg_request_info *ri) {
  int lengths = 0, codings = 0, hosts = 0;
  if (!quib__http_lines_ok(ri)) return 0;
  for (int i = 0; i < ri->num_headers; i++) {
    const char *n = ri->http_headers[i].name, *v = ri->http_headers[i].value;
    if (!n) continue;
    QuibText name = quib_text(n), value = quib__text_trim(quib_text(v ? v : ""));
    if (quib__http_ieq(name, "Content-Length", 14)) {
      int ok = 0;
      (void)quib_text_to_int(value, &ok);
      if (!ok || value.ptr[0] == '-' || value.ptr[0] == '+' || ++lengths > 1) return 0;
    } else if (quib__http_ieq(name, "Transfer-Encoding", 17)) {
      if (!quib__http_ieq(value, "chunked", 7) || ++codings > 1) return 0;
    } else if (quib__http_ieq(name, "Host", 4)) {
      hosts++;
    }
  }
  /* One Host, and in HTTP/1.1 always one: a proxy in front and this server
   * could each take another of two for the site asked. */
  if (hosts > 1 || (!hosts && ri->http_version && strcmp(ri->http_version, "1.1") == 0)) return 0;
  /* HTTP/1.0 has no chunks: a 1.0 peer in front would take them for the
   * body's bytes and what follows for a request of its own. */
  if (codings && ri->http_version && strcmp(ri->http_version, "1.1") != 0) return 0;
  return lengths + codings <= 1;
}

/* What is checked and read of a request before anyone handles it. 0 when it
 * may go on, with its decoded path and (when read) its body in the arena;
 * else the status it was answered with: 413 for a body over the limit, 408
 * for one still arriving when the request's time is up, 400 for unclear
 * framing or a path, query or form body holding a NUL byte. A chunked body and a
 * form body are read here (all bodies when read_all is set); another waits
 * for the handler to ask. */
QUIB_FN int quib__http_admit(struct mg_connection *conn, QuibArena *a, QuibText *path, QuibText *body,
                             int *body_read, int read_all) {
  const struct mg_request_info *ri = mg_get_request_info(conn);
  int ok = 1;
  if (!quib__http_framing_ok(ri)) return quib__http_refuse(conn, 400, "bad request");
  *path = quib__http_clean_path(a, quib_text(ri->local_uri ? ri->local_uri : "/"), &ok);
  if (!ok) return quib__http_refuse(conn, 400, "bad request");
  if (ri->query_string && quib__http_holds_nul(ri->query_string, strlen(ri->query_string)))
    return quib__http_refuse(conn, 400, "bad request");
  if (ri->content_length > (long long)QUIB_HTTP_MAX_BODY) return quib__http_refuse(conn, 413, "body too large");
  int form = quib__http_header_has(ri, "Content-Type", "application/x-www-form-urlencoded");
  *body_read = read_all || form || quib__http_header_has(ri, "Transfer-Encoding", "chunked");
  if (!*body_read) return 0;
  int got = quib__http_read_body(conn, a, body);
  if (got == -2) return quib__http_refuse(conn, 400, "bad request");
  if (got < 0) return quib__http_refuse(conn, 408, "request timeout");
  if (!got) return quib__http_refuse(conn, 413, "body too large");
  if (form && quib__http_holds_nul(body->ptr, body->len)) return quib__http_refuse(conn, 400, "bad request");
  return 0;
}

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

QUIB_FN int quib__http_on_request(struct mg_connection *conn) {
  QuibHttpServer *s = (QuibHttpServer *)mg_get_user_data(mg_get_context(conn));
  const struct mg_request_info *ri = mg_get_request_info(conn);
  if (!s || !ri) return 0;
  /* Counted before the stop is looked at: a drain that sees no request
   * active knows every later one sees the stop. */
  __atomic_add_fetch(&s->active, 1, __ATOMIC_ACQ_REL);
  if ((s->limit > 0 && __atomic_load_n(&s->served, __ATOMIC_ACQUIRE) >= s->limit) ||
      __atomic_load_n(&s->stopping, __ATOMIC_ACQUIRE)) {
    int status = quib__http_refuse(conn, 503, "server is stopping");
    __atomic_sub_fetch(&s->active, 1, __ATOMIC_ACQ_REL);
    return status;
  }
  QuibArena arena;
  quib_arena_init(&arena, 16384);
  struct Quib__HttpCtx ctx;
  memset(&ctx, 0, sizeof ctx);
  quib__http_overloaded = 0;
  /* The whole body is read here, before the handler may take the run lock:
   * a client sending it slowly holds nobody else up, and the watch cuts it
   * off when the request's time is up. It is in flight meanwhile: a drain
   * that ends first answers it 503. */
  ctx.conn = conn;
  quib__http_inflight(&ctx);
  int refused = quib__http_admit(conn, &arena, &ctx.path, &ctx.body, &ctx.body_read, 1);
  if (refused) {
    quib__http_inflight(NULL);
    quib_arena_free(&arena);
    __atomic_sub_fetch(&s->active, 1, __ATOMIC_ACQ_REL);
    return refused;
  }
  ctx.arena = &arena;
  ctx.method = quib_text(ri->request_method ? ri->request_method : "");
  ctx.query = quib_text(ri->query_string ? ri->query_string : "");
  ctx.remote = quib_text(ri->remote_addr);
  for (int i = 0; i < ri->num_headers && ctx.nh < QUIB_HTTP_MAX_HEADERS; i++, ctx.nh++) {
    ctx.hname[ctx.nh] = quib_text(ri->http_headers[i].name ? ri->http_headers[i].name : "");
    ctx.hval[ctx.nh] = quib_text(ri->http_headers[i].value ? ri->http_headers[i].value : "");
  }
  QuibHttpRequest req;
  req.user_id = quib_text("");
  req.ctx = &ctx;
  ctx.run_lock = &s->run;
  ctx.server = s;
  quib__db_owner = &ctx;
  if (quib__http_hook_auth_begin) quib__http_hook_auth_begin(&arena, &req);
  if (quib__http_hook_apart_begin) quib__http_hook_apart_begin(&arena, &req);
  s->handler(&arena, &req);
  quib__http_big_give(&ctx);
  if (!ctx.replied) quib_http_reply(&req, 204, quib_text(""), quib_text(""));
  if (ctx.streaming == 1) quib_http_chunk_end(&req);
  if (quib__http_hook_apart_end) quib__http_hook_apart_end(&arena, &req);
  if (quib__http_hook_auth_end) quib__http_hook_auth_end();
  /* A database the handler opened is closed with its request (a refused
   * request leaves the handler early): its connection goes back to this
   * worker thread for the next request; the accounts database stays. */
  quib__db_request_end(&ctx, quib__http_hook_auth_db ? quib__http_hook_auth_db() : NULL);
  quib__db_owner = NULL;
  quib__http_overloaded = 0;
  if (ctx.holds_run) {
    quib__http_rx_arena(&ctx, 0);
    pthread_mutex_unlock(&s->run);
  }
  if (ctx.late_body.len) (void)quib__http_stream_hold(&ctx, quib__http_share(&s->shared, ctx.late_body.ptr, ctx.late_body.len), 0);
  quib_arena_free(&arena);
  quib__http_stream_end(&ctx);
  quib__http_inflight(NULL);
  __atomic_sub_fetch(&s->active, 1, __ATOMIC_ACQ_REL);
  /* The waiter checks the count under s->lock, so a signal sent under it
   * after the count moved is never lost. */
  long served = __atomic_add_fetch(&s->served, 1, __ATOMIC_ACQ_REL);
  if (s->limit > 0 && served >= s->limit) {
    pthread_mutex_lock(&s->lock);
    pthread_cond_signal(&s->done);
    pthread_mutex_unlock(&s->lock);
  }
  return 200;
}

/* Starts civetweb on the listener's port with on_request run for every
 * request, on 127.0.0.1 unless QUIB_HTTP_ADDR names another address. 0 when
 * the port cannot be opened; ports (96 bytes) says which it was. */
QUIB_FN int quib__http_start(QuibHttpServer *s, int (*on_request)(struct mg_connection *), char *ports) {
  const char *host = getenv("QUIB_HTTP_ADDR");
  snprintf(ports, 96, "%s:%d", host && *host && strlen(host) < 64 ? host : "127.0.0.1", s->port);
  const char *options[] = {"listening_ports", ports,
                           "num_threads", QUIB_HTTP_THREADS,
                           "connection_queue", QUIB_HTTP_QUEUE,
                           "listen_backlog", QUIB_HTTP_QUEUE,
                           "max_request_size", QUIB_HTTP_MAX_HEADER_BYTES,
                           "request_timeout_ms", QUIB_HTTP_TIMEOUT_MS,
                           "enable_keep_alive", "yes",
                           /* the path is decoded here (quib__http_admit), so
                            * that an escaped NUL byte is seen and refused */
                           "decode_url", "no",
                           "keep_alive_timeout_ms", QUIB_HTTP_KEEPALIVE_MS,
                           /* headers and body go out as two writes: without
                            * this, Nagle waits for the client's delayed ACK */
                           "tcp_nodelay", "1",
                           NULL};
  struct mg_callbacks cb;
  memset(&cb, 0, sizeof cb);
  s->on_request = on_request;
  cb.begin_request = quib__http_begin;
  cb.http_error = quib__http_error;
  cb.init_thread = quib__http_worker_init;
  cb.exit_thread = quib__http_worker_exit;
  cb.init_connection = quib__http_conn_init;
  cb.connection_closed = quib__http_conn_closed;
  /* What handlers print goes out a line at a time, also to a file or a
   * pipe: a log read while the server runs, or after it was stopped, has
   * every line printed so far. */
  fflush(stdout);
  setvbuf(stdout, NULL, _IOLBF, 0);
  quib__http_guard_start(s);
  mg_init_library(0);
  s->mg = mg_start(&cb, s, options);
  if (!s->mg) quib__http_stop(s);
  return s->mg != NULL;
}

/* SIGTERM and SIGINT while serving: a thread of their own takes them (the
 * others block them) and tells the server to stop, a second one to end its
 * drain at once; or it is told that serving ended. */
QUIB_FN void *quib__http_signals(void *arg) {
  QuibHttpServer *s = (QuibHttpServer *)arg;
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  for (;;) {
    int sig = 0;
    sigwait(&set, &sig);
    pthread_mutex_lock(&s->lock);
    int ended = s->ended;
    if (!ended && s->stopping == 0) __atomic_store_n(&s->stopping, 1, __ATOMIC_RELEASE);
    else if (!ended) __atomic_store_n(&s->hurry, 1, __ATOMIC_RELEASE);
    pthread_cond_signal(&s->done);
    pthread_mutex_unlock(&s->lock);
    if (ended) return NULL;
  }
}

/* After SIGTERM or SIGINT: requests in flight get QUIB_HTTP_DRAIN_MS to end
 * (a second signal ends the wait); new ones are answered 503 meanwhile.
 * Those still running then are
 * answered 503 in their place, and the program exits 0 at once: stopping
 * civetweb would first close the listener (new clients refused rather than
 * answered) and wait for every handler however long it runs. A handler
 * left running keeps its state unsaved; one that ended saved its own. */
QUIB_FN void quib__http_drain(QuibHttpServer *s) {
  int64_t end = quib__http_ms() + QUIB_HTTP_DRAIN_MS;
  while (__atomic_load_n(&s->active, __ATOMIC_ACQUIRE) > 0 && !__atomic_load_n(&s->hurry, __ATOMIC_ACQUIRE) &&
         quib__http_ms() < end) {
    struct timespec tick = {0, 10000000};
    nanosleep(&tick, NULL);
  }
  int left = __atomic_load_n(&s->active, __ATOMIC_ACQUIRE) > 0;
  if (left) quib__http_drain_answer(s);
  fflush(stdout);
  fflush(stderr);
  /* Handlers still running may use what exit() would tear down (the
   * databases atexit closes); their writes are SQLite's to keep whole. */
  if (left) _exit(0);
  exit(0);
}

/* Serves until maxConn requests were answered (then stops and answers 1),
 * or for ever when maxConn is 0. 0 when the port cannot be opened.
 * SIGTERM or SIGINT stop it for good: no new request is taken (they are
 * answered 503), those in flight get QUIB_HTTP_DRAIN_MS to end (an event
 * stream ends at its next beat), each saving its visitor's flows as it
 * ends; then the output is flushed and the program exits with status 0. */
QUIB_FN int quib_http_serve(QuibHttpServer *s, void (*handler)(QuibArena *, QuibHttpRequest *), double maxConn) {
  if (quib__inert || !s || !handler) return 0;
  char ports[96];
  s->handler = handler;
  s->served = 0;
  s->stopping = 0;
  s->hurry = 0;
  s->ended = 0;
  pthread_mutex_init(&s->shared.mu, NULL);
  s->rx_arena = _quib_rx ? _quib_rx->arena : NULL;
#ifdef QUIB_HAVE_SQLITE
  /* The page caches of the connections workers keep, taken together: past
   * this SQLite gives pages back rather than each worker's growing apart. */
  sqlite3_soft_heap_limit64(QUIB_HTTP_DB_CACHE);
#endif
  s->shared.head = NULL;
#ifdef __GLIBC__
  /* A fixed threshold (not one that grows with the largest block freed):
   * the buffers of large replies and values are mapped apart and go back to
   * the system when freed, instead of staying in a worker's heap. */
  mallopt(M_MMAP_THRESHOLD, 256 * 1024);
  /* Few heaps for all workers: what one worker freed (the pages a stream
   * read a long value through) serves the next, where a heap per worker
   * would keep each one's high-water mark. */
  mallopt(M_ARENA_MAX, QUIB_HTTP_HEAPS);
#endif
  s->limit = maxConn >= 1 && maxConn < 9e18 ? (long)maxConn : 0;
  pthread_mutex_init(&s->run, NULL);
  pthread_mutex_init(&s->streams_mu, NULL);
  pthread_mutex_init(&s->big_mu, NULL);
  pthread_cond_init(&s->big_freed, NULL);
  pthread_mutex_init(&s->lock, NULL);
  pthread_cond_init(&s->done, NULL);
  sigset_t stop, old;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, &old); /* civetweb's threads inherit it */
  pthread_t signals;
  int watching = pthread_create(&signals, NULL, quib__http_signals, s) == 0;
  int started = quib__http_start(s, quib__http_on_request, ports);
  if (!started) fprintf(stderr, "httpServe: cannot listen on %s\n", ports);
  pthread_mutex_lock(&s->lock);
  while (started && !s->stopping && (s->limit == 0 || __atomic_load_n(&s->served, __ATOMIC_ACQUIRE) < s->limit))
    pthread_cond_wait(&s->done, &s->lock);
  int stopped = s->stopping == 1;
  if (!s->stopping) s->stopping = 2; /* requests after the last are refused */
  pthread_mutex_unlock(&s->lock);
  if (stopped) quib__http_drain(s); /* does not return */
  quib__http_stop(s);
  if (quib__http_hook_store_end) quib__http_hook_store_end(&s->shared);
  if (watching) {
    pthread_mutex_lock(&s->lock);
    s->ended = 1;
    pthread_mutex_unlock(&s->lock);
    pthread_kill(signals, SIGTERM); /* blocked there: sigwait takes it */
    pthread_join(signals, NULL);
  }
  pthread_sigmask(SIG_SETMASK, &old, NULL);
  fflush(stdout);
  return started;
}

#else /* no server in this build */

QUIB_FN int quib_http_reply(QuibHttpRequest *r, int status, QuibText ct, QuibText body) {
  (void)r, (void)status, (void)ct, (void)body;
  return 0;
}
QUIB_FN int quib_http_chunk_open(QuibHttpRequest *r, int status, QuibText ct) {
  (void)r, (void)status, (void)ct;
  return 0;
}
QUIB_FN int quib_http_chunk(QuibHttpRequest *r, QuibText d) { (void)r, (void)d; return 0; }
QUIB_FN int quib_http_chunk_end(QuibHttpRequest *r) { (void)r; return 0; }
QUIB_FN int quib_http_sse_open(QuibHttpRequest *r) { (void)r; return 0; }
QUIB_FN int quib_http_sse_data(QuibHttpRequest *r, QuibText d) { (void)r, (void)d; return 0; }
QUIB_FN int quib__http_sse_shared(QuibHttpRequest *r, Quib__HttpShared *e) { (void)r, (void)e; return 0; }
QUIB_FN int quib_http_sse_id(QuibHttpRequest *r, QuibText d) { (void)r, (void)d; return 0; }
QUIB_FN int quib_http_sse_comment(QuibHttpRequest *r, QuibText d) { (void)r, (void)d; return 0; }
QUIB_FN int quib_http_close(QuibHttpRequest *r) { (void)r; return 0; }
QUIB_FN void quib_http_route(QuibHttpRequest *r, const char *route) { (void)r, (void)route; }
QUIB_FN QuibText quib_http_body(QuibHttpRequest *r) {
  return quib__http_ctx(r) ? r->ctx->body : quib_text("");
}
QUIB_FN int quib_http_serve(QuibHttpServer *s, void (*h)(QuibArena *, QuibHttpRequest *), double maxConn) {
  (void)s, (void)h, (void)maxConn;
  quib__fatal(quib__words("this build cannot serve HTTP — IMPORT std/http",
                          "this build cannot serve HTTP — `import \"std/http\"`"));
  return 0;
}

#endif

QUIB_FN QuibMap *quib_http_form_map(QuibArena *a, QuibHttpRequest *r) {
  QuibMap *m = quib_map_new(a);
  if (quib__http_ctx(r)) quib__http_pairs(a, quib_http_body(r), m);
  return m;
}

/* By-name helpers the compiler writes (REQUIRE LOGIN / CSRF, PUSH WATCH):
 * arena first, like compiled functions; they live here, not in a module. */
QUIB_FN int httpReply(QuibArena *a, QuibHttpRequest *r, double status, QuibText ct, QuibText body) {
  (void)a;
  return quib_http_reply(r, (int)status, ct, body);
}
#ifdef QUIB__HTTP_LIVE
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

/* Waits ms milliseconds without holding the server: other requests run
 * meanwhile (a long event stream must not stop the whole server). */
QUIB_FN void quib_http_pause(QuibHttpRequest *r, double ms) {
  if (!(ms > 0)) return;
#ifdef __wasi__
  (void)r;
#else
  if (ms > 60000) ms = 60000;
  struct timespec ts;
  ts.tv_sec = (time_t)(ms / 1000);
  ts.tv_nsec = (long)((ms - (double)ts.tv_sec * 1000) * 1e6);
  Quib__HttpUnheld u = quib__http_unhold(r);
#ifdef QUIB__HTTP_LIVE
  /* An event stream's bytes go out now, while nobody waits for the lock. */
  struct Quib__HttpCtx *c = quib__http_ctx(r);
  if (c && (u.run || !c->holds_run)) (void)quib__http_stream_flush(c);
  if (c && c->server && __atomic_load_n(&c->server->stopping, __ATOMIC_ACQUIRE)) ts.tv_sec = 0, ts.tv_nsec = 0;
  if (c && c->stream_counted == 1 && quib__http_stream_socket(c))
    quib__http_stream_sleep(c, ts);
  else
#endif
    nanosleep(&ts, NULL);
  quib__http_rehold(u);
#endif
}

/* Has the event stream's client gone (or fallen too far behind)? Its loop
 * need not read another value for it. */
QUIB_FN int quib__http_stream_gone(QuibHttpRequest *r) {
  struct Quib__HttpCtx *c = quib__http_ctx(r);
  return c && c->out_dead;
}

QUIB_FN int httpSseOpen(QuibArena *a, QuibHttpRequest *r) { (void)a; return quib_http_sse_open(r); }
QUIB_FN int httpSseId(QuibArena *a, QuibHttpRequest *r, QuibText id) { (void)a; return quib_http_sse_id(r, id); }
QUIB_FN int httpSseData(QuibArena *a, QuibHttpRequest *r, QuibText d) { (void)a; return quib_http_sse_data(r, d); }
QUIB_FN int httpSseComment(QuibArena *a, QuibHttpRequest *r, QuibText t) {
  (void)a;
  return quib_http_sse_comment(r, t);
}
QUIB_FN int httpClose(QuibArena *a, QuibHttpRequest *r) { (void)a; return quib_http_close(r); }

#endif /* QUIB_HTTP_H */
