/* Declarations of the runtime names that compiled expressions call, with the
 * C types the generated code relies on. Only for `cc -fsyntax-only` checks of
 * expression C text; the real runtime lives in runtime/. */
#ifndef QUIB_RT_STUB_H
#define QUIB_RT_STUB_H

#include <stddef.h>
#include <stdint.h>

/* Gives the C compiler enough types to check generated text without any function bodies. Arenas,
   lists, maps, JSON values, servers and databases are opaque, so generated code can only pass
   their pointers along, while texts, arena marks, the keep state and the reactive graph are
   complete types. Calls that build values mostly take the arena first, and reactive calls take the
   graph and then a cell id. A signature changed here changes what the check accepts, so it has to
   agree with the C that the generator writes. */
typedef struct QuibArena QuibArena;
typedef struct {
  /* A text is a pointer with a separate length and is passed by value. Copying the struct copies
     the pointer, not the characters, so the bytes must outlive each copy. */
  const char *ptr;
  size_t len;
} QuibText;
typedef struct QuibList QuibList;
typedef struct QuibMap QuibMap;
typedef struct QuibJson QuibJson;
typedef struct QuibHttpServer QuibHttpServer;
typedef struct QuibHttpRequest QuibHttpRequest;
typedef struct QuibDb QuibDb;
typedef struct QuibPg QuibPg;
/* A plain integer to the compiler, so swapping an id with another integer argument draws no error
   from a syntax check. */
typedef int32_t QuibRxId;

/* Complete, unlike the other handles, so that reading a member through the pointer compiles. */
typedef struct QuibRxGraph {
  QuibArena *arena;
  /* All counters are unsigned 64-bit: subtracting a larger one from a smaller one wraps to a huge
     value instead of going negative. */
  uint64_t granular_paints, epoch, flush_count, last_flush_derived, last_flush_effects,
      last_flush_deps_cleared, total_deps_cleared, last_flush_passes, deferred_flush_count,
      last_flush_dedup_hits, last_dirty_q_size, last_flush_steps, ui_before_bg, last_first_effect,
      last_last_effect, region_paints, region_layouts, subtree_invals, disposed_count,
      last_leak_edges, weak_read_count, scope_gc_count, last_write_id, graph_dump_count,
      why_trace_count, need_paint, need_layout, error_count, error_isolation_count, retry_count,
      last_error_node, async_failure_count, boundary_trip_count, last_boundary_tripped;
} QuibRxGraph;

#define QUIB_RX_CELL 1
#define QUIB_RX_DERIVED 2
#define QUIB_RX_EFFECT 3

/* core */
QuibText quib_text(const char *s);
QuibText quib_text_concat(QuibArena *a, QuibText x, QuibText y);
/* Integers have their own path beside numbers because a double is exact only up to 2^53:
   9007199254740993 would turn into 9007199254740992. */
QuibText quib_text_concat_integer(QuibArena *a, QuibText x, int64_t v);
QuibText quib_integer_to_text(QuibArena *a, int64_t v);
int64_t quib_number_to_integer(double x);
/* Integer arithmetic goes through calls because a plain C + on int64_t is undefined when it
   overflows. */
int64_t quib_i64_add(int64_t a, int64_t b);
int64_t quib_i64_sub(int64_t a, int64_t b);
int64_t quib_i64_mul(int64_t a, int64_t b);
QuibText quib_the_problem(void);

/* defined by every generated unit */
static QuibText quib_number_to_text(QuibArena *arena, double n);
/* Needed because C cannot compare two structs with ==. Being static, it must be defined in the
   same unit that uses it. */
static int quib_text_eq(QuibText a, QuibText b);

/* collections and JSON */
QuibList *quib_list_new(QuibArena *a);
/* Only the text form takes the arena; the integer and number forms below take just the list and
   the value. */
void quib_list_add(QuibArena *a, QuibList *l, QuibText v);
void quib_list_add_integer(QuibList *l, int64_t v);
void quib_list_add_number(QuibList *l, double x);
QuibText quib_number_to_item(QuibArena *a, double x);
/* The index is a double and so is the length, so an integer index converts silently and the two
   compare without a cast. */
QuibText quib_list_get(QuibList *l, double i);
double quib_list_len(QuibList *l);
QuibMap *quib_map_new(QuibArena *a);
QuibText quib_map_get(QuibMap *m, QuibText key);
/* quib_map_get returns a struct, which cannot be tested against NULL, so presence is asked here. */
int quib_map_has(QuibMap *m, QuibText key);
double quib_map_len(QuibMap *m);
double quib_json_len(QuibJson *j);

