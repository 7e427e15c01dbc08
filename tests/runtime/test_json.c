/* JSON: parse/stringify round trips, accessors, and malformed or hostile
 * input, which must answer NULL and never crash. */
#include "quib_rt.h"
#include "quib_std.h"
#include "check.h"

#include <stdlib.h>
#if !defined(__wasi__)
#include <pthread.h>
#endif

static void test_round_trips(QuibArena *a) {
  /* input -> compact output */
  static const char *const cases[][2] = {
      {"null", "null"},
      {"true", "true"},
      {" false ", "false"},
      {"0", "0"},
      {"-12.5e1", "-125"},
      {"0.1", "0.1"},
      {"1e300", "1e+300"},
      {"123456789012345678", "1.2345678901234568e+17"},
      {"0.300000000000001", "0.300000000000001"}, /* fifteen digits are enough */
      {"\"a\\\"b\\\\c\\n\\u00e9\\ud83d\\ude00\"", "\"a\\\"b\\\\c\\n\xc3\xa9\xf0\x9f\x98\x80\""},
      {"\"\\u0001\"", "\"\\u0001\""},
      /* the last control byte is escaped, a blank is not; UTF-8 of one to
       * three bytes at each length's edges */
      {"\"\\u001f\\u0020\"", "\"\\u001f \""},
      {"\"\\u007f\\u0080\\u07ff\\u0800\\uffff\"", "\"\x7f\xc2\x80\xdf\xbf\xe0\xa0\x80\xef\xbf\xbf\""},
      {"[]", "[]"},
      {"{}", "{}"},
      {"[1, [2, {\"k\": [3]}], \"x\"]", "[1,[2,{\"k\":[3]}],\"x\"]"},
      {"{\"a\":1,\"b\":{\"c\":null}}", "{\"a\":1,\"b\":{\"c\":null}}"},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
    QuibJson *j = quib_json_parse(a, quib_text(cases[i][0]));
    CHECK(j != NULL);
    QuibText out = quib_json_stringify(a, j);
    CHECK_TEXT(out, cases[i][1]);
    /* and the output reads back to the same text */
    CHECK_TEXT(quib_json_stringify(a, quib_json_parse(a, out)), cases[i][1]);
  }
  CHECK_TEXT(quib_json_stringify(a, NULL), "null");
  CHECK_TEXT(quib_json_string(a, quib_text("say \"hi\"\n")), "\"say \\\"hi\\\"\\n\"");
}

static void test_malformed(QuibArena *a) {
  static const char *const bad[] = {
      "",        " ",          "{",          "}",         "[1,]",        "[1 2]",     "{\"a\"}",   "{\"a\":}",
      "{a:1}",   "{\"a\":1,}", "'x'",        "\"abc",     "\"\\x\"",     "\"\\u12\"", "\"\\ud800\"",
      "\"\\udc00x\"", "01",    "1.",         ".5",        "-",           "1e",        "+1",        "tru",
      "nul",     "NaN",        "[1] x",      "\"a\nb\"",  "[\"\\",       "{\"k\":[}", "\x01",
      "\"\x1f\"", /* a raw control byte inside a string */
      /* not JSON numbers, or too large for a double (they would print as null) */
      "nan",     " inf",       "-Infinity",  "0x1p70",    "0x10",        "1e400",     "-1e400",    "[1, 1e309]",
      "{\"k\": 1234567890e300}",
  };
  for (size_t i = 0; i < sizeof bad / sizeof bad[0]; i++) {
    QuibJson *j = quib_json_parse(a, quib_text(bad[i]));
    if (j) fprintf(stderr, "accepted malformed JSON #%zu: %s\n", i, bad[i]);
    CHECK(j == NULL);
  }
  /* a text that stops in the middle (no terminator after len) */
  CHECK(quib_json_parse(a, quib_text_n("[1,2]", 3)) == NULL);
  /* nesting far beyond the cap is refused, not a stack overflow */
  size_t n = 200000;
  char *deep = (char *)malloc(2 * n);
  memset(deep, '[', n);
  memset(deep + n, ']', n);
  CHECK(quib_json_parse(a, quib_text_n(deep, 2 * n)) == NULL);
  CHECK(quib_json_parse(a, quib_text_n(deep, 200)) == NULL);
  CHECK(quib_json_parse(a, quib_text_n(deep + n - 100, 200)) != NULL);
  free(deep);
  /* random bytes never crash */
  srand(7);
  for (int t = 0; t < 2000; t++) {
    char buf[24];
    const char alphabet[] = "[]{}\",:0123456789.eE+-truefalsnl\\u ";
    for (int k = 0; k < 24; k++) buf[k] = alphabet[rand() % (int)(sizeof alphabet - 1)];
    (void)quib_json_parse(a, quib_text_n(buf, (size_t)(1 + rand() % 24)));
  }
}

/* A string reads as a number only when all of it is a finite JSON number. */
static void test_number_texts(QuibArena *a) {
  static const struct {
    const char *json;
    double value;
  } cases[] = {
      {"\"2.5\"", 2.5},   {"\"-0.5e1\"", -5},  {"\"0\"", 0},      {"\"1e-400\"", 0}, {"\"nan\"", 0},
      {"\" inf\"", 0},    {"\"inf\"", 0},      {"\"0x1p70\"", 0}, {"\"1e400\"", 0},  {"\" 2\"", 0},
      {"\"2 \"", 0},      {"\"+1\"", 0},       {"\"\"", 0},       {"\"1.\"", 0},     {"\"012\"", 0},
      {"1.7976931348623157e308", 1.7976931348623157e308},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
    QuibJson *j = quib_json_parse(a, quib_text(cases[i].json));
    CHECK(j != NULL);
    double v = quib_json_as_number(j);
    if (v != cases[i].value) fprintf(stderr, "as_number(%s) = %g\n", cases[i].json, v);
    CHECK(v == cases[i].value);
  }
  /* the largest double prints and reads back; one step beyond is refused */
  CHECK_TEXT(quib_json_stringify(a, quib_json_parse(a, quib_text("[1.7976931348623157e308]"))),
             "[1.7976931348623157e+308]");
  CHECK(quib_json_parse(a, quib_text("1.8e308")) == NULL);
}

