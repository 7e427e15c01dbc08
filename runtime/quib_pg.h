/* quib_pg.h — PGCONN: a pool of PostgreSQL connections (libpq) shared by the
 * threads of a server.
 *
 * A thread may check a connection out and keep it across calls (a
 * transaction spans several); a call made without one borrows a connection
 * for that call alone. Connections are made on demand, up to
 * QUIB__PG_POOL_MAX or as many as the server accepts; a thread that finds
 * all of them busy waits. SQL comes
 * from program text with `?` placeholders, which become $1, $2, … here, or
 * with $1, $2, … already; values are always sent apart from the SQL.
 */
#include "quib_db_base.h"

#ifndef QUIB_PG_H
#define QUIB_PG_H

#if defined(QUIB_HAVE_PG) && !defined(__wasi__)
/* Debian keeps libpq's header under postgresql/, and the driver passes no
 * -I for it. */
#if defined(__has_include) && __has_include(<libpq-fe.h>)
#include <libpq-fe.h>
#else
#include <postgresql/libpq-fe.h>
#endif
#include <poll.h>
#include <pthread.h>

/* A server's worker threads each hold at most one connection; beyond this
 * many they wait rather than load the database server further (fewer when
 * the server refuses more: PostgreSQL allows 100 by default). As many as
 * the requests a busy server has in flight, so that each thread mostly gets
 * the connection it had (see quib__pg_idle). */
#define QUIB__PG_POOL_MAX 64

/* Statements a connection keeps prepared ("quib_s<n>"), by their SQL. */
#define QUIB__PG_STMTS 16
typedef struct {
  char *sql;
  unsigned name;
  uint64_t used;
} QuibPgStmt;

typedef struct {
  PGconn *conn;
  pthread_t owner;
  int depth; /* checkouts by the owner; 0: idle */
  int txn;   /* one of them holds it while a transaction begun by a single call is open */
  QuibPgStmt *stmts; /* touched only by the owner */
  uint64_t tick;
  uint64_t idle_since; /* the pool's count of hand-backs when it went idle */
  unsigned names;
} QuibPgSlot;

/* A thread waiting for a connection: it is handed one in turn. */
typedef struct Quib__PgWaiter {
  pthread_cond_t cond;
  pthread_t self;
  int slot; /* the one handed over; -1 while waiting */
  struct Quib__PgWaiter *next;
} Quib__PgWaiter;

struct QuibPg {
  char *conninfo;
  pthread_mutex_t mu;
  Quib__PgWaiter *wait_head, *wait_tail; /* oldest first */
  QuibPgSlot slots[QUIB__PG_POOL_MAX];
  int nslots;
  int cap; /* QUIB__PG_POOL_MAX, or fewer once the server refused one more */
  int closed;
  uint64_t handbacks;
};

/* Slot i's holder is done with it: it goes straight to the thread that has
 * waited longest (so a thread arriving later cannot take it first and leave
 * an early one waiting on and on), or becomes idle. Caller holds mu. */
QUIB_FN void quib__pg_hand_on(QuibPg *pg, int i) {
  QuibPgSlot *s = &pg->slots[i];
  if (s->depth > 1) {
    s->depth--;
    return;
  }
  s->txn = 0;
  Quib__PgWaiter *w = pg->wait_head;
  if (!w) {
    s->depth = 0;
    s->idle_since = ++pg->handbacks;
    return;
  }
  pg->wait_head = w->next;
  if (!pg->wait_head) pg->wait_tail = NULL;
  s->depth = 1;
  s->owner = w->self;
  w->slot = i;
  pthread_cond_signal(&w->cond);
}

QUIB_FN void quib__pg_quiet(void *arg, const char *msg) {
  (void)arg;
  (void)msg; /* NOTICEs such as "relation already exists, skipping" are not errors */
}

