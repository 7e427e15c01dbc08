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
 * connection's own mutex from prepare to reset (SQLite is built
 * serialized), so statements never interleave. A connection keeps its last
 * QUIB__DB_STMTS single statements prepared, so SQL run again skips the
 * parse.
 *
 * A database a request handler opens is one its worker thread keeps: the
 * request's end (or closeDatabase) gives the connection back to the thread,
 * and the next request there that opens the same location takes it again,
 * its prepared statements with it. A kept connection serves one request at
 * a time; one whose request left a transaction open is rolled back, and one
 * whose settings the request changed (PRAGMA …= , ATTACH, TEMP objects) is
 * closed instead, so nothing of a request reaches the next. A PostgreSQL
 * location is one pool per process (quib_pg.h), shared by every request.
 */
#include "quib_pg.h" /* with the helpers both engines share (quib_db_base.h) */

#ifndef QUIB_DB_H
#define QUIB_DB_H

#if !defined(__wasi__)
#include <sched.h> /* sched_yield while the handle lists are busy */
#include <time.h>  /* nanosleep while another request opens a pool */
#endif
#if defined(QUIB_HAVE_SQLITE) && !defined(__wasi__)
#include <fcntl.h>   /* a new database file made 0600 */
#include <pthread.h> /* writers of one file take turns */
#include <unistd.h>
#endif

typedef struct Quib__DbStmt Quib__DbStmt;

/* A database opened by a program built without SQLite, in its own words. */
#define QUIB__DB_NO_SQLITE                                                      \
  quib__words("this program was built without SQLite (IMPORT std/sqlite)",     \
              "this program was built without SQLite (`import \"std/sqlite\"`)")

struct QuibDb {
  struct sqlite3 *db; /* the SQLite connection; NULL for PostgreSQL or once closed */
  QuibPg *pg;         /* the PostgreSQL pool; NULL for SQLite */
  struct QuibDb *next_open, *prev_open; /* quib__db_open_list, or the closed list */
  const void *owner;        /* the request that opened it (quib__db_owner), or NULL */
  struct QuibDbWatch *watches; /* WATCH cells re-read after writes (quib_live.h) */
  int64_t watch_version;       /* data version they were last read at */
  Quib__DbStmt *stmts;         /* prepared statements kept (QUIB__DB_STMTS), under the connection's mutex */
  uint64_t stmt_tick;
  void *gate;                  /* its file's writers' turn (quib__db_gate_of), once known */
  int gate_held;
  int64_t busy_since;          /* when its statement found the file locked (quib__db_busy) */
  /* A handle a worker thread keeps between requests (see above). */
  char *location;     /* what it opens; NULL for a handle of the program */
  void *kept;         /* its connection while no request uses it */
  int in_use, shared_pg;
  int dirty;          /* the request changed the connection's settings */
  struct QuibDb *next_extra; /* a request's handles beyond what its thread keeps */
};
typedef struct QuibDbWatch QuibDbWatch;
/* WATCH cells (quib_live.h, built on this file) are re-read after a write
 * and let go of with their handle: it sets these hooks. */
QUIB_DATA void (*quib__db_hook_after_write)(QuibDb *db);
QUIB_DATA void (*quib__db_hook_watch_free)(QuibDb *db);
QUIB_DATA void (*quib__db_hook_opened)(QuibDb *db);
QUIB_FN void quib__db_after_write(QuibDb *db) {
  if (quib__db_hook_after_write) quib__db_hook_after_write(db);
}
/* The request this thread is serving: a handle opened meanwhile belongs to
 * it and is closed when it ends (quib_http_serve.h). */
static __thread const void *quib__db_owner;
/* Set once a statement of that request found its SQLite file locked by
 * someone else for QUIB__DB_BUSY_MS: its further statements give up at once
 * (a request waits that long once, not once a statement), and the server
 * answers it 503; cleared when the request ends. */
static __thread int quib__db_gave_up __attribute__((unused));
/* When that request's waits for the database must end (monotonic ms; 0
 * before its first wait): QUIB__DB_BUSY_MS after the first, however many
 * statements, or logins taking turns, it waits in. */
static __thread int64_t quib__db_wait_end __attribute__((unused));
/* A WATCH cell of that request could not be read (its database failed, or
 * could not be reached: 2): the request answers quib__db_read_why instead of
 * what its handler replies (quib_http.h), as its cell would read as empty;
 * cleared when the request ends. */
static __thread int quib__db_read_failed __attribute__((unused));
static __thread char quib__db_read_why[200] __attribute__((unused));
QUIB_FN void quib__db_watch_free(QuibDb *db) {
  if (quib__db_hook_watch_free) quib__db_hook_watch_free(db);
}

/* Open handles (kept ones included) are on quib__db_open_list, closed at
 * exit. A handle of the program that is closed leaves it at once for the
 * closed list: its memory stays until the program ends, so a closed handle
 * is harmless to use again. Both lists change under one short spin lock
 * (opening and closing are rare; a request's kept handles never move). */
QUIB_DATA QuibDb *quib__db_open_list;
QUIB_DATA QuibDb *quib__db_closed_list;
QUIB_DATA int quib__db_spin;
QUIB_DATA int quib__db_at_exit;
QUIB_DATA int quib__db_closing; /* the program is ending: the lists are being emptied */

QUIB_FN void quib__db_guard(void) {
  while (__atomic_test_and_set(&quib__db_spin, __ATOMIC_ACQUIRE)) {
#if !defined(__wasi__)
    sched_yield();
#endif
  }
}
QUIB_FN void quib__db_unguard(void) { __atomic_clear(&quib__db_spin, __ATOMIC_RELEASE); }

