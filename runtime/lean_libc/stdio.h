/* See stddef.h. */
#ifndef QUIB_LEAN_STDIO_H
#define QUIB_LEAN_STDIO_H
#include <stddef.h>
/* Declares the standard streams and the output calls, leaving FILE incomplete so a unit can pass
   stream pointers but not look inside one. */
typedef struct _IO_FILE FILE;
extern FILE *stdin;
extern FILE *stdout;
extern FILE *stderr;
/* Each name expands to itself, so #ifdef stdin holds while the identifier still means the extern
   object. */
#define stdin stdin
#define stdout stdout
#define stderr stderr
#define EOF (-1)
int printf(const char *restrict format, ...);
int fprintf(FILE *restrict f, const char *restrict format, ...);
int snprintf(char *restrict to, size_t n, const char *restrict format, ...);
int puts(const char *s);
int fputs(const char *restrict s, FILE *restrict f);
int fputc(int c, FILE *f);
int putchar(int c);
size_t fwrite(const void *restrict p, size_t size, size_t n, FILE *restrict f);
int fflush(FILE *f);
#endif
