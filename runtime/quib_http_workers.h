/* quib_http_workers.h — the server's workers: their phases, the watch that
 * cuts slow clients off while workers are scarce, civetweb's callbacks of a
 * worker and a connection, answering a request no handler will see, and the
 * drain after SIGTERM or SIGINT. Read by quib_http.h.
 */
#include "quib_http.h" /* ahead of the guard: alone, this header is read where quib_http.h reads it */

#ifndef QUIB_HTTP_WORKERS_H
#define QUIB_HTTP_WORKERS_H

#ifdef QUIB__HTTP_LIVE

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
  int free; /* atomic: ... of them without a connection, counted as they take and end one */
  int stop; /* atomic */
  int port; /* the server's: its clients' sockets have it as their own */
  int pressed; /* atomic: fewer than one worker in QUIB_HTTP_SPARE was free at the watch's last look */
  pthread_t watch;
  /* Memory kept warm (see quib__http_warm_keep), under warm_mu: */
  pthread_mutex_t warm_mu;
  void *warm_map[QUIB__HTTP_WARM_MAPS]; /* mappings let go (big texts', long values'), ... */
  size_t warm_bytes[QUIB__HTTP_WARM_MAPS]; /* ... their sizes ... */
  size_t warm_touched[QUIB__HTTP_WARM_MAPS]; /* ... and what of them is memory */
  int nwarm;
  size_t warm_held;   /* what the kept mappings hold */
  size_t warm_max;    /* a quarter of the memory budget: the most kept */
  int64_t long_ended; /* atomic: when a request with a long value last ended; 0: all given back since */
  int64_t trimmed;    /* the watch's: when it last gave the heaps' free pages back */
};

static __thread Quib__HttpWorker *quib__http_me;
static __thread struct Quib__HttpGuard *quib__http_guard; /* of the server whose worker this thread is */
static __thread volatile sig_atomic_t quib__http_cut_hit;
static __thread int quib__http_kept; /* the worker's connection served a request already */
static __thread int quib__http_erred; /* civetweb answered the connection's last request with an error */
static __thread int quib__http_closing; /* the request begun last closes its connection after its answer */
static __thread int quib__http_deep; /* the worker's connection held a long value or streamed */

QUIB_FN int64_t quib__http_ns(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (int64_t)t.tv_sec * 1000000000 + t.tv_nsec;
}

QUIB_FN int64_t quib__http_ms(void) { return quib__http_ns() / 1000000; }

/* ------------------------------------------------ slices of a core
 *
 * A short request woken while long ones run on every core (reports being
 * built, queries SQLite works long on) waited out the running one's slice
 * of the scheduler, a few milliseconds: as long as a request of theirs. So
 * the server's threads ask the kernel for short slices, with which a
 * request woken beside long ones runs at once, and a long request takes the
 * system's usual slice back for its length: one holding a turn to run
 * charged (quib_http_admit.h), or of a route whose last request ran
 * QUIB__HTTP_LONG_NS or longer. A kernel without slices of a thread's own
 * takes the call and changes nothing. */
#define QUIB__HTTP_SLICE_NS 100000 /* the shortest the kernel grants */
#define QUIB__HTTP_LONG_NS 2000000 /* twenty of those: a request that ran this long is long */
static __thread int quib__http_usual; /* this thread runs a long request, at the usual slice */

/* What sched_setattr and sched_getattr take (Linux's struct sched_attr,
 * which no libc header declares): runtime is a fair thread's slice. */
typedef struct {
  uint32_t size, policy;
  uint64_t flags;
  int32_t nice;
  uint32_t priority;
  uint64_t runtime, deadline, period;
} Quib__SchedAttr;

QUIB_FN void quib__http_slice(int usual) {
#if defined(__linux__) && defined(SYS_sched_setattr)
  Quib__SchedAttr a;
  memset(&a, 0, sizeof a);
  a.size = sizeof a;
  a.flags = 0x08; /* SCHED_FLAG_KEEP_POLICY: a policy set from outside stays */
  errno = 0;
  a.nice = getpriority(PRIO_PROCESS, 0); /* this thread's, which stays too */
  if (errno) return;
  a.runtime = usual ? 0 : QUIB__HTTP_SLICE_NS; /* 0: the usual */
  if (syscall(SYS_sched_setattr, 0, &a, 0) == 0) quib__http_usual = usual;
#else
  (void)usual;
#endif
}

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

