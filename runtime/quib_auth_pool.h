/* quib_auth_pool.h — where the password hashes of quib_auth.h run, and
 * what a login for an email without an account does in place of one.
 *
 * Every hash (a login's check, a new account's) takes a place in a bounded
 * pool; a login for an unknown email takes none, but keeps to the time a
 * check would take. Logins for one email from one client address have a
 * small share of the server at once, whether the email has an account or
 * not; another address's logins for that email leave that share alone.
 */
#ifndef QUIB_AUTH_POOL_H
#define QUIB_AUTH_POOL_H

#include "quib_rt.h"
#include "quib_http.h"

#if defined(QUIB_HAVE_SODIUM) && defined(QUIB_HAVE_SQLITE) && !defined(__wasi__)
#include <argon2.h>
#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <sodium.h>
#include <time.h>
#ifdef __linux__ /* a thread's own priority and name */
#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#ifndef SCHED_BATCH
#define SCHED_BATCH 3 /* Linux's, a GNU name */
#endif
#endif

/* Argon2id at the interactive cost. Nothing a deployed program reads (its
 * environment, its files) can lower it: only the test harness compiles its
 * units with QUIB_AUTH_TEST_FAST_HASH, for the smallest cost. The stored
 * string names its own cost, so verifying works either way. */
#ifdef QUIB_AUTH_TEST_FAST_HASH
#define QUIB__AUTH_OPSLIMIT crypto_pwhash_OPSLIMIT_MIN
#define QUIB__AUTH_MEMLIMIT crypto_pwhash_MEMLIMIT_MIN
#else
#define QUIB__AUTH_OPSLIMIT crypto_pwhash_OPSLIMIT_INTERACTIVE
#define QUIB__AUTH_MEMLIMIT crypto_pwhash_MEMLIMIT_INTERACTIVE
#endif
#define QUIB__AUTH_SALT 16     /* bytes of salt and of hash: what libsodium's */
#define QUIB__AUTH_HASH 32     /* own strings hold, so either reads the other's */
#define QUIB__AUTH_POOL_MAX 64 /* working buffers kept at most, whatever the core count */

/* Hashing is the costliest thing a request can ask for, and anyone can
 * ask for it (a login with any email), so it runs on a bounded pool: at
 * most one hash per core but one at once (one core stays for the routes
 * that need no hash), at most QUIB__AUTH_QUEUE_PER_PLACE waiting per place,
 * none waiting longer than QUIB__AUTH_WAIT_MS. A hash beyond that is
 * refused at once: its request is answered 503 with Retry-After (the
 * server's overload flag), and a login refused so counts against no LIMIT.
 * A login flood thus holds a bounded number of workers and cores, and a
 * login that gets in is answered within the wait plus one hash.
 * The working memory (64 MiB at the interactive cost) of the hashes running
 * comes from buffers the pool keeps while logins come: mapping, zeroing and
 * unmapping it for every hash took about as long as the hash itself, and
 * each unmapping stalled every other thread of the server (the address
 * space is locked, every core's TLB flushed). Once no hash has run for
 * QUIB__AUTH_IDLE_MS they go back to the system, so a server between
 * logins holds none. libargon2 wipes a buffer before giving it back. A
 * stored hash of another cost gets memory of its own for its one use (and
 * a place in the pool all the same). */
#define QUIB__AUTH_QUEUE_PER_PLACE 4
#define QUIB__AUTH_WAIT_MS 4000
#ifndef QUIB__AUTH_IDLE_MS /* (the runtime's own tests wait less) */
#define QUIB__AUTH_IDLE_MS 5000 /* no hash for this long: the kept buffers go back */
#endif
#define QUIB__AUTH_TIMES 4     /* hash times kept for stand-ins: the newest (few: load changes) */
#define QUIB__AUTH_TIMES_MIN 1 /* ... measured before a stand-in is made of them */
#define QUIB__AUTH_SHARE 2     /* logins in flight for one email from one address (a double click) */
#define QUIB__AUTH_FLIGHTS (2 * QUIB__HTTP_WORKERS) /* emails and addresses with logins in flight */

/* The hashes run on threads of the pool's own, QUIB__AUTH_NICE nice levels
 * below the server's other threads and as batch work (SCHED_BATCH): while
 * requests want the cores, a hash gives way to them (a login flood's hashes
 * held /ping up behind them), and once those are answered the hashes have
 * the cores again. All hashes give way alike, so a wrong password and the
 * stand-in of an unknown email (which sleeps what the hashes took) still
 * take the same time. The request that asked for a hash waits for it
 * holding no core. On a machine other programs keep busy, hashes slow down
 * more than requests do: five levels (a third of a core's share against one
 * busy thread) rather than more, so that logins there still get through
 * their line before clients give up. */