QUIB_FN int quib_db_close(QuibDb *db);
QUIB_FN void quib__db_close_kept(QuibDb *d);
QUIB_FN void quib__db_close_pools(void);
QUIB_FN void quib__pg_let_go(QuibPg *pg);

QUIB_FN void quib__db_close_all(void) {
  quib__db_guard();
  QuibDb *open = quib__db_open_list, *closed = quib__db_closed_list;
  quib__db_open_list = quib__db_closed_list = NULL;
  quib__db_closing = 1;
  quib__db_unguard();
  for (int pass = 0; pass < 2; pass++)
    for (QuibDb *d = pass ? closed : open, *next; d; d = next) {
      next = d->next_open;
      quib_db_close(d);
      quib__db_close_kept(d);
      quib__db_watch_free(d);
      free(d->location);
      free(d);
    }
  quib__db_close_pools();
}

QUIB_FN void quib__db_register(QuibDb *d) {
  quib__db_guard();
  if (!quib__db_at_exit) quib__db_at_exit = atexit(quib__db_close_all) == 0;
  d->prev_open = NULL;
  d->next_open = quib__db_open_list;
  if (d->next_open) d->next_open->prev_open = d;
  quib__db_open_list = d;
  quib__db_unguard();
}

/* A closed handle of the program moves to the closed list. */
QUIB_FN void quib__db_unlist(QuibDb *d) {
  quib__db_guard();
  if (d->prev_open) d->prev_open->next_open = d->next_open;
  else if (quib__db_open_list == d) quib__db_open_list = d->next_open;
  if (d->next_open) d->next_open->prev_open = d->prev_open;
  d->prev_open = NULL;
  d->next_open = quib__db_closed_list;
  quib__db_closed_list = d;
  quib__db_unguard();
}

/* ------------------------------------------------------------------ SQLite */

#if defined(QUIB_HAVE_SQLITE) && !defined(__wasi__)

#define QUIB__DB_BUSY_MS 5000 /* how long a statement waits for another writer */

QUIB_FN void quib__db_lock(QuibDb *d) { sqlite3_mutex_enter(sqlite3_db_mutex(d->db)); }
QUIB_FN void quib__db_unlock(QuibDb *d) { sqlite3_mutex_leave(sqlite3_db_mutex(d->db)); }

QUIB_FN sqlite3 *quib__sqlite_open(QuibArena *a, QuibText path) {
  QuibArenaMark m = quib_arena_mark(a);
  char *name = (path.len && memchr(path.ptr, 0, path.len)) ? NULL : quib__cstr(a, path);
  sqlite3 *s = NULL;
  /* A new database file is its owner's alone, whatever the umask: it may
   * hold password hashes and session tokens. SQLite gives its journal the
   * same mode. An existing file keeps its own. */
  if (name && *name && strcmp(name, ":memory:") != 0 && strncmp(name, "file:", 5) != 0) {
    int fd = open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) close(fd);
  }
  int rc = name ? sqlite3_open_v2(name, &s, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, NULL)
                : SQLITE_CANTOPEN;
  quib_arena_reset(a, m);
  if (rc != SQLITE_OK) {
    quib__db_report("open", s ? sqlite3_errmsg(s) : "the name holds a NUL byte");
    sqlite3_close(s);
    return NULL;
  }
  return s; /* the handle it goes to sets its busy handler (quib__db_busy) */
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

/* Statements kept prepared per connection: the SQL text of one whole
 * statement and its sqlite3_stmt, reset after every use (a statement left
 * stepping would hold the database's read lock). The least recently used
 * goes when a new one comes. */
#define QUIB__DB_STMTS 32
struct Quib__DbStmt {
  sqlite3_stmt *st;
  char *sql;
  size_t len;
  uint64_t used;
};

QUIB_FN void quib__db_forget_stmts(QuibDb *d) {
  if (!d->stmts) return;
  for (int i = 0; i < QUIB__DB_STMTS; i++) {
    sqlite3_finalize(d->stmts[i].st);
    free(d->stmts[i].sql);
  }
  free(d->stmts);
  d->stmts = NULL;
}

/* The kept statement for sql, or NULL. The caller holds the lock. */
QUIB_FN sqlite3_stmt *quib__db_stmt_find(QuibDb *d, const char *sql, size_t len) {
  if (!d->stmts) return NULL;
  for (int i = 0; i < QUIB__DB_STMTS; i++) {
    Quib__DbStmt *k = &d->stmts[i];
    if (k->st && k->len == len && memcmp(k->sql, sql, len) == 0) {
      k->used = ++d->stmt_tick;
      return k->st;
    }
  }
  return NULL;
}

/* Keeps st (prepared from the whole of sql) for next time. */
QUIB_FN void quib__db_stmt_keep(QuibDb *d, const char *sql, size_t len, sqlite3_stmt *st) {
  if (!d->stmts) d->stmts = (Quib__DbStmt *)calloc(QUIB__DB_STMTS, sizeof(Quib__DbStmt));
  if (!d->stmts) {
    sqlite3_finalize(st);
    return;
  }
  Quib__DbStmt *k = &d->stmts[0];
  for (int i = 1; i < QUIB__DB_STMTS && k->st; i++)
    if (!d->stmts[i].st || d->stmts[i].used < k->used) k = &d->stmts[i];
  sqlite3_finalize(k->st);
  free(k->sql);
  k->sql = (char *)quib__xrealloc(NULL, len + 1);
  memcpy(k->sql, sql, len);
  k->sql[len] = 0;
  k->len = len;
  k->st = st;
  k->used = ++d->stmt_tick;
}

/* Writers of one database file take turns within the process: a statement
 * that writes (or BEGIN IMMEDIATE / EXCLUSIVE) waits for its file's gate and
 * holds it until its connection is back in autocommit, so request threads
 * writing side by side queue here instead of sleeping in SQLite's busy
 * handler, which is unfair and gives up after QUIB__DB_BUSY_MS. A wait as
 * long as that goes on without the gate (another process may be the
 * writer; SQLite then decides). */
