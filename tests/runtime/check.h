/* check.h — the smallest test harness for the C runtime: CHECK records a
 * failure with its line and goes on; the program's status says pass/fail. */
#ifndef QUIB_TEST_CHECK_H
#define QUIB_TEST_CHECK_H

#include <stdio.h>
#include <string.h>

/* Counts failed checks in a counter that the macros below share, so a test can run to its end and
   report every failure instead of stopping at the first. CHECK and CHECK_TEXT add to it, and
   CHECK_DONE turns it into main's result. Being static, it is separate in each source file that
   includes this header, so CHECK_DONE sees just the failures of its own file. It is a plain int
   without a lock: threads hand their results back for one thread to check. */
static int check_failures;

/* The condition is evaluated exactly once, pass or fail, so a check may wrap a call the test
   depends on. The do/while (0) makes the expansion one statement, which keeps an unbraced if or
   for around it correct. */
#define CHECK(cond)                                                         \
  do {                                                                      \
    if (!(cond)) {                                                          \
      fprintf(stderr, "%s:%d: CHECK failed: %s\n", __FILE__, __LINE__, #cond); \
      check_failures++;                                                     \
    }                                                                       \
  } while (0)

/* A QuibText equals a C string, byte for byte. */
#define CHECK_TEXT(t, s)                                                    \
  do {                                                                      \
    QuibText check_t_ = (t);                                                \
    const char *check_s_ = (s);                                             \
    if (check_t_.len != strlen(check_s_) || memcmp(check_t_.ptr, check_s_, check_t_.len) != 0) { \
      fprintf(stderr, "%s:%d: CHECK_TEXT failed: got \"%.*s\", want \"%s\"\n", __FILE__, __LINE__, \
              (int)check_t_.len, check_t_.ptr, check_s_);                   \
      check_failures++;                                                     \
    }                                                                       \
  } while (0)

#ifndef __wasi__
#include <unistd.h>
/* What a statement writes to standard error, into buf (cut to cap - 1). */
#define CAPTURE_STDERR(buf, cap, stmt)                                      \
  do {                                                                      \
    fflush(stderr);                                                         \
    int saved_ = dup(2);                                                    \
    FILE *tmp_ = tmpfile();                                                 \
    dup2(fileno(tmp_), 2);                                                  \
    stmt;                                                                   \
    fflush(stderr);                                                         \
    dup2(saved_, 2);                                                        \
    close(saved_);                                                          \
    rewind(tmp_);                                                           \
    size_t n_ = fread((buf), 1, (cap) - 1, tmp_);                           \
    (buf)[n_] = 0;                                                          \
    fclose(tmp_);                                                           \
  } while (0)
#endif

/* Returns from the function it stands in, so it belongs last in main. The count is reduced to 1 or
   0 because a POSIX exit status keeps the low 8 bits: 256 failures returned as they are would read
   as 0, a pass. */
#define CHECK_DONE()                                                        \
  do {                                                                      \
    if (check_failures) fprintf(stderr, "%d check(s) failed\n", check_failures); \
    return check_failures ? 1 : 0;                                          \
  } while (0)

#endif
