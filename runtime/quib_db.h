/* quib_db.h — the DATABASE handle: SQLite, or PostgreSQL through the pool of
 * quib_pg.h when the location is a postgres:// or postgresql:// URI, so that
 * one program (its ENSURE SCHEMA, MIGRATE, REWIND, queries) runs on either.
 *
 * SQL reaches these functions only as program text; values go through `?`
 * binds (turned into $1, $2, … for PostgreSQL). Results are text: columns
 * joined by '|', rows by '\n', NULL as empty text. Failures answer 0 or
 * empty text and name the database's message on standard error; they never
 * end the program.
 *
 * One connection may serve several request threads: each call holds the
 * connection's own mutex from prepare to finalize (SQLite is built
 * serialized), so statements never interleave.
 */
#include "quib_pg.h" /* with the helpers both engines share (quib_db_base.h) */

#ifndef QUIB_DB_H
#define QUIB_DB_H

struct QuibDb {
  struct sqlite3 *db; /* the SQLite connection; NULL for PostgreSQL or once closed */
  QuibPg *pg;         /* the PostgreSQL pool; NULL for SQLite */
  struct QuibDb *next_open; /* every handle, closed at exit */
  const void *owner;        /* the request that opened it (quib__db_owner), or NULL */
  struct QuibDbWatch *watches; /* WATCH cells re-read after writes (quib_live.h) */
  int64_t watch_version;       /* data version they were last read at */
};
typedef struct QuibDbWatch QuibDbWatch;
/* WATCH cells (quib_live.h, built on this file) are re-read after a write
 * and let go of with their handle: it sets these hooks. */
QUIB_DATA void (*quib__db_hook_after_write)(QuibDb *db);
QUIB_DATA void (*quib__db_hook_watch_free)(QuibDb *db);
QUIB_FN void quib__db_after_write(QuibDb *db) {
  if (quib__db_hook_after_write) quib__db_hook_after_write(db);
}
/* The request this thread is serving: a handle opened meanwhile belongs to
 * it and is closed when it ends (quib_http.h). */
static __thread const void *quib__db_owner;
QUIB_FN void quib__db_watch_free(QuibDb *db) {
  if (quib__db_hook_watch_free) quib__db_hook_watch_free(db);
}

/* Handles stay allocated until the program ends, so a closed handle is
 * harmless to use again; they are closed and freed at exit. */
QUIB_DATA QuibDb *quib__db_open_list;

QUIB_FN int quib_db_close(QuibDb *db);

QUIB_FN void quib__db_close_all(void) {
  QuibDb *d = __atomic_exchange_n(&quib__db_open_list, (QuibDb *)NULL, __ATOMIC_ACQ_REL);
  while (d) {
    QuibDb *next = d->next_open;
    quib_db_close(d);
    quib__db_watch_free(d);
    free(d);
    d = next;
  }
}

QUIB_FN void quib__db_register(QuibDb *d) {
  QuibDb *head = __atomic_load_n(&quib__db_open_list, __ATOMIC_ACQUIRE);
  if (!head) atexit(quib__db_close_all); /* at worst registered twice: the second finds an empty list */
  do {
    d->next_open = head;
  } while (!__atomic_compare_exchange_n(&quib__db_open_list, &head, d, 0, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE));
}

/* ------------------------------------------------------------------ SQLite */

#if defined(QUIB_HAVE_SQLITE) && !defined(__wasi__)

QUIB_FN void quib__db_lock(QuibDb *d) { sqlite3_mutex_enter(sqlite3_db_mutex(d->db)); }
QUIB_FN void quib__db_unlock(QuibDb *d) { sqlite3_mutex_leave(sqlite3_db_mutex(d->db)); }