QUIB_FN PGconn *quib__pg_connect(const char *conninfo) {
  PGconn *c = PQconnectdb(conninfo);
  if (!c || PQstatus(c) != CONNECTION_OK) {
    quib__db_report_as("connect", c ? PQerrorMessage(c) : "out of memory", 1);
    PQfinish(c);
    return NULL;
  }
  PQsetNoticeProcessor(c, quib__pg_quiet, NULL);
  return c;
}

/* The slot this thread holds, or -1. Caller holds mu. */
QUIB_FN int quib__pg_mine(QuibPg *pg) {
  pthread_t self = pthread_self();
  for (int i = 0; i < pg->nslots; i++)
    if (pg->slots[i].depth && pthread_equal(pg->slots[i].owner, self)) return i;
  return -1;
}

QUIB_FN QuibPg *quib_pg_open(QuibArena *a, QuibText conninfo) {
  if (quib__inert || !a) return NULL;
  if (conninfo.len && memchr(conninfo.ptr, 0, conninfo.len)) return NULL;
  QuibPg *pg = (QuibPg *)calloc(1, sizeof *pg);
  if (!pg) return NULL;
  pg->conninfo = (char *)quib__xrealloc(NULL, conninfo.len + 1);
  quib__copy(pg->conninfo, conninfo.ptr, conninfo.len);
  pg->conninfo[conninfo.len] = 0;
  /* connect once now, so that a wrong address shows at open */
  pg->slots[0].conn = quib__pg_connect(pg->conninfo);
  if (!pg->slots[0].conn) {
    free(pg->conninfo);
    free(pg);
    return NULL;
  }
  pg->nslots = 1;
  pg->cap = QUIB__PG_POOL_MAX;
  pthread_mutex_init(&pg->mu, NULL);
  return pg;
}

QUIB_FN void quib__pg_forget(QuibPgSlot *slot) {
  if (!slot->stmts) return;
  for (int i = 0; i < QUIB__PG_STMTS; i++) free(slot->stmts[i].sql);
  free(slot->stmts);
  slot->stmts = NULL;
}

/* An idle slot, or -1: the one this thread used last when it is idle (the
 * thread and that connection's server process keep waking each other, so
 * the scheduler keeps them close: a connection passed from thread to thread
 * costs far more per statement), else the one idle longest (likely one
 * whose thread has moved on). Caller holds mu. */
QUIB_FN int quib__pg_idle(QuibPg *pg) {
  pthread_t self = pthread_self();
  int best = -1;
  for (int i = 0; i < pg->nslots; i++) {
    QuibPgSlot *s = &pg->slots[i];
    if (s->depth || !s->conn) continue;
    if (pthread_equal(s->owner, self)) return i;
    if (best < 0 || s->idle_since < pg->slots[best].idle_since) best = i;
  }
  return best;
}

/* A connection this thread just took: one the server dropped is made again,
 * without the statements it had prepared. The server says nothing to an
 * idle connection unless it is going away (its last words, then the end of
 * the socket, as when it restarts): a socket with anything to read is made
 * again too, so the first statement after a restart does not fail on it. */
QUIB_FN void quib__pg_revive(QuibPgSlot *slot) {
  if (PQstatus(slot->conn) == CONNECTION_OK) {
    struct pollfd p = {PQsocket(slot->conn), POLLIN, 0};
    if (p.fd >= 0 && poll(&p, 1, 0) == 0) return;
  }
  quib__pg_forget(slot);
  PQreset(slot->conn);
}

