/* quib_std.h — what the standard-library modules reach through native
 * helpers: files, JSON, program arguments, environment, paths, processes and
 * form validation. These helpers do exactly what their names say with the
 * text they are given (a path is opened as written, a shell command runs as
 * written); the std modules document that.
 */
#ifndef QUIB_STD_H
#define QUIB_STD_H

#include "quib_rt.h"
#if !defined(QUIB_LEAN) || defined(QUIB_USE_JSON)
#include "quib_json.h"
#endif
#include <sys/stat.h>
#include <unistd.h>

/* libc wants NUL-terminated names; a text holding a NUL byte names nothing. */
QUIB_FN char *quib__cname(QuibArena *scratch, QuibText t) {
  if (t.len && memchr(t.ptr, 0, t.len)) return NULL;
  return quib__cstr(scratch, t);
}

/* ----------------------------------------------------------------- files */

/* The whole file, or empty text when it cannot be read. */
QUIB_FN QuibText quib_read_file(QuibArena *a, QuibText path) {
  if (!a) return quib_text("");
  QuibArenaMark m = quib_arena_mark(a);
  char *name = quib__cname(a, path);
  FILE *f = name ? fopen(name, "rb") : NULL;
  quib_arena_reset(a, m);
  if (!f) return quib_text("");
  QuibRxBuf b = {NULL, 0, 0, quib__arena_payer(a), 0};
  char chunk[8192];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) quib__buf_add(&b, chunk, n);
  int bad = ferror(f);
  fclose(f);
  if (bad) {
    free(b.p);
    return quib_text("");
  }
  return quib__buf_to_arena(a, &b);
}

/* Creates or truncates the file; 1 when every byte was written. */
QUIB_FN int quib_write_file(QuibText path, QuibText content) {
  if (quib__inert) return 0;
  QuibArena scratch;
  quib_arena_init(&scratch, path.len + 64);
  char *name = quib__cname(&scratch, path);
  FILE *f = name ? fopen(name, "wb") : NULL;
  quib_arena_free(&scratch);
  if (!f) return 0;
  int ok = fwrite(content.ptr, 1, content.len, f) == content.len;
  if (fclose(f) != 0) ok = 0;
  return ok;
}

QUIB_FN int quib_file_exists(QuibText path) {
  QuibArena scratch;
  quib_arena_init(&scratch, path.len + 64);
  char *name = quib__cname(&scratch, path);
  struct stat st;
  int ok = name && stat(name, &st) == 0;
  quib_arena_free(&scratch);
  return ok;
}

/* ------------------------------------------------------------- arguments */

/* The program's own arguments, without the program name. */
QUIB_FN int quib_arg_count(void) { return quib__argc > 1 ? quib__argc - 1 : 0; }

/* Argument i (from 0); empty text when there is no such argument. */
QUIB_FN QuibText quib_get_arg(QuibArena *a, double i) {
  (void)a;
  if (!(i >= 0 && i < (double)quib_arg_count()) || (double)(int)i != i) return quib_text("");
  return quib_text(quib__argv[(int)i + 1]);
}

/* ----------------------------------------------------------- environment */

/* A server's request handlers read the environment side by side while one
 * of them may set a variable (setenv may move the table getenv walks):
 * readers share this lock, a writer holds it alone. */
#if defined(QUIB_HAVE_HTTP) && !defined(__wasi__)
#include <pthread.h>
QUIB_DATA pthread_rwlock_t quib__env_lock = PTHREAD_RWLOCK_INITIALIZER;
#define QUIB__ENV_READ() pthread_rwlock_rdlock(&quib__env_lock)
#define QUIB__ENV_WRITE() pthread_rwlock_wrlock(&quib__env_lock)
#define QUIB__ENV_DONE() pthread_rwlock_unlock(&quib__env_lock)
#else
#define QUIB__ENV_READ() ((void)0)
#define QUIB__ENV_WRITE() ((void)0)
#define QUIB__ENV_DONE() ((void)0)
#endif

QUIB_FN QuibText quib_get_env(QuibArena *a, QuibText name) {
  if (!a) return quib_text("");
  char *n = quib__cname(a, name);
  QUIB__ENV_READ();
  const char *v = (n && *n) ? getenv(n) : NULL;
  QuibText t = v ? quib__text_copy(a, v, strlen(v)) : quib_text("");
  QUIB__ENV_DONE();
  return t;
}

QUIB_FN int quib_set_env(QuibText name, QuibText value) {
  if (quib__inert || name.len == 0 || memchr(name.ptr, '=', name.len)) return 0;
  QuibArena scratch;
  quib_arena_init(&scratch, name.len + value.len + 64);
  char *n = quib__cname(&scratch, name), *v = quib__cname(&scratch, value);
  QUIB__ENV_WRITE();
  int ok = n && v && setenv(n, v, 1) == 0;
  QUIB__ENV_DONE();
  quib_arena_free(&scratch);
  return ok;
}

