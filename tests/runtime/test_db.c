/* The DATABASE handle on SQLite: statements, binds, result text, the data
 * version and change log, migration steps that apply whole or not at all,
 * query cells, and handles that are missing or closed.
 *   test_runtime_db DIR   (a scratch folder for the database files) */
#include "quib_rt.h"
#include "quib_std.h"
#include "check.h"

static QuibList *values(QuibArena *a, const char *x, const char *y) {
  QuibList *l = quib_list_new(a);
  if (x) quib_list_add(a, l, quib_text(x));
  if (y) quib_list_add(a, l, quib_text(y));
  return l;
}

static void test_statements(QuibArena *a, QuibDb *db) {
  CHECK(quib_db_exec(db, quib_text("CREATE TABLE t(id INTEGER, name TEXT); CREATE TABLE u(x)")));
  CHECK(quib_db_exec_bind(db, quib_text("INSERT INTO t VALUES(?, ?)"), values(a, "1", "ann")));
  CHECK(quib_db_exec_bind(db, quib_text("INSERT INTO t VALUES(?, ?)"), values(a, "2", "it's; DROP TABLE t")));
  CHECK(quib_db_exec(db, quib_text("INSERT INTO t VALUES(3, NULL)")));
  /* '|' between columns, '\n' between rows, NULL as empty */
  CHECK_TEXT(quib_db_query_text(a, db, quib_text("SELECT id, name FROM t ORDER BY id")),
             "1|ann\n2|it's; DROP TABLE t\n3|");
  CHECK_TEXT(quib_db_query_bind_text(a, db, quib_text("SELECT name FROM t WHERE id = ?"), values(a, "1", NULL)),
             "ann");
  CHECK_TEXT(quib_db_query_text(a, db, quib_text("SELECT name FROM t WHERE id = 99")), "");
  /* the rows of the last statement of several */
  CHECK_TEXT(quib_db_query_text(a, db, quib_text("INSERT INTO u VALUES(7); SELECT x FROM u")), "7");

  /* failures answer 0 / empty text and change nothing */
  static const struct {
    const char *sql;
    const char *x;
  } bad[] = {
      {"SELEKT 1", NULL},
      {"INSERT INTO t VALUES(?, ?)", "only one"},   /* too few values */
      {"INSERT INTO t VALUES(4, 'x')", "extra"},    /* a value with no ? */
      {"INSERT INTO nowhere VALUES(1)", NULL},
      {"INSERT INTO u VALUES(?); INSERT INTO u VALUES(?)", "v"}, /* binds go to one statement */
  };
  for (size_t i = 0; i < sizeof bad / sizeof bad[0]; i++) {
    CHECK(!quib_db_exec_bind(db, quib_text(bad[i].sql), bad[i].x ? values(a, bad[i].x, NULL) : NULL));
    CHECK_TEXT(quib_db_query_bind_text(a, db, quib_text(bad[i].sql), bad[i].x ? values(a, bad[i].x, NULL) : NULL), "");
  }
  /* a value holding a NUL byte is refused: LIKE would read it only up to
   * the NUL, and a search for it would match every row */
  QuibList *nul = quib_list_new(a);
  quib_list_add(a, nul, quib_text_n("a\0b", 3));
  CHECK(!quib_db_exec_bind(db, quib_text("INSERT INTO t VALUES(9, ?)"), nul));
  CHECK_TEXT(quib_db_query_bind_text(a, db, quib_text("SELECT COUNT(*) FROM t WHERE name LIKE '%' || ? || '%'"), nul),
             "");
  CHECK_TEXT(quib_db_query_text(a, db, quib_text("SELECT COUNT(*) FROM t")), "3");
  CHECK_TEXT(quib_db_query_text(a, db, quib_text("SELECT COUNT(*) FROM u")), "1");
  /* SQL holding a NUL byte is refused whole: nothing after it may run unseen */
  CHECK(!quib_db_exec(db, quib_text_n("INSERT INTO u VALUES(8);\0DROP TABLE t", 37)));
  CHECK(!quib_db_exec(db, quib_text_n("SELECT 1;\0", 10)));
  CHECK_TEXT(quib_db_query_text(a, db, quib_text("SELECT COUNT(*) FROM u")), "1");
  /* an error line cannot be split by what the message quotes */
  char err[512];
  CAPTURE_STDERR(err, sizeof err, CHECK(!quib_db_exec(db, quib_text("SELECT * FROM \"no\nsuch\ttable\""))));
  CHECK(!strcmp(err, "database error: prepare: no such table: no\\nsuch\\ttable\n"));
  /* only white space and comments: nothing to run, success */
  CHECK(quib_db_exec(db, quib_text("  -- nothing\n /* here */ ")));
}

