/* Logins and new accounts as a server runs them: the Argon2id work is done
 * without the server's lock (a request holding it lets go meanwhile), a
 * login for an unknown email takes as long as a check without running one,
 * reading the accounts file once as a wrong password does (and is refused
 * when a check would be, or when too many such stand-ins
 * sleep already), logins for one email from one address have a share of
 * two at once, and logins sent side by side for one email cannot try more
 * passwords than its LIMIT allows, while logins the full line refused count
 * against none. libargon2's argon2_ctx, which both hashing and checking
 * run, is wrapped here to watch them. The stored strings are libsodium's,
 * both ways, and the pool of working memory never holds more buffers than
 * it allows, and gives them back once idle. A password is 8 to 1024 bytes. CSRF
 * tokens are compared whole, and REVOKE ACCESS ends the session on the
 * server.
 *   test_runtime_auth DIR   (a scratch folder for the database file) */
#define _GNU_SOURCE
#define QUIB__AUTH_IDLE_MS 500 /* the pool's buffers go back sooner than a server's */
#include "quib_rt.h"
#include "quib_std.h"
#include "check.h"

#include <dlfcn.h>
#include <pthread.h>

static pthread_mutex_t run = PTHREAD_MUTEX_INITIALIZER; /* the server's lock of the fake request */
static int runs, lock_free;                               /* counted by the wrapper */
static int slow_ms;                                      /* each run takes at least this long */
static int running, peak;                                /* runs at once: now, and the most seen */

static void watch(void) {
  if (pthread_mutex_trylock(&run) == 0) {
    __atomic_add_fetch(&lock_free, 1, __ATOMIC_RELAXED);
    pthread_mutex_unlock(&run);
  }
}

int argon2_ctx(argon2_context *context, argon2_type type) {
  static int (*real)(argon2_context *, argon2_type);
  if (!real) real = (int (*)(argon2_context *, argon2_type))dlsym(RTLD_NEXT, __func__);
  __atomic_add_fetch(&runs, 1, __ATOMIC_RELAXED);
  watch();
  int now = __atomic_add_fetch(&running, 1, __ATOMIC_ACQ_REL), was = __atomic_load_n(&peak, __ATOMIC_ACQUIRE);
  while (now > was && !__atomic_compare_exchange_n(&peak, &was, now, 0, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
  }
  int ok = real(context, type);
  if (slow_ms) { /* after the hash, so that its measured time holds the wait */
    struct timespec ts = {slow_ms / 1000, (slow_ms % 1000) * 1000000L};
    nanosleep(&ts, NULL);
  }
  __atomic_sub_fetch(&running, 1, __ATOMIC_ACQ_REL);
  return ok;
}

static QuibDb *db;

/* Every hash measured took us (in a kept buffer or a new one alike); with
 * the pool's lock held. */
static void set_times(int64_t us) {
  for (int k = 0; k < 2; k++) {
    for (int i = 0; i < QUIB__AUTH_TIMES; i++) quib__auth_pool.took_us[k][i] = us;
    quib__auth_pool.ntook[k] = QUIB__AUTH_TIMES;
  }
}

/* A request that holds the server's lock, as a handler under it does. */
typedef struct {
  struct Quib__HttpCtx ctx;
  QuibHttpRequest req;
  QuibArena arena;
} FakeRequest;

static void begin(FakeRequest *f) {
  memset(f, 0, sizeof *f);
  quib_arena_init(&f->arena, 4096);
  f->ctx.arena = &f->arena;
  f->ctx.run_lock = &run;
  f->req.ctx = &f->ctx;
  f->req.user_id = quib_text("");
  quib__auth_begin_request(&f->arena, &f->req);
  quib_http_hold(&f->req);
}

static void end(FakeRequest *f) {
  CHECK(f->ctx.holds_run && pthread_mutex_trylock(&run) != 0); /* held again */
  quib__auth_end_request();
  pthread_mutex_unlock(&run);
  quib_arena_free(&f->arena);
}

static void test_unheld(void) {
  FakeRequest f;
  begin(&f);
  lock_free = runs = 0;
  CHECK(quib_auth_create_account(&f.arena, db, quib_text("cy@example.com"), quib_text("cy-password")).len > 0);
  CHECK(runs == 1 && lock_free == 1);
  lock_free = runs = 0;
  CHECK(quib_auth_login(&f.arena, db, quib_text("cy@example.com"), quib_text("cy-password")).len > 0);
  CHECK(runs == 1 && lock_free == 1);
  CHECK(memmem(f.ctx.cookies.ptr, f.ctx.cookies.len, "quib_session=", 13) != NULL);
  CHECK(quib_auth_current_user().len > 0);
  end(&f);
}

static double ms_since(const struct timespec *t0) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (t.tv_sec - t0->tv_sec) * 1e3 + (t.tv_nsec - t0->tv_nsec) / 1e6;
}

