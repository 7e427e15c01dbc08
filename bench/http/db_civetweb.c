/* The baseline of bench/http_db.sh: a hand-written civetweb server doing what
 * bench/http/db.quib does, the way a careful C programmer would: each worker
 * thread keeps its own SQLite connection (and PostgreSQL connection) open
 * with its statements prepared once, and answers
 *   GET /item/<id>  the name of SQLite row id (text/plain)
 *   GET /add/<id>   inserts one SQLite row, answers "ok" (the workers take
 *                   turns at writing, as SQLite has one writer at a time)
 *   GET /pg/<id>    the name of PostgreSQL row id
 * with the server options of the quib runtime (worker count included).
 *   db_civetweb PORT SQLITE_FILE [POSTGRES_URI] [THREADS]
 */
#include <civetweb.h>
#include <libpq-fe.h>
#include <pthread.h>
#include <signal.h>
#include <sqlite3.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static const char *db_file, *pg_uri;

typedef struct {
  sqlite3 *db;
  sqlite3_stmt *read, *add;
  PGconn *pg;
} Conn;

static pthread_key_t conn_key;
/* SQLite takes one writer at a time: the workers queue for it here rather
 * than sleep in SQLite's busy handler (which gives up after the timeout). */
static pthread_mutex_t writer = PTHREAD_MUTEX_INITIALIZER;

static void conn_free(void *p) {
  Conn *c = p;
  sqlite3_finalize(c->read);
  sqlite3_finalize(c->add);
  sqlite3_close(c->db);
  PQfinish(c->pg);
  free(c);
}

static Conn *conn(void) {
  Conn *c = pthread_getspecific(conn_key);
  if (c) return c;
  c = calloc(1, sizeof *c);
  if (sqlite3_open_v2(db_file, &c->db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, NULL) != SQLITE_OK) {
    fprintf(stderr, "%s\n", sqlite3_errmsg(c->db));
    exit(2);
  }
  sqlite3_busy_timeout(c->db, 5000);
  sqlite3_prepare_v3(c->db, "SELECT name FROM items WHERE id = ?", -1, SQLITE_PREPARE_PERSISTENT, &c->read, NULL);
  sqlite3_prepare_v3(c->db, "INSERT INTO notes(item, body) VALUES(?, 'note')", -1, SQLITE_PREPARE_PERSISTENT,
                     &c->add, NULL);
  pthread_setspecific(conn_key, c);
  return c;
}

static PGconn *pg_conn(Conn *c) {
  if (!c->pg) {
    c->pg = PQconnectdb(pg_uri);
    if (PQstatus(c->pg) != CONNECTION_OK) {
      fprintf(stderr, "%s", PQerrorMessage(c->pg));
      exit(3);
    }
    PQclear(PQprepare(c->pg, "read", "SELECT name FROM items WHERE id = $1", 1, NULL));
  }
  return c->pg;
}

static int answer(struct mg_connection *mc, int status, const char *body, size_t n) {
  char len[32];
  snprintf(len, sizeof len, "%zu", n);
  mg_response_header_start(mc, status);
  mg_response_header_add(mc, "Content-Type", "text/plain", -1);
  mg_response_header_add(mc, "Content-Length", len, -1);
  mg_response_header_send(mc);
  mg_write(mc, body, n);
  return status;
}

/* The id after the route's prefix: digits only. */
static int id_of(struct mg_connection *mc, size_t prefix, long long *id) {
  const char *u = mg_get_request_info(mc)->local_uri + prefix;
  char *end;
  if (*u < '0' || *u > '9') return 0;
  *id = strtoll(u, &end, 10);
  return *end == 0;
}

static int item(struct mg_connection *mc, void *data) {
  (void)data;
  long long id;
  if (!id_of(mc, 6, &id)) return answer(mc, 400, "bad param", 9);
  Conn *c = conn();
  sqlite3_bind_int64(c->read, 1, id);
  int rc = sqlite3_step(c->read);
  const char *name = rc == SQLITE_ROW ? (const char *)sqlite3_column_text(c->read, 0) : "";
  int s = answer(mc, 200, name ? name : "", name ? strlen(name) : 0);
  sqlite3_reset(c->read);
  return s;
}

static int add(struct mg_connection *mc, void *data) {
  (void)data;
  long long id;
  if (!id_of(mc, 5, &id)) return answer(mc, 400, "bad param", 9);
  Conn *c = conn();
  sqlite3_bind_int64(c->add, 1, id);
  pthread_mutex_lock(&writer);
  int rc = sqlite3_step(c->add);
  sqlite3_reset(c->add);
  pthread_mutex_unlock(&writer);
  return rc == SQLITE_DONE ? answer(mc, 200, "ok", 2) : answer(mc, 500, "failed", 6);
}

static int pg(struct mg_connection *mc, void *data) {
  (void)data;
  long long id;
  if (!id_of(mc, 4, &id) || !pg_uri) return answer(mc, 400, "bad param", 9);
  Conn *c = conn();
  char num[32];
  snprintf(num, sizeof num, "%lld", id);
  const char *values[1] = {num};
  PGresult *r = PQexecPrepared(pg_conn(c), "read", 1, values, NULL, NULL, 0);
  int s = PQresultStatus(r) == PGRES_TUPLES_OK
              ? answer(mc, 200, PQntuples(r) ? PQgetvalue(r, 0, 0) : "", PQntuples(r) ? (size_t)PQgetlength(r, 0, 0) : 0)
              : answer(mc, 500, "failed", 6);
  PQclear(r);
  return s;
}

/* Every request goes through here (as in the quib runtime), so the server
 * answers nothing before it knows its routes. */
static int route(struct mg_connection *mc) {
  const char *u = mg_get_request_info(mc)->local_uri;
  if (!strncmp(u, "/item/", 6)) return item(mc, NULL);
  if (!strncmp(u, "/add/", 5)) return add(mc, NULL);
  if (!strncmp(u, "/pg/", 4)) return pg(mc, NULL);
  return answer(mc, 404, "not found", 9);
}

int main(int argc, char **argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: db_civetweb PORT SQLITE_FILE [POSTGRES_URI] [THREADS]\n");
    return 1;
  }
  db_file = argv[2];
  pg_uri = argc > 3 && argv[3][0] ? argv[3] : NULL;
  char ports[32];
  snprintf(ports, sizeof ports, "127.0.0.1:%s", argv[1]);
  const char *options[] = {"listening_ports", ports, "num_threads", argc > 4 ? argv[4] : "64",
                           "connection_queue", "512", "listen_backlog", "512", "max_request_size", "16384",
                           "request_timeout_ms", "10000", "enable_keep_alive", "yes", "keep_alive_timeout_ms",
                           "5000", "tcp_nodelay", "1", NULL};
  pthread_key_create(&conn_key, conn_free);
  struct mg_callbacks cb;
  memset(&cb, 0, sizeof cb);
  cb.begin_request = route;
  mg_init_library(0);
  struct mg_context *ctx = mg_start(&cb, NULL, options);
  if (!ctx) return 1;
  sigset_t s;
  sigemptyset(&s);
  sigaddset(&s, SIGTERM);
  sigaddset(&s, SIGINT);
  sigprocmask(SIG_BLOCK, &s, NULL);
  int sig;
  sigwait(&s, &sig);
  mg_stop(ctx);
  return 0;
}
