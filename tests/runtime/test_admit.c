/* Requests' memory held to a server's budget (quib_http_admit.h), forced
 * here where a real server could only race: the bound's edge, the line's
 * limits, whose turn comes first when room comes back, the one request let
 * past a full budget, learnt sizes fading, and what an arena, a query's
 * rows and a request's lists and maps are charged for. No connection: a
 * server's memory state and requests' contexts of the test's own, driven
 * from threads. */
#include "quib_rt.h"
#include "quib_std.h"
#include "check.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

static QuibHttpServer srv;

static void server_init(int64_t budget) {
  memset(&srv, 0, sizeof srv);
  pthread_mutex_init(&srv.mem_mu, NULL);
  srv.mem_budget = budget;
  srv.cpu_slots = 64;
}

static void ctx_init(struct Quib__HttpCtx *c, Quib__HttpRoute *r) {
  memset(c, 0, sizeof *c);
  c->server = &srv;
  c->learnt = r;
}

/* Takes n for c as growth (1) or before its handler (0), under the lock. */
static int take(struct Quib__HttpCtx *c, int64_t n, int growth) {
  pthread_mutex_lock(&srv.mem_mu);
  int took = quib__http_mem_wait(&srv, c, n, growth);
  pthread_mutex_unlock(&srv.mem_mu);
  return took;
}

static void give(struct Quib__HttpCtx *c, int64_t n) {
  pthread_mutex_lock(&srv.mem_mu);
  quib__http_mem_sub(&srv, c, n);
  pthread_mutex_unlock(&srv.mem_mu);
}

static int line_length(void) {
  pthread_mutex_lock(&srv.mem_mu);
  int n = 0;
  for (Quib__HttpWait *w = srv.mem_line; w; w = w->next) n++;
  pthread_mutex_unlock(&srv.mem_mu);
  return n;
}

/* Waits (60 s at most: a loaded machine) until the line holds n. */
static int line_reaches(int n) {
  for (int i = 0; i < 60000 && line_length() != n; i++) {
    struct timespec t = {0, 1000000L};
    nanosleep(&t, NULL);
  }
  return line_length() == n;
}

typedef struct {
  struct Quib__HttpCtx *c;
  int64_t n;
  int growth, took, done;
} Waiter;

static void *waiter_run(void *arg) {
  Waiter *w = (Waiter *)arg;
  w->took = take(w->c, w->n, w->growth);
  __atomic_store_n(&w->done, 1, __ATOMIC_RELEASE);
  return NULL;
}

static int done_of(Waiter *w) { return __atomic_load_n(&w->done, __ATOMIC_ACQUIRE); }

/* The budget's edge: what fits exactly is taken at once, a byte more waits. */
static void test_edge(void) {
  static const struct {
    int64_t held, want;
    int waits;
  } cases[] = {{0, 1000, 0}, {999, 1, 0},   {1000, 1, 1}, {400, 600, 0},
               {400, 601, 1}, {0, 5000, 0}, /* more than all of it: alone */
               {1, 5000, 1}};
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
    server_init(1000);
    Quib__HttpRoute ra, rb;
    memset(&ra, 0, sizeof ra);
    memset(&rb, 0, sizeof rb);
    struct Quib__HttpCtx a, b;
    ctx_init(&a, &ra);
    ctx_init(&b, &rb);
    if (cases[i].held) CHECK(take(&a, cases[i].held, 0));
    Waiter w = {&b, cases[i].want, 0, 0, 0};
    pthread_t t;
    pthread_create(&t, NULL, waiter_run, &w);
    if (cases[i].waits) {
      CHECK(line_reaches(1));
      CHECK(!done_of(&w));
      give(&a, cases[i].held); /* room comes back: it goes on */
    }
    pthread_join(t, NULL);
    CHECK(w.took == 1);
    CHECK(srv.mem_held == cases[i].want + (cases[i].waits ? 0 : cases[i].held));
    CHECK(rb.held == cases[i].want && rb.running == 1);
  }
}

/* The line's limits: a route's 32 waiting, or 128 in all, turn the next one
 * away at once; a growth is never turned away. */
