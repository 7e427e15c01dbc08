/* Databases that request handlers open, as a server's worker threads keep
 * them: the next request on the thread takes the same connection again,
 * two requests never share one, nothing of a request (an open transaction,
 * a changed setting, a WATCH) reaches the next, and the handle lists stay
 * the same size however many requests ran. Requests are simulated the way
 * the server marks them (quib__db_owner, then quib__db_request_end).
 *   test_runtime_keep DIR   (a scratch folder for the database files) */
#include "quib_rt.h"
#include "quib_std.h"
#include "check.h"

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

static char path[4096];

static size_t count(QuibDb *list) {
  size_t n = 0;
  for (QuibDb *d = list; d; d = d->next_open) n++;
  return n;
}

static QuibText q(QuibArena *a, QuibDb *db, const char *sql) { return quib_db_query_text(a, db, quib_text(sql)); }

/* One request on this thread: opens path, runs body, ends. */
typedef void (*Body)(QuibArena *a, QuibDb *db, void *arg);
static void request(Body body, void *arg) {
  int owner;
  QuibArena a;
  quib_arena_init(&a, 4096);
  quib__db_owner = &owner;
  QuibDb *db = quib_db_open(&a, quib_text(path));
  CHECK(db != NULL && db->db != NULL);
  if (db) body(&a, db, arg);
  quib__db_request_end(&owner, NULL);
  quib__db_owner = NULL;
  quib_arena_free(&a);
}

static void note_connection(QuibArena *a, QuibDb *db, void *arg) {
  (void)a;
  *(QuibDb **)arg = db;
  ((void **)arg)[1] = db->db;
}
static void begin_and_leave(QuibArena *a, QuibDb *db, void *arg) {
  (void)a, (void)arg;
  CHECK(quib_db_exec(db, quib_text("BEGIN; INSERT INTO t VALUES(1)")));
}
static void set_pragma(QuibArena *a, QuibDb *db, void *arg) {
  (void)arg;
  CHECK(quib_db_exec(db, quib_text("PRAGMA foreign_keys = ON")));
  CHECK_TEXT(q(a, db, "PRAGMA foreign_keys"), "1");
}
static void read_pragma(QuibArena *a, QuibDb *db, void *arg) {
  (void)arg;
  CHECK_TEXT(q(a, db, "PRAGMA foreign_keys"), "0");
  CHECK_TEXT(q(a, db, "PRAGMA table_info(t)"), "0|x||0||0"); /* a PRAGMA that only reads keeps it */
}
static void count_rows(QuibArena *a, QuibDb *db, void *arg) { CHECK_TEXT(q(a, db, "SELECT COUNT(*) FROM t"), (const char *)arg); }
static void insert_one(QuibArena *a, QuibDb *db, void *arg) {
  (void)a, (void)arg;
  CHECK(quib_db_exec(db, quib_text("INSERT INTO t VALUES(2)")));
}

/* Two requests side by side on two threads: each has its own connection. */
static QuibDb *seen[2];
static pthread_barrier_t both_open;
static void *side_by_side(void *arg) {
  long i = (long)arg;
  int owner;
  QuibArena a;
  quib_arena_init(&a, 4096);
  quib__db_owner = &owner;
  QuibDb *db = quib_db_open(&a, quib_text(path));
  seen[i] = db;
  pthread_barrier_wait(&both_open); /* both requests are running now */
  CHECK(db && db->db && db->in_use);
  CHECK(quib_db_exec(db, quib_text("INSERT INTO t VALUES(3)")));
  pthread_barrier_wait(&both_open);
  quib__db_request_end(&owner, NULL);
  quib__db_owner = NULL;
  quib_arena_free(&a);
  return NULL;
}

/* Writers on many threads at once: every insert lands (they take turns). */
enum { WRITERS = 8, INSERTS = 10 };
static void *writer(void *arg) {
  (void)arg;
  for (int i = 0; i < INSERTS; i++) request(insert_one, NULL);
  return NULL;
}

/* A worker gives back what a long request left: its idle kept connections
 * close (the one a request is using stays), and the next request there
 * opens anew. */
