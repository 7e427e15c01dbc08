/* quib_json.h — JSON values for std/json (included by quib_std.h).
 *
 * A parse builds the whole tree in the caller's arena and answers NULL for
 * any malformed input (nesting is capped, so hostile input cannot exhaust the
 * stack). Accessors accept NULL and the wrong kind and answer a zero value.
 */
#ifndef QUIB_JSON_H
#define QUIB_JSON_H

#include "quib_rt.h"

/* Deeper nesting than this is refused rather than risking the stack: parse,
 * stringify and keep recurse once a level, and a server's worker thread
 * has 100 KiB of stack, of which 128 levels take about half in a build with
 * AddressSanitizer (far less in others), the frames below them the rest. */
#define QUIB__JSON_MAX_DEPTH 128

enum { QUIB__J_NULL, QUIB__J_FALSE, QUIB__J_TRUE, QUIB__J_NUM, QUIB__J_STR, QUIB__J_ARR, QUIB__J_OBJ };

struct QuibJson {
  int kind;
  double num;
  QuibText str;
  size_t n;         /* items of an array or members of an object */
  QuibJson **items; /* values */
  QuibText *keys;   /* object member names, parallel to items */
};

typedef struct {
  const char *p, *end;
  QuibArena *a;
  int depth;
  QuibJson **vals; /* pending children of the open containers */
  QuibText *keys;
  size_t sp, cap;
  size_t paid; /* bytes of vals and keys charged for a (quib__pay) */
} QuibJsonParser;

QUIB_FN void quib__json_ws(QuibJsonParser *s) {
  while (s->p < s->end && (*s->p == ' ' || *s->p == '\t' || *s->p == '\n' || *s->p == '\r')) s->p++;
}

QUIB_FN QuibJson *quib__json_node(QuibJsonParser *s, int kind) {
  QuibJson *j = (QuibJson *)quib_arena_alloc(s->a, sizeof *j, sizeof(void *));
  memset(j, 0, sizeof *j);
  j->kind = kind;
  j->str = quib_text("");
  return j;
}

QUIB_FN int quib__json_hex(const char *p, unsigned *out) {
  unsigned v = 0;
  for (int k = 0; k < 4; k++) {
    char c = p[k];
    v <<= 4;
    if (c >= '0' && c <= '9') v |= (unsigned)(c - '0');
    else if (c >= 'a' && c <= 'f') v |= (unsigned)(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') v |= (unsigned)(c - 'A' + 10);
    else return 0;
  }
  *out = v;
  return 1;
}

/* Reads a string literal (the cursor on its quote); 0 when malformed. */
QUIB_FN int quib__json_string(QuibJsonParser *s, QuibText *out) {
  const char *p = ++s->p;
  while (p < s->end && *p != '"') p += (*p == '\\') ? 2 : 1;
  if (p >= s->end) return 0;
  char *d = (char *)quib_arena_alloc(s->a, (size_t)(p - s->p) + 1, 1);
  size_t n = 0;
  while (s->p < p) {
    unsigned char c = (unsigned char)*s->p++;
    if (c < 0x20) return 0;
    if (c != '\\') {
      d[n++] = (char)c;
      continue;
    }
    char e = *s->p++;
    switch (e) {
    case '"': d[n++] = '"'; break;
    case '\\': d[n++] = '\\'; break;
    case '/': d[n++] = '/'; break;
    case 'b': d[n++] = '\b'; break;
    case 'f': d[n++] = '\f'; break;
    case 'n': d[n++] = '\n'; break;
    case 'r': d[n++] = '\r'; break;
    case 't': d[n++] = '\t'; break;
    case 'u': {
      unsigned cp, lo;
      if (p - s->p < 4 || !quib__json_hex(s->p, &cp)) return 0;
      s->p += 4;
      if (cp >= 0xD800 && cp <= 0xDBFF) {
        if (p - s->p < 6 || s->p[0] != '\\' || s->p[1] != 'u' || !quib__json_hex(s->p + 2, &lo) || lo < 0xDC00 ||
            lo > 0xDFFF)
          return 0;
        s->p += 6;
        cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
      } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
        return 0;
      }
      if (cp < 0x80) {
        d[n++] = (char)cp;
      } else if (cp < 0x800) {
        d[n++] = (char)(0xC0 | (cp >> 6));
        d[n++] = (char)(0x80 | (cp & 0x3F));
      } else if (cp < 0x10000) {
        d[n++] = (char)(0xE0 | (cp >> 12));
        d[n++] = (char)(0x80 | ((cp >> 6) & 0x3F));
        d[n++] = (char)(0x80 | (cp & 0x3F));
      } else {
        d[n++] = (char)(0xF0 | (cp >> 18));
        d[n++] = (char)(0x80 | ((cp >> 12) & 0x3F));
        d[n++] = (char)(0x80 | ((cp >> 6) & 0x3F));
        d[n++] = (char)(0x80 | (cp & 0x3F));
      }
      break;
    }
    default: return 0;
    }
  }
  d[n] = 0;
  s->p = p + 1;
  *out = quib_text_n(d, n);
  return 1;
}

