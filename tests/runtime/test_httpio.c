/* httpAccept and httpGet against real sockets: requests a program takes one
 * at a time (answered out of order, a chunked answer, a full queue, and
 * requests still waiting when the listener goes), and fetches from a small
 * civetweb server of the test's own (redirects, their bound, the body limit,
 * the timeout, refused schemes, failed answers); and a drain's 503 taking a
 * running handler's place, so that the handler's late reply never follows it
 * on the same connection. First, a reply's head as it is put together for
 * its one write, and a connection kept for its next request after more
 * connections than the server has workers came and went. */
#define QUIB_HTTP_ACCEPT_QUEUE 2
#define QUIB_HTTP_GET_MAX_BODY ((size_t)4096)
#define QUIB_HTTP_GET_TIMEOUT_MS 300L
#include "quib_rt.h"
#include "quib_std.h"
#include "check.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <semaphore.h>
#include <sys/socket.h>

static int free_port(void) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  struct sockaddr_in sa;
  memset(&sa, 0, sizeof sa);
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof sa;
  bind(fd, (struct sockaddr *)&sa, sizeof sa);
  getsockname(fd, (struct sockaddr *)&sa, &n);
  close(fd);
  return ntohs(sa.sin_port);
}

/* A connection that sent one request; -1 when the server never came up. */
static int send_request(int port, const char *req) {
  for (int tries = 0; tries < 200; tries++) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in sa;
    memset(&sa, 0, sizeof sa);
    sa.sin_family = AF_INET;
    sa.sin_port = htons((uint16_t)port);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, (struct sockaddr *)&sa, sizeof sa) == 0) {
      if (write(fd, req, strlen(req)) == (ssize_t)strlen(req)) return fd;
    }
    close(fd);
    struct timespec ts = {0, 10 * 1000 * 1000};
    nanosleep(&ts, NULL);
  }
  return -1;
}

/* Everything the server sends until it closes the connection. */
static void read_all(int fd, char *out, size_t cap) {
  size_t got = 0;
  ssize_t n;
  while (got + 1 < cap && (n = read(fd, out + got, cap - 1 - got)) > 0) got += (size_t)n;
  out[got] = 0;
  close(fd);
}

/* ------------------------------------------------------------ httpAccept */

typedef struct {
  int port;
  int fd[5];
  char answer[5][2048];
  char refused[2048]; /* a path holding %00: answered by the worker itself */
  pthread_mutex_t lock;
  pthread_cond_t cond;
  int phase; /* 1: /one was taken; 2: three more were queued or refused */
} Client;

static void set_phase(Client *c, int phase) {
  pthread_mutex_lock(&c->lock);
  c->phase = phase;
  pthread_cond_broadcast(&c->cond);
  pthread_mutex_unlock(&c->lock);
}

static void wait_phase(Client *c, int phase) {
  pthread_mutex_lock(&c->lock);
  while (c->phase < phase) pthread_cond_wait(&c->cond, &c->lock);
  pthread_mutex_unlock(&c->lock);
}

static void *client_run(void *arg) {
  Client *c = (Client *)arg;
  c->fd[0] = send_request(c->port, "POST /one?x=1 HTTP/1.1\r\nHost: t\r\nConnection: close\r\n"
                                   "X-Who: ada\r\nContent-Length: 5\r\n\r\nhello");
  wait_phase(c, 1);
  /* a chunked body, and a path whose escaped ".." is resolved */
  c->fd[1] = send_request(c->port, "POST /x/%2e%2e/two HTTP/1.1\r\nHost: t\r\nConnection: close\r\n"
                                   "Transfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n");
  read_all(c->fd[0], c->answer[0], sizeof c->answer[0]);
  read_all(c->fd[1], c->answer[1], sizeof c->answer[1]);
  int nul = send_request(c->port, "GET /a%00b HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n");
  read_all(nul, c->refused, sizeof c->refused);
  /* Nobody takes these three: two wait in the queue, one is refused. */
  for (int i = 2; i < 5; i++) c->fd[i] = send_request(c->port, "GET /late HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n");
  for (int refused = 0; !refused;) {
    for (int i = 2; i < 5 && !refused; i++) {
      char b;
      if (recv(c->fd[i], &b, 1, MSG_PEEK | MSG_DONTWAIT) == 1) refused = 1;
    }
    struct timespec ts = {0, 5 * 1000 * 1000};
    nanosleep(&ts, NULL);
  }
  set_phase(c, 2);
  for (int i = 2; i < 5; i++) read_all(c->fd[i], c->answer[i], sizeof c->answer[i]);
  return NULL;
}

