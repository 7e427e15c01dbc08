/* quib_http_reads.h — a long query result read once for all the requests
 * of a server that ask the same query of unchanged data.
 *
 * Event streams of one value start side by side (a page many have open,
 * clients reconnecting after a restart). Each would read the value, copy it
 * and look its bytes up in the server's store of shared values, under the
 * run lock. Instead the store's entry of a read keeps what it answers (the
 * database file, the SQL, the bound values) and the data version of the
 * file it was read at: a later request asking the same, while the file has
 * not changed, takes one more hold on the entry and reads nothing.
 *
 * The data version of a file comes from a connection of the server's own
 * that never writes: PRAGMA data_version there moves with every commit by
 * anyone, in this process or another. The version is taken before the read,
 * so a commit in between makes the entry look older than it is, never
 * newer. An entry is found only while some request holds it: the store
 * keeps no value for this. Values shorter than QUIB_HTTP_SHARE_MIN, results
 * of PostgreSQL, and reads on a connection inside a transaction or with
 * settings of its own (an attached file, a temporary table) are read as
 * before.
 */
#ifndef QUIB_HTTP_READS_H
#define QUIB_HTTP_READS_H

#include "quib_rt.h"
#include "quib_http.h"

#if defined(QUIB__HTTP_LIVE) && defined(QUIB_HAVE_SQLITE)

/* One database file's connection that tells its data version. */
typedef struct Quib__HttpCheck {
  struct Quib__HttpCheck *next;
  char *location;
  sqlite3 *db; /* NULL: the file could not be opened; its reads are not shared */
  sqlite3_stmt *version;
  pthread_mutex_t mu;
} Quib__HttpCheck;

QUIB_FN Quib__HttpCheck *quib__http_check_find(Quib__HttpStore *st, const char *location) {
  Quib__HttpCheck *k = st->checks;
  while (k && strcmp(k->location, location)) k = k->next;
  return k;
}

QUIB_FN Quib__HttpCheck *quib__http_check_of(Quib__HttpStore *st, const char *location) {
  QUIB__STORE_LOCK(st);
  Quib__HttpCheck *k = quib__http_check_find(st, location);
  QUIB__STORE_UNLOCK(st);
  if (k) return k;
  /* Opened outside the store's lock, which every stream's send takes. */
  Quib__HttpCheck *n = (Quib__HttpCheck *)quib__xrealloc(NULL, sizeof *n);
  memset(n, 0, sizeof *n);
  n->location = quib__strdup_n(location, strlen(location));
  pthread_mutex_init(&n->mu, NULL);
  if (sqlite3_open_v2(location, &n->db, SQLITE_OPEN_READWRITE, NULL) != SQLITE_OK ||
      sqlite3_prepare_v2(n->db, "PRAGMA data_version", -1, &n->version, NULL) != SQLITE_OK) {
    sqlite3_close(n->db);
    n->db = NULL;
  }
  QUIB__STORE_LOCK(st);
  k = quib__http_check_find(st, location);
  if (!k) {
    n->next = st->checks;
    st->checks = k = n;
    n = NULL;
  }
  QUIB__STORE_UNLOCK(st);
  if (n) {
    sqlite3_finalize(n->version);
    sqlite3_close(n->db);
    free(n->location);
    free(n);
  }
  return k;
}

/* The data version of location's file; -1 when it cannot be told now (the
 * file is being written, or cannot be opened). */
QUIB_FN int64_t quib__http_file_version(Quib__HttpStore *st, const char *location) {
  Quib__HttpCheck *k = quib__http_check_of(st, location);
  int64_t v = -1;
  if (!k->db) return -1;
  pthread_mutex_lock(&k->mu);
  if (sqlite3_step(k->version) == SQLITE_ROW) v = sqlite3_column_int64(k->version, 0);
  sqlite3_reset(k->version);
  pthread_mutex_unlock(&k->mu);
  return v;
}

QUIB_FN void quib__http_checks_end(Quib__HttpStore *st) {
  Quib__HttpCheck *k = st->checks;
  st->checks = NULL;
  while (k) {
    Quib__HttpCheck *next = k->next;
    sqlite3_finalize(k->version);
    sqlite3_close(k->db);
    pthread_mutex_destroy(&k->mu);
    free(k->location);
    free(k);
    k = next;
  }
}