#define QUIB__AUTH_NICE 5

/* One hash handed to the pool's threads: the request's thread waits for
 * done. */
typedef struct Quib__AuthJob {
  argon2_context *c;
  int done, ok, fresh;
  pthread_cond_t finished;
  struct Quib__AuthJob *next;
} Quib__AuthJob;

/* An email and client address with logins in flight: their keyed hash and
 * how many. */
typedef struct {
  uint64_t key;
  int n;
} Quib__AuthFlight;

static struct {
  pthread_mutex_t mu;
  pthread_cond_t freed;
  pthread_cond_t changed; /* a buffer kept, or the line gone idle: for the reaper */
  pthread_cond_t work;    /* a job queued: for the hashing threads */
  Quib__AuthJob *jobs, *jobs_last; /* queued, the first taken first */
  int queued, hashers, idle_hashers; /* hashing threads: in all, and waiting for a job */
  uint8_t *spare[QUIB__AUTH_POOL_MAX];
  int nspare, running, waiting, places;
  int standing;   /* stand-ins asleep (below): each holds a worker */
  long began;     /* hashes begun in all: the reaper sees whether one ran meanwhile */
  int reaper;     /* the thread giving idle buffers back: 1 started, -1 could not be */
  /* hashes at the normal cost, from their place on: [0] in a buffer kept,
   * [1] in one made for them (an idle line gave its buffers back) */
  int64_t took_us[2][QUIB__AUTH_TIMES];
  long ntook[2]; /* measured in all */
  unsigned char key[crypto_shorthash_KEYBYTES]; /* of emails' hashes: random, so nobody aims at one */
  int keyed;
  Quib__AuthFlight flight[QUIB__AUTH_FLIGHTS];
} quib__auth_pool = {.mu = PTHREAD_MUTEX_INITIALIZER,
                     .freed = PTHREAD_COND_INITIALIZER,
                     .changed = PTHREAD_COND_INITIALIZER,
                     .work = PTHREAD_COND_INITIALIZER};

QUIB_FN int64_t quib__auth_us(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (int64_t)t.tv_sec * 1000000 + t.tv_nsec / 1000;
}

