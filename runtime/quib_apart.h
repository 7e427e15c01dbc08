/* quib_apart.h — cells of the shared reactive graph that hold one person's
 * data, kept apart between requests.
 *
 * The graph is process-wide and the server runs the handlers that use it one
 * at a time. Two kinds of cell carry one person's data:
 *   - a WATCH … FOR CURRENT USER cell (and a REVEAL result) holds what one
 *     signed-in user may see;
 *   - a FLOW's step and collected fields hold one visitor's sign-up.
 * While no request of their owner runs, these cells sit at their first value
 * (blank for a user's cell). A request starts from there, its visitor's flow
 * loaded from the accounts database; when it ends the flow is saved and the
 * cells go back; while it sleeps inside an event stream (quib_http_pause
 * lets other requests run) their values are parked in the request and put
 * back when it wakes. So another request never reads them. All of this
 * happens under the server's run lock, which only requests whose handler
 * touches shared state take: the others never see these cells.
 *
 * A visitor is known by a random token in the "quib_flow" cookie, which a
 * program with a FLOW gives every visitor that has none. The database keeps
 * the token's hash, and the flow's cells encrypted with a key derived from
 * the token: the stored rows alone give away no email and no password. A
 * flow's verification code is tied to its visitor too, so CREATE ACCOUNT
 * FROM FLOW succeeds only for the visitor who passed VERIFY, for the email
 * verified. An idle flow is forgotten after QUIB_APART_FLOW_SECONDS, one
 * that created its account when that request ends.
 *
 * Outside a server (a command-line program) the cells are plain cells and
 * the program itself is the one visitor.
 */
#ifndef QUIB_APART_H
#define QUIB_APART_H

#include "quib_rt.h"
#include "quib_auth.h"

#define QUIB_APART_MAX 64            /* user and flow cells per program */
#define QUIB_APART_FLOW_SECONDS 3600 /* an idle sign-up flow is forgotten */
#define QUIB_APART_COOKIE "quib_flow"

typedef struct {
  QuibRxGraph *g;
  QuibRxId *id;   /* the cell's node variable: a WATCH in a handler makes a new node each run */
  QuibRxId last;  /* the node it named when registered */
  char *flow;     /* its FLOW; empty for a user's cell (owned, as the next two) */
  char *field;    /* its name in the flow's saved state */
  char *first;    /* the value it starts from */
  size_t first_len;
} Quib__ApartCell;

/* Written at start-up and by handlers, which run one at a time. */
QUIB_DATA Quib__ApartCell quib__apart[QUIB_APART_MAX];
QUIB_DATA int quib__napart;

/* This thread's request: its visitor's token, what its flows held when it
 * began, and the flows that created their account (bits over quib__apart). */
static QUIB__TLS char quib__apart_tok[65];
static QUIB__TLS char *quib__apart_loaded;
static QUIB__TLS size_t quib__apart_loaded_len;
static QUIB__TLS uint64_t quib__apart_ended;

QUIB_FN QuibText quib__apart_value(QuibRxGraph *g, QuibRxId id) {
  QuibRxNode *n = quib__rx_node(g, id);
  if (!n || n->kind != QUIB_RX_CELL || n->vtype != QUIB__V_TEXT || !n->text) return quib_text("");
  return quib_text_n(n->text, n->text_len);
}

QUIB_FN void quib__apart_reset(void) {
  for (int i = 0; i < quib__napart; i++) {
    Quib__ApartCell *c = &quib__apart[i];
    quib_rx_write_text(c->g, *c->id, quib_text_n(c->first, c->first_len));
  }
}

QUIB_FN void quib__apart_add(QuibRxGraph *g, QuibRxId *id, const char *flow, const char *field) {
  if (!g || !id || !*id) return;
  int i = 0;
  while (i < quib__napart && quib__apart[i].id != id) i++;
  if (i < quib__napart) {
    /* A new node for the same cell: the old one holds nothing any more. */
    if (quib__apart[i].last != *id) quib_rx_write_text(g, quib__apart[i].last, quib_text(""));
    quib__apart[i].last = *id;
    return;
  }
  if (i == QUIB_APART_MAX) {
    quib__fatal("too many cells kept per user or visitor");
    return;
  }
  Quib__ApartCell *c = &quib__apart[i];
  QuibText v = flow[0] ? quib__apart_value(g, *id) : quib_text("");
  c->g = g;
  c->id = id;
  c->last = *id;
  c->flow = quib__strdup_n(flow, strlen(flow));
  c->field = quib__strdup_n(field, strlen(field));
  c->first = quib__strdup_n(v.ptr, v.len);
  c->first_len = v.len;
  quib__napart++;
}

