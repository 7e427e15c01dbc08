/* quib_db_base.h — what both database engines share: result text, the
 * "database error" line, a statement's kind, identifiers, binds, the
 * PostgreSQL change count. Read with quib_db.h, below quib_pg.h, so that both
 * engines' code is built on it.
 */
#include "quib_rx.h" /* ahead of the guard: alone, this header is read where quib_rt.h reads it */

#ifndef QUIB_DB_BASE_H
#define QUIB_DB_BASE_H

/* Result text in the arena: '|' between columns, '\n' between rows. */
typedef struct {
  QuibRxBuf b;
  int rows;
  size_t paid; /* bytes of b charged to the request reading them (quib__hook_mem) */
  int unpaid;  /* nobody charges them: not asked again */
} QuibDbRows;

/* The rows are read before the arena holds their text: a request reading
 * a long result is charged for them as they grow past 64 KiB (and may wait
 * for room there, between two rows), and gives them back when they go. */
QUIB_FN void quib__db_rows_pay(QuibDbRows *r) {
  if (r->b.cap < 65536 || r->b.cap <= r->paid || r->unpaid) return;
  if (quib__hook_mem && quib__hook_mem(NULL, r->b.cap - r->paid, 0))
    r->paid = r->b.cap;
  else
    r->unpaid = 1;
}

QUIB_FN void quib__db_rows_free(QuibDbRows *r) {
  if (r->paid && quib__hook_mem) (void)quib__hook_mem(NULL, r->paid, 1);
  free(r->b.p);
  r->b.p = NULL;
  r->b.len = r->b.cap = r->paid = 0;
}

QUIB_FN void quib__db_row_begin(QuibDbRows *r) {
  quib__db_rows_pay(r);
  if (r->rows++) quib__buf_add(&r->b, "\n", 1);
}

QUIB_FN void quib__db_col(QuibDbRows *r, int col, const char *p, size_t n) {
  if (col) quib__buf_add(&r->b, "|", 1);
  if (p && n) quib__buf_add(&r->b, p, n);
}

/* A long result's buffer, held by the arena its text went to, and what
 * that arena was charged for it. */
typedef struct {
  char *p;
  const QuibArena *payer;
  size_t paid;
} Quib__DbRowsHeld;

QUIB_FN void quib__db_rows_let_go(void *obj) {
  Quib__DbRowsHeld *h = (Quib__DbRowsHeld *)obj;
  if (h->paid && quib__hook_mem) (void)quib__hook_mem(h->payer, h->paid, 1);
  free(h->p);
}

QUIB_FN QuibText quib__db_rows_text(QuibArena *a, QuibDbRows *r) {
  quib__db_rows_pay(r); /* the last row too */
  if (a && r->b.len >= QUIB__BIG_TEXT) {
    /* A long result is not copied again: the arena takes its buffer until
     * it is reset past this point, charged for it as for a copy. */
    Quib__DbRowsHeld *h = (Quib__DbRowsHeld *)quib_arena_alloc(a, sizeof *h, sizeof(void *));
    size_t n = r->b.len;
    char *p = (char *)realloc(r->b.p, n + 1); /* its slack goes back */
    h->p = p ? p : r->b.p;
    h->payer = quib__arena_payer(a);
    r->b.p = NULL;
    quib__db_rows_free(r); /* its charge as rows */
    h->paid = quib__hook_mem && quib__hook_mem(h->payer, n + 1, 0) ? n + 1 : 0;
    quib__arena_on_reset(a, quib__db_rows_let_go, h);
    return quib_text_n(h->p, n);
  }
  QuibText t = a ? quib__text_copy(a, r->b.p ? r->b.p : "", r->b.len) : quib_text("");
  quib__db_rows_free(r);
  return t;
}

/* The statements of this thread that failed: how many so far, and the last
 * failure as a client may read it: its "database error:" line, or, when
 * the database could not be reached (down), a line that names no server.
 * A read that must not pass for an empty result (a WATCH cell's) compares
 * the count before and after. A request's end forgets the line (quib_db.h). */
static __thread unsigned quib__db_failures;
static __thread int quib__db_failure_down;
static __thread char quib__db_failure_text[200];

QUIB_FN void quib__db_failed(const char *what, const char *msg, int down) {
  quib__db_failures++;
  quib__db_failure_down = down;
  if (down) {
    snprintf(quib__db_failure_text, sizeof quib__db_failure_text,
             "database error: the database cannot be reached, try again shortly");
    return;
  }
  /* The first line, printable bytes only: it goes out as a reply's body. */
  if (snprintf(quib__db_failure_text, sizeof quib__db_failure_text, "database error: %s: %s", what, msg) < 0)
    quib__db_failure_text[0] = 0; /* a long message is cut: its first line is what a client reads */
  for (char *c = quib__db_failure_text; *c; c++)
    if (*c == '\n' || *c == '\r') {
      *c = 0;
      break;
    } else if ((unsigned char)*c < 0x20 || *c == 0x7f) {
      *c = ' ';
    }
}