typedef struct Quib__DbGate {
  char *file;
  pthread_mutex_t mu;
  pthread_cond_t free, left; /* free: for the next writer; left: a writer is done */
  int busy;
  unsigned long turns;       /* writers done so far */
  struct Quib__DbGate *next;
} Quib__DbGate;
QUIB_DATA Quib__DbGate *quib__db_gates;

QUIB_FN Quib__DbGate *quib__db_gate_of(QuibDb *d) {
  if (d->gate) return (Quib__DbGate *)d->gate;
  const char *f = sqlite3_db_filename(d->db, "main");
  if (!f || !*f) return NULL; /* in memory or temporary: nobody else writes it */
  quib__db_guard();
  Quib__DbGate *g = quib__db_gates;
  while (g && strcmp(g->file, f)) g = g->next;
  if (!g && (g = (Quib__DbGate *)calloc(1, sizeof *g)) != NULL) {
    g->file = quib__strdup_n(f, strlen(f));
    pthread_mutex_init(&g->mu, NULL);
    pthread_cond_init(&g->free, NULL);
    pthread_cond_init(&g->left, NULL);
    g->next = quib__db_gates;
    quib__db_gates = g;
  }
  quib__db_unguard();
  d->gate = g;
  return g;
}

QUIB_FN int quib__db_writes(sqlite3_stmt *st) {
  if (!sqlite3_stmt_readonly(st)) return 1;
  const char *q = sqlite3_sql(st);
  while (q && (*q == ' ' || *q == '\t' || *q == '\n' || *q == '\r')) q++;
  if (!q || sqlite3_strnicmp(q, "BEGIN", 5) != 0) return 0;
  for (q += 5; *q == ' ' || *q == '\t' || *q == '\n' || *q == '\r'; q++) {
  }
  return sqlite3_strnicmp(q, "IMMEDIATE", 9) == 0 || sqlite3_strnicmp(q, "EXCLUSIVE", 9) == 0;
}