/* Every check slow (SLOW_MS): a known email is checked (one hash), an
 * unknown one or none at all runs no hash but takes at least as long as
 * the checks measured (less the 3% the stand-in may take off). Before any
 * hash was measured, an unknown email is checked against the dummy hash. */
enum { SLOW_MS = 40 };
/* Statements begun on the accounts database (sqlite3_trace_v2). */
static int statements;
static int count_statement(unsigned what, void *arg, void *p, void *x) {
  (void)what, (void)arg, (void)p, (void)x;
  statements++;
  return 0;
}

static void test_unknown_email(QuibArena *a) {
  /* stmts: what a login reads of the accounts file, the same for an email
   * without an account as for a wrong password */
  static const struct {
    const char *email, *password;
    int ok, runs, stmts;
  } cases[] = {
      {"ada@example.com", "ada-password", 1, 1, 3},
      {"ada@example.com", "wrong-password", 0, 1, 1},
      {"nobody@example.com", "ada-password", 0, 0, 1},
      {"", "", 0, 0, 1},
  };
  sqlite3_trace_v2(db->db, SQLITE_TRACE_STMT, count_statement, NULL);
  pthread_mutex_lock(&quib__auth_pool.mu);
  quib__auth_pool.ntook[0] = quib__auth_pool.ntook[1] = 0;
  pthread_mutex_unlock(&quib__auth_pool.mu);
  runs = 0;
  CHECK(quib_auth_login(a, db, quib_text("nobody@example.com"), quib_text("x")).len == 0);
  CHECK(runs >= 1 && quib__auth_dummy_hash()[0] == '$'); /* nothing measured: a real check */
  slow_ms = SLOW_MS;
  for (int i = 0; i < QUIB__AUTH_TIMES; i++) /* the times a stand-in takes */
    CHECK(quib_auth_login(a, db, quib_text("ada@example.com"), quib_text("wrong-password")).len == 0);
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
    runs = statements = 0;
    struct timespec t0;
    clock_gettime(CLOCK_MONOTONIC, &t0);
    QuibText uid = quib_auth_login(a, db, quib_text(cases[i].email), quib_text(cases[i].password));
    double took = ms_since(&t0);
    if (runs != cases[i].runs || took < SLOW_MS * 0.96 || statements != cases[i].stmts)
      fprintf(stderr, "login case %zu: %d hashes, %d statements, %.1f ms\n", i, runs, statements, took);
    CHECK((uid.len > 0) == cases[i].ok);
    CHECK(runs == cases[i].runs);
    CHECK(statements == cases[i].stmts);
    CHECK(took >= SLOW_MS * 0.96);
  }
  sqlite3_trace_v2(db->db, 0, NULL, NULL);
  slow_ms = 0;
}

/* A login for an unknown email meets the line as a check would: with
 * every place taken and the line full it is refused at once, as one for a
 * known email is, without a hash (a flood cannot tell them apart); with
 * every place taken and places - 1 waiting it waits one hash's turn, then
 * one hash (each measured at 100 ms here). With as many stand-ins asleep
 * as may hold workers, one more is refused at once though the line is
 * empty; one fewer, and it sleeps its hash's time. */