static int has(const char *hay, const char *needle) { return strstr(hay, needle) != NULL; }

static void test_accept(void) {
  Client c;
  memset(&c, 0, sizeof c);
  c.port = free_port();
  pthread_mutex_init(&c.lock, NULL);
  pthread_cond_init(&c.cond, NULL);
  QuibArena a;
  quib_arena_init(&a, 4096);
  QuibHttpServer *s = quib_http_listen(&a, c.port);
  pthread_t t;
  pthread_create(&t, NULL, client_run, &c);

  /* Both taken before either is answered. */
  QuibHttpRequest *one = quib_http_accept(&a, s);
  set_phase(&c, 1);
  QuibHttpRequest *two = quib_http_accept(&a, s);
  CHECK_TEXT(quib_http_method(one), "POST");
  CHECK_TEXT(quib_http_path(one), "/one");
  CHECK_TEXT(quib_http_query(one), "x=1");
  CHECK_TEXT(quib_http_body(one), "hello");
  CHECK_TEXT(quib_http_header(&a, one, quib_text("x-who")), "ada");
  CHECK_TEXT(quib_http_client_ip(&a, one), "127.0.0.1");
  CHECK_TEXT(quib_http_path(two), "/two");
  CHECK_TEXT(quib_http_body(two), "abcde");
  CHECK(quib_http_chunk_open(two, 200, quib_text("text/plain")));
  CHECK(quib_http_chunk(two, quib_text("tw")));
  CHECK(quib_http_chunk(two, quib_text("o")));
  CHECK(quib_http_chunk_end(two));
  CHECK(quib_http_reply(one, 201, quib_text("text/plain"), quib_text("one")));
  CHECK(!quib_http_reply(one, 200, quib_text("text/plain"), quib_text("again")));
  /* what was read stays readable after the answer */
  CHECK_TEXT(quib_http_path(one), "/one");
  CHECK_TEXT(quib_http_body(one), "hello");

  /* Three more: one refused at once (the queue holds two), one taken and
   * let go of unanswered, one still queued when the listener goes. */
  wait_phase(&c, 2);
  QuibArenaMark m = quib_arena_mark(&a);
  QuibHttpRequest *late = quib_http_accept(&a, s);
  CHECK_TEXT(quib_http_path(late), "/late");
  quib_arena_reset(&a, m);
  quib_arena_free(&a);
  pthread_join(t, NULL);

  CHECK(has(c.answer[0], "HTTP/1.1 201") && has(c.answer[0], "\r\n\r\none"));
  CHECK(has(c.answer[1], "HTTP/1.1 200") && has(c.answer[1], "Transfer-Encoding: chunked") &&
        has(c.answer[1], "\r\n\r\n2\r\ntw\r\n1\r\no\r\n0\r\n\r\n"));
  int busy = 0, unanswered = 0, stopping = 0;
  for (int i = 2; i < 5; i++) {
    CHECK(has(c.answer[i], "HTTP/1.1 503"));
    busy += has(c.answer[i], "server is busy");
    unanswered += has(c.answer[i], "not answered");
    stopping += has(c.answer[i], "server is stopping");
  }
  CHECK(busy == 1 && unanswered == 1 && stopping == 1);
  CHECK(has(c.refused, "HTTP/1.1 400"));
  pthread_cond_destroy(&c.cond);
  pthread_mutex_destroy(&c.lock);
}

/* ------------------------------------------------------- a reply's head */

/* A reply's head is put together whole (it goes out in one write), in the
 * order and bytes civetweb wrote it a line at a time; Connection says
 * keep-alive only when the client keeps its connection. */