static void test_line_limits(void) {
  static const struct {
    int route_waiting, all_waiting, growth, turned_away;
  } cases[] = {{QUIB_HTTP_MEMORY_LINE_ROUTE - 1, 0, 0, 0},
               {QUIB_HTTP_MEMORY_LINE_ROUTE, 0, 0, 1},
               {0, QUIB_HTTP_MEMORY_LINE - 1, 0, 0},
               {0, QUIB_HTTP_MEMORY_LINE, 0, 1},
               {QUIB_HTTP_MEMORY_LINE_ROUTE, QUIB_HTTP_MEMORY_LINE, 1, 0}};
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
    server_init(1000);
    Quib__HttpRoute full, r;
    memset(&full, 0, sizeof full);
    memset(&r, 0, sizeof r);
    struct Quib__HttpCtx hog, c;
    ctx_init(&hog, &full);
    ctx_init(&c, &r);
    if (cases[i].growth) CHECK(take(&c, 1, 1)); /* c runs, charged */
    CHECK(take(&hog, 1000 - (cases[i].growth ? 1 : 0), 0));
    r.waiting = cases[i].route_waiting;
    srv.mem_lined = cases[i].all_waiting;
    Waiter w = {&c, 10, cases[i].growth, 0, 0};
    pthread_t t;
    pthread_create(&t, NULL, waiter_run, &w);
    if (cases[i].turned_away) {
      /* at once: it never stands in the line (where it would wait for its
       * time to be up, then be turned away too) */
      while (!done_of(&w) && line_length() == 0) {
        struct timespec ts = {0, 200000L};
        nanosleep(&ts, NULL);
      }
      CHECK(line_length() == 0);
      pthread_join(t, NULL);
      CHECK(w.took == 0);
      CHECK(srv.mem_held == 1000 && r.held == 0);
    } else if (cases[i].growth) { /* the only one waiting to grow: it goes past */
      pthread_join(t, NULL);
      CHECK(w.took == 1 && srv.mem_over == &c);
    } else {
      CHECK(line_reaches(1));
      CHECK(!done_of(&w));
      give(&hog, 1000);
      pthread_join(t, NULL);
      CHECK(w.took == 1);
    }
  }
}

/* Room for one comes back while requests of a flooded route and of another
 * wait: the route holding less gets it, whoever came first. */
static void test_fair_turn(void) {
  for (int flood_first = 0; flood_first < 2; flood_first++) {
    server_init(1000);
    Quib__HttpRoute flood, users;
    memset(&flood, 0, sizeof flood);
    memset(&users, 0, sizeof users);
    struct Quib__HttpCtx f1, f2, u1, u2;
    ctx_init(&f1, &flood);
    ctx_init(&f2, &flood);
    ctx_init(&u1, &users);
    ctx_init(&u2, &users);
    CHECK(take(&f1, 800, 0));
    CHECK(take(&u1, 100, 0));
    Waiter wf = {&f2, 150, 0, 0, 0}, wu = {&u2, 150, 0, 0, 0};
    pthread_t tf, tu;
    pthread_create(flood_first ? &tf : &tu, NULL, waiter_run, flood_first ? &wf : &wu);
    CHECK(line_reaches(1));
    pthread_create(flood_first ? &tu : &tf, NULL, waiter_run, flood_first ? &wu : &wf);
    CHECK(line_reaches(2));
    give(&f1, 150); /* room for one of them */
    pthread_join(tu, NULL);
    CHECK(wu.took == 1);
    CHECK(!done_of(&wf));
    give(&f1, 650);
    pthread_join(tf, NULL);
    CHECK(wf.took == 1);
  }
}

/* A full budget and requests waiting to grow: the oldest of them goes past
 * it alone, the others wait until room comes back; once it ended, the next
 * oldest may. What requests hold never passes the budget by more than the
 * one let past holds. */