/* reactive graph */
int quib_rx_audit_graph(QuibRxGraph *g);
/* Takes a C string, not a QuibText; passing a text value here is a compile error. */
int quib_rx_boundary_tripped(QuibRxGraph *g, const char *name);
int quib_rx_alive_count(QuibRxGraph *g);
int quib_rx_dead_count(QuibRxGraph *g);
int quib_rx_scope_frame_count(QuibRxGraph *g);
int quib_rx_count_kind(QuibRxGraph *g, int kind);
int quib_rx_edge_count(QuibRxGraph *g);
int quib_rx_dep_count(QuibRxGraph *g, QuibRxId id);
int quib_rx_sub_count(QuibRxGraph *g, QuibRxId id);
int quib_rx_why_root(QuibRxGraph *g, QuibRxId id);
int quib_rx_why_depth(QuibRxGraph *g, QuibRxId id);
/* The index is a size_t, so a negative argument converts to a very large one: -1 becomes SIZE_MAX. */
int quib_rx_timeline_step_id(QuibRxGraph *g, size_t i);
int quib_rx_timeline_step_wave(QuibRxGraph *g, size_t i);
/* The reader must fit the cell's type. Mixing number and integer compiles through implicit
   conversion, whereas using a text result as a number does not. */
double quib_rx_read_num(QuibRxGraph *g, QuibRxId id);
int64_t quib_rx_read_int(QuibRxGraph *g, QuibRxId id);
QuibText quib_rx_read_text(QuibRxGraph *g, QuibRxId id);
/* The weak readers have the same signatures as the ordinary ones, so exchanging them passes the
   syntax check although the call differs. */
double quib_rx_read_num_weak(QuibRxGraph *g, QuibRxId id);
int64_t quib_rx_read_int_weak(QuibRxGraph *g, QuibRxId id);
QuibText quib_rx_read_text_weak(QuibRxGraph *g, QuibRxId id);
/* The pointer fits the plain quib_list calls, but those take no graph. Changes to a reactive list
   have their own calls, which take the graph and the cell id. */
QuibList *quib_rx_list_ptr(QuibRxGraph *g, QuibRxId id);
QuibMap *quib_rx_map_ptr(QuibRxGraph *g, QuibRxId id);

/* page, screen and clock */
double ruvel_viewport_width(void);
double ruvel_viewport_height(void);
double ruvel_now_ms(void);
double ruvel_measure_text(QuibText t);
QuibText quib_js_get_value(QuibArena *a, QuibText id);
QuibText quib_js_fetch_body(QuibArena *a, QuibText job);
/* The job text is the only link between quib_js_fetch_start and the ready, status and body calls,
   so all must be given the same one. */
double quib_js_fetch_status(QuibText job);
int quib_js_fetch_ready(QuibText job);

/* accounts, benchmarks, HTTP, databases, process */
QuibText quib_auth_current_user(void);
double quib_bench_median(void);
double quib_bench_min(void);
double quib_bench_sample_count(void);
/* The handler receives the request and nothing else, so anything more it needs must be reached
   some other way than through arguments. */
int quib_http_serve(QuibHttpServer *s, void (*handler)(QuibHttpRequest *req), double maxConn);
QuibHttpServer *quib_http_listen(QuibArena *a, double port);
QuibHttpRequest *quib_http_accept(QuibArena *a, QuibHttpServer *s);
QuibText quib_http_get(QuibArena *a, QuibText url);
QuibDb *quib_db_open(QuibArena *a, QuibText path);
QuibText quib_db_query_text(QuibArena *a, QuibDb *db, QuibText sql);
/* Values travel in a list apart from the SQL text, so they need not be pasted into the statement. */
QuibText quib_db_query_bind_text(QuibArena *a, QuibDb *db, QuibText sql, QuibList *binds);
int quib_db_live_views(QuibDb *db);
int quib_db_view_live(QuibDb *db, QuibText view);
/* Both arrays come without a count, unlike the steps of quib_db_migrate_skip, which come with n. */
int quib_db_view_setup(QuibDb *db, QuibText view, QuibText def, const char *const *sql, const char *const *tables);
int quib_db_exec(QuibDb *db, QuibText sql);
void quib_db_migrate_ensure(QuibDb *db);
int64_t quib_db_migrate_version(QuibDb *db);
int64_t quib_db_migrate_target(double v);
int64_t quib_db_migrate_skip(int64_t v, int64_t to, const int64_t *steps, int n, int up);
int quib_db_migrate_step(QuibDb *db, QuibText sql, int64_t new_version);
/* Has the same arguments as quib_db_migrate_step plus the direction; the step form has no way to
   say which way it goes. */
