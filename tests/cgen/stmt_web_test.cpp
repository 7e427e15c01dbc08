// Request guards, routes, access, limits, flows and the secret audit: the
// checks and messages of each form, and the C that carries the decisions
// (refused requests leave no database closed, limits count per name, secrets
// need a right, nothing secret is printed, comments cannot be ended early).
#include "stmt_fixture.h"

namespace stmttest {
namespace {

// Holds what each statement under test may refer to: a request, a server, one route with its
// handler function, one flow and one form. A test feeds one line of program text to run(), which
// returns the C text for it, and then compares that text or the message left in bc.error. Some
// tests change the seeded route or add another before running, and others run several lines in a
// row on one fixture where a later line depends on an earlier one.
struct WebFixture : Fixture {
  WebFixture() {
    bc.vars["req"] = Ty::named("__HttpReq");
    bc.vars["server"] = Ty::named("__HttpServer");
    bc.routesDeclared = true;
    BC::RouteDef r;
    r.method = "GET";
    r.path = "/user/:id";
    r.handler = "showUser";
    r.line = 3;
    bc.routes.push_back(r);
    Fn h;
    h.name = "showUser";
    h.params = {{"req", Ty::named("__HttpReq")}};
    bc.functions["showUser"] = h;
    BC::FlowDef f;
    f.name = "signup";
    // Order matters: ADVANCE FLOW is expected to emit a branch that moves from "verify" to "done".
    f.steps = {"collect", "verify", "done"};
    f.fields = {"email", "password"};
    f.hasVerify = f.hasDone = true;
    bc.flows["signup"] = f;
    BC::FormDef form;
    form.name = "age";
    BC::FormField years;
    years.name = "years";
    years.type = "INTEGER";
    years.hasRange = true;
    // Both ends are allowed values: the expected C refuses years below 13 or above 120, so 13 and
    // 120 pass.
    years.min = 13;
    years.max = 120;
    form.fields = {years};
    bc.forms["age"] = form;
  }
};

// For tests that pin only the deciding piece of the C, so the text around it may change without
// failing them.
bool has(const std::string& c, const std::string& piece) { return c.find(piece) != std::string::npos; }

TEST(StmtWeb, ErrorsOfEveryForm) {
  const std::pair<const char*, const char*> cases[] = {
      {"REQUIRE LOGIN ON req", "REQUIRE LOGIN needs — REQUIRE LOGIN ON req WITH db"},
      {"REQUIRE LOGIN ON s WITH db", "REQUIRE LOGIN ON needs a REQUEST"},
      {"REQUIRE CSRF ON req WITH pg", "REQUIRE CSRF WITH needs a DATABASE"},
      {"MIDDLEWARE ORDER AUTH", "MIDDLEWARE ORDER needs at least two capabilities — MIDDLEWARE ORDER AUTH THEN RATE LIMIT"},
      {"MIDDLEWARE ORDER RATE LIMIT, AUTH",
       "MIDDLEWARE ORDER — RATE LIMIT before AUTH is a compile error (auth must run first)"},
      {"MIDDLEWARE ORDER RATE, LIMIT THEN LOGIN",
       "MIDDLEWARE ORDER — RATE LIMIT before AUTH is a compile error (auth must run first)"},
      {"LINK TO \"/user\"", "LINK TO \"/user\" — no matching ROUTES entry (broken route = compile error)"},
      {"LINK TO \"user/1\"", "LINK TO needs a path — LINK TO \"/user/1\""},
      {"VALIDATE FORM age FROM s", "VALIDATE FORM FROM needs a MAP"},
      {"VALIDATE FORM nope FROM m", "VALIDATE FORM 'nope' — declare FORM nope … END FORM first"},
      {"SERVE ROUTES ON req WITH 8", "SERVE ROUTES ON needs an HTTP server — ASK httpListen first"},
      {"LIMIT login TO 0 PER MINUTE", "LIMIT needs a positive count — LIMIT login TO 5 PER MINUTE"},
      {"LIMIT login TO five PER MINUTE", "LIMIT needs a positive count — LIMIT login TO 5 PER MINUTE"},
      {"LIMIT login TO 99999999999 PER MINUTE", "LIMIT needs a positive count — LIMIT login TO 5 PER MINUTE"},
      {"LIMIT login TO 5 PER DAY", "LIMIT window needs PER MINUTE / PER SECOND / PER HOUR"},
      {"REFRESH LIMIT nope WITH db, s", "REFRESH LIMIT 'nope' — declare LIMIT nope TO … first"},
      {"ADVANCE FLOW nope", "ADVANCE FLOW 'nope' — declare FLOW nope … END FLOW first"},
      {"CREATE ACCOUNT FROM FLOW signup WITH s", "CREATE ACCOUNT FROM FLOW WITH needs a DATABASE"},
      {"REVEAL last 4 OF label AS masked", "REVEAL source 'label' must be SECRET"},
      {"REVEAL last 0 OF code AS masked", "REVEAL last N needs a positive N"},
      {"WHO SAW code SINCE xs", "WHO SAW SINCE needs a time number or \"last week\""},
      {"SCRUB TO ACCESS OF \"\"", "SCRUB TO access OF needs a field — SCRUB TO access OF ssn"},
  };
  // A new fixture per row keeps a message or declaration from one row out of the next. Both checks
  // matter: a refused line must yield no C at all, and its message must match exactly.
  for (auto [line, msg] : cases) {
    WebFixture fx;
    EXPECT_EQ(fx.run(line), "") << line;
    EXPECT_EQ(fx.bc.error, err(msg)) << line;
  }
}

TEST(StmtWeb, SecondRouteFailsAtItsOwnLine) {
  WebFixture fx;
  BC::RouteDef r;
  r.method = "POST";
  r.path = "/x";
  r.line = 4;
  fx.bc.routes.push_back(r);
  fx.run("SERVE ROUTES ON server WITH 8");
  EXPECT_EQ(fx.bc.error, "Build error on line 4: SERVE ROUTES needs HANDLE on every route — POST \"/x\" HANDLE name");
}

TEST(StmtWeb, GuardsAnswerAndLeaveWithoutClosingTheDatabase) {
  WebFixture fx;
  fx.bc.inFunction = true;
  // With a void return type the refusal can leave by a bare return, which the exact text below
  // expects.
  fx.bc.returnTy = Ty::vod();
  const std::string R = cIdent("req");
  std::string c = fx.run("REQUIRE LOGIN FOR admin ON req WITH db DO");
  // Compared whole, so an extra statement between the reply and the return, such as closing db,
  // fails the test. The caller still owns db after a refusal.
  EXPECT_EQ(c,
            "  if (!quib_auth_require(arena, db, " + R + ")) {\n"
            "    httpReply(arena, " + R + ", 401, quib_text(\"text/plain\"), quib_text(\"login required\"));\n"
            "    return;\n"
            "  }\n");
  c = fx.run("REQUIRE CSRF ON the req WITH db");
  EXPECT_TRUE(has(c, "quib_auth_check_csrf(arena, db, " + R + ")") && has(c, "403") && !has(c, "dbClose")) << c;
}

TEST(StmtWeb, CommentsCannotBeEndedByProgramText) {
  WebFixture fx;
  EXPECT_EQ(fx.run("MIDDLEWARE ORDER auth then rate limit, log*/x"), "  /* middleware order: AUTH RATE_LIMIT LOG* /X */\n");
  // Gives the link below a route to match; otherwise it would stop at the missing-route error and
  // never reach the comment text.
  fx.bc.routes[0].path = "/a/:p";
  EXPECT_EQ(fx.run("LINK TO \"/a/*/\""), "  /* link-ok /a/* / */\n");
  EXPECT_EQ(fx.bc.error, "");
}

TEST(StmtWeb, FormIntegersAreReadWithinTheirLength) {
  WebFixture fx;
  std::string c = fx.run("VALIDATE FORM age FROM m");
  // A text value carries its length, while atol reads on until a non-digit, so the conversion must
  // go through the call that takes the whole text and reports success separately.
  EXPECT_TRUE(has(c, "quib_text_to_int(_quib_fv, &_quib_iok)") && !has(c, "atol")) << c;
  EXPECT_TRUE(has(c, "_quib_iv < 13 || _quib_iv > 120")) << c;
}

TEST(StmtWeb, LimitsCountPerNameAndPerAddress) {
  WebFixture fx;
  std::string c = fx.run("LIMIT THE login TO 3 PER HOUR PER IP");
  // One hour becomes 3600 seconds, and the count 3 is also the starting text of the
  // login.remaining cell checked next.
  EXPECT_TRUE(has(c, "quib_auth_configure_limit(quib_text(\"login\"), 3, 3600, 1);")) << c;
  EXPECT_TRUE(has(c, "_quib_rx_id_login_remaining = quib_rx_named(_quib_rx, quib_rx_cell_text(_quib_rx, quib_text(\"3\")), \"login.remaining\")")) << c;
  // Relies on the LIMIT line run just before on the same fixture; an undeclared name is an error,
  // as the table of errors shows.
  c = fx.run("REFRESH LIMIT login WITH db, s");
  EXPECT_TRUE(has(c, "quib_auth_attempts_left(arena, db, quib_text(\"login\"), s)")) << c;
  EXPECT_EQ(fx.bc.error, "");
}

TEST(StmtWeb, AccountsNeedAVerifiedFlowAndPrintNoId) {
  WebFixture fx;
  std::string c = fx.run("CREATE ACCOUNT FROM FLOW signup WITH db");
  // Verification is looked up by flow name together with the email held in the flow's cell, not by
  // flow name alone.
  EXPECT_TRUE(has(c, "quib_auth_flow_verified(arena, db, quib_text(\"signup\"), quib_rx_read_text(_quib_rx, _quib_rx_id_signup_email))")) << c;
  EXPECT_FALSE(has(c, "flow_uid")) << c;
  c = fx.run("ADVANCE FLOW signup");
  EXPECT_TRUE(has(c, "quib_text(\"verify\"))) {\n      quib_rx_write_text(_quib_rx, _quib_rx_id_signup_step, quib_text(\"done\"));")) << c;
}

TEST(StmtWeb, SecretsNeedTheUsersRight) {
  WebFixture fx;
  std::string c = fx.run("REVEAL LAST 4 OF code AS masked");
  // The right is tested before the reveal, as a branch of its own, so the text is not produced for
  // a user without it.
  EXPECT_TRUE(has(c, "} else if (!quib_auth_may_see(arena, quib_text(\"code\"))) {")) << c;
  EXPECT_TRUE(has(c, "quib_auth_reveal_last(arena, quib_rx_read_text(_quib_rx, _quib_rx_id_code), 4)")) << c;
  // A quoted number is converted at build time: the leading space is skipped, -42 is read and the
  // trailing x is dropped, giving -42LL. The variable in the next case is converted at run time
  // instead.
  EXPECT_EQ(fx.run("WHO SAW \"code\" SINCE \" -42x\""),
            "  quib_speak_text(quib_auth_who_saw_since(arena, quib_text(\"code\"), -42LL));\n");
  EXPECT_EQ(fx.run("WHO SAW code SINCE s"),
            "  quib_speak_text(quib_auth_who_saw_since(arena, quib_text(\"code\"), quib_text_to_int(s, NULL)));\n");
  // The phrase is matched whatever its case and becomes the current time less 7*86400, which is
  // 604800 seconds.
  EXPECT_TRUE(has(fx.run("WHO SAW code SINCE \"Last Week\""), "(int64_t)time(NULL) - 7*86400"));
  c = fx.run("REVOKE ACCESS");
  // The order is part of the check: the right goes first, then the secret's cell is blanked, then
  // the graph is flushed. Both graph calls are guarded because _quib_rx may be null.
  EXPECT_EQ(c,
            "  quib_auth_revoke();\n"
            "  if (_quib_rx) quib_rx_write_text(_quib_rx, _quib_rx_id_code, quib_text(\"\"));\n"
            "  if (_quib_rx) quib_rx_flush(_quib_rx);\n");
  EXPECT_EQ(fx.bc.error, "");
}

}  // namespace
}  // namespace stmttest