QUIB_FN const char *quib__json_digits(const char *p, const char *end) {
  while (p < end && *p >= '0' && *p <= '9') p++;
  return p;
}

/* Reads one JSON number from [p, end): its grammar exactly (no "nan", "inf",
 * hexadecimal, leading blank or plus sign) and finite as a double. Answers
 * the end of the number, or NULL when the text does not start with one or
 * the value is too large for a double (printing it would give null). */
QUIB_FN const char *quib__json_number_at(QuibArena *a, const char *p, const char *end, double *out) {
  const char *start = p, *q;
  if (p < end && *p == '-') p++;
  if (p < end && *p == '0')
    p++;
  else if ((q = quib__json_digits(p, end)) == p)
    return NULL;
  else
    p = q;
  if (p < end && *p == '.') {
    if ((q = quib__json_digits(p + 1, end)) == p + 1) return NULL;
    p = q;
  }
  if (p < end && (*p == 'e' || *p == 'E')) {
    p++;
    if (p < end && (*p == '+' || *p == '-')) p++;
    if ((q = quib__json_digits(p, end)) == p) return NULL;
    p = q;
  }
  double x = strtod(quib__cstr(a, quib_text_n(start, (size_t)(p - start))), NULL);
  if (x - x != 0) return NULL;
  *out = x;
  return p;
}

QUIB_FN QuibJson *quib__json_number(QuibJsonParser *s) {
  double x;
  const char *after = quib__json_number_at(s->a, s->p, s->end, &x);
  if (!after) return NULL;
  s->p = after;
  QuibJson *j = quib__json_node(s, QUIB__J_NUM);
  j->num = x;
  return j;
}

QUIB_FN void quib__json_push(QuibJsonParser *s, QuibText key, QuibJson *v) {
  if (s->sp == s->cap) {
    s->cap = quib__grow(s->cap, s->sp + 1, sizeof(QuibJson *) + sizeof(QuibText));
    quib__pay(s->a, &s->paid, s->cap * (sizeof(QuibJson *) + sizeof(QuibText)));
    s->vals = (QuibJson **)quib__xrealloc(s->vals, s->cap * sizeof *s->vals);
    s->keys = (QuibText *)quib__xrealloc(s->keys, s->cap * sizeof *s->keys);
  }
  s->vals[s->sp] = v;
  s->keys[s->sp++] = key;
}

QUIB_FN QuibJson *quib__json_value(QuibJsonParser *s);

/* Array or object: children gather on the parser's stack, then move into
 * exact-size arrays in the arena. */
QUIB_FN QuibJson *quib__json_container(QuibJsonParser *s, int obj) {
  if (++s->depth > QUIB__JSON_MAX_DEPTH) return NULL;
  char close = obj ? '}' : ']';
  size_t base = s->sp;
  s->p++;
  quib__json_ws(s);
  if (s->p < s->end && *s->p == close) {
    s->p++;
  } else {
    for (;;) {
      QuibText key = quib_text("");
      quib__json_ws(s);
      if (obj) {
        if (s->p >= s->end || *s->p != '"' || !quib__json_string(s, &key)) return NULL;
        quib__json_ws(s);
        if (s->p >= s->end || *s->p != ':') return NULL;
        s->p++;
      }
      QuibJson *v = quib__json_value(s);
      if (!v) return NULL;
      quib__json_push(s, key, v);
      quib__json_ws(s);
      if (s->p < s->end && *s->p == ',') {
        s->p++;
        continue;
      }
      if (s->p < s->end && *s->p == close) {
        s->p++;
        break;
      }
      return NULL;
    }
  }
  s->depth--;
  QuibJson *j = quib__json_node(s, obj ? QUIB__J_OBJ : QUIB__J_ARR);
  j->n = s->sp - base;
  if (j->n) {
    j->items = (QuibJson **)quib_arena_alloc(s->a, j->n * sizeof *j->items, sizeof(void *));
    memcpy(j->items, s->vals + base, j->n * sizeof *j->items);
    if (obj) {
      j->keys = (QuibText *)quib_arena_alloc(s->a, j->n * sizeof *j->keys, sizeof(void *));
      memcpy(j->keys, s->keys + base, j->n * sizeof *j->keys);
    }
  }
  s->sp = base;
  return j;
}

