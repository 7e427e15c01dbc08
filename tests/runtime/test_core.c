/* Core runtime: arena, text, numbers, lists, maps, THE PROBLEM, benchmarks,
 * files, arguments, environment, paths, processes and validation. */
#include "quib_rt.h"
#include "quib_std.h"
#include "check.h"

#include <sys/wait.h>
#include <unistd.h>

static void test_arena(void) {
  QuibArena a;
  quib_arena_init(&a, 64); /* tiny on purpose: everything below must grow */
  char *big = (char *)quib_arena_alloc(&a, 1000, 1);
  memset(big, 'x', 1000);
  void *aligned = quib_arena_alloc(&a, 24, 16);
  CHECK(((uintptr_t)aligned & 15) == 0);
  QuibArenaMark m = quib_arena_mark(&a);
  QuibArenaBlock *before = a.head;
  for (int i = 0; i < 1000; i++) memset(quib_arena_alloc(&a, 512, 8), 1, 512);
  CHECK(a.head != before);
  quib_arena_reset(&a, m);
  CHECK(a.head == before && a.head->used == m.used);
  CHECK(big[999] == 'x');
  /* a list made inside the marked region is released by the reset */
  QuibArenaMark m2 = quib_arena_mark(&a);
  QuibList *inner = quib_list_new(&a);
  quib_list_add(&a, inner, quib_text("gone"));
  quib_arena_reset(&a, m2);
  CHECK(a.cleanups == m2.cleanups);
  quib_arena_free(&a);
  CHECK(a.head == NULL);
  /* a freed arena can be used again */
  CHECK(quib_arena_alloc(&a, 10, 1) != NULL);
  quib_arena_free(&a);
  /* a mark of an empty arena resets to empty */
  QuibArenaMark empty = quib_arena_mark(&a);
  quib_arena_alloc(&a, 100, 1);
  quib_arena_reset(&a, empty);
  CHECK(a.head == NULL);
}

/* Code that allocates past its block and resets, over and over (a page
 * handler, a reactive callback), gets a block of one size every time; a
 * chain that keeps its blocks still doubles them. */
static void test_arena_steps(void) {
  for (size_t initial = 64; initial <= (1u << 20); initial <<= 7) {
    QuibArena a;
    quib_arena_init(&a, initial);
    (void)quib_arena_alloc(&a, initial / 2, 8);
    QuibArenaBlock *first = a.head;
    /* a block of a few kilobytes and more fills its step with the headers */
    if (initial >= 4096) CHECK(QUIB__BLK_HDR + first->cap + QUIB__MALLOC_HEAD == initial);
    size_t cap = 0;
    for (int i = 0; i < 12; i++) {
      QuibArenaMark m = quib_arena_mark(&a);
      (void)quib_arena_alloc(&a, initial, 8); /* does not fit what is left */
      CHECK(a.head != first);
      if (i == 0) cap = a.head->cap;
      CHECK(a.head->cap == cap);
      quib_arena_reset(&a, m);
      CHECK(a.head == first);
    }
    size_t last = a.head->cap;
    for (int i = 0; i < 6; i++) {
      QuibArenaBlock *held = a.head;
      (void)quib_arena_alloc(&a, held->cap, 8);
      CHECK(a.head->prev == held && a.head->cap >= 2 * last - 64);
      last = a.head->cap;
    }
    quib_arena_free(&a);
  }
}

static void test_text(QuibArena *a) {
  CHECK_TEXT(quib_text(NULL), "");
  CHECK_TEXT(quib_text_n(NULL, 5), "");
  CHECK_TEXT(quib_text_n("hello", 3), "hel");
  CHECK_TEXT(quib_text_concat(a, quib_text("ab"), quib_text("cd")), "abcd");
  CHECK_TEXT(quib_text_concat(a, quib_text(""), quib_text("")), "");
  QuibText zero = {NULL, 0}; /* zero-initialised text fields */
  CHECK_TEXT(quib_text_concat(a, zero, quib_text("x")), "x");
  /* joins are terminated (generated code hands .ptr to atol) */
  QuibText j = quib_text_concat(a, quib_text("12"), quib_text("3"));
  CHECK(j.ptr[j.len] == 0);
  /* s AND s, and a long join loop stays linear and correct */
  QuibText s = quib_text_concat(a, quib_text("ab"), quib_text(""));
  s = quib_text_concat(a, s, s);
  CHECK_TEXT(s, "abab");
  QuibText acc = quib_text("");
  for (int i = 0; i < 100000; i++) acc = quib_text_concat(a, acc, quib_text("xy"));
  CHECK(acc.len == 200000 && acc.ptr[0] == 'x' && acc.ptr[199999] == 'y' && acc.ptr[200000] == 0);
  /* an older text is untouched when a later one is joined onto */
  QuibText base = quib_text_concat(a, quib_text("base"), quib_text("!"));
  QuibText other = quib_text_concat(a, quib_text("zz"), quib_text("top"));
  QuibText ext = quib_text_concat(a, base, quib_text("more"));
  CHECK_TEXT(base, "base!");
  CHECK_TEXT(other, "zztop");
  CHECK_TEXT(ext, "base!more");
}

