/* quib_live.h — WATCH cells: re-read after every change a program makes
 * through a DATABASE handle, and the drop of a live view declared again.
 * Built on quib_db.h, whose hooks it sets; quib_rt.h reads it after it.
 *
 * A WATCH registers its cell with the handle. After each successful write
 * through that handle whose data version moved, every registered cell re-runs
 * its refresh SQL: for a live view that is one primary-key read of the view's
 * row, which the triggers already brought up to date.
 */
#include "quib_db.h" /* ahead of the guard: alone, this header is read where quib_rt.h reads it */

#ifndef QUIB_LIVE_H
#define QUIB_LIVE_H

struct QuibDbWatch {
  QuibRxGraph *g;
  QuibRxId cell;
  char *sql; /* owned */
  size_t sql_len;
  struct QuibDbWatch *next;
};

/* Registers (or re-points) the cell; the list only grows, under the
 * handle's watch lock, so a refresh may walk it while a WATCH adds to it. */
QUIB_FN void quib_db_watch(QuibDb *db, QuibRxGraph *g, QuibRxId cell, QuibText sql) {
  if (!db || !g || !cell || quib__inert) return;
  /* A handler's WATCH registers again at every request, mostly the same SQL. */
  for (QuibDbWatch *w = __atomic_load_n(&db->watches, __ATOMIC_ACQUIRE); w; w = w->next)
    if (w->g == g && w->cell == cell && __atomic_load_n(&w->sql_len, __ATOMIC_RELAXED) == sql.len &&
        !memcmp(__atomic_load_n(&w->sql, __ATOMIC_ACQUIRE), sql.ptr, sql.len))
      return;
  char *copy = (char *)quib__xrealloc(NULL, sql.len + 1);
  if (sql.len) memcpy(copy, sql.ptr, sql.len);
  copy[sql.len] = 0;
  for (QuibDbWatch *w = __atomic_load_n(&db->watches, __ATOMIC_ACQUIRE); w; w = w->next)
    if (w->g == g && w->cell == cell) {
      /* Old SQL stays allocated: a refresh on another thread may read it. */
      __atomic_store_n(&w->sql_len, sql.len, __ATOMIC_RELAXED);
      __atomic_store_n(&w->sql, copy, __ATOMIC_RELEASE);
      return;
    }
  QuibDbWatch *w = (QuibDbWatch *)quib__xrealloc(NULL, sizeof *w);
  w->g = g;
  w->cell = cell;
  w->sql = copy;
  w->sql_len = sql.len;
  QuibDbWatch *head = __atomic_load_n(&db->watches, __ATOMIC_ACQUIRE);
  do {
    w->next = head;
  } while (!__atomic_compare_exchange_n(&db->watches, &head, w, 0, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE));
}

/* After a write: re-read every watched cell once the data moved. A cell's
 * own effects may write again; those writes do not re-enter the refresh
 * (the outer walk reads every cell after them anyway). */
QUIB_FN void quib__live_after_write(QuibDb *db) {
  static __thread int refreshing;
  if (!db || refreshing || !__atomic_load_n(&db->watches, __ATOMIC_ACQUIRE)) return;
  int64_t v = quib_db_data_version(db);
  if (v == __atomic_load_n(&db->watch_version, __ATOMIC_RELAXED)) return;
  __atomic_store_n(&db->watch_version, v, __ATOMIC_RELAXED);
  refreshing = 1;
  for (QuibDbWatch *w = __atomic_load_n(&db->watches, __ATOMIC_ACQUIRE); w; w = w->next) {
    const char *sql = __atomic_load_n(&w->sql, __ATOMIC_ACQUIRE);
    QuibText t = {sql, __atomic_load_n(&w->sql_len, __ATOMIC_RELAXED)};
    quib__rx_query_read(w->g, w->cell, db, t, NULL, 0);
  }
  refreshing = 0;
}

QUIB_FN void quib__live_watch_free(QuibDb *db) {
  QuibDbWatch *w = __atomic_exchange_n(&db->watches, (QuibDbWatch *)NULL, __ATOMIC_ACQ_REL);
  while (w) {
    QuibDbWatch *next = w->next;
    free(w->sql);
    free(w);
    w = next;
  }
}

/* Rows of a query's text, one a line: copies the next line that fits in buf
 * (cap bytes, its NUL included), moves *p past it and gives its length;
 * a longer line is passed over. -1 when no line is left. */