QUIB_FN sqlite3 *quib__sqlite_open(QuibArena *a, QuibText path) {
  QuibArenaMark m = quib_arena_mark(a);
  char *name = (path.len && memchr(path.ptr, 0, path.len)) ? NULL : quib__cstr(a, path);
  sqlite3 *s = NULL;
  int rc = name ? sqlite3_open_v2(name, &s, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, NULL)
                : SQLITE_CANTOPEN;
  quib_arena_reset(a, m);
  if (rc != SQLITE_OK) {
    quib__db_report("open", s ? sqlite3_errmsg(s) : "the name holds a NUL byte");
    sqlite3_close(s);
    return NULL;
  }
  sqlite3_busy_timeout(s, 5000); /* another process (the sqlite3 tool, a second server) may hold the lock */
  return s;
}

/* Binds every item of the list as text to ?1, ?2, …; 0 when the counts differ. */
QUIB_FN int quib__sqlite_bind(sqlite3_stmt *st, QuibList *binds) {
  int want = sqlite3_bind_parameter_count(st), have = binds ? (int)binds->len : 0;
  if (want != have) return 0;
  for (int i = 0; i < have; i++)
    if (sqlite3_bind_text(st, i + 1, binds->items[i].ptr, (int)binds->items[i].len, SQLITE_TRANSIENT) != SQLITE_OK)
      return 0;
  return 1;
}

/* True when a statement follows (binds are refused then, before anything runs). */
QUIB_FN int quib__sqlite_more(sqlite3 *db, const char *p, const char *end) {
  while (p < end) {
    sqlite3_stmt *st = NULL;
    const char *tail = NULL;
    if (sqlite3_prepare_v2(db, p, (int)(end - p), &st, &tail) != SQLITE_OK) return 1;
    if (st) {
      sqlite3_finalize(st);
      return 1;
    }
    if (!tail || tail <= p) break;
    p = tail;
  }
  return 0;
}

/* Runs every statement of sql (binds go to a single statement); with rows,
 * collects what the last one returns. The caller holds the lock. */
QUIB_FN int quib__sqlite_run(QuibDb *d, QuibText sql, QuibList *binds, QuibDbRows *rows) {
  const char *p = sql.ptr, *end = sql.ptr + sql.len;
  if (sql.len > 0x7fffffff || (sql.len && memchr(sql.ptr, 0, sql.len))) {
    quib__db_report("prepare", "the SQL holds a NUL byte or is too long");
    return 0;
  }
  if (!quib__db_binds_ok(binds)) return 0;
  while (p < end) {
    sqlite3_stmt *st = NULL;
    const char *tail = NULL;
    if (sqlite3_prepare_v2(d->db, p, (int)(end - p), &st, &tail) != SQLITE_OK) {
      quib__db_report("prepare", sqlite3_errmsg(d->db));
      return 0;
    }
    if (!tail || tail <= p) tail = end; /* nothing consumed: nothing more to run */
    p = tail;
    if (!st) continue; /* white space or a comment */
    if (binds && binds->len && quib__sqlite_more(d->db, p, end)) {
      sqlite3_finalize(st);
      quib__db_report("bind", "values bind to one statement only");
      return 0;
    }
    if (!quib__sqlite_bind(st, binds)) {
      sqlite3_finalize(st);
      quib__db_report("bind", "the number of values does not match the number of ? in the SQL");
      return 0;
    }
    if (rows) {
      free(rows->b.p);
      memset(rows, 0, sizeof *rows);
    }
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
      if (!rows) continue;
      quib__db_row_begin(rows);
      int n = sqlite3_column_count(st);
      for (int c = 0; c < n; c++) {
        const unsigned char *v = sqlite3_column_text(st, c);
        quib__db_col(rows, c, (const char *)v, v ? (size_t)sqlite3_column_bytes(st, c) : 0);
      }
    }
    if (rc != SQLITE_DONE) {
      quib__db_report("step", sqlite3_errmsg(d->db));
      sqlite3_finalize(st);
      return 0;
    }
    sqlite3_finalize(st);
  }
  return 1;
}

#endif

/* ------------------------------------------------------- the DATABASE API */

/* Opens (creating when missing) the SQLite file at path, or connects to the
 * PostgreSQL server a postgres:// URI names. NULL when that fails. */