/* A WATCH … FOR CURRENT USER or REVEAL cell: the signed-in user's only. */
QUIB_FN void quib_apart_user_cell(QuibRxGraph *g, QuibRxId *id) { quib__apart_add(g, id, "", ""); }

/* One cell of a FLOW (its step, or a collected field): the visitor's own. */
QUIB_FN void quib_apart_flow_cell(QuibRxGraph *g, QuibRxId *id, const char *flow, const char *field) {
  if (flow && flow[0] && field) quib__apart_add(g, id, flow, field);
}

/* Before a sleep that lets other requests run: the cells' values move into
 * the server's store of shared values (the streams of one user, asleep
 * side by side, hold one copy of a long value) and the cells go back to
 * their first values. */
QUIB_FN void *quib__apart_park(Quib__HttpStore *st) {
  if (!quib__napart) return NULL;
  QuibRxBuf b;
  memset(&b, 0, sizeof b);
  /* How many: a handler may register a cell while this one sleeps. */
  quib__buf_add(&b, (const char *)&quib__napart, sizeof quib__napart);
  for (int i = 0; i < quib__napart; i++) {
    QuibRxNode *n = quib__rx_node(quib__apart[i].g, *quib__apart[i].id);
    Quib__HttpShared *e = n && n->kind == QUIB_RX_CELL && n->vtype == QUIB__V_TEXT ? (Quib__HttpShared *)n->text_hold : NULL;
    if (e && st && e->store == st) {
      /* Held already: one more hold, its bytes not looked at. */
      e = quib__http_reshare(e);
    } else {
      QuibText v = quib__apart_value(quib__apart[i].g, *quib__apart[i].id);
      e = quib__http_share(v.len >= QUIB_HTTP_SHARE_MIN ? st : NULL, v.ptr, v.len);
    }
    quib__buf_add(&b, (const char *)&e, sizeof e);
  }
  quib__apart_reset();
  return b.p;
}

/* After the sleep, with the server held again: the request's values back. */
QUIB_FN void quib__apart_unpark(void *parked) {
  const char *p = (const char *)parked;
  if (!p) return;
  int count;
  memcpy(&count, p, sizeof count);
  p += sizeof count;
  for (int i = 0; i < count; i++) {
    Quib__HttpShared *e;
    memcpy(&e, p, sizeof e);
    p += sizeof e;
    /* The cell takes the hold: no copy of its own. */
    if (i < quib__napart) quib_rx_write_text_held(quib__apart[i].g, *quib__apart[i].id, quib_text_n(e->data, e->len), e);
    else quib__http_unshare(e);
  }
  free(parked);
}

/* The visitor of this thread's request: its token's hash, or "" for the
 * program itself outside a request. *ok is 0 inside a request that has no
 * token and could not be given one (its reply already went out). */
QUIB_FN QuibText quib__apart_visitor(QuibArena *a, int create, int *ok);

/* A FLOW that created its account: forgotten when its request ends. */
QUIB_FN void quib_apart_flow_end(QuibText flow) {
  for (int i = 0; i < quib__napart; i++)
    if (quib__apart[i].flow[0] && strlen(quib__apart[i].flow) == flow.len &&
        memcmp(quib__apart[i].flow, flow.ptr, flow.len) == 0)
      quib__apart_ended |= (uint64_t)1 << i;
}

#ifdef QUIB__AUTH_LIVE