/* Takes a connection for this thread (again: counted); 1 on success. */
QUIB_FN int quib_pg_checkout(QuibPg *pg) {
  if (!pg) return 0;
  pthread_mutex_lock(&pg->mu);
  for (;;) {
    if (pg->closed) break;
    int i = quib__pg_mine(pg);
    if (i >= 0) {
      pg->slots[i].depth++;
      pthread_mutex_unlock(&pg->mu);
      return 1;
    }
    i = pg->wait_head ? -1 : quib__pg_idle(pg);
    if (i >= 0) {
      pg->slots[i].depth = 1;
      pg->slots[i].owner = pthread_self();
      pthread_mutex_unlock(&pg->mu);
      quib__pg_revive(&pg->slots[i]);
      return 1;
    }
    if (pg->nslots < pg->cap) {
      /* a slot whose connection could not be made is used again first */
      for (i = 0; i < pg->nslots && (pg->slots[i].depth || pg->slots[i].conn); i++) {
      }
      if (i == pg->nslots) pg->nslots++;
      pg->slots[i].depth = 1;
      pg->slots[i].owner = pthread_self();
      pthread_mutex_unlock(&pg->mu);
      PGconn *c = quib__pg_connect(pg->conninfo);
      pthread_mutex_lock(&pg->mu);
      if (c) {
        pg->slots[i].conn = c;
        pthread_mutex_unlock(&pg->mu);
        return 1;
      }
      /* give the slot back (it is dropped only when it is still the last
       * one: another thread's slot never moves) */
      pg->slots[i].depth = 0;
      if (i == pg->nslots - 1) pg->nslots--;
      /* the server takes no more connections (max_connections) or is
       * away: with connections of our own, wait for one of them and make
       * no more */
      int live = 0;
      for (int j = 0; j < pg->nslots; j++) live += pg->slots[j].conn != NULL;
      if (!live || pg->closed) break;
      pg->cap = pg->nslots;
      continue;
    }
    Quib__PgWaiter w;
    pthread_cond_init(&w.cond, NULL);
    w.self = pthread_self();
    w.slot = -1;
    w.next = NULL;
    if (pg->wait_tail) pg->wait_tail->next = &w;
    else pg->wait_head = &w;
    pg->wait_tail = &w;
    while (w.slot < 0 && !pg->closed) pthread_cond_wait(&w.cond, &pg->mu);
    pthread_cond_destroy(&w.cond);
    if (w.slot < 0) break; /* closed meanwhile (quib_pg_close takes the waiters off) */
    i = w.slot;
    pthread_mutex_unlock(&pg->mu);
    quib__pg_revive(&pg->slots[i]);
    return 1;
  }
  pthread_mutex_unlock(&pg->mu);
  return 0;
}

/* Gives this thread's connection back (after as many checkins as checkouts). */
QUIB_FN int quib_pg_checkin(QuibPg *pg) {
  if (!pg) return 0;
  pthread_mutex_lock(&pg->mu);
  int i = quib__pg_mine(pg);
  if (i >= 0) quib__pg_hand_on(pg, i);
  pthread_mutex_unlock(&pg->mu);
  return i >= 0;
}

/* The connection this thread holds (checked out for the call when it holds
 * none: *borrowed says so). */
QUIB_FN PGconn *quib__pg_take(QuibPg *pg, int *borrowed) {
  *borrowed = 0;
  if (!pg) return NULL;
  pthread_mutex_lock(&pg->mu);
  int i = quib__pg_mine(pg);
  PGconn *c = i >= 0 ? pg->slots[i].conn : NULL;
  pthread_mutex_unlock(&pg->mu);
  if (c) return c;
  if (!quib_pg_checkout(pg)) return NULL;
  *borrowed = 1;
  pthread_mutex_lock(&pg->mu);
  i = quib__pg_mine(pg);
  c = i >= 0 ? pg->slots[i].conn : NULL;
  pthread_mutex_unlock(&pg->mu);
  return c;
}

/* After a call: a connection borrowed for it goes back, unless the call
 * left a transaction open (BEGIN): the thread then holds it until a call
 * ends the transaction, so the statements between run on that connection
 * and no other thread's run inside the transaction. */
