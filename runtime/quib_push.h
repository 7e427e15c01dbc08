/* quib_push.h — PUSH WATCH: a WATCH cell streamed to an event-stream client.
 *
 * The stream opens, replays what a reconnecting client missed (the view's
 * change log after its Last-Event-ID), then for each beat re-reads the cell
 * when the database moved and sends a new value as one event, with a
 * heartbeat comment per beat. Between beats the request sleeps without
 * holding the server. A send that fails (the client went away) ends it; so
 * does the last beat, after which the line "watch_queries=N" tells how many
 * times the query ran, and the connection closes.
 *
 * Event ids only grow for a client: one that sent Last-Event-ID N never
 * gets an id <= N (0 replays every entry kept; only a client that sent no
 * id starts at the newest entry). A stream without a change log (a plain
 * query, or any WATCH on PostgreSQL) numbers its events from N + 1.
 *
 * A read of the cell that fails (its database is away, say) is no value:
 * the stream sends one event "database-error" whose data is the
 * "database error:" line, without an id, and tries the read again about
 * once a second until it works; the value read then goes out even when it
 * equals the one sent before the failure.
 *
 * The change log stays bounded: entries every connected stream has sent are
 * pruned, except the newest QUIB_PUSH_KEEP, which a client that reconnects
 * after a short break still replays.
 */
#ifndef QUIB_PUSH_H
#define QUIB_PUSH_H

#include "quib_rt.h"
#include "quib_auth.h" /* and quib_http.h with it */
#include "quib_http_reads.h"

#define QUIB_PUSH_KEEP 256  /* newest log entries kept for clients that reconnect */
#define QUIB_PUSH_STREAMS 64 /* streams whose positions bound the pruning */

/* Positions of the connected streams, per change log. */
typedef struct {
  const char *log; /* NULL: free slot */
  int64_t seq;
} Quib__PushSlot;

QUIB_DATA Quib__PushSlot quib__push_slots[QUIB_PUSH_STREAMS];
#if defined(QUIB_HAVE_HTTP) && !defined(__wasi__)
QUIB_DATA pthread_mutex_t quib__push_lock = PTHREAD_MUTEX_INITIALIZER;
#define QUIB__PUSH_LOCK() pthread_mutex_lock(&quib__push_lock)
#define QUIB__PUSH_UNLOCK() pthread_mutex_unlock(&quib__push_lock)
#else
#define QUIB__PUSH_LOCK() ((void)0)
#define QUIB__PUSH_UNLOCK() ((void)0)
#endif

QUIB_FN int quib__push_join(const char *log, int64_t seq) {
  int slot = -1;
  QUIB__PUSH_LOCK();
  for (int i = 0; i < QUIB_PUSH_STREAMS; i++)
    if (!quib__push_slots[i].log) {
      quib__push_slots[i].log = log;
      quib__push_slots[i].seq = seq;
      slot = i;
      break;
    }
  QUIB__PUSH_UNLOCK();
  return slot;
}

QUIB_FN void quib__push_leave(int slot) {
  if (slot < 0) return;
  QUIB__PUSH_LOCK();
  quib__push_slots[slot].log = NULL;
  QUIB__PUSH_UNLOCK();
}

/* Records what this stream has sent; the oldest entry still needed, or 0
 * when nothing may be pruned. */
QUIB_FN int64_t quib__push_advance(int slot, const char *log, int64_t seq) {
  int64_t low = seq;
  QUIB__PUSH_LOCK();
  if (slot >= 0) quib__push_slots[slot].seq = seq;
  for (int i = 0; i < QUIB_PUSH_STREAMS; i++)
    if (quib__push_slots[i].log && !strcmp(quib__push_slots[i].log, log) && quib__push_slots[i].seq < low)
      low = quib__push_slots[i].seq;
  QUIB__PUSH_UNLOCK();
  if (seq - QUIB_PUSH_KEEP < low) low = seq - QUIB_PUSH_KEEP;
  return low > 0 ? low : 0;
}

