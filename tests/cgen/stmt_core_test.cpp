// Core statements: output, calls, returns, MY NAME IS, SET, ADD and PUT.
#include "stmt_fixture.h"

namespace stmttest {
namespace {

// The body a statement is compiled in.
enum class Body { Main, DogMethod, AnimalMethod, NumberFn, TextFn, VoidFn, DogBorn };

void enter(Fixture& fx, Body body) {
  BC& bc = fx.bc;
  switch (body) {
    case Body::Main: break;
    case Body::DogMethod: bc.currentBlueprint = "Dog", bc.voidBody = true; break;
    case Body::AnimalMethod: bc.currentBlueprint = "Animal", bc.voidBody = true; break;
    case Body::NumberFn: bc.inFunction = true, bc.returnTy = Ty{}; break;
    case Body::TextFn: bc.inFunction = true, bc.returnTy = Ty::text(); break;
    case Body::VoidFn: bc.inFunction = true, bc.returnTy = Ty::vod(); break;
    case Body::DogBorn: bc.currentBlueprint = "Dog"; break;
  }
}

// An object written through a variable: checked to exist (made with NEW).
#define NEED(v, bp) "((" bp " *)quib_need_object(" v ", 7, \"" v " has no value yet — make it with NEW " bp "\"))"

struct Case {
  const char* line;
  const char* c;              // the statement's C, without its bracket
  const char* error = "";     // the first error, without its line prefix
  Body body = Body::Main;
  const char* hoisted = "";   // BC::hoisted afterwards
};

// Each case on a fresh fixture; the C of every case without an error must
// compile.
void check(const std::vector<Case>& cases) {
  std::vector<Fixture> fixtures(cases.size());
  std::vector<const Fixture*> compiled;
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& k = cases[i];
    Fixture& fx = fixtures[i];
    enter(fx, k.body);
    EXPECT_EQ(fx.run(k.line), k.c) << k.line;
    EXPECT_EQ(fx.bc.error, k.error[0] ? err(k.error) : "") << k.line;
    EXPECT_EQ(fx.bc.hoisted, k.hoisted) << k.line;
    if (!k.error[0]) compiled.push_back(&fx);
  }
  EXPECT_EQ(cSyntaxErrors(cUnitOf(compiled)), "");
}

TEST(StmtCore, OutputAndCalls) {
  check({
      {"SAY s", "  quib_speak_text(s);\n"},
      {"SPEAK n", "  quib_speak_number(n);\n"},
      {"YELL x", "  quib_speak_integer(x);\n"},
      {"SHOUT ok", "  quib_speak_flag(ok);\n"},
      {"SAY \"hi\"", "  quib_speak_text(quib_text(\"hi\"));\n"},
      {"SAY j", "  quib_speak_text(quib_json_stringify(arena, j));\n"},
      {"SAY xs", "  quib_speak_number(quib_list_len(xs));\n"},
      {"SAY m", "  quib_speak_number(quib_map_len(m));\n"},
      {"SAY p", "  quib_speak_text(quib_text(\"<obj>\"));\n"},
      {"ASK greet WITH s", "  greet(arena, s);\n"},
      // A call without a value joins as the empty text, and still runs.
      {"SAY (ASK greet WITH s) AND s",
       "  quib_speak_text(quib_text_concat(arena,(((void)(greet(arena, s)), quib_text(\"\"))),(s)));\n"},
  });
}

TEST(StmtCore, CallParent) {
  check({
      {"CALL PARENT speak WITH x", "  Animal_speak(arena, (Animal*)self, ((double)(x)));\n", "", Body::DogMethod},
      {"CALL SUPER rename WITH s, 2", "  Animal_rename_(arena, (Animal*)self, s, 2LL);\n", "", Body::DogMethod},
      {"CALL SUPER speak", "", "'CALL PARENT speak' expects 1 argument but got 0", Body::DogMethod},
      {"CALL PARENT speak WITH s", "", "'CALL PARENT speak' argument 'times' wants NUMBER but got TEXT",
       Body::DogMethod},
      {"CALL PARENT born", "", "Parent has no method 'born'", Body::DogMethod},
      {"CALL PARENT fly", "", "Parent has no method 'fly'", Body::DogMethod},
      {"CALL PARENT speak", "", "CALL PARENT needs a parent — this blueprint doesn't FOLLOWS anyone",
       Body::AnimalMethod},
  });
}

TEST(StmtCore, Returns) {
  check({
      {"GIVE BACK x", "  return x;\n"},
      {"SEND BACK x", "  return ((double)(x));\n", "", Body::NumberFn},
      {"HAND BACK s", "  return s;\n", "", Body::TextFn},
      {"GIVE BACK s", "  return s;\n", "GIVE BACK wants NUMBER but got TEXT", Body::NumberFn},
      {"GIVE BACK", "  return 0;\n"},
      {"GIVE BACK", "  return 0;\n", "", Body::NumberFn},
      {"GIVE BACK", "  return 0;\n", "GIVE BACK with no value — this function should GIVE BACK TEXT", Body::TextFn},
      // Void C functions: a bare return, and a value is evaluated then dropped.
      {"GIVE BACK", "  return;\n", "", Body::VoidFn},
      {"GIVE BACK", "  return;\n", "", Body::DogMethod},
      {"GIVE BACK x", "  (void)(x);\n  return;\n", "", Body::DogMethod},
      {"GIVE BACK s", "  (void)(s);\n  return;\n", "", Body::VoidFn},
      // main gives back an exit status; a constructor gives back its object.
      {"GIVE BACK s", "", "GIVE BACK of TEXT outside a FUNCTION — the program can only give back a number (its exit status)"},
      {"GIVE BACK x", "", "GIVE BACK with a value inside WHEN BORN — the new object is given back by itself", Body::DogBorn},
      {"GIVE BACK", "  return self;\n", "", Body::DogBorn},
  });
}

TEST(StmtCore, MyNameIs) {
  check({
      {"MY NAME IS t", "  t = quib_text(\"\");\n", "", Body::Main, "  QuibText t = quib_text(\"\");\n"},
      {"MY NAME IS r SET TO ASK SELF TO speak WITH 1", "",
       "MY NAME IS r needs a value — 'ASK SELF TO speak WITH 1' gives nothing back", Body::DogMethod},
      {"MY NAME IS a AS NUMBER", "  a = 0.0;\n", "", Body::Main, "  double a = 0.0;\n"},
      {"MY NAME IS c AS PGCONN", "  c = ((QuibPg*)0);\n", "", Body::Main, "  QuibPg * c = ((QuibPg*)0);\n"},
      {"MY NAME IS l AS list", "  l = quib_list_new(arena);\n", "", Body::Main,
       "  QuibList * l = quib_list_new(arena);\n"},
      {"MY NAME IS d AS Dog", "  d = ((Dog*)0);\n", "", Body::Main, "  Dog * d = ((Dog*)0);\n"},
      {"MY NAME IS y SET TO 1", "  y = 1LL;\n", "", Body::Main, "  int64_t y = 0LL;\n"},
      {"MY NAME IS z AS NUMBER SET TO x", "  z = ((double)(x));\n", "", Body::Main, "  double z = 0.0;\n"},
      {"my name is g set to s", "  g = s;\n", "", Body::Main, "  QuibText g = quib_text(\"\");\n"},
      // A known name is assigned, converted to its type.
      {"MY NAME IS x SET TO 2", "  x = 2LL;\n"},
      {"MY NAME IS n SET TO x", "  n = ((double)(x));\n"},
      {"MY NAME IS x SET TO s", "  x = s;\n", "MY NAME IS x wants INTEGER but got TEXT"},
      {"MY NAME IS w AS NUMBER SET TO s", "  w = s;\n", "MY NAME IS w AS NUMBER wants NUMBER but got TEXT",
       Body::Main, "  QuibText w = quib_text(\"\");\n"},
      {"MY NAME IS q AS FOO", "",
       "Unknown type 'FOO' — use NUMBER, INTEGER, TEXT, FLAG, JSON, LIST, MAP, SERVER, REQUEST, DATABASE, or a "
       "blueprint name"},
      {"MY NAME IS q AS FOO SET TO 1", "",
       "Unknown type 'FOO' — use NUMBER, INTEGER, TEXT, FLAG, JSON, LIST, MAP, SERVER, REQUEST, DATABASE, or a "
       "blueprint name"},
  });
}

// At depth 0 the declaration is hoisted with its zero value and the value is
// assigned in place, so initialisers run in source order.
TEST(StmtCore, MyNameIsRunsInSourceOrder) {
  Fixture fx;
  std::string c = fx.runAll({"SET n TO 5", "MY NAME IS before SET TO n", "IF ok", "MY NAME IS inner SET TO 1.5",
                             "END IF", "SAY before"});
  EXPECT_EQ(fx.bc.hoisted, "  double before = 0.0;\n  double inner = 0.0;\n");
  EXPECT_EQ(c,
            "  n = ((double)(5LL));\n"
            "  before = n;\n"
            "  if (ok) {\n"
            "  inner = 1.5;\n"
            "  }\n"
            "  quib_speak_number(before);\n");
  EXPECT_EQ(fx.bc.vars.count("before"), 1u);
  EXPECT_EQ(fx.bc.vars.count("inner"), 1u);  // names outlive their block
  EXPECT_C_COMPILES(fx);
}

TEST(StmtCore, Set) {
  check({
      {"SET x TO 3", "  x = 3LL;\n"},
      {"SET n TO x", "  n = ((double)(x));\n"},
      {"SET y TO 3", "  int64_t y = 3LL;\n"},
      // A reactive cell's name never declares a local: reads would reach the cell.
      {"SET score TO 1.5", "", "SET score: 'score' is a reactive cell — change it with CHANGE score TO …"},
      {"MY NAME IS score SET TO 1", "", "MY NAME IS score: 'score' is a reactive cell — change it with CHANGE score TO …",
       Body::VoidFn},
      {"SET a.b TO 1", "  int64_t a_b = 1LL;\n"},
      {"SET x", "", "Expected SET x TO v — tell me what to change and what to put there"},
      {"SET x TO s", "  x = s;\n", "SET x wants INTEGER but got TEXT"},
      {"SET SELF.tricks TO 2", "  self->tricks = 2LL;\n", "", Body::DogMethod},
      {"SET self.name TO s", "  self->name = s;\n", "", Body::DogMethod},
      {"SET SELF.tricks TO s", "  self->tricks = s;\n", "SET SELF.tricks wants NUMBER but got TEXT", Body::DogMethod},
      {"SET SELF.hidden TO 1", "  self->_priv_hidden = 1LL;\n", "", Body::AnimalMethod},
      {"SET SELF.hidden TO 1", "",
       "Field 'hidden' is PRIVATE/SECRET on Animal — only that blueprint's methods may touch it", Body::DogMethod},
      {"SET SELF.wings TO 1", "", "Unknown field 'wings' on Dog — declare it with HAS", Body::DogMethod},
      {"SET p.name TO s", "  " NEED("p", "Person") "->name = s;\n"},
      {"SET p.name TO 1", "  " NEED("p", "Person") "->name = 1LL;\n", "SET p.name wants TEXT but got INTEGER"},
      {"SET p.age TO 1", "", "No field 'age' on Person"},
      // A call that gives nothing back has no value to store or pass.
      {"SET y TO ASK SELF TO speak WITH 1", "", "SET y needs a value — 'ASK SELF TO speak WITH 1' gives nothing back",
       Body::DogMethod},
      {"SET x TO ASK greet WITH s", "", "SET x needs a value — 'ASK greet WITH s' gives nothing back"},
      {"SET p.name TO ASK greet WITH s", "", "SET p.name needs a value — 'ASK greet WITH s' gives nothing back"},
      {"CHANGE label TO ASK greet WITH s", "  quib_rx_write_text(_quib_rx, _quib_rx_id_label, greet(arena, s));\n",
       "CHANGE label wants TEXT but got nothing — that call gives nothing back"},
      {"ASK greet WITH (ASK greet WITH s)", "  0;\n",
       "'greet' argument 'who' wants TEXT but got nothing — that call gives nothing back"},
  });
}

// A statement that declares a name declares a word a phrase can read back,
// never a variable or cell with blanks or brackets in its name ("SET age OF
// p TO 5" once declared a variable "age OF p" and left the field alone).
TEST(StmtCore, DeclaredNamesAreNames) {
  const char* notAName = "' is not a name — a name is one word (letters, digits, _)";
  struct Refused {
    const char* line;
    const char* form;
    const char* name;
    const char* hint;
  };
  const Refused refused[] = {
      {"SET age OF p TO 5", "SET", "age OF p", "; to change the field, write SET p.age TO …"},
      {"SET THE age TO 5", "SET", "THE age", ""},
      {"SET f(x) TO 5", "SET", "f(x)", ""},
      {"SET 5 TO 3", "SET", "5", ""},
      {"MY NAME IS age OF p SET TO 5", "MY NAME IS", "age OF p", ""},
      {"MY NAME IS full name", "MY NAME IS", "full name", ""},
      {"MY NAME IS \"q\" AS TEXT", "MY NAME IS", "\"q\"", ""},
      {"REMEMBER age OF p AS 5", "REMEMBER", "age OF p", ""},
      {"SECRET REMEMBER two words AS TEXT", "SECRET REMEMBER", "two words", ""},
      {"FOR EACH one item IN xs", "FOR EACH", "one item", ""},
  };
  for (const Refused& r : refused) {
    Fixture fx;
    fx.run(r.line);
    EXPECT_EQ(fx.bc.error, err(std::string(r.form) + " " + r.name + ": '" + r.name + notAName + r.hint)) << r.line;
    EXPECT_EQ(fx.bc.vars.count(r.name), 0u) << r.line;
  }
  Fixture fx;
  fx.runAll({"ATTEMPT", "OTHERWISE WITH the problem"});
  EXPECT_EQ(fx.bc.error, err(std::string("OTHERWISE WITH the problem: 'the problem") + notAName));
  // Names of one word stay names: a hyphen, an apostrophe, letters beyond
  // ASCII, and a dotted name whose first part is no object.
  check({
      {"SET a-b TO 1", "  int64_t a_b = 1LL;\n"},
      {"SET n' TO 1", "  int64_t n_ = 1LL;\n"},
      {"SET caf\xc3\xa9 TO 1", "  int64_t caf__ = 1LL;\n"},
      {"SET a.b TO 1", "  int64_t a_b = 1LL;\n"},
      {"MY NAME IS _x SET TO 1", "  _x = 1LL;\n", "", Body::Main, "  int64_t _x = 0LL;\n"},
  });
}

TEST(StmtCore, ListAndMapUpdates) {
  check({
      {"SET ITEM 2 OF xs TO s", "  quib_list_set(xs, 2LL, s);\n"},
      {"SET ITEM n OF the xs TO x", "  quib_list_set(xs, n, quib_integer_to_text(arena, (x)));\n"},
      {"SET ITEM 0 OF items TO \"a\"", "  quib_rx_list_set(_quib_rx, _quib_rx_id_items, 0LL, quib_text(\"a\"));\n"},
      {"SET ITEM s OF xs TO s", "  quib_list_set(xs, s, s);\n", "SET ITEM … OF wants NUMBER but got TEXT"},
      {"SET ITEM 1 OF m TO s", "", "SET ITEM … OF needs a LIST — not 'm'"},
      {"SET ITEM AT 1 OF xs TO s", "", "SET ITEM … OF takes the index right after ITEM — write SET ITEM 1 OF xs TO …"},
      {"ADD s TO xs", "  quib_list_add(arena, xs, s);\n"},
      // An INTEGER's digits go into the list without a text in the arena first.
      {"ADD x TO xs", "  quib_list_add_integer(xs, x);\n"},
      // A NUMBER is kept as text that reads back as the same double.
      {"ADD n TO xs", "  quib_list_add_number(xs, n);\n"},
      {"ADD n TO THE items", "  quib_rx_list_add(_quib_rx, _quib_rx_id_items, quib_number_to_item(arena, (n)));\n"},
      {"SET ITEM 0 OF xs TO n", "  quib_list_set(xs, 0LL, quib_number_to_item(arena, (n)));\n"},
      {"PUT s TO n IN m", "  quib_map_put(arena, m, s, quib_number_to_item(arena, (n)));\n"},
      // A key made from a number is its ten-digit text.
      {"PUT n TO s IN m", "  quib_map_put(arena, m, quib_number_to_text(arena, (n)), s);\n"},
      {"ADD 5 TO THE items", "  quib_rx_list_add(_quib_rx, _quib_rx_id_items, quib_integer_to_text(arena, (5LL)));\n"},
      {"ADD ok TO xs", "  quib_list_add(arena, xs, quib_text((ok) ? \"true\" : \"false\"));\n"},
      {"ADD s TO m", "", "ADD … TO needs a LIST — declare MY NAME IS m AS LIST (or REMEMBER m AS LIST)"},
      {"PUT s TO \"v\" IN m", "  quib_map_put(arena, m, s, quib_text(\"v\"));\n"},
      {"PUT s TO n IN tags",
       "  quib_rx_map_put(_quib_rx, _quib_rx_id_tags, s, quib_number_to_item(arena, (n)));\n"},
      {"PUT s TO s IN xs", "", "PUT … IN needs a MAP — declare MY NAME IS xs AS MAP (or REMEMBER xs AS MAP)"},
      {"REMOVE ITEM 1 FROM xs", "  quib_list_remove(xs, 1LL);\n"},
      {"REMOVE ITEM n FROM the items", "  quib_rx_list_remove(_quib_rx, _quib_rx_id_items, n);\n"},
      // The list follows the last FROM: an index phrase may hold one.
      {"REMOVE ITEM GET s FROM m FROM xs", "  quib_list_remove(xs, quib_map_get(m, s));\n",
       "REMOVE ITEM … FROM wants NUMBER but got TEXT"},
      {"REMOVE ITEM s FROM xs", "  quib_list_remove(xs, s);\n", "REMOVE ITEM … FROM wants NUMBER but got TEXT"},
      {"REMOVE ITEM 0 FROM m", "", "REMOVE ITEM … FROM needs a LIST — not 'm'"},
      {"REMOVE ITEM 0 FROM tags", "", "REMOVE ITEM … FROM needs a LIST — not 'tags'"},
      {"REMOVE ITEM 0", "", "REMOVE ITEM needs: REMOVE ITEM i FROM list"},
  });
  // Only the reactive forms mark the program as using the graph.
  Fixture plain, reactive;
  plain.runAll({"ADD s TO xs", "PUT s TO s IN m", "SET ITEM 0 OF xs TO s", "REMOVE ITEM 0 FROM xs"});
  EXPECT_FALSE(plain.bc.usesRx);
  for (const char* line :
       {"ADD s TO items", "PUT s TO s IN tags", "SET ITEM 0 OF items TO s", "REMOVE ITEM 0 FROM items"}) {
    Fixture fx;
    fx.run(line);
    EXPECT_TRUE(fx.bc.usesRx) << line;
  }
}

}  // namespace
}  // namespace stmttest