/* ---------------------------------------------------- memory kept warm
 *
 * On a busy server the memory a request's long values take costs most the
 * first time: mapping it, touching each page and unmapping it (which stops
 * every core the server runs on, to forget the old pages) cost more than
 * writing the bytes, and slow every other request with them. So what such
 * requests let go stays for the next ones while they keep coming: the heaps'
 * free pages (blocks under QUIB__HTTP_MAPPED_FROM come from the heaps, and
 * freeing one does not give its pages back) and the mappings of big texts
 * and of the store's long values (kept here, their pages past what was
 * written given back). The kept
 * mappings hold half of warm_max at most; the watch gives all of it back
 * once no request with a long value ended for QUIB__HTTP_WARM_MS, and the
 * heaps' free pages, once a second at most, while they are more than half
 * of warm_max. */
QUIB_FN void *quib__http_map_take(size_t bytes) {
  struct Quib__HttpGuard *g = quib__http_guard;
  void *p = NULL;
  if (!g) return NULL;
  pthread_mutex_lock(&g->warm_mu);
  for (int i = g->nwarm - 1; i >= 0 && !p; i--)
    if (g->warm_bytes[i] == bytes) {
      p = g->warm_map[i];
      g->warm_held -= g->warm_touched[i];
      g->nwarm--;
      g->warm_map[i] = g->warm_map[g->nwarm];
      g->warm_bytes[i] = g->warm_bytes[g->nwarm];
      g->warm_touched[i] = g->warm_touched[g->nwarm];
    }
  pthread_mutex_unlock(&g->warm_mu);
  return p;
}
QUIB_DATA void *(*quib__hook_map_take)(size_t bytes) = quib__http_map_take;

QUIB_FN int quib__http_map_keep(void *p, size_t bytes, size_t touched) {
  struct Quib__HttpGuard *g = quib__http_guard;
  touched = (touched + 4095) & ~(size_t)4095;
  if (!g || touched > bytes || touched > g->warm_max / 2 || __atomic_load_n(&g->stop, __ATOMIC_ACQUIRE)) return 0;
  /* pages past those written, from its use before, go back first: what a
   * kept mapping holds is what it says */
  if (touched < bytes && madvise((char *)p + touched, bytes - touched, MADV_DONTNEED) != 0) return 0;
  pthread_mutex_lock(&g->warm_mu);
  int kept = g->nwarm < QUIB__HTTP_WARM_MAPS && g->warm_held + touched <= g->warm_max / 2;
  if (kept) {
    g->warm_map[g->nwarm] = p;
    g->warm_bytes[g->nwarm] = bytes;
    g->warm_touched[g->nwarm++] = touched;
    g->warm_held += touched;
  }
  pthread_mutex_unlock(&g->warm_mu);
  return kept;
}
QUIB_DATA int (*quib__hook_map_keep)(void *p, size_t bytes, size_t touched) = quib__http_map_keep;

/* A request that held a long value ended: what it let go is kept warm. */
QUIB_FN void quib__http_warm_keep(struct Quib__HttpGuard *g) {
  if (g) __atomic_store_n(&g->long_ended, quib__http_ms(), __ATOMIC_RELEASE);
  quib__http_deep = 1;
}

/* The watch's look at the memory kept warm (see above). */
QUIB_FN void quib__http_warm_look(struct Quib__HttpGuard *g, int64_t now, int all) {
  int64_t ended = __atomic_load_n(&g->long_ended, __ATOMIC_ACQUIRE);
  if (!ended && !all) return;
  int idle = all || now - ended >= QUIB__HTTP_WARM_MS;
#ifdef __GLIBC__
  if (!idle && (now - g->trimmed < 1000 || mallinfo2().fordblks <= g->warm_max / 2)) return;
#else
  if (!idle) return;
#endif
  if (idle) {
    __atomic_compare_exchange_n(&g->long_ended, &ended, 0, 0, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
    pthread_mutex_lock(&g->warm_mu);
    while (g->nwarm) {
      g->nwarm--;
      munmap(g->warm_map[g->nwarm], g->warm_bytes[g->nwarm]);
    }
    g->warm_held = 0;
    pthread_mutex_unlock(&g->warm_mu);
  }
#ifdef __GLIBC__
  malloc_trim(0);
#endif
  g->trimmed = now;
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
    quib__http_warm_look(g, now, 0);
  }
  quib__http_warm_look(g, quib__http_ms(), 1);
  return NULL;
}

