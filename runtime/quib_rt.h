/* quib_rt.h — core of the runtime every generated DireDavo unit includes.
 *
 * Header-only on purpose: the driver compiles just the generated .quib.c with
 * -I<runtime>, so every definition here is static (QUIB_FN) and costs nothing
 * when a unit does not call it. Internal helpers carry the quib__ prefix so
 * they never meet a user's C name.
 *
 * Areas: arena, text, numbers and printing, runtime errors, lists, maps,
 * THE PROBLEM, benchmarks; the reactive graph lives in quib_rx.h (included at
 * the end), the page bridge in quib_page.h, files/JSON/process helpers in
 * quib_std.h.
 */
#ifndef QUIB_RT_H
#define QUIB_RT_H

#include <stddef.h>
/* The runtime calls nothing of libm and tests numbers with the compiler's
 * builtins; <math.h> is the costliest header of a small unit, so a lean one
 * leaves it out. Hand-written C reads it as before. */
#ifndef QUIB_LEAN
#include <math.h>
#endif
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
/* Native builds catch the fault of a stack run out by deep recursion (see
 * quib__guard_stack); WebAssembly has no signals. A lean unit without
 * functions, methods or other runtime areas cannot recurse and leaves the
 * guard (and the system headers it needs) out. */
#if (defined(__unix__) || defined(__APPLE__)) && !defined(__wasi__) && !defined(__EMSCRIPTEN__) && \
    (!defined(QUIB_LEAN) || defined(QUIB_USE_STACK_GUARD))
#define QUIB__STACK_GUARD 1
/* A split core's declarations (see QUIB__DECLS_ONLY below) leave the
 * guard's handler and its system headers to the core's object. */
#ifndef QUIB__DECLS_ONLY
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>
#endif
#endif
/* A text that outgrows the ordinary blocks of its arena gets address space
 * of its own to grow into (see quib__arena_big); only Linux builds map it. */
#if defined(__linux__) && !defined(__wasi__) && !defined(__EMSCRIPTEN__)
#define QUIB__MAP_TEXT 1
#ifndef QUIB__DECLS_ONLY
#include <sys/mman.h>
#endif
#endif
/* PUSH WATCH calls the SQLite C API directly. Only units built with SQLite
 * pay for its header: parsing it would double every other unit's compile. */
#if defined(QUIB_HAVE_SQLITE) && !defined(__wasi__)
#include <sqlite3.h>
#endif

#define QUIB_FN static inline __attribute__((unused))
/* The rare side of a hot runtime call (a new block, a copy, a report): kept
 * out of line, so the test in front of it stays small where it is inlined. */
#define QUIB_SLOW static __attribute__((noinline, cold, unused))
#define QUIB_DATA static __attribute__((unused))

#include "quib_page_memory.h"

/* ------------------------------------------- standard output and error */

/* Browser builds write through the page (the quib.write import) instead of
 * the C library's stdio: stdio and the WASI calls behind it were a fifth of
 * a small module and half of its imports, each one more to bind and compile
 * before the first paint. Every other build writes with stdio. Either way a
 * line goes out in one write, so the page and a log show it whole. */
#if defined(QUIB_BROWSER) && defined(__wasm__)
__attribute__((import_module("quib"), import_name("write"))) void quib__js_write(int32_t fd, const char *p,
                                                                                  size_t n);
QUIB_FN void quib__write(int fd, const char *p, size_t n) {
  if (n) quib__js_write(fd, p, n);
}
/* Nothing is held back to flush. */
QUIB_FN void quib__flush_out(void) {}
#else
QUIB_FN void quib__write(int fd, const char *p, size_t n) {
  if (n) fwrite(p, 1, n, fd == 2 ? stderr : stdout);
}
QUIB_FN void quib__flush_out(void) { fflush(stdout); }
#endif

/* p[0..n) and a newline in one write (a short line is joined on the stack). */
QUIB_FN void quib__write_line(int fd, const char *p, size_t n) {
  char line[256];
  if (n < sizeof line) {
    if (n) memcpy(line, p, n);
    line[n] = '\n';
    quib__write(fd, line, n + 1);
    return;
  }
  quib__write(fd, p, n);
  quib__write(fd, "\n", 1);
}

/* ------------------------------------------------------ message building */

/* The decimal digits of v at the end of buf[0..20], which the answer points
 * to; *n gets their count. */