static void test_versions(QuibArena *a, QuibDb *db) {
  int64_t v0 = quib_db_data_version(db);
  CHECK(quib_db_exec(db, quib_text("CREATE TABLE quib_ivm_log_x(seq INTEGER PRIMARY KEY AUTOINCREMENT, v TEXT)")));
  int64_t s1 = quib_db_log_append(db, quib_text("quib_ivm_log_x"), quib_text("first"));
  int64_t s2 = quib_db_log_append(db, quib_text("quib_ivm_log_x"), quib_text("second"));
  CHECK(s1 > 0 && s2 == s1 + 1);
  /* a second stream that saw the same change gets the same entry; a value
   * seen before but not newest is a new change */
  CHECK(quib_db_log_append(db, quib_text("quib_ivm_log_x"), quib_text("second")) == s2);
  CHECK(quib_db_log_append(db, quib_text("quib_ivm_log_x"), quib_text("first")) == s2 + 1);
  CHECK(dbExec(a, db, quib_text("DELETE FROM quib_ivm_log_x WHERE seq > 2")));
  CHECK(quib_db_data_version(db) > v0);
  CHECK_TEXT(quib_db_query_text(a, db, quib_text("SELECT seq || '=' || v FROM quib_ivm_log_x ORDER BY seq")),
             "1=first\n2=second");
  /* a change a trigger makes moves the version too (live views are triggers) */
  CHECK(dbExec(a, db, quib_text("CREATE TABLE src(x); CREATE TABLE copy(x); "
                                "CREATE TRIGGER src_ai AFTER INSERT ON src BEGIN INSERT INTO copy VALUES(new.x); END")));
  int64_t v1 = quib_db_data_version(db);
  CHECK(dbExec(a, db, quib_text("INSERT INTO src VALUES(1)")));
  CHECK(quib_db_data_version(db) >= v1 + 2);
  CHECK_TEXT(quib_db_query_text(a, db, quib_text("SELECT x FROM copy")), "1");
  /* the table name is pasted into SQL only when it is a plain name */
  CHECK(quib_db_log_append(db, quib_text("x; DROP TABLE t"), quib_text("v")) == 0);
  CHECK(quib_db_log_append(db, quib_text("missing_log"), quib_text("v")) == 0);
  CHECK_TEXT(quib_db_query_text(a, db, quib_text("SELECT COUNT(*) FROM t")), "3");
}

static void test_migrations(QuibArena *a, QuibDb *db) {
  quib_db_migrate_ensure(db);
  quib_db_migrate_ensure(db); /* again: nothing changes */
  CHECK(quib_db_migrate_version(db) == 0);
  CHECK(quib_db_migrate_step(db, quib_text("CREATE TABLE m1(a)"), 1));
  CHECK(quib_db_migrate_version(db) == 1);
  /* a failing step takes back its own changes and keeps the version */
  CHECK(!quib_db_migrate_step(db, quib_text("CREATE TABLE m2(a); INSERT INTO nowhere VALUES(1)"), 2));
  CHECK(quib_db_migrate_version(db) == 1);
  CHECK_TEXT(quib_db_query_text(a, db, quib_text("SELECT COUNT(*) FROM sqlite_master WHERE name = 'm2'")), "0");
  /* and the connection is usable afterwards (no transaction left open) */
  CHECK(quib_db_migrate_step(db, quib_text("CREATE TABLE m2(a)"), 2));
  CHECK(quib_db_migrate_version(db) == 2);
  quib_db_migrate_set(db, 7);
  CHECK(quib_db_migrate_version(db) == 7);
  CHECK_TEXT(quib_db_query_text(a, db, quib_text("SELECT COUNT(*) FROM quib_schema_version")), "1");
}

static void test_query_cell(QuibArena *a, QuibDb *db) {
  QuibRxGraph g;
  quib_rx_graph_init(&g, a);
  QuibRxId cell = quib_rx_cell_text(&g, quib_text(""));
  quib_rx_query_refresh(&g, cell, db, quib_text("SELECT name FROM t WHERE id = 1"));
  CHECK_TEXT(quib_rx_read_text(&g, cell), "ann");
  CHECK(quib_db_exec(db, quib_text("UPDATE t SET name = 'bea' WHERE id = 1")));
  quib_rx_query_refresh(&g, cell, db, quib_text("SELECT name FROM t WHERE id = 1"));
  CHECK_TEXT(quib_rx_read_text(&g, cell), "bea");
  quib_rx_query_refresh(&g, cell, NULL, quib_text("SELECT 1")); /* no database: the cell stays */
  CHECK_TEXT(quib_rx_read_text(&g, cell), "bea");
  quib_rx_graph_free(&g);
}