QUIB_FN int64_t quib__db_now_ms(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (int64_t)now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

/* When a wait for the database that begins at start must end: a request
 * waits QUIB__DB_BUSY_MS in all; outside a request each wait has its own. */
QUIB_FN int64_t quib__db_wait_until(int64_t start) {
  if (!quib__db_owner) return start + QUIB__DB_BUSY_MS;
  if (!quib__db_wait_end) quib__db_wait_end = start + QUIB__DB_BUSY_MS;
  return quib__db_wait_end;
}

/* The real-time clock's reading at that end, for a timed wait of pthreads. */
QUIB_FN struct timespec quib__db_wait_deadline(void) {
  int64_t now = quib__db_now_ms(), left = quib__db_wait_until(now) - now;
  struct timespec until;
  clock_gettime(CLOCK_REALTIME, &until);
  if (left < 0) left = 0;
  until.tv_sec += (time_t)(left / 1000);
  until.tv_nsec += (long)(left % 1000) * 1000000L;
  if (until.tv_nsec >= 1000000000L) until.tv_sec++, until.tv_nsec -= 1000000000L;
  return until;
}

QUIB_FN void quib__db_gate_enter(QuibDb *d, sqlite3_stmt *st) {
  if (d->gate_held || !quib__db_writes(st)) return;
  Quib__DbGate *g = quib__db_gate_of(d);
  if (!g) return;
  /* Inside a transaction the connection may hold a read lock the writer
   * ahead needs gone: it takes the gate only when free and never waits
   * (SQLite's own deadlock check answers then, as without the gate). */
  int wait = sqlite3_get_autocommit(d->db);
  struct timespec until = quib__db_wait_deadline();
  pthread_mutex_lock(&g->mu);
  int waited = 0;
  while (wait && g->busy && waited == 0) waited = pthread_cond_timedwait(&g->free, &g->mu, &until);
  if (!g->busy) g->busy = d->gate_held = 1;
  pthread_mutex_unlock(&g->mu);
}

/* After statements: the gate goes once the connection's transaction ended
 * (or, with force, whatever it is doing). */
QUIB_FN void quib__db_gate_leave(QuibDb *d, int force) {
  if (!d->gate_held || !(force || !d->db || sqlite3_get_autocommit(d->db))) return;
  Quib__DbGate *g = (Quib__DbGate *)d->gate;
  d->gate_held = 0;
  pthread_mutex_lock(&g->mu);
  g->busy = 0;
  g->turns++;
  pthread_cond_signal(&g->free);
  pthread_cond_broadcast(&g->left);
  pthread_mutex_unlock(&g->mu);
}

/* SQLite's busy handler on our connections: a statement that finds the file
 * locked waits until the writer ahead in this process is done (woken right
 * then, so a reader gets in between two writers instead of sleeping through
 * the gaps, as SQLite's own handler, which sleeps longer and longer, does
 * under a stream of writes), or a short while when no writer of this
 * process holds it (another process, or one waiting for readers to go); then
 * SQLite tries again. After QUIB__DB_BUSY_MS in all it gives up: "database
 * is locked". */
QUIB_FN int quib__db_busy(void *arg, int tries) {
  QuibDb *d = (QuibDb *)arg;
  int64_t ms = quib__db_now_ms();
  if (quib__db_gave_up) return 0;
  if (tries == 0) d->busy_since = ms;
  if (ms >= quib__db_wait_until(d->busy_since)) {
    quib__db_gave_up = quib__db_owner != NULL;
    return 0;
  }
  static const int pause_ms[] = {1, 1, 2, 2, 5, 10};
  int pause = pause_ms[tries < 6 ? tries : 5];
  Quib__DbGate *g = d->db ? quib__db_gate_of(d) : NULL;
  if (g && !d->gate_held) {
    struct timespec until;
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_nsec += 10 * 1000000L;
    if (until.tv_nsec >= 1000000000L) until.tv_sec++, until.tv_nsec -= 1000000000L;
    pthread_mutex_lock(&g->mu);
    unsigned long turn = g->turns;
    int waited = 0;
    if (g->busy)
      while (g->turns == turn && waited == 0) waited = pthread_cond_timedwait(&g->left, &g->mu, &until);
    pthread_mutex_unlock(&g->mu);
    if (waited == 0 && g->turns != turn) return 1;
  }
  struct timespec ts = {0, pause * 1000000L};
  nanosleep(&ts, NULL);
  return 1;
}

QUIB_FN int quib__sqlite_step_rows(QuibDb *d, sqlite3_stmt *st, QuibList *binds, QuibDbRows *rows);

/* Does the statement resolve a conflict by REPLACE (INSERT OR REPLACE,
 * REPLACE INTO, UPDATE OR REPLACE)? The word outside quotes, not the
 * replace() function. */
QUIB_FN int quib__db_word_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

QUIB_FN int quib__db_replaces(const char *q) {
  for (const char *p = q; p && *p; p++) {
    if (*p == '\'' || *p == '"' || *p == '`' || *p == '[') {
      char close = *p == '[' ? ']' : *p;
      const char *e = strchr(p + 1, close);
      if (!e) return 0;
      p = e;
      continue;
    }
    int starts = p == q || !quib__db_word_byte(p[-1]);
    if (starts && sqlite3_strnicmp(p, "REPLACE", 7) == 0 && !quib__db_word_byte(p[7])) {
      const char *n = p + 7;
      while (*n == ' ' || *n == '\t' || *n == '\n' || *n == '\r') n++;
      if (*n != '(') return 1;
    }
  }
  return 0;
}

/* SQLite runs no DELETE trigger for a row that REPLACE removes unless
 * recursive triggers are on: a live view would keep that row. They are on
 * while such a statement runs (the connection's setting is left unmarked:
 * it is back as it was afterwards). */
QUIB_FN void quib__db_recursive_triggers(QuibDb *d, int on) {
  int dirty = d->dirty;
  (void)sqlite3_exec(d->db, on ? "PRAGMA recursive_triggers = ON" : "PRAGMA recursive_triggers = OFF", NULL, NULL,
                     NULL);
  d->dirty = dirty;
}

/* A statement that found SQLite's heap full waits a little longer each
 * time, about QUIB__DB_NOMEM_MS in all: 0 when that is over. */
#define QUIB__DB_NOMEM_MS 5000
QUIB_FN int quib__db_nomem_wait(int tries) {
  long ms = tries < 20 ? 1 + tries : 20;
  if ((tries < 20 ? tries * (tries + 1) / 2 : 210 + (tries - 20) * 20) > QUIB__DB_NOMEM_MS) return 0;
  struct timespec t = {0, ms * 1000000L};
  nanosleep(&t, NULL);
  return 1;
}
/* Told when a statement failed for want of memory after those waits: a
 * server answers its request 503, to come back later. */
QUIB_DATA void (*quib__db_hook_full)(void);
static pthread_mutex_t quib__db_nomem_mu __attribute__((unused)) = PTHREAD_MUTEX_INITIALIZER;

/* One statement: binds, then every row (collected when rows is given). */
QUIB_FN int quib__sqlite_step_all(QuibDb *d, sqlite3_stmt *st, QuibList *binds, QuibDbRows *rows) {
  int replaces = !sqlite3_stmt_readonly(st) && quib__db_replaces(sqlite3_sql(st));
  if (replaces) quib__db_recursive_triggers(d, 1);
  int ok = quib__sqlite_step_rows(d, st, binds, rows);
  if (replaces) quib__db_recursive_triggers(d, 0);
  return ok;
}

QUIB_FN int quib__sqlite_step_rows(QuibDb *d, sqlite3_stmt *st, QuibList *binds, QuibDbRows *rows) {
  if (!quib__sqlite_bind(st, binds)) {
    quib__db_report("bind", "the number of values does not match the number of ? in the SQL");
    return 0;
  }
  quib__db_gate_enter(d, st);
  if (rows) {
    quib__db_rows_free(rows);
    memset(rows, 0, sizeof *rows);
  }
  int rc, retrying = 0;
  for (int tries = 0;; tries++) {
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
      if (!rows) continue;
      quib__db_row_begin(rows);
      int n = sqlite3_column_count(st);
      for (int c = 0; c < n; c++) {
        const unsigned char *v = sqlite3_column_text(st, c);
        quib__db_col(rows, c, (const char *)v, v ? (size_t)sqlite3_column_bytes(st, c) : 0);
      }
    }
    /* SQLite's heap is full (a server holds it to a limit): outside a
     * transaction the statement undid itself, so it runs again from the
     * start once others gave memory back */
    if (rc != SQLITE_NOMEM || !sqlite3_get_autocommit(d->db) || !quib__db_nomem_wait(tries)) break;
    /* one statement at a time tries again: side by side, each would hold
     * part of what it needs and none get all of it */
    if (!retrying) retrying = pthread_mutex_lock(&quib__db_nomem_mu) == 0;
    sqlite3_reset(st);
    if (rows) {
      quib__db_rows_free(rows);
      memset(rows, 0, sizeof *rows);
    }
  }
  if (retrying) pthread_mutex_unlock(&quib__db_nomem_mu);
  if (rc == SQLITE_NOMEM && quib__db_hook_full) quib__db_hook_full();
  if (rc != SQLITE_DONE) {
    quib__db_report("step", sqlite3_errmsg(d->db));
    return 0;
  }
  return 1;
}