QUIB_FN const char *quib__integer_digits(char buf[21], int64_t v, size_t *n) {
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

/* Messages are put together by hand, not with printf, which a browser module
 * would otherwise carry for its error paths alone. Appends s to the text in
 * buf (cap bytes, kept terminated, cut short when full); answers buf. */
QUIB_FN char *quib__str_add(char *buf, size_t cap, const char *s) {
  size_t len = strlen(buf), n = strlen(s);
  if (n > cap - 1 - len) n = cap - 1 - len;
  memcpy(buf + len, s, n);
  buf[len + n] = 0;
  return buf;
}

QUIB_FN char *quib__str_add_int(char *buf, size_t cap, int64_t v) {
  char d[21], t[22];
  size_t n;
  const char *p = quib__integer_digits(d, v, &n);
  memcpy(t, p, n);
  t[n] = 0;
  return quib__str_add(buf, cap, t);
}

/* "Runtime error on line <line>" and then `after`, into buf. */
QUIB_FN char *quib__error_prefix(char *buf, size_t cap, int64_t line, const char *after) {
  buf[0] = 0;
  quib__str_add(buf, cap, "Runtime error on line ");
  return quib__str_add(quib__str_add_int(buf, cap, line), cap, after);
}

/* The digits of escapes such as \xNN and \u00NN. */
QUIB_DATA const char quib__hex_digits[] = "0123456789abcdef";

QUIB_FN int quib__number_chars(char *buf, size_t size, double x);

/* ---------------------------------------------------------------- errors */

/* Set while a WHEN handler is probed on targets without setjmp: the body
 * then runs once with every outside effect suppressed (see quib_rx.h). */
QUIB_DATA int quib__inert;

/* One line on standard error, after what SAY wrote: prefix, text, then
 * suffix, with text's control bytes written as escapes (\n, \r, \t, \xNN)
 * when `escape` is set, so that text from outside (a value, a URL, a server's
 * message, a file name) can never start a line of its own in a log. */
QUIB_FN void quib__error_parts(const char *prefix, const char *text, const char *suffix, int escape) {
  /* Gathered on the stack, not the heap: this also reports running out of
   * memory. A longer line goes out in pieces. */
  char line[1024];
  size_t n = 0;
  quib__flush_out();
  const char *parts[3] = {prefix, text, suffix};
  for (int part = 0; part < 3; part++) {
    const unsigned char *p = (const unsigned char *)parts[part];
    for (; *p; p++) {
      if (n > sizeof line - 5) {
        quib__write(2, line, n);
        n = 0;
      }
      if (part != 1 || !escape || (*p >= 0x20 && *p != 0x7f)) line[n++] = (char)*p;
      else if (*p == '\n' || *p == '\r' || *p == '\t') {
        line[n++] = '\\';
        line[n++] = *p == '\n' ? 'n' : *p == '\r' ? 'r' : 't';
      } else {
        line[n++] = '\\';
        line[n++] = 'x';
        line[n++] = quib__hex_digits[*p >> 4];
        line[n++] = quib__hex_digits[*p & 15];
      }
    }
  }
  line[n++] = '\n';
  quib__write(2, line, n);
}

QUIB_FN void quib__error_line(const char *prefix, const char *text, int escape) {
  quib__error_parts(prefix, text, "", escape);
}

/* Runtime errors end the program: flush what SAY wrote, report, status 1. */
/* Set by a page that has error boundaries once its main program has run:
 * on a runtime error it leaves the run of a node inside a boundary (which
 * trips) and does not return; it returns when no such node runs. */
QUIB_DATA int (*quib__contain_error)(void);

/* Every runtime error ends here, after its message. */
__attribute__((noreturn, unused)) static void quib__error_exit(void) {
  if (quib__contain_error) quib__contain_error();
  exit(1);
}

__attribute__((noreturn, unused)) static void quib__die(const char *msg) {
  quib__error_line("Runtime error: ", msg, 0);
  quib__error_exit();
}

QUIB_FN void quib__log_line(const char *prefix, const char *text) { quib__error_line(prefix, text, 1); }

/* A program written in syntax v2 defines this (the unit's own first line
 * after the runtime), and the runtime's messages then name types and
 * statements as that syntax writes them. Weak, so the core object compiled
 * once for every program reads the definition of the program it is linked
 * into, and a conversational program, which defines none, reads 0. */
extern const int quib__v2_words __attribute__((weak));
QUIB_FN const char *quib__words(const char *conversational, const char *v2) {
  return &quib__v2_words && quib__v2_words ? v2 : conversational;
}

/* The same, except while a probe runs with effects suppressed: the caller
 * then carries on with a harmless zero value. */
QUIB_FN void quib__fatal(const char *msg) {
  if (!quib__inert) quib__die(msg);
}

/* Whether a check's place names a line of the program. The unit's checks
 * are macros that hand the runtime the place of the call, which the unit's
 * #line directives make the source file and line of the statement. Code the
 * unit writes for itself stands under "quib-generated.c", and runtime code
 * passes no file: those name no place. */
QUIB_FN int quib__source_place(const char *file, int64_t line) {
  return file && *file && line > 0 && strcmp(file, "quib-generated.c") != 0;
}

/* The line under a runtime error that names its file, in the form of a
 * Play error's trace: "  in prog.quib at line N". */
QUIB_FN void quib__error_place(const char *file, int64_t line) {
  char at[40] = " at line ";
  quib__error_parts("  in ", file, quib__str_add_int(at, sizeof at, line), 1);
}

/* A runtime error at a source line: "Runtime error on line N: msg", then
 * its file where the place names one. Out of line and cold: the checks that
 * call it stay one test on the hot path. */
__attribute__((noreturn, cold, noinline, unused)) static void quib_die_at(const char *file, int64_t line,
                                                                          const char *msg) {
  char prefix[64];
  quib__log_line(quib__error_prefix(prefix, sizeof prefix, line, ": "), msg);
  if (quib__source_place(file, line)) quib__error_place(file, line);
  quib__error_exit();
}

QUIB_SLOW void quib__fatal_at(const char *file, int64_t line, const char *msg) {
  if (quib__inert) return;
  if (!quib__source_place(file, line)) quib__die(msg);
  quib_die_at(file, line, msg);
}

/* An object read through a variable or field that was never given one:
 * the program stops with `msg` instead of reading through a null pointer.
 * The unit names the line; the place of the call names the file. */
#define quib_need_object(o, line, msg) quib__need_object_at((o), __FILE__, (line), (msg))
QUIB_FN void *quib__need_object_at(void *o, const char *file, int64_t line, const char *msg) {
  if (__builtin_expect(!o, 0)) quib_die_at(file, line, msg);
  return o;
}

/* Memory ran out while a store grew: the structure it belongs to may be
 * half made (its capacity counted, its store not), so even inside an error
 * boundary the program ends. */
__attribute__((noreturn, cold, unused)) static void quib__out_of_memory(void) {
  quib__error_line("Runtime error: ", "out of memory", 0);
  exit(1);
}

QUIB_FN void *quib__xrealloc(void *p, size_t n) {
  void *q = realloc(p, n ? n : 1);
  if (!q) quib__out_of_memory();
  return q;
}

/* Grows a capacity by doubling, failing cleanly instead of overflowing. */
QUIB_FN size_t quib__grow(size_t cap, size_t need, size_t elem) {
  size_t c = cap ? cap : 8;
  while (c < need) {
    if (c > ((size_t)-1) / 2) break;
    c *= 2;
  }
  if (c < need || c > ((size_t)-1) / (elem ? elem : 1)) quib__fatal("out of memory");
  return c;
}

/* ----------------------------------------------------------------- arena */

/* Chained blocks; the newest block is the head. Lists and maps keep their
 * storage outside the arena and register a cleanup, so a reset to a mark or
 * quib_arena_free releases them in the right order. */
typedef struct QuibArenaBlock {
  struct QuibArenaBlock *prev;
  size_t cap, used;
  size_t mapped; /* bytes of address space it was mapped with; 0: from malloc */
  size_t step;   /* its place in the doubling: the next ordinary block is twice this */
  size_t paid;   /* bytes of it charged to a server's memory budget (quib__hook_mem); 0: none */
} QuibArenaBlock;

typedef struct QuibArenaCleanup {
  struct QuibArenaCleanup *next;
  void (*fn)(void *);
  void *obj;
} QuibArenaCleanup;

/* The texts that joins keep growing (see quib_text_concat), made when an
 * arena first joins two texts. */
#define QUIB__GROWING 8
typedef struct QuibArenaGrowth {
  const char *recent[QUIB__GROWING]; /* where the latest new texts start */
  unsigned next;                     /* the slot of recent to fill next */
  unsigned last; /* the room grown most lately: joins try it first, and its
                  * clock is set only when another room takes its place */
  uint64_t clock;
  struct {
    const char *start; /* NULL: a free slot */
    char *end, *lim;   /* the text ends at end and may grow in place up to lim */
    QuibArenaBlock *blk; /* the block that room was taken from */
    uint64_t used;       /* clock of its last growth */
  } room[QUIB__GROWING];
} QuibArenaGrowth;

typedef struct QuibArena {
  QuibArenaBlock *head;
  size_t initial;
  QuibArenaCleanup *cleanups;
  QuibArenaGrowth *growth;
  /* The arena a list's or map's store belongs to, whose owner pays for
   * its blocks (quib__hook_mem); NULL: an arena of its own. */
  const struct QuibArena *payer;
} QuibArena;

typedef struct {
  QuibArenaBlock *blk;
  size_t used;
  QuibArenaCleanup *cleanups;
} QuibArenaMark;

#define QUIB__BLK_HDR ((sizeof(QuibArenaBlock) + 15) & ~(size_t)15)
#define QUIB__BLK_MAX ((size_t)64 << 20) /* blocks stop doubling at 64 MiB */
/* What an allocator keeps in front of a block it hands out (the page
 * allocator's size class; glibc's chunk header). */
#define QUIB__MALLOC_HEAD ((size_t)16)

QUIB_FN void quib_arena_init(QuibArena *a, size_t initial) {
  if (!a) return;
  a->head = NULL;
  a->cleanups = NULL;
  a->initial = initial ? initial : 4096;
  a->growth = NULL;
  a->payer = NULL;
}

/* The size of the arena's next ordinary block: its first is `initial`, and
 * each one after it doubles the newest block still held. The size follows
 * the blocks held, not the blocks ever made: code that allocates past its
 * block and resets, over and over (a page handler, a reactive callback),
 * gets a block of the same size every time, which the allocator hands back,
 * instead of a twice larger one each time until memory runs out. */
QUIB_FN size_t quib__arena_step(const QuibArena *a) {
  const QuibArenaBlock *h = a->head;
  if (!h || !h->step) return a->initial ? a->initial : 4096;
  return h->step < QUIB__BLK_MAX ? h->step * 2 : h->step;
}

QUIB_SLOW void *quib__arena_alloc_new(QuibArena *a, size_t size, size_t align);

/* Never answers NULL: running out of memory ends the program. */
QUIB_FN void *quib_arena_alloc(QuibArena *a, size_t size, size_t align) {
  QuibArenaBlock *b = a ? a->head : NULL;
  if (b && align && (align & (align - 1)) == 0) {
    uintptr_t base = (uintptr_t)b + QUIB__BLK_HDR;
    uintptr_t p = (base + b->used + (align - 1)) & ~(uintptr_t)(align - 1);
    size_t off = (size_t)(p - base);
    if (off <= b->cap && size <= b->cap - off) {
      b->used = off + size;
      return (void *)p;
    }
  }
  return quib__arena_alloc_new(a, size, align);
}

/* Told when an arena is about to hold n more bytes (give 0), or let go of n
 * bytes it was charged for (give 1): a server charges each request for the
 * blocks its arena takes beyond its first one, against the server's memory
 * budget, and a growth may wait there for room (quib_http_admit.h). a is
 * NULL for memory a thread holds apart from an arena (a query's rows); the
 * lists and maps made in an arena are charged to it (their arrays, and
 * their stores' blocks through the store's payer). Answers 1 when the bytes
 * were charged, 0 when they are nobody's concern (no request on this
 * thread, or another arena). Called on the slow paths only: a new block, a
 * big text's room grown, an array grown or shrunk, a block let go. */
QUIB_DATA int (*quib__hook_mem)(const QuibArena *a, size_t n, int give);

/* A server keeps the mappings of big texts (quib__arena_big) and long
 * values whose requests ended for the next ones (quib_http_workers.h): on a
 * busy server mapping a text's room, touching its pages for the first time
 * and unmapping them cost more than writing its bytes. take: a kept mapping of exactly `bytes`
 * (its first `touched` bytes, at most, are memory), or NULL; keep: 1 when it
 * took p, whose first `touched` bytes were written. */
QUIB_DATA void *(*quib__hook_map_take)(size_t bytes);
QUIB_DATA int (*quib__hook_map_keep)(void *p, size_t bytes, size_t touched);

/* Parts of a list or map below this size are not charged (its store's
 * small first blocks, an array of a few items): a request making a few
 * small lists stays one that takes no lock. */
#define QUIB__CHARGE_FROM ((size_t)16 << 10)

/* Who pays for a's blocks: its payer, or a itself. */
QUIB_FN const QuibArena *quib__arena_payer(const QuibArena *a) { return a->payer ? a->payer : a; }

/* An array held apart from arena `owner` (NULL: the program's own) but on
 * its behalf (a list's items, a map's entries and index, a parser's stack)
 * is charged to the request that owns that arena, if any, through *paid:
 * its bytes come to `bytes` (0 when it is let go). Arrays smaller than
 * QUIB__CHARGE_FROM cost nothing; growth is charged before it is made (and
 * may wait there for room), a shrink given back after. */
QUIB_SLOW void quib__pay(const QuibArena *owner, size_t *paid, size_t bytes) {
  size_t want = bytes >= QUIB__CHARGE_FROM ? bytes : 0;
  if (!owner || !quib__hook_mem || want == *paid) return;
  if (want > *paid) {
    if (quib__hook_mem(owner, want - *paid, 0)) *paid = want;
  } else {
    (void)quib__hook_mem(owner, *paid - want, 1);
    *paid = want;
  }
}

/* A block mapped for a big text (quib__arena_big) that is charged for is
 * charged for what it may hold so far (its cap), not its whole address
 * space: this grows that cap to hold at least want bytes, by a quarter at
 * least, charging for the growth. 0 when the block is not such a block or
 * cannot hold want. */
QUIB_SLOW int quib__arena_extend(QuibArena *a, QuibArenaBlock *b, size_t want) {
  size_t most = b->mapped ? b->mapped - QUIB__BLK_HDR : 0;
  if (!b->mapped || want > most || want <= b->cap) return 0;
  size_t cap = b->cap + b->cap / 4;
  if (cap < want) cap = want;
  cap = (cap + 65535) & ~(size_t)65535;
  if (cap > most) cap = most;
  if (b->paid && quib__hook_mem && quib__hook_mem(quib__arena_payer(a), cap - b->cap, 0))
    b->paid += cap - b->cap;
  else
    cap = most; /* nobody counts it any more: all of it */
  b->cap = cap;
  return 1;
}

QUIB_FN char *quib__arena_big(QuibArena *a, size_t need);
#define QUIB__BIG_TEXT ((size_t)1 << 20)

/* The head block has no room (or there is none, or align was no power of
 * two): a new block. */
QUIB_SLOW void *quib__arena_alloc_new(QuibArena *a, size_t size, size_t align) {
  if (!a) quib__die("no arena to allocate from");
  if (align == 0 || (align & (align - 1)) != 0) return quib_arena_alloc(a, size, 16);
  QuibArenaBlock *b = a->head;
  if (size > ((size_t)-1) / 4) quib__die("out of memory");
  /* a big text's block takes more of its address space first, unless a
   * growing text's room fills it (its used is all of it then) */
  if (b && b->mapped && b->used < b->cap && quib__arena_extend(a, b, b->used + size + align))
    return quib_arena_alloc(a, size, align);
  /* A megabyte or more (a long text copied, a cell's value read) gets
   * address space of its own, as a big text does: a server hands the next
   * one the same pages, warm, rather than fresh ones to fault in. */
  if (size >= QUIB__BIG_TEXT && size < ((size_t)-1) / 8 && quib__arena_big(a, size + align))
    return quib_arena_alloc(a, size, align);
  size_t step = quib__arena_step(a);
  /* A block of a few kilobytes and more, with its header and the
   * allocator's, fills its step exactly: the page allocator rounds a
   * request up to a power of two, so a step's worth of room and a header
   * would take twice the step. */
  size_t cap = step >= 4096 ? step - QUIB__BLK_HDR - QUIB__MALLOC_HEAD : step;
  if (cap < size + align) cap = size + align;
  /* the first block is the arena's own: a small request is never charged;
   * a store's blocks are charged by their size */
  int charged = a->payer ? QUIB__BLK_HDR + cap >= QUIB__CHARGE_FROM : b != NULL;
  int paid = charged && quib__hook_mem && quib__hook_mem(quib__arena_payer(a), QUIB__BLK_HDR + cap, 0);
  QuibArenaBlock *nb = (QuibArenaBlock *)malloc(QUIB__BLK_HDR + cap);
  if (!nb) quib__die("out of memory");
  nb->prev = b;
  nb->cap = cap;
  nb->used = 0;
  nb->mapped = 0;
  nb->step = step;
  nb->paid = paid ? QUIB__BLK_HDR + cap : 0;
  a->head = nb;
  return quib_arena_alloc(a, size, align);
}

QUIB_FN void quib__arena_block_free(QuibArenaBlock *b) {
#ifdef QUIB__MAP_TEXT
  if (b->mapped) {
    if (!quib__hook_map_keep || !quib__hook_map_keep(b, b->mapped, QUIB__BLK_HDR + b->used)) munmap(b, b->mapped);
    return;
  }
#endif
  free(b);
}

#define QUIB__BIG_RESERVE (sizeof(size_t) >= 8 ? (size_t)1 << 32 : (size_t)1 << 28)
/* A block of address space reserved for need bytes and far more, in no
 * arena yet (a query's long rows are read into one); NULL where address
 * space cannot be had that way. */
QUIB_FN QuibArenaBlock *quib__big_block(size_t need) {
#ifdef QUIB__MAP_TEXT
  size_t want = QUIB__BIG_RESERVE;
  if (need > want / 4) {
    if (need > ((size_t)-1) / 8) return NULL;
    want = need * 4;
  }
  want = (want + QUIB__BLK_HDR + 65535) & ~(size_t)65535;
  void *p = quib__hook_map_take ? quib__hook_map_take(want) : NULL;
  if (!p) p = mmap(NULL, want, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) return NULL;
  QuibArenaBlock *b = (QuibArenaBlock *)p;
  b->prev = NULL;
  b->cap = want - QUIB__BLK_HDR;
  b->used = 0;
  b->mapped = want;
  b->step = 0;
  b->paid = 0;
  return b;
#else
  (void)need;
  return NULL;
#endif
}

/* A big block joins the arena as its newest, its first `used` bytes taken,
 * charged for them (a part at a time as it grows past them). */
QUIB_FN void quib__arena_take_big(QuibArena *a, QuibArenaBlock *b, size_t used) {
  b->prev = a->head;
  b->step = a->head ? a->head->step : 0; /* the doubling goes on after it as before it */
  b->used = used;
  size_t first = (used + 65535) & ~(size_t)65535;
  if (first < b->cap && quib__hook_mem && quib__hook_mem(quib__arena_payer(a), first, 0)) b->cap = b->paid = first;
  a->head = b;
}

/* A text of a megabyte or more gets a block of its own: address space
 * reserved well beyond its size, of which only the pages written ever become
 * memory. A text at the top of that block grows in place (so every older
 * text sharing its bytes stays valid) instead of being copied into ever
 * larger blocks whose dead copies would stay until the arena is released.
 * Answers the start of the new block (room for `need` bytes and far more),
 * or NULL where address space cannot be had that way: the caller then takes
 * an ordinary block. */
QUIB_FN char *quib__arena_big(QuibArena *a, size_t need) {
  QuibArenaBlock *b = quib__big_block(need);
  if (!b) return NULL;
  /* charged for: room for need to begin with, more as it grows */
  quib__arena_take_big(a, b, need);
  b->used = 0;
  return (char *)b + QUIB__BLK_HDR;
}

QUIB_FN void quib__arena_on_reset(QuibArena *a, void (*fn)(void *), void *obj) {
  QuibArenaCleanup *c = (QuibArenaCleanup *)quib_arena_alloc(a, sizeof *c, sizeof(void *));
  c->fn = fn;
  c->obj = obj;
  c->next = a->cleanups;
  a->cleanups = c;
}

QUIB_FN QuibArenaMark quib_arena_mark(QuibArena *a) {
  QuibArenaMark m;
  m.blk = a ? a->head : NULL;
  m.used = (a && a->head) ? a->head->used : 0;
  m.cleanups = a ? a->cleanups : NULL;
  return m;
}

QUIB_FN void quib_arena_reset(QuibArena *a, QuibArenaMark m) {
  if (!a) return;
  /* cleanups live in the blocks about to go, so run them first */
  while (a->cleanups && a->cleanups != m.cleanups) {
    QuibArenaCleanup *c = a->cleanups;
    a->cleanups = c->next;
    if (c->fn) c->fn(c->obj); /* NULL: the object was kept past the reset */
  }
  QuibArenaGrowth *g = a->growth;
  while (a->head && a->head != m.blk) {
    QuibArenaBlock *b = a->head;
    a->head = b->prev;
    if (g) /* a growing text's room goes with the memory it was taken from */
      for (int k = 0; k < QUIB__GROWING; k++)
        if (g->room[k].blk == b) memset(&g->room[k], 0, sizeof g->room[k]);
    if (b->paid && quib__hook_mem) (void)quib__hook_mem(quib__arena_payer(a), b->paid, 1);
    quib__arena_block_free(b);
  }
  if (a->head) a->head->used = m.used;
  if (g && a->head) {
    char *top = (char *)a->head + QUIB__BLK_HDR + m.used;
    for (int k = 0; k < QUIB__GROWING; k++)
      if (g->room[k].blk == a->head && g->room[k].lim > top) memset(&g->room[k], 0, sizeof g->room[k]);
  } else if (g) {
    free(g);
    a->growth = NULL;
  }
}

QUIB_FN void quib_arena_free(QuibArena *a) {
  QuibArenaMark none = {NULL, 0, NULL};
  quib_arena_reset(a, none);
}

/* Empties an arena used over and over: every cleanup runs and every block
 * goes but one, the largest ordinary block of at most `keep` bytes, which
 * stays (empty) for the next use. */
QUIB_FN void quib__arena_recycle(QuibArena *a, size_t keep) {
  QuibArenaBlock *best = NULL;
  for (QuibArenaBlock *b = a->head; b; b = b->prev)
    if (!b->mapped && QUIB__BLK_HDR + b->cap <= keep && (!best || b->cap > best->cap)) best = b;
  if (best) {
    /* take the kept block out of the chain (its cleanups still run), then
     * release the others */
    for (QuibArenaBlock **at = &a->head; *at; at = &(*at)->prev)
      if (*at == best) {
        *at = best->prev;
        break;
      }
  }
  QuibArenaGrowth *g = a->growth;
  a->growth = NULL; /* kept for the next use, emptied: its rooms may lie in the kept block */
  quib_arena_free(a);
  if (g) memset(g, 0, sizeof *g);
  a->growth = g;
  if (best) {
    best->prev = NULL;
    best->used = 0;
    a->head = best;
  }
}

/* ------------------------------------------------------------------ text */

typedef struct {
  const char *ptr;
  size_t len;
} QuibText;

QUIB_FN QuibText quib_text(const char *s) {
  QuibText t;
  t.ptr = s ? s : "";
  t.len = s ? strlen(s) : 0;
  return t;
}

QUIB_FN QuibText quib_text_n(const char *p, size_t n) {
  QuibText t;
  t.ptr = p ? p : "";
  t.len = p ? n : 0;
  return t;
}

QUIB_FN void quib__copy(void *dst, const void *src, size_t n) {
  if (n) memmove(dst, src, n);
}

QUIB_FN int quib__text_same(QuibText a, QuibText b) {
  return a.len == b.len && (a.len == 0 || memcmp(a.ptr, b.ptr, a.len) == 0);
}

/* t without the blanks, tabs, CRs and LFs around it: the rule of header and
 * form values; a vertical tab or form feed stays, for the caller to refuse. */
QUIB_FN QuibText quib__text_trim(QuibText t) {
  while (t.len && (t.ptr[0] == ' ' || t.ptr[0] == '\t' || t.ptr[0] == '\r' || t.ptr[0] == '\n')) t.ptr++, t.len--;
  while (t.len && (t.ptr[t.len - 1] == ' ' || t.ptr[t.len - 1] == '\t' || t.ptr[t.len - 1] == '\r' ||
                   t.ptr[t.len - 1] == '\n'))
    t.len--;
  return t;
}

/* NUL-terminated copy in the arena (outside input handed to libc). */
QUIB_FN char *quib__cstr(QuibArena *a, QuibText t) {
  char *p = (char *)quib_arena_alloc(a, t.len + 1, 1);
  quib__copy(p, t.ptr, t.len);
  p[t.len] = 0;
  return p;
}

QUIB_FN QuibText quib__text_copy(QuibArena *a, const char *p, size_t n) {
  char *d = (char *)quib_arena_alloc(a, n + 1, 1);
  quib__copy(d, p, n);
  d[n] = 0;
  return quib_text_n(d, n);
}

/* The in-place append below only runs when x is the arena's newest text,
 * but gcc also follows it for x a string literal and warns of a write past
 * the literal, which the pointer test in it rules out. */
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wstringop-overflow"
#endif
/* s = s AND piece in a loop must not be quadratic, however the piece is
 * made, and for several texts growing side by side. A join that starts a
 * new text takes twice the room it needs. As a rule it hands the slack back:
 * the text, the newest allocation of the arena, takes the next piece in
 * place while nothing was allocated after it. A text joined again (it
 * starts where one of the latest new texts started: something was
 * allocated after it, a number's digits or another text, or another text
 * grew in between) keeps its slack as room of its own, into which it grows
 * in place whatever is allocated after it; when that runs out, the next
 * join takes twice the room again. Up to QUIB__GROWING texts keep room at a
 * time (the one grown least lately gives its place up). A join of a
 * megabyte or more starts a block of its own to grow in (quib__arena_big).
 * (A text that was extended in place keeps its bytes and length but no
 * longer has its own terminator; texts sharing its first bytes stay
 * valid.) */
/* Out of line but not rare: a loop may start a new text every time. */
static __attribute__((noinline, unused)) QuibText quib__text_grow(QuibArena *a, QuibText x, QuibText y);

QUIB_FN QuibText quib_text_concat(QuibArena *a, QuibText x, QuibText y) {
  if (a && x.len > 0) {
    char *end = (char *)x.ptr + x.len;
    /* the text that grew last grows again: a loop that builds one text */
    QuibArenaGrowth *g = a->growth;
    if (g) {
      __typeof__(g->room[0]) *r = &g->room[g->last];
      if (r->end == end && y.len < (size_t)(r->lim - end)) {
        quib__copy(end, y.ptr, y.len);
        end[y.len] = 0;
        r->end = end + y.len;
        return quib_text_n(x.ptr, x.len + y.len);
      }
    }
    QuibArenaBlock *b = a->head;
    char *base = b ? (char *)b + QUIB__BLK_HDR : NULL;
    /* room in the block also bounds the sum: no overflow to test */
    if (b && end + 1 == base + b->used && x.ptr >= base && y.len <= b->cap - b->used) {
      quib__copy(end, y.ptr, y.len);
      end[y.len] = 0;
      b->used += y.len;
      return quib_text_n(x.ptr, x.len + y.len);
    }
  }
  return quib__text_grow(a, x, y);
}

static __attribute__((noinline, unused)) QuibText quib__text_join(QuibArena *a, QuibText x, QuibText y);

/* The room k of a text at the top of a big text's block that is charged for
 * by parts: the block holds more (charged for) so that the text grows by
 * more bytes where it is. 0 when it cannot. */
QUIB_SLOW int quib__arena_room_more(QuibArena *a, int k, size_t more) {
  QuibArenaGrowth *g = a->growth;
  QuibArenaBlock *b = g->room[k].blk;
  if (!b || !b->mapped) return 0;
  char *base = (char *)b + QUIB__BLK_HDR;
  if (g->room[k].lim != base + b->cap) return 0;
  if (!quib__arena_extend(a, b, (size_t)(g->room[k].end - base) + more + 1)) return 0;
  g->room[k].lim = base + b->cap;
  b->used = b->cap; /* the room is all of it, as before */
  return 1;
}

/* x grows into room of its own, or a join starts a new text. */
static __attribute__((noinline, unused)) QuibText quib__text_grow(QuibArena *a, QuibText x, QuibText y) {
  /* A join with the empty text is the other text, with nothing written or
   * copied (bytes after it may be another text's): "" AND s AND piece, as
   * MIGRATE writes a join, grows s as s AND piece does. */
  if (y.len == 0 && x.len > 0) return x;
  if (x.len == 0 && y.len > 0) return y;
  QuibArenaGrowth *g = a ? a->growth : NULL;
  if (g && x.len > 0) {
    char *end = (char *)x.ptr + x.len;
    for (int k = 0; k < QUIB__GROWING; k++) {
      if (g->room[k].end != end) continue;
      if (y.len >= (size_t)(g->room[k].lim - end) && !quib__arena_room_more(a, k, y.len)) break;
      quib__copy(end, y.ptr, y.len);
      end[y.len] = 0;
      g->room[k].end = end + y.len;
      g->room[g->last].used = ++g->clock;
      g->room[k].used = ++g->clock;
      g->last = (unsigned)k;
      return quib_text_n(x.ptr, x.len + y.len);
    }
  }
  return quib__text_join(a, x, y);
}

static __attribute__((noinline, unused)) QuibText quib__text_join(QuibArena *a, QuibText x, QuibText y) {
  if (!a) return quib_text("");
  if (x.len == 0 && y.len == 0) return quib_text("");
  if (x.len > ((size_t)-1) / 4 - y.len) {
    quib__fatal("out of memory");
    return quib_text("");
  }
  QuibArenaGrowth *g = a->growth;
  if (!g) {
    g = a->growth = (QuibArenaGrowth *)quib__xrealloc(NULL, sizeof *g);
    memset(g, 0, sizeof *g);
  }
  /* joined again: the room x had, else the room grown least lately (a free
   * one first) */
  int slot = -1, again = 0;
  if (x.len > 0) {
    for (int k = 0; k < QUIB__GROWING; k++) {
      if (g->room[k].start == x.ptr) slot = k;
      if (g->recent[k] == x.ptr) again = 1;
    }
    if (slot < 0 && again) {
      slot = 0;
      for (int k = 1; k < QUIB__GROWING; k++)
        if (g->room[k].used < g->room[slot].used) slot = k;
    }
  }
  QuibArenaBlock *b = a->head;
  size_t n = x.len + y.len;
  char *p = NULL;
  /* A text of a megabyte or more that keeps room gets a block of its own:
   * all of it is its room, so it grows where it is from then on. */
  if (2 * n + 1 >= QUIB__BIG_TEXT && (slot >= 0 || !(b && b->mapped && b->cap - b->used > 2 * n + 1)))
    p = quib__arena_big(a, 2 * n + 1);
  if (!p) p = (char *)quib_arena_alloc(a, 2 * n + 1, 1);
  quib__copy(p, x.ptr, x.len);
  quib__copy(p + x.len, y.ptr, y.len);
  p[n] = 0;
  b = a->head;
  char *base = (char *)b + QUIB__BLK_HDR;
  if (slot >= 0) {
    /* the slack stays taken (a block of its own comes with nothing taken) */
    g->room[slot].start = p;
    g->room[slot].end = p + n;
    g->room[slot].lim = b->mapped && p == base ? base + b->cap : p + 2 * n + 1;
    g->room[slot].blk = b;
    g->room[g->last].used = ++g->clock;
    g->room[slot].used = ++g->clock;
    g->last = (unsigned)slot;
    b->used = (size_t)(g->room[slot].lim - base);
  } else {
    g->recent[g->next++ % QUIB__GROWING] = p;
    b->used = (size_t)(p - base) + n + 1; /* the slack goes back to the top */
  }
  return quib_text_n(p, n);
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

/* --------------------------------------------------------------- numbers */

QUIB_FN QuibText quib_integer_to_text(QuibArena *a, int64_t v) {
  char buf[21];
  size_t n;
  const char *digits = quib__integer_digits(buf, v, &n);
  return quib__text_copy(a, digits, n);
}

/* x AND v's digits, the digits never a text of their own: a text grown by
 * numbers takes them in place, with nothing left behind it. */
QUIB_FN QuibText quib_text_concat_integer(QuibArena *a, QuibText x, int64_t v) {
  if (x.len == 0) return quib_integer_to_text(a, v); /* the join would be the digits, here on the stack */
  char buf[21];
  size_t n;
  const char *digits = quib__integer_digits(buf, v, &n);
  return quib_text_concat(a, x, quib_text_n(digits, n));
}

#define quib_number_to_integer(x) quib__number_to_integer_at((x), __FILE__, __LINE__)
QUIB_FN int64_t quib__number_to_integer_at(double x, const char *file, int line) {
  if (x != x) {
    quib__fatal_at(file, line,
                   quib__words("a NUMBER that is not a number (NaN) cannot become an INTEGER",
                               "a float that is not a number (NaN) cannot become an int"));
    return 0;
  }
  /* 2^63 is exact as a double; anything at or beyond it does not fit */
  if (x >= 9223372036854775808.0 || x < -9223372036854775808.0) {
    char msg[96] = "", num[32];
    quib__number_chars(num, sizeof num, x);
    quib__str_add(msg, sizeof msg, quib__words("NUMBER ", "float "));
    quib__str_add(quib__str_add(msg, sizeof msg, num), sizeof msg,
                  quib__words(" is outside the INTEGER range", " is outside the int range"));
    quib__fatal_at(file, line, msg);
    return 0;
  }
  return (int64_t)x;
}

QUIB_SLOW int64_t quib__i64_overflow(const char *op, const char *file, int line) {
  char msg[64] = "";
  quib__str_add(msg, sizeof msg, quib__words("INTEGER overflow in ", "int overflow in "));
  quib__str_add(msg, sizeof msg, op);
  quib__fatal_at(file, line, msg);
  return 0;
}

/* The checked operations name the line they stand on. Their arguments go
 * to the function as written, in no parentheses of their own (a macro
 * argument holds no bare comma): a chain of them nests one bracket a link,
 * as calls do, not two. */
#define quib_i64_add(a, b) quib__i64_add_at(a, b, __FILE__, __LINE__)
QUIB_FN int64_t quib__i64_add_at(int64_t a, int64_t b, const char *file, int line) {
  int64_t r;
  if (__builtin_add_overflow(a, b, &r)) return quib__i64_overflow("addition", file, line);
  return r;
}

#define quib_i64_sub(a, b) quib__i64_sub_at(a, b, __FILE__, __LINE__)
QUIB_FN int64_t quib__i64_sub_at(int64_t a, int64_t b, const char *file, int line) {
  int64_t r;
  if (__builtin_sub_overflow(a, b, &r)) return quib__i64_overflow("subtraction", file, line);
  return r;
}

#define quib_i64_mul(a, b) quib__i64_mul_at(a, b, __FILE__, __LINE__)
QUIB_FN int64_t quib__i64_mul_at(int64_t a, int64_t b, const char *file, int line) {
  int64_t r;
  if (__builtin_mul_overflow(a, b, &r)) return quib__i64_overflow("multiplication", file, line);
  return r;
}

/* Clamping conversion for outside data (JSON, text cells): never fails. */
QUIB_FN int64_t quib__to_i64_clamped(double x) {
  if (x != x) return 0;
  if (x >= 9223372036854775807.0) return INT64_MAX;
  if (x <= -9223372036854775808.0) return INT64_MIN;
  return (int64_t)x;
}

/* -------------------------------------------------------------- printing */

QUIB_FN void quib_speak_text(QuibText t) {
  if (quib__inert) return;
  quib__write_line(1, t.ptr, t.len);
}

/* Number text without the C library's printf, which was a quarter of a
 * small browser module. The answer is what "%.<p>g" writes: the exact
 * decimal value of x, rounded half to even at p significant digits. SAY and
 * joins use ten digits; a number kept in a list or a map uses the fewest
 * digits (ten or more) that read back as the same double. */
enum {
  QUIB__NUM_DIGITS = 10,
  QUIB__NUM_MAX_DIGITS = 17, /* enough for any double to read back */
  /* base-10^9 limbs of the exact value: the smallest subnormal times 10^1074
   * is an integer of 767 digits, the largest double 309 */
  QUIB__NUM_LIMBS = 88,
};

/* d[0..*n) (little end first, base 10^9) times f, f < 2^31. */
QUIB_FN void quib__limbs_mul(uint32_t *d, int *n, uint32_t f) {
  uint64_t carry = 0;
  for (int i = 0; i < *n; i++) {
    uint64_t p = (uint64_t)d[i] * f + carry;
    d[i] = (uint32_t)(p % 1000000000u);
    carry = p / 1000000000u;
  }
  for (; carry; carry /= 1000000000u) d[(*n)++] = (uint32_t)(carry % 1000000000u);
}

/* Every decimal digit of finite, nonzero |x| into s (QUIB__NUM_LIMBS * 9
 * bytes), no leading zero; *len is their count. Answers the decimal
 * exponent of the first digit. */
QUIB_FN int quib__number_exact(double x, char *s, int *len) {
  uint64_t bits;
  memcpy(&bits, &x, sizeof bits);
  int e = (int)(bits >> 52 & 0x7ff);
  uint64_t m = bits & (((uint64_t)1 << 52) - 1);
  int k = e ? e - 1075 : -1074; /* |x| = m * 2^k */
  if (e) m |= (uint64_t)1 << 52;
  while (k < 0 && !(m & 1)) {
    m >>= 1;
    k++;
  }
  /* |x| = D * 10^-shift, D an integer: m * 2^k, or m * 5^-k over 10^-k */
  uint32_t d[QUIB__NUM_LIMBS];
  int n = 0, shift = k < 0 ? -k : 0;
  for (; m; m /= 1000000000u) d[n++] = (uint32_t)(m % 1000000000u);
  for (int left = k < 0 ? -k : k; left > 0;) {
    int step = left > 13 ? 13 : left; /* 5^13 and 2^13 both stay below 2^31 */
    uint32_t f = 1;
    for (int i = 0; i < step; i++) f *= k < 0 ? 5u : 2u;
    quib__limbs_mul(d, &n, f);
    left -= step;
  }
  *len = 0;
  for (int i = n - 1; i >= 0; i--) {
    char nine[9];
    uint32_t v = d[i];
    for (int j = 8; j >= 0; j--, v /= 10) nine[j] = (char)('0' + v % 10);
    int from = 0;
    if (i == n - 1)
      while (from < 8 && nine[from] == '0') from++;
    memcpy(s + *len, nine + from, (size_t)(9 - from));
    *len += 9 - from;
  }
  return *len - 1 - shift;
}

/* The exact digits s[0..len) (first digit at exponent exp10) rounded to p
 * digits into dig; answers the exponent of the rounded first digit. */
QUIB_FN int quib__digits_round(const char *s, int len, int exp10, int p, char *dig) {
  for (int i = 0; i < p; i++) dig[i] = i < len ? s[i] : '0';
  if (len > p) {
    int up = s[p] > '5';
    if (s[p] == '5') {
      up = (dig[p - 1] - '0') & 1; /* a tie goes to the even digit */
      for (int i = p + 1; i < len; i++) up |= s[i] != '0';
    }
    int i = p - 1;
    for (; up && i >= 0; i--) {
      if (dig[i] != '9') {
        dig[i]++;
        up = 0;
      } else {
        dig[i] = '0';
      }
    }
    if (up) { /* 9999999999.5 became 10000000000 */
      dig[0] = '1';
      exp10++;
    }
  }
  return exp10;
}

/* The first QUIB__NUM_DIGITS significant digits of finite, nonzero |x|,
 * rounded, into dig; answers the decimal exponent of the first digit. */
QUIB_FN int quib__number_digits(double x, char dig[QUIB__NUM_DIGITS]) {
  char s[QUIB__NUM_LIMBS * 9];
  int len, exp10 = quib__number_exact(x, s, &len);
  return quib__digits_round(s, len, exp10, QUIB__NUM_DIGITS, dig);
}

/* The "%.<p>g" layout of the p digits dig (first at exponent e, sign apart)
 * into out; answers the length written. */
QUIB_FN int quib__number_layout(char *out, const char *dig, int p, int e) {
  int len = 0, nd = p;
  while (nd > 1 && dig[nd - 1] == '0') nd--;
  if (e < -4 || e >= p) {
    out[len++] = dig[0];
    if (nd > 1) {
      out[len++] = '.';
      memcpy(out + len, dig + 1, (size_t)(nd - 1));
      len += nd - 1;
    }
    out[len++] = 'e';
    out[len++] = e < 0 ? '-' : '+';
    int a = e < 0 ? -e : e;
    if (a >= 100) out[len++] = (char)('0' + a / 100);
    out[len++] = (char)('0' + a / 10 % 10);
    out[len++] = (char)('0' + a % 10);
  } else if (e >= 0) {
    for (int i = 0; i <= e; i++) out[len++] = i < nd ? dig[i] : '0';
    if (nd > e + 1) {
      out[len++] = '.';
      memcpy(out + len, dig + e + 1, (size_t)(nd - e - 1));
      len += nd - e - 1;
    }
  } else {
    out[len++] = '0';
    out[len++] = '.';
    for (int i = -1; i > e; i--) out[len++] = '0';
    memcpy(out + len, dig, (size_t)nd);
    len += nd;
  }
  return len;
}

/* The sign, or the whole text of a NaN, an infinity or a zero, into out;
 * answers its length, with *done set when nothing is left to write. */
QUIB_FN int quib__number_head(char *out, double x, int *done) {
  int len = 0;
  if (x == x && __builtin_signbit(x)) out[len++] = '-';
  const char *word = x != x ? "nan" : x == 0 ? "0" : __builtin_isinf(x) ? "inf" : NULL;
  *done = word != NULL;
  if (word) {
    memcpy(out + len, word, strlen(word));
    len += (int)strlen(word);
  }
  return len;
}

/* x in the "%.10g" form into out (32 bytes), any NaN as "nan"; answers
 * the length. */
QUIB_FN int quib__number_g(char out[32], double x) {
  int done, len = quib__number_head(out, x, &done);
  if (done) return len;
  char dig[QUIB__NUM_DIGITS];
  int e = quib__number_digits(x, dig);
  return len + quib__number_layout(out + len, dig, QUIB__NUM_DIGITS, e);
}

/* x as a list or map keeps it (32 bytes): the "%.<p>g" form with the
 * smallest p from 10 to 17 whose text reads back as x itself, so ten digits
 * whenever they are enough; NaN as "nan". Answers the length. */
QUIB_FN int quib__number_exact_g(char out[32], double x) {
  int done, len = quib__number_head(out, x, &done);
  if (done) return len;
  char s[QUIB__NUM_LIMBS * 9], dig[QUIB__NUM_MAX_DIGITS];
  int n, exp10 = quib__number_exact(x, s, &n);
  for (int p = QUIB__NUM_DIGITS;; p++) {
    int e = quib__digits_round(s, n, exp10, p, dig);
    int k = quib__number_layout(out + len, dig, p, e);
    out[len + k] = 0;
    /* whole digits that are all of the exact value need no reading back */
    if (p >= n || p == QUIB__NUM_MAX_DIGITS || strtod(out, NULL) == x) return len + k;
  }
}

/* A NUMBER as text, the same on every target: ten significant digits, and
 * "nan" for any NaN (the C library shows the sign bit, which a native 0/0
 * sets and a WebAssembly one does not). Answers the length, as snprintf. */
QUIB_FN int quib__number_chars(char *buf, size_t size, double x) {
  char tmp[32];
  int len = quib__number_g(tmp, x);
  if (size) {
    size_t k = (size_t)len < size - 1 ? (size_t)len : size - 1;
    memcpy(buf, tmp, k);
    buf[k] = 0;
  }
  return len;
}

/* A NUMBER as an item of a list or a map: text that reads back as the same
 * double (SAY and joins keep ten digits). */
QUIB_FN QuibText quib_number_to_item(QuibArena *a, double x) {
  char tmp[32];
  int len = quib__number_exact_g(tmp, x);
  return quib__text_copy(a, tmp, (size_t)len);
}

QUIB_FN void quib_speak_number(double x) {
  if (quib__inert) return;
  char buf[64];
  int n = quib__number_chars(buf, sizeof buf, x);
  quib__write_line(1, buf, (size_t)n);
}

QUIB_FN void quib_speak_integer(int64_t x) {
  if (quib__inert) return;
  char d[21];
  size_t n;
  const char *p = quib__integer_digits(d, x, &n);
  quib_speak_text(quib_text_n(p, n));
}

QUIB_FN void quib_speak_flag(int x) {
  if (quib__inert) return;
  quib__write(1, x ? "true\n" : "false\n", x ? 5 : 6);
}

/* Lists, maps and kept values (quib_collections.h): every area built on them
 * asks for them too, so a lean unit names the feature only for its own use. */
#if defined(QUIB_USE_RX) || defined(QUIB_USE_JSON) || defined(QUIB_USE_STD)
#ifndef QUIB_USE_COLLECTIONS
#define QUIB_USE_COLLECTIONS 1
#endif
#endif
#if !defined(QUIB_LEAN) || defined(QUIB_USE_COLLECTIONS)
#include "quib_collections.h"
#endif

/* ----------------------------------------------------------- THE PROBLEM */

/* Two buffers taken in turn: the text THE PROBLEM handed out stays valid
 * while GIVE UP WITH problem (or a message built from it) is recorded. */
QUIB_DATA char *quib__problem_buf[2];
QUIB_DATA size_t quib__problem_len;
QUIB_DATA int quib__problem_cur;

QUIB_FN void quib_set_problem(QuibText msg) {
  int next = 1 - quib__problem_cur;
  char *p = (char *)quib__xrealloc(NULL, msg.len + 1);
  quib__copy(p, msg.ptr, msg.len);
  p[msg.len] = 0;
  free(quib__problem_buf[next]);
  quib__problem_buf[next] = p;
  quib__problem_cur = next;
  quib__problem_len = msg.len;
}

QUIB_FN void quib_clear_problem(void) { quib__problem_len = 0; }

QUIB_FN QuibText quib_the_problem(void) {
  const char *p = quib__problem_buf[quib__problem_cur];
  return quib__problem_len && p ? quib_text_n(p, quib__problem_len) : quib_text("");
}

/* GIVE UP inside a recovery that no outer ATTEMPT encloses: nothing is left
 * to catch the problem just set, so the program ends naming it. */
#define quib_give_up_uncaught(line) quib__give_up_uncaught_at(__FILE__, (line))
QUIB_FN void quib__give_up_uncaught_at(const char *file, int64_t line) {
  if (quib__inert) return;
  char prefix[128];
  quib__error_prefix(prefix, sizeof prefix, line,
                     quib__words(": GIVE UP inside a recovery, with no outer ATTEMPT to catch it: ",
                                 ": `throw` inside a `catch`, with no outer `try` to catch it: "));
  const char *problem = quib__problem_buf[quib__problem_cur];
  quib__log_line(prefix, quib__problem_len && problem ? problem : "");
  if (quib__source_place(file, line)) quib__error_place(file, line);
  quib__error_exit();
}

/* ------------------------------------------------------------ benchmarks */

QUIB_DATA double *quib__bench_v;
QUIB_DATA size_t quib__bench_n, quib__bench_cap;

QUIB_FN void quib_bench_reset(void) { quib__bench_n = 0; }

QUIB_FN void quib_bench_push(double sample) {
  if (quib__bench_n == quib__bench_cap) {
    quib__bench_cap = quib__grow(quib__bench_cap, quib__bench_n + 1, sizeof(double));
    quib__bench_v = (double *)quib__xrealloc(quib__bench_v, quib__bench_cap * sizeof(double));
  }
  quib__bench_v[quib__bench_n++] = sample;
}

QUIB_FN int quib__cmp_double(const void *a, const void *b) {
  double x = *(const double *)a, y = *(const double *)b;
  return (x > y) - (x < y);
}

QUIB_FN double quib_bench_median(void) {
  size_t n = quib__bench_n;
  if (!n) return 0.0;
  double *s = (double *)quib__xrealloc(NULL, n * sizeof *s);
  memcpy(s, quib__bench_v, n * sizeof *s);
  qsort(s, n, sizeof *s, quib__cmp_double);
  double m = (n % 2) ? s[n / 2] : (s[n / 2 - 1] + s[n / 2]) / 2.0;
  free(s);
  return m;
}

QUIB_FN double quib_bench_min(void) {
  if (!quib__bench_n) return 0.0;
  double m = quib__bench_v[0];
  for (size_t i = 1; i < quib__bench_n; i++)
    if (quib__bench_v[i] < m) m = quib__bench_v[i];
  return m;
}

QUIB_FN double quib_bench_sample_count(void) { return (double)quib__bench_n; }

/* ------------------------------------------------------- stack overflow */

#ifdef QUIB__STACK_GUARD
/* Recursion too deep runs the main stack into its limit and faults there,
 * with no stack left to report on. The handler runs on a stack of its own
 * and takes a fault whose address lies between main's frame and a little
 * below the stack limit (the guard gap) for a stack overflow; any other
 * fault goes back to the handler that was there before (the default, or a
 * sanitizer's), which then meets it again. Ordinary calls pay nothing. */
#define QUIB__ALTSTACK_SIZE ((size_t)64 << 10)
#define QUIB__GUARD_GAP ((uintptr_t)16 << 20) /* beyond the kernel's 1 MiB gap, for large frames */
/* QUIB__DECLS_ONLY: the runtime's declarations alone, for a unit linked
 * with the core compiled apart; nothing of a unit calls the handler. */
#ifndef QUIB__DECLS_ONLY
QUIB_DATA char quib__altstack[QUIB__ALTSTACK_SIZE];
QUIB_DATA uintptr_t quib__stack_lo, quib__stack_hi;
QUIB_DATA struct sigaction quib__segv_before;

__attribute__((unused)) static void quib__on_segv(int sig, siginfo_t *info, void *ctx) {
  (void)sig;
  (void)ctx;
  uintptr_t at = (uintptr_t)info->si_addr;
  if (at >= quib__stack_lo && at < quib__stack_hi) {
    static const char msg[] = "Runtime error: stack overflow (recursion too deep)\n";
    fflush(stdout);
    ssize_t w = write(2, msg, sizeof msg - 1);
    (void)w;
    _exit(1);
  }
  sigaction(SIGSEGV, &quib__segv_before, NULL);
}
#endif

QUIB_FN void quib__guard_stack(void) {
  char here;
  struct rlimit lim;
  /* an unlimited stack still ends somewhere: a generous window then */
  uintptr_t size = (uintptr_t)1 << (sizeof(void *) >= 8 ? 40 : 28);
  if (getrlimit(RLIMIT_STACK, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY && (uintptr_t)lim.rlim_cur < size)
    size = (uintptr_t)lim.rlim_cur;
  size += QUIB__GUARD_GAP;
  quib__stack_hi = (uintptr_t)&here;
  quib__stack_lo = quib__stack_hi > size ? quib__stack_hi - size : 0;
  stack_t alt;
  memset(&alt, 0, sizeof alt);
  alt.ss_sp = quib__altstack;
  alt.ss_size = QUIB__ALTSTACK_SIZE;
  if (sigaltstack(&alt, NULL) != 0) return;
  struct sigaction act;
  memset(&act, 0, sizeof act);
  act.sa_sigaction = quib__on_segv;
  act.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&act.sa_mask);
  sigaction(SIGSEGV, &act, &quib__segv_before);
}
#else
QUIB_FN void quib__guard_stack(void) {}
#endif

/* ----------------------------------------------------- program arguments */

QUIB_DATA int quib__argc;
QUIB_DATA char **quib__argv;

/* The first call of every generated main: also where the stack guard goes
 * up, before any of the program's own calls. */
QUIB_FN void quib_runtime_set_args(int argc, char **argv) {
  quib__argc = argc;
  quib__argv = argv;
  quib__guard_stack();
}

/* --------------------------------------------- handle types of later areas */

/* Declared now so that units which merely mention them compile. */
typedef struct QuibJson QuibJson;
typedef struct QuibHttpServer QuibHttpServer;
typedef struct QuibPg QuibPg;
typedef struct QuibDb QuibDb; /* quib_db.h */
struct Quib__HttpCtx;
typedef struct QuibHttpRequest {
  QuibText user_id; /* the signed-in account, empty when nobody is */
  struct Quib__HttpCtx *ctx; /* the connection and what was read of it (quib_http.h) */
} QuibHttpRequest;

/* Tentative definitions the generated unit completes with "= NULL" (a
 * metric-only program names _quib_rx without declaring it). */
struct QuibRxGraph;
static struct QuibRxGraph *_quib_rx __attribute__((unused));
static QuibArena *quib_page_arena __attribute__((unused));

/* The areas built on the core, bottom-up (README.md, "Layers"). A split
 * core's declarations serve units of the core alone, which name nothing of
 * the graph: reading its header was a tenth of cc's work on such a unit. */
#ifndef QUIB__DECLS_ONLY
#include "quib_rx.h"
/* The graph itself: a lean unit (see README.md) asks for it with
 * QUIB_USE_RX. Databases and the page bridge use the graph (query cells,
 * bound texts): a lean unit reads them with it. */
#if !defined(QUIB_LEAN) || defined(QUIB_USE_RX)
#include "quib_rx_core.h"
#include "quib_rx_tools.h"
#include "quib_db.h"
#include "quib_live.h"
#include "quib_page.h"
#endif
#endif /* QUIB__DECLS_ONLY */

#endif /* QUIB_RT_H */
