/* quib_auth.h — accounts, sessions, CSRF, rate limits, secret rights and the
 * audit of who saw a secret.
 *
 * Accounts live in the program's SQLite database (quib_auth_init makes the
 * tables and registers the database for the server). Passwords are Argon2id
 * hashes (libargon2, in the string form libsodium's crypto_pwhash_str
 * writes, with working memory from a pool); session and CSRF tokens are 32
 * random bytes; the database keeps only a hash of a session token, and
 * tokens are compared in constant time. Nothing here prints a token, a
 * password or a user id.
 *
 * The current user is per thread: the server sets it from the request's
 * verified session before the handler runs and forgets it afterwards.
 * FLOW state and verification codes are per visitor (quib_apart.h).
 * Everything needing the database and libsodium is under QUIB_HAVE_SQLITE
 * and QUIB_HAVE_SODIUM (IMPORT std/auth).
 */
#ifndef QUIB_AUTH_H
#define QUIB_AUTH_H

#include "quib_rt.h"
#include "quib_http.h"
#include "quib_auth_pool.h"

#if defined(QUIB_HAVE_SODIUM) && defined(QUIB_HAVE_SQLITE) && !defined(__wasi__)
#include <argon2.h>
#include <pthread.h>
#include <sodium.h>
#ifdef QUIB_HAVE_ICU
#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>
#endif
#define QUIB__AUTH_LIVE 1
#endif

#if defined(__wasi__)
#define QUIB__TLS
#else
#define QUIB__TLS __thread
#endif

#define QUIB_AUTH_COOKIE "quib_session"
#define QUIB_AUTH_SESSION_SECONDS (14 * 86400) /* a session lasts two weeks */
#define QUIB_AUTH_CODE_SECONDS (15 * 60)       /* a flow's verification code */
#define QUIB_AUTH_CODE_TRIES 5                  /* guesses one code allows: six digits are few */
#define QUIB_AUTH_MAX_LIMITS 16                 /* LIMIT names per program */
#define QUIB_AUTH_MAX_ID 40                     /* bytes of a user id */

/* The user of this thread's request (or of the program, after assume). A
 * request's session is read on the first ask for its user, so a handler
 * that never asks costs no database look-up. */
static QUIB__TLS char quib__auth_uid[QUIB_AUTH_MAX_ID + 1];
static QUIB__TLS size_t quib__auth_uid_len;
static QUIB__TLS QuibHttpRequest *quib__auth_req __attribute__((unused));
static QUIB__TLS QuibArena *quib__auth_arena __attribute__((unused));
static QUIB__TLS int quib__auth_unread; /* the request's session is not read yet */
QUIB_FN void quib__auth_read_session(void);

QUIB_FN QuibText quib_auth_current_user(void) {
  if (quib__auth_unread) quib__auth_read_session();
  return quib_text_n(quib__auth_uid, quib__auth_uid_len);
}

QUIB_FN int quib_auth_assume(QuibText user_id) {
  if (user_id.len > QUIB_AUTH_MAX_ID) return 0;
  quib__auth_unread = 0;
  if (user_id.len) memcpy(quib__auth_uid, user_id.ptr, user_id.len);
  quib__auth_uid_len = user_id.len;
  quib__auth_uid[user_id.len] = 0;
  return 1;
}

/* A LIMIT: its name, its count per window, and whether it counts per
 * client address too. Written at start-up by LIMIT statements. */
typedef struct {
  char name[48];
  int count, window, per_ip;
} Quib__Limit;
static Quib__Limit quib__limits[QUIB_AUTH_MAX_LIMITS];
static int quib__nlimits;

QUIB_FN void quib_auth_configure_limit(QuibText name, int count, int window_seconds, int per_ip) {
  if (name.len >= sizeof quib__limits[0].name || count < 1 || window_seconds < 1) return;
  int i = 0;
  while (i < quib__nlimits && !(strlen(quib__limits[i].name) == name.len &&
                                memcmp(quib__limits[i].name, name.ptr, name.len) == 0))
    i++;
  if (i == quib__nlimits) {
    if (i == QUIB_AUTH_MAX_LIMITS) return;
    quib__nlimits++;
  }
  memcpy(quib__limits[i].name, name.ptr, name.len);
  quib__limits[i].name[name.len] = 0;
  quib__limits[i].count = count;
  quib__limits[i].window = window_seconds;
  quib__limits[i].per_ip = per_ip;
}

QUIB_FN QuibText quib_auth_reveal_last(QuibArena *a, QuibText secret, int n) {
  if (n < 0) n = 0;
  size_t keep = (size_t)n < secret.len ? (size_t)n : secret.len;
  size_t hide = secret.len - keep;
  char *p = (char *)quib_arena_alloc(a, secret.len + 1, 1);
  memset(p, '*', hide);
  memcpy(p + hide, secret.ptr + hide, keep);
  p[secret.len] = 0;
  return quib_text_n(p, secret.len);
}

#ifdef QUIB__AUTH_LIVE

static QuibDb *quib__auth_db; /* registered by quib_auth_init */
QUIB_FN QuibDb *quib__auth_shared_db(void) { return quib__auth_db; }

/* One statement with text parameters; the first column of the first row
 * into *out (arena a) when out is given. 1 on success. The statement stays
 * prepared on the connection, and a write takes its file's turn with the
 * other writers of the process (quib_db.h). *failed (when given) tells a
 * statement that could not run from one that found no row. */