/* The client's Last-Event-ID: 1 when it sent one, with *id its leading
 * number (0 when there is none or it is negative, so that every retained
 * entry is replayed; a number too large for 64 bits counts as the largest);
 * 0 when it sent none. */
QUIB_FN int quib__push_resume(QuibHttpRequest *req, int64_t *id) {
  QuibText t = quib_http_last_event_id(req);
  *id = 0;
  if (!t.len) return 0;
  size_t i = 0;
  while (i < t.len && (t.ptr[i] == ' ' || t.ptr[i] == '\t')) i++;
  if (i < t.len && t.ptr[i] == '+') i++;
  for (; i < t.len && t.ptr[i] >= '0' && t.ptr[i] <= '9'; i++) {
    int d = t.ptr[i] - '0';
    *id = *id > (INT64_MAX - d) / 10 ? INT64_MAX : *id * 10 + d;
  }
  return 1;
}

/* The value a stream sent last, held in the server's store of shared
 * values: every stream of one value holds the same copy. */
QUIB_FN void quib__push_keep(QuibHttpRequest *req, Quib__HttpShared **last, QuibText v) {
  Quib__HttpStore *st = NULL;
#if defined(QUIB_HAVE_HTTP) && !defined(__wasi__)
  if (req && req->ctx && req->ctx->server) st = &req->ctx->server->shared;
#else
  (void)req;
#endif
  Quib__HttpShared *old = *last;
  *last = quib__http_share(st, v.ptr, v.len);
  quib__http_unshare(old);
}

/* Equal values. Two entries of one store never hold equal bytes: there
 * the entry tells, without a look at the bytes. */
QUIB_FN int quib__push_same(const Quib__HttpShared *last, const Quib__HttpShared *now) {
  if (last == now) return 1;
  if (last->store && last->store == now->store) return 0;
  return last->len == now->len && (!now->len || !memcmp(last->data, now->data, now->len));
}

/* The cell's value now, as an entry this stream holds: the one other
 * requests hold for the same read of unchanged data, or read here. */
QUIB_FN Quib__HttpShared *quib__push_read(QuibArena *a, QuibHttpRequest *req, QuibDb *db, QuibText sql, QuibList *binds) {
  Quib__HttpShared *e = quib__http_read_shared(db, sql, binds);
  if (e) return e;
  QuibText v = binds ? quib_db_query_bind_text(a, db, sql, binds) : quib_db_query_text(a, db, sql);
  quib__push_keep(req, &e, v);
  return e;
}

/* The pages a long value was read through go, rather than stay in the cache
 * of the connection the stream's worker keeps while the stream sleeps or
 * waits for a client that does not read: a stream costs the value's one
 * shared copy, not a page cache of its own. */
QUIB_FN void quib__push_forget_pages(QuibDb *db) {
#if defined(QUIB_HAVE_SQLITE) && !defined(__wasi__)
  if (db && db->db) {
    quib__db_lock(db);
    sqlite3_db_release_memory(db->db);
    quib__db_unlock(db);
  }
#else
  (void)db;
#endif
}

/* Sends one value as an event with its id (from e, the value's entry in the
 * server's store, when there is one); 0 when the client is gone. */
QUIB_FN int quib__push_send(QuibArena *a, QuibHttpRequest *req, int64_t seq, QuibText v, Quib__HttpShared *e,
                            QuibText secret) {
  if (!httpSseId(a, req, quib_integer_to_text(a, seq))) return 0;
  if (!(e && e->store ? quib__http_sse_shared(req, e) : httpSseData(a, req, v))) return 0;
  if (secret.len) quib_auth_mark_saw(a, secret);
  return 1;
}

/* Replays the log entries after resume; the last seq sent (resume when none),
 * or -1 when the client went away. */