QUIB_FN QuibDb *quib_db_open(QuibArena *a, QuibText path) {
  if (quib__inert || !a) return NULL;
  QuibDb d;
  memset(&d, 0, sizeof d);
  if (quib__db_is_pg_uri(path)) {
    d.pg = quib_pg_open(a, path);
    if (!d.pg) return NULL;
  } else {
#if defined(QUIB_HAVE_SQLITE) && !defined(__wasi__)
    d.db = quib__sqlite_open(a, path);
    if (!d.db) return NULL;
#else
    quib__db_report("open", "this program was built without SQLite (IMPORT std/sqlite)");
    return NULL;
#endif
  }
  QuibDb *h = (QuibDb *)quib__xrealloc(NULL, sizeof *h);
  d.owner = quib__db_owner;
  *h = d;
  quib__db_register(h);
  return h;
}

/* 1 when closed now, 0 when there was nothing open. */
QUIB_FN int quib_db_close(QuibDb *db) {
  if (!db) return 0;
  int did = 0;
#if defined(QUIB_HAVE_SQLITE) && !defined(__wasi__)
  sqlite3 *s = __atomic_exchange_n(&db->db, (sqlite3 *)NULL, __ATOMIC_ACQ_REL);
  if (s) {
    sqlite3_close_v2(s);
    did = 1;
  }
#endif
  QuibPg *pg = __atomic_exchange_n(&db->pg, (QuibPg *)NULL, __ATOMIC_ACQ_REL);
  if (pg) did = quib_pg_close(pg) || 1;
  return did;
}

/* Runs the SQL (several statements allowed); 1 on success. */
QUIB_FN int quib_db_exec_bind(QuibDb *db, QuibText sql, QuibList *binds) {
  if (!db || quib__inert) return 0;
  if (db->pg) {
    int ok = binds && binds->len ? quib_pg_exec_bind(db->pg, sql, binds) : quib__pg_exec_script(db->pg, sql);
    if (ok) quib__pg_changed();
    if (ok) quib__db_after_write(db);
    return ok;
  }
#if defined(QUIB_HAVE_SQLITE) && !defined(__wasi__)
  if (!db->db) return 0;
  quib__db_lock(db);
  int ok = quib__sqlite_run(db, sql, binds, NULL);
  quib__db_unlock(db);
  if (ok) quib__db_after_write(db);
  return ok;
#else
  (void)sql;
  (void)binds;
  return 0;
#endif
}

QUIB_FN int quib_db_exec(QuibDb *db, QuibText sql) { return quib_db_exec_bind(db, sql, NULL); }

/* The rows of the (last) statement as text; empty on failure. */
QUIB_FN QuibText quib_db_query_bind_text(QuibArena *a, QuibDb *db, QuibText sql, QuibList *binds) {
  if (!db || !a) return quib_text("");
  if (db->pg) return quib_pg_rows_bind(a, db->pg, sql, binds);
#if defined(QUIB_HAVE_SQLITE) && !defined(__wasi__)
  if (!db->db) return quib_text("");
  QuibDbRows rows;
  memset(&rows, 0, sizeof rows);
  quib__db_lock(db);
  int ok = quib__sqlite_run(db, sql, binds, &rows);
  quib__db_unlock(db);
  if (!ok) rows.b.len = 0;
  return quib__db_rows_text(a, &rows);
#else
  (void)sql;
  (void)binds;
  return quib_text("");
#endif
}

QUIB_FN QuibText quib_db_query_text(QuibArena *a, QuibDb *db, QuibText sql) {
  return quib_db_query_bind_text(a, db, sql, NULL);
}

/* A number that changes whenever the data changed: another connection's
 * commit (PRAGMA data_version) or this connection's own rows (total
 * changes, counting those of triggers). Both only grow. */