QUIB_FN int quib__auth_sql_ran(QuibDb *db, QuibArena *a, QuibText *out, const char *sql, int n, const QuibText *args,
                               int *failed) {
  if (failed) *failed = 1;
  if (!db || !db->db) return 0;
  size_t sql_len = strlen(sql);
  quib__db_lock(db);
  sqlite3_stmt *st = quib__db_stmt_find(db, sql, sql_len);
  if (!st) {
    if (sqlite3_prepare_v3(db->db, sql, (int)sql_len, SQLITE_PREPARE_PERSISTENT, &st, NULL) != SQLITE_OK) {
      quib__db_unlock(db);
      return 0;
    }
    quib__db_stmt_keep(db, sql, sql_len, st);
  }
  for (int i = 0; i < n; i++) sqlite3_bind_text(st, i + 1, args[i].ptr ? args[i].ptr : "", (int)args[i].len, SQLITE_TRANSIENT);
  quib__db_gate_enter(db, st);
  int rc = sqlite3_step(st), ok = rc == SQLITE_ROW || rc == SQLITE_DONE;
  if (failed) *failed = !ok;
  if (out) {
    *out = quib_text("");
    if (rc == SQLITE_ROW && a) {
      const unsigned char *t = sqlite3_column_text(st, 0);
      int len = sqlite3_column_bytes(st, 0);
      if (t) *out = quib__text_copy(a, (const char *)t, (size_t)len);
    }
    if (rc != SQLITE_ROW) ok = 0;
  }
  sqlite3_reset(st);
  quib__db_gate_leave(db, 0);
  quib__db_unlock(db);
  return ok;
}

QUIB_FN int quib__auth_sql(QuibDb *db, QuibArena *a, QuibText *out, const char *sql, int n, const QuibText *args) {
  return quib__auth_sql_ran(db, a, out, sql, n, args, NULL);
}

QUIB_FN QuibText quib__auth_num(QuibArena *a, long long v) {
  char b[32];
  int k = snprintf(b, sizeof b, "%lld", v);
  return quib__text_copy(a, b, (size_t)(k < 0 ? 0 : k));
}

/* Hex of the BLAKE2b hash of t: what the database keeps of a token. */
QUIB_FN QuibText quib__auth_hash(QuibArena *a, QuibText t) {
  unsigned char h[32];
  crypto_generichash(h, sizeof h, (const unsigned char *)t.ptr, t.len, NULL, 0);
  char *hex = (char *)quib_arena_alloc(a, 65, 1);
  sodium_bin2hex(hex, 65, h, sizeof h);
  return quib_text_n(hex, 64);
}

QUIB_FN QuibText quib__auth_token(QuibArena *a) {
  unsigned char b[32];
  randombytes_buf(b, sizeof b);
  char *hex = (char *)quib_arena_alloc(a, 65, 1);
  sodium_bin2hex(hex, 65, b, sizeof b);
  return quib_text_n(hex, 64);
}

QUIB_FN const char *quib__auth_dummy_hash(void);

/* Accounts are kept in SQLite (statements, locks and the hash of every
 * session are SQLite's here): a postgres:// DATABASE cannot hold them. */
QUIB_FN const char *quib__auth_pg_why(void) {
  return quib__words("accounts are kept in a SQLite file, not on PostgreSQL — open one for them (openDatabase WITH "
                     "\"accounts.db\") and give that to authInit, createAccount and login; the program's own tables "
                     "may stay on PostgreSQL",
                     "accounts are kept in a SQLite file, not on PostgreSQL — open one for them "
                     "(`openDatabase(\"accounts.db\")`) and give that to `authInit`, `createAccount` and `login`; the "
                     "program's own tables may stay on PostgreSQL");
}

QUIB_FN int quib_auth_init(QuibDb *db) {
  if (db && db->pg) {
    quib__log_line("authInit: ", quib__auth_pg_why());
    return 0;
  }
  if (!db || !db->db || sodium_init() < 0) return 0;
  static const char *ddl =
      "CREATE TABLE IF NOT EXISTS quib_users(id INTEGER PRIMARY KEY AUTOINCREMENT, email TEXT UNIQUE NOT NULL,"
      " pass TEXT NOT NULL, created INTEGER);"
      "CREATE TABLE IF NOT EXISTS quib_sessions(token_hash TEXT PRIMARY KEY, user_id TEXT, csrf TEXT,"
      " expires INTEGER);"
      "CREATE TABLE IF NOT EXISTS quib_limits(name TEXT, key TEXT, start_ms INTEGER, used INTEGER,"
      " PRIMARY KEY(name, key));"
      "CREATE TABLE IF NOT EXISTS quib_flows(visitor TEXT, flow TEXT, state TEXT, email TEXT, code_hash TEXT,"
      " code_expires INTEGER, verified INTEGER, expires INTEGER, tries INTEGER DEFAULT 0,"
      " PRIMARY KEY(visitor, flow));"
      "CREATE TABLE IF NOT EXISTS quib_secret_rights(field TEXT, user_id TEXT, PRIMARY KEY(field, user_id));"
      "CREATE TABLE IF NOT EXISTS quib_saw(id INTEGER PRIMARY KEY AUTOINCREMENT, at INTEGER, user_id TEXT,"
      " field TEXT, hash TEXT);";
  if (sqlite3_exec(db->db, ddl, NULL, NULL, NULL) != SQLITE_OK) return 0;
  /* A database made before codes counted their guesses: the column is added
   * once; where it exists already this fails, and that is fine. */
  sqlite3_exec(db->db, "ALTER TABLE quib_flows ADD COLUMN tries INTEGER DEFAULT 0", NULL, NULL, NULL);
  quib__auth_db = db;
  /* One hash now: a login flood that comes before any login finds its
   * time measured for the stand-ins of unknown emails. */
  (void)quib__auth_dummy_hash();
  return 1;
}

/* A stored hash: "$argon2id$v=19$m=<KiB>,t=<passes>,p=<lanes>$<salt>$<hash>",
 * salt and hash in base64 without padding, as libsodium writes it. */
typedef struct {
  uint32_t m, t, p;
  uint8_t salt[64], hash[64];
  size_t nsalt, nhash;
} Quib__AuthStored;

QUIB_FN int quib__auth_write_stored(char *out, size_t cap, const Quib__AuthStored *st) {
  int n = snprintf(out, cap, "$argon2id$v=19$m=%u,t=%u,p=%u$", (unsigned)st->m, (unsigned)st->t, (unsigned)st->p);
  size_t at = (size_t)n;
  const int v = sodium_base64_VARIANT_ORIGINAL_NO_PADDING;
  if (n < 0 || at + sodium_base64_ENCODED_LEN(st->nsalt, v) + sodium_base64_ENCODED_LEN(st->nhash, v) > cap) return 0;
  sodium_bin2base64(out + at, cap - at, st->salt, st->nsalt, v);
  at += strlen(out + at);
  out[at++] = '$';
  sodium_bin2base64(out + at, cap - at, st->hash, st->nhash, v);
  return 1;
}