static void test_line_as_a_check_meets_it(QuibArena *a) {
  const struct {
    const char *email;
    int full, standing, refused;
    double min_ms;
  } cases[] = {
      {"ada@example.com", 1, 0, 1, 0},
      {"nobody@example.com", 1, 0, 1, 0},
      {"nobody@example.com", 0, 0, 0, 2 * 100 * 0.97},
      {"nobody@example.com", -1, QUIB__AUTH_STANDING, 1, 0},
      {"nobody@example.com", -1, QUIB__AUTH_STANDING - 1, 0, 100 * 0.97},
  };
  pthread_mutex_lock(&quib__auth_pool.mu);
  int places = quib__auth_pool.places;
  set_times(100000);
  pthread_mutex_unlock(&quib__auth_pool.mu);
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
    pthread_mutex_lock(&quib__auth_pool.mu);
    quib__auth_pool.running = cases[i].full < 0 ? 0 : places; /* -1: the line is empty */
    quib__auth_pool.waiting = cases[i].full < 0 ? 0 : cases[i].full ? places * QUIB__AUTH_QUEUE_PER_PLACE : places - 1;
    quib__auth_pool.standing = cases[i].standing;
    pthread_mutex_unlock(&quib__auth_pool.mu);
    runs = 0;
    quib__http_overloaded = 0;
    struct timespec t0;
    clock_gettime(CLOCK_MONOTONIC, &t0);
    CHECK(quib_auth_login(a, db, quib_text(cases[i].email), quib_text("ada-password")).len == 0);
    double took = ms_since(&t0);
    if (quib__http_overloaded != cases[i].refused || took < cases[i].min_ms)
      fprintf(stderr, "line case %zu: refused %d, %.1f ms\n", i, quib__http_overloaded, took);
    CHECK(quib__http_overloaded == cases[i].refused && runs == 0 && took >= cases[i].min_ms);
    pthread_mutex_lock(&quib__auth_pool.mu);
    CHECK(quib__auth_pool.standing == cases[i].standing); /* a stand-in gives its place back */
    pthread_mutex_unlock(&quib__auth_pool.mu);
  }
  pthread_mutex_lock(&quib__auth_pool.mu);
  quib__auth_pool.running = quib__auth_pool.waiting = quib__auth_pool.standing = 0;
  pthread_mutex_unlock(&quib__auth_pool.mu);
  quib__http_overloaded = 0;
}

/* A check that would make its buffer (none kept, a place free) takes
 * longer than one in a kept buffer: a stand-in sleeps what checks of its
 * kind took. Measured here at 150 ms for one kind and 50 ms for the other,
 * both ways round. */
static void test_stand_in_takes_its_kind(QuibArena *a) {
  const struct {
    int kept; /* buffers kept when the stand-in comes */
    int64_t kept_us, fresh_us;
  } cases[] = {{1, 150000, 50000}, {0, 50000, 150000}};
  char h[crypto_pwhash_STRBYTES];
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
    CHECK(quib__auth_pwhash(h, quib_text("kind-password"))); /* a buffer kept */
    pthread_mutex_lock(&quib__auth_pool.mu);
    uint8_t *held[QUIB__AUTH_POOL_MAX];
    int nheld = quib__auth_pool.nspare;
    memcpy(held, quib__auth_pool.spare, sizeof held[0] * (size_t)nheld);
    if (!cases[i].kept) quib__auth_pool.nspare = 0;
    for (int k = 0; k < QUIB__AUTH_TIMES; k++) {
      quib__auth_pool.took_us[0][k] = cases[i].kept_us;
      quib__auth_pool.took_us[1][k] = cases[i].fresh_us;
    }
    quib__auth_pool.ntook[0] = quib__auth_pool.ntook[1] = QUIB__AUTH_TIMES;
    pthread_mutex_unlock(&quib__auth_pool.mu);
    struct timespec t0;
    clock_gettime(CLOCK_MONOTONIC, &t0);
    CHECK(quib_auth_login(a, db, quib_text("nobody@example.com"), quib_text("x-password")).len == 0);
    double took = ms_since(&t0);
    pthread_mutex_lock(&quib__auth_pool.mu);
    if (!cases[i].kept) { /* the spares come back */
      memcpy(quib__auth_pool.spare + quib__auth_pool.nspare, held, sizeof held[0] * (size_t)nheld);
      quib__auth_pool.nspare += nheld;
    }
    pthread_mutex_unlock(&quib__auth_pool.mu);
    if (took < 150 * 0.97) fprintf(stderr, "stand-in case %zu: %.1f ms\n", i, took);
    CHECK(took >= 150 * 0.97);
  }
}