QUIB_FN long quib__next_line(const char **p, const char *end, char *buf, size_t cap) {
  while (*p < end) {
    const char *start = *p, *nl = memchr(start, '\n', (size_t)(end - start));
    size_t n = (size_t)((nl ? nl : end) - start);
    *p = nl ? nl + 1 : end;
    if (n < cap) {
      memcpy(buf, start, n);
      buf[n] = 0;
      return (long)n;
    }
  }
  return -1;
}

/* Is name one of the live view's own objects? view is "quib_ivm_<key>";
 * its triggers are view + infix + "_ai"/"_au"/"_ad", the infix one of "",
 * "_bag", "_t<n>", "_jd_t<n>", "_jb_t<n>"; its bag tables are
 * "quib_ivm_bag_<key>" and "quib_ivm_jbag_<key>" (indexes "…_i<n>"). The
 * names of another view whose key merely begins with this key never match. */
QUIB_FN int quib__live_is_part(const char *name, const char *view) {
  size_t vl = strlen(view), nl = strlen(name);
  const char *key = view + 9; /* after "quib_ivm_" */
  char buf[512];
  if (vl + 16 > sizeof buf) return 0;
  snprintf(buf, sizeof buf, "quib_ivm_bag_%s", key);
  if (!strcmp(name, buf)) return 1;
  snprintf(buf, sizeof buf, "quib_ivm_jbag_%s", key);
  size_t jl = strlen(buf);
  if (!strcmp(name, buf)) return 1;
  if (nl > jl + 2 && !strncmp(name, buf, jl) && !strncmp(name + jl, "_i", 2)) {
    const char *d = name + jl + 2;
    while (*d >= '0' && *d <= '9') d++;
    return *d == 0 && d > name + jl + 2;
  }
  if (nl < vl + 3 || strncmp(name, view, vl)) return 0;
  const char *s = name + vl, *end = name + nl - 3; /* the infix lies in [s, end) */
  if (strcmp(end, "_ai") && strcmp(end, "_au") && strcmp(end, "_ad")) return 0;
  size_t il = (size_t)(end - s);
  if (il == 0) return 1;
  if (il == 4 && !strncmp(s, "_bag", 4)) return 1;
  const char *digits = NULL;
  if (il > 2 && !strncmp(s, "_t", 2)) digits = s + 2;
  else if (il > 5 && (!strncmp(s, "_jd_t", 5) || !strncmp(s, "_jb_t", 5))) digits = s + 5;
  if (!digits) return 0;
  for (const char *d = digits; d < end; d++)
    if (*d < '0' || *d > '9') return 0;
  return 1;
}

/* Live views are SQLite triggers: on PostgreSQL a WATCH stays a plain query. */
QUIB_FN int quib_db_live_views(QuibDb *db) { return db && !db->pg; }

/* Drops the triggers, bag tables and view table a live view left in the
 * database (its change log stays: PUSH WATCH clients resume from it). */
QUIB_FN int quib_db_view_drop(QuibDb *db, QuibText view) {
  if (!quib_db_live_views(db) || quib__inert || view.len < 10 || view.len > 400 || memcmp(view.ptr, "quib_ivm_", 9)) return 0;
  for (size_t i = 0; i < view.len; i++) {
    char c = view.ptr[i];
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return 0;
  }
  char vname[512];
  memcpy(vname, view.ptr, view.len);
  vname[view.len] = 0;
  QuibArena scratch;
  quib_arena_init(&scratch, 1024);
  /* '_' is a LIKE wildcard: the candidates are narrowed here, exactly in C. */
  QuibText names = quib_db_query_text(
      &scratch, db,
      quib_text("SELECT type || ' ' || name FROM sqlite_master WHERE type IN ('trigger', 'table') AND name LIKE "
                "'quib\\_ivm\\_%' ESCAPE '\\' ORDER BY type = 'table'"));
  QuibRxBuf sql;
  memset(&sql, 0, sizeof sql);
  const char *p = names.ptr, *end = names.ptr + names.len;
  char line[600];
  while (quib__next_line(&p, end, line, sizeof line) >= 0) {
    char *sp = strchr(line, ' ');
    if (!sp) continue;
    *sp = 0;
    const char *name = sp + 1;
    int table = !strcmp(line, "table");
    if ((table && (!strcmp(name, vname) || quib__live_is_part(name, vname))) ||
        (!table && quib__live_is_part(name, vname))) {
      char stmt[700];
      snprintf(stmt, sizeof stmt, "DROP %s IF EXISTS \"%s\";", table ? "TABLE" : "TRIGGER", name);
      quib__buf_str(&sql, stmt);
    }
  }
  /* Quietly: a WATCH of the old view would read the table being dropped. */
  int ok = sql.len ? quib__db_exec_quiet(db, (QuibText){sql.p, sql.len}, NULL) : 1;
  free(sql.p);
  quib_arena_free(&scratch);
  return ok;
}