static void test_one_past(void) {
  server_init(1000);
  Quib__HttpRoute r;
  memset(&r, 0, sizeof r);
  struct Quib__HttpCtx a, b, c;
  ctx_init(&a, &r);
  ctx_init(&b, &r);
  ctx_init(&c, &r);
  CHECK(take(&a, 400, 1)); /* a's ticket is the oldest */
  CHECK(take(&b, 300, 1));
  CHECK(take(&c, 300, 1));
  Waiter wc = {&c, 200, 1, 0, 0};
  pthread_t tc;
  pthread_create(&tc, NULL, waiter_run, &wc);
  /* c is the only one waiting to grow: it goes past, alone */
  pthread_join(tc, NULL);
  CHECK(srv.mem_over == &c);
  CHECK(srv.mem_held == 1200);
  Waiter wa = {&a, 400, 1, 0, 0}, wb = {&b, 400, 1, 0, 0};
  pthread_t ta, tb;
  pthread_create(&ta, NULL, waiter_run, &wa);
  pthread_create(&tb, NULL, waiter_run, &wb);
  CHECK(line_reaches(2));
  CHECK(!done_of(&wa) && !done_of(&wb));
  CHECK(take(&c, 500, 1)); /* the one past grows on without waiting */
  CHECK(srv.mem_held - c.mem_taken <= srv.mem_budget);
  c.mem_done = 0;
  quib__http_mem_end(&c); /* c ends: a, the oldest left, goes past now */
  pthread_join(ta, NULL);
  CHECK(srv.mem_over == &a);
  CHECK(!done_of(&wb));
  CHECK(srv.mem_held - a.mem_taken <= srv.mem_budget);
  quib__http_mem_end(&a);
  pthread_join(tb, NULL);
  CHECK(wb.took == 1 && srv.mem_held == 700);
  quib__http_mem_end(&b);
  CHECK(srv.mem_held == 0 && r.held == 0 && r.running == 0 && srv.mem_over == NULL);
}

/* Charged requests run cpu_slots at once: with room in the budget, a
 * request charged for the first time waits for a turn; one that holds a
 * turn grows without waiting for another; a turn comes back as its request
 * ends. */
static void test_turns(void) {
  server_init(1000);
  srv.cpu_slots = 1;
  Quib__HttpRoute r;
  memset(&r, 0, sizeof r);
  struct Quib__HttpCtx a, b;
  ctx_init(&a, &r);
  ctx_init(&b, &r);
  CHECK(take(&a, 10, 0));
  CHECK(take(&a, 10, 1));
  Waiter wb = {&b, 10, 0, 0, 0};
  pthread_t t;
  pthread_create(&t, NULL, waiter_run, &wb);
  CHECK(line_reaches(1));
  CHECK(!done_of(&wb));
  quib__http_mem_end(&a);
  pthread_join(t, NULL);
  CHECK(wb.took == 1 && srv.cpu_used == 1 && b.cpu);
  quib__http_mem_end(&b);
  CHECK(srv.cpu_used == 0 && srv.mem_held == 0);
}

/* A new route: while its first request runs (trying), the others wait for
 * it to end, then go on by what it held; or for it to become a stream,
 * which lasts as long as its client listens (its route is learnt then, by
 * what it held so far); or, when it runs long (waiting on a lock, a slow
 * query), for QUIB__HTTP_LEARN_WAIT_MS: then they go on, served, not
 * refused. */
static void test_new_route(void) {
  enum { ENDS, STREAM, LONG };
  for (int how = ENDS; how <= LONG; how++) {
    server_init(1 << 30);
    Quib__HttpRoute r;
    memset(&r, 0, sizeof r);
    struct Quib__HttpCtx first, next, more;
    ctx_init(&first, &r);
    ctx_init(&next, &r);
    ctx_init(&more, &r);
    r.trying = first.trying = 1;
    Waiter w = {&next, -1, 0, 0, 0}, wm = {&more, -1, 0, 0, 0};
    pthread_t t, tm;
    pthread_create(&t, NULL, waiter_run, &w);
    CHECK(line_reaches(1));
    first.mem_peak = 3 << 20;
    if (how == ENDS) {
      CHECK(!done_of(&w));
      /* held back by time only: a full line of its route turns it not away */
      r.waiting = QUIB_HTTP_MEMORY_LINE_ROUTE;
      pthread_create(&tm, NULL, waiter_run, &wm);
      CHECK(line_reaches(2));
      r.waiting = 0;
      quib__http_mem_end(&first);
      pthread_join(tm, NULL);
      CHECK(wm.took == 1);
    }
    if (how == STREAM) quib__http_taught(&first);
    pthread_join(t, NULL);
    CHECK(w.took == 1);
    CHECK(how == LONG ? !r.known && r.trying : r.known && !r.trying && !first.trying && r.learnt == (3 << 20));
    quib__http_mem_end(&first);
    CHECK(r.known && !r.trying && srv.mem_held == 0 && r.waiting == 0);
  }
}

