// Every way a value leaves a program (the page, the screen, standard output,
// an HTTP reply) follows the SECRET rule of BIND: refused unless WATCH … FOR
// CURRENT USER scopes the secret, and then audited.
#include "stmt_fixture.h"

namespace stmttest {
namespace {

std::string refusal(const std::string& word, const std::string& way) {
  return "SECRET '" + word + "' can only " + way +
         " when WATCH … FOR CURRENT USER scopes it — unauthorized access is a compile error";
}

const std::string kSawPin = "  quib_auth_mark_saw(arena, quib_text(\"pin\"));\n";

// Secrets of the fixture: code (a TEXT cell, not scoped), vault (a LIST, not
// scoped), pin and mine (TEXT and LIST, scoped FOR CURRENT USER).
void secrets(Fixture& fx) {
  fx.cell("pin", Ty::text());
  fx.cell("vault", Ty::list());
  fx.cell("mine", Ty::list());
  for (const char* s : {"pin", "vault", "mine"}) fx.bc.secretCells[s] = true;
  fx.bc.userScopedCells["pin"] = fx.bc.userScopedCells["mine"] = true;
}

struct Exit {
  const char* refused;   // shows an unscoped secret
  const char* word;      // the word the refusal quotes
  const char* accepted;  // shows a scoped secret
  const char* way;       // the way out, as the message names it
  const char* audited;   // the audited name
};

const Exit kExits[] = {
    {"BIND \"a\" TO code", "code", "BIND \"a\" TO pin", "BIND", "pin"},
    {"BIND BACKGROUND \"a\" TO code", "code", "BIND BACKGROUND \"a\" TO pin", "BIND BACKGROUND", "pin"},
    {"BIND OPACITY \"a\" TO code", "code", "BIND OPACITY \"a\" TO pin", "BIND OPACITY", "pin"},
    {"BIND LIST vault AS \"i-\"", "vault", "BIND LIST mine AS \"i-\"", "BIND LIST", "mine"},
    {"UPDATE \"a\" WITH code", "code", "UPDATE \"a\" WITH pin", "UPDATE", "pin"},
    {"FILL \"a\" WITH \"<b>\" AND code", "code", "FILL \"a\" WITH pin", "FILL", "pin"},
    {"SAY \"the code: \" AND code", "code", "SAY \"the pin: \" AND pin", "SAY", "pin"},
    {"SHOUT code", "code", "SHOUT p.pin", "SHOUT", "pin"},
    {"NAME THE PAGE code", "code", "NAME THE PAGE pin", "NAME THE PAGE", "pin"},
    {"GO TO code", "code", "GO TO pin", "GO TO", "pin"},
    {"ANNOUNCE code", "code", "ANNOUNCE pin", "ANNOUNCE", "pin"},
    {"PLACE \"t\" AS TEXT AT 0, 0 SIZE 10, 10 SAY code", "code", "PLACE \"t\" AS TEXT AT 0, 0 SIZE 10, 10 SAY pin",
     "PLACE", "pin"},
    {"SLOT TEXT \"t\" SIZE 10, 10 SAY code", "code", "SLOT TEXT \"t\" SIZE 10, 10 SAY pin", "SLOT", "pin"},
    {"START FETCH \"j\" POST \"/save\" WITH code", "code", "START FETCH \"j\" POST \"/save\" WITH pin", "START FETCH",
     "pin"},
    {"START FETCH \"j\" GET \"/find?q=\" AND code", "code", "START FETCH \"j\" GET \"/find?q=\" AND pin",
     "START FETCH", "pin"},
};

TEST(SecretExits, RefusedUnlessScopedThenAudited) {
  std::vector<Fixture> accepted(std::size(kExits));
  std::vector<const Fixture*> compiled;
  for (size_t i = 0; i < std::size(kExits); ++i) {
    const Exit& e = kExits[i];
    Fixture refused;
    secrets(refused);
    EXPECT_EQ(refused.run(e.refused), "") << e.refused;
    EXPECT_EQ(refused.bc.error, err(refusal(e.word, e.way))) << e.refused;

    Fixture& ok = accepted[i];
    secrets(ok);
    std::string c = ok.run(e.accepted);
    EXPECT_EQ(ok.bc.error, "") << e.accepted;
    const std::string saw = "  quib_auth_mark_saw(arena, quib_text(\"" + std::string(e.audited) + "\"));\n";
    // The audit follows what shows the value, once per secret shown.
    EXPECT_TRUE(c.size() >= saw.size() && c.compare(c.size() - saw.size(), saw.size(), saw) == 0)
        << e.accepted << "\n" << c;
    EXPECT_EQ(c.find(saw), c.size() - saw.size()) << e.accepted;
    compiled.push_back(&ok);
  }
  EXPECT_EQ(cSyntaxErrors(cUnitOf(compiled)), "");
}

// Words inside a literal are program text, not a secret's value, outside
// the BIND forms; the BIND message stays as it always was.
TEST(SecretExits, LiteralsAndTheBindMessage) {
  checkScenarios({
      {"a literal naming a secret", {"SAY \"enter your code\""}, "  quib_speak_text(quib_text(\"enter your code\"));\n"},
      {"bind keeps literal words", {"BIND \"a\" TO \"code\""}, "",
       "SECRET 'code' can only BIND when WATCH … FOR CURRENT USER scopes it — unauthorized access is a compile "
       "error"},
      {"nothing secret", {"SAY s"}, "  quib_speak_text(s);\n"},
  });
}

// A cell computed from a secret is SECRET itself: its ways out are checked,
// and the audit names the secret it stands for.
TEST(SecretExits, DerivedCellsFollowTheirSecrets) {
  checkScenarios({
      {"derived over an unscoped secret",
       {"THE masked IS code", "BIND \"a\" TO masked"},
       "  _quib_rx_id_masked = quib_rx_named(_quib_rx, quib_rx_derived(_quib_rx, _quib_rx_fn_masked, NULL), "
       "\"masked\");\n  quib_rx_mark_secret(_quib_rx, _quib_rx_id_masked);\n",
       refusal("masked", "BIND")},
      {"remembered from a secret", {"REMEMBER copy AS code", "SAY copy"},
       "  _quib_rx_id_copy = quib_rx_named(_quib_rx, quib_rx_cell_text(_quib_rx, quib_rx_read_text(_quib_rx, "
       "_quib_rx_id_code)), \"copy\");\n  quib_rx_mark_secret(_quib_rx, _quib_rx_id_copy);\n",
       refusal("copy", "SAY")},
      {"derived over a scoped secret shows and audits it",
       {"THE masked IS pin AND \"!\"", "SAY masked"},
       "  _quib_rx_id_masked = quib_rx_named(_quib_rx, quib_rx_derived(_quib_rx, _quib_rx_fn_masked, NULL), "
       "\"masked\");\n  quib_rx_mark_secret(_quib_rx, _quib_rx_id_masked);\n"
       "  quib_speak_number(quib_rx_read_num(_quib_rx, _quib_rx_id_masked));\n" +
           kSawPin,
       "", secrets},
      {"derived twice still names the first secret",
       {"THE a IS pin", "THE b IS a", "SAY b"},
       "  _quib_rx_id_a = quib_rx_named(_quib_rx, quib_rx_derived(_quib_rx, _quib_rx_fn_a, NULL), \"a\");\n"
       "  quib_rx_mark_secret(_quib_rx, _quib_rx_id_a);\n"
       "  _quib_rx_id_b = quib_rx_named(_quib_rx, quib_rx_derived(_quib_rx, _quib_rx_fn_b, NULL), \"b\");\n"
       "  quib_rx_mark_secret(_quib_rx, _quib_rx_id_b);\n"
       "  quib_speak_number(quib_rx_read_num(_quib_rx, _quib_rx_id_b));\n" +
           kSawPin,
       "", secrets},
      {"derived over a plain cell stays plain", {"THE shown IS label", "SAY shown"},
       "  _quib_rx_id_shown = quib_rx_named(_quib_rx, quib_rx_derived(_quib_rx, _quib_rx_fn_shown, NULL), "
       "\"shown\");\n  quib_speak_number(quib_rx_read_num(_quib_rx, _quib_rx_id_shown));\n"},
  });
}

// A secret copied into a plain variable (or added to a plain list) goes on
// in it: its ways out are checked like the secret's own, and audited as it.
TEST(SecretExits, ACopyInAVariableIsFollowed) {
  const struct {
    const char* name;
    std::vector<std::string> lines;
    std::string error;  // empty: accepted
    const char* audited;
  } cases[] = {
      {"copied, then said", {"MY NAME IS v SET TO \"the code: \" AND code", "SAY v"}, refusal("v", "SAY"), nullptr},
      {"set later, then shown", {"MY NAME IS v SET TO \"\"", "SET v TO code", "NAME THE PAGE v"},
       refusal("v", "NAME THE PAGE"), nullptr},
      {"a later plain value may not be the one left", {"MY NAME IS v SET TO code", "SET v TO \"ok\"", "SAY v"},
       refusal("v", "SAY"), nullptr},
      {"added to a list", {"ADD code TO xs", "SAY ITEM 0 OF xs"}, refusal("xs", "SAY"), nullptr},
      {"a copy of a copy", {"MY NAME IS v SET TO code", "MY NAME IS w SET TO v", "SAY w"}, refusal("w", "SAY"),
       nullptr},
      {"scoped and unscoped together", {"MY NAME IS v SET TO pin AND code", "SAY v"}, refusal("v", "SAY"), nullptr},
      {"copied from a scoped secret", {"MY NAME IS v SET TO \"pin: \" AND pin", "SAY v"}, "", "pin"},
      {"a plain copy stays plain", {"MY NAME IS v SET TO label", "SAY v"}, "", nullptr},
  };
  for (const auto& c : cases) {
    Fixture fx;
    secrets(fx);
    std::string code = fx.runAll(c.lines);
    EXPECT_EQ(fx.bc.error, c.error.empty() ? "" : err(c.error)) << c.name;
    const bool saw = code.find("quib_auth_mark_saw") != std::string::npos;
    EXPECT_EQ(saw, c.audited != nullptr) << c.name << "\n" << code;
    if (c.audited) {
      EXPECT_NE(code.find("quib_text(\"" + std::string(c.audited) + "\")"), std::string::npos) << code;
    }
  }
}

// A function whose body shows a parameter: a call that passes a secret to
// that parameter is a way out too, through the function.
TEST(SecretExits, APassedSecretFollowsTheParameterShown) {
  auto shownBody = [](Fixture& fx, const std::string& line) {
    // greet WITH who, compiled before its callers
    const std::vector<Param> params{{"who", Ty::text()}};
    fx.bc.enterCallable("greet", params, "");
    fx.run(line);
    fx.bc.vars.erase("who");
    fx.bc.callable.clear();
  };
  {
    Fixture fx;
    secrets(fx);
    shownBody(fx, "SAY \"hi \" AND who");
    fx.run("ASK greet WITH code");
    EXPECT_EQ(fx.bc.error, err(refusal("code", "SAY through greet")));
  }
  {
    Fixture fx;
    secrets(fx);
    shownBody(fx, "SAY \"hi \" AND who");
    const std::string c = fx.run("ASK greet WITH pin");
    EXPECT_EQ(fx.bc.error, "");
    EXPECT_NE(c.find("quib_auth_mark_saw(arena, quib_text(\"pin\")), greet(arena, "), std::string::npos) << c;
  }
  {
    Fixture fx;  // a body that never shows its parameter
    secrets(fx);
    shownBody(fx, "SAY \"hi\"");
    const std::string c = fx.run("ASK greet WITH code");
    EXPECT_EQ(fx.bc.error, "");
    EXPECT_EQ(c.find("quib_auth_mark_saw"), std::string::npos) << c;
  }
}

// Replies, streams and cookies: a call that sends a secret is refused, or
// audited when the call runs.
TEST(SecretExits, CallsThatSendASecret) {
  auto withReply = [](Fixture& fx) {
    secrets(fx);
    fx.bc.vars["req"] = Ty::named("__HttpReq");
    Fn reply;
    reply.name = "reply";
    reply.params = {{"req", Ty::named("__HttpReq")}, {"status", Ty{}}, {"type", Ty::text()}, {"body", Ty::text()}};
    reply.ret = Ty::flag();
    reply.retDeclared = true;
    reply.standard = true;
    fx.bc.functions["reply"] = reply;
    // Its body sends what it is given (as std/server's does).
    fx.bc.enterCallable("reply", reply.params, "");
    fx.bc.expr("__quib_http_reply(req, status, type, body)", kLine);
    fx.bc.callable.clear();
    fx.bc.vars.clear();
    fx.bc.vars["req"] = Ty::named("__HttpReq");
  };
  struct Call {
    const char* text;
    const char* error;  // "" when accepted
    const char* code;   // the accepted call's C
  };
  const Call calls[] = {
      {"ASK reply WITH req, 200, \"text/plain\", code", "go out through reply", ""},
      {"ASK reply WITH req, 200, \"text/plain\", pin", "",
       "(quib_auth_mark_saw(arena, quib_text(\"pin\")), reply(arena, req_, ((double)(200LL)), quib_text(\"text/plain\"), "
       "quib_rx_read_text(_quib_rx, _quib_rx_id_pin)))"},
      {"ASK reply WITH req, 200, \"text/plain\", \"code\"", "",
       "reply(arena, req_, ((double)(200LL)), quib_text(\"text/plain\"), quib_text(\"code\"))"},
      {"__quib_http_sse_data(req, code)", "go out through __quib_http_sse_data", ""},
      {"__quib_http_set_cookie(req, \"k\", code)", "go out through __quib_http_set_cookie", ""},
  };
  for (const Call& c : calls) {
    Fixture fx;
    withReply(fx);
    Expr e = fx.bc.expr(c.text, kLine);
    if (*c.error) {
      EXPECT_EQ(fx.bc.error, err(refusal("code", c.error))) << c.text;
    } else {
      EXPECT_EQ(fx.bc.error, "") << c.text;
      EXPECT_EQ(e.code, c.code) << c.text;
    }
  }
}

}  // namespace
}  // namespace stmttest
