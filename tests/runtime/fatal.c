/* Runtime errors: `fatal CASE` says "before" on standard output, then hits
 * the error named CASE. Each must end the program with status 1 and
 * "Runtime error: " + message on standard error, the output flushed first;
 * one at a line of the program names the line, and the file under it. */
#include <pthread.h>

#include "quib_rt.h"
#include "quib_std.h"

static QuibRxId cell;

/* An error boundary around one effect, as a program with one has it: the
 * error path asks the graph whether a run inside a boundary catches it. */
static QuibRxGraph *bounded;
static int contain(void) { return quib_rx_contain_error(bounded); }

/* Another thread's error, while this one runs inside the boundary: no
 * catch of this thread answers it. */
static void *list_get_past_end(void *l) {
  QuibArena *arena = NULL; /* read by quib_list_get; the index fails first */
#line 7 "prog.quib"
  quib_list_get((QuibList *)l, 1);
  return NULL;
}

static void bounded_effect(QuibRxGraph *g, void *ctx) {
  (void)g;
  if (ctx) { /* the thread case */
    pthread_t t;
    pthread_create(&t, NULL, list_get_past_end, ctx);
    pthread_join(t, NULL);
  } else { /* memory runs out while a store grows */
    (void)quib__xrealloc(NULL, (size_t)-1 / 2);
  }
}

/* The effect runs inside boundary Panel; the program would go on to say
 * "after" if the boundary caught the error. */
static void run_bounded(QuibArena *arena, void *ctx) {
  static QuibRxGraph g;
  quib_rx_graph_init(&g, arena);
  bounded = &g;
  quib__contain_error = contain;
  quib_rx_boundary_begin(&g, "Panel");
  quib_rx_effect(&g, bounded_effect, ctx);
  quib_rx_boundary_end(&g, "Panel");
  quib_rx_flush(&g);
  quib_speak_text(quib_text("after"));
}

static void loop_effect(QuibRxGraph *g, void *ctx) {
  (void)ctx;
  quib_rx_write_num(g, cell, quib_rx_read_num(g, cell) + 1); /* feeds itself */
}

/* Not a tail call: every level keeps a frame; the end is never met. */
static int dive(int n) {
  volatile char pad[256];
  if (n < 0) return 0;
  pad[n & 255] = (char)n;
  return dive(n + 1) + pad[n & 255];
}

int main(int argc, char **argv) {
  if (argc < 2) return 2;
  const char *c = argv[1];
  quib_runtime_set_args(argc, argv); /* as every generated main: the stack guard goes up */
  QuibArena arena_storage, *arena = &arena_storage; /* the name generated code reads lists with */
  quib_arena_init(arena, 4096);
  quib_speak_text(quib_text("before"));
  QuibList *l = quib_list_new(arena);
  quib_list_add(arena, l, quib_text("only"));
  /* Each check names the line of its call and its file, as a program's
   * statement does: line 7 of prog.quib here, whatever this file's lines
   * are. */
#line 7 "prog.quib"
  if (!strcmp(c, "list_get")) quib_list_get(l, 1);
#line 7 "prog.quib"
  if (!strcmp(c, "list_negative")) quib_list_get(l, -1);
#line 7 "prog.quib"
  if (!strcmp(c, "list_fraction")) quib_list_get(l, 0.5);
#line 7 "prog.quib"
  if (!strcmp(c, "list_set")) quib_list_set(quib_list_new(arena), 0, quib_text("x"));
#line 7 "prog.quib"
  if (!strcmp(c, "add")) quib_i64_add(INT64_MAX, 1);
#line 7 "prog.quib"
  if (!strcmp(c, "sub")) quib_i64_sub(INT64_MIN, 1);
#line 7 "prog.quib"
  if (!strcmp(c, "mul")) quib_i64_mul(INT64_MAX / 2 + 1, 2);
#line 7 "prog.quib"
  if (!strcmp(c, "nan")) quib_number_to_integer(0.0 / 0.0);
#line 7 "prog.quib"
  if (!strcmp(c, "range")) quib_number_to_integer(1e19);
#line 7 "prog.quib"
  if (!strcmp(c, "range_low")) quib_number_to_integer(-1e300);
#line 7 "prog.quib"
  if (!strcmp(c, "no_object")) quib_need_object(NULL, 7, "p has no value yet — make it with NEW P");
#line 7 "prog.quib"
  if (!strcmp(c, "give_up")) quib_give_up_uncaught(7);
  /* A file name's control bytes start no line of their own. */
#line 7 "odd\nname.quib"
  if (!strcmp(c, "odd_name")) quib_i64_add(INT64_MAX, 1);
  /* Code the unit writes for itself names no place. */
#line 7 "quib-generated.c"
  if (!strcmp(c, "generated")) quib_i64_add(INT64_MAX, 1);
  /* Nor does a place without a line. */
  if (!strcmp(c, "no_line")) quib__i64_add_at(INT64_MAX, 1, "prog.quib", 0);
#line 109 "fatal.c"
  if (!strcmp(c, "rx_loop")) {
    QuibRxGraph g;
    quib_rx_graph_init(&g, arena);
    cell = quib_rx_named(&g, quib_rx_cell(&g, 0), "count");
    quib_rx_named(&g, quib_rx_effect(&g, loop_effect, NULL), "bind_1");
    quib_rx_flush(&g);
    quib_rx_write_num(&g, cell, 100);
  }
  if (!strcmp(c, "boundary_thread")) run_bounded(arena, l);
  if (!strcmp(c, "boundary_oom")) run_bounded(arena, NULL);
  if (!strcmp(c, "exit")) quib_exit_code(7);
  if (!strcmp(c, "stack")) dive(0);
  if (!strcmp(c, "segv")) { /* any other fault stays a fault */
    volatile uintptr_t nowhere = 16;
    *(volatile int *)nowhere = 1;
  }
  quib_arena_free(arena);
  return 0;
}