QUIB_FN int quib__json_word(QuibJsonParser *s, const char *w) {
  size_t n = strlen(w);
  if ((size_t)(s->end - s->p) < n || memcmp(s->p, w, n) != 0) return 0;
  s->p += n;
  return 1;
}

QUIB_FN QuibJson *quib__json_value(QuibJsonParser *s) {
  quib__json_ws(s);
  if (s->p >= s->end) return NULL;
  char c = *s->p;
  if (c == '{' || c == '[') return quib__json_container(s, c == '{');
  if (c == '"') {
    QuibText t;
    if (!quib__json_string(s, &t)) return NULL;
    QuibJson *j = quib__json_node(s, QUIB__J_STR);
    j->str = t;
    return j;
  }
  if (c == '-' || (c >= '0' && c <= '9')) return quib__json_number(s);
  if (quib__json_word(s, "true")) return quib__json_node(s, QUIB__J_TRUE);
  if (quib__json_word(s, "false")) return quib__json_node(s, QUIB__J_FALSE);
  if (quib__json_word(s, "null")) return quib__json_node(s, QUIB__J_NULL);
  return NULL;
}

QUIB_FN QuibJson *quib_json_parse(QuibArena *a, QuibText src) {
  if (!a) return NULL;
  QuibJsonParser s;
  memset(&s, 0, sizeof s);
  s.p = src.ptr;
  s.end = src.ptr + src.len;
  s.a = a;
  QuibJson *j = quib__json_value(&s);
  if (j) {
    quib__json_ws(&s);
    if (s.p != s.end) j = NULL; /* trailing garbage */
  }
  free(s.vals);
  free(s.keys);
  quib__pay(a, &s.paid, 0);
  return j;
}

/* ---------------------------------------------------------- stringify */

QUIB_FN void quib__json_quote(QuibRxBuf *b, QuibText t) {
  quib__buf_add(b, "\"", 1);
  quib__buf_json(b, t.ptr, t.len);
  quib__buf_add(b, "\"", 1);
}

/* Shortest of %.15g / %.17g that reads back exactly; JSON has no NaN or
 * infinity, so those print as null. */
QUIB_FN void quib__json_num(QuibRxBuf *b, double x) {
  char tmp[40];
  if (x != x || x - x != 0) {
    quib__buf_str(b, "null");
    return;
  }
  snprintf(tmp, sizeof tmp, "%.15g", x);
  if (strtod(tmp, NULL) != x) snprintf(tmp, sizeof tmp, "%.17g", x);
  quib__buf_str(b, tmp);
}

QUIB_FN void quib__json_write(QuibRxBuf *b, QuibJson *j) {
  if (!j) {
    quib__buf_str(b, "null");
    return;
  }
  switch (j->kind) {
  case QUIB__J_FALSE: quib__buf_str(b, "false"); return;
  case QUIB__J_TRUE: quib__buf_str(b, "true"); return;
  case QUIB__J_NUM: quib__json_num(b, j->num); return;
  case QUIB__J_STR: quib__json_quote(b, j->str); return;
  case QUIB__J_ARR:
  case QUIB__J_OBJ:
    quib__buf_add(b, j->kind == QUIB__J_ARR ? "[" : "{", 1);
    for (size_t k = 0; k < j->n; k++) {
      if (k) quib__buf_add(b, ",", 1);
      if (j->kind == QUIB__J_OBJ) {
        quib__json_quote(b, j->keys[k]);
        quib__buf_add(b, ":", 1);
      }
      quib__json_write(b, j->items[k]);
    }
    quib__buf_add(b, j->kind == QUIB__J_ARR ? "]" : "}", 1);
    return;
  default: quib__buf_str(b, "null"); return;
  }
}

QUIB_FN QuibText quib_json_stringify(QuibArena *a, QuibJson *j) {
  QuibRxBuf b = {NULL, 0, 0, a ? quib__arena_payer(a) : NULL, 0};
  quib__json_write(&b, j);
  return quib__buf_to_arena(a, &b);
}

/* A text as a JSON string literal, quotes included. */
QUIB_FN QuibText quib_json_string(QuibArena *a, QuibText s) {
  QuibRxBuf b = {NULL, 0, 0, a ? quib__arena_payer(a) : NULL, 0};
  quib__json_quote(&b, s);
  return quib__buf_to_arena(a, &b);
}