/* Runs every statement of sql (binds go to a single statement); with rows,
 * collects what the last one returns. SQL that is one statement runs from
 * the connection's kept statements. The caller holds the lock. */
QUIB_FN int quib__sqlite_run_all(QuibDb *d, QuibText sql, QuibList *binds, QuibDbRows *rows);
QUIB_FN int quib__sqlite_run(QuibDb *d, QuibText sql, QuibList *binds, QuibDbRows *rows) {
  int ok = quib__sqlite_run_all(d, sql, binds, rows);
  quib__db_gate_leave(d, 0);
  return ok;
}

/* The same, taking the connection's lock; rows (when asked for) holds none
 * when it failed. */
QUIB_FN int quib__db_run_locked(QuibDb *d, QuibText sql, QuibList *binds, QuibDbRows *rows) {
  if (rows) memset(rows, 0, sizeof *rows);
  quib__db_lock(d);
  int ok = quib__sqlite_run(d, sql, binds, rows);
  quib__db_unlock(d);
  if (!ok && rows) rows->b.len = 0;
  return ok;
}

QUIB_FN int quib__sqlite_run_all(QuibDb *d, QuibText sql, QuibList *binds, QuibDbRows *rows) {
  const char *p = sql.ptr, *end = sql.ptr + sql.len;
  if (sql.len > 0x7fffffff || (sql.len && memchr(sql.ptr, 0, sql.len))) {
    quib__db_report("prepare", "the SQL holds a NUL byte or is too long");
    return 0;
  }
  if (!quib__db_binds_ok(binds)) return 0;
  sqlite3_stmt *kept = quib__db_stmt_find(d, sql.ptr, sql.len);
  if (kept) {
    int ok = quib__sqlite_step_all(d, kept, binds, rows);
    sqlite3_reset(kept);
    return ok;
  }
  while (p < end) {
    sqlite3_stmt *st = NULL;
    const char *tail = NULL;
    if (sqlite3_prepare_v3(d->db, p, (int)(end - p), p == sql.ptr ? SQLITE_PREPARE_PERSISTENT : 0, &st, &tail) !=
        SQLITE_OK) {
      quib__db_report("prepare", sqlite3_errmsg(d->db));
      return 0;
    }
    const char *from = p;
    if (!tail || tail <= p) tail = end; /* nothing consumed: nothing more to run */
    p = tail;
    if (!st) continue; /* white space or a comment */
    int first = from == sql.ptr, has_binds = binds && binds->len;
    int more = first || has_binds ? quib__sqlite_more(d->db, p, end) : 1;
    if (has_binds && more) {
      sqlite3_finalize(st);
      quib__db_report("bind", "values bind to one statement only");
      return 0;
    }
    int ok = quib__sqlite_step_all(d, st, binds, rows);
    if (first && !more) { /* the whole SQL is this one statement */
      sqlite3_reset(st);
      quib__db_stmt_keep(d, sql.ptr, sql.len, st);
    } else {
      sqlite3_finalize(st);
    }
    if (!ok) return 0;
  }
  return 1;
}

/* ----------------------------------------- connections a worker thread keeps */

/* A handler that changes its connection's settings makes it unfit for the
 * next request: PRAGMAs that set something (those that only read, even with
 * an argument, are listed), ATTACH, DETACH and TEMP objects. */
QUIB_FN int quib__db_pragma_reads(const char *name) {
  static const char *const reads[] = {"table_info", "table_xinfo", "table_list", "index_info", "index_xinfo",
                                      "index_list", "foreign_key_list", "foreign_key_check", "integrity_check",
                                      "quick_check", "data_version", "pragma_list", "function_list"};
  for (size_t i = 0; name && i < sizeof reads / sizeof reads[0]; i++)
    if (sqlite3_stricmp(name, reads[i]) == 0) return 1;
  return 0;
}

QUIB_FN int quib__db_authorize(void *arg, int action, const char *a1, const char *a2, const char *a3,
                               const char *a4) {
  (void)a3, (void)a4;
  switch (action) {
  case SQLITE_PRAGMA:
    if (!a2 || quib__db_pragma_reads(a1)) break;
    /* fall through */
  case SQLITE_ATTACH:
  case SQLITE_DETACH:
  case SQLITE_CREATE_TEMP_INDEX:
  case SQLITE_CREATE_TEMP_TABLE:
  case SQLITE_CREATE_TEMP_TRIGGER:
  case SQLITE_CREATE_TEMP_VIEW:
    ((QuibDb *)arg)->dirty = 1;
    break;
  default:
    break;
  }
  return SQLITE_OK;
}

#endif

/* ------------------------------------------ PostgreSQL pools per location */

/* Requests share one pool per location, opened at the first request and
 * closed at exit, so a request never makes a connection of its own. One
 * request opens it; the others that want it meanwhile wait for that one
 * (rather than each connect at once, a burst the server may refuse) and
 * fail with it when it fails. */
typedef struct Quib__PgShared {
  char *conninfo;
  QuibPg *pg;       /* NULL while being opened, or after the last try failed */
  int opening;
  unsigned failures;
  struct Quib__PgShared *next;
} Quib__PgShared;
QUIB_DATA Quib__PgShared *quib__pg_shared;

QUIB_FN Quib__PgShared *quib__pg_shared_find(QuibText conninfo) {
  for (Quib__PgShared *p = quib__pg_shared; p; p = p->next)
    if (strlen(p->conninfo) == conninfo.len && memcmp(p->conninfo, conninfo.ptr, conninfo.len) == 0) return p;
  return NULL;
}