/* prefix, then a decimal number without a leading zero that fits 32 bits */
QUIB_FN int quib__auth_read_u32(const char **s, const char *prefix, uint32_t *v) {
  size_t k = strlen(prefix);
  const char *d = *s + k;
  if (strncmp(*s, prefix, k) != 0 || *d < '0' || *d > '9' || (*d == '0' && d[1] >= '0' && d[1] <= '9')) return 0;
  uint64_t n = 0;
  for (; *d >= '0' && *d <= '9'; d++)
    if ((n = n * 10 + (uint64_t)(*d - '0')) > UINT32_MAX) return 0;
  *v = (uint32_t)n;
  *s = d;
  return 1;
}

/* base64 up to `stop` (or the end), all of it. Its digits are checked
 * here first: libsodium's decoder takes some bytes above 127 for digits. */
QUIB_FN int quib__auth_read_b64(const char **s, char stop, uint8_t *bin, size_t cap, size_t *len) {
  const char *e = stop ? strchr(*s, stop) : *s + strlen(*s);
  const char *end = NULL;
  for (const char *c = *s; e && c < e; c++)
    if (!((*c >= 'A' && *c <= 'Z') || (*c >= 'a' && *c <= 'z') || (*c >= '0' && *c <= '9') || *c == '+' || *c == '/'))
      return 0;
  if (!e || sodium_base642bin(bin, cap, *s, (size_t)(e - *s), NULL, len, &end,
                              sodium_base64_VARIANT_ORIGINAL_NO_PADDING) != 0 || end != e)
    return 0;
  *s = e;
  return 1;
}

/* Strict, so that what it accepts writes back byte for byte; any other
 * string (another algorithm, a size out of range) is left to libsodium. */
QUIB_FN int quib__auth_read_stored(const char *s, Quib__AuthStored *st) {
  uint32_t version;
  if (!quib__auth_read_u32(&s, "$argon2id$v=", &version) || version != ARGON2_VERSION_13 ||
      !quib__auth_read_u32(&s, "$m=", &st->m) || !quib__auth_read_u32(&s, ",t=", &st->t) ||
      !quib__auth_read_u32(&s, ",p=", &st->p) || *s++ != '$' ||
      !quib__auth_read_b64(&s, '$', st->salt, sizeof st->salt, &st->nsalt) || *s++ != '$' ||
      !quib__auth_read_b64(&s, 0, st->hash, sizeof st->hash, &st->nhash))
    return 0;
  return st->t >= 1 && st->p >= 1 && st->p <= 255 && st->m >= 8 * st->p && st->nsalt >= 8 && st->nhash >= 16;
}

QUIB_FN int quib__auth_pwhash(char out[crypto_pwhash_STRBYTES], QuibText pw) {
  Quib__AuthStored st = {(uint32_t)(QUIB__AUTH_MEMLIMIT / 1024), (uint32_t)QUIB__AUTH_OPSLIMIT, 1, {0}, {0},
                         QUIB__AUTH_SALT, QUIB__AUTH_HASH};
  randombytes_buf(st.salt, st.nsalt);
  int ok = quib__auth_argon2(st.hash, st.nhash, pw, st.salt, st.nsalt, st.t, st.m, st.p) &&
           quib__auth_write_stored(out, crypto_pwhash_STRBYTES, &st);
  sodium_memzero(st.hash, sizeof st.hash);
  return ok;
}

/* 1 when pw is the password of the stored hash, compared in constant time. */
QUIB_FN int quib__auth_pwverify(const char *stored, QuibText pw) {
  Quib__AuthStored st;
  if (!quib__auth_read_stored(stored, &st))
    return crypto_pwhash_str_verify(stored, pw.ptr ? pw.ptr : "", pw.len) == 0;
  uint8_t h[sizeof st.hash];
  int ok = quib__auth_argon2(h, st.nhash, pw, st.salt, st.nsalt, st.t, st.m, st.p) &&
           sodium_memcmp(h, st.hash, st.nhash) == 0;
  sodium_memzero(h, sizeof h);
  return ok;
}

/* Argon2id takes a good part of a second on purpose and touches nothing
 * shared: a request holding the server lets go of it meanwhile. */
QUIB_FN int quib__auth_hash_unheld(char out[crypto_pwhash_STRBYTES], QuibText pw) {
  Quib__HttpUnheld u = quib__http_unhold(quib__auth_req);
  int ok = quib__auth_pwhash(out, pw);
  quib__http_rehold(u);
  return ok;
}

/* The hash a login with an unknown email is checked against while too few
 * hashes were measured for a stand-in (quib_auth_pool.h), so that such a
 * login takes what a wrong password takes and its time does not tell
 * whether the email has an account. Made once, at the cost new hashes get,
 * of a random password nobody knows. */