static void test_kept_shrink(QuibArena *a, const char *other) {
  void *idle[2];
  request(note_connection, idle);
  QuibDb *h = (QuibDb *)idle[0];
  CHECK(h->kept != NULL);
  int owner;
  quib__db_owner = &owner;
  QuibDb *busy = quib_db_open(a, quib_text(other));
  quib__db_kept_shrink();
  CHECK(h->kept == NULL);
  CHECK(busy && busy->db && quib_db_exec(busy, quib_text("SELECT 1")));
  quib__db_request_end(&owner, NULL);
  quib__db_owner = NULL;
  request(count_rows, "0");
  CHECK(h->kept != NULL);
}

/* Pages of [from, to) the process holds in memory. */
static size_t resident(uintptr_t from, uintptr_t to) {
  size_t page = (size_t)sysconf(_SC_PAGESIZE), n = (to - from) / page, in = 0;
  unsigned char *v = (unsigned char *)calloc(n ? n : 1, 1);
  if (v && mincore((void *)from, n * page, v) == 0)
    for (size_t i = 0; i < n; i++) in += v[i] & 1;
  free(v);
  return in;
}

/* A deep request: a megabyte of stack written. */
static __attribute__((noinline)) void deep(void) {
  volatile char buf[1 << 20];
  for (size_t i = 0; i < sizeof buf; i += 1024) buf[i] = 1;
}

/* A worker's stack more than QUIB__HTTP_STACK_KEEP below the running frame
 * goes back after a deep request; the frames above it carry on. */
static void *stack_trimmed(void *arg) {
  (void)arg;
  deep();
  pthread_attr_t at;
  void *low = NULL;
  size_t size = 0;
  CHECK(pthread_getattr_np(pthread_self(), &at) == 0 && pthread_attr_getstack(&at, &low, &size) == 0);
  pthread_attr_destroy(&at);
  volatile char here = 0;
  size_t page = (size_t)sysconf(_SC_PAGESIZE);
  uintptr_t from = ((uintptr_t)low + page - 1) & ~(uintptr_t)(page - 1);
  /* clear of the calls below and of what the trim keeps */
  uintptr_t to = (((uintptr_t)&here) & ~(uintptr_t)(page - 1)) - QUIB__HTTP_STACK_KEEP - 64 * 1024;
  size_t before = resident(from, to);
  quib__http_stack_trim(QUIB__HTTP_STACK_KEEP);
  size_t after = resident(from, to);
  CHECK(before * page >= 512 * 1024 && after == 0);
  (void)here;
  return NULL;
}

/* A request touching n bytes of stack (16 KiB: an ordinary one). */
static __attribute__((noinline)) uintptr_t touch_stack(size_t n) {
  volatile char buf[n];
  for (size_t i = 0; i < n; i += 512) buf[i] = 1;
  return (uintptr_t)&buf[0];
}

/* ... and after such requests the trim gives nothing back: those pages
 * stay for the next request rather than being unmapped (a flush of every
 * core's TLB) and faulted in again, connection after connection. */
static void *stack_kept(void *arg) {
  (void)arg;
  size_t page = (size_t)sysconf(_SC_PAGESIZE);
  uintptr_t low = touch_stack(16 * 1024) & ~(uintptr_t)(page - 1);
  uintptr_t high = low + 12 * 1024;
  CHECK(resident(low, high) == 12 * 1024 / page);
  quib__http_stack_trim(QUIB__HTTP_STACK_KEEP);
  CHECK(resident(low, high) == 12 * 1024 / page);
  return NULL;
}

/* After a connection that streamed or held a long value the worker keeps
 * only the trim's own few pages: a burst of streams reaching workers that
 * never ran would otherwise leave 64 KiB on each. */
static void *stack_after_deep(void *arg) {
  (void)arg;
  size_t page = (size_t)sysconf(_SC_PAGESIZE);
  uintptr_t low = (touch_stack(48 * 1024) + page - 1) & ~(uintptr_t)(page - 1);
  uintptr_t high = low + 32 * 1024;
  CHECK(resident(low, high) == 32 * 1024 / page);
  quib__http_stack_trim(QUIB__HTTP_STACK_KEEP);
  CHECK(resident(low, high) == 32 * 1024 / page);
  quib__http_stack_trim(QUIB__HTTP_STACK_KEEP_DEEP);
  CHECK(resident(low, high) == 0);
  return NULL;
}