QUIB_FN QuibPg *quib__db_shared_pg(QuibArena *a, QuibText conninfo) {
  unsigned seen = 0;
  int waited = 0;
  for (;;) {
    quib__db_guard();
    Quib__PgShared *p = quib__pg_shared_find(conninfo);
    if (p && p->pg) {
      QuibPg *pg = p->pg;
      quib__db_unguard();
      return pg;
    }
    if (p && waited && !p->opening && p->failures != seen) { /* the open waited for failed */
      quib__db_unguard();
      return NULL;
    }
    if (p && p->opening) {
      if (!waited) seen = p->failures;
      waited = 1;
      quib__db_unguard();
#if !defined(__wasi__)
      struct timespec ts = {0, 2 * 1000000L};
      nanosleep(&ts, NULL);
#endif
      continue;
    }
    if (!p) {
      p = (Quib__PgShared *)calloc(1, sizeof *p);
      if (!p) {
        quib__db_unguard();
        return NULL;
      }
      p->conninfo = quib__strdup_n(conninfo.ptr, conninfo.len);
      p->next = quib__pg_shared;
      quib__pg_shared = p;
    }
    p->opening = 1;
    quib__db_unguard();
    QuibPg *pg = quib_pg_open(a, conninfo); /* connecting takes a while: not under the guard */
    quib__db_guard();
    p->pg = pg;
    p->opening = 0;
    p->failures += !pg;
    quib__db_unguard();
    return pg;
  }
}

QUIB_FN void quib__db_close_pools(void) {
  quib__db_guard();
  Quib__PgShared *p = quib__pg_shared;
  quib__pg_shared = NULL;
  quib__db_unguard();
  while (p) {
    Quib__PgShared *next = p->next;
    quib_pg_close(p->pg);
    free(p->conninfo);
    free(p);
    p = next;
  }
}

/* ------------------------------------------------------- the DATABASE API */

/* A kept handle's connection, closed (its statements first). */
QUIB_FN void quib__db_close_kept(QuibDb *d) {
  void *k = d->kept;
  d->kept = NULL;
  if (!k || d->shared_pg) return;
#if defined(QUIB_HAVE_SQLITE) && !defined(__wasi__)
  quib__db_forget_stmts(d);
  sqlite3_close_v2((sqlite3 *)k);
#endif
}

/* A kept handle back to its thread: the request's transaction rolled back,
 * its WATCH registrations gone; its connection is kept unless the request
 * changed its settings. 1 when it was in use. */
QUIB_FN int quib__db_release(QuibDb *d) {
  int did = 0;
#if defined(QUIB_HAVE_SQLITE) && !defined(__wasi__)
  sqlite3 *s = __atomic_exchange_n(&d->db, (sqlite3 *)NULL, __ATOMIC_ACQ_REL);
  if (s) {
    did = 1;
    if (!sqlite3_get_autocommit(s)) sqlite3_exec(s, "ROLLBACK", NULL, NULL, NULL);
    quib__db_gate_leave(d, 1);
    d->kept = s;
    if (d->dirty || !sqlite3_get_autocommit(s)) quib__db_close_kept(d);
  }
#endif
  QuibPg *pg = __atomic_exchange_n(&d->pg, (QuibPg *)NULL, __ATOMIC_ACQ_REL);
  if (pg) {
    did = 1;
    quib__pg_let_go(pg); /* a transaction left open ends here */
    d->kept = pg;
  }
  quib__db_watch_free(d);
  d->watch_version = 0;
  d->dirty = 0;
  d->owner = NULL;
  __atomic_store_n(&d->in_use, 0, __ATOMIC_RELEASE);
  return did;
}

#if defined(QUIB_HAVE_HTTP) && !defined(__wasi__)
#define QUIB__DB_KEEP 1
#define QUIB__DB_KEPT 8 /* handles one worker thread keeps between requests */
static __thread QuibDb *quib__db_kept[QUIB__DB_KEPT];
static __thread QuibDb *quib__db_extra; /* the request's other handles */

/* Locations a thread may keep: PostgreSQL, and SQLite files by name (an
 * in-memory or temporary database is new at each open). */
QUIB_FN int quib__db_keepable(QuibText path) {
  if (quib__db_is_pg_uri(path)) return 1;
  return path.len && !(path.len == 8 && memcmp(path.ptr, ":memory:", 8) == 0) &&
         !(path.len >= 5 && memcmp(path.ptr, "file:", 5) == 0) && !memchr(path.ptr, 0, path.len);
}

/* A kept handle of this thread for path, its connection attached; NULL with
 * *failed when connecting failed, NULL alone when every kept handle is in
 * use by this request. */
QUIB_FN QuibDb *quib__db_take(QuibArena *a, QuibText path, int *failed) {
  *failed = 0;
  QuibDb *h = NULL, *idle = NULL;
  int empty = -1;
  for (int i = 0; i < QUIB__DB_KEPT && !h; i++) {
    QuibDb *k = quib__db_kept[i];
    if (!k) {
      if (empty < 0) empty = i;
    } else if (!k->in_use) {
      if (strlen(k->location) == path.len && memcmp(k->location, path.ptr, path.len) == 0) h = k;
      else if (!idle) idle = k;
    }
  }
  int pg = quib__db_is_pg_uri(path);
  if (!h) {
    if (empty >= 0) {
      h = (QuibDb *)calloc(1, sizeof *h);
      if (!h) return NULL;
      quib__db_kept[empty] = h;
      quib__db_register(h);
    } else if (idle) {
      h = idle; /* another location's: its connection goes */
      quib__db_close_kept(h);
      free(h->location);
    } else {
      return NULL;
    }
    h->location = quib__strdup_n(path.ptr, path.len);
    h->shared_pg = pg;
    h->stmt_tick = 0;
    h->gate = NULL;
  }
  int fresh = !h->kept;
  if (!h->kept) {
    if (pg) {
      h->kept = quib__db_shared_pg(a, path);
    } else {
#if defined(QUIB_HAVE_SQLITE)
      sqlite3 *c = quib__sqlite_open(a, path);
      if (c) sqlite3_set_authorizer(c, quib__db_authorize, h), sqlite3_busy_handler(c, quib__db_busy, h);
      h->kept = c;
#else
      quib__db_report("open", QUIB__DB_NO_SQLITE);
#endif
    }
    if (!h->kept) {
      *failed = 1;
      return NULL;
    }
  }
  h->in_use = 1;
  h->dirty = 0;
  h->owner = quib__db_owner;
  if (pg) h->pg = (QuibPg *)h->kept;
  else h->db = (struct sqlite3 *)h->kept;
  h->kept = NULL;
  if (!pg && fresh && quib__db_hook_opened) quib__db_hook_opened(h);
  return h;
}

