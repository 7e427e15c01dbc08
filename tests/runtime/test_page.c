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

  /* Every page has its root; an id no element has changes nothing. */
  CHECK(quib_js_set_text(quib_text("nowhere"), quib_text("x")) == 0);
  CHECK(quib_js_set_html(quib_text("side"), quib_text("x")) == 0);
  CHECK(quib_page_element("nowhere") == NULL && quib_page_element("side") == NULL);
  CHECK(quib_js_set_text(quib_text("root"), quib_text("plain")) == 1);
  CHECK(strcmp(quib_page_element("root")->text, "plain") == 0);
  /* Markup filled into an element that is there brings its elements; text
   * put in its place takes them away again. */
  CHECK(quib_js_set_html(quib_text("root"), quib_text("<p id='side'></p>")) == 1);
  CHECK(quib_page_element("root")->text == NULL);
  CHECK(quib_js_set_html(quib_text("side"), quib_html_escape(&arena, quib_text("<script>'x'&\"y\""))) == 1);
  CHECK(strcmp(quib_page_element("side")->html, "&lt;script&gt;&#39;x&#39;&amp;&quot;y&quot;") == 0);
  CHECK(quib_js_set_html(quib_text("side"), quib_text("<b id=\"deep\">d</b>")) == 1);
  CHECK(quib_js_set_text(quib_text("deep"), quib_text("found")) == 1);
  /* the root's markup is the page: what goes into an element of it is
   * spliced in, text escaped, so text never makes an element */
  CHECK(strcmp(quib_page_element("root")->html, "<p id='side'><b id=\"deep\">found</b></p>") == 0);
  CHECK(quib_js_set_text(quib_text("side"), quib_text("<i id='made'>")) == 1);
  CHECK(strcmp(quib_page_element("root")->html, "<p id='side'>&lt;i id=&#39;made&#39;&gt;</p>") == 0);
  CHECK(quib_js_set_text(quib_text("made"), quib_text("x")) == 0);
  /* a void element is there, but shows no content */
  CHECK(quib_js_set_html(quib_text("side"), quib_text("<br id=gap>")) == 1);
  CHECK(quib_js_set_text(quib_text("gap"), quib_text("x")) == 1);
  CHECK(strcmp(quib_page_element("root")->html, "<p id='side'><br id=gap></p>") == 0);
  CHECK(quib_js_set_text(quib_text("deep"), quib_text("x")) == 0);
  CHECK(quib_js_set_text(quib_text("root"), quib_text("plain")) == 1);
  CHECK(quib_page_element("root")->html == NULL);
  CHECK(quib_js_set_text(quib_text("side"), quib_text("x")) == 0);
  CHECK(quib_js_set_text(quib_text("deep"), quib_text("x")) == 0);
  CHECK(quib_js_set_html(quib_text("root"), quib_text("<p>hi</p>")) == 1);
  CHECK(strcmp(quib_page_element("root")->html, "<p>hi</p>") == 0);
  CHECK_TEXT(quib_html_escape(&arena, quib_text("")), "");

  /* Where markup holds an element of an id: an id attribute, in any quote
   * or none, upper or lower case, with blanks around '='; never an id inside
   * another attribute's value, text outside a tag, or another name. */
  static const struct {
    const char *html, *id;
    long at;
  } ids[] = {
      {"<p id=\"a\"></p>", "a", 0},
      {"<p id='a'>", "a", 0},
      {"<p id=a>", "a", 0},
      {"<p id=a/>", "a/", 0},
      {"<p class=x\tID = \"a\" >", "a", 0},
      {"<div><span id=\"inner\"></span></div>", "inner", 5},
      {"x<p id=\"a\"><b id=\"a\">", "a", 1},
      {"<p id=\"ab\">", "a", -1},
      {"<p id=\"a\">", "ab", -1},
      {"<p data-id=\"a\">", "a", -1},
      {"<p idx=\"a\">", "a", -1},
      {"<p title=\"x id='a'\">", "a", -1},
      {"id=\"a\" outside a tag", "a", -1},
      {"1 < 2 id=a >", "a", -1},
      {"<p id=\"a", "a", -1},
      {"<p id=a", "a", -1},
      {"<p id='a' title='>'", "a", -1},
      {"<p title=x\"y id=a>", "a", 0},
      {"<p title= id=a>", "a", -1},
      {"<p id=\"\">", "", 0},
      {"", "a", -1},
  };
  for (size_t i = 0; i < sizeof ids / sizeof ids[0]; i++)
    CHECK(quib__html_find_id(ids[i].html, quib_text(ids[i].id)) == ids[i].at);

  /* The content of the element that starts a piece of markup: up to its
   * own end tag, elements of its name inside counted ("<x/>" opens one, as
   * in a page); none for a void element; to the end when it is never
   * closed. */
  static const struct {
    const char *html, *content;
    int holds;
  } contents[] = {
      {"<p id=a>hi</p>after", "hi", 1},
      {"<div id=a><div>in</div>still</div><div>next</div>", "<div>in</div>still", 1},
      {"<DIV id=a>x</div>", "x", 1},
      {"<b id=a title='</b>'>x</b>", "x", 1},
      {"<b id=a>x<br>y</b>", "x<br>y", 1},
      {"<input id=a>rest", "", 0},
      {"<br id=a/>rest", "", 0},
      {"<span id=a/>rest", "rest", 1},
      {"<p id=a>never closed", "never closed", 1},
      {"<div id=a><div/>x</div></div>y", "<div/>x</div>", 1},
      {"<b id=a title='x>'>y</b>", "y", 1},
      {"<b id=a>y</b title='</b>'>z</b>", "y", 1},
      {"<p id=a", "", 0},
  };
  for (size_t i = 0; i < sizeof contents / sizeof contents[0]; i++) {
    size_t from = 0, to = 0;
    CHECK(quib__html_content(contents[i].html, 0, &from, &to) == contents[i].holds);
    CHECK(to >= from && to - from == strlen(contents[i].content) &&
          memcmp(contents[i].html + from, contents[i].content, to - from) == 0);
  }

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
  CHECK(quib_js_set_html(quib_text("root"), quib_text("probe")) == 0);
  CHECK(quib_js_set_text(quib_text("root"), quib_text("probe")) == 0);
  quib__inert = 0;
  CHECK(strcmp(quib_page_title(), "Shop & <Go>") == 0);
  CHECK(strcmp(quib_page_element("root")->html, "<p>hi</p>") == 0);

  quib_arena_free(&arena);
  CHECK_DONE();
}
