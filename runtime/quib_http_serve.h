/* quib_http_serve.h — serving: a request's way from civetweb through its
 * checks, its handler and its answer (quib__http_on_request), civetweb's
 * start, and httpServe, which runs the server until its limit or a signal.
 * Read by quib_http.h after the other areas.
 */
#include "quib_http.h" /* ahead of the guard: alone, this header is read where quib_http.h reads it */

#ifndef QUIB_HTTP_SERVE_H
#define QUIB_HTTP_SERVE_H

#ifdef QUIB__HTTP_LIVE

#define QUIB__HTTP_WHERE 256 /* "address:port: the system's reason" */

/* The request's arena goes, its long reply (a copy in that arena) handed to
 * the store to be sent from there. */
QUIB_FN void quib__http_request_gone(QuibHttpServer *s, struct Quib__HttpCtx *c, QuibArena *arena) {
  if (c->late_body.len) (void)quib__http_stream_hold(c, quib__http_late_share(c, &s->shared), 0);
  if (arena->head && arena->head->prev) quib__http_warm_keep(s->guard);
  quib_arena_free(arena);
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
  ctx.no_keep = quib__http_closing;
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
  quib__http_mem_end(&ctx);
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
  int after = 0, gone = 0;
  if (ctx.holds_run) {
    quib__http_rx_arena(&ctx, 0);
    /* A long reply is looked up in the store once the run lock is let go,
     * so the next handler runs meanwhile; until then its arena holds a copy.
     * Where cores are few, those would pile up behind handlers making new
     * copies: past a few, the lookup is done before letting go. */
    if (ctx.late_body.len) {
      after = __atomic_add_fetch(&s->late_after, 1, __ATOMIC_ACQ_REL) <= QUIB__HTTP_LATE_AFTER;
      if (!after) {
        __atomic_sub_fetch(&s->late_after, 1, __ATOMIC_ACQ_REL);
        quib__http_request_gone(s, &ctx, &arena);
        gone = 1;
      }
    }
    pthread_mutex_unlock(&s->run);
  }
  if (!gone) quib__http_request_gone(s, &ctx, &arena);
  if (after) __atomic_sub_fetch(&s->late_after, 1, __ATOMIC_ACQ_REL);
  quib__http_stream_end(&ctx);
  quib__http_mem_sent(&ctx);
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

/* Why a listener on host (an address, IPv6 in brackets) and port cannot be
 * opened: the system's own reason, found by opening one the way civetweb
 * does; civetweb's words when that one opens after all. */
QUIB_FN void quib__http_listen_why(const char *host, int port, const char *theirs, char *why, size_t n) {
  char addr[64];
  size_t len = strlen(host);
  int six = len >= 2 && host[0] == '[' && host[len - 1] == ']';
  snprintf(addr, sizeof addr, "%.*s", six ? (int)len - 2 : (int)len, six ? host + 1 : host);
  struct sockaddr_in v4;
  struct sockaddr_in6 v6;
  memset(&v4, 0, sizeof v4);
  memset(&v6, 0, sizeof v6);
  v4.sin_family = AF_INET;
  v4.sin_port = htons((uint16_t)port);
  v6.sin6_family = AF_INET6;
  v6.sin6_port = htons((uint16_t)port);
  int ok = six ? inet_pton(AF_INET6, addr, &v6.sin6_addr) : inet_pton(AF_INET, addr, &v4.sin_addr);
  if (ok != 1 || port <= 0 || port > 65535) {
    snprintf(why, n, "%s", ok != 1 ? "not an IP address" : "not a port");
    return;
  }
  int fd = socket(six ? AF_INET6 : AF_INET, SOCK_STREAM, 0), on = 1, err = 0;
  if (fd < 0) {
    err = errno;
  } else {
    (void)setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (bind(fd, six ? (struct sockaddr *)&v6 : (struct sockaddr *)&v4, six ? sizeof v6 : sizeof v4) != 0 ||
        listen(fd, 1) != 0)
      err = errno;
    close(fd);
  }
  snprintf(why, n, "%s", err ? strerror(err) : theirs && *theirs ? theirs : "the server did not start");
}

/* Starts civetweb on the listener's port with on_request run for every
 * request, on 127.0.0.1 unless QUIB_HTTP_ADDR names another address. 0 when
 * the port cannot be opened; where (QUIB__HTTP_WHERE bytes) then says which
 * it was and why ("127.0.0.1:8080: Address already in use"). */
QUIB_FN int quib__http_start(QuibHttpServer *s, int (*on_request)(struct mg_connection *), char *where) {
  const char *host = getenv("QUIB_HTTP_ADDR");
  char ports[96];
  host = host && *host && strlen(host) < 64 ? host : "127.0.0.1";
  snprintf(ports, sizeof ports, "%s:%d", host, s->port);
  snprintf(where, QUIB__HTTP_WHERE, "%s", ports);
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
                           /* a request in absolute form (a target that
                            * begins "http://host:port") is served whatever
                            * host it names, like one whose Host says so */
                           "enable_auth_domain_check", "no",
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
  cb.connection_close = quib__http_conn_close;
  /* What handlers print goes out a line at a time, also to a file or a
   * pipe: a log read while the server runs, or after it was stopped, has
   * every line printed so far. */
  fflush(stdout);
  setvbuf(stdout, NULL, _IOLBF, 0);
  quib__http_guard_start(s);
  mg_init_library(0);
  char theirs[128] = "";
  unsigned code = 0;
  struct mg_init_data init = {&cb, s, options};
  struct mg_error_data error = {&code, theirs, sizeof theirs};
  s->mg = mg_start2(&init, &error);
  if (!s->mg) {
    quib__http_stop(s);
    char why[128];
    quib__http_listen_why(host, s->port, theirs, why, sizeof why);
    snprintf(where, QUIB__HTTP_WHERE, "%s: %s", ports, why);
  }
  return s->mg != NULL;
}

/* Serves until maxConn requests were answered (then stops and answers 1),
 * or for ever when maxConn is 0. A port that cannot be opened stops the
 * program with the reason (a runtime error, like httpAccept's).
 * SIGTERM or SIGINT stop it for good: no new request is taken (they are
 * answered 503), those in flight get QUIB_HTTP_DRAIN_MS to end (an event
 * stream ends at its next beat), each saving its visitor's flows as it
 * ends; then the output is flushed and the program exits with status 0. */
QUIB_FN int quib_http_serve(QuibHttpServer *s, void (*handler)(QuibArena *, QuibHttpRequest *), double maxConn) {
  if (quib__inert || !s || !handler) return 0;
  char ports[QUIB__HTTP_WHERE];
  s->handler = handler;
  s->served = 0;
  s->stopping = 0;
  s->hurry = 0;
  s->ended = 0;
  pthread_mutex_init(&s->shared.mu, NULL);
  s->rx_arena = _quib_rx ? _quib_rx->arena : NULL;
#ifdef QUIB_HAVE_SQLITE
  /* The page caches of the connections workers keep, taken together: past
   * this SQLite gives pages back rather than each worker's growing apart;
   * and all SQLite may hold (a statement that finds it full waits for room,
   * quib_db.h). */
  sqlite3_soft_heap_limit64(QUIB_HTTP_DB_CACHE);
  sqlite3_hard_heap_limit64(QUIB_HTTP_DB_HEAP);
#endif
  s->shared.head = NULL;
#ifdef __GLIBC__
  /* Fixed thresholds (not ones that grow with the largest block freed):
   * the buffers of long replies and values come from the heaps up to
   * QUIB__HTTP_MAPPED_FROM, and the heaps keep their free pages (no trim
   * at each free): the watch gives them back once they go unused
   * (quib_http_workers.h). Larger ones are mapped apart and go back to the
   * system when freed. */
  mallopt(M_MMAP_THRESHOLD, (int)QUIB__HTTP_MAPPED_FROM);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  /* Few heaps for all workers: what one worker freed (the pages a stream
   * read a long value through) serves the next, where a heap per worker
   * would keep each one's high-water mark. */
  mallopt(M_ARENA_MAX, QUIB_HTTP_HEAPS);
#endif
  s->limit = maxConn >= 1 && maxConn < 9e18 ? (long)maxConn : 0;
  pthread_mutex_init(&s->run, NULL);
  pthread_mutex_init(&s->streams_mu, NULL);
  pthread_mutex_init(&s->mem_mu, NULL);
  s->mem_budget = quib__http_memory_budget();
  s->cpu_slots = quib__http_cpu_slots();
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
  /* A server that never served is no success: the program stops with the
   * reason, and its status says so. */
  if (!started) {
    char msg[QUIB__HTTP_WHERE + 40];
    snprintf(msg, sizeof msg, "httpServe: cannot listen on %s", ports);
    quib__fatal(msg);
  }
  return started;
}

#else /* no server in this build */

QUIB_FN int quib_http_serve(QuibHttpServer *s, void (*h)(QuibArena *, QuibHttpRequest *), double maxConn) {
  (void)s, (void)h, (void)maxConn;
  quib__fatal(quib__words("this build cannot serve HTTP — IMPORT std/http",
                          "this build cannot serve HTTP — `import \"std/http\"`"));
  return 0;
}

#endif

#endif /* QUIB_HTTP_SERVE_H */