/* This thread's idle kept SQLite connections, closed: a worker that served
 * a long request keeps nothing of it (the next request there opens anew). */
QUIB_FN void quib__db_kept_shrink(void) {
  for (int i = 0; i < QUIB__DB_KEPT; i++) {
    QuibDb *k = quib__db_kept[i];
    if (k && !k->in_use && k->kept && !k->shared_pg) quib__db_close_kept(k);
  }
}

/* The end of a request: its kept handles go back to the thread, its other
 * handles are closed; spare (the accounts database, which outlives the
 * request that registered it) stays open and is no longer kept. */
QUIB_FN void quib__db_request_end(const void *owner, QuibDb *spare) {
  quib__db_gave_up = 0;
  quib__db_wait_end = 0;
  quib__db_read_failed = 0;
  quib__db_failure_text[0] = 0;
  for (int i = 0; i < QUIB__DB_KEPT; i++) {
    QuibDb *k = quib__db_kept[i];
    if (!k || !k->in_use || k->owner != owner) continue;
    if (k == spare) {
      quib__db_kept[i] = NULL;
      free(k->location);
      k->location = NULL;
      k->owner = NULL;
    } else {
      quib__db_release(k);
    }
  }
  QuibDb *d = quib__db_extra;
  quib__db_extra = NULL;
  while (d) {
    QuibDb *next = d->next_extra;
    d->next_extra = NULL;
    if (d->owner == owner && d != spare) quib_db_close(d);
    d = next;
  }
}
#endif

/* Opens (creating when missing) the SQLite file at path, or connects to the
 * PostgreSQL server a postgres:// URI names. NULL when that fails. Inside a
 * request, a connection its worker thread keeps for that location. */
QUIB_FN QuibDb *quib_db_open(QuibArena *a, QuibText path) {
  if (quib__inert || !a) return NULL;
#ifdef QUIB__DB_KEEP
  if (quib__db_owner && quib__db_keepable(path)) {
    int failed;
    QuibDb *h = quib__db_take(a, path, &failed);
    if (h || failed) return h;
  }
#endif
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
    quib__db_report("open", QUIB__DB_NO_SQLITE);
    return NULL;
#endif
  }
  QuibDb *h = (QuibDb *)quib__xrealloc(NULL, sizeof *h);
  d.owner = quib__db_owner;
  *h = d;
#if defined(QUIB_HAVE_SQLITE) && !defined(__wasi__)
  if (h->db) sqlite3_busy_handler(h->db, quib__db_busy, h);
#endif
  if (h->db && quib__db_hook_opened) quib__db_hook_opened(h);
  quib__db_register(h);
#ifdef QUIB__DB_KEEP
  if (h->owner) {
    h->next_extra = quib__db_extra;
    quib__db_extra = h;
  }
#endif
  return h;
}

/* 1 when closed now, 0 when there was nothing open. A kept handle goes
 * back to its thread; a handle of the program leaves the open list. */
QUIB_FN int quib_db_close(QuibDb *db) {
  if (!db) return 0;
  if (db->location) return quib__db_release(db);
  int did = 0;
#if defined(QUIB_HAVE_SQLITE) && !defined(__wasi__)
  sqlite3 *s = __atomic_exchange_n(&db->db, (sqlite3 *)NULL, __ATOMIC_ACQ_REL);
  if (s) {
    sqlite3_mutex_enter(sqlite3_db_mutex(s));
    quib__db_forget_stmts(db);
    quib__db_gate_leave(db, 1);
    sqlite3_mutex_leave(sqlite3_db_mutex(s));
    sqlite3_close_v2(s);
    did = 1;
  }
#endif
  QuibPg *pg = __atomic_exchange_n(&db->pg, (QuibPg *)NULL, __ATOMIC_ACQ_REL);
  if (pg) did = quib_pg_close(pg) || 1;
  if (did && !quib__db_closing) quib__db_unlist(db);
  return did;
}

/* Runs the SQL on a SQLite file without telling the program's WATCHes:
 * for quib's own bookkeeping, which no WATCH reads. 1 on success. */
QUIB_FN int quib__db_exec_quiet(QuibDb *db, QuibText sql, QuibList *binds) {
#if defined(QUIB_HAVE_SQLITE) && !defined(__wasi__)
  if (!db || quib__inert || db->pg || !db->db) return 0;
  return quib__db_run_locked(db, sql, binds, NULL);
#else
  (void)db, (void)sql, (void)binds;
  return 0;
#endif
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
  int ok = quib__db_exec_quiet(db, sql, binds);
  if (ok) quib__db_after_write(db);
  return ok;
}

QUIB_FN int quib_db_exec(QuibDb *db, QuibText sql) { return quib_db_exec_bind(db, sql, NULL); }