/* Six logins for one email at once, each check slow: two go on, the rest
 * are refused at once (503), whether the email has an account or not. */
enum { SAME_EMAIL = 6 };
static pthread_barrier_t same;
static int admitted;
static void *login_same(void *email) {
  QuibArena a;
  quib_arena_init(&a, 1024);
  quib__http_overloaded = 0;
  pthread_barrier_wait(&same);
  quib_auth_login(&a, db, quib_text((const char *)email), quib_text("not-the-password"));
  if (!quib__http_overloaded) __atomic_add_fetch(&admitted, 1, __ATOMIC_RELAXED);
  quib_arena_free(&a);
  return NULL;
}

static void test_one_email_share(void) {
  const char *emails[] = {"cy@example.com", "ghost@example.com"};
  slow_ms = 300;
  pthread_mutex_lock(&quib__auth_pool.mu); /* a stand-in takes as long as the checks */
  set_times(slow_ms * 1000);
  pthread_mutex_unlock(&quib__auth_pool.mu);
  for (size_t i = 0; i < sizeof emails / sizeof emails[0]; i++) {
    pthread_t t[SAME_EMAIL];
    admitted = peak = 0;
    pthread_barrier_init(&same, NULL, SAME_EMAIL);
    for (int k = 0; k < SAME_EMAIL; k++) pthread_create(&t[k], NULL, login_same, (void *)emails[i]);
    for (int k = 0; k < SAME_EMAIL; k++) pthread_join(t[k], NULL);
    pthread_barrier_destroy(&same);
    if (admitted < 1 || admitted > QUIB__AUTH_SHARE) fprintf(stderr, "%s: %d admitted\n", emails[i], admitted);
    CHECK(admitted >= 1 && admitted <= 2 && peak <= 2);
  }
  slow_ms = 0;
}

/* The share is per client address: while a client at one address sends
 * four logins at once for an email, two go on and the rest are refused,
 * and its owner's two sent at the same moment from another address both go
 * on. */
typedef struct {
  const char *addr;
  int admitted;
} FromAddr;
static void *login_from(void *arg) {
  FromAddr *f = (FromAddr *)arg;
  QuibArena a;
  quib_arena_init(&a, 1024);
  struct Quib__HttpCtx ctx;
  QuibHttpRequest req;
  memset(&ctx, 0, sizeof ctx);
  ctx.remote = quib_text(f->addr);
  req.ctx = &ctx;
  req.user_id = quib_text("");
  quib__auth_begin_request(&a, &req);
  quib__http_overloaded = 0;
  pthread_barrier_wait(&same);
  quib_auth_login(&a, db, quib_text("cy@example.com"), quib_text("not-the-password"));
  f->admitted = !quib__http_overloaded;
  quib__auth_end_request();
  quib_arena_free(&a);
  return NULL;
}

static void test_share_per_address(void) {
  FromAddr from[] = {{"127.0.0.2", 0}, {"127.0.0.2", 0}, {"127.0.0.2", 0}, {"127.0.0.2", 0},
                     {"127.0.0.1", 0}, {"127.0.0.1", 0}};
  enum { N = sizeof from / sizeof from[0] };
  slow_ms = 300;
  pthread_t t[N];
  pthread_barrier_init(&same, NULL, N);
  for (int k = 0; k < N; k++) pthread_create(&t[k], NULL, login_from, &from[k]);
  for (int k = 0; k < N; k++) pthread_join(t[k], NULL);
  pthread_barrier_destroy(&same);
  slow_ms = 0;
  int other = from[0].admitted + from[1].admitted + from[2].admitted + from[3].admitted;
  int owner = from[4].admitted + from[5].admitted;
  if (other < 1 || other > QUIB__AUTH_SHARE || owner != 2)
    fprintf(stderr, "share per address: %d of 4 admitted from 127.0.0.2, %d of 2 from 127.0.0.1\n", other, owner);
  CHECK(other >= 1 && other <= QUIB__AUTH_SHARE && owner == 2);
}

/* A password of 8 to 1024 bytes makes an account; one byte fewer or more
 * does not. */