QUIB_FN int64_t quib__push_replay(QuibArena *a, QuibHttpRequest *req, QuibDb *db, QuibRxId cell, QuibText log,
                                  int64_t resume, QuibText *last, QuibText secret) {
  int64_t seq = resume;
#if defined(QUIB_HAVE_SQLITE) && !defined(__wasi__)
  if (!db || !db->db || !quib__db_ident(log)) return seq;
  QuibText sql = quib_text_concat(a, quib_text_concat(a, quib_text("SELECT seq, v FROM "), log), quib_text(" WHERE seq > ? ORDER BY seq"));
  quib__db_lock(db);
  sqlite3_stmt *st = NULL;
  int alive = 1;
  if (sqlite3_prepare_v2(db->db, sql.ptr, (int)sql.len, &st, NULL) == SQLITE_OK) {
    sqlite3_bind_int64(st, 1, resume);
    while (alive && sqlite3_step(st) == SQLITE_ROW) {
      int64_t s = sqlite3_column_int64(st, 0);
      const unsigned char *tv = sqlite3_column_text(st, 1);
      QuibText v = quib__text_copy(a, tv ? (const char *)tv : "", tv ? (size_t)sqlite3_column_bytes(st, 1) : 0);
      *last = v;
      seq = s;
      quib_rx_write_text(_quib_rx, cell, v);
      alive = quib__push_send(a, req, s, v, NULL, secret);
    }
  }
  sqlite3_finalize(st);
  quib__db_unlock(db);
  if (!alive) return -1;
#else
  (void)a, (void)req, (void)db, (void)cell, (void)log, (void)last, (void)secret;
#endif
  return seq;
}

/* The event of a read that failed; 0 when the client is gone. */
QUIB_FN int quib__push_failed(QuibHttpRequest *req) {
#ifdef QUIB__HTTP_LIVE
  const char *why = quib__db_failure_text[0] ? quib__db_failure_text : "database error: the database is not open";
  return quib__http_sse_field(req, "event: ", quib_text("database-error"), 0, NULL) &&
         quib__http_sse_field(req, "data: ", quib_text(why), 1, NULL);
#else
  (void)req;
  return 0;
#endif
}

/* PUSH WATCH cell ON req [FOR beats BEATS] [EVERY ms MILLISECONDS]. sql is the
 * cell's read (the view's row, or the query); log the view's change log
 * (empty: no view); user_scoped binds the request's user to the query's ?;
 * secret names the cell when it is SECRET (each value sent is audited). */
