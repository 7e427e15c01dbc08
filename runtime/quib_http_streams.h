/* quib_http_streams.h — what goes out: an event stream's buffer, its place
 * among the server's streams and the sweep that gives gone clients' places
 * back, replies (a long one sent from the store after its handler), chunked
 * replies, event streams, the 503 of a request that found the server busy,
 * the pause between beats, and the by-name helpers the compiler writes.
 * Read by quib_http.h.
 */
#include "quib_http.h" /* ahead of the guard: alone, this header is read where quib_http.h reads it */

#ifndef QUIB_HTTP_STREAMS_H
#define QUIB_HTTP_STREAMS_H

#ifdef QUIB__HTTP_LIVE

QUIB_FN int quib__http_send(struct Quib__HttpCtx *c, const char *p, size_t n) {
  if (!c || !c->conn) return 0;
  return n == 0 || mg_write((struct mg_connection *)c->conn, p, n) == (int)n;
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
  /* A stream's or a long reply's values were read into the heaps (a
   * query's rows, SQLite's pages): what is free of them goes back once
   * such requests stop coming (quib__http_warm_look), and the database
   * connections the worker kept go now (a burst of streams would leave one
   * on every worker it reached). */
  if (c->stream_counted || c->late_body.len) {
    quib__db_kept_shrink();
    quib__http_warm_keep(c->server ? c->server->guard : NULL);
  }
  c->stream_counted = 0;
}

/* The head of a reply, with body (n bytes, none when NULL) in the same
 * write when it is short; content_length < 0: none (a stream). The
 * connection is kept for the client's next request when the client keeps
 * it, workers were not scarce when the request came, the server is not
 * stopping and extra does not say Connection: close; else civetweb is told
 * to close it, as the head says. */
QUIB_FN int quib__http_head_body(struct Quib__HttpCtx *c, int status, QuibText ctype, long long content_length,
                                 const char *extra, const char *body, size_t n) {
  /* Claimed at once: a drain that outlasted the handler may answer 503 in
   * its place from another thread (quib__http_drain_answer). */
  if (!c || !c->conn || __atomic_exchange_n(&c->replied, 1, __ATOMIC_ACQ_REL)) return 0;
  struct mg_connection *conn = (struct mg_connection *)c->conn;
  const struct mg_request_info *ri = mg_get_request_info(conn);
  if (status < 100 || status > 599) status = 500;
  int keep = ri && !c->no_keep && !(c->server && __atomic_load_n(&c->server->stopping, __ATOMIC_ACQUIRE)) &&
             !(extra && quib__http_lines_name(extra, "Connection")) &&
             quib__http_wants_keep(ri->http_version, mg_get_header(conn, "Connection"));
  if (!keep) mg_disable_connection_keep_alive(conn);
  Quib__HttpOut o;
  quib__http_out_init(&o);
  quib__http_head_text(&o, ri && ri->http_version ? ri->http_version : "1.1", status,
                       mg_get_response_code_text(conn, status), ctype, content_length, c->cookies, extra,
                       quib__http_date(), keep);
  int joined = body && n <= QUIB__HTTP_JOIN;
  if (joined) quib__http_out_add(&o, body, n);
  int ok = mg_write(conn, o.p, o.len) == (int)o.len;
  quib__http_out_free(&o);
  if (ok && body && !joined) ok = quib__http_send(c, body, n);
  return ok;
}