/* down: the database could not be reached (a server that is away, a
 * connection lost), which a later try may not find so. */
QUIB_FN void quib__db_report_as(const char *what, const char *msg, int down) {
  char prefix[64];
  if (!msg || !*msg) msg = "unknown failure";
  snprintf(prefix, sizeof prefix, "database error: %s: ", what);
  quib__log_line(prefix, msg);
  quib__db_failed(what, msg, down);
}

QUIB_FN void quib__db_report(const char *what, const char *msg) { quib__db_report_as(what, msg, 0); }

/* The kind of a statement for its error line: its first word, upper-cased
 * ("SELECT", "INSERT", …), never any of its values. */
QUIB_FN void quib__db_kind(QuibText sql, char out[16]) {
  size_t i = 0, k = 0;
  while (i < sql.len) {
    char c = sql.ptr[i];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '(' || c == ';') {
      i++;
    } else if (c == '-' && i + 1 < sql.len && sql.ptr[i + 1] == '-') {
      while (i < sql.len && sql.ptr[i] != '\n') i++;
    } else if (c == '/' && i + 1 < sql.len && sql.ptr[i + 1] == '*') {
      i += 2;
      while (i + 1 < sql.len && !(sql.ptr[i] == '*' && sql.ptr[i + 1] == '/')) i++;
      i += 2;
    } else {
      break;
    }
  }
  for (; i < sql.len && k < 15; i++) {
    char c = sql.ptr[i];
    if (c >= 'a' && c <= 'z') c = (char)(c - 32);
    if (c < 'A' || c > 'Z') break;
    out[k++] = c;
  }
  if (!k) memcpy(out, "SQL", (k = 3));
  out[k] = 0;
}

/* A table name handed in as text is pasted into SQL only when it is a plain
 * identifier. */
QUIB_FN int quib__db_ident(QuibText t) {
  if (!t.len || t.len > 128) return 0;
  for (size_t i = 0; i < t.len; i++) {
    char c = t.ptr[i];
    int ok = c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (i && c >= '0' && c <= '9');
    if (!ok) return 0;
  }
  return 1;
}

/* Values holding a NUL byte are refused, on both databases: PostgreSQL
 * would store them cut short, and SQLite's text functions (LIKE, instr)
 * read them only up to the NUL, so a search for one would match every row. */
QUIB_FN int quib__db_binds_ok(QuibList *binds) {
  for (size_t i = 0; binds && i < binds->len; i++)
    if (binds->items[i].len && memchr(binds->items[i].ptr, 0, binds->items[i].len)) {
      quib__db_report("bind", "a value holds a NUL byte");
      return 0;
    }
  return 1;
}

/* PostgreSQL's data version: the statements that changed something, made
 * by this process through any handle. Counted for the whole process, so
 * that an event stream sees a row another request added through a
 * handle of its own. */
QUIB_DATA int64_t quib__pg_changes;
QUIB_FN void quib__pg_changed(void) { __atomic_add_fetch(&quib__pg_changes, 1, __ATOMIC_RELAXED); }

QUIB_FN int quib__db_is_pg_uri(QuibText path) {
  static const char *const schemes[] = {"postgres://", "postgresql://"};
  for (size_t i = 0; i < 2; i++) {
    size_t n = strlen(schemes[i]);
    if (path.len >= n && memcmp(path.ptr, schemes[i], n) == 0) return 1;
  }
  return 0;
}

/* Digits of a whole number at the start of a text that need not end in NUL;
 * 0 when there are none or the number does not fit. */
QUIB_FN int64_t quib__db_parse_i64(QuibText t) {
  size_t i = 0;
  int neg = 0;
  if (i < t.len && (t.ptr[i] == '-' || t.ptr[i] == '+')) neg = t.ptr[i++] == '-';
  uint64_t v = 0, lim = neg ? (uint64_t)INT64_MAX + 1 : (uint64_t)INT64_MAX;
  size_t start = i;
  for (; i < t.len && t.ptr[i] >= '0' && t.ptr[i] <= '9'; i++) {
    uint64_t d = (uint64_t)(t.ptr[i] - '0');
    if (v > (lim - d) / 10) return 0;
    v = v * 10 + d;
  }
  if (i == start) return 0;
  return neg ? (int64_t)(0 - v) : (int64_t)v;
}

#endif /* QUIB_DB_BASE_H */