QUIB_FN void quib_push_watch(QuibArena *a, QuibHttpRequest *req, QuibDb *db, QuibRxId cell, QuibText sql,
                             QuibText log, int user_scoped, QuibText secret, double beats, double every_ms) {
  /* The stream reports a failed read itself, and keeps trying: the WATCH
   * ahead of it that failed does not turn it into an error reply. */
  quib__db_read_failed = 0;
  if (!httpSseOpen(a, req)) {
    httpClose(a, req);
    return;
  }
  QuibText uid = quib_text("");
  if (user_scoped) {
    uid = quib_auth_current_user();
    if (!uid.len && req) uid = req->user_id;
    if (!uid.len) { /* nobody signed in: nothing to stream */
      httpClose(a, req);
      return;
    }
  }
  if (!quib_db_live_views(db)) log = quib_text("");
  char logname[128] = "";
  if (log.len && log.len < sizeof logname) {
    memcpy(logname, log.ptr, log.len);
    logname[log.len] = 0;
  } else {
    log = quib_text("");
  }
  Quib__HttpShared *last = NULL; /* outlives the arena resets below */
  quib__push_keep(req, &last, quib_text(""));
  /* sent: the highest id the client has. A client that sent Last-Event-ID N
   * has everything up to N and never gets an id <= N again: a view's log
   * replays what came after N, and a stream without one numbers on from N. */
  int64_t sent = 0;
  int has_id = quib__push_resume(req, &sent);
  int slot = -1;
  if (log.len) {
    /* A client without an id starts at the newest entry, so an unchanged
     * value keeps its id instead of getting a new one. */
    int64_t resume = sent;
    if (!has_id) {
      int ok = 0;
      resume = quib_text_to_int(quib_db_query_text(a, db, quib_text_concat(a, quib_text("SELECT max(seq) FROM "), log)), &ok) - 1;
      if (!ok || resume < 0) resume = 0;
    }
    QuibText replayed = quib_text("");
    sent = quib__push_replay(a, req, db, cell, log, resume, &replayed, secret);
    if (sent < 0) {
      quib__http_unshare(last);
      httpClose(a, req);
      return;
    }
    quib__push_keep(req, &last, replayed);
    slot = quib__push_join(logname, sent);
  }
  QuibText prune = quib_text_concat(a, quib_text_concat(a, quib_text("DELETE FROM "), log), quib_text(" WHERE seq < ?"));
  int64_t ver = -1, queries = 0;
  /* While reads fail: beats until the next try (about a second's worth). */
  double retry_beats = every_ms >= 1000 ? 1 : 1000 / (every_ms > 1 ? every_ms : 1), wait = 0;
  int failing = 0;
  QuibArenaMark mark = quib_arena_mark(a);
  for (double beat = 0; beat < beats; beat++) {
    int64_t now_ver = quib_db_data_version(db);
    if (now_ver != ver || (failing && --wait <= 0)) {
      ver = now_ver;
      queries++;
      QuibList *binds = NULL;
      if (user_scoped) {
        binds = quib_list_new(a);
        quib_list_add(a, binds, uid);
      }
      unsigned failures = quib__db_failures;
      Quib__HttpShared *got = db ? quib__push_read(a, req, db, sql, binds) : NULL;
      quib__push_forget_pages(db);
      if (!got || quib__db_failures != failures) {
        quib__http_unshare(got);
        wait = retry_beats;
        if (!failing && !quib__push_failed(req)) break;
        failing = 1;
      } else if (!failing && quib__push_same(last, got)) {
        quib__http_unshare(got);
      } else {
        failing = 0;
        quib__http_unshare(last);
        last = got;
        QuibText now = quib_text_n(got->data, got->len);
        /* A per-user value never lands in the shared cell: other requests
         * run while this one sleeps. */
        if (!user_scoped && got->store) quib_rx_write_text_held(_quib_rx, cell, now, quib__http_reshare(got));
        else if (!user_scoped) quib_rx_write_text(_quib_rx, cell, now);
        /* The log answers the id of an equal newest entry: one the client
         * may have already (its Last-Event-ID, or what the replay sent). */
        int64_t seq = log.len ? quib_db_log_append(db, log, now) : sent + 1;
        if (seq > sent) {
          if (!quib__push_send(a, req, seq, now, got, secret)) break;
          sent = seq;
          if (log.len) {
            int64_t low = quib__push_advance(slot, logname, seq);
            if (low > 0) {
              QuibList *binds = quib_list_new(a);
              quib_list_add(a, binds, quib_integer_to_text(a, low));
              (void)quib_db_exec_bind(db, prune, binds);
            }
          }
        }
      }
    }
    if (!httpSseComment(a, req, quib_text("cdc"))) break;
    quib_arena_reset(a, mark);
    if (beat + 1 < beats) quib_http_pause(req, every_ms);
    if (quib__http_stream_gone(req)) break;
  }
  quib__http_unshare(last);
  quib__push_leave(slot);
  quib__push_forget_pages(db);
  /* How often the stream ran its query: a count, never a row's value. */
  char count[48];
  snprintf(count, sizeof count, "watch_queries=%lld", (long long)queries);
  quib_speak_text(quib_text(count));
  httpClose(a, req);
}

#endif /* QUIB_PUSH_H */
