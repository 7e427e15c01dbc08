/* See stddef.h. */
#ifndef QUIB_LEAN_STDLIB_H
#define QUIB_LEAN_STDLIB_H
#include <stddef.h>
/* Declares the heap, process-exit, environment and number-parsing calls, with no definitions of
   its own. */
void *malloc(size_t n);
void *calloc(size_t count, size_t n);
void *realloc(void *p, size_t n);
void free(void *p);
/* The attribute tells the compiler control does not come back, so a branch ending here needs no
   return value. */
void exit(int status) __attribute__((__noreturn__));
void abort(void) __attribute__((__noreturn__));
char *getenv(const char *name);
double strtod(const char *restrict s, char **restrict end);
long strtol(const char *restrict s, char **restrict end, int base);
long long strtoll(const char *restrict s, char **restrict end, int base);
#endif
