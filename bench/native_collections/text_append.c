/* 15 million short texts appended to one text, by hand: one buffer that
 * doubles (realloc) as the text grows. Prints the text. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(void) {
  size_t len = 0, cap = 16;
  char *s = malloc(cap);
  if (!s) return 1;
  for (long i = 0; i < 15000000; i++) {
    const char *piece = "word";
    size_t n = strlen(piece);
    if (len + n + 1 > cap) {
      while (len + n + 1 > cap) cap *= 2;
      s = realloc(s, cap);
      if (!s) return 1;
    }
    memcpy(s + len, piece, n);
    len += n;
    s[len] = 0;
  }
  fwrite(s, 1, len, stdout);
  fputc('\n', stdout);
  free(s);
  return 0;
}