QUIB_FN void quib__auth_sleep_us(int64_t us) {
  struct timespec left = {(time_t)(us / 1000000), (long)(us % 1000000) * 1000};
  while (us > 0 && nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

static __thread int quib__auth_fresh; /* this thread's hash had to make its buffer */

QUIB_FN void quib__auth_took(int64_t us, int fresh) {
  pthread_mutex_lock(&quib__auth_pool.mu);
  quib__auth_pool.took_us[fresh][quib__auth_pool.ntook[fresh]++ % QUIB__AUTH_TIMES] = us;
  pthread_mutex_unlock(&quib__auth_pool.mu);
}

/* Takes a place in the pool, waiting in line for one if need be: 0 when
 * the line is full or the wait ran out (the request is then overloaded). */
QUIB_FN int quib__auth_place_take(void) {
  pthread_mutex_lock(&quib__auth_pool.mu);
  if (!quib__auth_pool.places) {
    long cores = sysconf(_SC_NPROCESSORS_ONLN) - 1;
    quib__auth_pool.places = cores < 1 ? 1 : cores > QUIB__AUTH_POOL_MAX ? QUIB__AUTH_POOL_MAX : (int)cores;
  }
  int got = quib__auth_pool.running < quib__auth_pool.places;
  if (!got && quib__auth_pool.waiting < quib__auth_pool.places * QUIB__AUTH_QUEUE_PER_PLACE) {
    struct timespec until;
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_sec += QUIB__AUTH_WAIT_MS / 1000;
    until.tv_nsec += (QUIB__AUTH_WAIT_MS % 1000) * 1000000L;
    if (until.tv_nsec >= 1000000000L) until.tv_sec++, until.tv_nsec -= 1000000000L;
    quib__auth_pool.waiting++;
    int late = 0;
    while (!late && quib__auth_pool.running >= quib__auth_pool.places)
      late = pthread_cond_timedwait(&quib__auth_pool.freed, &quib__auth_pool.mu, &until) != 0;
    quib__auth_pool.waiting--;
    got = quib__auth_pool.running < quib__auth_pool.places;
  }
  if (got) quib__auth_pool.running++, quib__auth_pool.began++;
  pthread_mutex_unlock(&quib__auth_pool.mu);
  if (!got) quib__http_overloaded = 1;
  return got;
}

QUIB_FN void quib__auth_place_give(void) {
  pthread_mutex_lock(&quib__auth_pool.mu);
  quib__auth_pool.running--;
  pthread_cond_signal(&quib__auth_pool.freed);
  if (!quib__auth_pool.running) pthread_cond_signal(&quib__auth_pool.changed);
  pthread_mutex_unlock(&quib__auth_pool.mu);
}

/* The reaper: waits until buffers are kept and no hash runs, then gives
 * them back once QUIB__AUTH_IDLE_MS passed without a hash beginning. It
 * unmaps them without the pool's lock, so a login coming meanwhile makes a
 * buffer of its own rather than wait. */
QUIB_FN void *quib__auth_reap(void *arg) {
  (void)arg;
#ifdef __linux__
  /* one of the pool's threads (started by a hashing one, it has its
   * priority too: it only ever frees idle buffers) */
  (void)prctl(PR_SET_NAME, "quib-hash", 0, 0, 0);
#endif
  pthread_mutex_lock(&quib__auth_pool.mu);
  for (;;) {
    while (!quib__auth_pool.nspare || quib__auth_pool.running)
      pthread_cond_wait(&quib__auth_pool.changed, &quib__auth_pool.mu);
    long seen = quib__auth_pool.began;
    struct timespec until;
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_sec += QUIB__AUTH_IDLE_MS / 1000;
    until.tv_nsec += (QUIB__AUTH_IDLE_MS % 1000) * 1000000L;
    if (until.tv_nsec >= 1000000000L) until.tv_sec++, until.tv_nsec -= 1000000000L;
    int late = 0;
    while (!late && quib__auth_pool.began == seen)
      late = pthread_cond_timedwait(&quib__auth_pool.changed, &quib__auth_pool.mu, &until) != 0;
    if (quib__auth_pool.began != seen) continue; /* a hash began: not idle after all */
    uint8_t *gone[QUIB__AUTH_POOL_MAX];
    int n = quib__auth_pool.nspare;
    memcpy(gone, quib__auth_pool.spare, sizeof gone[0] * (size_t)n);
    quib__auth_pool.nspare = 0;
    pthread_mutex_unlock(&quib__auth_pool.mu);
    for (int i = 0; i < n; i++) free(gone[i]);
    pthread_mutex_lock(&quib__auth_pool.mu);
  }
  return NULL;
}

/* libargon2's allocator: called with a place held, so at most one buffer
 * per place is ever made. A new buffer's pages come as the hash first
 * writes them: that time is part of the hash's, as measured. */
QUIB_FN int quib__auth_pool_take(uint8_t **memory, size_t bytes) {
  *memory = NULL;
  if (bytes == QUIB__AUTH_MEMLIMIT) {
    pthread_mutex_lock(&quib__auth_pool.mu);
    if (quib__auth_pool.nspare) *memory = quib__auth_pool.spare[--quib__auth_pool.nspare];
    pthread_mutex_unlock(&quib__auth_pool.mu);
  }
  if (!*memory) *memory = (uint8_t *)malloc(bytes), quib__auth_fresh = 1;
  return *memory ? ARGON2_OK : ARGON2_MEMORY_ALLOCATION_ERROR;
}

/* Starts a detached thread of the pool's own, with every signal blocked: a
 * server's SIGTERM goes to the thread that waits for it and a slow client's
 * cut to its worker, never to this one (which would end the process). 0
 * when it could not be started. */
QUIB_FN int quib__auth_thread(void *(*fn)(void *)) {
  pthread_t t;
  pthread_attr_t at;
  sigset_t all, was;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &was);
  int inited = pthread_attr_init(&at) == 0;
  int made = inited && pthread_attr_setdetachstate(&at, PTHREAD_CREATE_DETACHED) == 0 &&
             pthread_create(&t, &at, fn, NULL) == 0;
  pthread_sigmask(SIG_SETMASK, &was, NULL);
  if (inited) pthread_attr_destroy(&at);
  return made;
}

/* A buffer of the normal cost is kept for the next hash, and the reaper
 * (started with the first) gives it back once the line is idle; without a
 * reaper nothing is kept. */
QUIB_FN void quib__auth_pool_give(uint8_t *memory, size_t bytes) {
  int kept = 0;
  if (bytes == QUIB__AUTH_MEMLIMIT) {
    pthread_mutex_lock(&quib__auth_pool.mu);
    if (!quib__auth_pool.reaper) {
      int made = quib__auth_thread(quib__auth_reap);
      quib__auth_pool.reaper = made ? 1 : -1;
    }
    if ((kept = quib__auth_pool.reaper > 0 && quib__auth_pool.nspare < QUIB__AUTH_POOL_MAX))
      quib__auth_pool.spare[quib__auth_pool.nspare++] = memory;
    pthread_cond_signal(&quib__auth_pool.changed);
    pthread_mutex_unlock(&quib__auth_pool.mu);
  }
  if (!kept) free(memory);
}

/* A thread of the pool's own: lowers its priority, then runs the hashes
 * queued, one after another. It stays for the next logins (a thread
 * waiting holds no memory worth giving back). */
QUIB_FN void *quib__auth_hasher(void *arg) {
  (void)arg;
#ifdef __linux__
  (void)prctl(PR_SET_NAME, "quib-hash", 0, 0, 0); /* how ps and top show it */
  struct sched_param none;
  memset(&none, 0, sizeof none);
  /* for this thread alone (Linux's threads each have their own); a thread
   * may always lower its own priority, so neither fails but in a sandbox,
   * and the hashes run all the same */
  (void)sched_setscheduler(0, SCHED_BATCH, &none);
  id_t me = (id_t)syscall(SYS_gettid);
  errno = 0;
  int nice = getpriority(PRIO_PROCESS, me) + QUIB__AUTH_NICE;
  if (errno == 0) (void)setpriority(PRIO_PROCESS, me, nice < 19 ? nice : 19);
#endif
  pthread_mutex_lock(&quib__auth_pool.mu);
  for (;;) {
    while (!quib__auth_pool.jobs) {
      quib__auth_pool.idle_hashers++;
      pthread_cond_wait(&quib__auth_pool.work, &quib__auth_pool.mu);
      quib__auth_pool.idle_hashers--;
    }
    Quib__AuthJob *j = quib__auth_pool.jobs;
    quib__auth_pool.jobs = j->next;
    if (!quib__auth_pool.jobs) quib__auth_pool.jobs_last = NULL;
    quib__auth_pool.queued--;
    pthread_mutex_unlock(&quib__auth_pool.mu);
    quib__auth_fresh = 0;
    int ok = argon2_ctx(j->c, Argon2_id) == ARGON2_OK;
    pthread_mutex_lock(&quib__auth_pool.mu);
    j->ok = ok;
    j->fresh = quib__auth_fresh;
    j->done = 1;
    pthread_cond_signal(&j->finished);
  }
  return NULL;
}

/* Runs the hash of c (its place taken) on one of the pool's threads,
 * starting one when every thread has a job; *fresh: its buffer had to be
 * made. Without a thread (none could be started) it runs here. */
QUIB_FN int quib__auth_run(argon2_context *c, int *fresh) {
  Quib__AuthJob j;
  memset(&j, 0, sizeof j);
  j.c = c;
  pthread_mutex_lock(&quib__auth_pool.mu);
  int there = quib__auth_pool.queued < quib__auth_pool.idle_hashers;
  if (!there && quib__auth_pool.hashers < QUIB__AUTH_POOL_MAX) {
    int made = quib__auth_thread(quib__auth_hasher);
    if (made) quib__auth_pool.hashers++;
    there = made;
  }
  if (!there && !quib__auth_pool.hashers) {
    pthread_mutex_unlock(&quib__auth_pool.mu);
    quib__auth_fresh = 0;
    int ok = argon2_ctx(c, Argon2_id) == ARGON2_OK;
    *fresh = quib__auth_fresh;
    return ok;
  }
  pthread_cond_init(&j.finished, NULL);
  if (quib__auth_pool.jobs_last) quib__auth_pool.jobs_last->next = &j;
  else quib__auth_pool.jobs = &j;
  quib__auth_pool.jobs_last = &j;
  quib__auth_pool.queued++;
  pthread_cond_signal(&quib__auth_pool.work);
  while (!j.done) pthread_cond_wait(&j.finished, &quib__auth_pool.mu);
  pthread_mutex_unlock(&quib__auth_pool.mu);
  pthread_cond_destroy(&j.finished);
  *fresh = j.fresh;
  return j.ok;
}

/* Argon2id (version 1.3) of pw into out[outlen]; lanes are computed on
 * one of the pool's threads, one after another. A hash at the normal cost
 * is timed from its place on (its buffer's making and giving back, and its
 * way to and from its thread included, as a login waits for them): the
 * stand-ins below take those times. */
QUIB_FN int quib__auth_argon2(uint8_t *out, size_t outlen, QuibText pw, const uint8_t *salt, size_t saltlen,
                              uint32_t passes, uint32_t kib, uint32_t lanes) {
  if (pw.len > UINT32_MAX) return 0;
  argon2_context c;
  memset(&c, 0, sizeof c);
  c.out = out;
  c.outlen = (uint32_t)outlen;
  c.pwd = (uint8_t *)(pw.ptr ? pw.ptr : "");
  c.pwdlen = (uint32_t)pw.len;
  c.salt = (uint8_t *)salt;
  c.saltlen = (uint32_t)saltlen;
  c.t_cost = passes;
  c.m_cost = kib;
  c.lanes = lanes;
  c.threads = 1;
  c.version = ARGON2_VERSION_13;
  c.allocate_cbk = quib__auth_pool_take;
  c.free_cbk = quib__auth_pool_give;
  c.flags = ARGON2_DEFAULT_FLAGS;
  if (!quib__auth_place_take()) return 0;
  int64_t began = quib__auth_us();
  int fresh = 0;
  int ok = quib__auth_run(&c, &fresh);
  if (ok && kib == QUIB__AUTH_MEMLIMIT / 1024 && passes == QUIB__AUTH_OPSLIMIT && lanes == 1)
    quib__auth_took(quib__auth_us() - began, fresh);
  quib__auth_place_give();
  return ok;
}

/* ------------------------------------------ a login without an account
 *
 * An email without an account has no hash to check, and checking one for
 * show (a dummy hash) would let a flood of made-up emails take every place
 * and shut out the users who have one. Its login stands in for a check
 * instead: as a check would at this moment, it is refused when the line is
 * full and waits its turn while hashes run, then it sleeps as long as a
 * hash takes (one of the last measured, at random, give or take 3%),
 * holding no place and no core. A check that would find no buffer kept
 * (the line idle for a while, or every buffer in use and a place free)
 * makes one, which takes longer: the stand-in then sleeps what the last
 * such checks took. On an idle server its answer comes as late
 * as a wrong password's, so the time does not tell whether an account
 * exists. While the pool is busy the wait is an estimate (the line's length
 * times the mean time), not the real one, and the time slept is what the
 * last hashes took, not what one would take now: there a faint signal may
 * remain.
 * A stand-in asleep still holds its request's worker, so at most
 * QUIB__AUTH_STANDING sleep at once (a quarter of the workers, as many as
 * event streams may hold): one more is refused at once, as a check is when
 * its line is full. A flood of made-up emails thus leaves the other routes
 * their workers and the users with an account their line; while it lasts,
 * a 503 hints that an email has no account (a check would have run). */
#define QUIB__AUTH_STANDING (QUIB__HTTP_WORKERS / 4)

/* Stands in for a password check: 1 when it did, 0 when refused as a check
 * would have been or when QUIB__AUTH_STANDING stand-ins sleep already (the
 * request is then overloaded), -1 when too few hashes were measured yet
 * (the caller checks a dummy hash for real). */
QUIB_FN int quib__auth_stand_in(void) {
  pthread_mutex_lock(&quib__auth_pool.mu);
  int places = quib__auth_pool.places, ahead = quib__auth_pool.running + quib__auth_pool.waiting - places;
  int full = quib__auth_pool.running >= places && quib__auth_pool.waiting >= places * QUIB__AUTH_QUEUE_PER_PLACE;
  /* would a check now make its buffer? (one that waits gets a buffer given back) */
  int fresh = !quib__auth_pool.nspare && quib__auth_pool.running < places;
  if (!quib__auth_pool.ntook[fresh]) fresh = !fresh; /* none of that kind measured yet */
  long n = quib__auth_pool.ntook[fresh] < QUIB__AUTH_TIMES ? quib__auth_pool.ntook[fresh] : QUIB__AUTH_TIMES;
  /* copied, to be drawn from once the lock is let go: a draw is a system
   * call, and every login takes this lock */
  int64_t took[QUIB__AUTH_TIMES], sum = 0, take;
  for (long i = 0; i < n; i++) sum += took[i] = quib__auth_pool.took_us[fresh][i];
  int64_t wait = n && places > 0 && ahead >= 0 ? (ahead + 1) * (sum / n) / places : 0;
  int measured = n >= QUIB__AUTH_TIMES_MIN && places >= 1;
  int sleeps = measured && !full && quib__auth_pool.standing < QUIB__AUTH_STANDING;
  if (sleeps) quib__auth_pool.standing++;
  pthread_mutex_unlock(&quib__auth_pool.mu);
  if (!measured) return -1;
  if (!sleeps || wait > QUIB__AUTH_WAIT_MS * 1000LL) {
    /* a check that waits out its line is refused when its time is up */
    if (sleeps) quib__auth_sleep_us(QUIB__AUTH_WAIT_MS * 1000LL);
  } else {
    take = took[randombytes_uniform((uint32_t)n)];
    quib__auth_sleep_us(wait + take * (970 + (int64_t)randombytes_uniform(61)) / 1000);
  }
  if (sleeps) {
    pthread_mutex_lock(&quib__auth_pool.mu);
    quib__auth_pool.standing--;
    pthread_mutex_unlock(&quib__auth_pool.mu);
  }
  if (sleeps && wait <= QUIB__AUTH_WAIT_MS * 1000LL) return 1;
  quib__http_overloaded = 1;
  return 0;
}

/* ------------------------------------------ logins for one email at once
 *
 * A flood of logins for one email from one client address, with an
 * account or without, holds at most QUIB__AUTH_SHARE places, turns and
 * workers; the rest are answered 503 at once. The share is the address's:
 * one client hammering an email (with wrong passwords, say) never takes
 * the share of its owner signing in from elsewhere, which a share of the
 * email alone would (two clients keeping it full locked the owner out).
 * Emails are told apart by a hash keyed at random per process, so nobody
 * can pick emails that stand in for someone else's. */

/* The keyed hash of an email; called with the pool's lock held. */
QUIB_FN uint64_t quib__auth_email_key(QuibText email) {
  if (!quib__auth_pool.keyed) {
    randombytes_buf(quib__auth_pool.key, sizeof quib__auth_pool.key);
    quib__auth_pool.keyed = 1;
  }
  unsigned char h[crypto_shorthash_BYTES];
  crypto_shorthash(h, (const unsigned char *)(email.ptr ? email.ptr : ""), email.len, quib__auth_pool.key);
  uint64_t v;
  memcpy(&v, h, sizeof v);
  return v;
}

QUIB_FN uint64_t quib__auth_email_hash(QuibText email) {
  pthread_mutex_lock(&quib__auth_pool.mu);
  uint64_t v = quib__auth_email_key(email);
  pthread_mutex_unlock(&quib__auth_pool.mu);
  return v;
}

/* The keyed hash of an email and a client address (an address is at most
 * 48 bytes; a longer text is cut there); with the pool's lock held. */
QUIB_FN uint64_t quib__auth_client_key(QuibText email, QuibText addr) {
  unsigned char in[sizeof(uint64_t) + 48], h[crypto_shorthash_BYTES];
  uint64_t e = quib__auth_email_key(email), v;
  size_t n = addr.len < 48 ? addr.len : 48;
  memcpy(in, &e, sizeof e);
  if (n) memcpy(in + sizeof e, addr.ptr, n);
  crypto_shorthash(h, in, sizeof e + n, quib__auth_pool.key);
  memcpy(&v, h, sizeof v);
  return v;
}

/* A place among the logins in flight for email from client address addr;
 * NULL, with the request overloaded, when their share is taken. */
QUIB_FN Quib__AuthFlight *quib__auth_share_take(QuibText email, QuibText addr) {
  pthread_mutex_lock(&quib__auth_pool.mu);
  uint64_t k = quib__auth_client_key(email, addr);
  Quib__AuthFlight *f = NULL, *unused = NULL;
  for (int i = 0; i < QUIB__AUTH_FLIGHTS && !f; i++) {
    Quib__AuthFlight *at = &quib__auth_pool.flight[i];
    if (at->n && at->key == k) f = at;
    else if (!at->n && !unused) unused = at;
  }
  if (!f && unused) f = unused, f->key = k;
  int got = f && f->n < QUIB__AUTH_SHARE;
  if (got) f->n++;
  pthread_mutex_unlock(&quib__auth_pool.mu);
  if (!got) quib__http_overloaded = 1;
  return got ? f : NULL;
}

QUIB_FN void quib__auth_share_give(Quib__AuthFlight *f) {
  pthread_mutex_lock(&quib__auth_pool.mu);
  f->n--;
  pthread_mutex_unlock(&quib__auth_pool.mu);
}

#endif
#endif /* QUIB_AUTH_POOL_H */