/* Which program a live view belongs to. A view is named after its cell and
 * its query, so a program whose WATCH query changed declares a new view
 * and no longer the old one. Each view a program sets up or uses is
 * recorded as its own in quib_ivm_owners (program, view); at the opening of
 * a SQLite file the program gives up the views recorded as its own that it
 * no longer declares, and a view that no program keeps goes, its triggers,
 * tables and change log with it. A program is its main source file (the
 * unit names it, and lists the views it declares, whenever it may open a
 * database); two programs sharing one database thus keep each other's
 * views, and a view older than this record, which nobody owns, stays. */
extern const char *const quib__program_key __attribute__((weak));
extern const char *const *const quib__program_views __attribute__((weak));

QUIB_FN const char *quib__live_program(void) {
  return &quib__program_key && quib__program_key && &quib__program_views && quib__program_views ? quib__program_key
                                                                                                   : NULL;
}

/* The definition a view was set up with, kept in quib_ivm_defs: the digest
 * of the setup the compiler wrote, followed by "!" when that setup could not
 * keep the view (the WATCH re-runs its query instead). Empty when none.
 * *owned (when asked) tells whether this program is recorded as one of the
 * view's owners. */
QUIB_FN QuibText quib__view_def(QuibArena *a, QuibDb *db, QuibText view, int *owned) {
  QuibText out = quib_text("");
  if (owned) *owned = 0;
#if defined(QUIB_HAVE_SQLITE) && !defined(__wasi__)
  const char *program = owned ? quib__live_program() : NULL;
  sqlite3_stmt *st = NULL;
  quib__db_lock(db);
  /* Prepared here, not through quib_db_query: a database without the tables
   * is no error (a database set up before owners were recorded has no
   * quib_ivm_owners: its views are owned by nobody yet). */
  int rc = program ? sqlite3_prepare_v2(db->db,
                                        "SELECT d.def, o.view IS NOT NULL FROM quib_ivm_defs d LEFT JOIN "
                                        "quib_ivm_owners o ON o.view = d.view AND o.program = ?2 WHERE d.view = ?1",
                                        -1, &st, NULL)
                   : SQLITE_ERROR;
  if (rc != SQLITE_OK) {
    sqlite3_finalize(st);
    st = NULL;
    program = NULL;
    rc = sqlite3_prepare_v2(db->db, "SELECT def, 0 FROM quib_ivm_defs WHERE view = ?1", -1, &st, NULL);
  }
  if (rc == SQLITE_OK) {
    sqlite3_bind_text(st, 1, view.ptr, (int)view.len, SQLITE_TRANSIENT);
    if (program) sqlite3_bind_text(st, 2, program, -1, SQLITE_TRANSIENT);
    if (sqlite3_step(st) == SQLITE_ROW) {
      const unsigned char *v = sqlite3_column_text(st, 0);
      if (v) out = quib__text_copy(a, (const char *)v, (size_t)sqlite3_column_bytes(st, 0));
      if (owned) *owned = sqlite3_column_int(st, 1);
    }
  }
  sqlite3_finalize(st);
  quib__db_unlock(db);
#else
  (void)a, (void)db, (void)view;
#endif
  return out;
}

/* Records the view as one of this program's (quietly: bookkeeping). */
QUIB_FN void quib__live_own(QuibDb *db, QuibArena *a, QuibText view) {
  const char *program = quib__live_program();
  if (!program) return;
  (void)quib__db_exec_quiet(
      db, quib_text("CREATE TABLE IF NOT EXISTS quib_ivm_owners(program TEXT, view TEXT, PRIMARY KEY(program, view))"),
      NULL);
  QuibList *b = quib_list_new(a);
  quib_list_add(a, b, quib_text(program));
  quib_list_add(a, b, view);
  (void)quib__db_exec_quiet(db, quib_text("INSERT OR IGNORE INTO quib_ivm_owners(program, view) VALUES(?, ?)"), b);
}

/* Before a WATCH sets its view up: 1 when the setup must run (the view is
 * new, or its definition changed, or its objects are gone: the old ones are
 * dropped first), 0 when the view in the database is the one declared and
 * its triggers already keep it current, 2 when the declared setup is known
 * not to work here. The definition is a digest of the setup the compiler
 * wrote, kept in quib_ivm_defs. */
