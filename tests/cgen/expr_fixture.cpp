// Fixture state and phrase tables of the expression tests.

#include "expr_fixture.h"

namespace quib::build::testing {

namespace {

// The type is taken by value, so fixtureBC can pass the same const num or text to many calls: the
// move empties only this call's own copy.
Param P(const char *name, Ty ty) { return Param{name, std::move(ty)}; }

// The owner has to be the name of the blueprint the field is added to, because access to a private
// field depends on it: word is owned by Base, so SELF.word gives self->_priv_word under Ctx::Base
// and the PRIVATE/SECRET error under Ctx::Counter. The two flags are separate, so a field that is
// secret but not private passes false, true.
Field F(const char *name, Ty ty, const char *owner, bool priv = false, bool secret = false) {
  Field f;
  f.name = name;
  f.ty = std::move(ty);
  f.owner = owner;
  f.isPrivate = priv;
  f.isSecret = secret;
  return f;
}

// isBorn is not worked out from the name: the constructors in fixtureBC pass the name "born" and
// true as well. No return type is set here, and the tables expect a call such as ASK c TO bump
// WITH 2 to have the type nothing.
Method M(const char *name, std::vector<Param> params, bool born = false) {
  Method m;
  m.name = name;
  m.params = std::move(params);
  m.isBorn = born;
  return m;
}

// A function goes into two places, functions for look-up by name and functionOrder for the order
// of declaration, and both have to be filled together. A name added twice would replace its entry
// in functions but stand twice in functionOrder.
void addFn(BC &bc, const char *name, std::vector<Param> params, Ty ret, bool foreign = false) {
  Fn f;
  f.name = name;
  f.params = std::move(params);
  f.ret = std::move(ret);
  f.retDeclared = true;
  // This is what drops the arena argument from a call: cfun, added with true, is expected as
  // cfun(x), while sq is expected as sq(arena, …).
  f.foreign = foreign;
  bc.functions[name] = f;
  bc.functionOrder.push_back(name);
}

// The parent is only a name here and is not looked up, so a blueprint can name one that is added
// later; LoopA and LoopB need that to form their cycle. An empty string means no parent.
void addBP(BC &bc, const char *name, const char *parent, std::vector<Field> fields,
           std::vector<Method> methods) {
  // The values are given by position, so a change in the order of BP's members has to be followed
  // here. Swapping name and parent would still compile, since both come in as text.
  BP bp{name, parent, std::move(fields), std::move(methods)};
  bc.blueprints[name] = bp;
  bc.blueprintOrder.push_back(name);
}

// The type is a pointer so that null can mean "no entry in cellTypes". Such a cell is still put in
// rxCells and cellOrder, and it reads as NUMBER, as score does through quib_rx_read_num. The type
// is copied, so the pointer only has to be good for the length of the call.
void addCell(BC &bc, const char *name, const Ty *ty) {
  bc.rxCells.insert(name);
  if (ty) bc.cellTypes[name] = *ty;
  bc.cellOrder.push_back(name);
}

}  // namespace

// Makes a new BC on each call, with the same program state for every context and a few changes at
// the end for the one asked for. Tests may edit or fail the one they get, and they take a fresh
// one afterwards, because a recorded error changes later answers: a call then gives only its
// placeholder 0. The expected C text in the tables is written against these names and types, so
// renaming or retyping one here means going through the rows that use it.
BC fixtureBC(Ctx ctx) {
  BC bc(quib::BuildOptions{});
  // A default Ty is NUMBER, which is why num needs no maker function as the other three do.
  const Ty num{}, integer = Ty::integer(), text = Ty::text(), flag = Ty::flag();
  // Names left out matter too: zz, yy, nope and hello must be neither variables nor cells, or the
  // rows that expect an unknown name would find a value. The name while is here because it is a C
  // keyword and has to come out as while_. Ty::named serves both for blueprints such as Dog and
  // for the runtime's own types, which messages show under another word: srv.port fails with "No
  // field 'port' on SERVER".
  const std::pair<const char *, Ty> vars[] = {
      {"a", integer}, {"b", integer}, {"n", integer}, {"x", num}, {"y", num},
      {"s", text}, {"t", text}, {"path", text}, {"done", flag}, {"ok", flag},
      {"xs", Ty::list()}, {"m", Ty::map()}, {"doc", Ty::json()},
      {"srv", Ty::named("__HttpServer")}, {"req", Ty::named("__HttpReq")},
      {"db", Ty::named("__Db")}, {"pet", Ty::named("Dog")}, {"c", Ty::named("Counter")},
      {"pt", Ty::named("Point")}, {"while", num},
  };
  for (const auto &[name, ty] : vars) bc.vars[name] = ty;
  // The type of a cell picks the runtime function that reads it: count goes through
  // quib_rx_read_int, title through quib_rx_read_text and score through quib_rx_read_num, while
  // items and prefs give a pointer, from quib_rx_list_ptr and quib_rx_map_ptr. No cell shares its
  // name with an entry of vars, so a phrase that names one cannot mean a variable instead.
  addCell(bc, "count", &integer);
  addCell(bc, "score", nullptr);  // no type entry: NUMBER
  addCell(bc, "title", &text);
  // addCell takes an address, and Ty::list() gives a temporary whose address cannot be taken, so
  // these two types need names first.
  const Ty list = Ty::list(), map = Ty::map();
  addCell(bc, "items", &list);
  addCell(bc, "prefs", &map);
  // A FLAG cell is read as a number: the row for ready expects quib_rx_read_num and the type
  // NUMBER, not FLAG.
  addCell(bc, "ready", &flag);
  // The dot joins a component's name to its cell. The short name hp is enough to reach it, under
  // Ctx::Player and at the top level alike, and the dot becomes an underscore in the C name,
  // _quib_rx_id_Player_hp.
  addCell(bc, "Player.hp", &num);
  addCell(bc, "pin", &text);
  // Secrecy is kept apart from the cell's type, so addCell alone would leave pin an ordinary TEXT
  // cell.
  bc.secretCells["pin"] = true;

  // With no parameters, greet turns any WITH into a count error. In s AND ASK greet WITH 1 AND t
  // the call takes everything after WITH, so 1 AND t is a single argument and the message says
  // that 0 were expected and 1 came.
  addFn(bc, "greet", {}, text);
  // A NUMBER parameter takes an INTEGER through a cast, so ASK add2 WITH a, 2.5 gives add2(arena,
  // ((double)(a)), 2.5), and it refuses TEXT. An empty argument is passed over: WITH a, , b still
  // counts as two.
  addFn(bc, "add2", {P("p", num), P("q", num)}, num);
  // An INTEGER parameter converts the other way: x is a NUMBER and is passed as
  // quib_number_to_integer(x), 1 ADD 2 is already INTEGER and is passed unchanged, and a FLAG such
  // as a IS LESS THAN 3 is refused.
  addFn(bc, "sq", {P("k", integer)}, integer);
  addFn(bc, "cfun", {P("v", num)}, num, true);
  // The shape that httpServe and httpServeForever accept as a handler: one parameter, of type
  // REQUEST. badHandler also has one parameter, so it is the type and not the count that gets it
  // refused.
  addFn(bc, "handle", {P("r", Ty::named("__HttpReq"))}, num);
  addFn(bc, "badHandler", {P("v", num)}, num);
  // A vod parameter gives an argument nothing to be checked against, so ASK mystery WITH 1 ends in
  // the unknown-type error although the count is right.
  addFn(bc, "mystery", {P("p", Ty::vod())}, num);
  addFn(bc, "noop", {}, Ty::vod());

  // id is open and word is private, so the pair shows what a child may reach: under Ctx::Counter,
  // SELF.id gives self->id and SELF.word is an error.
  addBP(bc, "Base", "", {F("id", integer, "Base"), F("word", text, "Base", true)},
        {M("bump", {P("by", num)}), M("born", {P("start", num)}, true)});
  // Counter has neither a constructor nor a bump of its own and gets both from Base. NEW Counter
  // WITH 5 is therefore checked against the one parameter of Base's born, and ASK c TO bump WITH 2
  // becomes Base_bump with c cast to Base*, because a method's C name carries the blueprint that
  // declares it. reset is its own, so that call is Counter_reset without a cast.
  addBP(bc, "Counter", "Base", {F("value", num, "Counter")}, {M("reset", {})});
  // Both parameters of born are NUMBER, so NEW Point WITH 1, 2 casts both literals to double. With
  // one argument the count error names 'NEW Point' and not born, as the program never wrote that
  // word.
  addBP(bc, "Point", "", {F("x", num, "Point"), F("y", num, "Point")},
        {M("born", {P("px", num), P("py", num)}, true), M("move", {P("dx", num)})});
  // A constructor of its own hides the parent's even when it has no parameters: NEW Kid gives
  // Kid_new(arena), though Point's born wants two arguments.
  addBP(bc, "Kid", "Point", {F("tag", text, "Kid")}, {M("born", {}, true)});
  // There is no constructor on Dog and no parent to take one from, so constructorOf gives null and
  // NEW Dog is accepted with no arguments, as Dog_new(arena).
  addBP(bc, "Dog", "", {F("name", text, "Dog"), F("code", text, "Dog", false, true)}, {});
  // These two are each other's parent, so a walk up the chain that waits for an empty parent name
  // would not end. The walk still has to come back: constructorOf("LoopA") gives null, and NEW
  // LoopA gives LoopA_new(arena).
  addBP(bc, "LoopA", "LoopB", {F("a", num, "LoopA")}, {});
  addBP(bc, "LoopB", "LoopA", {F("b", num, "LoopB")}, {});

  BC::RouteDef route;
  route.method = "GET";
  route.path = "/";
  route.handler = "handle";
  route.line = 3;
  // The route goes straight into routes, so routesDeclared has to be set by hand as well.
  // routeHandlers is left empty, and HttpServingRecordsItsHandlerOnce relies on that: after a
  // refused handler it expects the list to be empty still.
  bc.routes.push_back(route);
  bc.routesDeclared = true;

  // Main keeps the state as built, which is the top level of a program: no blueprint is current,
  // so SELF is an error there.
  switch (ctx) {
    case Ctx::Main: break;
    case Ctx::Counter:
      // A current blueprint is what gives SELF a value, here self with the type Counter. Its
      // fields then resolve through the parents as well, which is how SELF.id reaches Base.
      bc.currentBlueprint = "Counter";
      // by is a variable in this context only, as a method's parameter would be, so by ADD 1 gives
      // (by+((double)(1LL))) here.
      bc.vars["by"] = num;
      break;
    case Ctx::Base: bc.currentBlueprint = "Base"; break;
    case Ctx::Player:
      // Places the phrase inside the component Player, where THE NODE ID OF hp has to find the id
      // of the cell Player.hp. No blueprint is current here.
      bc.componentStack = {"Player"};
      bc.scopeStack = {"Player"};
      break;
  }
  return bc;
}

// Abbreviations of the expected messages.
#define UNKNOWN(name) \
  "I don't know '" name "' yet — declare it with MY NAME IS … SET TO … (or AS NUMBER/INTEGER/TEXT/FLAG)"
#define NOT_A_NUMBER(text) \
  "'" text "' is not a number: a number is digits with at most one '.' and an optional exponent (1.5, 2.5e-3)"
// The argument is a member name in quotes: RX("epoch") stands for (_quib_rx ?
// (double)_quib_rx->epoch : 0.0), so the expected C gives 0.0 when _quib_rx is null. The outer
// parentheses belong to the expected text too: they let it be an operand, and in THE EPOCH ADD 1
// the +((double)(1LL)) follows right after them.
#define RX(f) "(_quib_rx ? (double)_quib_rx->" f " : 0.0)"
// An object read through a variable: checked to exist (made with NEW).
#define NEED(v, bp) "((" bp " *)quib_need_object(" v ", 7, \"" v " has no value yet — make it with NEW " bp "\"))"

// The numeric rows follow a few rules. INTEGER with INTEGER stays in the quib_i64_ functions,
// except for division, which casts both sides and gives NUMBER. A NUMBER on one side casts the
// other: in 10 SUBTRACT 3 SUBTRACT HOW MANY IN xs, 10 less 3 is worked out in int64 and only that
// result is cast, as a list's length is a NUMBER. A whole literal with a point compares as an
// integer, so a IS LESS THAN 3.0 gives a<3LL, while a IS NOT 2.5 casts a instead.
const std::vector<ExprTable> &exprTables() {
  static const std::vector<ExprTable> tables = {
      {"entry",
       {
           {"", "0", "NUMBER"},
           {"   ", "0", "NUMBER"},
           {"(  )", "0", "NUMBER"},
           {"((2 ADD 3))", "quib_i64_add(2LL, 3LL)", "INTEGER"},
           {"a ADD b", "quib_i64_add(a, b)", "INTEGER"},
           {"a MULTIPLIED BY 2 ADD 1", "quib_i64_add(quib_i64_mul(a, 2LL), 1LL)", "INTEGER"},
           {"a DIVIDED BY b", "(((double)(a))/((double)(b)))", "NUMBER"},
           {"1.5 ADD a", "(1.5+((double)(a)))", "NUMBER"},
           {"a IS LESS THAN 3", "(a<3LL)", "FLAG"},
           {"a IS LESS THAN 3.0", "(a<3LL)", "FLAG"},
           {"a IS LESS THAN x", "(((double)(a))<x)", "FLAG"},
           {"s EQUALS \"x\"", "(quib_text_eq((s),(quib_text(\"x\"))))", "FLAG"},
           {"s AND a", "quib_text_concat_integer(arena,(s),(a))", "TEXT"},
           {"NOT done", "(!(done))", "FLAG"},
           {"(a", "a", "INTEGER"},
           {"a ADD", "quib_text(\"a ADD\")", "TEXT"},  // no value after ADD: not a 0; the statement refuses it
           {"a b", "quib_text(\"a b\")", "TEXT"},
           {"xs", "xs", "LIST"},
           {"THE x", "x", "NUMBER"},
           {"while", "while_", "NUMBER"},
       }},
      {"same on every path",
       {
           // A FLAG joins text as true/false, as SAY prints it.
           {"done AND s", "quib_text_concat(arena,(((done) ? quib_text(\"true\") : quib_text(\"false\"))),(s))", "TEXT"},
           {"a EQUALS b AND \") ? quib_text(\\\"YES\\\")\"",
            "quib_text_concat(arena,((((a==b)) ? quib_text(\"true\") : "
            "quib_text(\"false\"))),(quib_text(\") ? quib_text(\\\"YES\\\")\")))", "TEXT"},
           {"NOT done AND s", "quib_text_concat(arena,(quib_text(((!(done))) ? \"true\" : \"false\")),(s))",
            "TEXT", "", Ctx::Main, true},
           // Type errors are Build errors, not C compiler errors.
           {"s IS LESS THAN t", "0", "FLAG", "TEXT only supports EQUALS / IS NOT comparisons in Build for now"},
           {"s ADD 1", "0", "NUMBER", "Arithmetic wants NUMBER or INTEGER"},
           {"done ADD 1", "(done+((double)(1LL)))", "NUMBER"},  // valid C: the precedence path keeps it
           {"s IS GREATER THAN 1", "0", "FLAG", "Cannot compare TEXT with INTEGER"},
           {"NOT s EQUALS t", "0", "FLAG", "NOT needs a FLAG, NUMBER, or INTEGER value — got TEXT"},
           {"NOT s", "(!(s))", "FLAG", "NOT needs a FLAG, NUMBER, or INTEGER value — got TEXT"},
           {"NOT ASK c TO reset", "(!(Counter_reset(arena, " NEED("c", "Counter") ")))", "FLAG", "NOT needs a FLAG, NUMBER, or INTEGER value — got nothing"},
           {"s EQUALS 1", "0", "FLAG", "Cannot compare TEXT with INTEGER"},
           // A typo never prints 0.
           {"a ADD zz", "(((double)(a))+0)", "NUMBER", UNKNOWN("zz")},
           {"zz", "0", "NUMBER", UNKNOWN("zz")},
           {"xs ADD 1", "0", "NUMBER", "Arithmetic wants NUMBER or INTEGER"},
           // Equal levels group left to right, MULTIPLY before ADD.
           {"10 SUBTRACT 3 SUBTRACT HOW MANY IN xs",
            "(((double)(quib_i64_sub(10LL, 3LL)))-quib_list_len(xs))", "NUMBER"},
           {"a ADD b MULTIPLIED BY HOW MANY IN xs",
            "(((double)(a))+(((double)(b))*quib_list_len(xs)))", "NUMBER"},
           {"10 SUBTRACT 3 SUBTRACT 2", "quib_i64_sub(quib_i64_sub(10LL, 3LL), 2LL)", "INTEGER", "", Ctx::Main, true},
       }},
      {"fixed and metric phrases",
       {
           {"THE VIEWPORT WIDTH", "ruvel_viewport_width()", "NUMBER"},
           {"THE WINDOW HEIGHT", "ruvel_viewport_height()", "NUMBER"},
           {"the clock", "ruvel_now_ms()", "NUMBER"},
           {"THE  CLOCK", "quib_text(\"THE  CLOCK\")", "TEXT", "", Ctx::Main, true},
           {"THE CURRENT USER ID", "quib_auth_current_user()", "TEXT"},
           {"THE BENCHMARK MEDIAN", "quib_bench_median()", "NUMBER"},
           {"THE BENCH MIN", "quib_bench_min()", "NUMBER"},
           {"THE BENCH SAMPLE COUNT", "quib_bench_sample_count()", "NUMBER"},
           {"(THE EPOCH)", RX("epoch"), "NUMBER"},
           {"GRANULAR PAINTS", RX("granular_paints"), "NUMBER"},
           {"THE LEAK COUNT",
            "(double)((_quib_rx ? quib_rx_audit_graph(_quib_rx) : 0), _quib_rx ? "
            "(double)_quib_rx->last_leak_edges : 0.0)",
            "NUMBER"},
           {"THE REACTIVE CELL COUNT", "(double)quib_rx_count_kind(_quib_rx, QUIB_RX_CELL)", "NUMBER"},
           {"THE GRAPH EFFECT COUNT", "(double)quib_rx_count_kind(_quib_rx, QUIB_RX_EFFECT)", "NUMBER"},
           {"THE LIVE NODE COUNT", "(double)quib_rx_alive_count(_quib_rx)", "NUMBER"},
           {"THE DEAD NODE COUNT", "(double)quib_rx_dead_count(_quib_rx)", "NUMBER"},
           {"THE OPEN SCOPE COUNT", "(double)quib_rx_scope_frame_count(_quib_rx)", "NUMBER"},
           {"THE REACTIVE EDGE COUNT", "(double)quib_rx_edge_count(_quib_rx)", "NUMBER"},
           {"THE NEED PAINT FLAG", RX("need_paint"), "NUMBER"},
           {"THE SCOPE FRAMES GC'D", RX("scope_gc_count"), "NUMBER"},
           {"THE LAST BOUNDARY TRIPPED", RX("last_boundary_tripped"), "NUMBER"},
           {"THE EPOCH ADD 1", "(" RX("epoch") "+((double)(1LL)))", "NUMBER"},
       }},
      {"operand phrases",
       {
           {"THE TEXT WIDTH OF s", "ruvel_measure_text(s)", "NUMBER"},
           {"THE MEASURED WIDTH OF x", "ruvel_measure_text(quib_number_to_text(arena, (x)))", "NUMBER"},
           {"THE BOUNDARY TRIPPED FOR THE Checkout", "(double)quib_rx_boundary_tripped(_quib_rx, \"Checkout\")", "NUMBER"},
           {"THE ERROR BOUNDARY TRIPPED FOR a\"b", "(double)quib_rx_boundary_tripped(_quib_rx, \"a\\\"b\")", "NUMBER", "", Ctx::Main, true},
           {"THE TIMELINE STEP WAVE AT s", "(double)quib_rx_timeline_step_wave(_quib_rx, (size_t)(s))", "NUMBER",
            "THE TIMELINE STEP WAVE AT wants NUMBER but got TEXT"},
           {"THE TIMELINE STEP ID AT n", "(double)quib_rx_timeline_step_id(_quib_rx, (size_t)(n))", "NUMBER"},
           {"THE NODE ID OF THE count", "(double)_quib_rx_id_count", "NUMBER"},
           {"THE NODE ID OF hp", "(double)_quib_rx_id_Player_hp", "NUMBER", "", Ctx::Player},
           {"THE DEP COUNT OF THE total", "0", "NUMBER", "THE DEP COUNT OF needs a reactive cell — not 'THE total'"},
           {"THE NODE ID OF x", "0", "NUMBER", "THE NODE ID OF needs a reactive cell — not 'x'"},
           {"THE SUB COUNT OF score", "(double)quib_rx_sub_count(_quib_rx, _quib_rx_id_score)", "NUMBER"},
           {"THE WHY ROOT OF title", "(double)quib_rx_why_root(_quib_rx, _quib_rx_id_title)", "NUMBER"},
           {"THE WHY DEPTH OF ready", "(double)quib_rx_why_depth(_quib_rx, _quib_rx_id_ready)", "NUMBER"},
           {"THE WHY ROOT OF nope", "0", "NUMBER", "THE WHY ROOT OF needs a reactive cell — not 'nope'"},
           {"THE SUB COUNT OF nope", "0", "NUMBER", "THE SUB COUNT OF needs a reactive cell — not 'nope'"},
           {"THE WHY DEPTH OF nope", "0", "NUMBER", "THE WHY DEPTH OF needs a reactive cell — not 'nope'"},
           {"THE WEAK VALUE OF score", "quib_rx_read_num_weak(_quib_rx, _quib_rx_id_score)", "NUMBER"},
           {"THE WEAK VALUE OF title", "quib_rx_read_text_weak(_quib_rx, _quib_rx_id_title)", "TEXT"},
           {"THE WEAK VALUE OF count", "quib_rx_read_int_weak(_quib_rx, _quib_rx_id_count)", "INTEGER"},
           {"THE WEAK VALUE OF x", "x", "NUMBER"},
           // A cell or a variable gives its value, anything else names a page input.
           {"THE VALUE OF a EQUALS b", "(a==b)", "FLAG"},
           {"THE VALUE OF \"box\"", "quib_js_get_value(arena, quib_text(\"box\"))", "TEXT"},
           {"THE VALUE OF score", "quib_rx_read_num(_quib_rx, _quib_rx_id_score)", "NUMBER"},
           {"THE VALUE OF THE title", "quib_rx_read_text(_quib_rx, _quib_rx_id_title)", "TEXT"},
           {"THE VALUE OF x", "x", "NUMBER"},
           {"THE BODY OF FETCH \"j1\"", "quib_js_fetch_body(arena, quib_text(\"j1\"))", "TEXT"},
           {"THE STATUS OF FETCH s", "quib_js_fetch_status(s)", "NUMBER"},
           {"FETCH \"j1\" IS READY AND more", "quib_js_fetch_ready(quib_text(\"j1\"))", "FLAG"},
           {"FETCH s", "quib_text(\"FETCH s\")", "TEXT"},
           {"FETCH IS READY", "quib_js_fetch_ready(quib_number_to_text(arena, (0)))", "FLAG", "", Ctx::Main, true},
       }},
      {"calls and objects",
       {
           {"ASK greet", "greet(arena)", "TEXT"},
           {"ASK noop", "noop(arena)", "nothing"},
           {"ASK cfun WITH x", "cfun(x)", "NUMBER"},
           {"ASK add2 WITH a, 2.5", "add2(arena, ((double)(a)), 2.5)", "NUMBER"},
           {"ASK add2 WITH a, , b", "add2(arena, ((double)(a)), ((double)(b)))", "NUMBER"},
           {"ASK sq WITH x", "sq(arena, quib_number_to_integer(x))", "INTEGER"},
           {"ASK add2 WITH 1, 2, 3", "0", "NUMBER", "'add2' expects 2 arguments but got 3"},
           {"ASK sq", "0", "NUMBER", "'sq' expects 1 argument but got 0"},
           {"ASK add2 WITH s, 1", "0", "NUMBER", "'add2' argument 'p' wants NUMBER but got TEXT"},
           {"ASK mystery WITH 1", "0", "NUMBER",
            "'mystery' parameter 'p' has an unknown type — use AS NUMBER/TEXT/FLAG/JSON or a blueprint name"},
           {"ASK nosuch", "0", "NUMBER", "Unknown function 'nosuch' — define it with THIS IS FUNCTION, or IMPORT it"},
           {"ASK HTTPSERVE WITH srv", "0", "NUMBER",
            "Unknown function 'HTTPSERVE' — define it with THIS IS FUNCTION, or IMPORT it"},
           {"ASK httpServeForever WITH srv, handle", "quib_http_serve(srv, quib_http_wrap_handle, 0.0)", "FLAG"},
           {"ASK httpServe WITH srv, handle, 8", "quib_http_serve(srv, quib_http_wrap_handle, ((double)(8LL)))", "FLAG"},
           {"ASK httpServe WITH srv, handle", "0", "FLAG", "httpServe needs: ASK httpServe WITH server, handler, maxConn"},
           {"ASK httpServeForever WITH srv", "0", "FLAG", "httpServeForever needs: ASK httpServeForever WITH server, handler"},
           {"ASK httpServeForever WITH x, handle", "quib_http_serve(x, quib_http_wrap_handle, 0.0)", "FLAG",
            "httpServeForever server wants SERVER but got NUMBER"},
           {"ASK httpServeForever WITH srv, nobody", "0", "FLAG",
            "httpServeForever handler 'nobody' — define THIS IS FUNCTION nobody WITH req AS REQUEST"},
           {"ASK httpServe WITH srv, badHandler, 1", "0", "FLAG", "httpServe handler must take one REQUEST argument"},
           {"ASK httpServe WITH srv, handle, s", "quib_http_serve(srv, quib_http_wrap_handle, s)", "FLAG",
            "httpServe maxConn wants NUMBER but got TEXT"},
           {"ASK c TO bump WITH 2", "Base_bump(arena, (Base*)" NEED("c", "Counter") ", ((double)(2LL)))", "nothing"},
           {"ASK c TO reset", "Counter_reset(arena, " NEED("c", "Counter") ")", "nothing"},
           {"ASK pt TO move WITH x", "Point_move(arena, " NEED("pt", "Point") ", x)", "nothing"},
           {"ASK c TO born", "0", "NUMBER", "Unknown method 'born' on Counter — add METHOD born or CALL PARENT"},
           {"ASK c TO fly", "0", "NUMBER", "Unknown method 'fly' on Counter — add METHOD fly or CALL PARENT"},
           {"ASK x TO bump", "0", "NUMBER", "ASK TO needs a blueprint instance — got NUMBER"},
           {"ASK c TO bump WITH 1, 2", "0", "NUMBER", "'bump' expects 1 argument but got 2"},
           // A quoted text never splits a call: its TO is no method call.
           {"ASK greet WITH \"a TO b\"", "0", "NUMBER", "'greet' expects 0 arguments but got 1"},
           {"ASK add2 WITH \"a TO b\", 1", "0", "NUMBER", "'add2' argument 'p' wants NUMBER but got TEXT"},
           // Inside a phrase too, a call's arguments are everything after its WITH.
           {"10 ADD ASK sq WITH 1 ADD 2", "quib_i64_add(10LL, sq(arena, quib_i64_add(1LL, 2LL)))", "INTEGER"},
           {"a MULTIPLIED BY ASK sq WITH a SUBTRACT 1", "quib_i64_mul(a, sq(arena, quib_i64_sub(a, 1LL)))", "INTEGER"},
           {"a ADD ASK sq WITH a IS LESS THAN 3", "(((double)(a))+0)", "NUMBER", "'sq' argument 'k' wants INTEGER but got FLAG"},
           {"1 IS LESS THAN ASK sq WITH a", "1LL<sq(arena, a)", "FLAG"},
           {"s AND ASK greet", "quib_text_concat(arena,(s),(greet(arena)))", "TEXT"},
           {"s AND ASK greet WITH 1 AND t", "quib_text_concat(arena,(s),(quib_number_to_text(arena, (0))))", "TEXT", "'greet' expects 0 arguments but got 1"},
           {"(ASK sq WITH 2) ADD 1", "quib_i64_add(sq(arena, 2LL), 1LL)", "INTEGER"},
           {"ASK add2 WITH (ASK add2 WITH 1, 2), x", "add2(arena, add2(arena, ((double)(1LL)), ((double)(2LL))), x)", "NUMBER"},
           {"x ADD ASK c TO bump WITH 1 ADD 2", "0", "NUMBER", "Arithmetic wants NUMBER or INTEGER"},
           {"NEW Point WITH 1, 2", "Point_new(arena, ((double)(1LL)), ((double)(2LL)))", "Point"},
           {"NEW Counter WITH 5", "Counter_new(arena, ((double)(5LL)))", "Counter"},
           {"NEW Kid", "Kid_new(arena)", "Kid"},
           {"NEW Dog", "Dog_new(arena)", "Dog"},
           {"NEW LoopA", "LoopA_new(arena)", "LoopA"},
           {"NEW Cat", "0", "NUMBER", "Unknown blueprint 'Cat' — declare BLUEPRINT Cat or IMPORT it"},
           {"NEW Point WITH 1", "0", "NUMBER", "'NEW Point' expects 2 arguments but got 1"},
           {"THE PROBLEM", "quib_the_problem()", "TEXT"},
       }},
      {"collections and logic",
       {
           {"ITEM 2 OF xs", "quib_list_get(xs, 2LL)", "TEXT"},
           {"ITEM s OF xs", "quib_list_get(xs, s)", "TEXT", "ITEM … OF wants NUMBER but got TEXT"},
           {"ITEM 1 OF m", "quib_list_get(m, 1LL)", "TEXT", "ITEM … OF wants LIST but got MAP"},
           // Play's reading form, named for what the Build reads.
           {"ITEM AT 1 OF xs", "quib_text(\"\")", "TEXT",
            "ITEM … OF takes the index right after ITEM — write ITEM 1 OF xs"},
           {"ITEM x", "quib_text(\"ITEM x\")", "TEXT"},
           {"HOW MANY IN xs", "quib_list_len(xs)", "NUMBER"},
           {"HOW MANY IN m", "quib_map_len(m)", "NUMBER"},
           {"HOW MANY IN s", "0", "NUMBER", "HOW MANY IN needs a LIST or MAP — got TEXT"},
           {"GET 5 FROM m", "quib_map_get(m, quib_integer_to_text(arena, (5LL)))", "TEXT"},
           {"GET s FROM xs", "quib_map_get(xs, s)", "TEXT", "GET … FROM wants MAP but got LIST"},
           {"HAS KEY s IN m", "quib_map_has(m, s)", "FLAG"},
           {"HAS KEY s IN xs", "quib_map_has(xs, s)", "FLAG", "HAS KEY … IN wants MAP but got LIST"},
           {"x AND ITEM 1 OF xs", "quib_text_concat(arena,(quib_number_to_text(arena, (x))),(quib_list_get(xs, 1LL)))", "TEXT"},
           {"s AND \" AND \"", "quib_text_concat(arena,(s),(quib_text(\" AND \")))", "TEXT"},
           {"NOT HAS KEY s IN m", "(!(quib_map_has(m, s)))", "FLAG"},
           {"IF done THEN 1 OTHERWISE 2", "((done) ? (((double)(1LL))) : (((double)(2LL))))", "NUMBER"},
           {"IF done THEN x OTHERWISE y", "((done) ? (x) : (y))", "NUMBER"},
           {"IF done THEN x", "quib_text(\"IF done THEN x\")", "TEXT"},
           {"IF s THEN 1 OTHERWISE 2", "((s) ? (1LL) : (2LL))", "NUMBER",
            "IF … THEN … OTHERWISE needs a FLAG, NUMBER, or INTEGER condition"},
           {"IF done THEN s OTHERWISE 2", "((done) ? (s) : (2LL))", "NUMBER",
            "IF … THEN … OTHERWISE wants NUMBER but got TEXT"},
       }},
      {"comparisons and arithmetic",
       {
           {"s IS NOT t", "(!quib_text_eq((s),(t)))", "FLAG"},
           {"s IS EQUAL TO t", "(quib_text_eq((s),(t)))", "FLAG"},
           {"a IS NOT 3", "a!=3LL", "FLAG"},
           {"x IS NOT a", "x!=((double)(a))", "FLAG"},
           {"a IS NOT 3.0", "a!=3LL", "FLAG"},
           {"-3.0 IS NOT a", "(-3LL)!=a", "FLAG"},
           {"a IS NOT 2.5", "((double)(a))!=2.5", "FLAG"},
           {"3 IS GREATER THAN OR EQUAL TO HOW MANY IN xs", "((double)(3LL))>=quib_list_len(xs)", "FLAG"},
           {"HOW MANY IN m IS LESS THAN OR EQUAL TO 3", "0", "NUMBER", "Cannot compare MAP with INTEGER"},
           {"a IS LESS THAN OR EQUAL TO b", "a<=b", "FLAG", "", Ctx::Main, true},
           {"a IS GREATER THAN OR EQUAL TO b", "a>=b", "FLAG", "", Ctx::Main, true},
           {"a IS LESS THAN b", "a<b", "FLAG", "", Ctx::Main, true},
           {"a IS GREATER THAN b", "a>b", "FLAG", "", Ctx::Main, true},
           {"a EQUALS b", "a==b", "FLAG", "", Ctx::Main, true},
           {"done IS LESS THAN ok", "done<ok", "FLAG", "", Ctx::Main, true},
           {"done IS NOT ok IS NOT done", "done!=(ok!=done)", "FLAG"},
           {"done IS NOT a", "0", "FLAG", "Cannot compare FLAG with INTEGER"},
           {"xs IS NOT xs", "0", "FLAG", "Can only compare NUMBER, INTEGER, or FLAG values here (got LIST)"},
           {"pet IS NOT pet", "0", "FLAG", "Can only compare NUMBER, INTEGER, or FLAG values here (got Dog)"},
           {"s IS NOT \"a IS NOT b\"", "(!quib_text_eq((s),(quib_text(\"a IS NOT b\"))))", "FLAG"},
           // A join binds more loosely than any comparison or sum on the
           // phrase path too; a phrase that begins with ADD owns its AND.
           {"s AND t IS NOT \"x\"",
            "quib_text_concat(arena,(s),(quib_text(((!quib_text_eq((t),(quib_text(\"x\"))))) ? \"true\" : "
            "\"false\")))",
            "TEXT"},
           {"s AND x MULTIPLIED BY 2 IS GREATER THAN ASK sq WITH a",
            "quib_text_concat(arena,(s),(quib_text(((x*((double)(2LL)))>((double)(sq(arena, a)))) ? \"true\" : "
            "\"false\")))",
            "TEXT"},
           {"ADD 1 AND 2 EQUALS 3", "quib_i64_add(1LL, 2LL)==3LL", "FLAG"},
           {"IF a EQUALS 1 THEN 2 OTHERWISE x ADD 1", "(((a==1LL)) ? (((double)(2LL))) : ((x+((double)(1LL)))))", "NUMBER"},
           {"SUBTRACT 10 AND 3", "quib_i64_sub(10LL, 3LL)", "INTEGER"},
           {"ADD 1 AND 2", "quib_i64_add(1LL, 2LL)", "INTEGER"},
           {"MULTIPLY x AND 2", "(x*((double)(2LL)))", "NUMBER"},
           {"DIVIDE a AND b", "(((double)(a))/((double)(b)))", "NUMBER"},
           {"ADD 1 OR 2", "0", "NUMBER", UNKNOWN("ADD 1 OR 2")},
           {"a ADD b", "quib_i64_add(a, b)", "INTEGER", "", Ctx::Main, true},
           {"a MULTIPLIED BY b", "quib_i64_mul(a, b)", "INTEGER", "", Ctx::Main, true},
           {"a MULTIPLY BY b", "quib_i64_mul(a, b)", "INTEGER", "", Ctx::Main, true},
           {"a DIVIDE b", "(((double)(a))/((double)(b)))", "NUMBER", "", Ctx::Main, true},
           {"a DIVIDED BY b", "(((double)(a))/((double)(b)))", "NUMBER", "", Ctx::Main, true},
           {"x SUBTRACT a", "(x-((double)(a)))", "NUMBER", "", Ctx::Main, true},
           {"x SUBTRACT -1.5", "(x-(-1.5))", "NUMBER"},
           {"2 DIVIDED BY HOW MANY IN xs", "(((double)(2LL))/quib_list_len(xs))", "NUMBER"},
           {"zz ADD yy", "(0+0)", "NUMBER", UNKNOWN("yy")},
           {"zz MULTIPLIED BY yy", "(0*0)", "NUMBER", UNKNOWN("zz")},
           {"s MULTIPLIED BY 2", "0", "NUMBER", "Arithmetic wants NUMBER or INTEGER"},
       }},
      {"primary",
       {
           {"__quib_cwd()", "quib_cwd(arena)", "TEXT"},
           {"__quib_cwd ()", "quib_cwd(arena)", "TEXT"},
           {"__quib_json_len(doc)", "quib_json_len(doc)", "NUMBER"},
           {"__quib_read_file(path)", "quib_read_file(arena, path)", "TEXT"},
           {"__quib_path_join(path, \"a, b\")", "quib_path_join(arena, path, quib_text(\"a, b\"))", "TEXT"},
           {"__quib_list_add(xs, s)", "quib_list_add(arena, xs, s)", "nothing"},
           {"__quib_exit(1)", "quib_exit_code(1LL)", "NUMBER"},
           {"__quib_arg_count()", "((double)quib_arg_count())", "NUMBER"},
           {"__ruvel_paint()", "(ruvel_paint(arena), 1)", "FLAG"},
           // Every call is checked against what the runtime's function takes.
           {"__quib_list_len(5)", "0", "NUMBER",
            "Native helper '__quib_list_len' takes 1 argument (LIST): argument 1 is INTEGER, not LIST"},
           {"__quib_list_get()", "0", "NUMBER",
            "Native helper '__quib_list_get' takes 2 arguments (LIST, NUMBER), not 0"},
           {"__quib_exit(\"x\")", "0", "NUMBER",
            "Native helper '__quib_exit' takes 1 argument (NUMBER): argument 1 is TEXT, not NUMBER"},
           {"__quib_arg_count(1)", "0", "NUMBER", "Native helper '__quib_arg_count' takes no arguments, not 1"},
           {"__quib_path_join(path, zz)", "0", "NUMBER", UNKNOWN("zz")},
           {"__quib_db_open(path)", "quib_db_open(arena, path)", "DATABASE", ""},
           {"__quib_db_close(path)", "0", "NUMBER",
            "Native helper '__quib_db_close' takes 1 argument (DATABASE): argument 1 is TEXT, not DATABASE"},
           {"__quib_http_get(path)", "quib_http_get(arena, path)", "TEXT", ""},
           // Helpers whose functions the runtime does not have yet.
           {"__tolvo_layout()", "0", "NUMBER", "Native helper '__tolvo_layout' is not in this build's runtime"},
           {"__QUIB_CWD()", "0", "NUMBER",
            "Unknown native helper '__QUIB_CWD' — IMPORT std/files, std/json, std/http, std/server, std/sqlite, "
            "std/pg, std/auth, std/args, std/env, std/paths, std/process, or std/js"},
           {"__quib_cwd", "0", "NUMBER", UNKNOWN("__quib_cwd")},
           {"'it's'", "quib_text(\"it's\")", "TEXT"},
           {"\"a\\nb\"", "quib_text(\"a\\nb\")", "TEXT"},
           {"\"tab\\there\\r\"", "quib_text(\"tab\\there\\r\")", "TEXT"},
           {"yes", "1", "FLAG"},
           {"True", "1", "FLAG"},
           {"no", "0", "FLAG"},
           {"TRUE1", "0", "NUMBER", UNKNOWN("TRUE1")},
           {"3", "3LL", "INTEGER"},
           {"-7", "-7LL", "INTEGER", "", Ctx::Main, true},
           {"3.0", "3.0", "NUMBER"},
           {"1E5", "1E5", "NUMBER"},
           {"99999999999999999999", "0LL", "INTEGER", "INTEGER literal '99999999999999999999' is outside int64 range"},
           {"0x10", "16LL", "INTEGER", "", Ctx::Main, true},
           {"-0X1f", "-31LL", "INTEGER", "", Ctx::Main, true},
           {"inf", "0LL", "INTEGER", "INTEGER literal 'inf' is outside int64 range"},
           {"1.2.3 ADD 1", "(0+((double)(1LL)))", "NUMBER", NOT_A_NUMBER("1.2.3")},
           {"2.5 ADD 99999999999999999999", "(2.5+((double)(0LL)))", "NUMBER",
            "INTEGER literal '99999999999999999999' is outside int64 range"},
           {"-9223372036854775808", "(-9223372036854775807LL-1)", "INTEGER", "", Ctx::Main, true},
           {"12abc", "0", "NUMBER", NOT_A_NUMBER("12abc"), Ctx::Main, true},
           {"0x1G", "0", "NUMBER", NOT_A_NUMBER("0x1G"), Ctx::Main, true},
           {"hello world", "quib_text(\"hello world\")", "TEXT"},
           {"hello", "0", "NUMBER", UNKNOWN("hello")},
           {"hello world2", "0", "NUMBER", UNKNOWN("hello world2"), Ctx::Main, true},
           {"THE total", "quib_text(\"THE total\")", "TEXT"},
           {"items", "quib_rx_list_ptr(_quib_rx, _quib_rx_id_items)", "LIST"},
           {"prefs", "quib_rx_map_ptr(_quib_rx, _quib_rx_id_prefs)", "MAP"},
           {"title", "quib_rx_read_text(_quib_rx, _quib_rx_id_title)", "TEXT"},
           {"THE count", "quib_rx_read_int(_quib_rx, _quib_rx_id_count)", "INTEGER"},
           {"ready", "quib_rx_read_num(_quib_rx, _quib_rx_id_ready)", "NUMBER"},
           {"score", "quib_rx_read_num(_quib_rx, _quib_rx_id_score)", "NUMBER"},
           {"hp", "quib_rx_read_num(_quib_rx, _quib_rx_id_Player_hp)", "NUMBER"},
           {"hp", "quib_rx_read_num(_quib_rx, _quib_rx_id_Player_hp)", "NUMBER", "", Ctx::Player},
           {"pet.name", NEED("pet", "Dog") "->name", "TEXT", "", Ctx::Main, true},
           {"pet.age", "0", "NUMBER", "No field 'age' on Dog", Ctx::Main, true},
           {"srv.port", "0", "NUMBER", "No field 'port' on SERVER", Ctx::Main, true},
           {"x.y", "0", "NUMBER", UNKNOWN("x.y"), Ctx::Main, true},
           {"c.word", NEED("c", "Counter") "->_priv_word", "TEXT", "", Ctx::Main, true},
           {"c.value", NEED("c", "Counter") "->value", "NUMBER", "", Ctx::Main, true},
           {"SELF", "self", "Counter", "", Ctx::Counter},
           {"SELF.value", "self->value", "NUMBER", "", Ctx::Counter},
           {"SELF.id", "self->id", "INTEGER", "", Ctx::Counter},
           {"SELF.word", "0", "NUMBER",
            "Field 'word' is PRIVATE/SECRET on Base — only that blueprint's methods may touch it", Ctx::Counter},
           {"SELF.word", "self->_priv_word", "TEXT", "", Ctx::Base},
           {"SELF.nope", "0", "NUMBER", "No field 'nope' on blueprint Counter — declare it with HAS", Ctx::Counter},
           {"SELF", "0", "NUMBER", "SELF only works inside a METHOD or WHEN BORN — you're not in a blueprint method here"},
           {"by ADD 1", "(by+((double)(1LL)))", "NUMBER", "", Ctx::Counter},
       }},
  };
  // The tables are static, built on the first call and kept until the program ends, so a caller
  // may hold this reference or pointers to rows without copying. They are const and shared by all
  // callers; state that a test wants to change belongs in the BC that fixtureBC returns.
  return tables;
}

}  // namespace quib::build::testing