/* ----------------------------------------------------------- accessors */

/* Member of an object; with repeated names the last one wins. */
QUIB_FN QuibJson *quib_json_get(QuibJson *j, QuibText key) {
  if (!j || j->kind != QUIB__J_OBJ) return NULL;
  for (size_t k = j->n; k-- > 0;)
    if (quib__text_same(j->keys[k], key)) return j->items[k];
  return NULL;
}

/* Element of an array; an object's members are reached by name only. */
QUIB_FN QuibJson *quib_json_index(QuibJson *j, double i) {
  if (!j || j->kind != QUIB__J_ARR) return NULL;
  if (!(i >= 0 && i < (double)j->n) || (double)(size_t)i != i) return NULL;
  return j->items[(size_t)i];
}

QUIB_FN double quib_json_len(QuibJson *j) {
  return (j && (j->kind == QUIB__J_ARR || j->kind == QUIB__J_OBJ)) ? (double)j->n : 0.0;
}

QUIB_FN int quib_json_has(QuibJson *j, QuibText key) {
  if (!j || j->kind != QUIB__J_OBJ) return 0;
  for (size_t k = 0; k < j->n; k++)
    if (quib__text_same(j->keys[k], key)) return 1;
  return 0;
}

/* A string's own text; other values as their JSON text; null as empty. */
QUIB_FN QuibText quib_json_as_text(QuibArena *a, QuibJson *j) {
  if (!j || j->kind == QUIB__J_NULL) return quib_text("");
  if (j->kind == QUIB__J_STR) return j->str;
  return quib_json_stringify(a, j);
}

QUIB_FN double quib_json_as_number(QuibJson *j) {
  if (!j) return 0.0;
  if (j->kind == QUIB__J_NUM) return j->num;
  if (j->kind == QUIB__J_TRUE) return 1.0;
  if (j->kind == QUIB__J_STR) {
    /* A string counts only when all of it is a JSON number. */
    QuibArena scratch;
    quib_arena_init(&scratch, 64);
    double v = 0.0;
    const char *end = j->str.ptr + j->str.len;
    if (quib__json_number_at(&scratch, j->str.ptr, end, &v) != end) v = 0.0;
    quib_arena_free(&scratch);
    return v;
  }
  return 0.0;
}

QUIB_FN int64_t quib_json_as_integer(QuibJson *j) { return quib__to_i64_clamped(quib_json_as_number(j)); }

QUIB_FN int quib_json_as_flag(QuibJson *j) {
  if (!j) return 0;
  if (j->kind == QUIB__J_TRUE) return 1;
  if (j->kind == QUIB__J_NUM) return j->num != 0;
  return 0;
}

QUIB_FN int quib_json_is_null(QuibJson *j) { return !j || j->kind == QUIB__J_NULL; }

/* A JSON value that outlives its IN ARENA block (see QuibKeep in
 * quib_rt.h): nodes, their item and key arrays and their texts move when
 * they were made in the block. Trees are at most QUIB__JSON_MAX_DEPTH deep. */
QUIB_FN QuibJson *quib_keep_json(QuibKeep *k, QuibJson *j) {
  if (!j) return j;
  void *seen = quib__keep_seen(k, j);
  if (seen) return (QuibJson *)seen;
  QuibJson *at = j;
  if (quib__keep_moves(k, j, sizeof *j)) {
    at = (QuibJson *)quib_arena_alloc(quib__keep_dest(k), sizeof *at, sizeof(void *));
    *at = *j;
  }
  quib__keep_record(k, j, at);
  at->str = quib_keep_text(k, at->str);
  if (at->items && quib__keep_moves(k, at->items, at->n * sizeof *at->items)) {
    QuibJson **items = (QuibJson **)quib_arena_alloc(quib__keep_dest(k), at->n * sizeof *items, sizeof(void *));
    memcpy(items, at->items, at->n * sizeof *items);
    at->items = items;
  }
  if (at->keys && quib__keep_moves(k, at->keys, at->n * sizeof *at->keys)) {
    QuibText *keys = (QuibText *)quib_arena_alloc(quib__keep_dest(k), at->n * sizeof *keys, sizeof(void *));
    memcpy(keys, at->keys, at->n * sizeof *keys);
    at->keys = keys;
  }
  for (size_t i = 0; i < at->n; i++) {
    if (at->items) at->items[i] = quib_keep_json(k, at->items[i]);
    if (at->keys) at->keys[i] = quib_keep_text(k, at->keys[i]);
  }
  return at;
}

#endif /* QUIB_JSON_H */