/* civetweb's callbacks: a worker starts, takes a connection, ends one. */
QUIB_FN void *quib__http_worker_init(const struct mg_context *ctx, int type) {
  QuibHttpServer *s = (QuibHttpServer *)mg_get_user_data(ctx);
  if (s && (type == 0 || type == 1)) quib__http_slice(0); /* civetweb's accepting thread, a worker */
  if (type != 1 || !s || !s->guard) return NULL;
  int i = __atomic_fetch_add(&s->guard->n, 1, __ATOMIC_ACQ_REL);
  if (i >= QUIB__HTTP_WORKERS) return NULL;
  s->guard->w[i].tid = pthread_self();
  quib__http_me = &s->guard->w[i];
  quib__http_guard = s->guard;
  __atomic_add_fetch(&s->guard->free, 1, __ATOMIC_ACQ_REL);
  return quib__http_me;
}

QUIB_FN void quib__http_worker_exit(const struct mg_context *ctx, int type, void *me) {
  (void)ctx, (void)type, (void)me;
  quib__http_me = NULL;
}

#ifdef __GLIBC__
int pthread_getattr_np(pthread_t thread, pthread_attr_t *attr); /* a GNU name: declared here, not by _GNU_SOURCE */

/* What a worker's ordinary request touches of its stack below the frame
 * that trims it (about 32 KiB: a query, a reply), with room to spare: it
 * stays, so that such requests pay nothing. */
#define QUIB__HTTP_STACK_KEEP (64 * 1024)
/* After a connection that streamed or held a long value (rare, and long
 * against a few page faults) only what the trim's own calls use stays:
 * otherwise every worker a burst of streams reached would keep the
 * 64 KiB above, and burst after burst of them would add up to 16 MiB. */
#define QUIB__HTTP_STACK_KEEP_DEEP (8 * 1024)

/* The pages of this worker's stack more than keep bytes below
 * the running frame go back to the system. civetweb hands a new connection
 * to the worker that waited longest, so a burst of clients reaches workers
 * that never ran before, and each would keep the stack its deepest request
 * touched (a long query, an event's lines): burst after burst, the server
 * would grow by that much a worker. Giving pages back flushes the TLB of
 * every core running one of the server's threads and costs the next
 * request a fault a page, so it is done only when a page there is
 * resident: a login flood closing thousands of connections a second spent
 * most of the server's time in those flushes, stalling every other request. */
static __attribute__((noinline, unused)) void quib__http_stack_trim(uintptr_t keep) {
  /* the stack's place, asked once a thread (asking is a system call) */
  static __thread void *low;
  static __thread size_t size;
  if (!low) {
    pthread_attr_t at;
    if (pthread_getattr_np(pthread_self(), &at) != 0) return;
    if (pthread_attr_getstack(&at, &low, &size) != 0) low = NULL;
    pthread_attr_destroy(&at);
  }
  volatile char here = 0;
  uintptr_t page = (uintptr_t)sysconf(_SC_PAGESIZE);
  uintptr_t bottom = ((uintptr_t)low + page - 1) & ~(page - 1);
  uintptr_t top = (((uintptr_t)&here) & ~(page - 1)) - keep;
  if (!low || top <= bottom || top - bottom > size) return;
  unsigned char in[256];
  int deep = 0;
  for (uintptr_t end = top; end > bottom && !deep;) {
    uintptr_t n = (end - bottom) / page < sizeof in ? (end - bottom) / page : sizeof in;
    end -= n * page;
    /* (a range that cannot be looked at is given back all the same) */
    deep = mincore((void *)end, n * page, in) != 0;
    for (uintptr_t i = 0; i < n && !deep; i++) deep = in[i] & 1;
  }
  if (deep) madvise((void *)bottom, top - bottom, MADV_DONTNEED);
  (void)here;
}
#endif

QUIB_FN int quib__http_conn_init(const struct mg_connection *conn, void **data) {
  (void)conn, (void)data;
  quib__http_cut_hit = 0;
  quib__http_kept = 0;
  quib__http_erred = 0;
  quib__http_phase(QUIB__W_WAIT, quib__http_ms());
  if (quib__http_me) __atomic_sub_fetch(&quib__http_guard->free, 1, __ATOMIC_ACQ_REL);
  return 0;
}