QUIB_FN int quib_db_view_prepare(QuibDb *db, QuibText view, QuibText def) {
  if (!quib_db_live_views(db) || quib__inert) return 0;
  QuibArena scratch;
  quib_arena_init(&scratch, 512);
  int owned = 0;
  QuibText had = quib__view_def(&scratch, db, view, &owned);
  int state = 1;
  if (had.len == def.len + 1 && had.ptr[def.len] == '!' && !memcmp(had.ptr, def.ptr, def.len)) {
    state = 2;
  } else if (quib__text_same(had, def)) {
    QuibList *binds = quib_list_new(&scratch);
    quib_list_add(&scratch, binds, view);
    QuibText present = quib_db_query_bind_text(
        &scratch, db,
        quib_text("SELECT EXISTS (SELECT 1 FROM sqlite_master WHERE type = 'trigger' AND name GLOB ?1 || '*_a[iud]')"),
        binds);
    if (quib__db_parse_i64(present) == 1) state = 0;
  }
  if (state == 1) {
    (void)quib__db_exec_quiet(db, quib_text("CREATE TABLE IF NOT EXISTS quib_ivm_defs(view TEXT PRIMARY KEY, def TEXT)"),
                              NULL);
    quib_db_view_drop(db, view);
    QuibList *b2 = quib_list_new(&scratch);
    quib_list_add(&scratch, b2, view);
    quib_list_add(&scratch, b2, def);
    (void)quib__db_exec_quiet(db, quib_text("INSERT OR REPLACE INTO quib_ivm_defs(view, def) VALUES(?, ?)"), b2);
  }
  /* A view another program set up (the same WATCH) is this one's as well. */
  if (!owned) quib__live_own(db, &scratch, view);
  quib_arena_free(&scratch);
  return state;
}

#if defined(QUIB_HAVE_SQLITE) && !defined(__wasi__)
/* 1 when every kind of write to the table compiles, its triggers with it. A
 * trigger whose body SQLite cannot compile fails every write to its table
 * (from any program), so a view never keeps one. The statements are only
 * prepared, never run. */
QUIB_FN int quib__table_writable(sqlite3 *s, const char *table) {
  static const char *const forms[] = {"INSERT INTO \"%s\" DEFAULT VALUES", "UPDATE \"%s\" SET rowid = rowid",
                                      "DELETE FROM \"%s\""};
  char sql[300];
  if (strlen(table) > 200 || strchr(table, '"')) return 0;
  for (int i = 0; i < 3; i++) {
    sqlite3_stmt *st = NULL;
    snprintf(sql, sizeof sql, forms[i], table);
    int rc = sqlite3_prepare_v2(s, sql, -1, &st, NULL);
    sqlite3_finalize(st);
    if (rc != SQLITE_OK) return 0;
  }
  return 1;
}
#endif

/* A WATCH's live view: sets it up when the database does not hold this very
 * view yet (sql: the setup statements; tables: the tables its triggers
 * watch; both end with NULL). The setup runs in one transaction and is kept
 * only when every statement ran and every watched table can still be
 * written; otherwise nothing of it stays, the view is recorded as one that
 * does not work here, and the WATCH re-runs its query instead. 1 when the
 * view keeps the cell, 0 when the cell must re-run its query. */
QUIB_FN int quib_db_view_setup(QuibDb *db, QuibText view, QuibText def, const char *const *sql,
                               const char *const *tables) {
  int state = quib_db_view_prepare(db, view, def);
  if (state != 1) return state == 0 && quib_db_live_views(db) && !quib__inert;
#if defined(QUIB_HAVE_SQLITE) && !defined(__wasi__)
  quib__db_lock(db);
  int outer = !sqlite3_get_autocommit(db->db);
  int ok = quib__sqlite_run(db, quib_text(outer ? "SAVEPOINT quib_view" : "BEGIN IMMEDIATE"), NULL, NULL);
  int began = ok;
  /* Quietly: a statement that fails only means the view is not kept. */
  for (size_t i = 0; ok && sql[i]; i++) ok = sqlite3_exec(db->db, sql[i], NULL, NULL, NULL) == SQLITE_OK;
  for (size_t i = 0; ok && tables[i]; i++) ok = quib__table_writable(db->db, tables[i]);
  if (began) {
    const char *end = ok ? (outer ? "RELEASE quib_view" : "COMMIT")
                         : (outer ? "ROLLBACK TO quib_view; RELEASE quib_view" : "ROLLBACK");
    if (sqlite3_exec(db->db, end, NULL, NULL, NULL) != SQLITE_OK) {
      if (!outer && !sqlite3_get_autocommit(db->db)) (void)sqlite3_exec(db->db, "ROLLBACK", NULL, NULL, NULL);
      ok = 0;
    }
  }
  quib__db_gate_leave(db, 0);
  quib__db_unlock(db);
  if (!ok) {
    QuibArena scratch;
    quib_arena_init(&scratch, 256);
    QuibList *b = quib_list_new(&scratch);
    quib_list_add(&scratch, b, view);
    quib_list_add(&scratch, b, quib_text_concat(&scratch, def, quib_text("!")));
    (void)quib_db_exec_bind(db, quib_text("INSERT OR REPLACE INTO quib_ivm_defs(view, def) VALUES(?, ?)"), b);
    quib_arena_free(&scratch);
  }
  return ok;
#else
  (void)sql, (void)tables;
  return 0;
#endif
}

