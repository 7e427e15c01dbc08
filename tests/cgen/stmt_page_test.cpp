// Browser page statements and asynchronous jobs, and WATCH over a URL.
#include "stmt_fixture.h"

namespace stmttest {
namespace {

// Ends inside the quoted C literal, so an expectation built on it has to close the quote and both
// calls itself. WEAR STYLE and a packed font share it because a local font goes out as an ordinary
// style holding one @font-face rule, while a font from a URL gets a loader call instead.
const std::string kStyle = "  quib_js_add_style(quib_text(\"";

// Each row gives a label, the source lines, the C expected for them and, for a refused statement,
// the message. The refused rows here expect empty C, so a bad clause must stop the statement
// before any call is written, not after half of it.
TEST(StmtPage, FormsWriteTheirCalls) {
  // A packed font keeps only its file name: assets/Inter.woff2 becomes fonts/Inter.woff2, and a
  // backslash separates folders just as a slash does. Without a family the rule falls back to
  // QuibFont. FILL passes markup through only when the whole value is one literal; "<b>" AND s is
  // joined first and then escaped as a whole, literal part included. The READY reset follows the
  // cell's type: score gets write_num, count gets write_int.
  checkScenarios({
      {"remote font", {"BRING FONT FROM \"https://f.example/inter.css\""},
       "  quib_js_load_font(quib_text(\"https://f.example/inter.css\"));\n"},
      {"packed font", {"BRING FONT FROM \"assets/Inter.woff2\""},
       kStyle + "@font-face{font-family:\\\"QuibFont\\\";src:url(\\\"fonts/Inter.woff2\\\") "
                "format(\\\"woff2\\\");font-display:swap;}\"));\n"},
      {"family and a Windows path", {"BRING FONT \"Body\" FROM \"assets\\\\Body.woff2\""},
       kStyle + "@font-face{font-family:\\\"Body\\\";src:url(\\\"fonts/Body.woff2\\\") "
                "format(\\\"woff2\\\");font-display:swap;}\"));\n"},
      {"style", {"WEAR STYLE \"a{}\"", "WEAR STYLE s"}, kStyle + "a{}\"));\n  quib_js_add_style(s);\n"},
      {"title", {"NAME THE PAGE \"Shop\""}, "  quib_js_set_title(quib_text(\"Shop\"));\n"},
      {"literal html is markup", {"FILL \"app\" WITH \"<b>hi</b>\""},
       "  quib_js_set_html(quib_text(\"app\"), quib_text(\"<b>hi</b>\"));\n"},
      {"other text is escaped", {"FILL \"app\" WITH s", "FILL \"app\" WITH \"<b>\" AND s"},
       "  quib_js_set_html(quib_text(\"app\"), quib_html_escape(arena, s));\n"
       "  quib_js_set_html(quib_text(\"app\"), quib_html_escape(arena, quib_text_concat(arena,"
       "(quib_text(\"<b>\")),(s))));\n"},
      {"route", {"GO TO \"about\""}, "  quib_js_route_go(quib_text(\"about\"));\n"},
      {"fetch without cells", {"START FETCH \"j\" GET \"/a\""},
       "  quib_js_fetch_start(quib_text(\"j\"), quib_text(\"GET\"), quib_text(\"/a\"), quib_text(\"\"));\n"},
      {"fetch with cells resets READY", {"START FETCH \"j\" GET \"/a\" INTO label STATUS count READY score"},
       "  quib_js_fetch_start(quib_text(\"j\"), quib_text(\"GET\"), quib_text(\"/a\"), quib_text(\"\"));\n"
       "  quib_rx_write_num(_quib_rx, _quib_rx_id_score, 0);\n"},
      {"post body", {"START FETCH \"j\" POST \"/a\" WITH s INTO label READY count"},
       "  quib_js_fetch_start(quib_text(\"j\"), quib_text(\"POST\"), quib_text(\"/a\"), s);\n"
       "  quib_rx_write_int(_quib_rx, _quib_rx_id_count, 0);\n"},
      {"subscribe", {"START SUBSCRIBE \"f\" GET \"/ev\" INTO label"},
       "  quib_js_subscribe_start(quib_text(\"f\"), quib_text(\"/ev\"));\n"},
      {"fetch needs a method", {"START FETCH \"j\" \"/a\""}, "",
       "START FETCH needs GET or POST — START FETCH \"job\" GET \"url\""},
      {"fetch INTO a number", {"START FETCH \"j\" GET \"/a\" INTO score"}, "",
       "START FETCH INTO wants TEXT but got NUMBER"},
      {"fetch INTO an unknown cell", {"START FETCH \"j\" GET \"/a\" INTO nope"}, "",
       "START FETCH INTO 'nope' — REMEMBER it first as a reactive cell"},
      {"fetch STATUS of text", {"START FETCH \"j\" GET \"/a\" STATUS label"}, "",
       "START FETCH STATUS wants NUMBER/INTEGER/FLAG cell"},
      {"fetch READY without a name", {"START FETCH \"j\" GET \"/a\" READY INTO label"}, "",
       "START FETCH READY needs a cell name"},
      {"subscribe needs GET", {"START SUBSCRIBE \"f\" \"/ev\""}, "",
       "START SUBSCRIBE needs GET — START SUBSCRIBE \"feed\" GET \"url\""},
      {"local font outside the project", {"BRING FONT FROM \"../x.woff2\""}, "",
       "BRING FONT FROM '../x.woff2' — a local font must be a path inside the project folder (no ..)"},
      {"absolute local font", {"BRING FONT FROM \"/etc/passwd\""}, "",
       "BRING FONT FROM '/etc/passwd' — a local font must be a path inside the project folder (not an absolute "
       "path)"},
      {"local font from a variable", {"BRING FONT FROM s"}, "",
       "BRING FONT FROM needs a quoted file path or URL — the file is packed when the page is built"},
  });
}

// Checks what is recorded for the page itself rather than the C text. One fixture runs all the
// lines, so the recorded values build up and the order of the runs matters.
TEST(StmtPage, StaticPageTakesOnlyLiterals) {
  Fixture fx;
  fx.runAll({"WEAR STYLE \"a{}\"", "WEAR STYLE s", "WEAR STYLE \"b{}\"", "NAME THE PAGE \"Shop\"",
             "NAME THE PAGE s", "FILL \"root\" WITH \"<p>x</p>\"", "FILL \"app\" WITH \"<i>\""});
  // The style taken from s is skipped without leaving an empty line: two literals around it give
  // two lines joined by one newline.
  EXPECT_EQ(fx.bc.pageCss, "a{}\nb{}");
  EXPECT_EQ(fx.bc.pageTitle, "Shop");  // the variable's name never reaches the page
  // Only the target "root" feeds this field; the later FILL of "app" leaves it as it was.
  EXPECT_EQ(fx.bc.rootHtml, "<p>x</p>");
  fx.run("FILL \"root\" WITH s");
  // A run-time value for root clears the markup recorded earlier. Keeping "<p>x</p>" would show
  // content that the program has since replaced.
  EXPECT_EQ(fx.bc.rootHtml, "");
  EXPECT_TRUE(fx.bc.pageUsed);
  fx.runAll({"BRING FONT FROM \"https://f.example/a.css\"", "BRING FONT \"Body\" FROM \"assets/b.woff2\""});
  // An ASSERT, because the checks below index both entries and a shorter list would be read out of
  // bounds.
  ASSERT_EQ(fx.bc.fonts.size(), 2u);
  EXPECT_FALSE(fx.bc.fonts[0].packLocally);
  // A remote font is loaded from its own URL, so it has no packed path; only the local one gets a
  // place under fonts/.
  EXPECT_EQ(fx.bc.fonts[0].webPath, "");
  EXPECT_EQ(fx.bc.fonts[1].family, "Body");
  EXPECT_EQ(fx.bc.fonts[1].webPath, "fonts/b.woff2");
  EXPECT_TRUE(fx.bc.fonts[1].packLocally);
}

TEST(StmtPage, JobsRecordTheirCells) {
  Fixture fx;
  fx.runAll({"START FETCH \"plain\" GET \"/a\"", "START FETCH \"j\" GET \"/a\" INTO label STATUS count",
             "START SUBSCRIBE \"f\" GET \"/ev\" READY score"});
  // Two fetches ran but one bind is recorded: "plain" names no cell, so there is nothing to
  // deliver its result to.
  ASSERT_EQ(fx.bc.fetchBinds.size(), 1u);
  EXPECT_EQ(fx.bc.fetchBinds[0].job, "j");
  EXPECT_EQ(fx.bc.fetchBinds[0].into, "label");
  EXPECT_EQ(fx.bc.fetchBinds[0].status, "count");
  // A clause left out is stored as an empty name, which is how a bind without READY is told apart.
  EXPECT_EQ(fx.bc.fetchBinds[0].ready, "");
  EXPECT_EQ(fx.bc.fetchBinds[0].line, kLine);
  // Subscriptions go to a list of their own, and READY alone is enough to record one; INTO is not
  // required.
  ASSERT_EQ(fx.bc.subscribeBinds.size(), 1u);
  EXPECT_EQ(fx.bc.subscribeBinds[0].feed, "f");
  EXPECT_EQ(fx.bc.subscribeBinds[0].ready, "score");
}

TEST(StmtPage, WatchOverAUrlIsASubscription) {
  // The subscription is a statement of its own, bracketed inside WATCH's
  // (its opening directive, the statement's own line, is left out like
  // every directive of that line).
  auto nested = [](const std::string& c) { return c + kReset; };
  // WATCH names no job, so the cell's name doubles as the feed name, here "label".
  const std::string sub = "  quib_js_subscribe_start(quib_text(\"label\"), quib_text(\"/ev\"));\n";
  // The READY reset comes after the subscribe call but still before the nested statement's closing
  // text. The words THE and GET and the clause FOR CURRENT USER change nothing in the C that is
  // written.
  checkScenarios({
      {"url", {"WATCH label FROM \"/ev\""}, nested(sub)},
      {"GET word, READY and user clause", {"WATCH the label FROM GET \"/ev\" READY score FOR CURRENT USER"},
       nested(sub + "  quib_rx_write_num(_quib_rx, _quib_rx_id_score, 0);\n")},
      {"no FROM", {"WATCH label"}, "",
       "WATCH needs FROM — WATCH user FROM db WHERE \"id = 1\" or WATCH user FROM \"http://…/watch\""},
      {"unknown cell", {"WATCH feed FROM \"/ev\""}, "", "WATCH 'feed' — REMEMBER it first as a reactive TEXT cell"},
      {"number cell", {"WATCH score FROM \"/ev\""}, "", "WATCH wants TEXT but got NUMBER"},
  });
  Fixture fx;
  fx.run("WATCH label FROM \"/ev\" READY count");
  ASSERT_EQ(fx.bc.subscribeBinds.size(), 1u);
  // Feed and target cell are both taken from the one name after WATCH, so the two fields must
  // agree.
  EXPECT_EQ(fx.bc.subscribeBinds[0].feed, "label");
  EXPECT_EQ(fx.bc.subscribeBinds[0].into, "label");
  EXPECT_EQ(fx.bc.subscribeBinds[0].ready, "count");
}

}  // namespace
}  // namespace stmttest
