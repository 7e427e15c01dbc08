/* A long query result a server's requests share: a request asking the same
 * read of an unchanged file takes the entry another holds and reads nothing;
 * any commit (this connection's, another connection's), other bound values,
 * an open transaction or a value nobody holds any more mean a read of its
 * own. A text cell holds such an entry without a copy and lets go of it
 * when written or freed. The reads use a query of random bytes: an entry
 * taken again has the same bytes, a new read other bytes.
 *   test_runtime_reads DIR   (a scratch folder for the database file) */
#include "quib_rt.h"
#include "quib_std.h"
#include "check.h"

static char path[4096];
static QuibHttpServer server;
static struct Quib__HttpCtx ctx;

#define LONG_SQL "SELECT hex(randomblob(3000)) || ?"

static QuibList *binds_of(QuibArena *a, const char *user) {
  QuibList *l = quib_list_new(a);
  quib_list_add(a, l, quib_text(user));
  return l;
}

static Quib__HttpShared *read_as(QuibArena *a, QuibDb *db, const char *sql, const char *user) {
  return quib__http_read_shared(db, quib_text(sql), user ? binds_of(a, user) : NULL);
}

/* A commit by a connection of another: the file's data version moves. */
static void commit_elsewhere(void) {
  sqlite3 *other = NULL;
  CHECK(sqlite3_open(path, &other) == SQLITE_OK);
  CHECK(sqlite3_exec(other, "INSERT INTO t VALUES(1)", NULL, NULL, NULL) == SQLITE_OK);
  sqlite3_close(other);
}

static int stored(const Quib__HttpShared *e) { return e && e->store == &server.shared; }

/* counted(x) is x, and counts how many times a query really ran. */
static int runs;
static void counted(sqlite3_context *cx, int n, sqlite3_value **v) {
  (void)n;
  runs++;
  sqlite3_result_value(cx, v[0]);
}

static void test_shared_reads(QuibArena *a, QuibDb *db) {
  Quib__HttpShared *e1 = read_as(a, db, LONG_SQL, "u1");
  CHECK(stored(e1) && e1->len == 6002 && e1->refs == 1);
  /* the same read of unchanged data: the same entry, one more holder */
  Quib__HttpShared *e2 = read_as(a, db, LONG_SQL, "u1");
  CHECK(e2 == e1 && e1->refs == 2);
  /* other bound values, or other SQL: a read of their own */
  Quib__HttpShared *u2 = read_as(a, db, LONG_SQL, "u2");
  CHECK(stored(u2) && u2 != e1 && memcmp(u2->data, e1->data, 6000));
  Quib__HttpShared *s2 = read_as(a, db, LONG_SQL " || ''", "u1");
  CHECK(stored(s2) && s2 != e1);
  /* another connection commits: read again */
  commit_elsewhere();
  Quib__HttpShared *e3 = read_as(a, db, LONG_SQL, "u1");
  CHECK(stored(e3) && e3 != e1 && memcmp(e3->data, e1->data, 6000));
  /* ... as after a commit of this connection's own */
  CHECK(quib_db_exec(db, quib_text("INSERT INTO t VALUES(2)")));
  Quib__HttpShared *e4 = read_as(a, db, LONG_SQL, "u1");
  CHECK(stored(e4) && e4 != e3);
  Quib__HttpShared *e5 = read_as(a, db, LONG_SQL, "u1");
  CHECK(e5 == e4);
  /* inside a transaction the connection reads for itself */
  CHECK(quib_db_exec(db, quib_text("BEGIN")));
  CHECK(read_as(a, db, LONG_SQL, "u1") == NULL);
  CHECK(quib_db_exec(db, quib_text("ROLLBACK")));
  /* a short value is the caller's own, in no store */
  Quib__HttpShared *small = read_as(a, db, "SELECT 'short'", NULL);
  CHECK(small && !small->store && small->len == 5 && !memcmp(small->data, "short", 5));
  quib__http_unshare(small);
  /* once nobody holds the entry it is gone: a new read */
  quib__http_unshare(e4), quib__http_unshare(e5);
  Quib__HttpShared *e6 = read_as(a, db, LONG_SQL, "u1");
  CHECK(stored(e6) && memcmp(e6->data, e1->data, 6000) && memcmp(e6->data, e3->data, 6000));
  Quib__HttpShared *all[] = {e1, e2, u2, s2, e3, e6};
  for (size_t i = 0; i < sizeof all / sizeof *all; i++) quib__http_unshare(all[i]);
  CHECK(server.shared.head == NULL);
}

