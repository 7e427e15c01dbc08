/* 5 million numbers added to a list as texts and read back, by hand: each
 * number formatted, its bytes kept in chunks of storage, the list an array
 * of (pointer, length) that doubles as it grows. Prints how many items read
 * back are not empty. */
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

int main(void) {
  size_t len = 0, cap = 8;
  Text *items = malloc(cap * sizeof *items);
  if (!items) return 1;
  for (long long i = 0; i < 5000000; i++) {
    char buf[32];
    int n = snprintf(buf, sizeof buf, "%lld", i);
    if (len == cap) {
      cap *= 2;
      items = realloc(items, cap * sizeof *items);
      if (!items) return 1;
    }
    items[len].ptr = keep(buf, (size_t)n);
    items[len].len = (size_t)n;
    len++;
  }
  long long count = 0;
  for (size_t k = 0; k < len; k++)
    if (items[k].len != 0) count++;
  printf("%lld\n", count);
  return 0;
}