static void test_numbers(QuibArena *a) {
  CHECK_TEXT(quib_integer_to_text(a, 0), "0");
  CHECK_TEXT(quib_integer_to_text(a, -42), "-42");
  CHECK_TEXT(quib_integer_to_text(a, INT64_MIN), "-9223372036854775808");
  CHECK(quib_number_to_integer(3.9) == 3);
  CHECK(quib_number_to_integer(-3.9) == -3);
  CHECK(quib_number_to_integer(-9223372036854775808.0) == INT64_MIN);
  CHECK(quib_number_to_integer(9223372036854774784.0) == 9223372036854774784LL);
  CHECK(quib_i64_add(INT64_MAX - 1, 1) == INT64_MAX);
  CHECK(quib_i64_sub(INT64_MIN + 1, 1) == INT64_MIN);
  CHECK(quib_i64_mul(-3037000499LL, 3037000499LL) == -9223372030926249001LL);
}

/* Number text is written without printf: it must be what "%.10g" writes,
 * including ties at the eleventh digit, subnormals and the largest doubles. */
static void number_matches_printf(double x) {
  char ours[64], want[64];
  int n = quib__number_chars(ours, sizeof ours, x);
  int k = snprintf(want, sizeof want, "%.10g", x);
  if (n != k || strcmp(ours, want) != 0) {
    fprintf(stderr, "number text of %a: got \"%s\", want \"%s\"\n", x, ours, want);
    check_failures++;
  }
}

/* The text a list or map keeps: what "%.<p>g" writes for the smallest p from
 * 10 to 17 that reads back as x itself. */
static void number_kept_exactly(double x) {
  char ours[32], want[32];
  int n = quib__number_exact_g(ours, x);
  ours[n] = 0;
  int p = 10;
  for (; p < 17; p++) {
    snprintf(want, sizeof want, "%.*g", p, x);
    if (strtod(want, NULL) == x) break;
  }
  snprintf(want, sizeof want, "%.*g", p, x);
  if (x != x) strcpy(want, "nan");
  if (strcmp(ours, want) != 0 || (x == x && strtod(ours, NULL) != x)) {
    fprintf(stderr, "kept number text of %a: got \"%s\", want \"%s\"\n", x, ours, want);
    check_failures++;
  }
}

static void test_number_text(void) {
  const double table[] = {0.0, 1, 0.5, 2.5, 0.1, 1.0 / 3, 1e10, 9999999999.5, 9999999999.4, 99999999995.0,
                          1e-4, 1e-5, 0.0001234567891, 0.000099999999995, 1.0000000005, 123456789.05,
                          999999.99995, 4.35, 1e22, 1e23, 5e-324, 2.2250738585072014e-308,
                          1.7976931348623157e308, INFINITY};
  for (size_t i = 0; i < sizeof table / sizeof *table; i++) {
    number_matches_printf(table[i]);
    number_matches_printf(-table[i]);
    number_kept_exactly(table[i]);
    number_kept_exactly(-table[i]);
  }
  const double kept[] = {100000000.25, 0.1 + 0.2, 2.0 / 3, 123456780.00000098, 9007199254740993.0, 1e21,
                         0.000012345678901234567};
  for (size_t i = 0; i < sizeof kept / sizeof *kept; i++) number_kept_exactly(kept[i]);
  uint64_t s = 88172645463325252ull;
  for (int i = 0; i < 100000; i++) {
    uint64_t r[3];
    for (int j = 0; j < 3; j++) {
      s ^= s << 13;
      s ^= s >> 7;
      s ^= s << 17;
      r[j] = s;
    }
    double bits;
    memcpy(&bits, &r[0], sizeof bits);
    if (bits == bits) number_matches_printf(bits);                /* any double */
    if (bits == bits) number_kept_exactly(bits);
    number_matches_printf((double)(int64_t)(r[1] % 2000000000000ull) / 1000); /* amounts */
    number_matches_printf((double)(r[1] % 100000000000ull) * 0.5);             /* ties */
    number_matches_printf(ldexp((double)(r[2] >> 11), (int)(r[2] % 2100) - 1100));
    number_kept_exactly((double)(int64_t)(r[1] % 2000000000000ull) / 1000);
  }
  char nan_text[8], cut[4];
  CHECK(quib__number_chars(nan_text, sizeof nan_text, -NAN) == 3 && strcmp(nan_text, "nan") == 0);
  CHECK(quib__number_chars(cut, sizeof cut, 123456.0) == 6 && strcmp(cut, "123") == 0);
}

