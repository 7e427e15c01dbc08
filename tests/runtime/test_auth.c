/* Logins and new accounts as a server runs them: the Argon2id work is done
 * without the server's lock (a request holding it lets go meanwhile), a
 * login for an unknown email checks a password just as one for a known
 * email does, and logins sent side by side for one email cannot try more
 * passwords than its LIMIT allows. libargon2's argon2_ctx, which both
 * hashing and checking run, is wrapped here to watch them. The stored
 * strings are libsodium's, both ways, and the pool of working memory never
 * holds more buffers than it allows.
 *   test_runtime_auth DIR   (a scratch folder for the database file) */
#define _GNU_SOURCE
#include "quib_rt.h"
#include "quib_std.h"
#include "check.h"

#include <dlfcn.h>
#include <pthread.h>

static pthread_mutex_t run = PTHREAD_MUTEX_INITIALIZER; /* the server's lock of the fake request */
static int runs, lock_free;                               /* counted by the wrapper */
static int slow_ms;                                      /* each run takes at least this long */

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
  if (slow_ms) {
    struct timespec ts = {0, slow_ms * 1000000L};
    nanosleep(&ts, NULL);
  }
  return real(context, type);
}

static QuibDb *db;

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

static void test_unknown_email(QuibArena *a) {
  static const struct {
    const char *email, *password;
    int ok;
  } cases[] = {
      {"ada@example.com", "ada-password", 1},
      {"ada@example.com", "wrong-password", 0},
      {"nobody@example.com", "ada-password", 0}, /* checked against the dummy hash */
      {"", "", 0},
  };
  CHECK(quib__auth_dummy_hash()[0] == '$'); /* made once, before the logins are counted */
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
    runs = 0;
    QuibText uid = quib_auth_login(a, db, quib_text(cases[i].email), quib_text(cases[i].password));
    CHECK((uid.len > 0) == cases[i].ok);
    CHECK(runs == 1);
  }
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
  CHECK(quib_auth_login(&a, db, quib_text("bob@example.com"), quib_text("not-bobs-password")).len == 0);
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

/* Three times as many hashes at once as the pool has buffers: no more
 * buffers are ever made than it allows, and every one comes back. */
enum { POOLED = 3 };
static void *hash_once(void *arg) {
  char h[crypto_pwhash_STRBYTES];
  CHECK(quib__auth_pwhash(h, quib_text((const char *)arg)));
  return NULL;
}

static void test_pool_bounded(void) {
  char pw[] = "pool-password";
  CHECK(quib__auth_pwhash((char[crypto_pwhash_STRBYTES]){0}, quib_text(pw))); /* sets the pool's size */
  int n = POOLED * quib__auth_pool.cap;
  pthread_t *t = malloc(sizeof *t * (size_t)n);
  slow_ms = 20;
  for (int i = 0; i < n; i++) pthread_create(&t[i], NULL, hash_once, pw);
  for (int i = 0; i < n; i++) pthread_join(t[i], NULL);
  slow_ms = 0;
  free(t);
  CHECK(quib__auth_pool.made >= 1 && quib__auth_pool.made <= quib__auth_pool.cap);
  CHECK(quib__auth_pool.nspare == quib__auth_pool.made);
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
  CHECK(quib_auth_create_account(&arena, db, quib_text("ada@example.com"), quib_text("ada-password")).len > 0);
  CHECK(quib_auth_create_account(&arena, db, quib_text("bob@example.com"), quib_text("bob-password")).len > 0);
  test_unheld();
  test_unknown_email(&arena);
  test_limit_side_by_side(&arena);
  test_stored_strings();
  test_pool_bounded();
  quib_arena_free(&arena);
  CHECK_DONE();
}