/* A route's learnt size halves every QUIB__HTTP_FADE_MS; a request that held
 * more than that raises it again. */
static void test_fading(void) {
  static const struct {
    int64_t ago_ms, want;
  } cases[] = {{0, 4 << 20},
               {QUIB__HTTP_FADE_MS - 1, 4 << 20},
               {QUIB__HTTP_FADE_MS, 2 << 20},
               {3 * QUIB__HTTP_FADE_MS, 512 << 10},
               {100 * QUIB__HTTP_FADE_MS, 0}};
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
    Quib__HttpRoute r;
    memset(&r, 0, sizeof r);
    r.learnt = 4 << 20;
    r.learnt_ms = 1000000;
    CHECK(quib__http_learnt(&r, 1000000 + cases[i].ago_ms) == cases[i].want);
  }
  server_init(1 << 30);
  Quib__HttpRoute r;
  memset(&r, 0, sizeof r);
  r.learnt = 4 << 20;
  r.learnt_ms = quib__http_ms() - 2 * QUIB__HTTP_FADE_MS; /* faded to 1 MiB */
  struct Quib__HttpCtx c;
  ctx_init(&c, &r);
  c.mem_peak = 2 << 20;
  quib__http_mem_end(&c);
  CHECK(r.learnt == (2 << 20));
  ctx_init(&c, &r);
  c.mem_peak = 1 << 20; /* less than now learnt: it keeps fading */
  quib__http_mem_end(&c);
  CHECK(r.learnt == (2 << 20));
}

/* What a request's arena is charged for: nothing in its first block, each
 * block after it, a big text's room as it grows; all of it given back as
 * blocks go. Another arena, or a thread serving no request, is not charged. */
static void test_charges(void) {
  server_init((int64_t)1 << 30);
  Quib__HttpRoute r;
  memset(&r, 0, sizeof r);
  QuibArena arena, other;
  quib_arena_init(&arena, 16384);
  quib_arena_init(&other, 16384);
  struct Quib__HttpCtx c;
  ctx_init(&c, &r);
  c.arena = &arena;
  quib__db_owner = &c;
  (void)quib_arena_alloc(&arena, 1000, 8);
  CHECK(c.mem_used == 0); /* the first block */
  (void)quib_arena_alloc(&other, 100000, 8);
  CHECK(c.mem_used == 0);
  (void)quib_arena_alloc(&arena, 100000, 8);
  size_t paid = arena.head->paid;
  CHECK(paid >= 100000 && c.mem_used == (int64_t)paid);
  QuibText t = quib_text("0123456789abcdef");
  for (int i = 0; i < 18; i++) t = quib_text_concat(&arena, t, t); /* 4 MiB */
  CHECK(t.len == (size_t)4 << 20);
  CHECK(c.mem_used >= (int64_t)t.len && c.mem_used <= (int64_t)(3 * t.len));
  /* a text built piece by piece, small values made between the pieces:
   * they do not grow the text's block, the text grows where it is */
  int64_t was = c.mem_used;
  QuibText piece = quib_text_n(t.ptr, 65536), out = quib_text("");
  for (int i = 0; i < 64; i++) {
    out = quib_text_concat(&arena, out, piece);
    (void)quib_arena_alloc(&arena, 24, 8);
  }
  CHECK(out.len == (size_t)4 << 20);
  CHECK(c.mem_used - was <= (int64_t)(3 * out.len));
  CHECK(srv.mem_held == c.mem_used && r.held == c.mem_used);
  /* a query's rows, apart from the arena */
  QuibDbRows rows;
  memset(&rows, 0, sizeof rows);
  int64_t before = c.mem_used;
  for (int i = 0; i < 20000; i++) {
    quib__db_row_begin(&rows);
    quib__db_col(&rows, 0, "0123456789abcdef0123456789abcdef", 32);
  }
  QuibText text = quib__db_rows_text(&arena, &rows);
  CHECK(text.len > 600000);
  CHECK(c.mem_peak >= before + 600000);
  quib_arena_free(&arena);
  CHECK(c.mem_used == 0 && srv.mem_held == 0);
  quib__db_owner = NULL;
  (void)quib_arena_alloc(&arena, 1000, 8);
  (void)quib_arena_alloc(&arena, 100000, 8);
  CHECK(arena.head->paid == 0 && srv.mem_held == 0);
  quib_arena_free(&arena);
  quib_arena_free(&other);
}