/* Does the view keep its cell (set up here and working)? A PUSH WATCH or a
 * REFRESH QUERY reads the view's row then, the query otherwise. */
QUIB_FN int quib_db_view_live(QuibDb *db, QuibText view) {
  if (!quib_db_live_views(db) || quib__inert) return 0;
  QuibArena scratch;
  quib_arena_init(&scratch, 256);
  QuibText def = quib__view_def(&scratch, db, view, NULL);
  int live = def.len && def.ptr[def.len - 1] != '!';
  quib_arena_free(&scratch);
  return live;
}

/* At the opening of a SQLite file: a table that a trigger of a live view
 * (one an earlier run, or an older build, left) makes impossible to write to
 * gets its views dropped, so that the table can be written again and the
 * WATCH sets its view up afresh. */
QUIB_FN void quib__live_repair(QuibDb *db) {
#if defined(QUIB_HAVE_SQLITE) && !defined(__wasi__)
  if (!db || !db->db || quib__inert) return;
  QuibArena scratch;
  quib_arena_init(&scratch, 1024);
  QuibList *tables = quib_list_new(&scratch);
  quib__db_lock(db);
  sqlite3_stmt *st = NULL;
  if (sqlite3_prepare_v2(db->db,
                         "SELECT DISTINCT tbl_name FROM sqlite_master WHERE type = 'trigger' AND "
                         "name GLOB 'quib_ivm_*'",
                         -1, &st, NULL) == SQLITE_OK)
    while (sqlite3_step(st) == SQLITE_ROW) {
      const unsigned char *t = sqlite3_column_text(st, 0);
      if (t && !quib__table_writable(db->db, (const char *)t))
        quib_list_add(&scratch, tables, quib__text_copy(&scratch, (const char *)t, strlen((const char *)t)));
    }
  sqlite3_finalize(st);
  quib__db_unlock(db);
  for (size_t i = 0; i < tables->len; i++) {
    QuibList *b = quib_list_new(&scratch);
    quib_list_add(&scratch, b, tables->items[i]);
    /* The views owning a trigger on the table, then any trigger left. */
    QuibText names = quib_db_query_bind_text(
        &scratch, db,
        quib_text("SELECT name FROM sqlite_master WHERE type = 'trigger' AND name GLOB 'quib_ivm_*' AND tbl_name = ?"),
        b);
    QuibText views = quib_db_query_text(
        &scratch, db,
        quib_text("SELECT name FROM sqlite_master WHERE type = 'table' AND name = 'quib_ivm_defs'"));
    if (views.len) views = quib_db_query_text(&scratch, db, quib_text("SELECT view FROM quib_ivm_defs"));
    const char *p = views.ptr, *end = views.ptr + views.len;
    char vname[512], tname[512];
    long n;
    while ((n = quib__next_line(&p, end, vname, sizeof vname)) >= 0) {
      if (!n) continue;
      const char *q = names.ptr, *qend = names.ptr + names.len;
      int owns = 0;
      while (!owns && quib__next_line(&q, qend, tname, sizeof tname) >= 0) owns = quib__live_is_part(tname, vname);
      if (owns) quib_db_view_drop(db, quib_text_n(vname, (size_t)n));
    }
    names = quib_db_query_bind_text(
        &scratch, db,
        quib_text("SELECT group_concat('DROP TRIGGER IF EXISTS \"' || name || '\"', ';') FROM sqlite_master "
                  "WHERE type = 'trigger' AND name GLOB 'quib_ivm_*' AND tbl_name = ? AND instr(name, '\"') = 0"),
        b);
    if (names.len) (void)quib_db_exec(db, names);
  }
  quib_arena_free(&scratch);
#else
  (void)db;
#endif
}