static void test_head_text(void) {
  static const struct {
    const char *version, *connection;
    int keep;
  } keeps[] = {
      {"1.1", NULL, 1},
      {"1.0", NULL, 0},
      {"1.1", "close", 0},
      {"1.1", "Close", 0},
      {"1.0", "keep-alive", 1},
      {"1.1", "Keep-Alive", 1},
      {"1.1", "TE,  keep-alive ", 1},
      {"1.0", "keep-alive, close", 0},
      {"1.1", "upgrade", 0},
      {"1.1", "keep-alive-ish", 0},
      {"1.1", "", 0},
  };
  for (size_t i = 0; i < sizeof keeps / sizeof keeps[0]; i++) {
    int got = quib__http_wants_keep(keeps[i].version, keeps[i].connection);
    if (got != keeps[i].keep)
      fprintf(stderr, "keep-alive of HTTP/%s, Connection: %s: got %d\n", keeps[i].version,
              keeps[i].connection ? keeps[i].connection : "(none)", got);
    CHECK(got == keeps[i].keep);
  }

  static const struct {
    const char *version;
    int status;
    const char *reason, *ctype;
    long long length;
    const char *cookies, *extra, *date;
    int keep;
    const char *want;
  } heads[] = {
      {"1.1", 200, "OK", "text/plain", 4, "", NULL, "Thu, 01 Jan 2026 00:00:00 GMT", 1,
       "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 4\r\n"
       "Date: Thu, 01 Jan 2026 00:00:00 GMT\r\nConnection: keep-alive\r\n\r\n"},
      {"1.1", 503, "Service Unavailable", "text/plain", 37, "a=1; Path=/\nb=2; Path=/\n", "Retry-After: 1\r\n",
       "D", 0,
       "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain\r\nContent-Length: 37\r\n"
       "Set-Cookie: a=1; Path=/\r\nSet-Cookie: b=2; Path=/\r\nRetry-After: 1\r\nDate: D\r\n"
       "Connection: close\r\n\r\n"},
      /* a stream: no length; its own Connection line stands alone */
      {"1.1", 200, "OK", "text/event-stream", -1, "", "Cache-Control: no-cache\r\nConnection: close\r\n", "D", 1,
       "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\nConnection: close\r\n"
       "Date: D\r\n\r\n"},
      /* a name that merely begins with the word is not a Connection line */
      {"1.0", 204, "No Content", "", 0, "", "Connection-Id: 7\r\n", "", 0,
       "HTTP/1.0 204 No Content\r\nContent-Length: 0\r\nConnection-Id: 7\r\nConnection: close\r\n\r\n"},
      {"1.1", 201, "Created", "", 0, "", "connection: close\r\n", "", 1,
       "HTTP/1.1 201 Created\r\nContent-Length: 0\r\nconnection: close\r\n\r\n"},
  };
  for (size_t i = 0; i < sizeof heads / sizeof heads[0]; i++) {
    Quib__HttpOut o;
    quib__http_out_init(&o);
    quib__http_head_text(&o, heads[i].version, heads[i].status, heads[i].reason, quib_text(heads[i].ctype),
                         heads[i].length, quib_text(heads[i].cookies), heads[i].extra, heads[i].date, heads[i].keep);
    CHECK_TEXT(quib_text_n(o.p, o.len), heads[i].want);
    quib__http_out_free(&o);
  }

  /* A head longer than the buffer it starts in grows whole, and a body
   * joins it after the blank line. */
  char cookies[6000];
  size_t k = 0;
  for (int i = 0; i < 100; i++) k += (size_t)snprintf(cookies + k, sizeof cookies - k, "c%02d=%040d\n", i, i);
  Quib__HttpOut o;
  quib__http_out_init(&o);
  quib__http_head_text(&o, "1.1", 200, "OK", quib_text("text/plain"), 2, quib_text_n(cookies, k), NULL, "D", 1);
  quib__http_out_add(&o, "hi", 2);
  CHECK(o.len > sizeof o.own && o.p != o.own);
  const char *c99 = "Set-Cookie: c99=0000000000000000000000000000000000000099\r\nDate: D\r\n"
                    "Connection: keep-alive\r\n\r\nhi";
  CHECK(o.len > strlen(c99) && memcmp(o.p + o.len - strlen(c99), c99, strlen(c99)) == 0);
  const char *start = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 2\r\nSet-Cookie: c00=";
  CHECK(memcmp(o.p, start, strlen(start)) == 0);
  quib__http_out_free(&o);
}

/* --------------------------------------------------------------- httpGet */

static int upstream(struct mg_connection *conn) {
  const struct mg_request_info *ri = mg_get_request_info(conn);
  const char *p = ri->local_uri;
  if (!strcmp(p, "/hello")) {
    mg_send_http_ok(conn, "text/plain", 11);
    mg_write(conn, "hello there", 11);
  } else if (!strcmp(p, "/hop")) {
    mg_send_http_redirect(conn, "/hello", 302);
  } else if (!strcmp(p, "/loop")) {
    mg_send_http_redirect(conn, "/loop", 302);
  } else if (!strcmp(p, "/to-file")) {
    mg_send_http_redirect(conn, "file:///etc/hostname", 302);
  } else if (!strcmp(p, "/big")) {
    static char big[4097];
    memset(big, 'x', sizeof big);
    mg_send_http_ok(conn, "text/plain", sizeof big);
    mg_write(conn, big, sizeof big);
  } else if (!strcmp(p, "/slow")) {
    struct timespec ts = {1, 0};
    nanosleep(&ts, NULL);
    mg_send_http_ok(conn, "text/plain", 4);
    mg_write(conn, "late", 4);
  } else {
    mg_send_http_error(conn, 404, "%s", "nothing here");
  }
  return 200;
}