QUIB_FN QuibText quib__apart_visitor(QuibArena *a, int create, int *ok) {
  *ok = 1;
  if (!quib__auth_req) return quib_text("");
  if (!quib__apart_tok[0]) {
    QuibText t = quib_http_cookie(a, quib__auth_req, quib_text(QUIB_APART_COOKIE));
    int hex = t.len == 64;
    for (size_t i = 0; hex && i < t.len; i++)
      hex = (t.ptr[i] >= '0' && t.ptr[i] <= '9') || (t.ptr[i] >= 'a' && t.ptr[i] <= 'f');
    if (!hex && create) {
      t = quib__auth_token(a);
      hex = quib_http_set_cookie(a, quib__auth_req, quib_text(QUIB_APART_COOKIE), t);
    }
    if (hex) memcpy(quib__apart_tok, t.ptr, 64), quib__apart_tok[64] = 0;
  }
  if (!quib__apart_tok[0]) {
    *ok = 0;
    return quib_text("");
  }
  return quib__auth_hash(a, quib_text_n(quib__apart_tok, 64));
}

/* The saved state of one flow: "<length>:<field><length>:<value>" per cell. */
QUIB_FN void quib__apart_state(QuibRxBuf *b, const char *flow) {
  for (int i = 0; i < quib__napart; i++) {
    Quib__ApartCell *c = &quib__apart[i];
    /* A cell whose names could not be kept (no memory) holds no state. */
    if (!c->flow || !c->field || strcmp(c->flow, flow)) continue;
    QuibText v = quib__apart_value(c->g, *c->id);
    char num[32];
    snprintf(num, sizeof num, "%zu:", strlen(c->field));
    quib__buf_str(b, num);
    quib__buf_str(b, c->field);
    snprintf(num, sizeof num, "%zu:", v.len);
    quib__buf_str(b, num);
    quib__buf_add(b, v.ptr, v.len);
  }
}

/* One length-prefixed piece of a saved state; 0 when it is malformed. */
QUIB_FN int quib__apart_piece(const char **p, const char *end, QuibText *out) {
  size_t n = 0;
  const char *s = *p;
  while (s < end && *s >= '0' && *s <= '9' && n < ((size_t)1 << 30)) n = n * 10 + (size_t)(*s++ - '0');
  if (s == *p || s >= end || *s != ':' || (size_t)(end - s - 1) < n) return 0;
  *out = quib_text_n(s + 1, n);
  *p = s + 1 + n;
  return 1;
}

QUIB_FN void quib__apart_apply(const char *flow, QuibText state) {
  const char *p = state.ptr, *end = state.ptr + state.len;
  QuibText field, value;
  while (p < end && quib__apart_piece(&p, end, &field) && quib__apart_piece(&p, end, &value))
    for (int i = 0; i < quib__napart; i++) {
      Quib__ApartCell *c = &quib__apart[i];
      if (c->flow && c->field && !strcmp(c->flow, flow) && strlen(c->field) == field.len && !memcmp(c->field, field.ptr, field.len))
        quib_rx_write_text(c->g, *c->id, value);
    }
}

/* The state's key: derived from the visitor's token, which only the visitor
 * holds (the database has its hash). */
QUIB_FN void quib__apart_key(unsigned char key[crypto_secretbox_KEYBYTES]) {
  static const char ctx[] = "quib flow state key";
  crypto_generichash(key, crypto_secretbox_KEYBYTES, (const unsigned char *)quib__apart_tok, 64,
                     (const unsigned char *)ctx, sizeof ctx - 1);
}

/* Hex of nonce + sealed state. */
QUIB_FN QuibText quib__apart_seal(QuibArena *a, QuibRxBuf *plain) {
  unsigned char key[crypto_secretbox_KEYBYTES];
  size_t n = crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + plain->len;
  unsigned char *box = (unsigned char *)quib_arena_alloc(a, n, 1);
  char *hex = (char *)quib_arena_alloc(a, 2 * n + 1, 1);
  quib__apart_key(key);
  randombytes_buf(box, crypto_secretbox_NONCEBYTES);
  crypto_secretbox_easy(box + crypto_secretbox_NONCEBYTES, (const unsigned char *)(plain->p ? plain->p : ""),
                        plain->len, box, key);
  sodium_memzero(key, sizeof key);
  sodium_bin2hex(hex, 2 * n + 1, box, n);
  return quib_text_n(hex, 2 * n);
}

