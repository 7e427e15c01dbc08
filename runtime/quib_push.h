/* quib_push.h — PUSH WATCH: a WATCH cell streamed to an event-stream client.
 *
 * The stream opens, replays what a reconnecting client missed (the view's
 * change log after its Last-Event-ID), then for each beat re-reads the cell
 * when the database moved and sends a new value as one event, with a
 * heartbeat comment per beat. Between beats the request sleeps without
 * holding the server. A send that fails (the client went away) ends it.
 *
 * The change log stays bounded: entries every connected stream has sent are
 * pruned, except the newest QUIB_PUSH_KEEP, which a client that reconnects
 * after a short break still replays.
 */
#ifndef QUIB_PUSH_H
#define QUIB_PUSH_H

#include "quib_rt.h"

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

/* The decimal id of Last-Event-ID; 0 when it is not one. */
QUIB_FN int64_t quib__push_resume(QuibHttpRequest *req) {
  QuibText t = quib_http_last_event_id(req);
  int ok = 0;
  int64_t v = t.len ? quib_text_to_int(t, &ok) : 0;
  return ok && v > 0 ? v : 0;
}

/* Sends one value as an event with its id; 0 when the client is gone. */
QUIB_FN int quib__push_send(QuibArena *a, QuibHttpRequest *req, int64_t seq, QuibText v, QuibText secret) {
  if (!httpSseId(a, req, quib_integer_to_text(a, seq)) || !httpSseData(a, req, v)) return 0;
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
      alive = quib__push_send(a, req, s, v, secret);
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

/* PUSH WATCH cell ON req [FOR beats BEATS] [EVERY ms MILLISECONDS]. sql is the
 * cell's read (the view's row, or the query); log the view's change log
 * (empty: no view); user_scoped binds the request's user to the query's ?;
 * secret names the cell when it is SECRET (each value sent is audited). */
QUIB_FN void quib_push_watch(QuibArena *a, QuibHttpRequest *req, QuibDb *db, QuibRxId cell, QuibText sql,
                             QuibText log, int user_scoped, QuibText secret, double beats, double every_ms) {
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
  QuibText last = quib_text_n(quib__strdup_n("", 0), 0); /* heap: freed at the end */
  int64_t seq = 0;
  int slot = -1;
  if (log.len) {
    /* A reconnecting client gets what it missed; a new one the newest
     * entry, so an unchanged value keeps its id instead of a new one. */
    int64_t resume = quib__push_resume(req);
    if (!resume) {
      int ok = 0;
      resume = quib_text_to_int(quib_db_query_text(a, db, quib_text_concat(a, quib_text("SELECT max(seq) FROM "), log)), &ok) - 1;
      if (!ok || resume < 0) resume = 0;
    }
    QuibText replayed = quib_text("");
    seq = quib__push_replay(a, req, db, cell, log, resume, &replayed, secret);
    if (seq < 0) {
      free((void *)last.ptr);
      httpClose(a, req);
      return;
    }
    free((void *)last.ptr);
    last = replayed;
    last = quib_text_n(quib__strdup_n(last.ptr, last.len), last.len);
    slot = quib__push_join(logname, seq);
  }
  QuibText prune = quib_text_concat(a, quib_text_concat(a, quib_text("DELETE FROM "), log), quib_text(" WHERE seq < ?"));
  int64_t ver = -1;
  QuibArenaMark mark = quib_arena_mark(a);
  for (double beat = 0; beat < beats; beat++) {
    int64_t now_ver = quib_db_data_version(db);
    if (now_ver != ver) {
      ver = now_ver;
      QuibText now;
      if (user_scoped) {
        QuibList *binds = quib_list_new(a);
        quib_list_add(a, binds, uid);
        now = quib_db_query_bind_text(a, db, sql, binds);
      } else {
        now = quib_db_query_text(a, db, sql);
      }
      if (!quib__text_same(now, last)) {
        free((void *)last.ptr);
        last = quib_text_n(quib__strdup_n(now.ptr, now.len), now.len); /* outlives the arena resets below */
        /* A per-user value never lands in the shared cell: other requests
         * run while this one sleeps. */
        if (!user_scoped) quib_rx_write_text(_quib_rx, cell, now);
        seq = log.len ? quib_db_log_append(db, log, now) : seq + 1;
        if (!quib__push_send(a, req, seq, now, secret)) break;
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
    if (!httpSseComment(a, req, quib_text("cdc"))) break;
    quib_arena_reset(a, mark);
    if (beat + 1 < beats) quib_http_pause(req, every_ms);
  }
  free((void *)last.ptr);
  quib__push_leave(slot);
  httpClose(a, req);
}

#endif /* QUIB_PUSH_H */