QUIB_FN int64_t quib_db_data_version(QuibDb *db) {
  if (!db) return 0;
  if (db->pg) return __atomic_load_n(&quib__pg_changes, __ATOMIC_RELAXED);
#if defined(QUIB_HAVE_SQLITE) && !defined(__wasi__)
  if (!db->db) return 0;
  int64_t v = 0;
  quib__db_lock(db);
  sqlite3_stmt *st = NULL;
  if (sqlite3_prepare_v2(db->db, "PRAGMA data_version", -1, &st, NULL) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
    v = sqlite3_column_int64(st, 0);
  sqlite3_finalize(st);
#if SQLITE_VERSION_NUMBER >= 3037000
  v += (int64_t)sqlite3_total_changes64(db->db);
#else
  v += (int64_t)sqlite3_total_changes(db->db);
#endif
  quib__db_unlock(db);
  return v;
#else
  return 0;
#endif
}

/* Appends value to a change-log table (seq INTEGER PRIMARY KEY
 * AUTOINCREMENT, v TEXT); the new seq, or 0 on failure. Every stream of a
 * view appends the changes it sees, so a value that is already the newest
 * entry (another stream saw the same change) is not appended again: its seq
 * is returned. One statement decides and inserts, so two streams on their
 * own connections cannot both append it. */
QUIB_FN int64_t quib_db_log_append(QuibDb *db, QuibText log_table, QuibText value) {
  if (!db || quib__inert) return 0;
  if (!quib__db_ident(log_table)) {
    quib__db_report("log", "the change-log table is no plain name");
    return 0;
  }
  int n = (int)log_table.len;
  const char *t = log_table.ptr;
  char sql[400], newest[160];
  snprintf(sql, sizeof sql,
           "INSERT INTO %.*s(v) SELECT CAST(? AS TEXT) WHERE NOT EXISTS "
           "(SELECT 1 FROM %.*s WHERE v = ? AND seq = (SELECT max(seq) FROM %.*s))%s",
           n, t, n, t, n, t, db->pg ? " RETURNING seq" : "");
  snprintf(newest, sizeof newest, "SELECT max(seq) FROM %.*s", n, t);
  QuibText items[2] = {value, value};
  QuibList both;
  memset(&both, 0, sizeof both);
  both.items = items;
  both.len = both.cap = 2;
  if (db->pg) {
    QuibArena scratch;
    quib_arena_init(&scratch, 256);
    int64_t v = quib__db_parse_i64(quib_pg_query_bind(&scratch, db->pg, quib_text(sql), &both));
    if (v)
      quib__pg_changed();
    else
      v = quib__db_parse_i64(quib_pg_query_bind(&scratch, db->pg, quib_text(newest), NULL));
    quib_arena_free(&scratch);
    return v;
  }
#if defined(QUIB_HAVE_SQLITE) && !defined(__wasi__)
  if (!db->db) return 0;
  quib__db_lock(db);
  int64_t seq = 0;
  if (quib__sqlite_run(db, quib_text(sql), &both, NULL)) {
    if (sqlite3_changes(db->db) > 0) {
      seq = (int64_t)sqlite3_last_insert_rowid(db->db);
    } else {
      sqlite3_stmt *st = NULL;
      if (sqlite3_prepare_v2(db->db, newest, -1, &st, NULL) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
        seq = sqlite3_column_int64(st, 0);
      sqlite3_finalize(st);
    }
  }
  quib__db_unlock(db);
  return seq;
#else
  return 0;
#endif
}

/* ------------------------------------------------------------ migrations */

/* The schema version lives in a one-row table of the database itself. */
#define QUIB__DB_VERSION_TABLE "quib_schema_version"

QUIB_FN void quib_db_migrate_ensure(QuibDb *db) {
  quib_db_exec(db, quib_text("CREATE TABLE IF NOT EXISTS " QUIB__DB_VERSION_TABLE "(version INTEGER NOT NULL)"));
}

QUIB_FN int64_t quib_db_migrate_version(QuibDb *db) {
  QuibArena scratch;
  quib_arena_init(&scratch, 256);
  QuibText t = quib_db_query_text(&scratch, db, quib_text("SELECT MAX(version) FROM " QUIB__DB_VERSION_TABLE));
  int64_t v = quib__db_parse_i64(t);
  quib_arena_free(&scratch);
  return v;
}

/* MIGRATE's and REWIND's target: versions are whole numbers from 0 up to
 * what a declaration can hold, so the walk stays bounded. */
QUIB_FN int64_t quib_db_migrate_target(double v) {
  if (!(v > 0)) return 0;
  return v >= 2147483647.0 ? 2147483647 : (int64_t)v;
}

/* Where the walk goes on after a version without a step (its word is
 * printed once): just before the next declared version (MIGRATE, up) or
 * just after the previous one (REWIND), or at the end of the walk when no
 * declared version is left before its target. A gap, however wide, and a
 * target far beyond the declared versions cost one word, not one per
 * version. steps holds the declared versions, n of them, in any order. */
QUIB_FN int64_t quib_db_migrate_skip(int64_t v, int64_t to, const int64_t *steps, int n, int up) {
  int found = 0;
  int64_t near = 0;
  for (int i = 0; i < n; i++) {
    int64_t s = steps[i];
    if (up ? s > v && (!found || s < near) : s < v && (!found || s > near)) {
      near = s;
      found = 1;
    }
  }
  if (up) return found && near <= to ? near - 1 : to;
  return found && near > to ? near + 1 : to + 1;
}

/* Replaces the recorded version; 1 on success. */
QUIB_FN int quib__db_migrate_record(QuibDb *db, int64_t v) {
  char sql[128];
  snprintf(sql, sizeof sql, "DELETE FROM " QUIB__DB_VERSION_TABLE "; INSERT INTO " QUIB__DB_VERSION_TABLE
           "(version) VALUES(%lld)", (long long)v);
  return quib_db_exec(db, quib_text(sql));
}

QUIB_FN void quib_db_migrate_set(QuibDb *db, int64_t v) { (void)quib__db_migrate_record(db, v); }

/* One MIGRATE or REWIND step: its SQL and the new version in one
 * transaction, so a step that fails leaves both schema and version as they
 * were. 1 when the step applied. */
QUIB_FN int quib_db_migrate_step(QuibDb *db, QuibText sql, int64_t new_version) {
  if (!db || quib__inert) return 0;
  if (db->pg) return quib__pg_migrate_step(db->pg, sql, new_version);
#if defined(QUIB_HAVE_SQLITE) && !defined(__wasi__)
  if (!db->db) return 0;
  quib__db_lock(db); /* recursive: the calls below take it again */
  int ok = quib_db_exec(db, quib_text("BEGIN IMMEDIATE"));
  if (ok) {
    ok = quib_db_exec(db, sql) && quib__db_migrate_record(db, new_version);
    if (!ok || !quib_db_exec(db, quib_text("COMMIT"))) {
      ok = 0;
      if (!sqlite3_get_autocommit(db->db)) (void)quib__sqlite_run(db, quib_text("ROLLBACK"), NULL, NULL);
    }
  }
  quib__db_unlock(db);
  return ok;
#else
  (void)sql;
  (void)new_version;
  return 0;
#endif
}

/* ------------------------------------------------------------ query cells */

/* REMEMBER … AS QUERY and REFRESH QUERY: the cell takes the query's rows. */
QUIB_FN void quib_rx_query_refresh(QuibRxGraph *g, QuibRxId cell, QuibDb *db, QuibText sql) {
  if (!g || !cell || !db) return;
  QuibArena scratch;
  quib_arena_init(&scratch, 1024);
  quib_rx_write_text(g, cell, quib_db_query_text(&scratch, db, sql));
  quib_arena_free(&scratch);
}

/* ------------------------------------------- by-name helpers of generated code */

/* WATCH writes its live-view tables and triggers through dbExec. */
QUIB_FN int dbExec(QuibArena *a, QuibDb *db, QuibText sql) {
  (void)a;
  return quib_db_exec(db, sql);
}

QUIB_FN int dbClose(QuibArena *a, QuibDb *db) {
  (void)a;
  return quib_db_close(db);
}

#endif /* QUIB_DB_H */