/* The hook's calls counted: growing a list or map into room it has must
 * not call it. */
static int hook_calls;
static int64_t hook_given; /* bytes given back through it */
static int counting_hook(const QuibArena *a, size_t n, int give) {
  hook_calls++;
  int paid = quib__http_mem_hook(a, n, give);
  if (paid && give) hook_given += (int64_t)n;
  return paid;
}

/* What a request must be charged for: its arena's blocks beyond the first,
 * and, of the lists and maps made in it, their arrays and their stores'
 * blocks of QUIB__CHARGE_FROM bytes and more, each by its size. */
static int64_t part(size_t bytes) { return bytes >= QUIB__CHARGE_FROM ? (int64_t)bytes : 0; }
static int64_t store_owes(const QuibStore *st) {
  int64_t n = 0;
  for (const QuibArenaBlock *b = st->bytes.head; b; b = b->prev) n += part(QUIB__BLK_HDR + b->cap);
  for (const QuibArenaBlock *b = st->kept; b; b = b->prev) n += part(QUIB__BLK_HDR + b->cap);
  return n;
}
static int64_t arena_owes(const QuibArena *a) {
  int64_t n = 0;
  for (const QuibArenaBlock *b = a->head; b; b = b->prev) n += (int64_t)b->paid;
  for (const QuibArenaCleanup *c = a->cleanups; c; c = c->next)
    if (c->fn == quib__list_release) {
      const QuibList *l = (const QuibList *)c->obj;
      n += part(l->cap * sizeof *l->items) + store_owes(&l->store);
    } else if (c->fn == quib__map_release) {
      const QuibMap *m = (const QuibMap *)c->obj;
      n += part(m->cap * sizeof *m->entries + m->slots * sizeof *m->index) + store_owes(&m->store);
    }
  return n;
}

static const char item64[] = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

/* Each builds in a (a request's arena, or the program's) and answers the
 * bytes it holds at least. */
static int64_t build_list(QuibArena *a) {
  QuibList *l = quib_list_new(a);
  for (int i = 0; i < 65536; i++) quib__list_push(l, item64, 64);
  return (int64_t)65536 * 65;
}
static int64_t build_map(QuibArena *a) {
  QuibMap *m = quib_map_new(a);
  char key[16];
  for (int i = 0; i < 32768; i++) {
    int n = snprintf(key, sizeof key, "%d", i);
    quib_map_put(a, m, quib_text_n(key, (size_t)n), quib_text_n(item64, 64));
  }
  return (int64_t)32768 * (65 + (int64_t)sizeof(QuibMapEntry));
}
/* SET ITEM over and over: the store compacts (its old blocks kept, an item
 * having been read), and the live bytes stay 1 MiB */