static void test_password_bounds(QuibArena *a) {
  static const struct {
    size_t len;
    int ok;
  } cases[] = {{7, 0}, {8, 1}, {1024, 1}, {1025, 0}};
  static char pw[1026];
  memset(pw, 'p', sizeof pw);
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
    char email[40];
    snprintf(email, sizeof email, "len%zu@example.com", cases[i].len);
    QuibText uid = quib_auth_create_account(a, db, quib_text(email), quib_text_n(pw, cases[i].len));
    CHECK((uid.len > 0) == cases[i].ok);
  }
}

/* A later request of a client: its session cookie, and a CSRF token in the
 * X-CSRF-Token header (or NULL) or a "csrf" form field (or NULL). */
static void begin_with(FakeRequest *f, const char *cookie, const char *header, const char *form) {
  begin(f);
  f->ctx.hname[f->ctx.nh] = quib_text("Cookie");
  f->ctx.hval[f->ctx.nh++] = quib_text(cookie);
  if (header) {
    f->ctx.hname[f->ctx.nh] = quib_text("X-CSRF-Token");
    f->ctx.hval[f->ctx.nh++] = quib_text(header);
  }
  f->ctx.body = quib_text(form ? form : "");
  f->ctx.body_read = 1;
}

/* The CSRF token must match in every one of its characters, by header or
 * by form; REVOKE ACCESS ends the session on the server, so a copy of its
 * cookie kept from before is refused afterwards. */
static void test_csrf_and_revoke(void) {
  FakeRequest f;
  begin(&f);
  CHECK(quib_auth_login(&f.arena, db, quib_text("ada@example.com"), quib_text("ada-password")).len > 0);
  const char *set = memmem(f.ctx.cookies.ptr, f.ctx.cookies.len, "quib_session=", 13);
  char cookie[13 + 64 + 1] = "";
  CHECK(set && (size_t)(set - f.ctx.cookies.ptr) + 13 + 64 <= f.ctx.cookies.len);
  if (set) snprintf(cookie, sizeof cookie, "%.*s", 13 + 64, set);
  end(&f);

  char want[65] = "", last[65], first[65], shorter[65], form[70], wrong_form[70];
  begin_with(&f, cookie, NULL, NULL);
  QuibText csrf = quib_auth_csrf(&f.arena, db, &f.req);
  CHECK(csrf.len == 64);
  if (csrf.len == 64) memcpy(want, csrf.ptr, 64);
  end(&f);
  memcpy(last, want, sizeof last);
  last[63] = last[63] == '0' ? '1' : '0';
  memcpy(first, want, sizeof first);
  first[0] = first[0] == '0' ? '1' : '0';
  snprintf(shorter, sizeof shorter, "%.63s", want);
  snprintf(form, sizeof form, "csrf=%s", want);
  snprintf(wrong_form, sizeof wrong_form, "csrf=%s", last);
  static const char none[] = "quib_session=";
  const struct {
    const char *cookie, *header, *form;
    int ok;
  } cases[] = {
      {cookie, want, NULL, 1},       {cookie, last, NULL, 0},  {cookie, first, NULL, 0},
      {cookie, shorter, NULL, 0},    {cookie, "", NULL, 0},    {cookie, NULL, form, 1},
      {cookie, NULL, wrong_form, 0}, {cookie, last, form, 0}, {none, want, NULL, 0},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
    begin_with(&f, cases[i].cookie, cases[i].header, cases[i].form);
    int ok = quib_auth_check_csrf(&f.arena, db, &f.req);
    if (ok != cases[i].ok) fprintf(stderr, "csrf case %zu: %d\n", i, ok);
    CHECK(ok == cases[i].ok);
    end(&f);
  }

  begin_with(&f, cookie, NULL, NULL);
  CHECK(quib_auth_require(&f.arena, db, &f.req));
  quib_auth_revoke();
  CHECK(quib_auth_current_user().len == 0);
  end(&f);
  begin_with(&f, cookie, NULL, NULL);
  CHECK(!quib_auth_require(&f.arena, db, &f.req)); /* the kept copy of the cookie */
  end(&f);
}

/* Wrong passwords for one email on many threads at once, each check slow:
 * only as many are checked as the LIMIT allows. */