QUIB_FN const char *quib__auth_dummy_hash(void) {
  static char hash[crypto_pwhash_STRBYTES];
  static int state; /* 0 none, 1 being made, 2 made */
  for (;;) {
    int st = __atomic_load_n(&state, __ATOMIC_ACQUIRE), none = 0;
    if (st == 2) return hash;
    if (st == 1) {
      struct timespec ms = {0, 1000000};
      nanosleep(&ms, NULL);
      continue;
    }
    if (!__atomic_compare_exchange_n(&state, &none, 1, 0, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) continue;
    char h[crypto_pwhash_STRBYTES];
    QuibArena scratch;
    quib_arena_init(&scratch, 128);
    int made = quib__auth_pwhash(h, quib__auth_token(&scratch));
    quib_arena_free(&scratch);
    if (made) memcpy(hash, h, sizeof hash);
    /* refused by a full pool: a later login makes it; this one is 503 */
    __atomic_store_n(&state, made ? 2 : 0, __ATOMIC_RELEASE);
    if (!made) return "";
  }
}

#ifdef QUIB_HAVE_ICU
/* May code point c stand in an address? Not white space, a control, a
 * format character (zero-width, bidirectional controls) or any other code
 * point that shows nothing. */
QUIB_FN int quib__auth_email_char_ok(UChar32 c) {
  int8_t kind = u_charType(c);
  return !u_isUWhiteSpace(c) && kind != U_CONTROL_CHAR && kind != U_FORMAT_CHAR &&
         !u_hasBinaryProperty(c, UCHAR_DEFAULT_IGNORABLE_CODE_POINT);
}

/* quib__auth_email for an address with bytes beyond ASCII, in UTF-16 for
 * ICU: Unicode white space trimmed, every code point checked, the domain
 * lowered, then the whole address NFC. */
QUIB_FN QuibText quib__auth_email_unicode(QuibArena *a, QuibText t) {
  UChar u[256], lower[512], nfc[512];
  int32_t n = 0, ln = 0, b = 0, e;
  UErrorCode err = U_ZERO_ERROR;
  u_strFromUTF8(u, 256, &n, t.ptr, (int32_t)t.len, &err);
  if (U_FAILURE(err) || n >= 256) return quib_text("");
  e = n;
  UChar32 c;
  for (int32_t i = 0; i < n;) { /* white space before */
    U16_NEXT(u, i, n, c);
    if (!u_isUWhiteSpace(c)) break;
    b = i;
  }
  while (e > b) { /* and after */
    int32_t i = e;
    U16_PREV(u, b, i, c);
    if (!u_isUWhiteSpace(c)) break;
    e = i;
  }
  int32_t dom = -1;
  for (int32_t i = b; i < e;) {
    int32_t here = i;
    U16_NEXT(u, i, e, c);
    if (!quib__auth_email_char_ok(c)) return quib_text("");
    if (c == '@') dom = here + 1;
  }
  if (dom <= b + 1 || dom >= e) return quib_text("");
  memcpy(lower, u + b, (size_t)(dom - b) * sizeof *u);
  ln = (dom - b) + u_strToLower(lower + (dom - b), 512 - (dom - b), u + dom, e - dom, "", &err);
  const UNormalizer2 *norm = unorm2_getNFCInstance(&err);
  int32_t nn = U_SUCCESS(err) ? unorm2_normalize(norm, lower, ln, nfc, 512, &err) : 0;
  char *out = (char *)quib_arena_alloc(a, 1024, 1);
  int32_t on = 0;
  if (U_SUCCESS(err)) u_strToUTF8(out, 1024, &on, nfc, nn, &err);
  if (U_FAILURE(err) || on > 254) return quib_text("");
  out[on] = 0;
  return quib_text_n(out, (size_t)on);
}
#else
/* Without ICU nothing beyond ASCII can be checked: no such address. */
QUIB_FN QuibText quib__auth_email_unicode(QuibArena *a, QuibText t) {
  (void)a, (void)t;
  return quib_text("");
}
#endif

/* An email as accounts know it: without the white space around it (any
 * Unicode white space, NBSP and U+3000 too), its domain in lower case
 * (domains are compared without case; the local part is kept as written,
 * since a mailbox may tell case apart), in Unicode NFC (one address typed
 * with a precomposed or a combining accent is one account). Empty when it
 * is no address: white space, a control character or an invisible one
 * (zero-width, bidirectional controls, other default-ignorable code points)
 * inside, which would make an account that looks like another; nothing
 * before or after its last "@"; UTF-8 that does not decode; more than 254
 * bytes. Letters of other scripts that look like Latin ones are kept as
 * they are: such an address is another account. */
QUIB_FN int quib__auth_ascii_space(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r'); /* Unicode's White_Space in ASCII: VT and FF too */
}
QUIB_FN QuibText quib__auth_email(QuibArena *a, QuibText raw) {
  QuibText t = raw;
  while (t.len && quib__auth_ascii_space(t.ptr[0])) t.ptr++, t.len--;
  while (t.len && quib__auth_ascii_space(t.ptr[t.len - 1])) t.len--;
  const char *at = NULL;
  int ascii = 1;
  for (size_t i = 0; i < t.len && ascii; i++) {
    unsigned char c = (unsigned char)t.ptr[i];
    if (c <= ' ' || c == 0x7f) return quib_text("");
    if (c == '@') at = t.ptr + i;
    ascii = c < 0x80;
  }
  if (!ascii) return quib__auth_email_unicode(a, t);
  if (!at || at == t.ptr || at == t.ptr + t.len - 1 || t.len > 254) return quib_text("");
  size_t local = (size_t)(at - t.ptr);
  char *out = (char *)quib_arena_alloc(a, t.len + 1, 1);
  for (size_t i = 0; i < t.len; i++) {
    char c = t.ptr[i];
    out[i] = i > local && c >= 'A' && c <= 'Z' ? (char)(c + 32) : c;
  }
  out[t.len] = 0;
  return quib_text_n(out, t.len);
}

/* Has db no account tables (authInit never ran on it)? Then `who` (when
 * given) says on standard error which set-up step is missing. */
QUIB_FN int quib__auth_tables_missing(QuibDb *db, QuibArena *a, const char *who) {
  QuibText t;
  if (!db || quib__auth_sql(db, a, &t, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'quib_users'", 0,
                            NULL))
    return 0;
  if (who && db->pg) {
    char prefix[40];
    snprintf(prefix, sizeof prefix, "%s: ", who);
    quib__log_line(prefix, quib__auth_pg_why());
  } else if (who) {
    char prefix[40], line[120];
    snprintf(prefix, sizeof prefix, "%s: ", who);
    const char *quote = quib__words("", "`");
    snprintf(line, sizeof line, "the database has no account tables — call %sauthInit(db)%s once before %s%s%s", quote,
             quote, quote, who, quote);
    quib__log_line(prefix, line);
  }
  return 1;
}

/* A refused sign-up answers empty text and says why on standard error. The
 * line names the reason only: never the password or its hash, and not the
 * email either (a server's log would collect its visitors' addresses). */
QUIB_FN QuibText quib__auth_refuse(const char *why) {
  quib__log_line("createAccount: ", why);
  return quib_text("");
}

QUIB_FN QuibText quib_auth_create_account(QuibArena *a, QuibDb *db, QuibText email, QuibText password) {
  if (!db) return quib__auth_refuse("no database");
  if (db->pg) return quib__auth_refuse(quib__auth_pg_why());
  email = quib__auth_email(a, email);
  if (!email.len) return quib__auth_refuse("the email is not a valid address");
  if (password.len < 8) return quib__auth_refuse("the password is shorter than 8 characters");
  if (password.len > 1024) return quib__auth_refuse("the password is longer than 1024 characters");
  char h[crypto_pwhash_STRBYTES];
  if (!quib__auth_hash_unheld(h, password)) return quib__auth_refuse("the password could not be hashed");
  QuibText args[3] = {email, quib_text(h), quib__auth_num(a, (long long)time(NULL))};
  if (!quib__auth_sql(db, a, NULL, "INSERT INTO quib_users(email, pass, created) VALUES(?, ?, ?)", 3, args)) {
    QuibText taken;
    if (quib__auth_sql(db, a, &taken, "SELECT 1 FROM quib_users WHERE email = ?", 1, args))
      return quib__auth_refuse("an account with this email exists already");
    /* The usual cause: the program never made the account tables. */
    return quib__auth_refuse(
        quib__auth_tables_missing(db, a, NULL)
            ? quib__words("the database has no account tables — call authInit(db) once before createAccount",
                          "the database has no account tables — call `authInit(db)` once before `createAccount`")
            : "the account could not be stored (database error)");
  }
  QuibText id;
  quib__auth_sql(db, a, &id, "SELECT id FROM quib_users WHERE email = ?", 1, args);
  return id;
}

QUIB_FN void quib__auth_set_user(QuibHttpRequest *r, QuibText uid) {
  quib_auth_assume(uid);
  if (r) r->user_id = quib_auth_current_user();
}

/* The user of the request's session cookie, after checking the session. */
QUIB_FN QuibText quib__auth_session_user(QuibArena *a, QuibDb *db, QuibHttpRequest *r, QuibText *csrf) {
  QuibText tok = quib_http_cookie(a, r, quib_text(QUIB_AUTH_COOKIE));
  if (csrf) *csrf = quib_text("");
  if (tok.len != 64) return quib_text("");
  QuibText args[2] = {quib__auth_hash(a, tok), quib__auth_num(a, (long long)time(NULL))};
  QuibText uid;
  if (!quib__auth_sql(db, a, &uid, "SELECT user_id FROM quib_sessions WHERE token_hash = ? AND expires > ?", 2,
                      args))
    return quib_text("");
  if (csrf)
    quib__auth_sql(db, a, csrf, "SELECT csrf FROM quib_sessions WHERE token_hash = ? AND expires > ?", 2, args);
  return uid;
}

QUIB_FN void quib__auth_begin_request(QuibArena *a, QuibHttpRequest *r) {
  quib__auth_req = r;
  quib__auth_arena = a;
  quib__auth_set_user(r, quib_text(""));
  quib__auth_unread = quib__auth_db != NULL;
}
QUIB_FN void quib__auth_read_session(void) {
  quib__auth_unread = 0;
  QuibHttpRequest *r = quib__auth_req;
  quib__auth_set_user(r, quib__auth_db && r && quib__auth_arena
                             ? quib__auth_session_user(quib__auth_arena, quib__auth_db, r, NULL)
                             : quib_text(""));
}
QUIB_FN void quib__auth_end_request(void) {
  quib__auth_req = NULL;
  quib__auth_arena = NULL;
  quib_auth_assume(quib_text(""));
}

QUIB_FN int quib_auth_require(QuibArena *a, QuibDb *db, QuibHttpRequest *r) {
  QuibText uid = quib__auth_session_user(a, db, r, NULL);
  quib__auth_set_user(r, uid);
  return uid.len > 0;
}

/* The CSRF token of the request's session, for a form or a header. */
QUIB_FN QuibText quib_auth_csrf(QuibArena *a, QuibDb *db, QuibHttpRequest *r) {
  QuibText csrf;
  quib__auth_session_user(a, db, r, &csrf);
  return csrf;
}

/* A state-changing request must echo its session's CSRF token in the
 * X-CSRF-Token header or a "csrf" form field. */
QUIB_FN int quib_auth_check_csrf(QuibArena *a, QuibDb *db, QuibHttpRequest *r) {
  QuibText want;
  if (!quib__auth_session_user(a, db, r, &want).len || want.len != 64) return 0;
  QuibText got = quib_http_header(a, r, quib_text("X-CSRF-Token"));
  if (got.len != 64) got = quib__map_get_in(a, quib_http_form_map(a, r), quib_text("csrf"));
  return got.len == 64 && sodium_memcmp(got.ptr, want.ptr, 64) == 0;
}

/* Counting against LIMITs: the key of one client under limit l. */
QUIB_FN QuibText quib__limit_key(QuibArena *a, const Quib__Limit *l, QuibText key) {
  if (!l->per_ip || !quib__auth_req) return key;
  QuibText k = quib_text_concat(a, key, quib_text("|"));
  return quib_text_concat(a, k, quib_http_client_ip(a, quib__auth_req));
}

QUIB_FN const Quib__Limit *quib__limit_named(QuibText name) {
  for (int i = 0; i < quib__nlimits; i++)
    if (strlen(quib__limits[i].name) == name.len && memcmp(quib__limits[i].name, name.ptr, name.len) == 0)
      return &quib__limits[i];
  return NULL;
}

QUIB_FN long long quib__now_ms(void) {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

/* Attempts left for key under l. A window opens at the first attempt
 * counted and lasts the limit's length; then counting starts afresh. */
QUIB_FN long long quib__limit_left(QuibArena *a, QuibDb *db, const Quib__Limit *l, QuibText key) {
  long long now = quib__now_ms();
  QuibText args[3] = {quib_text(l->name), quib__limit_key(a, l, key), quib__auth_num(a, now - l->window * 1000LL)};
  QuibText used;
  if (!quib__auth_sql(db, a, &used, "SELECT used FROM quib_limits WHERE name = ? AND key = ? AND start_ms > ?", 3,
                      args))
    return l->count;
  long long u = 0;
  int ok = 0;
  u = quib_text_to_int(used, &ok);
  return u >= l->count ? 0 : l->count - u;
}

QUIB_FN void quib__limit_use(QuibArena *a, QuibDb *db, const Quib__Limit *l, QuibText key) {
  long long now = quib__now_ms();
  QuibText args[4] = {quib_text(l->name), quib__limit_key(a, l, key), quib__auth_num(a, now),
                      quib__auth_num(a, now - l->window * 1000LL)};
  quib__auth_sql(db, a, NULL,
                 "INSERT INTO quib_limits(name, key, start_ms, used) VALUES(?1, ?2, ?3, 1)"
                 " ON CONFLICT(name, key) DO UPDATE SET"
                 " used = CASE WHEN start_ms > ?4 THEN used + 1 ELSE 1 END,"
                 " start_ms = CASE WHEN start_ms > ?4 THEN start_ms ELSE ?3 END",
                 4, args);
}

/* While there are LIMITs, logins for one email take turns (from looking at
 * its LIMITs to counting a failure), so logins sent side by side cannot try
 * more passwords than the LIMITs allow; logins for other emails go on
 * meanwhile. The emails share QUIB__AUTH_TURNS locks by their keyed hash,
 * so nobody can pick emails that share someone else's lock. */
#define QUIB__AUTH_TURNS 256
static pthread_mutex_t quib__auth_turns[QUIB__AUTH_TURNS] = {[0 ... QUIB__AUTH_TURNS - 1] = PTHREAD_MUTEX_INITIALIZER};

QUIB_FN pthread_mutex_t *quib__auth_turn(QuibText email) {
  return &quib__auth_turns[quib__auth_email_hash(email) % QUIB__AUTH_TURNS];
}

QUIB_FN QuibText quib_auth_attempts_left(QuibArena *a, QuibDb *db, QuibText name, QuibText key) {
  const Quib__Limit *l = quib__limit_named(name);
  return l ? quib__auth_num(a, quib__limit_left(a, db, l, key)) : quib_text("");
}

/* A login: refused while any LIMIT has no attempt left for this email; a
 * failed one uses up one attempt of every LIMIT. On success the request
 * (if any) gets a session cookie and the user becomes current. An unknown
 * email has a stand-in for its check (or, until hashes were measured, the
 * dummy hash): it takes as long as a wrong password, holding no place in
 * the hash pool. */
QUIB_FN QuibText quib__auth_login_turn(QuibArena *a, QuibDb *db, QuibText email, QuibText password) {
  for (int i = 0; i < quib__nlimits; i++)
    if (quib__limit_left(a, db, &quib__limits[i], email) <= 0) return quib_text("");
  QuibText args[1] = {email};
  QuibText stored, uid;
  int failed = 0;
  int found = quib__auth_sql_ran(db, a, &stored, "SELECT pass FROM quib_users WHERE email = ?", 1, args, &failed);
  /* A look-up that ran and found nobody had the tables to look in: only a
   * failed one asks (a second read of the file a login). */
  if (!found && failed && quib__auth_tables_missing(db, a, "login")) return quib_text("");
  int ok = found && quib__auth_pwverify(quib__cstr(a, stored), password);
  if (!found && quib__auth_stand_in() < 0) {
    const char *h = quib__auth_dummy_hash();
    if (h[0]) (void)quib__auth_pwverify(h, password);
  }
  if (quib__http_overloaded) return quib_text(""); /* never checked: counts against nothing */
  if (!ok) {
    for (int i = 0; i < quib__nlimits; i++) quib__limit_use(a, db, &quib__limits[i], email);
    return quib_text("");
  }
  quib__auth_sql(db, a, &uid, "SELECT id FROM quib_users WHERE email = ?", 1, args);
  QuibText tok = quib__auth_token(a);
  QuibText sargs[4] = {quib__auth_hash(a, tok), uid, quib__auth_token(a),
                       quib__auth_num(a, (long long)time(NULL) + QUIB_AUTH_SESSION_SECONDS)};
  if (!quib__auth_sql(db, a, NULL, "INSERT INTO quib_sessions(token_hash, user_id, csrf, expires) VALUES(?,?,?,?)",
                      4, sargs))
    return quib_text("");
  if (quib__auth_req) quib_http_set_cookie(a, quib__auth_req, quib_text(QUIB_AUTH_COOKIE), tok);
  quib__auth_set_user(quib__auth_req, uid);
  return uid;
}

/* The whole login runs without the server (a request holding it lets go):
 * the password check takes a good part of a second on purpose, and a login
 * touches only the accounts database, the request and this thread's user.
 * It first takes the share of its email from its client's address
 * (quib_auth_pool.h): a login beyond it is answered 503 at once and counts
 * against no LIMIT. */
QUIB_FN QuibText quib_auth_login(QuibArena *a, QuibDb *db, QuibText email, QuibText password) {
  /* no address at all finds no account, at the cost of a wrong password */
  email = quib__auth_email(a, email);
  Quib__HttpUnheld u = quib__http_unhold(quib__auth_req);
  QuibText from = quib__auth_req ? quib_http_client_ip(a, quib__auth_req) : quib_text("");
  Quib__AuthFlight *share = quib__auth_share_take(email, from);
  /* without a LIMIT there is nothing to count: no turns either */
  pthread_mutex_t *turn = share && quib__nlimits ? quib__auth_turn(email) : NULL;
  /* Waiting for the turn is waiting for the database (the login ahead may
   * wait for a lock someone else holds): it counts in the request's bound. */
  struct timespec until = quib__db_wait_deadline();
  QuibText uid = quib_text("");
  if (turn && pthread_mutex_timedlock(turn, &until) != 0) {
    quib__db_gave_up = quib__db_owner != NULL;
    turn = NULL;
  } else if (share) {
    uid = quib__auth_login_turn(a, db, email, password);
  }
  if (turn) pthread_mutex_unlock(turn);
  if (share) quib__auth_share_give(share);
  quib__http_rehold(u);
  return uid;
}

QUIB_FN int quib_auth_logout(QuibArena *a, QuibDb *db, QuibHttpRequest *r) {
  QuibText tok = quib_http_cookie(a, r, quib_text(QUIB_AUTH_COOKIE));
  if (tok.len == 64) {
    QuibText args[1] = {quib__auth_hash(a, tok)};
    quib__auth_sql(db, a, NULL, "DELETE FROM quib_sessions WHERE token_hash = ?", 1, args);
  }
  quib_http_set_cookie(a, r, quib_text(QUIB_AUTH_COOKIE), quib_text(""));
  quib__auth_set_user(r, quib_text(""));
  return 1;
}

/* REVOKE ACCESS: the current session ends and nobody is signed in. */
QUIB_FN void quib_auth_revoke(void) {
  if (quib__auth_db && quib__auth_req) {
    QuibArena a;
    quib_arena_init(&a, 1024);
    quib_auth_logout(&a, quib__auth_db, quib__auth_req);
    quib_arena_free(&a);
  }
  quib__auth_set_user(quib__auth_req, quib_text(""));
}

/* Rights over secrets: who may reveal a secret and read its audit. */
QUIB_FN int quib_auth_grant(QuibArena *a, QuibDb *db, QuibText field, QuibText user_id) {
  QuibText args[2] = {field, user_id};
  return user_id.len && quib__auth_sql(db, a, NULL, "INSERT OR IGNORE INTO quib_secret_rights VALUES(?, ?)", 2, args);
}

QUIB_FN int quib_auth_may_see(QuibArena *a, QuibText field) {
  QuibText uid = quib_auth_current_user(), args[2] = {field, uid}, v;
  return uid.len && quib__auth_sql(quib__auth_db, a, &v,
                                   "SELECT 1 FROM quib_secret_rights WHERE field = ? AND user_id = ?", 2, args);
}

/* The audit log is a hash chain: each entry's hash covers the previous
 * one's, so quib_auth_saw_verify finds an entry edited or removed. */
QUIB_FN void quib_auth_mark_saw(QuibArena *a, QuibText name) {
  QuibDb *db = quib__auth_db;
  if (!db || quib__inert) return;
  QuibArena own;
  int mine = !a;
  if (mine) quib_arena_init(&own, 1024), a = &own;
  QuibText prev, at = quib__auth_num(a, (long long)time(NULL)), uid = quib_auth_current_user();
  quib__auth_sql(db, a, &prev, "SELECT hash FROM quib_saw ORDER BY id DESC LIMIT 1", 0, NULL);
  QuibText t = quib_text_concat(a, prev, quib_text("|"));
  t = quib_text_concat(a, quib_text_concat(a, t, at), quib_text("|"));
  t = quib_text_concat(a, quib_text_concat(a, t, uid), quib_text("|"));
  t = quib_text_concat(a, t, name);
  QuibText args[4] = {at, uid, name, quib__auth_hash(a, t)};
  quib__auth_sql(db, a, NULL, "INSERT INTO quib_saw(at, user_id, field, hash) VALUES(?, ?, ?, ?)", 4, args);
  if (mine) quib_arena_free(&own);
}

QUIB_FN int quib_auth_saw_verify(void) {
  QuibDb *db = quib__auth_db;
  if (!db || !db->db) return 1;
  sqlite3_stmt *st = NULL;
  if (sqlite3_prepare_v2(db->db, "SELECT at, user_id, field, hash FROM quib_saw ORDER BY id", -1, &st, NULL) !=
      SQLITE_OK)
    return 0;
  QuibArena a;
  quib_arena_init(&a, 4096);
  QuibText prev = quib_text("");
  int ok = 1;
  while (ok && sqlite3_step(st) == SQLITE_ROW) {
    QuibText col[4];
    for (int i = 0; i < 4; i++)
      col[i] = quib__text_copy(&a, (const char *)(sqlite3_column_text(st, i) ? sqlite3_column_text(st, i)
                                                                             : (const unsigned char *)""),
                               (size_t)sqlite3_column_bytes(st, i));
    QuibText t = quib_text_concat(&a, prev, quib_text("|"));
    t = quib_text_concat(&a, quib_text_concat(&a, t, col[0]), quib_text("|"));
    t = quib_text_concat(&a, quib_text_concat(&a, t, col[1]), quib_text("|"));
    t = quib_text_concat(&a, t, col[2]);
    ok = quib__text_same(quib__auth_hash(&a, t), col[3]);
    prev = col[3];
  }
  sqlite3_finalize(st);
  quib_arena_free(&a);
  return ok;
}

QUIB_FN void quib_auth_mark_reveal(QuibArena *a, QuibText src_cell, QuibText dst_cell) {
  (void)dst_cell;
  quib_auth_mark_saw(a, src_cell);
}

/* Accounts (by email, never by id) listed by a query over field. */
QUIB_FN QuibText quib__auth_accounts(QuibArena *a, const char *head, QuibText field, const char *sql, long long since) {
  QuibText out = quib_text_concat(a, quib_text(head), field);
  out = quib_text_concat(a, out, quib_text(":"));
  if (!quib_auth_may_see(a, field)) return quib_text_concat(a, out, quib_text(" denied"));
  sqlite3_stmt *st = NULL;
  int n = 0;
  if (sqlite3_prepare_v2(quib__auth_db->db, sql, -1, &st, NULL) == SQLITE_OK) {
    sqlite3_bind_text(st, 1, field.ptr ? field.ptr : "", (int)field.len, SQLITE_TRANSIENT);
    sqlite3_bind_int64(st, 2, since);
    while (sqlite3_step(st) == SQLITE_ROW) {
      const unsigned char *e = sqlite3_column_text(st, 0);
      out = quib_text_concat(a, out, quib_text(n++ ? ", " : " "));
      out = quib_text_concat(a, out, e ? quib__text_copy(a, (const char *)e, (size_t)sqlite3_column_bytes(st, 0))
                                       : quib_text("(removed account)"));
    }
    sqlite3_finalize(st);
  }
  return n ? out : quib_text_concat(a, out, quib_text(" nobody"));
}

QUIB_FN QuibText quib_auth_who_saw_since(QuibArena *a, QuibText field, int64_t since_epoch_s) {
  return quib__auth_accounts(a, "who saw ", field,
                             "SELECT u.email FROM quib_saw s LEFT JOIN quib_users u ON u.id = s.user_id"
                             " WHERE s.field = ?1 AND s.at >= ?2 GROUP BY s.user_id ORDER BY MIN(s.id)",
                             (long long)since_epoch_s);
}
QUIB_FN QuibText quib_auth_who_saw(QuibArena *a, QuibText field) { return quib_auth_who_saw_since(a, field, 0); }

/* SCRUB TO ACCESS OF field: the audit of field is cut down to the accounts
 * that still hold a right to it; the answer lists those accounts. */
QUIB_FN QuibText quib_auth_scrub_to_access(QuibArena *a, QuibText field) {
  if (quib_auth_may_see(a, field)) {
    QuibText args[1] = {field};
    quib__auth_sql(quib__auth_db, a, NULL,
                   "DELETE FROM quib_saw WHERE field = ?1 AND user_id NOT IN"
                   " (SELECT user_id FROM quib_secret_rights WHERE field = ?1)",
                   1, args);
  }
  return quib__auth_accounts(a, "access to ", field,
                             "SELECT u.email FROM quib_secret_rights r LEFT JOIN quib_users u ON u.id = r.user_id"
                             " WHERE r.field = ?1 AND ?2 = ?2 ORDER BY u.email",
                             0);
}

#else /* accounts need IMPORT std/auth */

QUIB_FN void quib__auth_begin_request(QuibArena *a, QuibHttpRequest *r) { (void)a, (void)r; }
QUIB_FN void quib__auth_read_session(void) { quib__auth_unread = 0; }
QUIB_FN void quib__auth_end_request(void) { quib_auth_assume(quib_text("")); }
QUIB_FN QuibDb *quib__auth_shared_db(void) { return NULL; }
QUIB_FN int quib__auth_missing(void) {
  quib__fatal(quib__words("accounts need IMPORT std/auth (and std/sqlite)",
                          "accounts need `import \"std/auth\"` (and `import \"std/sqlite\"`)"));
  return 0;
}
QUIB_FN int quib_auth_init(QuibDb *db) { (void)db; return quib__auth_missing(); }
QUIB_FN int quib_auth_require(QuibArena *a, QuibDb *db, QuibHttpRequest *r) {
  (void)a, (void)db, (void)r;
  return quib__auth_missing();
}
QUIB_FN int quib_auth_check_csrf(QuibArena *a, QuibDb *db, QuibHttpRequest *r) {
  (void)a, (void)db, (void)r;
  return quib__auth_missing();
}
QUIB_FN void quib_auth_revoke(void) { quib_auth_assume(quib_text("")); }
/* Without an accounts database the record of a SECRET seen is kept in
 * runtime-owned memory, so it outlives the arena of the moment. */
typedef struct {
  QuibText *names;
  size_t len, cap;
} Quib__SeenLog;
static Quib__SeenLog quib__seen_log;

QUIB_FN void quib_auth_mark_saw(QuibArena *a, QuibText name) {
  (void)a;
  Quib__SeenLog *log = &quib__seen_log;
  if (log->len == log->cap) {
    size_t cap = log->cap ? log->cap * 2 : 8;
    QuibText *grown = (QuibText *)realloc(log->names, cap * sizeof(QuibText));
    if (!grown) return; /* an audit entry is lost rather than the program */
    log->names = grown;
    log->cap = cap;
  }
  char *copy = (char *)malloc(name.len + 1);
  if (!copy) return;
  memcpy(copy, name.ptr, name.len);
  copy[name.len] = 0;
  log->names[log->len++] = quib_text_n(copy, name.len);
}
QUIB_FN void quib_auth_mark_reveal(QuibArena *a, QuibText s, QuibText d) { (void)a, (void)s, (void)d; }
QUIB_FN int quib_auth_saw_verify(void) { return 1; }
QUIB_FN int quib_auth_may_see(QuibArena *a, QuibText field) {
  (void)a, (void)field;
  return quib__auth_missing();
}
QUIB_FN QuibText quib__auth_none(void) {
  quib__auth_missing();
  return quib_text("");
}
QUIB_FN QuibText quib_auth_create_account(QuibArena *a, QuibDb *db, QuibText e, QuibText p) {
  (void)a, (void)db, (void)e, (void)p;
  return quib__auth_none();
}
QUIB_FN QuibText quib_auth_attempts_left(QuibArena *a, QuibDb *db, QuibText n, QuibText k) {
  (void)a, (void)db, (void)n, (void)k;
  return quib__auth_none();
}
QUIB_FN QuibText quib_auth_who_saw(QuibArena *a, QuibText f) { (void)a, (void)f; return quib__auth_none(); }
QUIB_FN QuibText quib_auth_who_saw_since(QuibArena *a, QuibText f, int64_t s) {
  (void)a, (void)f, (void)s;
  return quib__auth_none();
}
QUIB_FN QuibText quib_auth_scrub_to_access(QuibArena *a, QuibText f) { (void)a, (void)f; return quib__auth_none(); }
QUIB_FN QuibText quib_auth_login(QuibArena *a, QuibDb *db, QuibText e, QuibText p) {
  (void)a, (void)db, (void)e, (void)p;
  return quib__auth_none();
}
QUIB_FN int quib_auth_logout(QuibArena *a, QuibDb *db, QuibHttpRequest *r) {
  (void)a, (void)db, (void)r;
  return quib__auth_missing();
}
QUIB_FN QuibText quib_auth_csrf(QuibArena *a, QuibDb *db, QuibHttpRequest *r) {
  (void)a, (void)db, (void)r;
  return quib__auth_none();
}
QUIB_FN int quib_auth_grant(QuibArena *a, QuibDb *db, QuibText f, QuibText u) {
  (void)a, (void)db, (void)f, (void)u;
  return quib__auth_missing();
}

#endif

QUIB_DATA void (*quib__http_hook_auth_begin)(QuibArena *a, QuibHttpRequest *r) = quib__auth_begin_request;
QUIB_DATA void (*quib__http_hook_auth_end)(void) = quib__auth_end_request;
QUIB_DATA QuibDb *(*quib__http_hook_auth_db)(void) = quib__auth_shared_db;

#endif /* QUIB_AUTH_H */
