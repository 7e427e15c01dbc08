/* quib_page_memory.h — the allocator of browser modules.
 *
 * A page carries its module and compiles it before its first paint, so every
 * kilobyte of code is paid for on every load; the C library's general
 * allocator was a quarter of a small program's module. This one is a few
 * hundred bytes. Blocks come in power-of-two sizes (32 bytes and up, the
 * first 16 holding the size class); a freed block waits on its class's list
 * for the next request of that class, so a page that runs for hours reuses
 * what it frees instead of growing (handler arenas and feed messages come
 * back in the same sizes). Memory only grows: a WebAssembly memory cannot
 * shrink. Included by quib_rt.h; empty outside browser builds. */
#ifndef QUIB_PAGE_MEMORY_H
#define QUIB_PAGE_MEMORY_H

#if defined(QUIB_BROWSER) && defined(__wasm__)
#include <stddef.h>
#include <stdint.h>
#include <string.h> /* memset, memcpy */

enum {
  QUIB__PAGE_HEAD = 16, /* keeps every block 16-byte aligned, as malloc must */
  QUIB__PAGE_PAGE = 65536, /* the WebAssembly page */
};

extern unsigned char __heap_base;
static uintptr_t quib__page_top, quib__page_end;
static void *quib__page_free[sizeof(size_t) * 8]; /* by class c: blocks of 2^c bytes */

/* The class of a request of n bytes, -1 when no block can hold it. */
static int quib__page_class(size_t n) {
  if (n > (SIZE_MAX >> 2)) return -1;
  int c = 5;
  while (((size_t)1 << c) < n + QUIB__PAGE_HEAD) c++;
  return c;
}

void *malloc(size_t n) {
  int c = quib__page_class(n);
  if (c < 0) return NULL;
  char *p = (char *)quib__page_free[c];
  if (p) {
    quib__page_free[c] = *(void **)p;
  } else {
    size_t size = (size_t)1 << c;
    if (!quib__page_top) {
      quib__page_top = ((uintptr_t)&__heap_base + QUIB__PAGE_HEAD - 1) & ~(uintptr_t)(QUIB__PAGE_HEAD - 1);
      quib__page_end = (uintptr_t)__builtin_wasm_memory_size(0) * QUIB__PAGE_PAGE;
    }
    if (size > quib__page_end - quib__page_top) {
      size_t pages = (size - (quib__page_end - quib__page_top) + QUIB__PAGE_PAGE - 1) / QUIB__PAGE_PAGE;
      if (__builtin_wasm_memory_grow(0, pages) == (size_t)-1) return NULL;
      quib__page_end += pages * QUIB__PAGE_PAGE;
    }
    p = (char *)quib__page_top;
    quib__page_top += size;
  }
  *(size_t *)p = (size_t)c;
  return p + QUIB__PAGE_HEAD;
}

void free(void *q) {
  if (!q) return;
  char *p = (char *)q - QUIB__PAGE_HEAD;
  size_t c = *(size_t *)p;
  if (c >= sizeof quib__page_free / sizeof *quib__page_free) __builtin_trap(); /* not a block of ours */
  *(void **)p = quib__page_free[c];
  quib__page_free[c] = p;
}

void *calloc(size_t count, size_t size) {
  if (size && count > SIZE_MAX / size) return NULL;
  void *p = malloc(count * size);
  if (p) memset(p, 0, count * size);
  return p;
}

void *realloc(void *q, size_t n) {
  if (!q) return malloc(n);
  size_t room = ((size_t)1 << *(size_t *)((char *)q - QUIB__PAGE_HEAD)) - QUIB__PAGE_HEAD;
  if (n <= room) return q;
  void *p = malloc(n);
  if (p) {
    memcpy(p, q, room);
    free(q);
  }
  return p;
}

#ifdef __wasm_bulk_memory__
/* Copies and fills as single instructions: the C library's loops were over
 * two kilobytes of a small module. */
void *memcpy(void *restrict to, const void *restrict from, size_t n) {
  __builtin_memcpy(to, from, n);
  return to;
}

void *memmove(void *to, const void *from, size_t n) {
  __builtin_memmove(to, from, n);
  return to;
}

void *memset(void *to, int c, size_t n) {
  __builtin_memset(to, c, n);
  return to;
}
#endif

#endif
#endif /* QUIB_PAGE_MEMORY_H */
