/* Fuzz target: the runtime's JSON reader and writer. Whatever it accepts
 * prints as JSON that reads back to the same text; every number is finite
 * (a number too large for a double is refused, never printed as null); a
 * string reads as a number only when the reader takes all of it as one. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include "quib_rt.h"
#include "quib_std.h"

static void broken(const char *what, QuibText a, QuibText b) {
  fprintf(stderr, "fuzz property broken: %s\n--- first ---\n%.*s\n--- second ---\n%.*s\n", what, (int)a.len, a.ptr,
          (int)b.len, b.ptr);
  abort();
}

static void check_tree(QuibArena *a, QuibJson *j) {
  if (!j) return;
  if (j->kind == QUIB__J_NUM && j->num - j->num != 0) broken("a number that is not finite", quib_text(""), quib_text(""));
  if (j->kind == QUIB__J_STR) {
    double v = quib_json_as_number(j);
    QuibJson *as_doc = quib_json_parse(a, j->str);
    int is_number = as_doc && as_doc->kind == QUIB__J_NUM;
    if (v != 0 && !(is_number && as_doc->num == v)) broken("a string read as a number it is not", j->str, j->str);
  }
  for (size_t k = 0; k < j->n; k++) check_tree(a, j->items[k]);
}

int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  QuibArena arena;
  quib_arena_init(&arena, 4096);
  QuibText input = quib_text_n((const char *)data, size);
  QuibJson *doc = quib_json_parse(&arena, input);
  if (doc) {
    check_tree(&arena, doc);
    QuibText once = quib_json_stringify(&arena, doc);
    QuibJson *again = quib_json_parse(&arena, once);
    if (!again) broken("printed JSON does not read back", input, once);
    QuibText twice = quib_json_stringify(&arena, again);
    if (once.len != twice.len || memcmp(once.ptr, twice.ptr, once.len) != 0)
      broken("printed JSON reads back differently", once, twice);
  }
  quib_arena_free(&arena);
  return 0;
}