/* The state sealed by quib__apart_seal; 0 when it does not open. */
QUIB_FN int quib__apart_open(QuibArena *a, QuibText hex, QuibText *out) {
  size_t n = hex.len / 2, got = 0;
  if (n < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) return 0;
  unsigned char *box = (unsigned char *)quib_arena_alloc(a, n, 1);
  if (sodium_hex2bin(box, n, hex.ptr, hex.len, NULL, &got, NULL) != 0 || got != n) return 0;
  size_t m = n - crypto_secretbox_NONCEBYTES - crypto_secretbox_MACBYTES;
  char *plain = (char *)quib_arena_alloc(a, m + 1, 1);
  unsigned char key[crypto_secretbox_KEYBYTES];
  quib__apart_key(key);
  int ok = crypto_secretbox_open_easy((unsigned char *)plain, box + crypto_secretbox_NONCEBYTES,
                                      n - crypto_secretbox_NONCEBYTES, box, key) == 0;
  sodium_memzero(key, sizeof key);
  *out = quib_text_n(plain, m);
  return ok;
}

/* Is cell i the first of its flow? (Each flow is loaded and saved once.) */
QUIB_FN int quib__apart_flow_head(int i) {
  if (!quib__apart[i].flow[0]) return 0;
  for (int j = 0; j < i; j++)
    if (!strcmp(quib__apart[j].flow, quib__apart[i].flow)) return 0;
  return 1;
}

QUIB_FN void quib__apart_all_states(QuibRxBuf *b) {
  for (int i = 0; i < quib__napart; i++)
    if (quib__apart_flow_head(i)) quib__apart_state(b, quib__apart[i].flow);
}

/* The visitor's flows into the cells (each cell at its first value when
 * there is nothing saved). */
QUIB_FN void quib__apart_load(QuibArena *a) {
  int ok;
  QuibText visitor = quib__apart_visitor(a, 1, &ok);
  if (!ok) return;
  for (int i = 0; i < quib__napart; i++) {
    if (!quib__apart_flow_head(i)) continue;
    QuibText args[3] = {visitor, quib_text(quib__apart[i].flow), quib__auth_num(a, (long long)time(NULL))}, hex,
             state;
    if (quib__auth_sql(quib__auth_db, a, &hex,
                       "SELECT state FROM quib_flows WHERE visitor = ? AND flow = ? AND expires > ?", 3, args) &&
        quib__apart_open(a, hex, &state))
      quib__apart_apply(quib__apart[i].flow, state);
  }
  QuibRxBuf b;
  memset(&b, 0, sizeof b);
  quib__apart_all_states(&b);
  quib__apart_loaded = b.p;
  quib__apart_loaded_len = b.len;
}

/* The visitor's flows back into the database when they moved; a flow that
 * created its account goes. Expired flows are pruned on the way. */
QUIB_FN void quib__apart_save(QuibArena *a) {
  int ok;
  QuibText visitor = quib__apart_visitor(a, 0, &ok);
  if (!ok || !quib__apart_tok[0]) return;
  QuibRxBuf now;
  memset(&now, 0, sizeof now);
  quib__apart_all_states(&now);
  int moved = quib__apart_loaded_len != now.len || (now.len && memcmp(quib__apart_loaded, now.p, now.len) != 0);
  free(now.p);
  if (!moved && !quib__apart_ended) return;
  long long t = (long long)time(NULL);
  QuibText when[1] = {quib__auth_num(a, t)};
  quib__auth_sql(quib__auth_db, a, NULL, "DELETE FROM quib_flows WHERE expires <= ?", 1, when);
  for (int i = 0; i < quib__napart; i++) {
    if (!quib__apart_flow_head(i)) continue;
    QuibText flow = quib_text(quib__apart[i].flow);
    int ended = 0;
    for (int j = 0; j < quib__napart; j++)
      if (!strcmp(quib__apart[j].flow, quib__apart[i].flow) && (quib__apart_ended >> j & 1)) ended = 1;
    if (ended) {
      QuibText args[2] = {visitor, flow};
      quib__auth_sql(quib__auth_db, a, NULL, "DELETE FROM quib_flows WHERE visitor = ? AND flow = ?", 2, args);
      continue;
    }
    QuibRxBuf plain;
    memset(&plain, 0, sizeof plain);
    quib__apart_state(&plain, quib__apart[i].flow);
    QuibText args[4] = {visitor, flow, quib__apart_seal(a, &plain),
                        quib__auth_num(a, t + QUIB_APART_FLOW_SECONDS)};
    if (plain.p) sodium_memzero(plain.p, plain.len);
    free(plain.p);
    quib__auth_sql(quib__auth_db, a, NULL,
                   "INSERT INTO quib_flows(visitor, flow, state, verified, expires) VALUES(?1, ?2, ?3, 0, ?4)"
                   " ON CONFLICT(visitor, flow) DO UPDATE SET state = ?3, expires = ?4",
                   4, args);
  }
}

