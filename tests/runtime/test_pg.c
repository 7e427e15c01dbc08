/* PGCONN and the DATABASE handle on a real PostgreSQL server (started by
 * test_pg.py): binds, result text, checkout across calls (a transaction),
 * many threads sharing a small pool, migration steps that apply whole or
 * not at all, and a server that is not there.
 *   test_runtime_pg URI */
#include "quib_rt.h"
#include "quib_std.h"
#include "check.h"

#include <pthread.h>

enum { THREADS = 24, ROUNDS = 20 }; /* more threads than the pool holds */

static QuibPg *pool;

static QuibList *one(QuibArena *a, const char *v) {
  QuibList *l = quib_list_new(a);
  quib_list_add(a, l, quib_text(v));
  return l;
}

static void *worker(void *arg) {
  long id = (long)arg;
  QuibArena arena;
  quib_arena_init(&arena, 4096);
  char v[32];
  for (int i = 0; i < ROUNDS; i++) {
    snprintf(v, sizeof v, "%ld", id);
    if (i % 2) {
      /* checked out: two statements on the same connection, one transaction */
      CHECK(quib_pg_checkout(pool));
      CHECK(quib_pg_checkout(pool)); /* nested: counted */
      CHECK(quib_pg_exec_bind(pool, quib_text("BEGIN"), NULL));
      CHECK(quib_pg_exec_bind(pool, quib_text("INSERT INTO hits(who) VALUES(?)"), one(&arena, v)));
      CHECK(quib_pg_exec_bind(pool, quib_text("COMMIT"), NULL));
      CHECK(quib_pg_checkin(pool));
      CHECK(quib_pg_checkin(pool));
    } else {
      CHECK(quib_pg_exec_bind(pool, quib_text("INSERT INTO hits(who) VALUES(?)"), one(&arena, v)));
    }
    /* each thread sees its own rows through its own values */
    QuibText n = quib_pg_query_bind(&arena, pool, quib_text("SELECT COUNT(*) FROM hits WHERE who = ?"), one(&arena, v));
    CHECK(quib__db_parse_i64(n) == i + 1);
  }
  CHECK(!quib_pg_checkin(pool)); /* nothing held */
  quib_arena_free(&arena);
  return NULL;
}

static void test_pool(QuibArena *a, QuibText uri) {
  pool = quib_pg_open(a, uri);
  CHECK(pool != NULL);
  if (!pool) return;
  CHECK(quib_pg_exec_bind(pool, quib_text("DROP TABLE IF EXISTS hits, shape; CREATE TABLE hits(who TEXT, at INTEGER)"), NULL));
  pthread_t t[THREADS];
  for (long i = 0; i < THREADS; i++) pthread_create(&t[i], NULL, worker, (void *)i);
  for (int i = 0; i < THREADS; i++) pthread_join(t[i], NULL);
  char want[32];
  snprintf(want, sizeof want, "%d", THREADS * ROUNDS);
  CHECK_TEXT(quib_pg_query_bind(a, pool, quib_text("SELECT COUNT(*) FROM hits"), NULL), want);
  /* '|' between columns, '\n' between rows, NULL as empty; a ? inside
   * quotes or a comment is no placeholder; values never become SQL */
  QuibList *two = quib_list_new(a);
  quib_list_add(a, two, quib_text("x'; DROP TABLE hits; --"));
  quib_list_add(a, two, quib_text("7"));
  CHECK(quib_pg_exec_bind(pool, quib_text("CREATE TABLE shape(who TEXT, at INTEGER); INSERT INTO shape VALUES('n', NULL)"), NULL));
  CHECK(quib_pg_exec_bind(pool, quib_text("INSERT INTO shape(who, at) VALUES(?, ?) -- who?"), two));
  CHECK_TEXT(quib_pg_rows_bind(a, pool, quib_text("SELECT who, at, '?' FROM shape WHERE who <> ? ORDER BY who"), one(a, "z")),
             "n||?\nx'; DROP TABLE hits; --|7|?");
  CHECK_TEXT(quib_pg_query_bind(a, pool, quib_text("SELECT who FROM shape ORDER BY who"), NULL), "n");
  CHECK(!quib_pg_exec_bind(pool, quib_text("INSERT INTO hits(who) VALUES(?)"), NULL)); /* a value missing */
  CHECK(!quib_pg_exec_bind(pool, quib_text("SELEKT"), NULL));
  CHECK_TEXT(quib_pg_query_bind(a, pool, quib_text("SELECT 1 WHERE false"), NULL), "");
  CHECK(quib_pg_close(pool));
}