int main(int argc, char **argv) {
  if (argc < 2) return 2;
  QuibArena arena;
  quib_arena_init(&arena, 1 << 16);
  snprintf(path, sizeof path, "%s/test_keep.sqlite", argv[1]);
  static char want_other[4200];
  remove(path);
  QuibDb *setup = quib_db_open(&arena, quib_text(path));
  CHECK(quib_db_exec(setup, quib_text("PRAGMA journal_mode = WAL; CREATE TABLE t(x)")));

  /* the next request on the thread takes the same connection, which is
   * closed to the program in between */
  void *first[2], *again[2];
  request(note_connection, first);
  CHECK(((QuibDb *)first[0])->db == NULL && !((QuibDb *)first[0])->in_use);
  CHECK(!quib_db_exec((QuibDb *)first[0], quib_text("SELECT 1")));
  request(note_connection, again);
  CHECK(again[0] == first[0] && again[1] == first[1]);

  /* one request opening the location twice gets two connections */
  {
    int owner;
    quib__db_owner = &owner;
    QuibDb *x = quib_db_open(&arena, quib_text(path)), *y = quib_db_open(&arena, quib_text(path));
    CHECK(x && y && x != y && x->db != y->db);
    CHECK(quib_db_close(y) == 1 && y->db == NULL); /* closeDatabase gives it back at once */
    QuibDb *z = quib_db_open(&arena, quib_text(path));
    CHECK(z == y);
    quib__db_request_end(&owner, NULL);
    quib__db_owner = NULL;
    CHECK(x->db == NULL && z->db == NULL);
  }

  /* a transaction a request left open is rolled back, and holds no lock */
  request(begin_and_leave, NULL);
  request(count_rows, "0");
  CHECK(quib_db_exec(setup, quib_text("INSERT INTO t VALUES(9); DELETE FROM t")));

  /* a setting a request changed does not reach the next one */
  void *before[2];
  request(note_connection, before);
  request(set_pragma, NULL);
  request(read_pragma, NULL);

  /* two requests at once on two threads never share a connection */
  pthread_barrier_init(&both_open, NULL, 2);
  pthread_t t[WRITERS];
  for (long i = 0; i < 2; i++) pthread_create(&t[i], NULL, side_by_side, (void *)i);
  for (int i = 0; i < 2; i++) pthread_join(t[i], NULL);
  CHECK(seen[0] && seen[1] && seen[0] != seen[1]);
  request(count_rows, "2");
  CHECK(quib_db_exec(setup, quib_text("DELETE FROM t")));

  /* many requests: the lists do not grow; a closed handle of the program
   * leaves the open list at once */
  size_t open_before = count(quib__db_open_list);
  for (int i = 0; i < 500; i++) request(count_rows, "0");
  CHECK(count(quib__db_open_list) == open_before);
  QuibDb *extra = quib_db_open(&arena, quib_text(path));
  CHECK(count(quib__db_open_list) == open_before + 1);
  CHECK(quib_db_close(extra) == 1);
  CHECK(count(quib__db_open_list) == open_before);
  CHECK(!quib_db_exec(extra, quib_text("SELECT 1"))); /* closed: harmless to use */

  /* an in-memory database is new at every request */
  {
    int owner;
    quib__db_owner = &owner;
    QuibDb *m = quib_db_open(&arena, quib_text(":memory:"));
    CHECK(quib_db_exec(m, quib_text("CREATE TABLE mine(x)")));
    quib__db_request_end(&owner, NULL);
    CHECK(m->db == NULL);
    m = quib_db_open(&arena, quib_text(":memory:"));
    CHECK(quib_db_exec(m, quib_text("CREATE TABLE mine(x)")));
    quib__db_request_end(&owner, NULL);
    quib__db_owner = NULL;
  }

  snprintf(want_other, sizeof want_other, "%s/test_keep_other.sqlite", argv[1]);
  test_kept_shrink(&arena, want_other);
  pthread_t trim;
  pthread_create(&trim, NULL, stack_trimmed, NULL);
  pthread_join(trim, NULL);
  pthread_create(&trim, NULL, stack_kept, NULL);
  pthread_join(trim, NULL);
  pthread_create(&trim, NULL, stack_after_deep, NULL);
  pthread_join(trim, NULL);

  /* writers side by side: none is refused for a locked database */
  for (long i = 0; i < WRITERS; i++) pthread_create(&t[i], NULL, writer, NULL);
  for (int i = 0; i < WRITERS; i++) pthread_join(t[i], NULL);
  char want[32];
  snprintf(want, sizeof want, "%d", WRITERS * INSERTS);
  CHECK_TEXT(q(&arena, setup, "SELECT COUNT(*) FROM t"), want);

  quib_arena_free(&arena);
  CHECK_DONE();
}
