// Build types, text conversion, SAY, the compiler state's type services and
// the records' value semantics.

#include <gtest/gtest.h>

#include <sstream>

#include "bc.h"

namespace quib::build {
namespace {

// Ty{} is a NUMBER. Names starting with two underscores here select runtime handle types, while
// other names pass through C identifier rules: my-shape becomes my_shape and an empty name becomes
// _. Lists and maps start as new arena objects, but named types and JSON start as null pointers.
// The unknown kind 42 is treated like nothing.
TEST(ModelTypes, NamesCTypesAndZeroValues) {
  struct Case {
    Ty ty;
    const char *name, *c, *zero;
  } cases[] = {
      {Ty{}, "NUMBER", "double", "0.0"},
      {Ty::integer(), "INTEGER", "int64_t", "0LL"},
      {Ty::flag(), "FLAG", "int", "0"},
      {Ty::text(), "TEXT", "QuibText", "quib_text(\"\")"},
      {Ty::json(), "JSON", "QuibJson *", "((QuibJson*)0)"},
      {Ty::list(), "LIST", "QuibList *", "quib_list_new(arena)"},
      {Ty::map(), "MAP", "QuibMap *", "quib_map_new(arena)"},
      {Ty::vod(), "nothing", "void", "0.0"},
      {Ty::named("__HttpServer"), "SERVER", "QuibHttpServer *", "((QuibHttpServer*)0)"},
      {Ty::named("__HttpReq"), "REQUEST", "QuibHttpRequest *", "((QuibHttpRequest*)0)"},
      {Ty::named("__Db"), "DATABASE", "QuibDb *", "((QuibDb*)0)"},
      {Ty::named("__Pg"), "PGCONN", "QuibPg *", "((QuibPg*)0)"},
      {Ty::named("my-shape"), "my-shape", "my_shape *", "((my_shape*)0)"},
      {Ty::named(""), "blueprint", "_ *", "((_*)0)"},
      {Ty{42, ""}, "nothing", "void", "0.0"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(tyName(c.ty), c.name);
    EXPECT_EQ(cTy(c.ty), c.c);
    EXPECT_EQ(defaultLocalInit(c.ty), c.zero);
  }
  // Named types are equal only if their names match too. NUMBER and INTEGER differ here even
  // though expectTy accepts one for the other.
  EXPECT_TRUE(sameTy(Ty::named("Point"), Ty::named("Point")));
  EXPECT_FALSE(sameTy(Ty::named("Point"), Ty::named("Circle")));
  EXPECT_FALSE(sameTy(Ty{}, Ty::integer()));
}

// The two columns differ on purpose. Coercing JSON, a list, a map or an object to text gives empty
// text, while speaking them prints the JSON, the length or a placeholder. A value of type nothing
// is still emitted as a statement, so its call runs.
TEST(ModelTypes, CoerceTextAndSpeak) {
  struct Case {
    Ty ty;
    const char *text;   // BC::coerceText of code "v"
    const char *spoken;  // speak of code "v"
  } cases[] = {
      {Ty::text(), "v", "  quib_speak_text(v);\n"},
      {Ty{}, "quib_number_to_text(arena, (v))", "  quib_speak_number(v);\n"},
      {Ty::integer(), "quib_integer_to_text(arena, (v))", "  quib_speak_integer(v);\n"},
      {Ty::flag(), "quib_text((v) ? \"true\" : \"false\")", "  quib_speak_flag(v);\n"},
      {Ty::json(), "quib_text(\"\")", "  quib_speak_text(quib_json_stringify(arena, v));\n"},
      {Ty::list(), "quib_text(\"\")", "  quib_speak_number(quib_list_len(v));\n"},
      {Ty::map(), "quib_text(\"\")", "  quib_speak_number(quib_map_len(v));\n"},
      {Ty::vod(), "quib_text(\"\")", "  v;\n"},
      {Ty::named("Dog"), "quib_text(\"\")", "  quib_speak_text(quib_text(\"<obj>\"));\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(tyName(c.ty));
    Expr t = BC::coerceText(Expr{"v", c.ty});
    EXPECT_EQ(t.code, c.text);
    EXPECT_EQ(t.ty.kind, Ty::TEXT);
    EXPECT_EQ(t.ty.name, "");
    std::ostringstream out;
    speak(Expr{"v", c.ty}, out);
    EXPECT_EQ(out.str(), c.spoken);
  }
}

TEST(ModelState, SetUpAndFirstError) {
  BC bc{quib::BuildOptions{}};
  EXPECT_EQ(bc.mainFile, "quib");
  EXPECT_EQ(bc.currentFile, "quib");
  EXPECT_EQ(bc.rxVar, "_quib_rx");
  EXPECT_EQ(bc.returnTy.kind, Ty::NOTHING);
  EXPECT_EQ(bc.whenCounter, 0);
  EXPECT_EQ(bc.rxWhenCounter, 0);
  quib::BuildOptions opts;
  opts.sourcePath = "app.quib";
  opts.browser = true;
  BC web(opts);
  EXPECT_EQ(web.mainFile, "app.quib");
  EXPECT_TRUE(web.browser);

  bc.fail(0, "first");
  bc.fail(9, "second");
  EXPECT_TRUE(bc.failed);
  EXPECT_EQ(bc.error, "Build error on line 0: first");
}

TEST(ModelState, ParseTy) {
  BC bc;
  bc.blueprints["Point"] = BP{"Point", "", {}, {}};
  // A blueprint sharing a built-in word shows the precedence: "Map" still parses as the built-in
  // MAP.
  bc.blueprints["Map"] = BP{"Map", "", {}, {}};
  struct Case {
    const char *word;
    int32_t kind;
    const char *name;
  } cases[] = {
      {"number", Ty::NUMBER, ""},    {"Num", Ty::NUMBER, ""},          {"int", Ty::INTEGER, ""},
      {"Integer", Ty::INTEGER, ""},  {"bool", Ty::FLAG, ""},           {"string", Ty::TEXT, ""},
      {"Text", Ty::TEXT, ""},        {"json", Ty::JSON, ""},           {"list", Ty::LIST, ""},
      {"Map", Ty::MAP, ""},          {"postgres", Ty::NAMED, "__Pg"},  {"HttpReq", Ty::NAMED, "__HttpReq"},
      {"db", Ty::NAMED, "__Db"},     {"server", Ty::NAMED, "__HttpServer"},
      {" TEXT", Ty::NOTHING, ""},    {"Point", Ty::NAMED, "Point"},    {"POINT", Ty::NOTHING, ""},
      {"", Ty::NOTHING, ""},
  };
  // Built-in words match in any case, blueprint names only exactly, so "POINT" gives NOTHING
  // although Point exists. The word is not trimmed either: " TEXT" with its leading blank is
  // unknown.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.word);
    Ty t = bc.parseTy(c.word);
    EXPECT_EQ(t.kind, c.kind);
    EXPECT_EQ(t.name, c.name);
  }
}

// A parameter without a type is a NUMBER. Blanks around the text are dropped and "as" works in any
// case. In "x AS" no type follows, so the whole text stays the name, whereas an unknown type such
// as Pointy keeps the name p and yields NOTHING.
TEST(ModelState, ParseParam) {
  BC bc;
  Param p = bc.parseParam("count");
  EXPECT_EQ(p.name, "count");
  EXPECT_EQ(p.ty.kind, Ty::NUMBER);
  p = bc.parseParam(" total as integer ");
  EXPECT_EQ(p.name, "total");
  EXPECT_EQ(p.ty.kind, Ty::INTEGER);
  p = bc.parseParam("x AS");
  EXPECT_EQ(p.name, "x AS");
  EXPECT_EQ(p.ty.kind, Ty::NUMBER);
  p = bc.parseParam("p AS Pointy");
  EXPECT_EQ(p.name, "p");
  EXPECT_EQ(p.ty.kind, Ty::NOTHING);
}

// NUMBER and INTEGER are accepted for each other, and wanting nothing accepts TEXT. The reverse
// fails with its own message. FLAG does not pass as INTEGER, although both are integer types in C.
TEST(ModelState, ExpectTyAndCoerceTo) {
  struct Check {
    Ty actual, wanted;
    const char *error;
  } checks[] = {
      {Ty::integer(), Ty{}, ""},
      {Ty{}, Ty::integer(), ""},
      {Ty::text(), Ty::vod(), ""},
      // A call that gives nothing back has no value to hand on.
      {Ty::vod(), Ty::text(), "Build error on line 4: ctx wants TEXT but got nothing — that call gives nothing back"},
      {Ty::named("Point"), Ty::named("Point"), ""},
      {Ty::text(), Ty{}, "Build error on line 4: ctx wants NUMBER but got TEXT"},
      {Ty::named("Circle"), Ty::named("Point"), "Build error on line 4: ctx wants Point but got Circle"},
      {Ty::flag(), Ty::integer(), "Build error on line 4: ctx wants INTEGER but got FLAG"},
  };
  for (const Check &c : checks) {
    // A new state for each check, because an earlier error would stick and hide the result of the
    // next one.
    BC bc;
    bc.expectTy(4, c.actual, c.wanted, "ctx");
    EXPECT_EQ(bc.error, c.error) << tyName(c.actual) << " for " << tyName(c.wanted);
  }

  // One state serves all the calls below, so their order matters: the successful conversions must
  // come before the mismatch that sets the error.
  BC bc;
  Expr e = bc.coerceTo(1, Expr{"n", Ty::integer()}, Ty{}, "c");
  EXPECT_EQ(e.code, "((double)(n))");
  EXPECT_EQ(e.ty.kind, Ty::NUMBER);
  e = bc.coerceTo(1, Expr{"x", Ty{}}, Ty::integer(), "c");
  EXPECT_EQ(e.code, "quib_number_to_integer(x)");
  EXPECT_EQ(e.ty.kind, Ty::INTEGER);
  e = bc.coerceTo(1, Expr{"s", Ty::text()}, Ty::vod(), "c");
  EXPECT_EQ(e.ty.kind, Ty::TEXT);  // wanted nothing: the own type stays
  EXPECT_FALSE(bc.failed);
  // A mismatch records the error but hands the expression back with its code and type unchanged.
  e = bc.coerceTo(1, Expr{"s", Ty::text()}, Ty{}, "c");
  EXPECT_EQ(e.code, "s");
  EXPECT_EQ(e.ty.kind, Ty::TEXT);
  EXPECT_EQ(bc.error, "Build error on line 1: c wants NUMBER but got TEXT");
  // After any error nothing is converted any more.
  e = bc.coerceTo(2, Expr{"n", Ty::integer()}, Ty{}, "c");
  EXPECT_EQ(e.code, "n");
  EXPECT_EQ(e.ty.kind, Ty::INTEGER);
}

TEST(ModelState, PushTopAndDeepCopy) {
  BC bc;
  bc.currentFile = "lib.quib";
  pushTop(bc, 12, "SAY 1");
  // Stops the test here if the list is empty, since the following lines index its first element.
  ASSERT_EQ(bc.topLevel.size(), 1u);
  EXPECT_EQ(bc.topLevel[0].line, 12u);
  EXPECT_EQ(bc.topLevel[0].file, "lib.quib");
  EXPECT_EQ(bc.topLevel[0].text, "SAY 1");

  bc.vars["x"] = Ty{};
  bc.rxCells.insert("c");
  BC::RxQueryDef q;
  EXPECT_TRUE(q.cell.empty() && q.sql.empty() && !q.liveView && !q.forCurrentUser);
  q.cell = "c";
  bc.queries.push_back(q);
  // The copy must own its maps, sets and query list, so that work on it can be thrown away. Each
  // container is changed below, one by adding and one by editing an element in place, and the
  // error state is checked as well.
  BC scratch = bc;
  scratch.vars["y"] = Ty::text();
  scratch.rxCells.insert("d");
  scratch.queries[0].cell = "changed";
  scratch.fail(1, "scratch only");
  EXPECT_EQ(bc.vars.size(), 1u);
  EXPECT_EQ(bc.rxCells.size(), 1u);
  EXPECT_EQ(bc.queries[0].cell, "c");
  EXPECT_FALSE(bc.failed);
}

// Checks the values a caller gets without setting anything. Both import switches start off, so
// code that wants imports expanded has to turn them on, and ok starts false, so a result that
// nothing has filled in does not read as a success.
TEST(ModelRecords, PublicRecordsStartEmpty) {
  quib::BuildResult r;
  EXPECT_FALSE(r.ok);
  EXPECT_TRUE(r.cText.empty() && r.error.empty() && r.whens.empty() && r.fonts.empty());
  EXPECT_FALSE(r.unsupportedStatement || r.pageUsed);
  quib::BrowserFont f;
  EXPECT_EQ(f.family, "QuibFont");
  EXPECT_FALSE(f.packLocally);
  quib::BuildOptions o;
  EXPECT_FALSE(o.wasm || o.browser || o.allowStdImports || o.allowCImports);
  EXPECT_EQ(o.syntaxMode, quib2::ByFileName);
}

}  // namespace
}  // namespace quib::build