QUIB_FN void quib__pg_give(QuibPg *pg, PGconn *c, int borrowed) {
  if (!pg) return;
  int open = c && PQtransactionStatus(c) != PQTRANS_IDLE && PQtransactionStatus(c) != PQTRANS_UNKNOWN;
  pthread_mutex_lock(&pg->mu);
  int i = quib__pg_mine(pg);
  if (i >= 0) {
    QuibPgSlot *s = &pg->slots[i];
    if (borrowed && open) {
      s->txn = 1;
    } else if (borrowed) {
      quib__pg_hand_on(pg, i);
    } else if (s->txn && !open) {
      s->txn = 0;
      quib__pg_hand_on(pg, i);
    }
  }
  pthread_mutex_unlock(&pg->mu);
}

/* A request ends: a transaction it left open on this thread's connection is
 * rolled back, and the connection goes back to the pool. */
QUIB_FN void quib__pg_let_go(QuibPg *pg) {
  if (!pg) return;
  pthread_mutex_lock(&pg->mu);
  int i = quib__pg_mine(pg);
  PGconn *c = i >= 0 && pg->slots[i].txn ? pg->slots[i].conn : NULL;
  pthread_mutex_unlock(&pg->mu);
  if (!c) return;
  PQclear(PQexec(c, "ROLLBACK"));
  pthread_mutex_lock(&pg->mu);
  pg->slots[i].txn = 0;
  quib__pg_hand_on(pg, i);
  pthread_mutex_unlock(&pg->mu);
}

QUIB_FN int quib__pg_ident_char(char c) {
  return c == '_' || c == '$' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         (unsigned char)c >= 0x80;
}

/* Length of the quoted text, comment or dollar-quoted body ($$…$$,
 * $tag$…$tag$) that starts at p[i], 0 when none does: placeholders are
 * never looked for inside one. */
QUIB_FN size_t quib__pg_quoted(const char *p, size_t i, size_t n) {
  char c = p[i];
  size_t j = i + 1;
  if (c == '\'' || c == '"') {
    while (j < n && p[j] != c) j++;
    return (j < n ? j + 1 : n) - i;
  }
  if (c == '-' && j < n && p[j] == '-') {
    while (j < n && p[j] != '\n') j++;
    return j - i;
  }
  if (c == '/' && j < n && p[j] == '*') {
    j++;
    while (j + 1 < n && !(p[j] == '*' && p[j + 1] == '/')) j++;
    return (j + 1 < n ? j + 2 : n) - i;
  }
  if (c != '$' || (i && quib__pg_ident_char(p[i - 1]))) return 0;
  while (j < n && (p[j] == '_' || (p[j] >= 'a' && p[j] <= 'z') || (p[j] >= 'A' && p[j] <= 'Z') ||
                   (j > i + 1 && p[j] >= '0' && p[j] <= '9')))
    j++;
  if (j >= n || p[j] != '$') return 0; /* "$1" is a placeholder, "a$b" part of a name */
  size_t tag = j + 1 - i;
  for (size_t k = j + 1; k + tag <= n; k++)
    if (!memcmp(p + k, p + i, tag)) return k + tag - i;
  return n - i;
}

/* The SQL PostgreSQL is sent. Placeholders are `?`, which become $1, $2, …
 * in order; or $1, $2, … as PostgreSQL writes them, and then the SQL goes
 * as written (a `?` there is left alone: jsonb has a ? operator). *count
 * tells how many values the SQL takes. */
