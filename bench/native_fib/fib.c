/* fib(35) by plain recursion, by hand, with the same overflow checks as the
 * DireDavo side: each addition and subtraction of 64-bit integers is checked,
 * and an overflow stops the program with a message. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

static int64_t overflow(const char *op) {
  fprintf(stderr, "INTEGER overflow in %s\n", op);
  exit(1);
}

static int64_t add(int64_t a, int64_t b) {
  int64_t r;
  if (__builtin_add_overflow(a, b, &r)) return overflow("addition");
  return r;
}

static int64_t sub(int64_t a, int64_t b) {
  int64_t r;
  if (__builtin_sub_overflow(a, b, &r)) return overflow("subtraction");
  return r;
}

static int64_t fib(int64_t n) {
  if (n < 2) return n;
  return add(fib(sub(n, 1)), fib(sub(n, 2)));
}

int main(void) {
  printf("%lld\n", (long long)fib(35));
  return 0;
}