/* A flow's verification: a six-digit code for the visitor's flow and an
 * email, of which only a hash is kept; verifying it marks that visitor's
 * flow passed for that email. A code allows QUIB_AUTH_CODE_TRIES guesses,
 * right or wrong; a new code starts them again. */
QUIB_FN QuibText quib__flow_hash(QuibArena *a, QuibText flow, QuibText email, QuibText code) {
  QuibText t = quib_text_concat(a, flow, quib_text("\x1f"));
  t = quib_text_concat(a, t, email);
  t = quib_text_concat(a, t, quib_text("\x1f"));
  return quib__auth_hash(a, quib_text_concat(a, t, code));
}

QUIB_FN QuibText quib_auth_flow_code(QuibArena *a, QuibDb *db, QuibText flow, QuibText email) {
  email = quib__auth_email(a, email);
  int ok;
  QuibText visitor = quib__apart_visitor(a, 1, &ok);
  if (!ok || !email.len) return quib_text("");
  char c[8];
  snprintf(c, sizeof c, "%06u", (unsigned)randombytes_uniform(1000000));
  QuibText code = quib__text_copy(a, c, 6);
  long long t = (long long)time(NULL);
  QuibText args[6] = {visitor, flow, email, quib__flow_hash(a, flow, email, code),
                      quib__auth_num(a, t + QUIB_AUTH_CODE_SECONDS), quib__auth_num(a, t + QUIB_APART_FLOW_SECONDS)};
  if (!quib__auth_sql(db, a, NULL,
                      "INSERT INTO quib_flows(visitor, flow, email, code_hash, code_expires, verified, expires)"
                      " VALUES(?1, ?2, ?3, ?4, ?5, 0, ?6) ON CONFLICT(visitor, flow) DO UPDATE SET"
                      " email = ?3, code_hash = ?4, code_expires = ?5, verified = 0, expires = ?6, tries = 0",
                      6, args))
    return quib_text("");
  return code;
}

QUIB_FN int quib_auth_flow_verify(QuibArena *a, QuibDb *db, QuibText flow, QuibText email, QuibText code) {
  email = quib__auth_email(a, email);
  int ok;
  QuibText visitor = quib__apart_visitor(a, 0, &ok), want;
  ok = ok && email.len;
  QuibText args[5] = {visitor, flow, email, quib__auth_num(a, (long long)time(NULL)),
                      quib__auth_num(a, QUIB_AUTH_CODE_TRIES)};
  /* One statement takes the guess and reads the hash, so guesses sent side
   * by side cannot pass the limit. */
  if (!ok || !quib__auth_sql(db, a, &want,
                             "UPDATE quib_flows SET tries = tries + 1 WHERE visitor = ? AND flow = ? AND email = ?"
                             " AND code_expires > ? AND tries < ? RETURNING code_hash",
                             5, args) ||
      want.len != 64)
    return 0;
  QuibText got = quib__flow_hash(a, flow, email, code);
  if (sodium_memcmp(got.ptr, want.ptr, 64) != 0) return 0;
  return quib__auth_sql(db, a, NULL, "UPDATE quib_flows SET verified = 1 WHERE visitor = ? AND flow = ?", 2, args);
}