static void test_get(void) {
  struct mg_callbacks cb;
  memset(&cb, 0, sizeof cb);
  cb.begin_request = upstream;
  const char *options[] = {"listening_ports", "127.0.0.1:0", "num_threads", "4", NULL};
  struct mg_context *mg = mg_start(&cb, NULL, options);
  CHECK(mg != NULL);
  if (!mg) return;
  struct mg_server_port sp;
  CHECK(mg_get_server_ports(mg, 1, &sp) == 1);
  char base[64];
  snprintf(base, sizeof base, "http://127.0.0.1:%d", sp.port);
  QuibArena a;
  quib_arena_init(&a, 4096);
  static const struct {
    const char *url; /* after base when it starts with '/' */
    const char *body;
  } cases[] = {
      {"/hello", "hello there"},
      {"/hop", "hello there"},  /* one redirect */
      {"/loop", ""},            /* more redirects than allowed */
      {"/to-file", ""},         /* a redirect to another scheme */
      {"/big", ""},             /* one byte over the limit */
      {"/slow", ""},            /* past the timeout */
      {"/missing", ""},         /* 404 */
      {"file:///etc/hostname", ""},
      {"ftp://127.0.0.1/x", ""},
      {"http://", ""},
      {"", ""},
      {"http://127.0.0.1:1/", ""}, /* nobody listens */
  };
  for (size_t i = 0; i < sizeof cases / sizeof *cases; i++) {
    char url[128];
    snprintf(url, sizeof url, "%s%s", cases[i].url[0] == '/' ? base : "", cases[i].url);
    QuibText got = quib_http_get(&a, quib_text(url));
    if (got.len != strlen(cases[i].body) || memcmp(got.ptr, cases[i].body, got.len) != 0) {
      fprintf(stderr, "httpGet %s: got \"%.*s\", want \"%s\"\n", url, (int)got.len, got.ptr, cases[i].body);
      check_failures++;
    }
  }
  /* a NUL inside the URL text is refused, not cut short */
  CHECK_TEXT(quib_http_get(&a, quib_text_n("http://127.0.0.1\0/x", 19)), "");
  quib_arena_free(&a);
  mg_stop(mg);
}

/* ---------------------------------------------------------- drain answer */

static sem_t drain_started, drain_release;

static void drain_handler(QuibArena *a, QuibHttpRequest *r) {
  (void)a;
  if (quib__text_same(quib_http_path(r), quib_text("/work"))) {
    sem_post(&drain_started);
    sem_wait(&drain_release);
  }
  quib_http_reply(r, 200, quib_text("text/plain"), quib_text("late reply"));
}

static void *drain_serve(void *s) {
  quib_http_serve((QuibHttpServer *)s, drain_handler, 1);
  return NULL;
}

/* Waits until a worker has a request in flight (its body may be arriving). */
static void wait_in_flight(QuibHttpServer *s) {
  for (int tries = 0; tries < 1000; tries++) {
    struct Quib__HttpGuard *g = __atomic_load_n(&s->guard, __ATOMIC_ACQUIRE);
    int n = g ? __atomic_load_n(&g->n, __ATOMIC_ACQUIRE) : 0;
    for (int i = 0; i < n; i++)
      if (__atomic_load_n(&g->w[i].ctx, __ATOMIC_ACQUIRE)) return;
    struct timespec ts = {0, 5 * 1000 * 1000};
    nanosleep(&ts, NULL);
  }
}

/* The server's answer on fd (read to its close) must be the drain's 503 and
 * nothing after it: no second answer the client never asked for. */
static void check_drain_alone(int fd, const char *what) {
  char got[4096];
  read_all(fd, got, sizeof got);
  if (strncmp(got, "HTTP/1.1 503 ", 13) != 0 || !has(got, "server is stopping") || has(got, "late reply") ||
      strstr(got + 1, "HTTP/1.")) {
    fprintf(stderr, "%s: not the drain's answer alone:\n%s\n", what, got);
    check_failures++;
  }
}