static void test_accessors(QuibArena *a) {
  QuibJson *doc = quib_json_parse(
      a, quib_text("{\"name\":\"Ada\",\"age\":36,\"tags\":[\"x\",\"y\"],\"ok\":true,\"none\":null,\"dup\":1,\"dup\":2,"
                   "\"big\":1e40,\"neg\":-7.9,\"str\":\"2.5\"}"));
  CHECK(doc != NULL);
  CHECK(quib_json_len(doc) == 10);
  CHECK(quib_json_has(doc, quib_text("age")));
  CHECK(!quib_json_has(doc, quib_text("nope")));
  CHECK_TEXT(quib_json_as_text(a, quib_json_get(doc, quib_text("name"))), "Ada");
  CHECK(quib_json_as_number(quib_json_get(doc, quib_text("age"))) == 36);
  CHECK(quib_json_as_integer(quib_json_get(doc, quib_text("age"))) == 36);
  CHECK(quib_json_as_integer(quib_json_get(doc, quib_text("big"))) == INT64_MAX);
  CHECK(quib_json_as_integer(quib_json_get(doc, quib_text("neg"))) == -7);
  CHECK(quib_json_as_number(quib_json_get(doc, quib_text("str"))) == 2.5);
  CHECK(quib_json_as_flag(quib_json_get(doc, quib_text("ok"))) == 1);
  CHECK(quib_json_is_null(quib_json_get(doc, quib_text("none"))));
  CHECK(quib_json_is_null(quib_json_get(doc, quib_text("absent"))));
  CHECK(!quib_json_is_null(doc));
  CHECK(quib_json_as_number(quib_json_get(doc, quib_text("dup"))) == 2);
  QuibJson *tags = quib_json_get(doc, quib_text("tags"));
  CHECK(quib_json_len(tags) == 2);
  CHECK_TEXT(quib_json_as_text(a, quib_json_index(tags, 1)), "y");
  CHECK(quib_json_index(tags, 2) == NULL);
  CHECK(quib_json_index(tags, -1) == NULL);
  CHECK(quib_json_index(tags, 0.5) == NULL);
  CHECK_TEXT(quib_json_as_text(a, tags), "[\"x\",\"y\"]");
  /* wrong kinds and NULL answer zero values */
  CHECK(quib_json_get(tags, quib_text("x")) == NULL);
  /* an object has no elements by position: its members are reached by name */
  CHECK(quib_json_index(doc, 0) == NULL && quib_json_index(doc, 1) == NULL);
  CHECK(quib_json_index(quib_json_get(doc, quib_text("name")), 0) == NULL);
  CHECK(quib_json_index(quib_json_get(doc, quib_text("none")), 0) == NULL);
  CHECK(quib_json_len(NULL) == 0 && quib_json_len(quib_json_get(doc, quib_text("name"))) == 0);
  CHECK(quib_json_as_number(NULL) == 0 && quib_json_as_integer(NULL) == 0 && quib_json_as_flag(NULL) == 0);
  CHECK_TEXT(quib_json_as_text(a, NULL), "");
  CHECK(!quib_json_has(NULL, quib_text("k")));
  CHECK(quib_json_index(NULL, 0) == NULL);
}

/* The deepest JSON a request may send is parsed and written back on a
 * thread with 64 KiB of stack: a server's worker has 100 KiB, and the
 * frames below a handler need the rest (also in the sanitized build, whose
 * frames are the largest). One level more is refused. */
static void *deepest_nesting(void *arg) {
  QuibArena *a = (QuibArena *)arg;
  size_t n = QUIB__JSON_MAX_DEPTH + 1;
  char *deep = (char *)malloc(2 * n);
  memset(deep, '{', n);
  memset(deep + n, '}', n);
  for (size_t i = 0; i + 1 < n; i++) deep[i] = '[';
  for (size_t i = n + 1; i < 2 * n; i++) deep[i] = ']';
  /* n - 2 arrays around one object: the cap exactly; n arrays: one over */
  QuibJson *j = quib_json_parse(a, quib_text_n(deep + 1, 2 * n - 2));
  CHECK(j != NULL);
  CHECK(quib_json_stringify(a, j).len == 2 * n - 2);
  memset(deep, '[', n);
  memset(deep + n, ']', n);
  CHECK(quib_json_parse(a, quib_text_n(deep, 2 * n)) == NULL);
  free(deep);
  return NULL;
}

static void test_deepest_fits_a_worker(QuibArena *a) {
#if defined(__wasi__)
  (void)deepest_nesting(a); /* a module's whole stack is 64 KiB */
#else
  pthread_attr_t at;
  pthread_t t;
  pthread_attr_init(&at);
  pthread_attr_setstacksize(&at, 64 * 1024);
  CHECK(pthread_create(&t, &at, deepest_nesting, a) == 0);
  pthread_join(t, NULL);
  pthread_attr_destroy(&at);
#endif
}

int main(void) {
  QuibArena arena;
  quib_arena_init(&arena, 4096);
  test_round_trips(&arena);
  test_malformed(&arena);
  test_number_texts(&arena);
  test_accessors(&arena);
  test_deepest_fits_a_worker(&arena);
  quib_arena_free(&arena);
  CHECK_DONE();
}