QUIB_FN char *quib__pg_placeholders(QuibArena *a, QuibText sql, int *count) {
  const char *p = sql.ptr;
  size_t n = sql.len;
  int highest = 0;
  for (size_t i = 0; i < n;) {
    size_t q = quib__pg_quoted(p, i, n);
    if (q) {
      i += q;
    } else if (p[i] == '$' && i + 1 < n && p[i + 1] >= '0' && p[i + 1] <= '9' &&
               !(i && quib__pg_ident_char(p[i - 1]))) {
      int v = 0;
      for (i++; i < n && p[i] >= '0' && p[i] <= '9'; i++) v = v < 100000 ? v * 10 + (p[i] - '0') : v;
      if (v > highest) highest = v;
    } else {
      i++;
    }
  }
  char *out = (char *)quib_arena_alloc(a, n * 7 + 1, 1), *o = out;
  if (highest) {
    memcpy(out, p, n);
    out[n] = 0;
    *count = highest;
    return out;
  }
  for (size_t i = 0; i < n;) {
    size_t q = quib__pg_quoted(p, i, n);
    if (q) {
      memcpy(o, p + i, q);
      o += q;
      i += q;
    } else if (p[i] == '?') {
      o += sprintf(o, "$%d", ++highest);
      i++;
    } else {
      *o++ = p[i++];
    }
  }
  *o = 0;
  *count = highest;
  return out;
}

/* The slot of connection c, which this thread holds. */
QUIB_FN QuibPgSlot *quib__pg_slot_of(QuibPg *pg, PGconn *c) {
  QuibPgSlot *slot = NULL;
  pthread_mutex_lock(&pg->mu);
  for (int i = 0; i < pg->nslots && !slot; i++)
    if (pg->slots[i].conn == c) slot = &pg->slots[i];
  pthread_mutex_unlock(&pg->mu);
  return slot;
}

/* A statement with values, from the connection's prepared statements (one
 * parse and plan per connection, not per call); PostgreSQL re-plans them
 * itself when the schema changes. A statement the server no longer has
 * (its plan cannot be kept, or it was dropped) runs unprepared once. */
QUIB_FN PGresult *quib__pg_exec_kept(QuibPg *pg, PGconn *c, const char *text, int n, const char *const *values) {
  QuibPgSlot *slot = quib__pg_slot_of(pg, c);
  if (slot && !slot->stmts) slot->stmts = (QuibPgStmt *)calloc(QUIB__PG_STMTS, sizeof(QuibPgStmt));
  if (!slot || !slot->stmts) return PQexecParams(c, text, n, NULL, values, NULL, NULL, 0);
  QuibPgStmt *k = NULL, *old = &slot->stmts[0];
  for (int i = 0; i < QUIB__PG_STMTS && !k; i++) {
    QuibPgStmt *e = &slot->stmts[i];
    if (e->sql && strcmp(e->sql, text) == 0) k = e;
    else if (!e->sql || (old->sql && e->used < old->used)) old = e;
  }
  char name[48];
  if (!k) {
    if (old->sql) {
      snprintf(name, sizeof name, "DEALLOCATE quib_s%u", old->name);
      PQclear(PQexec(c, name));
      free(old->sql);
      old->sql = NULL;
    }
    snprintf(name, sizeof name, "quib_s%u", ++slot->names);
    PGresult *prep = PQprepare(c, name, text, n, NULL);
    int ok = PQresultStatus(prep) == PGRES_COMMAND_OK;
    PQclear(prep);
    /* one that cannot be prepared (an error in it) runs as it is: its error is reported the usual way */
    if (!ok) return PQexecParams(c, text, n, NULL, values, NULL, NULL, 0);
    k = old;
    k->sql = quib__strdup_n(text, strlen(text));
    k->name = slot->names;
  }
  k->used = ++slot->tick;
  snprintf(name, sizeof name, "quib_s%u", k->name);
  PGresult *r = PQexecPrepared(c, name, n, values, NULL, NULL, 0);
  const char *state = PQresultErrorField(r, PG_DIAG_SQLSTATE);
  if (state && (strcmp(state, "0A000") == 0 || strcmp(state, "26000") == 0) &&
      PQtransactionStatus(c) == PQTRANS_IDLE) {
    PQclear(r);
    free(k->sql);
    k->sql = NULL;
    snprintf(name, sizeof name, "DEALLOCATE quib_s%u", k->name);
    PQclear(PQexec(c, name));
    r = PQexecParams(c, text, n, NULL, values, NULL, NULL, 0);
  }
  return r;
}