int quib_db_migrate_apply(QuibDb *db, QuibText sql, int64_t new_version, int up);
QuibText quib_cwd(QuibArena *a);
QuibText quib_read_file(QuibArena *a, QuibText path);
QuibText quib_path_join(QuibArena *a, QuibText x, QuibText y);
int quib_arg_count(void);
double quib_exit_code(double code);

/* statements: printing, collections, arenas, attempts */
typedef struct {
  /* A mark is a position: a block and the bytes used in it. It is held by value, so nested marks
     can sit in separate local variables. */
  void *blk;
  size_t used;
} QuibArenaMark;
void quib_speak_number(double x);
void quib_speak_integer(int64_t x);
void quib_speak_flag(int x);
void quib_speak_text(QuibText t);
QuibText quib_json_stringify(QuibArena *a, QuibJson *j);
void quib_list_set(QuibList *l, double i, QuibText v);
void quib_list_remove(QuibList *l, double i);
void quib_map_put(QuibArena *a, QuibMap *m, QuibText key, QuibText value);
QuibArenaMark quib_arena_mark(QuibArena *a);
/* Takes the mark by value, and it should come from the same arena; the types do not tie the two
   together. */
void quib_arena_reset(QuibArena *a, QuibArenaMark m);
/* Named ahead of its body so the prototypes below can use it; the full struct follows because a
   local variable of this type needs a complete type. */
typedef struct QuibKeep QuibKeep;
void quib_keep_begin(QuibKeep *k, QuibArena *a, QuibArenaMark m);
int quib_keep_next(QuibKeep *k);
/* Each keep call returns the value to use from then on, so the result must be assigned back, as in
   t = quib_keep_text(&k, t). Dropping it still compiles. */
QuibText quib_keep_text(QuibKeep *k, QuibText t);
QuibList *quib_keep_list(QuibKeep *k, QuibList *l);
QuibMap *quib_keep_map(QuibKeep *k, QuibMap *m);
QuibJson *quib_keep_json(QuibKeep *k, QuibJson *j);
/* An object arrives as void *, so its size has to be passed, along with a callback that receives
   the same keep state and the object to handle what it holds. */
void *quib_keep_object(QuibKeep *k, void *o, size_t size, void (*walk)(QuibKeep *, void *));
struct QuibKeep {
  int pass;
};
void quib_clear_problem(void);
void quib_set_problem(QuibText msg);
void quib_give_up_uncaught(int64_t line);
/* Returns void *, which C converts to any object pointer without a cast, so the check can wrap the
   object inside a larger expression. */
void *quib_need_object(void *o, int64_t line, const char *msg);

/* statements: reactive cells, graph control, bindings, scopes, timelines */
#define QUIB_RX_PRIO_UI 0
#define QUIB_RX_PRIO_BACKGROUND 1
/* A derived function hands back a double, while an effect returns nothing and acts only through
   the graph and its context. */
typedef double (*QuibRxDerivedFn)(QuibRxGraph *g, void *ctx);
typedef void (*QuibRxEffectFn)(QuibRxGraph *g, void *ctx);
/* Takes an id and returns one, so it can wrap the call that makes the cell, as in quib_rx_named(g,
   quib_rx_cell_text(g, t), "login.remaining"). */
QuibRxId quib_rx_named(QuibRxGraph *g, QuibRxId id, const char *name);
QuibRxId quib_rx_lasting(QuibRxGraph *g, QuibRxId id, int lasting);
QuibRxId quib_rx_cell(QuibRxGraph *g, double v);
QuibRxId quib_rx_cell_int(QuibRxGraph *g, int64_t v);
QuibRxId quib_rx_cell_text(QuibRxGraph *g, QuibText v);
QuibRxId quib_rx_list(QuibRxGraph *g);
QuibRxId quib_rx_map(QuibRxGraph *g);
/* The context is a bare pointer kept apart from the function; it must stay valid for as long as
   the function may be run with it. */