static void test_lists(QuibArena *a) {
  QuibArena *arena = a; /* where reads of compacted lists and maps copy to */
  QuibList *l = quib_list_new(a);
  CHECK(quib_list_len(l) == 0);
  CHECK(quib_list_len(NULL) == 0);
  for (int i = 0; i < 100000; i++) quib_list_add(a, l, quib_integer_to_text(a, i));
  CHECK(quib_list_len(l) == 100000);
  CHECK_TEXT(quib_list_get(l, 0), "0");
  CHECK_TEXT(quib_list_get(l, 99999), "99999");
  quib_list_set(l, 5, quib_text("five"));
  CHECK_TEXT(quib_list_get(l, 5), "five");
  /* items survive an IN ARENA reset of the texts they were made from */
  QuibArenaMark m = quib_arena_mark(a);
  quib_list_add(a, l, quib_text_concat(a, quib_text("tmp"), quib_text("-item")));
  quib_arena_reset(a, m);
  (void)quib_text_concat(a, quib_text("overwrite"), quib_text("-the-bytes"));
  CHECK_TEXT(quib_list_get(l, 100000), "tmp-item");
  /* ... and so does an item set from such a text */
  m = quib_arena_mark(a);
  quib_list_set(l, 6, quib_text_concat(a, quib_text("set"), quib_text("-item")));
  quib_arena_reset(a, m);
  (void)quib_text_concat(a, quib_text("overwrite"), quib_text("-the-bytes"));
  CHECK_TEXT(quib_list_get(l, 6), "set-item");
  /* REMOVE ITEM: the items after it move down one, at both ends too */
  quib_list_remove(l, 0);
  quib_list_remove(l, 3);
  quib_list_remove(l, quib_list_len(l) - 1);
  CHECK(quib_list_len(l) == 99998);
  CHECK_TEXT(quib_list_get(l, 0), "1");
  CHECK_TEXT(quib_list_get(l, 3), "five");
  CHECK_TEXT(quib_list_get(l, 99997), "99999");
}

/* Bytes a list's or a map's store has taken from the allocator. */
static size_t store_bytes(const QuibStore *s) {
  size_t n = 0;
  for (const QuibArenaBlock *b = s->bytes.head; b; b = b->prev) n += QUIB__BLK_HDR + b->cap;
  for (const QuibArenaBlock *b = s->kept; b; b = b->prev) n += QUIB__BLK_HDR + b->cap;
  return n;
}

/* One way of passing a text through a list or a map, as a program's loop
 * does it; the list starts as ["held", "second"]. */
typedef struct {
  const char *name;
  void (*step)(QuibArena *a, QuibList *l, QuibMap *m, QuibText t);
  int kept_in; /* the last text is then item 1 (1), the map's value (2), neither (0) */
} Churn;
static void churn_remove_last(QuibArena *a, QuibList *l, QuibMap *m, QuibText t) {
  (void)m;
  quib_list_add(a, l, t);
  quib_list_remove(l, 2);
}
static void churn_remove_middle(QuibArena *a, QuibList *l, QuibMap *m, QuibText t) {
  (void)m;
  quib_list_add(a, l, t);
  quib_list_remove(l, 1);
}
static void churn_set(QuibArena *a, QuibList *l, QuibMap *m, QuibText t) {
  (void)a, (void)m;
  quib_list_set(l, 1, t);
}
static void churn_put(QuibArena *a, QuibList *l, QuibMap *m, QuibText t) {
  (void)l;
  quib_map_put(a, m, quib_text("k"), t);
}

/* 10,000 texts of 2,000 bytes through a list or a map, read on every pass,
 * leave its store within a few hundred KiB (the texts themselves are 20 MB),
 * and what was read from it stays as it was read: before its first reclaim
 * (without a copy), after it (a copy in the reader's arena). */