enum { GUESSERS = 8 };
static pthread_barrier_t go;
static void *guess(void *arg) {
  (void)arg;
  QuibArena a;
  quib_arena_init(&a, 1024);
  pthread_barrier_wait(&go);
  int tries = 0;
  do { /* beyond the email's share: come back, as a client told 503 does */
    quib__http_overloaded = 0;
    CHECK(quib_auth_login(&a, db, quib_text("bob@example.com"), quib_text("not-bobs-password")).len == 0);
  } while (quib__http_overloaded && ++tries < 1000 && !nanosleep(&(struct timespec){0, 5000000}, NULL));
  CHECK(!quib__http_overloaded);
  quib_arena_free(&a);
  return NULL;
}

static void test_limit_side_by_side(QuibArena *a) {
  quib_auth_configure_limit(quib_text("login"), 3, 60, 0);
  runs = 0;
  slow_ms = 50;
  pthread_barrier_init(&go, NULL, GUESSERS);
  pthread_t t[GUESSERS];
  for (int i = 0; i < GUESSERS; i++) pthread_create(&t[i], NULL, guess, NULL);
  for (int i = 0; i < GUESSERS; i++) pthread_join(t[i], NULL);
  slow_ms = 0;
  CHECK(runs == 3);
  CHECK_TEXT(quib_auth_attempts_left(a, db, quib_text("login"), quib_text("bob@example.com")), "0");
  CHECK(quib_auth_login(a, db, quib_text("bob@example.com"), quib_text("bob-password")).len == 0); /* locked out */
  CHECK_TEXT(quib_auth_attempts_left(a, db, quib_text("login"), quib_text("ada@example.com")), "3");
}

/* A login the full line refused never ran its check: it counts against no
 * LIMIT, for an email with an account or without (else a flood would use
 * up a real user's attempts and lock the user out). The line is filled by
 * hand: every place taken, every waiting place too. */
static void test_refused_counts_nothing(QuibArena *a) {
  static const char *emails[] = {"ada@example.com", "nobody-limited@example.com"};
  pthread_mutex_lock(&quib__auth_pool.mu);
  int places = quib__auth_pool.places;
  set_times(1000);
  pthread_mutex_unlock(&quib__auth_pool.mu);
  for (size_t i = 0; i < sizeof emails / sizeof emails[0]; i++) {
    QuibText key = quib_text(emails[i]);
    CHECK_TEXT(quib_auth_attempts_left(a, db, quib_text("login"), key), "3");
    pthread_mutex_lock(&quib__auth_pool.mu);
    quib__auth_pool.running = places;
    quib__auth_pool.waiting = places * QUIB__AUTH_QUEUE_PER_PLACE;
    pthread_mutex_unlock(&quib__auth_pool.mu);
    for (int k = 0; k < 4; k++) {
      quib__http_overloaded = 0;
      CHECK(quib_auth_login(a, db, key, quib_text("wrong-password")).len == 0);
      CHECK(quib__http_overloaded == 1);
    }
    pthread_mutex_lock(&quib__auth_pool.mu);
    quib__auth_pool.running = quib__auth_pool.waiting = 0;
    pthread_mutex_unlock(&quib__auth_pool.mu);
    quib__http_overloaded = 0;
    CHECK_TEXT(quib_auth_attempts_left(a, db, quib_text("login"), key), "3");
    /* with room in the line the same login is checked, and counts */
    CHECK(quib_auth_login(a, db, key, quib_text("wrong-password")).len == 0);
    CHECK(!quib__http_overloaded);
    CHECK_TEXT(quib_auth_attempts_left(a, db, quib_text("login"), key), "2");
  }
}

/* Stored strings both ways: what libsodium wrote is checked here, what is
 * written here libsodium checks; an argon2i string (which only libsodium
 * reads) still works; a broken string is a wrong password, never a crash. */