QuibRxId quib_rx_derived(QuibRxGraph *g, QuibRxDerivedFn fn, void *ctx);
QuibRxId quib_rx_effect(QuibRxGraph *g, QuibRxEffectFn fn, void *ctx);
QuibRxId quib_rx_effect_prio(QuibRxGraph *g, QuibRxEffectFn fn, void *ctx, int prio);
QuibRxId quib_rx_effect_weak(QuibRxGraph *g, QuibRxEffectFn fn, void *ctx, int prio);
/* Returns nothing, so unlike quib_rx_named it cannot wrap a creation call; the id must be stored
   first. */
void quib_rx_mark_secret(QuibRxGraph *g, QuibRxId id);
void quib_rx_write_num(QuibRxGraph *g, QuibRxId id, double v);
void quib_rx_write_int(QuibRxGraph *g, QuibRxId id, int64_t v);
void quib_rx_write_text(QuibRxGraph *g, QuibRxId id, QuibText v);
void quib_rx_list_add(QuibRxGraph *g, QuibRxId id, QuibText v);
void quib_rx_list_set(QuibRxGraph *g, QuibRxId id, double i, QuibText v);
void quib_rx_list_remove(QuibRxGraph *g, QuibRxId id, double i);
void quib_rx_map_put(QuibRxGraph *g, QuibRxId id, QuibText key, QuibText value);
/* Begin and end are separate calls that C does not pair up, so an early return between them would
   skip the end. */
void quib_rx_batch_begin(QuibRxGraph *g);
void quib_rx_batch_end(QuibRxGraph *g);
void quib_rx_flush(QuibRxGraph *g);
void quib_rx_dump_graph(QuibRxGraph *g);
void quib_rx_trace_why(QuibRxGraph *g, QuibRxId cell);
void quib_rx_retry_error(QuibRxGraph *g);
void quib_rx_clear_reactive_error(QuibRxGraph *g);
void quib_rx_report_async_failure(QuibRxGraph *g, QuibRxId cell, QuibText msg);
void quib_rx_scope_begin(QuibRxGraph *g, const char *name);
void quib_rx_scope_pause(QuibRxGraph *g);
void quib_rx_scope_end(QuibRxGraph *g, const char *name);
void quib_rx_boundary_begin(QuibRxGraph *g, const char *name);
void quib_rx_boundary_end(QuibRxGraph *g, const char *name);
void quib_rx_boundary_reset(QuibRxGraph *g, const char *name);
void quib_rx_ui_set_text(QuibRxGraph *g, QuibText element, QuibText text);
void quib_rx_ui_set_list(QuibRxGraph *g, QuibText element, QuibText prefix, QuibList *l);
void quib_rx_ui_after_flush(QuibRxGraph *g);
/* Returns nothing and takes the cell, so the caller reads the outcome from the cell rather than
   from this call. */
void quib_rx_query_refresh(QuibRxGraph *g, QuibRxId cell, QuibDb *db, QuibText sql);
void quib_rx_query_refresh_bind(QuibRxGraph *g, QuibRxId cell, QuibDb *db, QuibText sql, QuibList *binds);
void quib_rx_timeline_register(QuibRxGraph *g, QuibText id, QuibRxId cell, double from, double to);
/* The argument order differs from quib_rx_timeline_register: there the cell comes before from and
   to, here after them. Ids and doubles convert into each other, so a mix-up compiles. */
void quib_rx_timeline_run_sync(QuibRxGraph *g, QuibText id, double from, double to, QuibRxId cell, int steps);
void quib_js_timeline_start(QuibText id, double ms);
/* page statements and jobs */
int quib_js_add_style(QuibText css);
int quib_js_load_font(QuibText url);
int quib_js_set_title(QuibText title);
int quib_js_set_html(QuibText id, QuibText html);
int quib_js_route_go(QuibText route);
int quib_js_fetch_start(QuibText job, QuibText method, QuibText url, QuibText body);
void quib_js_subscribe_start(QuibText feed, QuibText url);
/* Escaped and raw texts share one type, so the compiler cannot tell whether this was applied
   before quib_js_set_html. */
QuibText quib_html_escape(QuibArena *a, QuibText t);
void quib_auth_mark_saw(QuibArena *a, QuibText name);
void ruvel_paint(QuibArena *a);

/* box layout, placement and screen effects */
void quib_bench_reset(void);
void quib_bench_push(double sample);
void tolvo_set_keep_roots(QuibArena *a, int keep);
void tolvo_layout(QuibArena *a);
void tolvo_clear(QuibArena *a);
/* The containers share one argument order, all doubles, so swapped sizes or gaps go unnoticed; the
   grid adds its column count last. */