static void test_store_reclaim(QuibArena *a) {
  QuibArena *arena = a;
  static const Churn churns[] = {{"remove last", churn_remove_last, 0},
                                 {"remove middle", churn_remove_middle, 1},
                                 {"set item", churn_set, 1},
                                 {"put", churn_put, 2}};
  char big[2000];
  memset(big, 'x', sizeof big);
  for (size_t c = 0; c < sizeof churns / sizeof churns[0]; c++) {
    QuibArenaMark mark = quib_arena_mark(a);
    QuibList *l = quib_list_new(a);
    QuibMap *m = quib_map_new(a);
    quib_list_add(a, l, quib_text("held"));
    quib_list_add(a, l, quib_text("second"));
    quib_map_put(a, m, quib_text("k"), quib_text("v0"));
    QuibText early = quib_list_get(l, 0), early_value = quib_map_get(m, quib_text("k"));
    size_t most = 0;
    QuibText late = quib_text(""), late_value = late;
    for (int i = 0; i < 10000; i++) {
      big[0] = (char)('a' + i % 26);
      churns[c].step(a, l, m, quib_text_n(big, sizeof big));
      /* read on every pass, as a page's handler does on every click */
      QuibText read = quib_list_get(l, 0), read_value = quib_map_get(m, quib_text("k"));
      if (i == 5000) late = read, late_value = read_value;
      size_t now = store_bytes(&l->store) + store_bytes(&m->store);
      if (now > most) most = now;
    }
    if (most > (size_t)512 << 10) fprintf(stderr, "%s: the store took %zu bytes\n", churns[c].name, most);
    CHECK(most <= (size_t)512 << 10);
    CHECK_TEXT(early, "held");
    CHECK_TEXT(late, "held");
    CHECK_TEXT(quib_list_get(l, 0), "held");
    CHECK(quib_list_len(l) == 2 && quib_map_len(m) == 1);
    if (churns[c].kept_in == 0) CHECK_TEXT(quib_list_get(l, 1), "second");
    QuibText last = churns[c].kept_in == 1 ? quib_list_get(l, 1) : quib_map_get(m, quib_text("k"));
    if (churns[c].kept_in) CHECK(last.len == sizeof big && last.ptr[0] == 'a' + 9999 % 26 && last.ptr[1] == 'x');
    if (churns[c].kept_in == 2) {
      CHECK_TEXT(early_value, "v0");
      CHECK(late_value.len == sizeof big && late_value.ptr[0] == 'a' + 5000 % 26);
    }
    quib_arena_reset(a, mark);
  }
  /* a list emptied by removals gives back its item array with its bytes */
  QuibList *drained = quib_list_new(a);
  for (int i = 0; i < 100000; i++) quib_list_add_integer(drained, i);
  while (quib_list_len(drained) > 10) quib_list_remove(drained, quib_list_len(drained) - 1);
  CHECK(drained->cap < 1000 && store_bytes(&drained->store) < (size_t)256 << 10);
  CHECK_TEXT(quib_list_get(drained, 9), "9");
  /* a list only ever added to is read in place: reads take no memory */
  QuibList *l = quib_list_new(a);
  for (int i = 0; i < 100; i++) quib_list_add(a, l, quib_text_n(big, sizeof big));
  QuibArenaMark before = quib_arena_mark(a);
  for (int i = 0; i < 1000; i++) (void)quib_list_get(l, i % 100);
  QuibArenaMark after = quib_arena_mark(a);
  CHECK(before.blk == after.blk && before.used == after.used);
}

/* ADD of an INTEGER puts its digits straight into the list: the same text
 * as quib_integer_to_text, over the whole range. */
static void test_list_integers(QuibArena *a) {
  QuibArena *arena = a; /* where reads of compacted lists and maps copy to */
  const int64_t values[] = {0, 7, -1, 10, -42, 1234567890123LL, INT64_MAX, INT64_MIN};
  size_t n = sizeof values / sizeof values[0];
  QuibList *l = quib_list_new(a);
  for (size_t i = 0; i < n; i++) quib_list_add_integer(l, values[i]);
  quib_list_add_integer(NULL, 1);
  CHECK(quib_list_len(l) == (double)n);
  for (size_t i = 0; i < n; i++) CHECK(quib__text_same(quib_list_get(l, (double)i), quib_integer_to_text(a, values[i])));
  CHECK_TEXT(quib_list_get(l, 7), "-9223372036854775808");
}

/* s = s AND piece past a megabyte: the text goes on growing where it is, so
 * no dead copy of it stays in the arena, and a text that shares its first
 * bytes stays as it was. A reset to a mark before it gives its room back. */
static void test_big_text(void) {
  QuibArena a;
  quib_arena_init(&a, 1u << 20);
  (void)quib_arena_alloc(&a, 100, 8);
  QuibArenaMark m = quib_arena_mark(&a);
  QuibText s = quib_text("");
  QuibText early = {NULL, 0};
  for (int i = 0; i < (4 << 20); i++) {
    s = quib_text_concat(&a, s, quib_text("word"));
    if (s.len == (2u << 20)) early = s;
  }
  CHECK(s.len == (16u << 20) && !memcmp(s.ptr + s.len - 8, "wordword", 8) && s.ptr[s.len] == 0);
  CHECK(early.len == (2u << 20) && !memcmp(early.ptr, "word", 4) && !memcmp(early.ptr + early.len - 4, "word", 4));
#ifdef QUIB__MAP_TEXT
  CHECK(early.ptr == s.ptr);
  size_t blocks = 0, malloced = 0;
  for (QuibArenaBlock *b = a.head; b; b = b->prev) {
    blocks++;
    if (!b->mapped) malloced += b->cap;
  }
  CHECK(blocks <= 3 && malloced < (4u << 20));
#endif
  quib_arena_reset(&a, m);
  CHECK(a.head == m.blk && a.head->used == m.used);
  CHECK_TEXT(quib_text_concat(&a, quib_text("after "), quib_text("reset")), "after reset");
  quib_arena_free(&a);
}

