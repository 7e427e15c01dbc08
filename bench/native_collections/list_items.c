/* 5 million numbers added to a list as texts and read back, by hand: each
 * number written as decimal digits (the same digit loop the quib side runs,
 * not snprintf, whose format parsing is work the other side does not do),
 * its bytes kept in chunks of storage, the list an array of (pointer,
 * length) that doubles as it grows. Prints how many items read back are not
 * empty, and the last item. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

typedef struct {
  const char *ptr;
  size_t len;
} Text;

static char *chunk, *chunkEnd;

static const char *keep(const char *p, size_t n) {
  if ((size_t)(chunkEnd - chunk) < n + 1) {
    chunk = malloc(1 << 20);
    if (!chunk) exit(1);
    chunkEnd = chunk + (1 << 20);
  }
  char *d = chunk;
  memcpy(d, p, n);
  d[n] = 0;
  chunk += n + 1;
  return d;
}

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

int main(void) {
  size_t len = 0, cap = 8;
  Text *items = malloc(cap * sizeof *items);
  if (!items) return 1;
  for (long long i = 0; i < 5000000; i++) {
    char buf[21];
    size_t n;
    const char *d = digits(buf, i, &n);
    if (len == cap) {
      cap *= 2;
      items = realloc(items, cap * sizeof *items);
      if (!items) return 1;
    }
    items[len].ptr = keep(d, n);
    items[len].len = n;
    len++;
  }
  long long count = 0;
  for (size_t k = 0; k < len; k++)
    if (items[k].len != 0) count++;
  printf("%lld\n%s\n", count, items[len - 1].ptr);
  return 0;
}