/* A failed statement's error line: its kind and SQLSTATE (with the
 * condition's name when it is a common one). PostgreSQL's own message is
 * added only for syntax and access errors (class 42) and integrity
 * violations (class 23), which name the program's tables, columns and
 * constraints: the others (a value of the wrong type, too long, out of
 * range) quote the offending value, which came from outside. */
QUIB_FN void quib__pg_report(PGresult *r, PGconn *c, QuibText sql) {
  static const struct {
    const char *code, *name;
  } kStates[] = {
      {"22001", "string_data_right_truncation"}, {"22003", "numeric_value_out_of_range"},
      {"22007", "invalid_datetime_format"},      {"22008", "datetime_field_overflow"},
      {"22012", "division_by_zero"},             {"22P02", "invalid_text_representation"},
      {"23502", "not_null_violation"},           {"23503", "foreign_key_violation"},
      {"23505", "unique_violation"},             {"23514", "check_violation"},
      {"25P02", "in_failed_sql_transaction"},    {"40001", "serialization_failure"},
      {"40P01", "deadlock_detected"},            {"42501", "insufficient_privilege"},
      {"42601", "syntax_error"},                 {"42703", "undefined_column"},
      {"42804", "datatype_mismatch"},            {"42883", "undefined_function"},
      {"42P01", "undefined_table"},              {"42P07", "duplicate_table"},
      {"57014", "query_canceled"},
  };
  const char *state = r ? PQresultErrorField(r, PG_DIAG_SQLSTATE) : NULL;
  if (!state || strlen(state) != 5) { /* no answer at all: the connection's own message */
    quib__db_report_as("query", PQerrorMessage(c), 1);
    return;
  }
  const char *name = NULL;
  for (size_t i = 0; i < sizeof kStates / sizeof *kStates; i++)
    if (!strcmp(kStates[i].code, state)) name = kStates[i].name;
  int named = (state[0] == '4' && state[1] == '2') || (state[0] == '2' && state[1] == '3');
  const char *primary = named ? PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY) : NULL;
  char kind[16], line[640];
  quib__db_kind(sql, kind);
  snprintf(line, sizeof line, "%s failed: SQLSTATE %s%s%s%s%s", kind, state, name ? " " : "", name ? name : "",
           primary ? ": " : "", primary ? primary : "");
  /* A connection that failed (class 08) or a server shutting down or
   * starting up (57P01-57P03) may answer again later. */
  int down = (state[0] == '0' && state[1] == '8') || (!strncmp(state, "57P0", 4) && state[4] >= '1' && state[4] <= '3');
  quib__db_report_as("query", line, down);
}

/* Runs sql with binds on this thread's connection; the result (NULL on
 * failure, reported). */
QUIB_FN PGresult *quib__pg_run(QuibPg *pg, PGconn *c, QuibArena *a, QuibText sql, QuibList *binds) {
  (void)pg;
  if (!c) {
    quib__db_report_as("query", "no connection to the database server", 1);
    return NULL;
  }
  if ((sql.len && memchr(sql.ptr, 0, sql.len)) || !quib__db_binds_ok(binds)) return NULL;
  int want = 0;
  char *text = quib__pg_placeholders(a, sql, &want);
  int have = binds ? (int)binds->len : 0;
  if (want != have) {
    quib__db_report("bind", "the number of values does not match the placeholders (? or $1, $2, …) in the SQL");
    return NULL;
  }
  const char **values = (const char **)quib_arena_alloc(a, sizeof(char *) * (size_t)(have ? have : 1), sizeof(void *));
  for (int i = 0; i < have; i++) values[i] = quib__cstr(a, binds->items[i]);
  PGresult *r = have ? quib__pg_exec_kept(pg, c, text, have, values) : PQexec(c, text);
  ExecStatusType st = PQresultStatus(r);
  if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) {
    /* Never the detail lines either: they quote the failing row's values
     * (a key, a token). */
    quib__pg_report(r, c, sql);
    PQclear(r);
    return NULL;
  }
  return r;
}