/* The rows of the (last) statement as text; empty on failure. */
QUIB_FN QuibText quib_db_query_bind_text(QuibArena *a, QuibDb *db, QuibText sql, QuibList *binds) {
  if (!db || !a) return quib_text("");
  if (db->pg) return quib_pg_rows_bind(a, db->pg, sql, binds);
#if defined(QUIB_HAVE_SQLITE) && !defined(__wasi__)
  if (!db->db) return quib_text("");
  QuibDbRows rows;
  (void)quib__db_run_locked(db, sql, binds, &rows);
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
  static const char pragma[] = "PRAGMA data_version";
  sqlite3_stmt *st = quib__db_stmt_find(db, pragma, sizeof pragma - 1);
  if (!st && sqlite3_prepare_v3(db->db, pragma, -1, SQLITE_PREPARE_PERSISTENT, &st, NULL) == SQLITE_OK)
    quib__db_stmt_keep(db, pragma, sizeof pragma - 1, st);
  if (st && sqlite3_step(st) == SQLITE_ROW) v = sqlite3_column_int64(st, 0);
  if (st) sqlite3_reset(st);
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
  /* PostgreSQL refuses one of two CREATE TABLE IF NOT EXISTS run at once:
   * processes starting together take turns (the lock goes with the
   * statement's transaction). */
  if (db && db->pg)
    quib_db_exec(db, quib_text("SELECT pg_advisory_xact_lock(7107735); CREATE TABLE IF NOT EXISTS " QUIB__DB_VERSION_TABLE
                               "(version INTEGER NOT NULL)"));
  else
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

/* One MIGRATE (up) or REWIND step: its SQL and the new version in one
 * transaction, so a step that fails leaves both schema and version as they
 * were. The transaction holds the database's write lock before it reads the
 * version: of several processes migrating one file at once, one applies
 * the step and the others find it applied (up: the version is at
 * new_version or beyond; down: at it or below) and go on. 1 when the step
 * applied or was found applied. */
QUIB_FN int quib_db_migrate_apply(QuibDb *db, QuibText sql, int64_t new_version, int up) {
  if (!db || quib__inert) return 0;
  if (db->pg) return quib__pg_migrate_apply(db->pg, sql, new_version, up);
#if defined(QUIB_HAVE_SQLITE) && !defined(__wasi__)
  if (!db->db) return 0;
  quib__db_lock(db); /* recursive: the calls below take it again */
  int ok = quib_db_exec(db, quib_text("BEGIN IMMEDIATE"));
  if (ok) {
    int64_t cur = quib_db_migrate_version(db);
    int done = up ? cur >= new_version : cur <= new_version;
    ok = done || (quib_db_exec(db, sql) && quib__db_migrate_record(db, new_version));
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
  (void)up;
  return 0;
#endif
}

QUIB_FN int quib_db_migrate_step(QuibDb *db, QuibText sql, int64_t new_version) {
  return quib_db_migrate_apply(db, sql, new_version, 1);
}

/* ------------------------------------------------------------ query cells */

/* REMEMBER … AS QUERY and REFRESH QUERY: the cell takes the query's rows. */
/* The read goes through a scratch arena: the cell keeps its own copy, and a
 * request (an event stream, open for minutes) must not keep another. */
/* Set inside a server (quib_http_reads.h): the rows as a value held in the
 * server's store, taken from the other requests holding the same read of
 * unchanged data rather than read again (NULL: read here). The cell takes
 * the hold and no copy. */
QUIB_DATA void *(*quib__db_hook_read_shared)(QuibDb *db, QuibText sql, QuibList *binds, QuibText *v);

/* A query cell's read failed: the cell keeps the value it had (the query's
 * rows are not known to be none), and the request being served, when there
 * is one, is marked to answer the failure. */
QUIB_FN void quib__db_read_fail(void) {
  if (!quib__db_owner) return;
  quib__db_read_failed = quib__db_failure_text[0] && quib__db_failure_down ? 2 : 1;
  snprintf(quib__db_read_why, sizeof quib__db_read_why, "%s",
           quib__db_failure_text[0] ? quib__db_failure_text : "database error: the database is not open");
}

/* mark: a failure is the request's (a WATCH or REFRESH QUERY statement), not
 * a re-read after some write that the request's answer does not rest on. */
QUIB_FN void quib__rx_query_read(QuibRxGraph *g, QuibRxId cell, QuibDb *db, QuibText sql, QuibList *binds, int mark) {
  if (!g || !cell) return;
  if (!db) {
    if (mark) quib__db_read_fail();
    return;
  }
  unsigned failures = quib__db_failures;
  QuibText v;
  void *hold = quib__db_hook_read_shared ? quib__db_hook_read_shared(db, sql, binds, &v) : NULL;
  if (hold && quib__db_failures == failures) {
    quib_rx_write_text_held(g, cell, v, hold);
    return;
  }
  if (hold) {
    quib__rx_hook_let_go(hold);
  } else {
    QuibArena scratch;
    quib_arena_init(&scratch, 1024);
    v = quib_db_query_bind_text(&scratch, db, sql, binds);
    if (quib__db_failures == failures) quib_rx_write_text(g, cell, v);
    quib_arena_free(&scratch);
  }
  if (quib__db_failures != failures && mark) quib__db_read_fail();
}

QUIB_FN void quib_rx_query_refresh_bind(QuibRxGraph *g, QuibRxId cell, QuibDb *db, QuibText sql, QuibList *binds) {
  quib__rx_query_read(g, cell, db, sql, binds, 1);
}

QUIB_FN void quib_rx_query_refresh(QuibRxGraph *g, QuibRxId cell, QuibDb *db, QuibText sql) {
  quib_rx_query_refresh_bind(g, cell, db, sql, NULL);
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
