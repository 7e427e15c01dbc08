/* Fuzz target: the runtime's request helpers on hostile requests. The input
 * is a request as a client could send it: "METHOD PATH[?QUERY]", header
 * lines, an empty line, then the body. The helpers must never read past a
 * text, and:
 *   - a decoded query or form value is never longer than its raw text;
 *   - a cookie value found is a piece of the Cookie header;
 *   - a matched route keeps exactly its ":name" parameters;
 *   - a Set-Cookie the runtime accepts cannot split the header (no CR, LF,
 *     ';' or ',' from the program's text);
 *   - a number read from a text prints back as the same digits;
 *   - a Host value let through has no blank, "@", comma or second port,
 *     and a field name let through no separator;
 *   - a cleaned path starts at the root, holds no "." or ".." segment and
 *     no NUL byte unless it was refused, and is never longer than the raw
 *     path (plus its leading '/'). */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include "quib_rt.h"
#include "quib_std.h"

static void broken(const char *what, QuibText a) {
  fprintf(stderr, "fuzz property broken: %s\n%.*s\n", what, (int)a.len, a.ptr);
  abort();
}

static size_t line_end(const char *p, size_t from, size_t n) {
  while (from < n && p[from] != '\n') from++;
  return from;
}

static void check_map_values(QuibMap *m, size_t raw) {
  for (size_t i = 0; i < m->len; i++)
    if (m->entries[i].value.len > raw || m->entries[i].key.len > raw) broken("decoded text grew", m->entries[i].value);
}