static void test_stored_strings(void) {
  char ours[crypto_pwhash_STRBYTES], theirs[crypto_pwhash_STRBYTES], older[crypto_pwhash_STRBYTES];
  QuibText pw = quib_text("right-password"), wrong = quib_text("wrong-password");
  CHECK(quib__auth_pwhash(ours, pw));
  CHECK(strncmp(ours, "$argon2id$v=19$m=8,t=1,p=1$", 27) == 0);
  CHECK(crypto_pwhash_str_verify(ours, pw.ptr, pw.len) == 0);
  CHECK(crypto_pwhash_str_verify(ours, wrong.ptr, wrong.len) != 0);
  CHECK(crypto_pwhash_str(theirs, pw.ptr, pw.len, crypto_pwhash_OPSLIMIT_MIN, crypto_pwhash_MEMLIMIT_MIN) == 0);
  CHECK(crypto_pwhash_argon2i_str(older, pw.ptr, pw.len, 3, crypto_pwhash_MEMLIMIT_MIN) == 0);
  Quib__AuthStored st;
  CHECK(quib__auth_read_stored(theirs, &st) && !quib__auth_read_stored(older, &st));
  const char *good[] = {ours, theirs, older};
  for (size_t i = 0; i < sizeof good / sizeof good[0]; i++) {
    CHECK(quib__auth_pwverify(good[i], pw));
    CHECK(!quib__auth_pwverify(good[i], wrong));
  }
  char cut[crypto_pwhash_STRBYTES], zero[2 * crypto_pwhash_STRBYTES];
  snprintf(cut, sizeof cut, "%.*s", (int)strlen(ours) - 2, ours); /* 41 base64 digits: no whole bytes */
  snprintf(zero, sizeof zero, "$argon2id$v=19$m=08%s", ours + 18);
  const char *broken[] = {"", "$argon2id$", cut, zero, "$argon2id$v=19$m=8,t=1,p=1$$", "$argon2id$v=19$m=99999999999,t=1,p=1$x$y"};
  for (size_t i = 0; i < sizeof broken / sizeof broken[0]; i++) {
    CHECK(!quib__auth_read_stored(broken[i], &st));
    CHECK(!quib__auth_pwverify(broken[i], pw));
  }
}

/* Three times as many hashes at once as the pool has places: they wait in
 * line, no more run at once than it has places (one core fewer than the
 * machine's, at least one), no more buffers are ever kept, and every one
 * comes back. */
enum { POOLED = 3, BEYOND = 3 };
static pthread_barrier_t at_once;
static int refused, flagged;
static void *hash_once(void *arg) {
  char h[crypto_pwhash_STRBYTES];
  pthread_barrier_wait(&at_once);
  quib__http_overloaded = 0;
  if (!quib__auth_pwhash(h, quib_text((const char *)arg))) __atomic_add_fetch(&refused, 1, __ATOMIC_RELAXED);
  if (quib__http_overloaded) __atomic_add_fetch(&flagged, 1, __ATOMIC_RELAXED);
  return NULL;
}

static void hash_side_by_side(int n, int ms) {
  char pw[] = "pool-password";
  pthread_t *t = malloc(sizeof *t * (size_t)n);
  pthread_barrier_init(&at_once, NULL, (unsigned)n);
  refused = flagged = peak = 0;
  slow_ms = ms;
  for (int i = 0; i < n; i++) pthread_create(&t[i], NULL, hash_once, pw);
  for (int i = 0; i < n; i++) pthread_join(t[i], NULL);
  slow_ms = 0;
  pthread_barrier_destroy(&at_once);
  free(t);
}

static void test_pool_bounded(void) {
  CHECK(quib__auth_pwhash((char[crypto_pwhash_STRBYTES]){0}, quib_text("x"))); /* sets the pool's size */
  long cores = sysconf(_SC_NPROCESSORS_ONLN);
  int places = quib__auth_pool.places;
  CHECK(places == (cores > 1 ? cores - 1 : 1) || places == QUIB__AUTH_POOL_MAX);
  hash_side_by_side(POOLED * places, 20);
  CHECK(refused == 0 && flagged == 0);
  CHECK(peak >= 1 && peak <= places);
  CHECK(quib__auth_pool.running == 0 && quib__auth_pool.waiting == 0);
  CHECK(quib__auth_pool.nspare >= 1 && quib__auth_pool.nspare <= places);
}

/* A few more than the places and their line hold, all at once, each hash
 * slow: those beyond are refused at once and flag their request overloaded
 * (503); the others get their hash (on a machine busy with other work, a
 * few of the last in line may wait out their time and be refused too). */
