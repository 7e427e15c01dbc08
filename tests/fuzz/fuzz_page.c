/* Fuzz target: the headless page's reading of the markup it keeps. The
 * input, split at its first NUL byte, is the root's markup and an id (the
 * id "a" when there is no NUL). The id is given text, then markup. Whatever
 * the markup: every offset read stays inside it; setText answers whether
 * the page has the element; an element that takes new content keeps its
 * place; text put in never makes an element; markup put in is kept as
 * written, in place of the element's content. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include "quib_rt.h"

static void broken(const char *what, const char *markup, QuibText id) {
  fprintf(stderr, "fuzz property broken: %s\n--- markup ---\n%s\n--- id ---\n%.*s\n", what, markup, (int)id.len,
          id.ptr);
  abort();
}

/* Each input starts from an empty page. */
static void clear_page(void) {
  for (int32_t k = 0; k < quib__page.nels; k++) {
    free(quib__page.els[k].id);
    free(quib__page.els[k].html);
    free(quib__page.els[k].text);
  }
  quib__page.nels = 0;
}

static char *copy(const char *p, size_t n) {
  char *c = (char *)malloc(n + 1);
  memcpy(c, p, n);
  c[n] = 0;
  return c;
}

int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const char *in = (const char *)data;
  const char *nul = (const char *)memchr(in, 0, size);
  const size_t mlen = nul ? (size_t)(nul - in) : size;
  char *markup = copy(in, mlen);
  const QuibText id = nul ? quib_text_n(nul + 1, size - mlen - 1) : quib_text("a");
  const int root = quib__text_same(id, quib_text("root"));
  clear_page();
  quib_js_set_html(quib_text("root"), quib_text_n(markup, mlen));

  const long at = quib__html_find_id(markup, id);
  size_t from = mlen, to = mlen;
  int holds = 0;
  if (at >= 0) {
    if ((size_t)at >= mlen || markup[at] != '<') broken("an element found outside its markup", markup, id);
    holds = quib__html_content(markup, (size_t)at, &from, &to);
    if (!((size_t)at < from && from <= to && to <= mlen)) broken("an element's content outside its markup", markup, id);
    if (!holds && from != to) broken("content in an element that holds none", markup, id);
  }
  const int there = root || at >= 0;
  if (quib_js_set_text(id, quib_text("<b id='made'>x</b> id=made")) != there)
    broken("setText answers other than whether the element is there", markup, id);

  if (at >= 0 && !root) {
    const char *now = quib_page_element("root")->html;
    if (quib__html_find_id(now, id) != at) broken("an element moved when its text changed", markup, id);
    /* the markup without the element's content: what text may not add to */
    char *rest = (char *)malloc(mlen + 1);
    memcpy(rest, markup, from);
    memcpy(rest + from, markup + to, mlen - to + 1);
    if (quib__html_find_id(now, quib_text("made")) >= 0 && quib__html_find_id(rest, quib_text("made")) < 0)
      broken("text put in made an element", markup, id);
    /* markup goes in as written */
    const QuibText inner = quib_text("<i id='made'>y</i>");
    if (quib_js_set_html(id, inner) != 1) broken("the element is gone after its text changed", markup, id);
    now = quib_page_element("root")->html;
    if (!holds) {
      /* a void element shows no content: the page's markup stays */
      if (strcmp(now, markup) != 0) broken("content went into an element that holds none", markup, id);
    } else if (strlen(now) != strlen(rest) + inner.len || memcmp(now, rest, from) != 0 ||
        memcmp(now + from, inner.ptr, inner.len) != 0 || strcmp(now + from + inner.len, rest + from) != 0)
      broken("markup put in is not in place of the element's content", markup, id);
    if (holds && quib__html_find_id(now, quib_text("made")) < 0) broken("markup put in made no element", markup, id);
    free(rest);
  }
  free(markup);
  return 0;
}