/* s = s AND piece stays linear however the piece is made, also past a
 * megabyte: digits made before the join, digits made before a join of a
 * literal (as a C compiler may order the calls of one statement), a text
 * joined between two joins. Each shape must give the text a plain buffer
 * gives, and the arena must hold a few times its length, not a copy of it
 * per join. */
static QuibText grow_digits_first(QuibArena *a, QuibText s, int64_t i) {
  return quib_text_concat(a, quib_text_concat(a, s, quib_integer_to_text(a, i)), quib_text(","));
}
static QuibText grow_literal_between(QuibArena *a, QuibText s, int64_t i) {
  QuibText d = quib_integer_to_text(a, i);
  QuibText t = quib_text_concat(a, s, quib_text(""));
  t = quib_text_concat(a, t, d);
  return quib_text_concat(a, t, quib_text(","));
}
static QuibText grow_joined_piece(QuibArena *a, QuibText s, int64_t i) {
  QuibText piece = quib_text_concat(a, quib_integer_to_text(a, i), quib_text(","));
  return quib_text_concat(a, s, piece);
}
/* "" AND s AND digits AND ",": the join MIGRATE writes */
static QuibText grow_empty_first(QuibArena *a, QuibText s, int64_t i) {
  QuibText d = quib_integer_to_text(a, i);
  QuibText t = quib_text_concat(a, quib_text(""), s);
  return quib_text_concat(a, quib_text_concat(a, t, d), quib_text(","));
}

/* The memory an arena's blocks hold: of a block mapped for a big text, the
 * pages that became memory. */
static size_t arena_bytes(QuibArena *a) {
  size_t n = 0;
  for (QuibArenaBlock *b = a->head; b; b = b->prev) {
    if (!b->mapped) {
      n += QUIB__BLK_HDR + b->cap;
      continue;
    }
#ifdef QUIB__MAP_TEXT
    size_t page = (size_t)sysconf(_SC_PAGESIZE), pages = (b->mapped + page - 1) / page;
    unsigned char *in = (unsigned char *)malloc(pages);
    if (in && mincore(b, b->mapped, in) == 0)
      for (size_t i = 0; i < pages; i++) n += (in[i] & 1) ? page : 0;
    free(in);
#endif
  }
  return n;
}

static void test_grown_text(void) {
  static QuibText (*const shapes[])(QuibArena *, QuibText, int64_t) = {grow_digits_first, grow_literal_between,
                                                                       grow_joined_piece, grow_empty_first};
  enum { N = 100000 };
  char *want = (char *)malloc(8 * N);
  size_t len = 0;
  for (int i = 0; i < N; i++) len += (size_t)sprintf(want + len, "%d,", i);
  for (size_t k = 0; k < sizeof shapes / sizeof shapes[0]; k++) {
    QuibArena a;
    quib_arena_init(&a, 1u << 20);
    QuibText s = quib_text(""), early = {NULL, 0};
    int bounded = 1;
    for (int i = 0; i < N && bounded; i++) {
      s = shapes[k](&a, s, i);
      if (i == N / 2) early = s;
      if (i % 1000 == 0) bounded = arena_bytes(&a) < 8 * s.len + (4u << 20);
    }
    CHECK(bounded && arena_bytes(&a) < 8 * len + (4u << 20));
    CHECK(s.len == len && memcmp(s.ptr, want, len) == 0);
    CHECK(early.len > 0 && memcmp(early.ptr, want, early.len) == 0); /* older texts stay as they were */
    quib_arena_free(&a);
  }
  free(want);

  /* A reset gives a text's room back with the memory it took: a text made
   * later where the released one ended grows no further than its own end. */
  QuibArena a;
  quib_arena_init(&a, 1u << 16);
  QuibText t = quib_text_concat(&a, quib_text("abcdefgh"), quib_text("ij"));
  (void)quib_integer_to_text(&a, 7);
  QuibArenaMark m = quib_arena_mark(&a);
  QuibText s = quib_text_concat(&a, t, quib_text("k")); /* joined again: room of its own */
  quib_arena_reset(&a, m);
  QuibText x = quib__text_copy(&a, "0123456789a", s.len); /* where s was, ending where s ended */
  QuibText w = quib__text_copy(&a, "w", 1);
  QuibText y = quib_text_concat(&a, x, quib_text("tail"));
  CHECK(x.ptr == s.ptr);
  CHECK_TEXT(w, "w");
  CHECK_TEXT(y, "0123456789atail");
  /* ... and with the block it was taken from, when the reset frees it */
  m = quib_arena_mark(&a);
  (void)quib_arena_alloc(&a, (1u << 16) - 100, 1); /* past the first block: a new one, with room left */
  QuibArenaBlock *freed = a.head;
  t = quib_text_concat(&a, quib_text("abcdefgh"), quib_text("ij"));
  (void)quib_integer_to_text(&a, 7);
  s = quib_text_concat(&a, t, quib_text("k"));
  CHECK(a.head == freed && a.growth);
  quib_arena_reset(&a, m);
  for (int k = 0; a.growth && k < QUIB__GROWING; k++) CHECK(a.growth->room[k].blk != freed && !a.growth->room[k].end);
  quib_arena_free(&a);
  CHECK(a.growth == NULL);
}