/* Results at the edge of sharing: 4096 bytes are shared, 4095 are the
 * caller's own; a read failing after its first long rows is empty, as it
 * is outside a server, and nobody is given its rows. */
static void test_result_sizes(QuibArena *a, QuibDb *db) {
  static const struct {
    const char *sql;
    size_t len;
    int stored;
  } cases[] = {
      {"SELECT hex(randomblob(2048))", 4096, 1},
      {"SELECT substr(hex(randomblob(2048)), 2)", 4095, 0},
      {"WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < 3) "
       "SELECT CASE WHEN i < 3 THEN hex(randomblob(3000)) ELSE abs(-9223372036854775807 - 1) END FROM c",
       0, 0},
  };
  for (size_t i = 0; i < sizeof cases / sizeof *cases; i++) {
    Quib__HttpShared *e = read_as(a, db, cases[i].sql, NULL);
    CHECK(e && e->len == cases[i].len && stored(e) == cases[i].stored);
    quib__http_unshare(e);
  }
  CHECK(server.shared.head == NULL);
}

/* Reads of other queries giving the same bytes share one entry; each is
 * the first read's is then taken without running it again, also after a
 * commit that left the bytes as they were. */
#define SAME_SQL "SELECT hex(zeroblob(3000)) || substr(counted(?), 1, 0)"
static void test_same_bytes(QuibArena *a, QuibDb *db) {
  CHECK(sqlite3_create_function(db->db, "counted", 1, SQLITE_UTF8, NULL, counted, NULL, NULL) == SQLITE_OK);
  runs = 0;
  Quib__HttpShared *got[5];
  got[0] = read_as(a, db, SAME_SQL, "u1");
  got[1] = read_as(a, db, SAME_SQL, "u2");
  CHECK(stored(got[0]) && got[1] == got[0] && runs == 2);
  got[2] = read_as(a, db, SAME_SQL, "u1");
  CHECK(got[2] == got[0] && runs == 2);
  commit_elsewhere();
  got[3] = read_as(a, db, SAME_SQL, "u1");
  CHECK(got[3] == got[0] && runs == 3);
  got[4] = read_as(a, db, SAME_SQL, "u1");
  CHECK(got[4] == got[0] && runs == 3);
  for (size_t i = 0; i < 5; i++) quib__http_unshare(got[i]);
  CHECK(server.shared.head == NULL);
}

/* A read that commits, as another connection may while a read runs: its
 * entry answers the data as it was before the commit, so the next request
 * reads the data after it. */
static void test_commit_while_reading(QuibArena *a, QuibDb *db) {
  const char *sql = "INSERT INTO t VALUES(3) RETURNING hex(randomblob(3000))";
  Quib__HttpShared *e1 = read_as(a, db, sql, NULL);
  Quib__HttpShared *e2 = read_as(a, db, sql, NULL);
  CHECK(stored(e1) && stored(e2) && e2 != e1);
  quib__http_unshare(e1), quib__http_unshare(e2);
}

/* The same query of two files whose data versions are alike: a read each. */
static void test_other_file(QuibArena *a, const char *dir) {
  QuibDb *dbs[2];
  char file[4200];
  for (int i = 0; i < 2; i++) {
    snprintf(file, sizeof file, "%s/test_reads_%d.sqlite", dir, i);
    remove(file);
    dbs[i] = quib_db_open(a, quib_text(file));
    CHECK(dbs[i] && dbs[i]->location);
  }
  Quib__HttpShared *e0 = read_as(a, dbs[0], LONG_SQL, "u1");
  Quib__HttpShared *e1 = read_as(a, dbs[1], LONG_SQL, "u1");
  CHECK(stored(e0) && stored(e1) && e1 != e0);
  quib__http_unshare(e0), quib__http_unshare(e1);
  quib__db_request_end(&ctx, NULL);
}

/* A connection with settings of its own (another file attached, a table
 * of its own, a pragma changing what queries answer) reads for itself
 * until the request ends. */
static void test_own_settings(QuibArena *a) {
  static const char *const settings[] = {"ATTACH ':memory:' AS other", "CREATE TEMP TABLE t(y)",
                                         "PRAGMA case_sensitive_like = 1"};
  for (size_t i = 0; i < sizeof settings / sizeof *settings; i++) {
    QuibDb *db = quib_db_open(a, quib_text(path));
    CHECK(db && quib_db_exec(db, quib_text(settings[i])));
    CHECK(read_as(a, db, LONG_SQL, "u1") == NULL);
    quib__db_request_end(&ctx, NULL);
  }
  QuibDb *db = quib_db_open(a, quib_text(path));
  Quib__HttpShared *e = read_as(a, db, LONG_SQL, "u1");
  CHECK(stored(e));
  quib__http_unshare(e);
}