static void test_pool_refuses(void) {
  int places = quib__auth_pool.places, held = places * (1 + QUIB__AUTH_QUEUE_PER_PLACE);
  hash_side_by_side(held + BEYOND, 200);
  if (refused < 1 || refused > BEYOND + places) fprintf(stderr, "refused %d of %d\n", refused, held + BEYOND);
  CHECK(refused >= 1 && refused <= BEYOND + places);
  CHECK(flagged == refused);
  CHECK(peak <= places);
  CHECK(quib__auth_pool.running == 0 && quib__auth_pool.waiting == 0);
  quib__http_overloaded = 0;
}

/* The buffers the pool kept go back once no hash has run for a while, and
 * not while one runs (a place held by hand here stands for it); a hash
 * afterwards makes a buffer of its own, and is timed as one that did. */
static int spares_within(int want, int ms) {
  int n = -1;
  for (int waited = 0; waited <= ms; waited += 20) {
    pthread_mutex_lock(&quib__auth_pool.mu);
    n = quib__auth_pool.nspare;
    pthread_mutex_unlock(&quib__auth_pool.mu);
    if (n == want) break;
    nanosleep(&(struct timespec){0, 20000000}, NULL);
  }
  return n;
}

static void test_pool_gives_back(void) {
  char h[crypto_pwhash_STRBYTES];
  CHECK(quib__auth_pwhash(h, quib_text("kept-password")));
  CHECK(spares_within(1, 0) >= 1);
  CHECK(quib__auth_place_take()); /* a hash running */
  /* longer than two idle spells: one that began before the place was taken, and one after */
  int64_t held_ms = QUIB__AUTH_IDLE_MS * 5 / 2;
  nanosleep(&(struct timespec){held_ms / 1000, (held_ms % 1000) * 1000000L}, NULL);
  CHECK(spares_within(1, 0) >= 1);
  quib__auth_place_give();
  int left = spares_within(0, 5 * QUIB__AUTH_IDLE_MS);
  if (left) fprintf(stderr, "%d buffers kept after the line went idle\n", left);
  CHECK(left == 0);
  long kept = quib__auth_pool.ntook[0], fresh = quib__auth_pool.ntook[1];
  CHECK(quib__auth_pwhash(h, quib_text("kept-password"))); /* timed as one that made its buffer */
  CHECK(spares_within(1, 0) == 1);
  CHECK(quib__auth_pool.ntook[0] == kept && quib__auth_pool.ntook[1] == fresh + 1);
  CHECK(quib__auth_pwhash(h, quib_text("kept-password"))); /* and one in the buffer kept */
  CHECK(quib__auth_pool.ntook[0] == kept + 1 && quib__auth_pool.ntook[1] == fresh + 1);
}

int main(int argc, char **argv) {
  if (argc < 2) return 2;
  QuibArena arena;
  quib_arena_init(&arena, 1 << 16);
  char path[4096];
  snprintf(path, sizeof path, "%s/test_auth.sqlite", argv[1]);
  remove(path);
  db = quib_db_open(&arena, quib_text(path));
  CHECK(db && quib_auth_init(db));
  runs = 0; /* init timed a hash: before any other, an unknown email already runs none */
  CHECK(quib_auth_login(&arena, db, quib_text("first@example.com"), quib_text("first-password")).len == 0);
  CHECK(runs == 0);
  CHECK(quib_auth_create_account(&arena, db, quib_text("ada@example.com"), quib_text("ada-password")).len > 0);
  CHECK(quib_auth_create_account(&arena, db, quib_text("bob@example.com"), quib_text("bob-password")).len > 0);
  test_unheld();
  test_unknown_email(&arena);
  test_line_as_a_check_meets_it(&arena);
  test_stand_in_takes_its_kind(&arena);
  test_one_email_share();
  test_share_per_address();
  test_csrf_and_revoke();
  test_password_bounds(&arena);
  test_limit_side_by_side(&arena);
  test_refused_counts_nothing(&arena);
  test_stored_strings();
  test_pool_bounded();
  test_pool_refuses();
  test_pool_gives_back();
  quib_arena_free(&arena);
  CHECK_DONE();
}