/* Is view one of those the program declares? */
QUIB_FN int quib__live_declared(const char *view) {
  for (const char *const *v = quib__program_views; *v; v++)
    if (!strcmp(*v, view)) return 1;
  return 0;
}

/* At the opening of a SQLite file: the views recorded as this program's
 * that it no longer declares are given up, and those that no other program
 * keeps are dropped, their change logs too. The record is read first; the
 * file is written only when something is to go, in one transaction that
 * gives up a view only while the program still holds it (two copies of one
 * program starting together drop it once). */
QUIB_FN void quib__live_forget(QuibDb *db) {
#if defined(QUIB_HAVE_SQLITE) && !defined(__wasi__)
  const char *program = quib__live_program();
  if (!db || !db->db || !program || quib__inert) return;
  QuibArena scratch;
  quib_arena_init(&scratch, 1024);
  QuibText has = quib_db_query_text(
      &scratch, db, quib_text("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'quib_ivm_owners'"));
  QuibList *me = quib_list_new(&scratch);
  quib_list_add(&scratch, me, quib_text(program));
  QuibText mine = has.len ? quib_db_query_bind_text(&scratch, db, quib_text("SELECT view FROM quib_ivm_owners WHERE "
                                                                           "program = ? ORDER BY view"), me)
                          : quib_text("");
  QuibList *gone = quib_list_new(&scratch);
  const char *p = mine.ptr, *end = mine.ptr + mine.len;
  char vname[512];
  long n;
  while ((n = quib__next_line(&p, end, vname, sizeof vname)) >= 0)
    if (n && !quib__live_declared(vname)) quib_list_add(&scratch, gone, quib__text_copy(&scratch, vname, (size_t)n));
  if (gone->len) {
    quib__db_lock(db);
    int ok = quib__sqlite_run(db, quib_text("BEGIN IMMEDIATE"), NULL, NULL);
    for (size_t i = 0; ok && i < gone->len; i++) {
      QuibText view = gone->items[i];
      QuibList *b = quib_list_new(&scratch);
      quib_list_add(&scratch, b, quib_text(program));
      quib_list_add(&scratch, b, view);
      ok = quib__db_exec_quiet(db, quib_text("DELETE FROM quib_ivm_owners WHERE program = ? AND view = ?"), b);
      if (!ok || sqlite3_changes(db->db) == 0) continue; /* given up already, by another copy */
      QuibList *v = quib_list_new(&scratch);
      quib_list_add(&scratch, v, view);
      QuibText kept = quib_db_query_bind_text(&scratch, db, quib_text("SELECT 1 FROM quib_ivm_owners WHERE view = ?"), v);
      if (kept.len) continue;
      ok = quib_db_view_drop(db, view) &&
           quib__db_exec_quiet(db, quib_text("DELETE FROM quib_ivm_defs WHERE view = ?"), v);
      if (ok && quib__db_ident(view) && view.len > 9) {
        char drop[600];
        snprintf(drop, sizeof drop, "DROP TABLE IF EXISTS \"quib_ivm_log_%.*s\"", (int)(view.len - 9), view.ptr + 9);
        ok = quib__db_exec_quiet(db, quib_text(drop), NULL);
      }
    }
    if (ok) ok = quib__sqlite_run(db, quib_text("COMMIT"), NULL, NULL);
    if (!ok && !sqlite3_get_autocommit(db->db)) (void)quib__sqlite_run(db, quib_text("ROLLBACK"), NULL, NULL);
    quib__db_gate_leave(db, 0);
    quib__db_unlock(db);
  }
  quib_arena_free(&scratch);
#else
  (void)db;
#endif
}

/* A SQLite file just opened: the views that break writes, then those the
 * program no longer declares. */
QUIB_FN void quib__live_opened(QuibDb *db) {
  quib__live_repair(db);
  quib__live_forget(db);
}

QUIB_DATA void (*quib__db_hook_after_write)(QuibDb *db) = quib__live_after_write;
QUIB_DATA void (*quib__db_hook_watch_free)(QuibDb *db) = quib__live_watch_free;
QUIB_DATA void (*quib__db_hook_opened)(QuibDb *db) = quib__live_opened;

#endif /* QUIB_LIVE_H */