static void test_held_cell(QuibArena *a, QuibDb *db) {
  QuibRxGraph g;
  quib_rx_graph_init(&g, a);
  QuibRxId cell = quib_rx_cell_text(&g, quib_text(""));
  Quib__HttpShared *e = read_as(a, db, LONG_SQL, "u1");
  /* the cell reads the entry's bytes, not a copy */
  quib_rx_write_text_held(&g, cell, quib_text_n(e->data, e->len), quib__http_reshare(e));
  CHECK(e->refs == 2 && quib_rx_read_text(&g, cell).len == e->len);
  CHECK(quib__rx_node(&g, cell)->text == e->data);
  /* the same entry again, or its bytes: the hold given is let go */
  quib_rx_write_text_held(&g, cell, quib_text_n(e->data, e->len), quib__http_reshare(e));
  CHECK(e->refs == 2);
  quib_rx_write_text(&g, cell, quib_text_n(e->data, e->len));
  CHECK(e->refs == 2 && quib__rx_node(&g, cell)->text == e->data);
  /* written: the cell lets go, keeping a copy of what it was given */
  quib_rx_write_text(&g, cell, quib_text("other"));
  CHECK(e->refs == 1);
  CHECK_TEXT(quib_rx_read_text(&g, cell), "other");
  /* freed with the graph */
  quib_rx_write_text_held(&g, cell, quib_text_n(e->data, e->len), quib__http_reshare(e));
  CHECK(e->refs == 2);
  quib_rx_graph_free(&g);
  CHECK(e->refs == 1);
  quib__http_unshare(e);
  CHECK(server.shared.head == NULL);
}

/* A user's cell holding such an entry, parked while its stream sleeps and
 * put back: the entry itself both ways, never a copy or a new entry. */
static void test_parked_cell(QuibArena *a, QuibDb *db) {
  QuibRxGraph g;
  quib_rx_graph_init(&g, a);
  static QuibRxId cell;
  cell = quib_rx_cell_text(&g, quib_text(""));
  quib_apart_user_cell(&g, &cell);
  Quib__HttpShared *e = read_as(a, db, LONG_SQL, "u1");
  quib_rx_write_text_held(&g, cell, quib_text_n(e->data, e->len), quib__http_reshare(e));
  /* A look-up of its bytes would miss it now, and make a new entry. */
  e->hash ^= 1;
  for (int beat = 0; beat < 3; beat++) {
    void *parked = quib__apart_park(&server.shared);
    CHECK(e->refs == 2 && server.shared.head == e && !e->next); /* the cell's hold moved to the parked */
    CHECK(quib_rx_read_text(&g, cell).len == 0);
    quib__apart_unpark(parked);
    CHECK(e->refs == 2 && quib__rx_node(&g, cell)->text == e->data);
  }
  e->hash ^= 1;
  quib__apart_reset();
  CHECK(e->refs == 1);
  quib__http_unshare(e);
  quib_rx_graph_free(&g);
  quib__napart = 0;
  CHECK(server.shared.head == NULL);
}

int main(int argc, char **argv) {
  if (argc < 2) return 2;
  QuibArena arena;
  quib_arena_init(&arena, 1 << 16);
  snprintf(path, sizeof path, "%s/test_reads.sqlite", argv[1]);
  remove(path);
  QuibDb *setup = quib_db_open(&arena, quib_text(path));
  CHECK(quib_db_exec(setup, quib_text("CREATE TABLE t(x)")));
  pthread_mutex_init(&server.shared.mu, NULL);
  ctx.server = &server;

  /* outside a request: nothing shared */
  CHECK(read_as(&arena, setup, LONG_SQL, "u1") == NULL);

  quib__db_owner = &ctx;
  QuibDb *db = quib_db_open(&arena, quib_text(path));
  CHECK(db && db->db && db->location);
  if (db) {
    test_shared_reads(&arena, db);
    test_held_cell(&arena, db);
    test_parked_cell(&arena, db);
    test_result_sizes(&arena, db);
    test_same_bytes(&arena, db);
    test_commit_while_reading(&arena, db);
  }
  quib__db_request_end(&ctx, NULL);
  test_other_file(&arena, argv[1]);
  test_own_settings(&arena);
  quib__db_request_end(&ctx, NULL);
  quib__db_owner = NULL;
  quib__http_checks_end(&server.shared);
  CHECK(server.shared.checks == NULL);
  quib_arena_free(&arena);
  CHECK_DONE();
}