static void test_maps(QuibArena *a) {
  QuibArena *arena = a; /* where reads of compacted lists and maps copy to */
  QuibMap *m = quib_map_new(a);
  CHECK_TEXT(quib_map_get(m, quib_text("missing")), "");
  CHECK(!quib_map_has(m, quib_text("missing")));
  CHECK_TEXT(quib_map_get(NULL, quib_text("k")), "");
  for (int i = 0; i < 100000; i++) {
    QuibText k = quib_text_concat(a, quib_text("k"), quib_integer_to_text(a, i));
    quib_map_put(a, m, k, quib_integer_to_text(a, i * 2));
  }
  CHECK(quib_map_len(m) == 100000);
  CHECK_TEXT(quib_map_get(m, quib_text("k77777")), "155554");
  CHECK(quib_map_has(m, quib_text("k0")));
  CHECK(!quib_map_has(m, quib_text("k100000")));
  quib_map_put(a, m, quib_text("k1"), quib_text("changed"));
  CHECK(quib_map_len(m) == 100000);
  CHECK_TEXT(quib_map_get(m, quib_text("k1")), "changed");
  /* keys are bytes: an embedded NUL and the empty key are keys like others */
  quib_map_put(a, m, quib_text_n("a\0b", 3), quib_text("nul"));
  quib_map_put(a, m, quib_text(""), quib_text("empty"));
  CHECK_TEXT(quib_map_get(m, quib_text_n("a\0b", 3)), "nul");
  CHECK_TEXT(quib_map_get(m, quib_text("a")), "");
  CHECK_TEXT(quib_map_get(m, quib_text("")), "empty");
}

/* Each process hashes map keys under a key of its own: two processes that
 * draw their key afresh hash the same texts differently, so nobody can
 * work out keys that collide in another process. Each child draws anew,
 * writes the hashes of a few texts down a pipe, and the two are compared. */
static void hashes_of_a_fresh_process(uint32_t out[4]) {
  int fd[2];
  memset(out, 0, 4 * sizeof out[0]);
  if (pipe(fd) != 0) return;
  pid_t pid = fork();
  if (pid == 0) {
    close(fd[0]);
    quib__hash_keyed = 0; /* draw as a new process does */
    const char *texts[4] = {"", "a", "key", "a longer key of many bytes"};
    uint32_t h[4];
    for (int i = 0; i < 4; i++) h[i] = quib__hash(quib_text(texts[i]));
    _exit(write(fd[1], h, sizeof h) == (ssize_t)sizeof h ? 0 : 1);
  }
  close(fd[1]);
  CHECK(read(fd[0], out, 4 * sizeof out[0]) == (ssize_t)(4 * sizeof out[0]));
  close(fd[0]);
  int status = 1;
  if (pid > 0) waitpid(pid, &status, 0);
  CHECK(pid > 0 && status == 0);
}

static void test_hash_key_per_process(void) {
  uint32_t first[4], second[4];
  hashes_of_a_fresh_process(first);
  hashes_of_a_fresh_process(second);
  CHECK(memcmp(first, second, sizeof first) != 0);
}

static void test_problem(void) {
  CHECK_TEXT(quib_the_problem(), "");
  quib_set_problem(quib_text("gave up"));
  CHECK_TEXT(quib_the_problem(), "gave up");
  QuibText held = quib_the_problem();
  quib_set_problem(held); /* GIVE UP WITH problem: rethrow the same text */
  CHECK_TEXT(quib_the_problem(), "gave up");
  CHECK_TEXT(held, "gave up");
  quib_clear_problem();
  CHECK_TEXT(quib_the_problem(), "");
}

static void test_bench(void) {
  quib_bench_reset();
  CHECK(quib_bench_median() == 0 && quib_bench_min() == 0 && quib_bench_sample_count() == 0);
  double samples[] = {5, 1, 4, 2, 3};
  for (int i = 0; i < 5; i++) quib_bench_push(samples[i]);
  CHECK(quib_bench_median() == 3 && quib_bench_min() == 1 && quib_bench_sample_count() == 5);
  quib_bench_push(10);
  CHECK(quib_bench_median() == 3.5);
  quib_bench_reset();
  CHECK(quib_bench_sample_count() == 0);
}