QUIB_FN void quib__http_conn_closed(const struct mg_connection *conn) {
  (void)conn;
  if (!quib__http_me) return;
  (void)quib__http_leave(QUIB__W_WAIT);
  quib__http_phase(QUIB__W_IDLE, -1);
  __atomic_add_fetch(&quib__http_guard->free, 1, __ATOMIC_ACQ_REL);
#ifdef __GLIBC__
  /* once a connection, not a request: kept-alive clients pay nothing */
  quib__http_stack_trim(quib__http_deep ? QUIB__HTTP_STACK_KEEP_DEEP : QUIB__HTTP_STACK_KEEP);
  quib__http_deep = 0;
#endif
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

/* The answer to a request no handler will see (quib__http_refuse), in
 * civetweb's words for its own error pages, with its length, in one write;
 * its connection closes after it. */
QUIB_FN int quib__http_refusal(struct mg_connection *conn, int status, const char *why) {
  const struct mg_request_info *ri = mg_get_request_info(conn);
  const char *reason = mg_get_response_code_text(conn, status);
  char body[256];
  int n = snprintf(body, sizeof body, "Error %d: %s\n%s", status, reason ? reason : "", why ? why : "");
  size_t len = n < 0 ? 0 : (size_t)n < sizeof body ? (size_t)n : sizeof body - 1;
  mg_disable_connection_keep_alive(conn);
  Quib__HttpOut o;
  quib__http_out_init(&o);
  quib__http_head_text(&o, ri && ri->http_version ? ri->http_version : "1.1", status, reason,
                       quib_text("text/plain; charset=utf-8"), (long long)len, quib_text(""),
                       "Cache-Control: no-cache, no-store, must-revalidate, private, max-age=0\r\n"
                       "Expires: 0\r\nPragma: no-cache\r\n",
                       quib__http_date(), 0);
  quib__http_out_add(&o, body, len);
  int ok = mg_write(conn, o.p, o.len) == (int)o.len;
  quib__http_out_free(&o);
  return ok;
}

/* Answers a request that no handler will see, and closes its connection
 * (its body may be unread). A request whose body is still arriving is in
 * flight already: a drain's end may have answered it 503 meanwhile. */
QUIB_FN int quib__http_refuse(struct mg_connection *conn, int status, const char *why) {
  Quib__HttpWorker *w = quib__http_me;
  struct Quib__HttpCtx *c = w ? __atomic_load_n(&w->ctx, __ATOMIC_ACQUIRE) : NULL;
  if (c) pthread_mutex_lock(&w->mu);
  if (!c || !__atomic_exchange_n(&c->replied, 1, __ATOMIC_ACQ_REL)) {
    quib__http_erred = 1;
    (void)quib__http_refusal(conn, status, why);
  }
  if (c) pthread_mutex_unlock(&w->mu);
  return status;
}

/* civetweb's begin_request: the headers are in. */
QUIB_FN int quib__http_begin(struct mg_connection *conn) {
  QuibHttpServer *s = (QuibHttpServer *)mg_get_user_data(mg_get_context(conn));
  /* Workers scarce: a connection gets this request, then its worker takes
   * the next in line (kept-alive clients sending at once would keep them
   * all). Told by the workers free now, not at the watch's last look: for a
   * whole tick every connection answered was closed, its client came back
   * at once with all the others, and a new client waited behind that crowd
   * for a worker; so only until one worker in QUIB_HTTP_SPARE is free again,
   * and those free take new clients at once. */
  struct Quib__HttpGuard *g = s->guard;
  int n = g ? __atomic_load_n(&g->n, __ATOMIC_ACQUIRE) : 0;
  quib__http_closing = g && __atomic_load_n(&g->free, __ATOMIC_ACQUIRE) * QUIB_HTTP_SPARE <
                                (n < QUIB__HTTP_WORKERS ? n : QUIB__HTTP_WORKERS);
  if (quib__http_closing) mg_disable_connection_keep_alive(conn);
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
  s->guard->warm_max = (size_t)(s->mem_budget / 4);
  pthread_mutex_init(&s->guard->warm_mu, NULL);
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

#endif /* QUIB__HTTP_LIVE */

#endif /* QUIB_HTTP_WORKERS_H */
