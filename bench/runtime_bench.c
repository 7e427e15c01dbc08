/* Runtime throughput: a reactive chain and a diamond of 10,000 cells, each
 * updated 1,000 times, 1,000,000 list and map inserts, and a box layout of
 * 11,001 elements laid out and laid out again. Built with cc -O2 by
 * runtime_bench.sh. */
#include "quib_rt.h"
#include "quib_std.h"
#include "ruvel.h"
#include "tolvo.h"

#define CELLS 10000
#define UPDATES 1000

/* Filled by bench_diamond and read by join_fn, which gets no list through its ctx. The first CELLS
   entries are used. */
static QuibRxId ids[CELLS + 2];
/* Each reactive benchmark sets this to a cell of its own graph before deriving from it; the id
   means nothing in another graph. */
static QuibRxId source;
static double sink_sum;

/* Milliseconds on a clock that wall-time changes do not move, so differences are usable: 2 s and
   500,000 ns give 2000.5. */
static double now_ms(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

/* chain: every derived cell reads the one before it */
static int chain_pos;
/* ctx holds the previous cell's id itself, not a pointer to it. Each cell adds 1, so the last one
   is the source plus 10,000: 11,000 after the final update. */
static double chain_fn(QuibRxGraph *g, void *ctx) {
  QuibRxId prev = (QuibRxId)(intptr_t)ctx;
  return quib_rx_read_num(g, prev) + 1;
}
static void sink(QuibRxGraph *g, void *ctx) { sink_sum += quib_rx_read_num(g, (QuibRxId)(intptr_t)ctx); }

/* diamond: 10,000 derived cells read the source; one join reads them all */
static double mid_fn(QuibRxGraph *g, void *ctx) { return quib_rx_read_num(g, source) * 2 + (double)(intptr_t)ctx; }
/* With mid cells of 2 * source + i, the sum is 20,000 * source + 49,995,000. */
static double join_fn(QuibRxGraph *g, void *ctx) {
  (void)ctx;
  double s = 0;
  for (int i = 0; i < CELLS; i++) s += quib_rx_read_num(g, ids[i]);
  return s;
}

static void bench_chain(QuibArena *a) {
  QuibRxGraph g;
  quib_rx_graph_init(&g, a);
  source = quib_rx_cell(&g, 0);
  QuibRxId prev = source;
  /* Each new cell is given the id of the one just made, so cells must be created in reading order. */
  for (chain_pos = 0; chain_pos < CELLS; chain_pos++) prev = quib_rx_derived(&g, chain_fn, (void *)(intptr_t)prev);
  quib_rx_effect(&g, sink, (void *)(intptr_t)prev);
  /* Flushed before the clock starts, so that work pending from building the graph is not timed. */
  quib_rx_flush(&g);
  double t0 = now_ms();
  /* Starts at 1 because the source holds 0: every write then brings a new value. */
  for (int u = 1; u <= UPDATES; u++) quib_rx_write_num(&g, source, u);
  double t = now_ms() - t0;
  /* Milliseconds times 1e6 are nanoseconds, shared over 10 million cell updates: 100 ms would
     print as 10 ns. */
  printf("reactive chain   %d cells x %d updates: %8.1f ms (%.1f ns per cell update), end value %.0f\n", CELLS,
         UPDATES, t, t * 1e6 / ((double)CELLS * UPDATES), quib_rx_read_num(&g, prev));
  quib_rx_graph_free(&g);
}

static void bench_diamond(QuibArena *a) {
  QuibRxGraph g;
  quib_rx_graph_init(&g, a);
  source = quib_rx_cell(&g, 0);
  /* Here ctx is the cell's index, used as an offset, and not a cell id as in the chain. */
  for (int i = 0; i < CELLS; i++) ids[i] = quib_rx_derived(&g, mid_fn, (void *)(intptr_t)i);
  QuibRxId join = quib_rx_derived(&g, join_fn, NULL);
  quib_rx_effect(&g, sink, (void *)(intptr_t)join);
  quib_rx_flush(&g);
  double t0 = now_ms();
  for (int u = 1; u <= UPDATES; u++) quib_rx_write_num(&g, source, u);
  double t = now_ms() - t0;
  printf("reactive diamond %d cells x %d updates: %8.1f ms (%.1f ns per cell update), join ran %lld times\n",
         CELLS, UPDATES, t, t * 1e6 / ((double)CELLS * UPDATES), (long long)g.last_flush_derived);
  quib_rx_graph_free(&g);
}

static void bench_collections(QuibArena *a) {
  QuibArena *arena = a; /* GET reads with the name generated code has */
  enum { N = 1000000 };
  /* Everything allocated from here on, keys, list and map, is given back by the reset at the end,
     so none of it may be used after that. */
  QuibArenaMark m = quib_arena_mark(a);
  QuibText *keys = (QuibText *)quib_arena_alloc(a, N * sizeof *keys, 8);
  /* Converted ahead of the timed loops, so they measure the collections and not the making of
     texts. */
  for (int i = 0; i < N; i++) keys[i] = quib_integer_to_text(a, i);
  QuibList *l = quib_list_new(a);
  double t0 = now_ms();
  for (int i = 0; i < N; i++) quib_list_add(a, l, keys[i]);
  double tl = now_ms() - t0;
  QuibMap *mp = quib_map_new(a);
  t0 = now_ms();
  for (int i = 0; i < N; i++) quib_map_put(a, mp, keys[i], keys[i]);
  double tm = now_ms() - t0;
  t0 = now_ms();
  size_t hits = 0;
  /* Each value stored is its own key, which has at least one digit, so a result that is not empty
     counts as found. */
  for (int i = 0; i < N; i++) hits += quib_map_get(mp, keys[i]).len > 0;
  double tg = now_ms() - t0;
  printf("list add   %d items: %8.1f ms (%.0f ns each)\n", N, tl, tl * 1e6 / N);
  printf("map put    %d items: %8.1f ms (%.0f ns each)\n", N, tm, tm * 1e6 / N);
  printf("map get    %d items: %8.1f ms (%.0f ns each, %zu found)\n", N, tg, tg * 1e6 / N, hits);
  quib_arena_reset(a, m);
}

/* A column of 1,000 wrapping rows of 10 measured texts each. */
static void bench_layout(QuibArena *a) {
  char id[32];
  double t0 = now_ms();
  tolvo_begin_column(a, 0, 0, 800, -1.0, 4, 2);
  for (int r = 0; r < 1000; r++) {
    tolvo_begin_row(a, 0, 0, -1.0, -1.0, 0, 4);
    tolvo_set_wrap(a, 1);
    for (int c = 0; c < 10; c++) {
      /* Row and column make each id unique, as in s12_3; the longest, s999_9, fits the buffer
         easily. */
      snprintf(id, sizeof id, "s%d_%d", r, c);
      tolvo_slot_text(a, quib_text(id), -1.0, 20, quib_text("cell text"));
    }
    tolvo_end(a);
  }
  tolvo_end(a);
  /* Set before the first layout, since the second one works on the same elements without declaring
     them again. */
  tolvo_set_keep_roots(a, 1);
  double t1 = now_ms();
  tolvo_layout(a);
  double t2 = now_ms();
  tolvo_layout(a);
  double t3 = now_ms();
  printf("box layout       %zu elements: declared %.1f ms, first layout %.1f ms, relayout %.1f ms\n",
         quib__screen.n, t1 - t0, t2 - t1, t3 - t2);
  /* Cleared only after the element count has been printed, and before main frees the arena. */
  tolvo_clear(a);
  ruvel_clear(a);
}

int main(void) {
  QuibArena arena;
  quib_arena_init(&arena, 1u << 20);
  bench_chain(&arena);
  bench_diamond(&arena);
  bench_collections(&arena);
  bench_layout(&arena);
  quib_arena_free(&arena);
  return 0;
}