static void test_database_handle(QuibArena *a, QuibText uri) {
  QuibDb *db = quib_db_open(a, uri);
  CHECK(db != NULL && db->pg != NULL && db->db == NULL);
  if (!db) return;
  CHECK(quib_db_exec(db, quib_text("DROP TABLE IF EXISTS quib_schema_version, m1, m2, quib_ivm_log_x")));
  int64_t v0 = quib_db_data_version(db);
  CHECK(quib_db_exec(db, quib_text("CREATE TABLE m1(a TEXT, b INTEGER)")));
  CHECK(quib_db_data_version(db) > v0);
  QuibList *row = quib_list_new(a);
  quib_list_add(a, row, quib_text("ann"));
  quib_list_add(a, row, quib_text("3"));
  CHECK(quib_db_exec_bind(db, quib_text("INSERT INTO m1 VALUES(?, ?)"), row));
  CHECK_TEXT(quib_db_query_bind_text(a, db, quib_text("SELECT a, b FROM m1 WHERE b = ?"), one(a, "3")), "ann|3");
  /* placeholders: ? in order, or $1, $2, … as PostgreSQL writes them (the
   * SQL then goes as written); none counted inside quotes, comments or
   * dollar-quoted bodies */
  static const struct {
    const char *sql, *x, *y, *want;
  } places[] = {
      {"SELECT a, b FROM m1 WHERE b = $1", "3", NULL, "ann|3"},
      {"SELECT $2::text || $1::text", "x", "y", "yx"},
      {"SELECT $1::text || $1::text", "z", NULL, "zz"},
      {"SELECT '{\"k\": 1}'::jsonb ? $1", "k", NULL, "t"},
      {"SELECT $q$ ? $1 $q$ || ? || '?' -- ?\n", "w", NULL, " ? $1 w?"},
      {"SELECT $$$1$$ || ? /* $2 */", "v", NULL, "$1v"},
      {"SELECT $1::text", "a", "b", ""}, /* more values than placeholders */
      {"SELECT $2::text", "a", NULL, ""},
  };
  for (size_t i = 0; i < sizeof places / sizeof *places; i++) {
    QuibList *l = one(a, places[i].x);
    if (places[i].y) quib_list_add(a, l, quib_text(places[i].y));
    CHECK_TEXT(quib_db_query_bind_text(a, db, quib_text(places[i].sql), l), places[i].want);
  }
  /* a value holding a NUL byte is refused, not stored cut short (nor a
   * search made of it matching every row) */
  QuibList *nul = quib_list_new(a);
  quib_list_add(a, nul, quib_text_n("a\0b", 3));
  quib_list_add(a, nul, quib_text("4"));
  CHECK(!quib_db_exec_bind(db, quib_text("INSERT INTO m1 VALUES(?, ?)"), nul));
  CHECK_TEXT(quib_db_query_bind_text(a, db, quib_text("SELECT COUNT(*) FROM m1 WHERE a LIKE '%' || ? || '%' AND b <> ?"),
                                     nul),
             "");
  CHECK_TEXT(quib_db_query_text(a, db, quib_text("SELECT COUNT(*) FROM m1")), "1");
  /* An error line names the statement's kind and its SQLSTATE, never the
   * value that failed, and no byte of it can start a line of its own. */
  static const struct {
    const char *sql, *value, *line;
  } errors[] = {
      {"INSERT INTO m1 VALUES('x', ?)", "' OR '1'='1\ndatabase error: forged",
       "database error: query: INSERT failed: SQLSTATE 22P02 invalid_text_representation\n"},
      {"  select a from m1 where b = ?", "99999999999999999999",
       "database error: query: SELECT failed: SQLSTATE 22003 numeric_value_out_of_range\n"},
      {"INSERT INTO nowhere VALUES(?)", "secret-token",
       "database error: query: INSERT failed: SQLSTATE 42P01 undefined_table: relation \"nowhere\" does not exist\n"},
  };
  for (size_t i = 0; i < sizeof errors / sizeof *errors; i++) {
    char err[1024];
    CAPTURE_STDERR(err, sizeof err, CHECK(!quib_db_exec_bind(db, quib_text(errors[i].sql), one(a, errors[i].value))));
    if (strcmp(err, errors[i].line)) fprintf(stderr, "error line: %s", err);
    CHECK(!strcmp(err, errors[i].line));
  }
  CHECK(quib_db_exec(db, quib_text("CREATE TABLE quib_ivm_log_x(seq SERIAL PRIMARY KEY, v TEXT)")));
  CHECK(quib_db_log_append(db, quib_text("quib_ivm_log_x"), quib_text("one")) == 1);
  CHECK(quib_db_log_append(db, quib_text("quib_ivm_log_x"), quib_text("two")) == 2);
  CHECK(quib_db_log_append(db, quib_text("quib_ivm_log_x"), quib_text("two")) == 2);
  CHECK(quib_db_log_append(db, quib_text("x;y"), quib_text("two")) == 0);

  quib_db_migrate_ensure(db);
  CHECK(quib_db_migrate_version(db) == 0);
  CHECK(quib_db_migrate_step(db, quib_text("CREATE TABLE m2(a INTEGER); INSERT INTO nowhere VALUES(1)"), 1) == 0);
  CHECK(quib_db_migrate_version(db) == 0);
  CHECK_TEXT(quib_db_query_text(a, db, quib_text("SELECT COUNT(*) FROM pg_tables WHERE tablename = 'm2'")), "0");
  CHECK(quib_db_migrate_step(db, quib_text("CREATE TABLE m2(a INTEGER)"), 1) == 1);
  CHECK(quib_db_migrate_version(db) == 1);
  CHECK(dbExec(a, db, quib_text("INSERT INTO m2 VALUES(5)")) == 1);
  CHECK(dbClose(a, db) == 1);
  CHECK(!quib_db_exec(db, quib_text("SELECT 1"))); /* closed */
}

int main(int argc, char **argv) {
  if (argc < 3) return 2;
  QuibArena arena;
  quib_arena_init(&arena, 1 << 16);
  test_pool(&arena, quib_text(argv[1]));
  test_database_handle(&arena, quib_text(argv[1]));
  /* a server that is not there: NULL, no crash */
  CHECK(quib_pg_open(&arena, quib_text(argv[2])) == NULL);
  CHECK(quib_db_open(&arena, quib_text(argv[2])) == NULL);
  quib_arena_free(&arena);
  CHECK_DONE();
}
