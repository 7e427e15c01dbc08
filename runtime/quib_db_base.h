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
  /* b's bytes once they reach QUIB__BIG_TEXT: address space of their own,
   * as a big text's, which the arena then takes as it is (no copy; in a
   * server, pages kept warm from the last such read, not fresh ones) */
  QuibArenaBlock *big;
} QuibDbRows;

/* What the rows hold: their buffer, or as much of their own address space
 * as they wrote and a quarter more. */
QUIB_FN size_t quib__db_rows_held(const QuibDbRows *r) {
  if (!r->big) return r->b.cap;
  size_t n = r->b.len + r->b.len / 4;
  return (n + 65535) & ~(size_t)65535;
}

/* The rows are read before the arena holds their text: a request reading
 * a long result is charged for them as they grow past 64 KiB (and may wait
 * for room there, between two rows), and gives them back when they go. */
QUIB_FN void quib__db_rows_pay(QuibDbRows *r) {
  size_t held = quib__db_rows_held(r);
  if (held < 65536 || held <= r->paid || r->unpaid) return;
  if (quib__hook_mem && quib__hook_mem(NULL, held - r->paid, 0))
    r->paid = held;
  else
    r->unpaid = 1;
}

/* The rows' bytes let go: their own block, or their buffer. */
QUIB_FN void quib__db_rows_let_go(QuibDbRows *r) {
  if (r->big) {
    r->big->used = r->b.len + 1; /* what a kept mapping holds */
    quib__arena_block_free(r->big);
  } else {
    free(r->b.p);
  }
}

QUIB_FN void quib__db_rows_free(QuibDbRows *r) {
  if (r->paid && quib__hook_mem) (void)quib__hook_mem(NULL, r->paid, 1);
  quib__db_rows_let_go(r);
  r->big = NULL;
  r->b.p = NULL;
  r->b.len = r->b.cap = r->paid = 0;
}

/* n more bytes; long rows move to (larger) address space of their own. */
QUIB_FN void quib__db_rows_add(QuibDbRows *r, const char *p, size_t n) {
  size_t need = r->b.len + n + 1;
  if (need > r->b.cap && need >= QUIB__BIG_TEXT) {
    QuibArenaBlock *nb = quib__big_block(need);
    if (nb) {
      char *d = (char *)nb + QUIB__BLK_HDR;
      if (r->b.len) memcpy(d, r->b.p, r->b.len);
      d[r->b.len] = 0;
      quib__db_rows_let_go(r);
      r->big = nb;
      r->b.p = d;
      r->b.cap = nb->cap;
    }
  }
  quib__buf_add(&r->b, p, n);
}

QUIB_FN void quib__db_row_begin(QuibDbRows *r) {
  quib__db_rows_pay(r);
  if (r->rows++) quib__db_rows_add(r, "\n", 1);
}

QUIB_FN void quib__db_col(QuibDbRows *r, int col, const char *p, size_t n) {
  if (col) quib__db_rows_add(r, "|", 1);
  if (p && n) quib__db_rows_add(r, p, n);
}

QUIB_FN QuibText quib__db_rows_text(QuibArena *a, QuibDbRows *r) {
  quib__db_rows_pay(r); /* the last row too */
  if (a && r->big) {
    /* the arena takes the rows' own block, charged for it as for a copy */
    QuibArenaBlock *b = r->big;
    size_t n = r->b.len;
    r->big = NULL;
    r->b.p = NULL;
    quib__db_rows_free(r); /* its charge as rows */
    quib__arena_take_big(a, b, n + 1);
    return quib_text_n((char *)b + QUIB__BLK_HDR, n);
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
