/* Memory a server keeps warm between requests (quib_http_workers.h): a big
 * text's mapping or a long value's entry let go on a worker is kept, its
 * pages past those written given back, and handed to the next request
 * asking that size; the cache holds half of its bound and 32 mappings at
 * most, keeps nothing once the server stops, and the watch's look gives it
 * all back once unused. No connection: a guard of the test's own, on this
 * thread as on a worker. */
#include "quib_rt.h"
#include "quib_std.h"
#include "check.h"

static struct Quib__HttpGuard guard;

static void guard_init(size_t warm_max) {
  memset(&guard, 0, sizeof guard);
  pthread_mutex_init(&guard.warm_mu, NULL);
  guard.warm_max = warm_max;
  quib__http_guard = &guard;
}

/* How many of the n bytes at p are memory (resident pages). */
static size_t resident(void *p, size_t n) {
  size_t pages = (n + 4095) / 4096, in = 0;
  unsigned char *v = (unsigned char *)malloc(pages);
  if (mincore(p, n, v) != 0) return (size_t)-1;
  for (size_t i = 0; i < pages; i++) in += v[i] & 1;
  free(v);
  return in * 4096;
}

static void *mapped(size_t n, size_t written) {
  char *p = (char *)mmap(NULL, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  memset(p, 'x', n); /* every page touched, as an earlier use would have */
  memset(p, 'y', written);
  return p;
}

/* A mapping kept: what of it is memory is what was written; the same size
 * gets it back (with its bytes), another size does not. */
static void test_keep_take(void) {
  guard_init((size_t)64 << 20);
  size_t n = (size_t)4 << 20;
  char *p = (char *)mapped(n, 100000);
  CHECK(quib__hook_map_keep(p, n, 100000));
  CHECK(resident(p, n) == (100000 + 4095) / 4096 * 4096);
  CHECK(guard.nwarm == 1 && guard.warm_held == (100000 + 4095) / 4096 * 4096);
  CHECK(quib__hook_map_take(n - 4096) == NULL);
  CHECK(quib__hook_map_take(n) == p && p[99999] == 'y' && guard.nwarm == 0 && guard.warm_held == 0);
  CHECK(quib__hook_map_take(n) == NULL);
  munmap(p, n);
}

/* The bound: half of warm_max in pages kept, 32 mappings; none kept once
 * the server stops, nor on a thread that is no worker of one. */
static void test_bounds(void) {
  static const struct {
    size_t warm_max, written;
    int stop, worker, kept;
  } cases[] = {
      {(size_t)8 << 20, (size_t)4 << 20, 0, 1, 1},       /* exactly half */
      {(size_t)8 << 20, ((size_t)4 << 20) + 1, 0, 1, 0}, /* a byte past it */
      {(size_t)64 << 20, 4096, 1, 1, 0},
      {(size_t)64 << 20, 4096, 0, 0, 0},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
    guard_init(cases[i].warm_max);
    guard.stop = cases[i].stop;
    if (!cases[i].worker) quib__http_guard = NULL;
    size_t n = (size_t)8 << 20;
    void *p = mapped(n, cases[i].written);
    int kept = quib__hook_map_keep(p, n, cases[i].written);
    CHECK(kept == cases[i].kept);
    if (!kept) munmap(p, n);
    quib__http_guard = &guard;
    quib__http_warm_look(&guard, quib__http_ms(), 1);
  }
  guard_init((size_t)1 << 30);
  int kept = 0;
  for (int i = 0; i < QUIB__HTTP_WARM_MAPS + 2; i++) {
    void *p = mapped(1 << 20, 4096);
    if (quib__hook_map_keep(p, 1 << 20, 4096)) kept++;
    else munmap(p, 1 << 20);
  }
  CHECK(kept == QUIB__HTTP_WARM_MAPS);
  quib__http_warm_look(&guard, quib__http_ms(), 1);
  CHECK(guard.nwarm == 0 && guard.warm_held == 0);
}

/* The watch gives it all back once no request with a long value ended for
 * QUIB__HTTP_WARM_MS, not before. */
static void test_given_back(void) {
  guard_init((size_t)64 << 20);
  size_t n = (size_t)2 << 20;
  void *p = mapped(n, n);
  CHECK(quib__hook_map_keep(p, n, n));
  int64_t now = quib__http_ms();
  quib__http_warm_keep(&guard);
  quib__http_warm_look(&guard, now + QUIB__HTTP_WARM_MS - 10, 0);
  CHECK(guard.nwarm == 1);
  quib__http_warm_look(&guard, now + QUIB__HTTP_WARM_MS + 10, 0);
  CHECK(guard.nwarm == 0 && guard.warm_held == 0 && guard.long_ended == 0);
}

/* A long value's entry in the store is such a mapping: let go, the next
 * entry of its size (in megabyte steps) is the same memory. */
static void test_store_entries(void) {
  guard_init((size_t)64 << 20);
  static char v[(3 << 20) / 2];
  memset(v, 'v', sizeof v);
  Quib__HttpShared *e = quib__http_share(NULL, v, sizeof v);
  CHECK(e->mapped == (size_t)2 << 20 && e->len == sizeof v && e->data[sizeof v] == 0);
  quib__http_unshare(e);
  CHECK(guard.nwarm == 1);
  Quib__HttpShared *f = quib__http_share(NULL, v, sizeof v - 1000);
  CHECK(f == e && guard.nwarm == 0 && !memcmp(f->data, v, sizeof v - 1000) && f->data[sizeof v - 1000] == 0);
  quib__http_unshare(f);
  Quib__HttpShared *small = quib__http_share(NULL, v, 1000);
  CHECK(small->mapped == 0);
  quib__http_unshare(small);
  quib__http_warm_look(&guard, quib__http_ms(), 1);
}

/* A megabyte or more copied into an arena (a cell's long value read by a
 * request) takes address space of its own, charged as a block: let go,
 * the next such copy writes into the same pages. */
static void test_long_copies(void) {
  guard_init((size_t)64 << 20);
  static char v[(3 << 20) / 2];
  memset(v, 'c', sizeof v);
  QuibArena a;
  quib_arena_init(&a, 16384);
  (void)quib__text_copy(&a, "first", 5);
  QuibText t = quib__text_copy(&a, v, sizeof v);
  QuibArenaBlock *b = a.head;
  CHECK(b->mapped && t.ptr == (char *)b + QUIB__BLK_HDR && t.len == sizeof v && t.ptr[t.len] == 0);
  quib_arena_free(&a);
  CHECK(guard.nwarm == 1);
  quib_arena_init(&a, 16384);
  QuibText u = quib__text_copy(&a, v, sizeof v - 1000);
  CHECK(a.head == b && u.ptr == t.ptr && guard.nwarm == 0 && u.ptr[u.len] == 0);
  quib_arena_free(&a);
  quib__http_warm_look(&guard, quib__http_ms(), 1);
}

int main(void) {
  test_keep_take();
  test_bounds();
  test_given_back();
  test_store_entries();
  test_long_copies();
  CHECK_DONE();
}
