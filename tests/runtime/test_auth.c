/* Logins and new accounts as a server runs them: the Argon2id work is done
 * without the server's lock (a request holding it lets go meanwhile), a
 * login for an unknown email checks a password just as one for a known
 * email does, and logins sent side by side for one email cannot try more
 * passwords than its LIMIT allows. libsodium's hashing and checking are
 * wrapped here to watch them.
 *   test_runtime_auth DIR   (a scratch folder for the database file) */
#define _GNU_SOURCE
#include "quib_rt.h"
#include "quib_std.h"
#include "check.h"

#include <dlfcn.h>
#include <pthread.h>

static pthread_mutex_t run = PTHREAD_MUTEX_INITIALIZER; /* the server's lock of the fake request */
static int checks, hashes, lock_free;                    /* counted by the wrappers */
static int slow_ms;                                      /* each check takes at least this long */

static void watch(void) {
  if (pthread_mutex_trylock(&run) == 0) {
    __atomic_add_fetch(&lock_free, 1, __ATOMIC_RELAXED);
    pthread_mutex_unlock(&run);
  }
}

int crypto_pwhash_str_verify(const char str[crypto_pwhash_STRBYTES], const char *const passwd,
                             unsigned long long passwdlen) {
  static int (*real)(const char *, const char *const, unsigned long long);
  if (!real) real = (int (*)(const char *, const char *const, unsigned long long))dlsym(RTLD_NEXT, __func__);
  __atomic_add_fetch(&checks, 1, __ATOMIC_RELAXED);
  watch();
  if (slow_ms) {
    struct timespec ts = {0, slow_ms * 1000000L};
    nanosleep(&ts, NULL);
  }
  return real(str, passwd, passwdlen);
}

int crypto_pwhash_str(char out[crypto_pwhash_STRBYTES], const char *const passwd, unsigned long long passwdlen,
                      unsigned long long opslimit, size_t memlimit) {
  static int (*real)(char *, const char *const, unsigned long long, unsigned long long, size_t);
  if (!real)
    real = (int (*)(char *, const char *const, unsigned long long, unsigned long long, size_t))dlsym(RTLD_NEXT,
                                                                                                     __func__);
  __atomic_add_fetch(&hashes, 1, __ATOMIC_RELAXED);
  watch();
  return real(out, passwd, passwdlen, opslimit, memlimit);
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
  lock_free = hashes = 0;
  CHECK(quib_auth_create_account(&f.arena, db, quib_text("cy@example.com"), quib_text("cy-password")).len > 0);
  CHECK(hashes == 1 && lock_free == 1);
  lock_free = checks = 0;
  CHECK(quib_auth_login(&f.arena, db, quib_text("cy@example.com"), quib_text("cy-password")).len > 0);
  CHECK(checks == 1 && lock_free == 1);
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
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
    checks = 0;
    QuibText uid = quib_auth_login(a, db, quib_text(cases[i].email), quib_text(cases[i].password));
    CHECK((uid.len > 0) == cases[i].ok);
    CHECK(checks == 1);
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
  checks = 0;
  slow_ms = 50;
  pthread_barrier_init(&go, NULL, GUESSERS);
  pthread_t t[GUESSERS];
  for (int i = 0; i < GUESSERS; i++) pthread_create(&t[i], NULL, guess, NULL);
  for (int i = 0; i < GUESSERS; i++) pthread_join(t[i], NULL);
  slow_ms = 0;
  CHECK(checks == 3);
  CHECK_TEXT(quib_auth_attempts_left(a, db, quib_text("login"), quib_text("bob@example.com")), "0");
  CHECK(quib_auth_login(a, db, quib_text("bob@example.com"), quib_text("bob-password")).len == 0); /* locked out */
  CHECK_TEXT(quib_auth_attempts_left(a, db, quib_text("login"), quib_text("ada@example.com")), "3");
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
  quib_arena_free(&arena);
  CHECK_DONE();
}