static void test_files_args_env(QuibArena *a) {
  char path[64];
  snprintf(path, sizeof path, "/tmp/quib_rt_test_%d.txt", (int)getpid());
  QuibText p = quib_text(path);
  CHECK(quib_write_file(p, quib_text_n("line1\nli\0ne2", 12)));
  CHECK(quib_file_exists(p));
  QuibText back = quib_read_file(a, p);
  CHECK(back.len == 12 && memcmp(back.ptr, "line1\nli\0ne2", 12) == 0);
  unlink(path);
  CHECK(!quib_file_exists(p));
  CHECK_TEXT(quib_read_file(a, p), "");
  CHECK(!quib_write_file(quib_text("/nonexistent-dir/x"), quib_text("x")));
  CHECK(!quib_file_exists(quib_text_n("/tmp\0/x", 7)));
  CHECK(quib_file_exists(quib_text("/tmp")));

  char *argv[] = {(char *)"prog", (char *)"one", (char *)"two words", NULL};
  quib_runtime_set_args(3, argv);
  CHECK(quib_arg_count() == 2);
  CHECK_TEXT(quib_get_arg(a, 0), "one");
  CHECK_TEXT(quib_get_arg(a, 1), "two words");
  CHECK_TEXT(quib_get_arg(a, 2), "");
  CHECK_TEXT(quib_get_arg(a, -1), "");
  CHECK_TEXT(quib_get_arg(a, 0.5), "");

  CHECK(quib_set_env(quib_text("QUIB_RT_TEST_VAR"), quib_text("v a l")));
  CHECK_TEXT(quib_get_env(a, quib_text("QUIB_RT_TEST_VAR")), "v a l");
  CHECK_TEXT(quib_get_env(a, quib_text("QUIB_RT_TEST_UNSET_VAR")), "");
  CHECK(!quib_set_env(quib_text("A=B"), quib_text("x")));
  CHECK(!quib_set_env(quib_text(""), quib_text("x")));
  CHECK_TEXT(quib_get_env(a, quib_text("")), "");

  char cwd[4096];
  CHECK(getcwd(cwd, sizeof cwd) != NULL);
  CHECK_TEXT(quib_cwd(a), cwd);

  CHECK_TEXT(quib_shell(a, quib_text("printf 'a b'; echo; exit 3")), "a b\n");
  CHECK_TEXT(quib_shell(a, quib_text("echo $QUIB_RT_TEST_VAR")), "v a l\n");
}

static void test_paths(QuibArena *a) {
  static const struct {
    const char *x, *y, *join;
  } joins[] = {{"a", "b", "a/b"}, {"a/", "b", "a/b"}, {"", "b", "b"}, {"a", "", "a"}, {"a", "/abs", "/abs"}};
  for (size_t i = 0; i < sizeof joins / sizeof joins[0]; i++)
    CHECK_TEXT(quib_path_join(a, quib_text(joins[i].x), quib_text(joins[i].y)), joins[i].join);
  static const struct {
    const char *path, *base, *dir;
  } parts[] = {{"a/b/c.txt", "c.txt", "a/b"}, {"c.txt", "c.txt", "."}, {"/c", "c", "/"},   {"/", "/", "/"},
               {"a/b/", "b", "a"},            {"", "", "."},            {"a//b", "b", "a"}, {"//x", "x", "/"}};
  for (size_t i = 0; i < sizeof parts / sizeof parts[0]; i++) {
    CHECK_TEXT(quib_path_basename(a, quib_text(parts[i].path)), parts[i].base);
    CHECK_TEXT(quib_path_dirname(a, quib_text(parts[i].path)), parts[i].dir);
  }
}

static void test_validation(void) {
  static const struct {
    const char *s;
    int email;
  } cases[] = {{"a@b.co", 1}, {"first.last@mail.example.org", 1}, {"@b.co", 0}, {"a@b", 0}, {"a@.co", 0},
               {"a@b.", 0},   {"a b@c.de", 0},                    {"a@@b.co", 0}, {"", 0}};
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++)
    CHECK(quib_looks_like_email(quib_text(cases[i].s)) == cases[i].email);
  CHECK(quib_text_nonempty(quib_text(" x ")));
  CHECK(!quib_text_nonempty(quib_text(" \t\n")));
  CHECK(!quib_text_nonempty(quib_text("")));
}

/* A seen SECRET is recorded in runtime memory: the record outlives the arena
 * mark it was made under. */
static void test_seen_secrets(QuibArena *a) {
  CHECK_TEXT(quib_auth_current_user(), "");
  QuibArenaMark m = quib_arena_mark(a);
  for (int i = 0; i < 20; i++) quib_auth_mark_saw(a, quib_text(i % 2 ? "pin" : "card"));
  quib_arena_reset(a, m);
  CHECK(quib__seen_log.len == 20);
  CHECK_TEXT(quib__seen_log.names[19], "pin");
  CHECK_TEXT(quib__seen_log.names[0], "card");
}