QUIB_FN QuibText quib_cwd(QuibArena *a) {
  char small[512];
  if (getcwd(small, sizeof small)) return quib__text_copy(a, small, strlen(small));
  for (size_t cap = 4096; cap <= ((size_t)1 << 20); cap *= 2) {
    char *big = (char *)quib__xrealloc(NULL, cap);
    if (getcwd(big, cap)) {
      QuibText t = quib__text_copy(a, big, strlen(big));
      free(big);
      return t;
    }
    free(big);
  }
  return quib_text("");
}

/* ----------------------------------------------------------------- paths */

/* x/y; an absolute y stands alone, an empty side gives the other. */
QUIB_FN QuibText quib_path_join(QuibArena *a, QuibText x, QuibText y) {
  if (x.len == 0 || (y.len && y.ptr[0] == '/')) return quib__text_copy(a, y.ptr, y.len);
  if (y.len == 0) return quib__text_copy(a, x.ptr, x.len);
  if (x.ptr[x.len - 1] == '/') return quib_text_concat(a, quib__text_copy(a, x.ptr, x.len), y);
  return quib_text_concat(a, quib_text_concat(a, quib__text_copy(a, x.ptr, x.len), quib_text("/")), y);
}

/* Last component, trailing slashes ignored: "a/b/" → "b", "/" → "/". */
QUIB_FN QuibText quib_path_basename(QuibArena *a, QuibText p) {
  size_t end = p.len;
  while (end > 1 && p.ptr[end - 1] == '/') end--;
  if (end == 1 && p.ptr[0] == '/') return quib_text("/");
  size_t start = end;
  while (start > 0 && p.ptr[start - 1] != '/') start--;
  return quib__text_copy(a, p.ptr + start, end - start);
}

/* Everything before the last component: "a/b" → "a", "a" → ".", "/a" → "/". */
QUIB_FN QuibText quib_path_dirname(QuibArena *a, QuibText p) {
  size_t end = p.len;
  while (end > 1 && p.ptr[end - 1] == '/') end--;
  while (end > 0 && p.ptr[end - 1] != '/') end--;
  if (end == 0) return quib_text(".");
  while (end > 1 && p.ptr[end - 1] == '/') end--;
  return quib__text_copy(a, p.ptr, end);
}

/* --------------------------------------------------------------- process */

/* Runs the command through /bin/sh -c and answers its standard output.
 * WebAssembly has no processes: empty text there. */
QUIB_FN QuibText quib_shell(QuibArena *a, QuibText command) {
  if (quib__inert || !a) return quib_text("");
#if defined(__wasi__)
  (void)command;
  return quib_text("");
#else
  QuibArenaMark m = quib_arena_mark(a);
  char *cmd = quib__cname(a, command);
  quib__flush_out(); /* our output first, then the child's */
  FILE *f = cmd ? popen(cmd, "r") : NULL;
  quib_arena_reset(a, m);
  if (!f) return quib_text("");
  QuibRxBuf b = {NULL, 0, 0, quib__arena_payer(a), 0};
  char chunk[4096];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) quib__buf_add(&b, chunk, n);
  pclose(f);
  return quib__buf_to_arena(a, &b);
#endif
}

/* Ends the program with that status (0..255; NaN ends with 1). */
QUIB_FN double quib_exit_code(double code) {
  if (quib__inert) return 0.0;
  int status = code != code ? 1 : (int)(quib__to_i64_clamped(code) & 255);
  quib__flush_out();
  exit(status);
  return 0.0;
}

/* ------------------------------------------------------------ validation */

/* local@domain.tld: one @, no blanks, a dot inside the domain. */
QUIB_FN int quib_looks_like_email(QuibText s) {
  const char *at = s.len ? (const char *)memchr(s.ptr, '@', s.len) : NULL;
  if (!at || at == s.ptr) return 0;
  size_t local = (size_t)(at - s.ptr), dlen = s.len - local - 1;
  const char *d = at + 1;
  if (dlen < 3 || memchr(d, '@', dlen) || d[0] == '.' || d[dlen - 1] == '.') return 0;
  for (size_t i = 0; i < s.len; i++)
    if ((unsigned char)s.ptr[i] <= ' ') return 0;
  return memchr(d, '.', dlen) != NULL;
}

/* Something other than blanks. */
QUIB_FN int quib_text_nonempty(QuibText s) {
  for (size_t i = 0; i < s.len; i++)
    if (s.ptr[i] != ' ' && s.ptr[i] != '\t' && s.ptr[i] != '\n' && s.ptr[i] != '\r') return 1;
  return 0;
}

/* The HTTP server, accounts over it, the cells kept per user or visitor and
 * PUSH WATCH (they keep their data in databases, read with the graph). */
#if !defined(QUIB_LEAN) || defined(QUIB_USE_RX)
#include "quib_http.h"
#include "quib_http_accept.h"
#include "quib_http_client.h"
#include "quib_auth.h"
#include "quib_apart.h"
#include "quib_push.h"
#endif

#endif /* QUIB_STD_H */
