/* See stddef.h. */
#ifndef QUIB_LEAN_STRING_H
#define QUIB_LEAN_STRING_H
#include <stddef.h>
/* Declares the byte-block and C-string calls, leaving their definitions to the link. */
void *memcpy(void *restrict to, const void *restrict from, size_t n);
/* No restrict, unlike memcpy: the two ranges may overlap. */
void *memmove(void *to, const void *from, size_t n);
void *memset(void *to, int byte, size_t n);
/* Only the sign of the result gives the order; zero means equal. */
int memcmp(const void *a, const void *b, size_t n);
void *memchr(const void *s, int byte, size_t n);
size_t strlen(const char *s);
int strcmp(const char *a, const char *b);
int strncmp(const char *a, const char *b, size_t n);
char *strchr(const char *s, int c);
char *strstr(const char *haystack, const char *needle);
#endif