int tolvo_begin_column(QuibArena *a, double x, double y, double w, double h, double pad, double gap);
int tolvo_begin_row(QuibArena *a, double x, double y, double w, double h, double pad, double gap);
int tolvo_begin_stack(QuibArena *a, double x, double y, double w, double h, double pad, double gap);
int tolvo_begin_grid(QuibArena *a, double x, double y, double w, double h, double pad, double gap, double columns);
int tolvo_set_align(QuibArena *a, int main_code);
void tolvo_set_align_axes(QuibArena *a, int main_code, int cross_code);
int tolvo_set_wrap(QuibArena *a, int on);
void tolvo_set_stack_below(QuibArena *a, double breakpoint);
void tolvo_set_wrap_below(QuibArena *a, double breakpoint);
void tolvo_set_scroll(QuibArena *a, int on);
void tolvo_set_class(QuibArena *a, QuibText cls);
/* Names no container, so which one it closes depends on call order; each begin needs its own end. */
void tolvo_end(QuibArena *a);
int tolvo_slot_text(QuibArena *a, QuibText id, double w, double h, QuibText content);
int tolvo_slot_button(QuibArena *a, QuibText id, double w, double h, QuibText content);
int tolvo_slot_image(QuibArena *a, QuibText id, double w, double h, QuibText content);
/* The _at forms add an offset before the size and return nothing, so unlike tolvo_slot_text they
   cannot stand in an expression. */
void tolvo_slot_text_at(QuibArena *a, QuibText id, double ox, double oy, double w, double h, QuibText content);
void tolvo_slot_button_at(QuibArena *a, QuibText id, double ox, double oy, double w, double h, QuibText content);
void tolvo_slot_image_at(QuibArena *a, QuibText id, double ox, double oy, double w, double h, QuibText content);
void tolvo_slot_box(QuibArena *a, QuibText id, double w, double h);
void tolvo_slot_box_at(QuibArena *a, QuibText id, double ox, double oy, double w, double h);
int tolvo_slot_input(QuibArena *a, QuibText id, double w, double h, QuibText content, int type);
void tolvo_slot_input_at(QuibArena *a, QuibText id, double ox, double oy, double w, double h, QuibText content,
                         int type);
void tolvo_slot_select(QuibArena *a, QuibText id, double w, double h, QuibText content);
void tolvo_slot_table(QuibArena *a, QuibText id, double w, double h, QuibText content);
void tolvo_slot_modal(QuibArena *a, QuibText id, double w, double h, QuibText content);
void tolvo_leaf_set_live(QuibArena *a, int level);
/* Takes no id, so the leaf it applies to follows from the order of calls; moving it past another
   slot changes its target. */
void tolvo_leaf_set_class(QuibArena *a, QuibText cls);
void ruvel_clear(QuibArena *a);
/* Position comes before size in the whole family, and content, where there is one, follows them. */
int ruvel_place_text(QuibArena *a, QuibText id, double x, double y, double w, double h, QuibText content);
int ruvel_place_button(QuibArena *a, QuibText id, double x, double y, double w, double h, QuibText content);
int ruvel_place_image(QuibArena *a, QuibText id, double x, double y, double w, double h, QuibText content);
int ruvel_place_box(QuibArena *a, QuibText id, double x, double y, double w, double h);
int ruvel_place_input(QuibArena *a, QuibText id, double x, double y, double w, double h, QuibText content,
                      int type);
void ruvel_place_select(QuibArena *a, QuibText id, double x, double y, double w, double h, QuibText content);
void ruvel_place_table(QuibArena *a, QuibText id, double x, double y, double w, double h, QuibText content);
void ruvel_place_modal(QuibArena *a, QuibText id, double x, double y, double w, double h, QuibText content);
void ruvel_set_opacity_id(QuibArena *a, QuibText id, double opacity);
/* The start and end opacity come before the duration, all as doubles, so a swapped duration would
   still compile. */
void ruvel_fade_to(QuibArena *a, QuibText id, double from, double to, double ms);
void ruvel_js_focus_trap(QuibText id);
void ruvel_js_focus_restore(void);
void ruvel_js_announce(QuibText text);
void ruvel_open_modal(QuibArena *a, QuibText id);
void ruvel_close_modal(QuibArena *a, QuibText id);

#endif