static int64_t build_churn(QuibArena *a) {
  QuibList *l = quib_list_new(a);
  for (int i = 0; i < 16384; i++) quib__list_push(l, item64, 64);
  (void)quib__list_get_at(a, l, 0, "", 0);
  for (int round = 0; round < 4; round++)
    for (int i = 0; i < 16384; i++) quib__list_set_at(l, i, quib_text_n(item64, 64), "", 0);
  return (int64_t)16384 * 65;
}
/* REMOVE ITEM down to a few: the array halves and gives its bytes back */
static int64_t build_shrunk(QuibArena *a) {
  QuibList *l = quib_list_new(a);
  for (int i = 0; i < 65536; i++) quib__list_push(l, "x", 1);
  while (l->len > 8) quib__list_remove_at(l, (double)(l->len - 1), "", 0);
  CHECK(l->paid == 0);
  return 0;
}
/* a list made in an IN ARENA block: let go at the block's end */
static int64_t build_in_block(QuibArena *a) {
  QuibArenaMark m = quib_arena_mark(a);
  int64_t was = ((struct Quib__HttpCtx *)quib__db_owner)->mem_used;
  (void)build_list(a);
  CHECK(((struct Quib__HttpCtx *)quib__db_owner)->mem_used >= was + (int64_t)65536 * 65);
  quib_arena_reset(a, m);
  CHECK(((struct Quib__HttpCtx *)quib__db_owner)->mem_used == was);
  return 0;
}

/* a JSON array of 65,536 items: its parser's stack is charged while it
 * grows and given back when the parse ends (its values stay, in a) */
static int64_t build_json(QuibArena *a) {
  QuibRxBuf b = {NULL, 0, 0, NULL, 0};
  quib__buf_add(&b, "[", 1);
  for (int i = 0; i < 65536; i++) quib__buf_add(&b, i ? ",0" : "0", i ? 2 : 1);
  quib__buf_add(&b, "]", 1);
  int64_t given = hook_given;
  QuibJson *j = quib_json_parse(a, quib_text_n(b.p, b.len));
  free(b.p);
  CHECK(j && quib_json_len(j) == 65536);
  if (a == ((struct Quib__HttpCtx *)quib__db_owner)->arena)
    CHECK(hook_given - given >= (int64_t)65536 * (int64_t)(sizeof(QuibJson *) + sizeof(QuibText)));
  return (int64_t)65536 * (int64_t)sizeof(QuibJson);
}

/* JSON text made of 65,536 values: the text is charged while it is
 * written, before it reaches the arena, and that charge given back after. */
static int64_t build_stringify(QuibArena *a) {
  QuibRxBuf b = {NULL, 0, 0, NULL, 0};
  quib__buf_add(&b, "[", 1);
  for (int i = 0; i < 65536; i++) quib__buf_add(&b, i ? ",1234567" : "1234567", i ? 8 : 7);
  quib__buf_add(&b, "]", 1);
  QuibJson *j = quib_json_parse(a, quib_text_n(b.p, b.len));
  free(b.p);
  struct Quib__HttpCtx *c = (struct Quib__HttpCtx *)quib__db_owner;
  c->mem_peak = c->mem_used; /* from here: what the text itself took at most */
  QuibText t = quib_json_stringify(a, j);
  CHECK(t.len == 65536 * 8 + 1 && t.ptr[1] == '1');
  if (a == c->arena) CHECK(c->mem_peak - c->mem_used >= (int64_t)t.len);
  return (int64_t)t.len;
}

/* A file of 2 MiB read whole: charged while it is read, as the JSON text. */
static int64_t build_file(QuibArena *a) {
  static char path[] = "/tmp/quib_admit_fileXXXXXX";
  int fd = mkstemp(path);
  CHECK(fd >= 0);
  static char chunk[1 << 16];
  memset(chunk, 'f', sizeof chunk);
  for (int i = 0; i < 32; i++) CHECK(write(fd, chunk, sizeof chunk) == (ssize_t)sizeof chunk);
  close(fd);
  struct Quib__HttpCtx *c = (struct Quib__HttpCtx *)quib__db_owner;
  c->mem_peak = c->mem_used;
  QuibText t = quib_read_file(a, quib_text(path));
  unlink(path);
  memcpy(path + strlen(path) - 6, "XXXXXX", 6);
  CHECK(t.len == (size_t)2 << 20 && t.ptr[0] == 'f');
  if (a == c->arena) CHECK(c->mem_peak - c->mem_used >= (int64_t)t.len);
  return (int64_t)t.len;
}

/* A query's long result: the arena takes its rows' block, not a copy,
 * charged for it; read twice, the first still whole. */
