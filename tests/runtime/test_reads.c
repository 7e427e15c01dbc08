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
  }
  quib__db_request_end(&ctx, NULL);
  quib__db_owner = NULL;
  quib__http_checks_end(&server.shared);
  CHECK(server.shared.checks == NULL);
  quib_arena_free(&arena);
  CHECK_DONE();
}
