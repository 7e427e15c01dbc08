/* quib_http_client.h — httpGet: fetch a URL's body as text.
 *
 * The transfer is libcurl's (a unit that calls the helper links it, so every
 * unit that imports std/http does): https, URL parsing, chunked bodies,
 * redirects and timeouts are a well-tried library's, not ours to get right
 * again. Only http and https are fetched, on the first request and on every
 * redirect. Failures never end the program: the answer is empty text and one
 * line "httpGet: …" goes to standard error (like a failing database call).
 */
#ifndef QUIB_HTTP_CLIENT_H
#define QUIB_HTTP_CLIENT_H

#include "quib_http.h"

#if defined(QUIB_HAVE_CURL) && !defined(__wasi__)
#include <curl/curl.h>
#endif

/* Limits of one fetch. Tests may lower them before including the runtime. */
#ifndef QUIB_HTTP_GET_MAX_BODY
#define QUIB_HTTP_GET_MAX_BODY ((size_t)8 << 20) /* 8 MiB: a longer body is refused whole */
#endif
#ifndef QUIB_HTTP_GET_TIMEOUT_MS
#define QUIB_HTTP_GET_TIMEOUT_MS 30000L /* the whole transfer, redirects included */
#endif
#define QUIB_HTTP_GET_CONNECT_MS 10000L /* reaching the server */
#define QUIB_HTTP_GET_REDIRECTS 5L      /* followed at most; one more is an error */

QUIB_FN void quib__http_get_fail(const char *why) { quib__log_line("httpGet: ", why); }

/* "http://…" or "https://…" (any case); anything else is refused before a
 * connection is made. */
QUIB_FN int quib__http_get_scheme_ok(QuibText url) {
  static const char *const kSchemes[] = {"http://", "https://"};
  for (size_t s = 0; s < sizeof kSchemes / sizeof *kSchemes; s++) {
    size_t n = strlen(kSchemes[s]);
    if (url.len > n && quib__http_ieq(quib_text_n(url.ptr, n), kSchemes[s], n)) return 1;
  }
  return 0;
}

#if defined(QUIB_HAVE_CURL) && !defined(__wasi__)

typedef struct {
  char *buf;
  size_t len, cap;
  int too_big;
} Quib__HttpGetBody;

QUIB_FN size_t quib__http_get_write(char *p, size_t size, size_t n, void *user) {
  Quib__HttpGetBody *b = (Quib__HttpGetBody *)user;
  size_t add = size * n;
  if (add > QUIB_HTTP_GET_MAX_BODY - b->len) {
    b->too_big = 1;
    return 0; /* curl stops the transfer */
  }
  if (b->len + add > b->cap) {
    size_t cap = b->cap ? b->cap : 16384;
    while (cap < b->len + add) cap *= 2;
    if (cap > QUIB_HTTP_GET_MAX_BODY) cap = QUIB_HTTP_GET_MAX_BODY;
    b->buf = (char *)quib__xrealloc(b->buf, cap);
    b->cap = cap;
  }
  memcpy(b->buf + b->len, p, add);
  b->len += add;
  return add;
}

QUIB_FN QuibText quib_http_get(QuibArena *a, QuibText url) {
  if (quib__inert) return quib_text("");
  if (!quib__http_get_scheme_ok(url) || memchr(url.ptr, 0, url.len)) {
    quib__http_get_fail("only http:// and https:// URLs are fetched");
    return quib_text("");
  }
  char *u = (char *)quib__xrealloc(NULL, url.len + 1);
  memcpy(u, url.ptr, url.len);
  u[url.len] = 0;
  Quib__HttpGetBody body = {NULL, 0, 0, 0};
  char err[CURL_ERROR_SIZE] = "";
  long status = 0;
  CURLcode rc = CURLE_FAILED_INIT;
  CURL *h = curl_easy_init();
  if (h) {
    curl_easy_setopt(h, CURLOPT_URL, u);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, QUIB_HTTP_GET_REDIRECTS);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, QUIB_HTTP_GET_TIMEOUT_MS);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, QUIB_HTTP_GET_CONNECT_MS);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L); /* handlers run on server threads */
    curl_easy_setopt(h, CURLOPT_USERAGENT, "quib");
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, quib__http_get_write);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, err);
    rc = curl_easy_perform(h);
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(h);
  }
  free(u);
  QuibText out = quib_text("");
  char why[CURL_ERROR_SIZE + 64] = "";
  if (body.too_big)
    snprintf(why, sizeof why, "the body is longer than %zu bytes", (size_t)QUIB_HTTP_GET_MAX_BODY);
  else if (rc != CURLE_OK)
    snprintf(why, sizeof why, "%s", err[0] ? err : curl_easy_strerror(rc));
  else if (status < 200 || status > 299)
    snprintf(why, sizeof why, "the server answered %ld", status);
  else
    out = body.len ? quib__text_copy(a, body.buf, body.len) : quib_text("");
  if (why[0]) quib__http_get_fail(why);
  free(body.buf);
  return out;
}

#else /* no HTTP client in this build (WebAssembly, or a unit built without libcurl) */

QUIB_FN QuibText quib_http_get(QuibArena *a, QuibText url) {
  (void)a, (void)url;
  if (!quib__inert) quib__http_get_fail("this build has no HTTP client");
  return quib_text("");
}

#endif

#endif /* QUIB_HTTP_CLIENT_H */
