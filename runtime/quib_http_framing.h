/* quib_http_framing.h — what is checked and read of a request before any
 * handler sees it: civetweb's own error answers, a request that says where
 * it ends in one way only, its header lines as civetweb parsed them, the
 * body (bounded, whole or not at all) and the path, query and form body
 * holding no NUL byte. Read by quib_http.h.
 */
#include "quib_http.h" /* ahead of the guard: alone, this header is read where quib_http.h reads it */

#ifndef QUIB_HTTP_FRAMING_H
#define QUIB_HTTP_FRAMING_H

/* A field name is a token: one or more of the characters RFC 9110 allows
 * there (no blank, separator or control). */
QUIB_FN int quib__http_tchar(unsigned char c) {
  return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') || (c && strchr("!#$%&'*+-.^_`|~", c));
}
QUIB_FN int quib__http_token(const char *s) {
  if (!*s) return 0;
  for (; *s; s++)
    if (!quib__http_tchar((unsigned char)*s)) return 0;
  return 1;
}

/* A Host value is one host with an optional port (RFC 9110 7.2): a name
 * or IPv4 address of unreserved characters, escapes and sub-delimiters, or
 * an address in brackets. No blank, no "@" (userinfo) and no comma: "a, b"
 * is how two Host lines read once joined, and a proxy in front and this
 * server could each take another of them. May be empty. */
QUIB_FN int quib__http_host_ok(QuibText v) {
  size_t i = 0, n = v.len;
  const unsigned char *p = (const unsigned char *)v.ptr;
  if (n && p[0] == '[') {
    for (i = 1; i < n && p[i] != ']'; i++)
      if (!p[i] || (!(quib__http_hex((char)p[i]) >= 0) && !strchr(":.-_~%vV", p[i]))) return 0;
    if (i == n || i == 1) return 0;
    i++;
  } else {
    for (; i < n && p[i] != ':'; i++) {
      if (p[i] == '%') {
        if (i + 2 >= n || !(quib__http_hex((char)p[i + 1]) >= 0) || !(quib__http_hex((char)p[i + 2]) >= 0)) return 0;
        i += 2;
      } else if (!p[i] || (!(p[i] >= '0' && p[i] <= '9') && !((p[i] | 0x20) >= 'a' && (p[i] | 0x20) <= 'z') &&
                           !strchr("-._~!$&'()*+;=", p[i]))) {
        return 0;
      }
    }
  }
  if (i < n && p[i++] != ':') return 0;
  for (; i < n; i++)
    if (p[i] < '0' || p[i] > '9') return 0;
  return 1;
}

#ifdef QUIB__HTTP_LIVE

/* civetweb's http_error: an answer civetweb gives on its own, before any
 * begin_request. It answers 411 to a Content-Length it cannot read (empty,
 * or no number at all): that is unclear framing like the others, 400. It
 * answers 400 "Malformed message" to a header section that never came
 * whole: one whose time ran out is 408. Anything else goes as it is. */
QUIB_FN int quib__http_error(struct mg_connection *conn, int status, const char *msg) {
  const struct mg_request_info *ri = mg_get_request_info(conn);
  (void)msg;
  quib__http_erred = 1;
  /* civetweb writes the request's version into the status line of every
   * answer, and "1.0" when it has none: after a request line it could not
   * read, that is either the client's own bytes (CR LF and headers
   * included) or a version this server does not speak. Our answer says
   * 1.1, the version we speak; a request that said 1.0 keeps its 1.0. */
  if (ri && (!ri->http_version || strcmp(ri->http_version, "1.0") != 0))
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

/* civetweb's connection_close, before the socket closes. civetweb reads a
 * request whose target is "*" or names another port, and then closes its
 * connection without a word (it has no handler for them). Such a request
 * is answered here: OPTIONS * asks what the server can do, any other is
 * refused 400. A request civetweb answered, or one a handler saw, is left
 * alone. */
QUIB_FN void quib__http_conn_close(const struct mg_connection *conn) {
  const struct mg_request_info *ri = mg_get_request_info(conn);
  if (quib__http_erred || !ri || !ri->request_method || !ri->request_uri || ri->local_uri) return;
  static const char options[] = "HTTP/1.1 204 No Content\r\n"
                                "Allow: GET, POST, PUT, DELETE, OPTIONS\r\n"
                                "Connection: close\r\n\r\n";
  static const char refused[] = "HTTP/1.1 400 Bad Request\r\n"
                                "Content-Type: text/plain; charset=utf-8\r\n"
                                "Content-Length: 11\r\n"
                                "Connection: close\r\n\r\n"
                                "bad request";
  int star = strcmp(ri->request_uri, "*") == 0 && strcmp(ri->request_method, "OPTIONS") == 0;
  const char *answer = star ? options : refused;
  (void)mg_write((struct mg_connection *)conn, answer, strlen(answer));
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
/* civetweb also stops, without a word, at a line that begins with ':' or
 * any byte but a visible one (an empty field name, a control or 8-bit
 * byte). After a LF such a line shows (a byte where a NUL belongs); after
 * a CR LF it looks like a LF ending the section, unless the lines before
 * ended in CR LF too (crlf): then a NUL and not such a byte follows. */
QUIB_FN int quib__http_section_ends(const char *end, int crlf) {
  const char *q = end + strlen(end) + 1;
  unsigned char next = (unsigned char)q[1];
  if (*q == '\r') return q[1] == 0;          /* LF, then CR LF */
  if (*q != 0) return 0;                      /* an obs-fold or a dropped line after a LF */
  if (q[1] == '\r') return q[2] == 0;        /* CR LF, then CR LF */
  if (crlf && next && (next == ':' || next < 33 || next > 126)) return 0; /* a dropped line after a CR LF */
  return next != ' ' && next != '\t';        /* CR LF then LF; or LF, LF */
}
QUIB_FN int quib__http_lines_ok(const struct mg_request_info *ri) {
  const char *end = ri->http_version;
  int crlf = 0;
  if (!end) return 0;
  for (int i = 0; i < ri->num_headers; i++) {
    const char *n = ri->http_headers[i].name, *v = ri->http_headers[i].value;
    if (!n || !v || !quib__http_follows(end, n)) return 0;
    crlf = n == end + strlen(end) + 2;
    const char *colon = n + strlen(n);
    if (colon + 1 < v && colon[1] == 0) return 0; /* a blank before the colon */
    end = v;
  }
  /* (with as many headers as civetweb keeps it refuses more itself) */
  return ri->num_headers >= MG_MAX_HEADERS || quib__http_section_ends(end, crlf);
}

QUIB_FN int quib__http_framing_ok(const struct mg_request_info *ri) {
  int lengths = 0, codings = 0, hosts = 0;
  if (!quib__http_lines_ok(ri)) return 0;
  for (int i = 0; i < ri->num_headers; i++) {
    const char *n = ri->http_headers[i].name, *v = ri->http_headers[i].value;
    if (!n || !quib__http_token(n)) return 0;
    QuibText name = quib_text(n), value = quib__text_trim(quib_text(v ? v : ""));
    if (quib__http_ieq(name, "Content-Length", 14)) {
      int ok = 0;
      (void)quib_text_to_int(value, &ok);
      if (!ok || value.ptr[0] == '-' || value.ptr[0] == '+' || ++lengths > 1) return 0;
    } else if (quib__http_ieq(name, "Transfer-Encoding", 17)) {
      if (!quib__http_ieq(value, "chunked", 7) || ++codings > 1) return 0;
    } else if (quib__http_ieq(name, "Host", 4)) {
      if (!quib__http_host_ok(value)) return 0;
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

#else /* no server in this build */

QUIB_FN QuibText quib_http_body(QuibHttpRequest *r) {
  return quib__http_ctx(r) ? r->ctx->body : quib_text("");
}

#endif

QUIB_FN QuibMap *quib_http_form_map(QuibArena *a, QuibHttpRequest *r) {
  QuibMap *m = quib_map_new(a);
  if (quib__http_ctx(r)) quib__http_pairs(a, quib_http_body(r), m);
  return m;
}

#endif /* QUIB_HTTP_FRAMING_H */