static int64_t build_rows(QuibArena *a) {
  QuibDb *db = quib_db_open(a, quib_text(":memory:"));
  CHECK(db != NULL);
  QuibText one = quib_db_query_text(a, db, quib_text("SELECT hex(zeroblob(1048576))"));
  QuibText two = quib_db_query_text(a, db, quib_text("SELECT 'x' || hex(zeroblob(1048576))"));
  CHECK(one.len == 2097152 && two.len == 2097153 && two.ptr[0] == 'x');
  CHECK(one.ptr[0] == '0' && one.ptr[one.len - 1] == '0' && one.ptr[one.len] == 0);
  quib_db_close(db);
  return (int64_t)2 * 2097152;
}

/* Lists and maps a request makes are charged to it as they grow (their
 * arrays, their stores' blocks), exactly, and all of it given back when
 * they go; the fast path (room left) calls no hook. So is a JSON parse's
 * stack. Those of the program's own arena are nobody's. */
static void test_collections(void) {
  static const struct {
    const char *what;
    int64_t (*build)(QuibArena *);
    int program; /* made in the program's arena, not the request's */
  } cases[] = {{"list", build_list, 0},        {"map", build_map, 0},        {"churned list", build_churn, 0},
               {"shrunk list", build_shrunk, 0}, {"IN ARENA list", build_in_block, 0},
               {"JSON parse", build_json, 0}, {"JSON text", build_stringify, 0}, {"file read", build_file, 0}, {"long query result", build_rows, 0},
               {"program's list", build_list, 1}, {"program's map", build_map, 1}};
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
    server_init((int64_t)1 << 30);
    Quib__HttpRoute r;
    memset(&r, 0, sizeof r);
    QuibArena arena, program;
    quib_arena_init(&arena, 16384);
    quib_arena_init(&program, 16384);
    struct Quib__HttpCtx c;
    ctx_init(&c, &r);
    c.arena = &arena;
    quib__db_owner = &c;
    quib__hook_mem = counting_hook;
    hook_calls = 0;
    hook_given = 0;
    int64_t holds = cases[i].build(cases[i].program ? &program : &arena);
    if (cases[i].program) {
      CHECK(c.mem_used == 0 && srv.mem_held == 0 && hook_calls < 200);
    } else {
      CHECK(c.mem_used >= holds);
      CHECK(c.mem_used == arena_owes(&arena));
      CHECK(srv.mem_held == c.mem_taken && r.held == c.mem_taken && c.mem_taken >= c.mem_used);
      CHECK(hook_calls < 200); /* slow paths only: 65,536 pushes */
    }
    if (check_failures) fprintf(stderr, "  (case %s: used %lld, held %lld, %d calls)\n", cases[i].what,
                                (long long)c.mem_used, (long long)srv.mem_held, hook_calls);
    quib_arena_free(&arena);
    CHECK(c.mem_used == 0 && srv.mem_held == 0 && r.held == 0);
    quib__db_owner = NULL;
    quib_arena_free(&program);
    quib__hook_mem = quib__http_mem_hook;
  }
}

/* A long reply goes out after its handler, to a client that may read
 * slowly: its bytes stay charged (as much of them as the request held)
 * until it is sent, and only then does the budget come back to 0. */