/* Has this visitor's flow passed its verification for this email? */
QUIB_FN int quib_auth_flow_verified(QuibArena *a, QuibDb *db, QuibText flow, QuibText email) {
  email = quib__auth_email(a, email);
  int ok;
  QuibText visitor = quib__apart_visitor(a, 0, &ok), v;
  ok = ok && email.len;
  QuibText args[4] = {visitor, flow, email, quib__auth_num(a, (long long)time(NULL))};
  return ok &&
         quib__auth_sql(db, a, &v,
                        "SELECT verified FROM quib_flows WHERE visitor = ? AND flow = ? AND email = ? AND expires > ?",
                        4, args) &&
         v.len == 1 && v.ptr[0] == '1';
}

#else /* flows across requests need IMPORT std/auth */

QUIB_FN QuibText quib__apart_visitor(QuibArena *a, int create, int *ok) {
  (void)a, (void)create;
  *ok = 1;
  return quib_text("");
}
QUIB_FN void quib__apart_load(QuibArena *a) { (void)a; }
QUIB_FN void quib__apart_save(QuibArena *a) { (void)a; }
QUIB_FN int quib_auth_flow_verified(QuibArena *a, QuibDb *db, QuibText f, QuibText e) {
  (void)a, (void)db, (void)f, (void)e;
  return quib__auth_missing();
}
QUIB_FN QuibText quib_auth_flow_code(QuibArena *a, QuibDb *db, QuibText f, QuibText e) {
  (void)a, (void)db, (void)f, (void)e;
  return quib__auth_none();
}
QUIB_FN int quib_auth_flow_verify(QuibArena *a, QuibDb *db, QuibText f, QuibText e, QuibText c) {
  (void)a, (void)db, (void)f, (void)e, (void)c;
  return quib__auth_missing();
}

#endif

/* The server calls these around each request. Only a request that holds
 * the server's run lock (its handler touches shared state) ever sees the
 * cells: it starts from their first values and its visitor's flows when it
 * takes the lock, and leaves its flows saved and every cell back at its
 * first value before it lets go. A request that never takes the lock (a
 * database read, a login, a new account) leaves them alone and runs side by
 * side with the others; it only gets its visitor's cookie. */
QUIB_FN void quib__apart_begin(QuibArena *a, QuibHttpRequest *r) {
  (void)r;
  quib__apart_tok[0] = 0;
  quib__apart_ended = 0;
#ifdef QUIB__AUTH_LIVE
  int ok, flows = 0;
  for (int i = 0; i < quib__napart; i++) flows |= quib__apart[i].flow[0] != 0;
  if (flows && quib__auth_db) (void)quib__apart_visitor(a, 1, &ok);
#else
  (void)a;
#endif
}

/* The request took the run lock: the cells become its own. */
QUIB_FN void quib__apart_held(QuibArena *a, QuibHttpRequest *r) {
  (void)r;
  if (!quib__napart) return;
  quib__apart_reset();
#ifdef QUIB__AUTH_LIVE
  int flows = 0;
  for (int i = 0; i < quib__napart; i++) flows |= quib__apart[i].flow[0] != 0;
  if (flows && quib__auth_db) quib__apart_load(a);
#else
  (void)a;
#endif
}

/* Called while the request still holds the lock when it took it. */
QUIB_FN void quib__apart_end(QuibArena *a, QuibHttpRequest *r) {
  if (quib__napart && r && r->ctx && r->ctx->holds_run) {
#ifdef QUIB__AUTH_LIVE
    if (quib__auth_db) quib__apart_save(a);
#else
    (void)a;
#endif
    quib__apart_reset();
  }
  free(quib__apart_loaded);
  quib__apart_loaded = NULL;
  quib__apart_loaded_len = 0;
  quib__apart_tok[0] = 0;
  quib__apart_ended = 0;
}

QUIB_DATA void (*quib__http_hook_apart_begin)(QuibArena *a, QuibHttpRequest *r) = quib__apart_begin;
QUIB_DATA void (*quib__http_hook_apart_held)(QuibArena *a, QuibHttpRequest *r) = quib__apart_held;
QUIB_DATA void (*quib__http_hook_apart_end)(QuibArena *a, QuibHttpRequest *r) = quib__apart_end;
QUIB_DATA void *(*quib__http_hook_apart_park)(Quib__HttpStore *st) = quib__apart_park;
QUIB_DATA void (*quib__http_hook_apart_unpark)(void *parked) = quib__apart_unpark;

#endif /* QUIB_APART_H */