/* What a read answers, as one string: each part with its length first, so
 * no two different reads give the same string. */
QUIB_FN void quib__http_query_part(QuibRxBuf *b, const char *p, size_t n) {
  char num[24];
  snprintf(num, sizeof num, "%zu:", n);
  quib__buf_str(b, num);
  quib__buf_add(b, p, n);
}

QUIB_FN QuibRxBuf quib__http_query_of(QuibDb *db, QuibText sql, QuibList *binds) {
  QuibRxBuf b;
  memset(&b, 0, sizeof b);
  quib__http_query_part(&b, db->location, strlen(db->location));
  quib__http_query_part(&b, sql.ptr, sql.len);
  for (size_t i = 0; binds && i < binds->len; i++) quib__http_query_part(&b, binds->items[i].ptr, binds->items[i].len);
  return b;
}

/* The entry answering query at version, with one more holder; NULL when
 * no request holds one. */
QUIB_FN Quib__HttpShared *quib__http_answer_find(Quib__HttpStore *st, QuibRxBuf q, int64_t version) {
  QUIB__STORE_LOCK(st);
  Quib__HttpShared *x = st->head;
  while (x && !(x->query && x->version == version && x->query_len == q.len && !memcmp(x->query, q.p, q.len)))
    x = x->next;
  if (x) x->refs++;
  QUIB__STORE_UNLOCK(st);
  return x;
}

/* e answers query at version (its bytes may answer another read too: the
 * first to label it keeps it, or a newer version of the same read). */
QUIB_FN void quib__http_answer_label(Quib__HttpShared *e, QuibRxBuf *q, int64_t version) {
  Quib__HttpStore *st = e->store;
  QUIB__STORE_LOCK(st);
  if (!e->query) {
    e->query = q->p, e->query_len = q->len, e->version = version;
    q->p = NULL;
  } else if (e->query_len == q->len && !memcmp(e->query, q->p, q->len) && version > e->version) {
    e->version = version;
  }
  QUIB__STORE_UNLOCK(st);
}

/* The rows of sql on db as an entry this caller holds: found in the store
 * when another request holds the same read of the same data, else read.
 * NULL outside a request of a server, or on a connection whose reads may
 * differ from another's (see above): the caller reads for itself. */
QUIB_FN Quib__HttpShared *quib__http_read_shared(QuibDb *db, QuibText sql, QuibList *binds) {
  const struct Quib__HttpCtx *c = (const struct Quib__HttpCtx *)quib__db_owner;
  if (!c || !c->server || !db || !db->db || !db->location || db->dirty || !sqlite3_get_autocommit(db->db))
    return NULL;
  Quib__HttpStore *st = &c->server->shared;
  QuibRxBuf q = quib__http_query_of(db, sql, binds);
  int64_t version = quib__http_file_version(st, db->location);
  Quib__HttpShared *e = version < 0 ? NULL : quib__http_answer_find(st, q, version);
  if (!e) {
    QuibDbRows rows;
    int ok = quib__db_run_locked(db, sql, binds, &rows);
    size_t n = rows.b.p ? rows.b.len : 0;
    e = quib__http_share(n >= QUIB_HTTP_SHARE_MIN ? st : NULL, n ? rows.b.p : "", n);
    quib__db_rows_free(&rows);
    if (ok && version >= 0 && e->store) quib__http_answer_label(e, &q, version);
  }
  free(q.p);
  return e;
}

/* A WATCH cell's read (quib_db.h). */
QUIB_FN void *quib__http_read_for_cell(QuibDb *db, QuibText sql, QuibList *binds, QuibText *v) {
  Quib__HttpShared *e = quib__http_read_shared(db, sql, binds);
  if (e) *v = quib_text_n(e->data, e->len);
  return e;
}

QUIB_DATA void (*quib__http_hook_store_end)(Quib__HttpStore *st) = quib__http_checks_end;
QUIB_DATA void *(*quib__db_hook_read_shared)(QuibDb *db, QuibText sql, QuibList *binds,
                                             QuibText *v) = quib__http_read_for_cell;

#else

QUIB_FN Quib__HttpShared *quib__http_read_shared(QuibDb *db, QuibText sql, QuibList *binds) {
  (void)db, (void)sql, (void)binds;
  return NULL;
}

#endif

#endif /* QUIB_HTTP_READS_H */