static void test_parse_i64(void) {
  static const struct {
    const char *s;
    int64_t v;
  } cases[] = {{"0", 0}, {"42", 42}, {"-7", -7}, {"+3", 3}, {"12abc", 12}, {"", 0}, {"-", 0}, {"abc", 0},
               {"9223372036854775807", INT64_MAX}, {"-9223372036854775808", INT64_MIN},
               {"9223372036854775808", 0}, {"99999999999999999999", 0}};
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++)
    CHECK(quib__db_parse_i64(quib_text(cases[i].s)) == cases[i].v);
  /* reads only the given length: the digits after it are not part of it */
  CHECK(quib__db_parse_i64(quib_text_n("123456", 2)) == 12);
}

/* Rows of a query's text, one a line: an empty line is a row, a line too
 * long for the buffer is passed over. */
static void test_lines(void) {
  static const struct {
    const char *text;
    const char *rows; /* each row followed by ';' */
  } cases[] = {{"", ""},           {"a", "a;"},       {"a\n", "a;"},
               {"\n", ";"},        {"a\n\nbc", "a;;bc;"}, {"1234567\n12345678\nx", "1234567;x;"},
               {"12345678", ""},   {"x\n123456789", "x;"}};
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
    const char *p = cases[i].text, *end = p + strlen(p);
    char buf[8], rows[64] = "";
    long n;
    while ((n = quib__next_line(&p, end, buf, sizeof buf)) >= 0) {
      CHECK((size_t)n == strlen(buf));
      strcat(strcat(rows, buf), ";");
    }
    CHECK(p == end);
    if (strcmp(rows, cases[i].rows)) fprintf(stderr, "lines of case %zu: got \"%s\"\n", i, rows);
    CHECK(!strcmp(rows, cases[i].rows));
  }
}

int main(int argc, char **argv) {
  if (argc < 2) return 2;
  QuibArena arena;
  quib_arena_init(&arena, 1 << 16);
  QuibArena *a = &arena;
  char path[4096];
  snprintf(path, sizeof path, "%s/test_db.sqlite", argv[1]);
  remove(path);
  QuibDb *db = quib_db_open(a, quib_text(path));
  CHECK(db != NULL && db->db != NULL);
  if (db) {
    test_statements(a, db);
    test_versions(a, db);
    test_migrations(a, db);
    test_query_cell(a, db);
  }
  test_parse_i64();
  test_lines();

  /* a second connection sees the first one's data, and its commit moves
   * the first one's data version */
  QuibDb *other = quib_db_open(a, quib_text(path));
  CHECK_TEXT(quib_db_query_text(a, other, quib_text("SELECT name FROM t WHERE id = 2")), "it's; DROP TABLE t");
  int64_t before = quib_db_data_version(db);
  CHECK(quib_db_exec(other, quib_text("DELETE FROM u")));
  CHECK(quib_db_data_version(db) != before);

  /* closed, missing and unopenable handles answer zero values */
  CHECK(quib_db_close(db) == 1);
  CHECK(quib_db_close(db) == 0);
  CHECK(!quib_db_exec(db, quib_text("SELECT 1")));
  CHECK_TEXT(quib_db_query_text(a, db, quib_text("SELECT 1")), "");
  CHECK(quib_db_data_version(db) == 0 && quib_db_migrate_version(db) == 0);
  CHECK(!quib_db_migrate_step(db, quib_text("SELECT 1"), 1));
  CHECK(!quib_db_exec(NULL, quib_text("SELECT 1")));
  CHECK_TEXT(quib_db_query_text(a, NULL, quib_text("SELECT 1")), "");
  CHECK(quib_db_log_append(NULL, quib_text("t"), quib_text("v")) == 0);
  CHECK(dbExec(a, NULL, quib_text("SELECT 1")) == 0 && dbClose(a, NULL) == 0);
  CHECK(quib_db_open(a, quib_text("/nonexistent-dir/x/y.db")) == NULL);
  CHECK(quib_db_open(a, quib_text_n("a\0b", 3)) == NULL);
  /* a postgres:// location in a program built without PostgreSQL */
  CHECK(quib_db_open(a, quib_text("postgres://127.0.0.1:1/none")) == NULL);
  CHECK(dbExec(a, other, quib_text("INSERT INTO u VALUES(1)")) == 1);
  CHECK(dbClose(a, other) == 1);
  quib_arena_free(a);
  CHECK_DONE();
}
