/* Runtime errors: `fatal CASE` says "before" on standard output, then hits
 * the error named CASE. Each must end the program with status 1 and
 * "Runtime error: " + message on standard error, the output flushed first;
 * one at a line of the program names the line, and the file under it. */
#include "quib_rt.h"
#include "quib_std.h"

static QuibRxId cell;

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
#line 68 "fatal.c"
  if (!strcmp(c, "rx_loop")) {
    QuibRxGraph g;
    quib_rx_graph_init(&g, arena);
    cell = quib_rx_named(&g, quib_rx_cell(&g, 0), "count");
    quib_rx_named(&g, quib_rx_effect(&g, loop_effect, NULL), "bind_1");
    quib_rx_flush(&g);
    quib_rx_write_num(&g, cell, 100);
  }
  if (!strcmp(c, "exit")) quib_exit_code(7);
  if (!strcmp(c, "stack")) dive(0);
  if (!strcmp(c, "segv")) { /* any other fault stays a fault */
    volatile uintptr_t nowhere = 16;
    *(volatile int *)nowhere = 1;
  }
  quib_arena_free(arena);
  return 0;
}
