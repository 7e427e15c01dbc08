/* The page bridge in a native build: the headless page model that the
 * quib_js_* calls keep, and the HTML escaping of FILL. */
#include "quib_rt.h"
#include "check.h"

int main(void) {
  QuibArena arena;
  quib_arena_init(&arena, 4096);

  CHECK(quib_page_title() == NULL && quib_page_element("root") == NULL);
  quib_js_set_title(quib_text("first"));
  quib_js_set_title(quib_text("Shop & <Go>"));
  CHECK(strcmp(quib_page_title(), "Shop & <Go>") == 0);

  /* Styles and remote fonts accumulate, one per line; empty CSS adds nothing. */
  quib_js_add_style(quib_text("a{}"));
  quib_js_add_style(quib_text(""));
  quib_js_add_style(quib_text("b{}"));
  CHECK(strcmp(quib_page_styles(), "a{}\nb{}") == 0);
  quib_js_load_font(quib_text("https://fonts.example/x.css"));
  CHECK(strcmp(quib_page_fonts(), "https://fonts.example/x.css") == 0);

  quib_js_set_html(quib_text("root"), quib_text("<p>hi</p>"));
  quib_js_set_text(quib_text("root"), quib_text("plain"));
  quib_js_set_html(quib_text("side"), quib_html_escape(&arena, quib_text("<script>'x'&\"y\"")));
  CHECK(strcmp(quib_page_element("root")->html, "<p>hi</p>") == 0);
  CHECK(strcmp(quib_page_element("root")->text, "plain") == 0);
  CHECK(strcmp(quib_page_element("side")->html, "&lt;script&gt;&#39;x&#39;&amp;&quot;y&quot;") == 0);
  CHECK_TEXT(quib_html_escape(&arena, quib_text("")), "");

  quib_js_route_go(quib_text("about"));
  CHECK(strcmp(quib_page_route(), "about") == 0);

  /* Jobs are recorded, never completed; a restart replaces the request. */
  quib_js_fetch_start(quib_text("j"), quib_text("GET"), quib_text("/a"), quib_text(""));
  quib_js_fetch_start(quib_text("j"), quib_text("POST"), quib_text("/b"), quib_text("body"));
  const QuibPageJob *j = quib_page_job("j", 0);
  CHECK(j && strcmp(j->method, "POST") == 0 && strcmp(j->url, "/b") == 0 && strcmp(j->body, "body") == 0);
  CHECK(quib_js_fetch_ready(quib_text("j")) == 0 && quib_js_fetch_status(quib_text("j")) == 0.0);
  CHECK_TEXT(quib_js_fetch_body(&arena, quib_text("j")), "");
  CHECK(quib_js_fetch_ready(quib_text("never")) == 0);
  quib_js_subscribe_start(quib_text("j"), quib_text("/events"));
  CHECK(quib_page_job("j", 1) && strcmp(quib_page_job("j", 1)->url, "/events") == 0);
  CHECK(strcmp(quib_page_job("j", 0)->url, "/b") == 0);
  CHECK_TEXT(quib_js_get_value(&arena, quib_text("name")), "");

  /* A probe with effects suppressed changes nothing. */
  quib__inert = 1;
  quib_js_set_title(quib_text("probe"));
  quib_js_set_html(quib_text("root"), quib_text("probe"));
  quib__inert = 0;
  CHECK(strcmp(quib_page_title(), "Shop & <Go>") == 0);
  CHECK(strcmp(quib_page_element("root")->html, "<p>hi</p>") == 0);

  quib_arena_free(&arena);
  CHECK_DONE();
}
