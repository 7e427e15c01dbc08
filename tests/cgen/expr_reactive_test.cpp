// Reactive cell naming and the compile-time secret-access rules.

#include <gtest/gtest.h>

#include <sstream>

#include "bc.h"

namespace quib::build {
namespace {

TEST(ExprReactive, ScopedAndResolvedNames) {
  // With no enclosing scope the name gets no prefix; surrounding blanks and a leading THE are
  // dropped.
  EXPECT_EQ(rxScopedCellName({}, "  THE score "), "score");
  // Only the innermost scope becomes the prefix, so Outer leaves no trace in the result.
  EXPECT_EQ(rxScopedCellName({"Outer", "Inner"}, "score"), "Inner.score");

  const CellSet both{"hp", "Player.hp"}, scoped{"Player.hp"};
  // Inside the entity its own cell wins over a program-level one.
  EXPECT_EQ(resolveRxCellName(both, {"Player"}, "hp"), "Player.hp");
  // There is no Other.hp in the set, so the lookup falls back to the program-level cell.
  EXPECT_EQ(resolveRxCellName(both, {"Other"}, "hp"), "hp");
  EXPECT_EQ(resolveRxCellName(both, {}, "hp"), "hp");
  EXPECT_EQ(resolveRxCellName(scoped, {"Player"}, "THE hp"), "Player.hp");
  // Nothing matches here and the bare name comes back, so a returned name does not prove that the
  // cell exists.
  EXPECT_EQ(resolveRxCellName(scoped, {}, "hp"), "hp");
  EXPECT_EQ(resolveRxCellName(scoped, {"Other"}, "Player.hp"), "Player.hp");
  EXPECT_EQ(resolveRxCellName(scoped, {"Player", "Inner"}, "hp"), "hp");  // outer scopes not searched

  std::ostringstream out;
  emitRxNamedAssign(out, "_quib_rx_id_a", "quib_rx_cell(_quib_rx, 0.0)", "say \"hi\"");
  // The label ends up inside a C string literal, so its quotes must arrive escaped.
  EXPECT_EQ(out.str(), "  _quib_rx_id_a = quib_rx_named(_quib_rx, quib_rx_cell(_quib_rx, 0.0), \"say \\\"hi\\\"\");\n");
}

TEST(ExprReactive, StripSecretTy) {
  bool secret = false;
  EXPECT_EQ(BC::stripSecretTy(" secret number ", &secret), "number");
  EXPECT_TRUE(secret);
  secret = false;
  // SECRET with no type after it stands for TEXT, and the keyword matches in either case.
  EXPECT_EQ(BC::stripSecretTy("Secret", &secret), "TEXT");
  EXPECT_TRUE(secret);
  // The keyword has to be a whole word, so a longer name that starts with it passes through
  // unchanged.
  EXPECT_EQ(BC::stripSecretTy("SECRETIVE", &secret), "SECRETIVE");
  EXPECT_TRUE(secret);  // left as it was
  secret = false;
  EXPECT_EQ(BC::stripSecretTy("NUMBER", &secret), "NUMBER");
  EXPECT_FALSE(secret);
}

TEST(ExprReactive, SecretTouchNames) {
  using V = std::vector<std::string>;
  EXPECT_EQ(BC::secretTouchNames("THE balance AND owner.pin"), (V{"balance", "owner.pin"}));
  // The apostrophe ends a word, which leaves the possessive s as a name of its own.
  EXPECT_EQ(BC::secretTouchNames("the user's PIN"), (V{"s", "PIN"}));
  EXPECT_EQ(BC::secretTouchNames("a.b + c_d"), (V{"a.b", "c_d"}));
  // Quotes do not shield their content: a word inside a literal and a plain number both come out
  // as names.
  EXPECT_EQ(BC::secretTouchNames("\"pin\" OR 42"), (V{"pin", "42"}));
  EXPECT_EQ(BC::secretTouchNames(""), V{});
}

TEST(ExprReactive, LintSecretBind) {
  BC bc;
  bc.rxCells = {"balance", "pin", "Vault.code"};
  bc.secretCells = {{"pin", true}, {"Vault.code", true}};
  Field f;
  f.name = "ssn";
  f.isSecret = true;
  f.owner = "Person";
  bc.blueprints["Person"] = BP{"Person", "", {f}, {}};

  const std::string msg = "' can only BIND when WATCH … FOR CURRENT USER scopes it — unauthorized access is a compile error";
  struct Case {
    const char *text;
    const char *offender;  // "" when the bind passes
  } cases[] = {
      {"THE balance ADD 1", ""},
      {"pin AND balance", "pin"},
      {"owner.ssn", "owner.ssn"},
      {"ssn", "ssn"},
      {"\"no secrets\"", ""},
  };
  for (const Case &c : cases) {
    // Each case works on its own copy, so an error recorded for one phrase cannot show up in the
    // next.
    BC b = bc;
    b.lintSecretBind(3, c.text);
    EXPECT_EQ(b.error, *c.offender ? "Build error on line 3: SECRET '" + std::string(c.offender) + msg : "")
        << c.text;
  }
  BC scopedIn = bc;
  // Inside Vault the bare name reaches the secret cell Vault.code, yet the message quotes the name
  // as the phrase wrote it.
  scopedIn.scopeStack = {"Vault"};
  scopedIn.lintSecretBind(3, "code");
  EXPECT_EQ(scopedIn.error, "Build error on line 3: SECRET 'code" + msg);

  BC allowed = bc;
  // The field is released under its bare name, ssn, although the phrase reaches it as owner.ssn.
  allowed.userScopedCells = {{"pin", true}, {"ssn", true}};
  allowed.lintSecretBind(3, "pin AND owner.ssn");
  EXPECT_FALSE(allowed.failed);
}

}  // namespace
}  // namespace quib::build
