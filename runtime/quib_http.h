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
 *
 * This header holds what every part of the server shares: the limits, a
 * request's and a server's state, the request helpers, a reply's head as
 * it goes out, the store of shared values, listeners and the hooks of the
 * areas built on it. At its end it
 * reads the server itself, one concern a header, each built on those before
 * it (README.md, "Layers"):
 *   quib_http_workers.h   keeping civetweb's workers free; the SIGTERM drain
 *   quib_http_framing.h   what is checked and read of a request before a
 *                         handler sees it (framing, body, civetweb's errors)
 *   quib_http_streams.h   replies, chunked replies and event streams
 *   quib_http_admit.h     requests' memory held to a budget; the run lock's wait
 *   quib_http_serve.h     a request's way through; httpServe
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
#ifdef __linux__
#include <sys/resource.h> /* a thread's slice of a core, at its own nice */
#include <sys/syscall.h>
#include <unistd.h>
#endif
#ifndef POLLRDHUP
#define POLLRDHUP 0x2000 /* Linux's: the peer closed its end (a GNU name) */
#endif
#ifdef __GLIBC__
#include <malloc.h> /* mallopt, malloc_trim: the heaps' free pages kept warm, then given back */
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
/* Requests that held the run lock, and hold their long reply's copy in
 * their arena while they look it up in the store after letting the lock
 * go; the next ones look theirs up before (quib_http_serve.h). */
#define QUIB__HTTP_LATE_AFTER 2
#define QUIB_HTTP_HELD 2                  /* shared values one client may fall behind by */
#define QUIB_HTTP_HEAPS 4                 /* malloc heaps the workers share */
/* Blocks this big and more are mapped apart (long values' own mappings,
 * kept warm by the server, or malloc's, given back when freed); smaller ones
 * come from the heaps, whose free pages are kept warm for the next requests
 * (quib_http_workers.h). */
#define QUIB__HTTP_MAPPED_FROM ((size_t)1 << 20)
#define QUIB__HTTP_WARM_MAPS 32           /* long values' mappings kept for the next requests */
#define QUIB__HTTP_WARM_MS 250            /* ... and all of it given back once this long unused */
/* SQLite's own heap, all connections together: past the soft limit it
 * gives cache pages back rather than each worker's cache growing apart;
 * the hard limit is what it may hold at all (a query's values included),
 * a statement finding it full waits for room and tries again. */
#define QUIB_HTTP_DB_CACHE ((int64_t)32 << 20)
#define QUIB_HTTP_DB_HEAP ((int64_t)64 << 20)
/* Requests' memory (quib_http_admit.h): the bytes requests without the run
 * lock may hold together, beyond each one's first arena block. The
 * environment's QUIB_HTTP_MEMORY sets it at start-up (bytes, or with K, M
 * or G); by default a sixteenth of the machine's memory, so that a server
 * shares its machine, kept within these two: below, a handful of 4 MB
 * reports could not run side by side; above, one server would take more
 * than a small machine can give for no gain in throughput. */
#define QUIB_HTTP_MEMORY_MIN ((int64_t)64 << 20)
#define QUIB_HTTP_MEMORY_MAX ((int64_t)256 << 20)
/* Requests waiting for room before their handler: beyond these many in
 * all, or of one route, one more is answered 503 at once (a client that
 * waits longer than a few turns is better told to come back), so that one
 * route's flood cannot fill the line. */
#define QUIB_HTTP_MEMORY_LINE 128
#define QUIB_HTTP_MEMORY_LINE_ROUTE 32
/* ... and one that waited this long is answered 503: five seconds is many
 * turns of any report, and its client (a browser waits far longer) is
 * still there to try again. */
#define QUIB__HTTP_MEMORY_WAIT_MS 5000
/* Requests of a route never seen wait for its first request to end (its
 * size learnt) at most this long; then they go on, charged as they grow:
 * a first request that waits on a lock or a slow query keeps no one else
 * of its route from being served. */
#define QUIB__HTTP_LEARN_WAIT_MS 1000
/* What a route's requests held is learnt (its next requests reserve that
 * before their handler runs) and fades by half in this time, so one big
 * request does not mark its route big for good. */
#define QUIB__HTTP_FADE_MS 4000
#define QUIB__HTTP_ROUTES 256             /* routes the server learns that of; more reserve nothing */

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
  size_t mapped;    /* bytes of address space it was mapped with; 0: from malloc */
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
  int no_keep;        /* its connection closes after its answer (workers were scarce when it came) */
  const char *route;  /* the pattern of the matched route without the run lock, or NULL */
  struct Quib__HttpRoute *learnt; /* its entry, NULL beyond QUIB__HTTP_ROUTES */
  /* Its memory (quib_http_admit.h), under the server's mem_mu: */
  int64_t mem_reserved; /* taken before the handler: its route's learnt size */
  int64_t mem_used;     /* held in charged blocks and rows now */
  int64_t mem_taken;    /* from the budget: the larger of the two */
  int64_t mem_peak;     /* the most mem_used was */
  uint64_t mem_ticket;  /* when it was first charged (0: never): the oldest may pass a full budget */
  int cpu;              /* it holds one of the server's turns to run charged */
  int trying;           /* it is the request learning its new route's size */
  int mem_done;         /* its handler ended: nothing more is charged */
  int64_t mem_late;     /* of mem_taken, kept after that for its long reply until it is sent */
  int64_t run_ns;       /* when its handler went on after the line (quib_http_route); 0: never */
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

/* ------------------------------------------------------- a reply's head
 *
 * A reply goes out in one write: its status line, headers and blank line
 * are put together here, with a short body after them. civetweb wrote a
 * header line a write, and with TCP_NODELAY (without it a body written
 * after its head waits for the client's delayed ACK) each line went as a
 * packet of its own: eight for a small reply, each one woken for at both
 * ends, which a flood of small answers paid for on every core. */

/* Bodies up to this long go in the head's write; a longer one follows it
 * (copying it would cost more than the second write saves). */
#define QUIB__HTTP_JOIN 16384

typedef struct {
  char *p;
  size_t len, cap;
  char own[2048]; /* a head and a short body, without an allocation */
} Quib__HttpOut;

QUIB_FN void quib__http_out_init(Quib__HttpOut *o) {
  o->p = o->own;
  o->len = 0;
  o->cap = sizeof o->own;
}

QUIB_FN void quib__http_out_add(Quib__HttpOut *o, const char *s, size_t n) {
  if (o->len + n > o->cap) {
    size_t cap = o->cap * 2;
    while (cap < o->len + n) cap *= 2;
    char *p = (char *)quib__xrealloc(o->p == o->own ? NULL : o->p, cap);
    if (o->p == o->own) memcpy(p, o->own, o->len);
    o->p = p;
    o->cap = cap;
  }
  if (n) memcpy(o->p + o->len, s, n);
  o->len += n;
}

QUIB_FN void quib__http_out_line(Quib__HttpOut *o, const char *name, const char *value, size_t n) {
  quib__http_out_add(o, name, strlen(name));
  quib__http_out_add(o, ": ", 2);
  quib__http_out_add(o, value, n);
  quib__http_out_add(o, "\r\n", 2);
}

QUIB_FN void quib__http_out_free(Quib__HttpOut *o) {
  if (o->p != o->own) free(o->p);
  quib__http_out_init(o);
}

/* Does a header section (lines ending in CR LF) have a line named name? */
QUIB_FN int quib__http_lines_name(const char *lines, const char *name) {
  size_t n = strlen(name);
  for (const char *l = lines; l && *l;) {
    const char *colon = strchr(l, ':'), *end = strchr(l, '\n');
    if (colon && (!end || colon < end) && quib__http_ieq(quib_text_n(l, (size_t)(colon - l)), name, n)) return 1;
    l = end ? end + 1 : NULL;
  }
  return 0;
}

/* Does the client keep its connection for another request after this one,
 * by its HTTP version and its (first) Connection header, NULL when it sent
 * none? A Connection header keeps it only by naming keep-alive (and not
 * close) among its options; without one, HTTP/1.1 keeps it and 1.0 does
 * not. civetweb decides so too, but keeps one that also says close: a
 * reply saying close tells civetweb to close. */
QUIB_FN int quib__http_wants_keep(const char *version, const char *connection) {
  if (!connection) return version && strcmp(version, "1.1") == 0;
  int keep = 0;
  for (const char *p = connection; *p;) {
    while (*p == ' ' || *p == '\t' || *p == ',') p++;
    const char *b = p;
    while (*p && *p != ',') p++;
    const char *e = p;
    while (e > b && (e[-1] == ' ' || e[-1] == '\t')) e--;
    QuibText opt = quib_text_n(b, (size_t)(e - b));
    if (quib__http_ieq(opt, "close", 5)) return 0;
    keep = keep || quib__http_ieq(opt, "keep-alive", 10);
  }
  return keep;
}

/* A reply's head: the status line (HTTP version and reason as given), then
 * Content-Type (when given), Content-Length (when not negative: a stream),
 * a Set-Cookie line for each line of cookies, the extra lines as they are
 * (each ending in CR LF), Date (when given), Connection (keep-alive or close
 * by keep, unless extra names it) and the blank line. */
QUIB_FN void quib__http_head_text(Quib__HttpOut *o, const char *version, int status, const char *reason,
                                  QuibText ctype, long long content_length, QuibText cookies, const char *extra,
                                  const char *date, int keep) {
  char line[96];
  int n = snprintf(line, sizeof line, "HTTP/%.8s %d %.60s\r\n", version ? version : "1.1", status, reason ? reason : "");
  quib__http_out_add(o, line, n > 0 && (size_t)n < sizeof line ? (size_t)n : 0);
  if (ctype.len) quib__http_out_line(o, "Content-Type", ctype.ptr, ctype.len);
  if (content_length >= 0) {
    n = snprintf(line, sizeof line, "%lld", content_length);
    quib__http_out_line(o, "Content-Length", line, (size_t)n);
  }
  for (size_t i = 0; i < cookies.len;) {
    size_t e = i;
    while (e < cookies.len && cookies.ptr[e] != '\n') e++;
    quib__http_out_line(o, "Set-Cookie", cookies.ptr + i, e - i);
    i = e + 1;
  }
  if (extra) quib__http_out_add(o, extra, strlen(extra));
  if (date && *date) quib__http_out_line(o, "Date", date, strlen(date));
  if (!extra || !quib__http_lines_name(extra, "Connection"))
    quib__http_out_line(o, "Connection", keep ? "keep-alive" : "close", keep ? 10 : 5);
  quib__http_out_add(o, "\r\n", 2);
}

/* ------------------------------------------------------ shared values */

QUIB_FN uint64_t quib__http_hash(const char *p, size_t n) {
  /* four lanes in four variables, so that their multiplications overlap:
   * every long reply is hashed once, and one lane (or an array of four,
   * kept in memory) hashed at a sixth of the speed of a copy */
  const uint64_t m = 0xff51afd7ed558ccdull;
  uint64_t a = 0x9e3779b97f4a7c15ull ^ n, b = 0xc2b2ae3d27d4eb4full, c = 0x165667b19e3779f9ull, d = 0x27d4eb2f165667c5ull;
  uint64_t w, x, y, z;
  size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    memcpy(&w, p + i, 8);
    memcpy(&x, p + i + 8, 8);
    memcpy(&y, p + i + 16, 8);
    memcpy(&z, p + i + 24, 8);
    a = (a ^ w) * m, b = (b ^ x) * m, c = (c ^ y) * m, d = (d ^ z) * m;
    a ^= a >> 32, b ^= b >> 32, c ^= c >> 32, d ^= d >> 32;
  }
  uint64_t h = a;
  h = (h ^ b) * m, h ^= h >> 32;
  h = (h ^ c) * m, h ^= h >> 32;
  h = (h ^ d) * m, h ^= h >> 32;
  for (; i + 8 <= n; i += 8) {
    memcpy(&w, p + i, 8);
    h = (h ^ w) * m;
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

/* An entry of n bytes. One of a megabyte or more is mapped apart, in
 * steps of a megabyte: a server keeps such mappings warm for the next long
 * value when its holders let go (quib__hook_map_keep), as it does big
 * texts'. */
QUIB_FN Quib__HttpShared *quib__http_shared_new(size_t n) {
  size_t bytes = sizeof(Quib__HttpShared) + n + 1;
  Quib__HttpShared *e = NULL;
#ifdef QUIB__MAP_TEXT
  if (bytes >= QUIB__BIG_TEXT && bytes < ((size_t)-1) / 2) {
    size_t want = (bytes + QUIB__BIG_TEXT - 1) & ~(QUIB__BIG_TEXT - 1);
    void *m = quib__hook_map_take ? quib__hook_map_take(want) : NULL;
    if (!m) m = mmap(NULL, want, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m != MAP_FAILED) {
      e = (Quib__HttpShared *)m;
      e->mapped = want;
      return e;
    }
  }
#endif
  e = (Quib__HttpShared *)quib__xrealloc(NULL, bytes);
  e->mapped = 0;
  return e;
}

QUIB_FN void quib__http_shared_free(Quib__HttpShared *e) {
  if (!e) return;
#ifdef QUIB__MAP_TEXT
  if (e->mapped) {
    size_t written = sizeof *e + e->len + 1;
    if (!quib__hook_map_keep || !quib__hook_map_keep(e, e->mapped, written)) munmap(e, e->mapped);
    return;
  }
#endif
  free(e);
}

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
          quib__http_shared_free(e);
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
    e = quib__http_shared_new(n);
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
    quib__http_shared_free(e);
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
  if (last) free(e->query), quib__http_shared_free(e);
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

/* A route without the run lock, as its requests went; all but route under
 * the server's mem_mu. */
typedef struct Quib__HttpRoute {
  const char *route; /* the dispatcher's name of it: its method and pattern */
  int64_t learnt;    /* the most one of its requests held lately ... */
  int64_t learnt_ms; /* ... as of then: it fades from there (QUIB__HTTP_FADE_MS) */
  int64_t held;      /* what its requests hold of the budget now */
  int running;       /* its requests holding any of it */
  int waiting;       /* its requests waiting before their handler */
  int known;         /* one of its requests ended: learnt tells its size */
  int trying;        /* until then, the one request running to learn it */
  int slow;          /* atomic: its last request ran long; the next start at the usual slice */
} Quib__HttpRoute;

/* A request waiting for memory, on its own stack while it waits. */
typedef struct Quib__HttpWait {
  struct Quib__HttpWait *next;
  struct Quib__HttpCtx *c;
  Quib__HttpRoute *route; /* NULL: a route not learnt */
  int64_t want;
  uint64_t seq;           /* its place in the line */
  int growth;             /* its handler runs (1), or has yet to (0) */
  int unknown;            /* it waits for its route's first request to end */
#ifdef QUIB__HTTP_LIVE
  pthread_cond_t turn;    /* signalled when it may go (quib__http_mem_wake) */
#endif
} Quib__HttpWait;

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
  struct Quib__HttpGuard *guard; /* the workers' phases (quib_http_workers.h) */
  pthread_mutex_t streams_mu;    /* with the two below */
  struct {
    char addr[48];
    int port;     /* with addr, the client end of the stream's connection */
    unsigned gen; /* the taking's number: a late give cannot free a later taker's place */
    int used;
  } stream_at[QUIB_HTTP_STREAMS]; /* the places of the event streams open */
  unsigned stream_gens;
  long active;                   /* atomic: requests being handled */
  int late_after;                /* atomic: of them, see QUIB__HTTP_LATE_AFTER */
  int stopping;                  /* atomic: SIGTERM or SIGINT came; draining */
  Quib__HttpStore shared;        /* values held once for every request sending them */
  /* Requests' memory (quib_http_admit.h): */
  pthread_mutex_t mem_mu;        /* with all below */
  int64_t mem_budget;            /* bytes requests may hold together (QUIB_HTTP_MEMORY) */
  int64_t mem_held;              /* bytes they hold of it */
  struct Quib__HttpCtx *mem_over; /* the one request let past a full budget, or NULL */
  Quib__HttpWait *mem_line;      /* requests waiting for memory */
  int mem_lined;                 /* ... of them before their handler */
  uint64_t mem_seq;              /* tickets and places in line */
  int cpu_slots, cpu_used;       /* charged requests that may run at once, and those that do */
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
/* Requests' memory (quib_http_admit.h): the request became a stream. */
QUIB_DATA void (*quib__http_hook_streaming)(struct Quib__HttpCtx *c);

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

/* The server's areas, bottom-up. */
#include "quib_http_workers.h"
#include "quib_http_framing.h"
#include "quib_http_streams.h"
#include "quib_http_admit.h"
#include "quib_http_serve.h"

#endif /* QUIB_HTTP_H */