static void test_late_reply(void) {
  static const struct {
    int64_t taken, reply, kept;
  } cases[] = {{4 << 20, 3 << 20, 3 << 20}, /* the reply within what it held */
               {1 << 20, 3 << 20, 1 << 20}, /* more than it held: what it held */
               {4 << 20, 0, 0},             /* no long reply: all goes back */
               {0, 3 << 20, 0}};            /* nothing charged (the run lock, a small one) */
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
    server_init((int64_t)1 << 30);
    Quib__HttpRoute r;
    memset(&r, 0, sizeof r);
    r.known = 1;
    struct Quib__HttpCtx c;
    ctx_init(&c, &r);
    if (cases[i].taken) CHECK(take(&c, cases[i].taken, 1));
    c.late_body = quib_text_n(item64, (size_t)cases[i].reply); /* its length is what counts */
    quib__http_mem_end(&c);
    CHECK(srv.mem_held == cases[i].kept && r.held == cases[i].kept && srv.cpu_used == 0);
    quib__http_mem_sent(&c);
    CHECK(srv.mem_held == 0 && r.held == 0 && c.mem_taken == 0);
  }
  /* Sent from the store: the first request with those bytes keeps its
   * charge until its reply went out; a second one with the same bytes,
   * which takes no memory of its own, gives its charge back at once. */
  server_init((int64_t)1 << 30);
  Quib__HttpStore st;
  memset(&st, 0, sizeof st);
  pthread_mutex_init(&st.mu, NULL);
  Quib__HttpRoute r;
  memset(&r, 0, sizeof r);
  r.known = 1;
  static char body[1 << 20];
  memset(body, 'x', sizeof body);
  struct Quib__HttpCtx first, second;
  Quib__HttpShared *e[2];
  struct Quib__HttpCtx *cs[2] = {&first, &second};
  for (int k = 0; k < 2; k++) {
    ctx_init(cs[k], &r);
    CHECK(take(cs[k], 2 << 20, 1));
    cs[k]->late_body = quib_text_n(body, sizeof body);
    quib__http_mem_end(cs[k]);
    e[k] = quib__http_late_share(cs[k], &st);
    CHECK(cs[k]->mem_late == (k ? 0 : 1 << 20));
  }
  CHECK(e[0] == e[1] && srv.mem_held == (1 << 20));
  for (int k = 0; k < 2; k++) {
    quib__http_unshare(e[k]);
    quib__http_mem_sent(cs[k]);
  }
  CHECK(srv.mem_held == 0 && r.held == 0 && st.head == NULL);
}

/* This thread's slice of a core as the kernel tells it (0: it tells none). */
static uint64_t slice_now(void) {
  Quib__SchedAttr a;
  memset(&a, 0, sizeof a);
  return syscall(SYS_sched_getattr, 0, &a, sizeof a, 0) == 0 ? a.runtime : 0;
}

/* A request runs at a short slice of a core but a long one, at the usual:
 * one holding a turn to run charged, or of a route whose last request ran
 * long; back to the short slice when it ends. A request's length is set
 * here (run_ns), never timed. */
static void test_slices(void) {
  quib__http_slice(0);
  uint64_t brief = slice_now();
  if (brief != QUIB__HTTP_SLICE_NS) {
    printf("slices: this kernel gives no thread a slice of its own, skipped\n");
    return;
  }
  server_init(1 << 30);
  Quib__HttpRoute r;
  memset(&r, 0, sizeof r);
  r.known = 1;
  enum { CHARGED, RAN_LONG, NEXT, NEXT_SHORT, STREAM };
  static const struct {
    int how;
    int64_t ran_ns;  /* how long the request ran */
    int usual_while; /* at the usual slice while it runs */
    int slow_after;  /* its route's next requests start at the usual slice */
  } cases[] = {
      {CHARGED, 0, 1, 0},
      {RAN_LONG, QUIB__HTTP_LONG_NS, 0, 1},
      {NEXT, 0, 1, 0},       /* of the route that ran long; short itself */
      {NEXT_SHORT, 0, 0, 0}, /* the route is short again */
      {STREAM, (int64_t)60 * 1000000000, 0, 0},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
    struct Quib__HttpCtx c;
    ctx_init(&c, &r);
    quib__http_run_begins(&c);
    if (cases[i].how == CHARGED) CHECK(take(&c, 10, 1) && c.cpu);
    if (cases[i].how == STREAM) c.streaming = 1;
    CHECK((slice_now() != brief) == cases[i].usual_while);
    /* ran_ns ago; 0: it began a minute from now (no machine's load makes
     * it long) */
    c.run_ns = quib__http_ns() - (cases[i].ran_ns ? cases[i].ran_ns : (int64_t)-60 * 1000000000);
    quib__http_mem_end(&c);
    CHECK(slice_now() == brief);
    CHECK(r.slow == cases[i].slow_after);
  }
}

int main(void) {
  test_edge();
  test_line_limits();
  test_fair_turn();
  test_one_past();
  test_turns();
  test_new_route();
  test_fading();
  test_charges();
  test_collections();
  test_late_reply();
  test_slices();
  CHECK_DONE();
}