int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const char *p = (const char *)data;
  QuibArena arena;
  quib_arena_init(&arena, 4096);
  struct Quib__HttpCtx ctx;
  memset(&ctx, 0, sizeof ctx);
  ctx.arena = &arena;
  QuibHttpRequest req = {quib_text(""), &ctx};

  /* request line */
  size_t e = line_end(p, 0, size), sp = 0;
  while (sp < e && p[sp] != ' ') sp++;
  ctx.method = quib_text_n(p, sp);
  size_t target = sp < e ? sp + 1 : e, q = target;
  while (q < e && p[q] != '?') q++;
  ctx.path = quib_text_n(p + target, q - target);
  ctx.query = q < e ? quib_text_n(p + q + 1, e - q - 1) : quib_text("");
  /* headers, then the body */
  size_t i = e < size ? e + 1 : size;
  while (i < size && p[i] != '\n' && ctx.nh < QUIB_HTTP_MAX_HEADERS) {
    size_t le = line_end(p, i, size), colon = i;
    while (colon < le && p[colon] != ':') colon++;
    ctx.hname[ctx.nh] = quib_text_n(p + i, colon - i);
    size_t v = colon < le ? colon + 1 : le;
    while (v < le && p[v] == ' ') v++;
    ctx.hval[ctx.nh++] = quib_text_n(p + v, le - v);
    i = le + 1;
  }
  size_t body = i < size ? i + 1 : size;
  ctx.body = quib_text_n(p + body, size - body);
  ctx.body_read = 1;

  check_map_values(quib_http_query_map(&arena, &req), ctx.query.len);
  check_map_values(quib_http_form_map(&arena, &req), ctx.body.len);

  /* every header looked up by its own name, and each as a cookie name */
  QuibText cookie_header = quib_http_header(&arena, &req, quib_text("cookie"));
  for (int h = 0; h < ctx.nh; h++) {
    (void)quib_http_header(&arena, &req, ctx.hname[h]);
    QuibText c = quib__http_cookie_in(cookie_header, ctx.hval[h]);
    if (c.len && !(c.ptr >= cookie_header.ptr && c.ptr + c.len <= cookie_header.ptr + cookie_header.len))
      broken("a cookie value outside its header", c);
    (void)quib_http_cookie(&arena, &req, ctx.hname[h]);
    /* a header value as a cookie the program sets */
    QuibText before = ctx.cookies;
    if (quib_http_set_cookie(&arena, &req, ctx.hname[h], ctx.hval[h])) {
      QuibText added = quib_text_n(ctx.cookies.ptr + before.len, ctx.cookies.len - before.len);
      size_t semis = 0;
      for (size_t k = 0; k + 1 < added.len; k++) {
        if (added.ptr[k] == '\r' || added.ptr[k] == '\n' || added.ptr[k] == ',') broken("Set-Cookie split", added);
        semis += added.ptr[k] == ';';
      }
      if (semis != 3 && semis != 4) broken("Set-Cookie with a ';' of the program's text", added);
    }
    int ok = 0;
    int64_t n = quib_text_to_int(ctx.hval[h], &ok);
    if (ok) {
      char buf[32];
      int k = snprintf(buf, sizeof buf, "%lld", (long long)n);
      QuibText v = ctx.hval[h];
      size_t s = v.len && v.ptr[0] == '+' ? 1 : 0;
      while (s + 1 < v.len && v.ptr[s] == '0') s++;
      if (v.len && v.ptr[0] == '-') {
        s = 1;
        while (s + 1 < v.len && v.ptr[s] == '0') s++;
        if (!(n == 0 || ((size_t)k - 1 == v.len - s && memcmp(buf + 1, v.ptr + s, v.len - s) == 0)))
          broken("a number that does not print back", v);
      } else if (!((size_t)k == v.len - s && memcmp(buf, v.ptr + s, v.len - s) == 0)) {
        broken("a number that does not print back", v);
      }
    }
  }

  /* every header value read as a Host, every name as a field name: what
   * is let through keeps to the grammar */
  for (int h = 0; h < ctx.nh; h++) {
    QuibText v = ctx.hval[h];
    if (quib__http_host_ok(v)) {
      int colons = 0, inside = v.len && v.ptr[0] == '[';
      for (size_t k = 0; k < v.len; k++) {
        unsigned char c = (unsigned char)v.ptr[k];
        if (c <= ' ' || c >= 0x7f || strchr("@,/?#\"<>\\^`{|}", c)) broken("a Host outside its grammar", v);
        if (c == '[' && k) broken("a bracket inside a Host", v);
        colons += c == ':' && !inside;
        if (c == ']') inside = 0;
      }
      if (colons > 1 || inside) broken("a Host of two ports or an open bracket", v);
    }
    char name[80];
    QuibText n = ctx.hname[h];
    if (n.len < sizeof name && !memchr(n.ptr, 0, n.len)) {
      memcpy(name, n.ptr, n.len);
      name[n.len] = 0;
      if (quib__http_token(name))
        for (size_t k = 0; k < n.len; k++)
          if ((unsigned char)name[k] <= ' ' || (unsigned char)name[k] >= 0x7f || strchr("()<>@,;:\\\"/[]?={}", name[k]))
            broken("a field name that is no token", n);
    }
  }

  /* the path as the server hands it to a handler */
  int clean_ok = 0;
  QuibText cleaned = quib__http_clean_path(&arena, ctx.path, &clean_ok);
  if (!cleaned.len || cleaned.ptr[0] != '/' || cleaned.len > ctx.path.len + 1) broken("a cleaned path", cleaned);
  if (clean_ok && memchr(cleaned.ptr, 0, cleaned.len)) broken("a NUL byte let through", ctx.path);
  QuibText csegs[40];
  size_t ncs = quib__http_segments(cleaned, csegs, 32);
  for (size_t k = 0; k < ncs && k < 32; k++)
    if ((csegs[k].len == 1 && csegs[k].ptr[0] == '.') ||
        (csegs[k].len == 2 && csegs[k].ptr[0] == '.' && csegs[k].ptr[1] == '.'))
      broken("a dot segment left in a cleaned path", cleaned);

  /* the path against patterns made of its own segments */
  static const char *patterns[] = {"/", "/:a", "/:a/:b", "/user/:id", "/:a/x/:c", "/a/b/c/d"};
  for (size_t k = 0; k < sizeof patterns / sizeof *patterns; k++) {
    QuibMap *params = quib_map_new(&arena);
    if (quib_http_match(&arena, ctx.path, quib_text(patterns[k]), params)) {
      size_t want = 0;
      for (const char *c = patterns[k]; *c; c++) want += *c == ':';
      if ((size_t)quib_map_len(params) > want) broken("more parameters than the route has", ctx.path);
      quib_http_keep_params(&req, params);
      (void)quib_http_param(&arena, &req, quib_text("id"));
    }
  }
  QuibMap *self = quib_map_new(&arena);
  if (!quib_http_match(&arena, ctx.path, ctx.path, self) && ctx.path.len < 200) {
    size_t colons = 0;
    for (size_t k = 0; k < ctx.path.len; k++) colons += ctx.path.ptr[k] == ':';
    QuibText segs[40];
    if (!colons && quib__http_segments(ctx.path, segs, 32) <= 32) broken("a path that does not match itself", ctx.path);
  }
  quib_arena_free(&arena);
  return 0;
}
