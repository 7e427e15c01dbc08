/* Fuzz target: the reader of stored password hashes
 * ("$argon2id$v=19$m=..,t=..,p=..$<salt>$<hash>"). A string it accepts writes
 * back byte for byte, so it reads exactly one form and its sizes fit its
 * buffers; a string it refuses is left to libsodium's own reader. */
#define QUIB_HAVE_SQLITE 1
#define QUIB_HAVE_SODIUM 1
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include "quib_rt.h"
#include "quib_std.h"

int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  char *text = (char *)malloc(size + 1);
  if (!text) return 0;
  memcpy(text, data, size);
  text[size] = 0;
  Quib__AuthStored st;
  if (quib__auth_read_stored(text, &st)) {
    char back[512];
    if (!quib__auth_write_stored(back, sizeof back, &st) || strcmp(back, text) != 0) {
      fprintf(stderr, "fuzz property broken: an accepted hash string does not write back\n%s\n%s\n", text, back);
      abort();
    }
  }
  free(text);
  return 0;
}