/* The drain's time is up while requests are in flight: it answers 503 in
 * their place, and what they would answer later must go nowhere. Ordered by
 * semaphores and the worker's in-flight mark, so the late answers surely
 * come after the drain's: a handler's reply, and the 400 of a body that
 * ends too soon. */
static void test_drain_answer(void) {
  sem_init(&drain_started, 0, 0);
  sem_init(&drain_release, 0, 0);
  int port = free_port();
  QuibArena a;
  quib_arena_init(&a, 4096);
  QuibHttpServer *s = quib_http_listen(&a, port);
  pthread_t t;
  pthread_create(&t, NULL, drain_serve, s);

  int body = send_request(port, "POST /form HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\nabc");
  CHECK(body >= 0);
  if (body < 0) return;
  wait_in_flight(s);
  quib__http_drain_answer(s);
  shutdown(body, SHUT_WR); /* the body ends short: the server would answer 400 */
  check_drain_alone(body, "a body still arriving");

  int work = send_request(port, "GET /work HTTP/1.1\r\nHost: x\r\n\r\n");
  CHECK(work >= 0);
  if (work < 0) return;
  sem_wait(&drain_started);
  quib__http_drain_answer(s);
  sem_post(&drain_release);
  pthread_join(t, NULL); /* one request served: the server stops, closing the connection */
  check_drain_alone(work, "a handler still running");
  quib_arena_free(&a);
}

/* ----------------------------------------------- a kept-alive connection */

static void ok_handler(QuibArena *a, QuibHttpRequest *r) {
  (void)a;
  quib_http_reply(r, 200, quib_text("text/plain"), quib_text("ok"));
}

/* More connections than the server has workers, one after another, then
 * two requests on one connection. */
#define KEEP_ONE_BY_ONE (QUIB__HTTP_WORKERS + 44)

static void *keep_serve(void *s) {
  quib_http_serve((QuibHttpServer *)s, ok_handler, KEEP_ONE_BY_ONE + 2);
  return NULL;
}

/* One answer on fd (its head, then as many bytes as its Content-Length
 * says), into out; 0 when the connection ended first. */
static int read_answer(int fd, char *out, size_t cap) {
  size_t got = 0;
  for (;;) {
    out[got] = 0;
    char *end = strstr(out, "\r\n\r\n"), *len = strstr(out, "Content-Length: ");
    if (end && len && len < end && got >= (size_t)(end + 4 - out) + (size_t)atoi(len + 16)) return 1;
    ssize_t n = got + 1 < cap ? read(fd, out + got, cap - 1 - got) : 0;
    if (n <= 0) return 0;
    got += (size_t)n;
  }
}

/* Workers are scarce while few are free, told by the workers free at that
 * moment, counted as connections come and go: once more connections than
 * there are workers came and went one at a time, all workers are free, and
 * a client's connection is kept for its next request. */
static void test_keep_after_many(void) {
  int port = free_port();
  QuibArena a;
  quib_arena_init(&a, 4096);
  QuibHttpServer *s = quib_http_listen(&a, port);
  pthread_t t;
  pthread_create(&t, NULL, keep_serve, s);
  char got[4096];
  int answered = 0;
  for (int i = 0; i < KEEP_ONE_BY_ONE; i++) {
    int fd = send_request(port, "GET /one HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    if (fd < 0) break;
    read_all(fd, got, sizeof got);
    answered += has(got, "HTTP/1.1 200 OK");
  }
  CHECK(answered == KEEP_ONE_BY_ONE);
  int fd = send_request(port, "GET /first HTTP/1.1\r\nHost: x\r\n\r\n");
  CHECK(fd >= 0 && read_answer(fd, got, sizeof got));
  CHECK(has(got, "HTTP/1.1 200 OK") && has(got, "Connection: keep-alive\r\n"));
  const char *second = "GET /second HTTP/1.1\r\nHost: x\r\n\r\n";
  int kept = fd >= 0 && write(fd, second, strlen(second)) == (ssize_t)strlen(second) &&
             read_answer(fd, got, sizeof got) && has(got, "HTTP/1.1 200 OK") && has(got, "\r\n\r\nok");
  CHECK(kept);
  if (fd >= 0) close(fd);
  /* not kept: the server still waits for its last request */
  if (!kept && (fd = send_request(port, second)) >= 0) read_all(fd, got, sizeof got);
  pthread_join(t, NULL);
  quib_arena_free(&a);
}

int main(void) {
  test_head_text();
  test_keep_after_many();
  test_accept();
  test_get();
  test_drain_answer();
  CHECK_DONE();
}