QUIB_FN int quib__http_head(struct Quib__HttpCtx *c, int status, QuibText ctype, long long content_length,
                            const char *extra) {
  return quib__http_head_body(c, status, ctype, content_length, extra, NULL, 0);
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
  (void)quib__http_head_body(c, 500, quib_text("text/plain"), (long long)(sizeof msg - 1), NULL, msg, sizeof msg - 1);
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
  (void)quib__http_head_body(c, 503, quib_text("text/plain"), (long long)n, "Retry-After: 1\r\n", msg, n);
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
  if (quib__db_owner != c) return 0;
  if (quib__db_gave_up)
    return quib__http_answer_busy(c, "the database stayed locked by someone else; answered 503",
                                  "the database is busy, try again shortly");
  /* A WATCH cell it read could not be read: it would answer an empty list. */
  if (!quib__db_read_failed) return 0;
  int down = quib__db_read_failed == 2;
  size_t n = strlen(quib__db_read_why);
  quib__log_line("httpReply: ", down ? "a WATCH cell's database could not be reached; answered 503"
                                     : "a WATCH cell could not be read; answered 500");
  (void)quib__http_head_body(c, down ? 503 : 500, quib_text("text/plain"), (long long)n,
                             down ? "Retry-After: 1\r\n" : NULL, quib__db_read_why, n);
  if (quib__http_hook_pull_answered) quib__http_hook_pull_answered(c);
  return 1;
}

QUIB_FN int quib_http_reply(QuibHttpRequest *r, int status, QuibText content_type, QuibText body) {
  struct Quib__HttpCtx *c = quib__http_ctx(r);
  if (quib__inert || !c || c->replied) return 0;
  if (quib__http_db_busy(c)) return 0;
  if (!quib__http_header_ok(content_type)) return quib__http_refuse_reply(c, "Content-Type");
  /* A long body goes out once the handler has ended, the run lock is let
   * go (the body is looked up in the store after that) and its arena
   * freed: a client that does not read then holds one copy, shared with
   * every request sending the same bytes. */
  int late = c->server && body.len >= QUIB_HTTP_REPLY_SHARED && !c->streaming;
  int ok = quib__http_head_body(c, status, content_type, (long long)body.len, NULL, late ? NULL : body.ptr,
                                late ? 0 : body.len);
  if (ok && late) c->late_body = body;
  if (quib__http_hook_pull_answered) quib__http_hook_pull_answered(c);
  return ok;
}

QUIB_FN int quib_http_chunk_open(QuibHttpRequest *r, int status, QuibText content_type) {
  struct Quib__HttpCtx *c = quib__http_ctx(r);
  if (quib__inert || !c || c->replied) return 0;
  if (!quib__http_header_ok(content_type)) return quib__http_refuse_reply(c, "Content-Type");
  if (quib__http_db_busy(c)) return 0;
  c->streaming = 1;
  if (quib__http_hook_streaming) quib__http_hook_streaming(c);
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
      (void)quib__http_head_body(c, 503, quib_text("text/plain"), (long long)sizeof busy - 1,
                                 "Retry-After: 1\r\nConnection: close\r\n", busy, sizeof busy - 1);
      return 0;
    }
  }
  c->streaming = 2;
  if (quib__http_hook_streaming) quib__http_hook_streaming(c);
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

#endif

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

/* By-name helpers the compiler writes (REQUIRE LOGIN / CSRF, PUSH WATCH):
 * arena first, like compiled functions; they live here, not in a module. */
QUIB_FN int httpReply(QuibArena *a, QuibHttpRequest *r, double status, QuibText ct, QuibText body) {
  (void)a;
  return quib_http_reply(r, (int)status, ct, body);
}
QUIB_FN int httpSseOpen(QuibArena *a, QuibHttpRequest *r) { (void)a; return quib_http_sse_open(r); }
QUIB_FN int httpSseId(QuibArena *a, QuibHttpRequest *r, QuibText id) { (void)a; return quib_http_sse_id(r, id); }
QUIB_FN int httpSseData(QuibArena *a, QuibHttpRequest *r, QuibText d) { (void)a; return quib_http_sse_data(r, d); }
QUIB_FN int httpSseComment(QuibArena *a, QuibHttpRequest *r, QuibText t) {
  (void)a;
  return quib_http_sse_comment(r, t);
}
QUIB_FN int httpClose(QuibArena *a, QuibHttpRequest *r) { (void)a; return quib_http_close(r); }

#endif /* QUIB_HTTP_STREAMS_H */
