/* 3 million numbers appended to one text, each followed by a comma, by
 * hand: each number written as decimal digits (the same digit loop the quib
 * side runs), one buffer that doubles (realloc) as the text grows. Prints
 * the text. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* The decimal digits of v, written backwards from the end of buf. */
static const char *digits(char buf[21], int64_t v, size_t *n) {
  char *end = buf + 21, *p = end;
  uint64_t u = v < 0 ? 0 - (uint64_t)v : (uint64_t)v;
  do {
    *--p = (char)('0' + u % 10);
    u /= 10;
  } while (u);
  if (v < 0) *--p = '-';
  *n = (size_t)(end - p);
  return p;
}

static char *s;
static size_t len, cap = 16;

static void append(const char *p, size_t n) {
  if (len + n + 1 > cap) {
    while (len + n + 1 > cap) cap *= 2;
    s = realloc(s, cap);
    if (!s) exit(1);
  }
  memcpy(s + len, p, n);
  len += n;
  s[len] = 0;
}

int main(void) {
  s = malloc(cap);
  if (!s) return 1;
  for (long long i = 0; i < 3000000; i++) {
    char buf[21];
    size_t n;
    const char *d = digits(buf, i, &n);
    append(d, n);
    append(",", 1);
  }
  fwrite(s, 1, len, stdout);
  fputc('\n', stdout);
  free(s);
  return 0;
}