/* Rows of a result as text ('|' between columns, '\n' between rows). */
QUIB_FN QuibText quib__pg_rows_text(QuibArena *a, PGresult *r, int max_rows) {
  QuibDbRows rows;
  memset(&rows, 0, sizeof rows);
  int n = r ? PQntuples(r) : 0, cols = r ? PQnfields(r) : 0;
  if (max_rows >= 0 && n > max_rows) n = max_rows;
  for (int i = 0; i < n; i++) {
    quib__db_row_begin(&rows);
    for (int j = 0; j < cols; j++)
      quib__db_col(&rows, j, PQgetisnull(r, i, j) ? NULL : PQgetvalue(r, i, j), (size_t)PQgetlength(r, i, j));
  }
  return quib__db_rows_text(a, &rows);
}

QUIB_FN QuibText quib__pg_query(QuibArena *a, QuibPg *pg, QuibText sql, QuibList *binds, int max_rows) {
  if (!a || !pg) return quib_text("");
  int borrowed;
  PGconn *c = quib__pg_take(pg, &borrowed);
  QuibArenaMark m = quib_arena_mark(a);
  PGresult *r = quib__pg_run(pg, c, a, sql, binds);
  quib_arena_reset(a, m);
  quib__pg_give(pg, c, borrowed);
  QuibText t = quib__pg_rows_text(a, r, max_rows);
  PQclear(r);
  return t;
}

QUIB_FN int quib_pg_exec_bind(QuibPg *pg, QuibText sql, QuibList *binds) {
  if (!pg || quib__inert) return 0;
  QuibArena scratch;
  quib_arena_init(&scratch, 1024);
  int borrowed;
  PGconn *c = quib__pg_take(pg, &borrowed);
  PGresult *r = quib__pg_run(pg, c, &scratch, sql, binds);
  quib__pg_give(pg, c, borrowed);
  quib_arena_free(&scratch);
  PQclear(r);
  return r != NULL;
}

/* The first row. */
QUIB_FN QuibText quib_pg_query_bind(QuibArena *a, QuibPg *pg, QuibText sql, QuibList *binds) {
  return quib__pg_query(a, pg, sql, binds, 1);
}

QUIB_FN QuibText quib_pg_rows_bind(QuibArena *a, QuibPg *pg, QuibText sql, QuibList *binds) {
  return quib__pg_query(a, pg, sql, binds, -1);
}

/* Several statements without values (a schema script). */
QUIB_FN int quib__pg_exec_script(QuibPg *pg, QuibText sql) { return quib_pg_exec_bind(pg, sql, NULL); }

/* A migration step on one connection: BEGIN, the step, the new version,
 * COMMIT; ROLLBACK when any of them fails. */
/* One step and its new version in one transaction that holds the version
 * table locked from the moment it reads the version: of several processes
 * migrating at once, one applies the step and the others find it applied
 * (up: the version is at v or beyond; down: at v or below) and go on. */