/* An object as a unit lays it out, with the walker the unit writes. */
typedef struct Node {
  QuibText name;
  QuibList *items;
  struct Node *next;
} Node;

static void walk_node(QuibKeep *k, void *o) {
  Node *x = (Node *)o;
  x->name = quib_keep_text(k, x->name);
  x->items = quib_keep_list(k, x->items);
  x->next = (Node *)quib_keep_object(k, x->next, sizeof(Node), walk_node);
}

/* Values kept past a reset in an arena of tiny blocks, so that the region
 * spans several blocks; the released memory is scribbled over afterwards. */
static void test_keep(void) {
  QuibArena a;
  quib_arena_init(&a, 64);
  QuibArena *arena = &a;
  QuibText before = quib_text_concat(&a, quib_text("ab"), quib_text("c"));
  Node *old = (Node *)quib_arena_alloc(&a, sizeof(Node), sizeof(void *));
  memset(old, 0, sizeof *old);
  QuibArenaMark m = quib_arena_mark(&a);
  QuibText grown = quib_text_concat(&a, before, quib_text("def")); /* in place, across the mark */
  for (int i = 0; i < 50; i++) quib_arena_alloc(&a, 100, 8);
  QuibText made = quib_text_concat(&a, quib_text("made "), quib_text("inside"));
  QuibText empty = quib_text_n(made.ptr, 0);
  QuibList *l = quib_list_new(&a), *alias = l;
  quib_list_add(&a, l, quib_text("one"));
  QuibList *dying = quib_list_new(&a);
  quib_list_add(&a, dying, quib_text("from a dying list"));
  QuibText item = quib_list_get(dying, 0);
  /* a dying list reclaimed after a read: the text read lies in blocks the
   * list kept for it */
  QuibList *churned = quib_list_new(&a);
  quib_list_add(&a, churned, quib_text("from a reclaimed list"));
  QuibText survivor = quib_list_get(churned, 0);
  char pad[1000];
  memset(pad, 'p', sizeof pad);
  for (int i = 0; i < 100; i++) {
    quib_list_add(&a, churned, quib_text_n(pad, sizeof pad));
    quib_list_remove(churned, 1);
  }
  CHECK(churned->store.kept != NULL);
  QuibMap *map = quib_map_new(&a);
  quib_map_put(&a, map, quib_text("k"), quib_text("v"));
  Node *fresh = (Node *)quib_arena_alloc(&a, sizeof(Node), sizeof(void *));
  fresh->name = made;
  fresh->items = l;
  fresh->next = fresh; /* a cycle */
  old->name = quib_text_concat(&a, quib_text("old "), quib_text("renamed"));
  old->next = fresh;
  QuibText outside = quib_text("static");
  QuibKeep k;
  quib_keep_begin(&k, &a, m);
  do {
    grown = quib_keep_text(&k, grown);
    empty = quib_keep_text(&k, empty);
    item = quib_keep_text(&k, item);
    survivor = quib_keep_text(&k, survivor);
    outside = quib_keep_text(&k, outside);
    l = quib_keep_list(&k, l);
    alias = quib_keep_list(&k, alias);
    map = quib_keep_map(&k, map);
    old = (Node *)quib_keep_object(&k, old, sizeof(Node), walk_node);
  } while (quib_keep_next(&k));
  for (int i = 0; i < 50; i++) memset(quib_arena_alloc(&a, 100, 8), 'z', 100);
  CHECK_TEXT(grown, "abcdef");
  CHECK_TEXT(before, "abc");
  CHECK_TEXT(empty, "");
  CHECK_TEXT(item, "from a dying list");
  CHECK_TEXT(survivor, "from a reclaimed list");
  CHECK(!strcmp(outside.ptr, "static"));
  CHECK(l == alias && quib_list_len(l) == 1);
  quib_list_add(&a, alias, quib_text("two"));
  CHECK_TEXT(quib_list_get(l, 1), "two");
  CHECK_TEXT(quib_map_get(map, quib_text("k")), "v");
  CHECK_TEXT(old->name, "old renamed");
  CHECK(old->next && old->next->next == old->next && old->next->items == l);
  CHECK_TEXT(old->next->name, "made inside");
  /* kept lists and maps are released with the arena, once */
  quib_arena_free(&a);
}

int main(void) {
  QuibArena arena;
  quib_arena_init(&arena, 1u << 20);
  test_arena();
  test_arena_steps();
  test_keep();
  test_text(&arena);
  test_numbers(&arena);
  test_number_text();
  test_lists(&arena);
  test_list_integers(&arena);
  test_store_reclaim(&arena);
  test_big_text();
  test_grown_text();
  test_maps(&arena);
  test_hash_key_per_process();
  test_problem();
  test_bench();
  test_files_args_env(&arena);
  test_paths(&arena);
  test_validation();
  test_seen_secrets(&arena);
  quib_arena_free(&arena);
  CHECK_DONE();
}