QUIB_FN int quib__pg_migrate_apply(QuibPg *pg, QuibText sql, int64_t v, int up) {
  if (!quib_pg_checkout(pg)) return 0;
  char rec[160];
  snprintf(rec, sizeof rec, "DELETE FROM quib_schema_version; INSERT INTO quib_schema_version(version) VALUES(%lld)",
           (long long)v);
  int ok = quib_pg_exec_bind(pg, quib_text("BEGIN"), NULL), applied = 0;
  if (ok) {
    ok = quib_pg_exec_bind(pg, quib_text("LOCK TABLE quib_schema_version IN EXCLUSIVE MODE"), NULL);
    int done = 0;
    if (ok) {
      QuibArena scratch;
      quib_arena_init(&scratch, 256);
      int64_t cur = quib__db_parse_i64(
          quib_pg_query_bind(&scratch, pg, quib_text("SELECT COALESCE(MAX(version), 0) FROM quib_schema_version"), NULL));
      quib_arena_free(&scratch);
      done = up ? cur >= v : cur <= v;
    }
    if (ok && !done) ok = applied = quib_pg_exec_bind(pg, sql, NULL) && quib_pg_exec_bind(pg, quib_text(rec), NULL);
    ok = ok && quib_pg_exec_bind(pg, quib_text("COMMIT"), NULL);
    if (!ok) (void)quib_pg_exec_bind(pg, quib_text("ROLLBACK"), NULL);
  }
  quib_pg_checkin(pg);
  if (ok && applied) quib__pg_changed();
  return ok;
}

QUIB_FN int quib__pg_migrate_step(QuibPg *pg, QuibText sql, int64_t v) { return quib__pg_migrate_apply(pg, sql, v, 1); }

/* Closes every connection and frees the pool; no thread may use it after. */
QUIB_FN int quib_pg_close(QuibPg *pg) {
  if (!pg) return 0;
  pthread_mutex_lock(&pg->mu);
  pg->closed = 1;
  for (Quib__PgWaiter *w = pg->wait_head; w; w = w->next) pthread_cond_signal(&w->cond);
  pg->wait_head = pg->wait_tail = NULL;
  pthread_mutex_unlock(&pg->mu);
  for (int i = 0; i < pg->nslots; i++) {
    quib__pg_forget(&pg->slots[i]);
    PQfinish(pg->slots[i].conn);
  }
  pthread_mutex_destroy(&pg->mu);
  free(pg->conninfo);
  free(pg);
  return 1;
}

#else /* built without PostgreSQL: every call fails softly */

QUIB_FN QuibPg *quib_pg_open(QuibArena *a, QuibText conninfo) {
  (void)a;
  (void)conninfo;
  if (!quib__inert) quib__db_report("connect", quib__words("this program was built without PostgreSQL (IMPORT std/pg)",
                                                     "this program was built without PostgreSQL (`import \"std/pg\"`)"));
  return NULL;
}
QUIB_FN int quib_pg_exec_bind(QuibPg *pg, QuibText sql, QuibList *binds) {
  (void)pg, (void)sql, (void)binds;
  return 0;
}
QUIB_FN QuibText quib_pg_query_bind(QuibArena *a, QuibPg *pg, QuibText sql, QuibList *binds) {
  (void)a, (void)pg, (void)sql, (void)binds;
  return quib_text("");
}
QUIB_FN QuibText quib_pg_rows_bind(QuibArena *a, QuibPg *pg, QuibText sql, QuibList *binds) {
  (void)a, (void)pg, (void)sql, (void)binds;
  return quib_text("");
}
QUIB_FN int quib_pg_close(QuibPg *pg) { return pg != NULL; }
QUIB_FN void quib__pg_let_go(QuibPg *pg) { (void)pg; }
QUIB_FN int quib_pg_checkout(QuibPg *pg) {
  (void)pg;
  return 0;
}
QUIB_FN int quib_pg_checkin(QuibPg *pg) {
  (void)pg;
  return 0;
}
QUIB_FN int quib__pg_exec_script(QuibPg *pg, QuibText sql) {
  (void)pg, (void)sql;
  return 0;
}
QUIB_FN int quib__pg_migrate_apply(QuibPg *pg, QuibText sql, int64_t v, int up) {
  (void)pg, (void)sql, (void)v, (void)up;
  return 0;
}
QUIB_FN int quib__pg_migrate_step(QuibPg *pg, QuibText sql, int64_t v) { return quib__pg_migrate_apply(pg, sql, v, 1); }

#endif

#endif /* QUIB_PG_H */
