/* quib_collections.h — lists, maps and the keeping of values across IN ARENA
 * (included by quib_rt.h).
 *
 * A lean unit reads this only when it names a list, a map or a kept value,
 * or uses an area built on them (the graph, JSON, the standard helpers):
 * see "Lean units" in README.md.
 */
#include "quib_rt.h" /* ahead of the guard: alone, this header is read where quib_rt.h reads it */

#ifndef QUIB_COLLECTIONS_H
#define QUIB_COLLECTIONS_H

#include <sys/random.h> /* getentropy: the key of map hashes */

/* ---------------------------------------------------------------- stores */

/* The text bytes a list or a map owns. REMOVE ITEM, SET ITEM and a PUT that
 * replaces a value leave dead bytes behind; once they outweigh the live ones
 * by more than a slack (so that a small store is never copied), the live
 * texts move to a fresh store and the old one goes.
 *
 * A text read out of a store must not dangle after such a move: a program
 * may keep ITEM 0 OF xs in a variable across later REMOVEs. Reads hand out
 * the store's own bytes until its first compaction, which keeps the old
 * blocks for the owner's lifetime when any read was made (they may still be
 * held); after it, every read copies into the caller's arena, whose region
 * the program's own rules keep for as long as the text is held (a handler's
 * until it returns, END ARENA's keeping). So a list that is only added to
 * is read without a copy, and a store that churns holds at most twice its
 * live bytes and the slack, and once the blocks of its first compaction. */
#define QUIB__STORE_SLACK ((size_t)64 << 10)

typedef struct QuibStore {
  QuibArena bytes;
  size_t live, dead;    /* bytes of held and of dropped texts in `bytes` */
  QuibArenaBlock *kept; /* the blocks of the first compaction, when read from */
  unsigned char lent;   /* a read handed out bytes of `bytes` */
  unsigned char copies; /* compacted once: reads copy */
} QuibStore;

QUIB_FN void quib__store_init(QuibStore *s, size_t initial) {
  quib_arena_init(&s->bytes, initial);
  s->live = s->dead = 0;
  s->kept = NULL;
  s->lent = s->copies = 0;
}

QUIB_FN void quib__store_release(QuibStore *s) {
  quib_arena_free(&s->bytes);
  while (s->kept) {
    QuibArenaBlock *b = s->kept;
    s->kept = b->prev;
    if (b->paid && quib__hook_mem) (void)quib__hook_mem(quib__arena_payer(&s->bytes), b->paid, 1);
    quib__arena_block_free(b);
  }
  s->live = s->dead = 0;
}

/* A copy of the n bytes at p, held by the store. */
QUIB_FN QuibText quib__store_copy(QuibStore *s, const char *p, size_t n) {
  s->live += n + 1; /* the bytes and their NUL, as quib__text_copy takes them */
  return quib__text_copy(&s->bytes, p, n);
}

/* t, copied by the store, is held no more. Answers whether the store should
 * now be compacted. */
QUIB_FN int quib__store_drop(QuibStore *s, QuibText t) {
  s->live -= t.len + 1;
  s->dead += t.len + 1;
  return s->dead > s->live + QUIB__STORE_SLACK;
}

/* t, held by the store, for a reader whose arena is a (see above). */
QUIB_FN QuibText quib__store_lend(QuibStore *s, QuibArena *a, QuibText t) {
  if (!s->copies) {
    s->lent = 1;
    return t;
  }
  return t.len ? quib__text_copy(a, t.ptr, t.len) : quib_text("");
}

/* Compaction, first half: the store starts afresh, sized for what it holds,
 * and hands back its old bytes for the owner to copy its texts from. */
QUIB_FN QuibArena quib__store_restart(QuibStore *s) {
  QuibArena old = s->bytes;
  size_t initial = 1024;
  while (initial < s->live + s->live / 4 && initial < QUIB__BLK_MAX) initial *= 2;
  quib_arena_init(&s->bytes, initial);
  s->bytes.payer = old.payer;
  s->live = s->dead = 0;
  return old;
}

/* Compaction, second half, once every held text is copied again: the old
 * bytes go, or stay with the owner when a read may still hold some. */
QUIB_FN void quib__store_retire(QuibStore *s, QuibArena *old) {
  if (s->lent && old->head) {
    QuibArenaBlock *last = old->head;
    while (last->prev) last = last->prev;
    last->prev = s->kept;
    s->kept = old->head;
    free(old->growth);
  } else {
    quib_arena_free(old);
  }
  s->lent = 0;
  s->copies = 1;
}

/* ----------------------------------------------------------------- lists */

/* A list owns its items: text bytes are copied into the list's own store, so
 * an IN ARENA reset after ADD cannot leave an item dangling. A list or map
 * made in an arena is charged to the request that owns that arena, if any:
 * its store's blocks through the store's payer, its arrays through
 * quib__pay (its `paid`). */
typedef struct QuibList {
  QuibText *items;
  size_t len, cap;
  size_t paid; /* bytes of items charged (quib__pay) */
  QuibStore store;
} QuibList;

QUIB_FN void quib__list_release(void *p) {
  QuibList *l = (QuibList *)p;
  quib__pay(l->store.bytes.payer, &l->paid, 0);
  free(l->items);
  l->items = NULL;
  l->len = l->cap = 0;
  quib__store_release(&l->store);
}

QUIB_FN void quib__list_init(QuibList *l) {
  l->items = NULL;
  l->len = l->cap = l->paid = 0;
  quib__store_init(&l->store, 1024);
}

QUIB_FN QuibList *quib_list_new(QuibArena *a) {
  QuibList *l = a ? (QuibList *)quib_arena_alloc(a, sizeof *l, sizeof(void *))
                  : (QuibList *)quib__xrealloc(NULL, sizeof *l);
  quib__list_init(l);
  l->store.bytes.payer = a;
  if (a) quib__arena_on_reset(a, quib__list_release, l);
  return l;
}

/* The items array, full, doubles (charged first). */
QUIB_SLOW void quib__list_more(QuibList *l) {
  size_t cap = quib__grow(l->cap, l->len + 1, sizeof *l->items);
  quib__pay(l->store.bytes.payer, &l->paid, cap * sizeof *l->items);
  l->items = (QuibText *)quib__xrealloc(l->items, cap * sizeof *l->items);
  l->cap = cap;
}

/* Appends a copy of the n bytes at p, kept in the list's store. */
QUIB_FN void quib__list_push(QuibList *l, const char *p, size_t n) {
  if (l->len == l->cap) quib__list_more(l);
  l->items[l->len++] = quib__store_copy(&l->store, p, n);
}

QUIB_FN void quib_list_add(QuibArena *a, QuibList *l, QuibText v) {
  (void)a;
  if (l) quib__list_push(l, v.ptr, v.len);
}

/* ADD n TO list for an INTEGER n: its digits go straight into the list's
 * store, with no text of them made in the caller's arena first. */
QUIB_FN void quib_list_add_integer(QuibList *l, int64_t v) {
  if (!l) return;
  char buf[21];
  size_t n;
  const char *digits = quib__integer_digits(buf, v, &n);
  quib__list_push(l, digits, n);
}

/* ADD x TO list for a NUMBER x: text that reads back as x, made in the
 * list's store. */
QUIB_FN void quib_list_add_number(QuibList *l, double x) {
  if (!l) return;
  char buf[32];
  int n = quib__number_exact_g(buf, x);
  quib__list_push(l, buf, (size_t)n);
}

QUIB_FN double quib_list_len(QuibList *l) { return l ? (double)l->len : 0.0; }

QUIB_SLOW void quib__list_index_fault(double i, size_t n, const char *file, int line);

/* Index check shared by ITEM, SET ITEM and REMOVE ITEM: whole numbers 0 ..
 * len-1 (NaN fails the first test). A fault names the place of the call
 * (see quib__fatal_at). */
QUIB_FN int quib__list_index(QuibList *l, double i, size_t *out, const char *file, int line) {
  size_t n = l ? l->len : 0;
  /* n and i below it fit an int64_t, whose conversions are one instruction */
  if (i >= 0 && i < (double)(int64_t)n && (double)(int64_t)i == i) {
    *out = (size_t)(int64_t)i;
    return 1;
  }
  quib__list_index_fault(i, n, file, line);
  return 0;
}

QUIB_SLOW void quib__list_index_fault(double i, size_t n, const char *file, int line) {
  char msg[128] = "list index ", num[32];
  quib__number_chars(num, sizeof num, i);
  quib__str_add(quib__str_add(msg, sizeof msg, num), sizeof msg, " is out of range (the list has ");
  quib__str_add(quib__str_add_int(msg, sizeof msg, (int64_t)n), sizeof msg, n == 1 ? " item)" : " items)");
  quib__fatal_at(file, line, msg);
}

/* ITEM i OF list. Generated code reads with the arena it has in hand
 * (`arena`), into which a read of a compacted list copies. */
#define quib_list_get(l, i) quib__list_get_at(arena, (l), (i), __FILE__, __LINE__)
QUIB_FN QuibText quib__list_get_at(QuibArena *a, QuibList *l, double i, const char *file, int line) {
  size_t k;
  if (!quib__list_index(l, i, &k, file, line)) return quib_text("");
  return quib__store_lend(&l->store, a, l->items[k]);
}

/* The live items move to a fresh store. */
QUIB_FN void quib__list_compact(QuibList *l) {
  QuibArena old = quib__store_restart(&l->store);
  for (size_t k = 0; k < l->len; k++) l->items[k] = quib__store_copy(&l->store, l->items[k].ptr, l->items[k].len);
  quib__store_retire(&l->store, &old);
}

#define quib_list_set(l, i, v) quib__list_set_at((l), (i), (v), __FILE__, __LINE__)
QUIB_FN void quib__list_set_at(QuibList *l, double i, QuibText v, const char *file, int line) {
  size_t k;
  if (!quib__list_index(l, i, &k, file, line)) return;
  QuibText old = l->items[k];
  l->items[k] = quib__store_copy(&l->store, v.ptr, v.len); /* v may be bytes of this store: copied first */
  if (quib__store_drop(&l->store, old)) quib__list_compact(l);
}

/* REMOVE ITEM i FROM list: the items after it move down one. */
#define quib_list_remove(l, i) quib__list_remove_at((l), (i), __FILE__, __LINE__)
QUIB_FN void quib__list_remove_at(QuibList *l, double i, const char *file, int line) {
  size_t k;
  if (!quib__list_index(l, i, &k, file, line)) return;
  int crowded = quib__store_drop(&l->store, l->items[k]);
  memmove(l->items + k, l->items + k + 1, (l->len - k - 1) * sizeof *l->items);
  l->len--;
  if (crowded) quib__list_compact(l);
  if (l->cap > 64 && l->len < l->cap / 4) { /* an array left mostly empty halves */
    l->cap /= 2;
    l->items = (QuibText *)quib__xrealloc(l->items, l->cap * sizeof *l->items);
    quib__pay(l->store.bytes.payer, &l->paid, l->cap * sizeof *l->items);
  }
}

/* ------------------------------------------------------------------ maps */

/* Text-to-text hash map: entries in insertion order, an open-addressing index
 * of entry numbers beside them (load kept under one half). Each slot keeps
 * the hash too, so a probe touches an entry only on a likely match. */
typedef struct {
  QuibText key, value;
  uint32_t hash;
} QuibMapEntry;

typedef struct {
  int32_t entry; /* -1 = empty slot */
  uint32_t hash;
} QuibMapSlot;

typedef struct QuibMap {
  QuibMapEntry *entries;
  size_t len, cap;
  QuibMapSlot *index;
  size_t slots; /* power of two */
  size_t paid;  /* bytes of entries and index charged (quib__pay) */
  QuibStore store;
} QuibMap;

/* Keys are hashed with SipHash-1-3 under a key drawn once per process, so
 * that nobody outside can choose keys that all land in one run of slots: a
 * request's form fields and query parameters are such keys. Workers may
 * reach their first map together: one draws, the others wait for it. */
QUIB_DATA uint64_t quib__hash_key[2];
QUIB_DATA int quib__hash_keyed; /* 0 not drawn, 1 being drawn, 2 drawn */

QUIB_FN void quib__hash_draw_key(void) {
  int expected = 0;
  if (__atomic_compare_exchange_n(&quib__hash_keyed, &expected, 1, 0, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
    uint64_t k[2] = {0, 0};
    /* getentropy is the system's random source natively and WASI's
     * random_get in WebAssembly (which a page answers with its own random numbers) */
    if (getentropy(k, sizeof k) != 0) {
      k[0] = (uint64_t)(uintptr_t)&k * 0x9e3779b97f4a7c15ull;
      k[1] = (uint64_t)(uintptr_t)&quib__hash_key ^ 0xc2b2ae3d27d4eb4full;
    }
    quib__hash_key[0] = k[0];
    quib__hash_key[1] = k[1];
    __atomic_store_n(&quib__hash_keyed, 2, __ATOMIC_RELEASE);
    return;
  }
  while (__atomic_load_n(&quib__hash_keyed, __ATOMIC_ACQUIRE) != 2) {
  }
}

QUIB_FN void quib__sip_round(uint64_t v[4]) {
#define QUIB__ROTL(x, b) (((x) << (b)) | ((x) >> (64 - (b))))
  v[0] += v[1], v[1] = QUIB__ROTL(v[1], 13), v[1] ^= v[0], v[0] = QUIB__ROTL(v[0], 32);
  v[2] += v[3], v[3] = QUIB__ROTL(v[3], 16), v[3] ^= v[2];
  v[0] += v[3], v[3] = QUIB__ROTL(v[3], 21), v[3] ^= v[0];
  v[2] += v[1], v[1] = QUIB__ROTL(v[1], 17), v[1] ^= v[2], v[2] = QUIB__ROTL(v[2], 32);
#undef QUIB__ROTL
}

QUIB_FN uint32_t quib__hash(QuibText t) {
  if (__atomic_load_n(&quib__hash_keyed, __ATOMIC_ACQUIRE) != 2) quib__hash_draw_key();
  uint64_t k0 = quib__hash_key[0], k1 = quib__hash_key[1];
  uint64_t v[4] = {0x736f6d6570736575ull ^ k0, 0x646f72616e646f6dull ^ k1, 0x6c7967656e657261ull ^ k0,
                   0x7465646279746573ull ^ k1};
  const unsigned char *p = (const unsigned char *)t.ptr;
  size_t i = 0;
  for (; i + 8 <= t.len; i += 8) {
    uint64_t m = 0;
    for (int j = 7; j >= 0; j--) m = (m << 8) | p[i + (size_t)j];
    v[3] ^= m;
    quib__sip_round(v);
    v[0] ^= m;
  }
  uint64_t last = (uint64_t)t.len << 56;
  for (size_t j = 0; i + j < t.len; j++) last |= (uint64_t)p[i + j] << (8 * j);
  v[3] ^= last;
  quib__sip_round(v);
  v[0] ^= last;
  v[2] ^= 0xff;
  quib__sip_round(v);
  quib__sip_round(v);
  quib__sip_round(v);
  uint64_t h = v[0] ^ v[1] ^ v[2] ^ v[3];
  return (uint32_t)(h ^ (h >> 32));
}

/* The bytes of a map's two arrays, with `cap` entries and `slots` slots. */
QUIB_FN size_t quib__map_bytes(size_t cap, size_t slots) {
  return cap * sizeof(QuibMapEntry) + slots * sizeof(QuibMapSlot);
}

QUIB_FN void quib__map_release(void *p) {
  QuibMap *m = (QuibMap *)p;
  quib__pay(m->store.bytes.payer, &m->paid, 0);
  free(m->entries);
  free(m->index);
  m->entries = NULL;
  m->index = NULL;
  m->len = m->cap = m->slots = 0;
  quib__store_release(&m->store);
}

QUIB_FN void quib__map_init(QuibMap *m) {
  m->entries = NULL;
  m->index = NULL;
  m->len = m->cap = m->slots = m->paid = 0;
  quib__store_init(&m->store, 1024);
}

QUIB_FN QuibMap *quib_map_new(QuibArena *a) {
  QuibMap *m = a ? (QuibMap *)quib_arena_alloc(a, sizeof *m, sizeof(void *))
                 : (QuibMap *)quib__xrealloc(NULL, sizeof *m);
  quib__map_init(m);
  m->store.bytes.payer = a;
  if (a) quib__arena_on_reset(a, quib__map_release, m);
  return m;
}

/* Slot of key, or of the empty slot where it would go. */
QUIB_FN size_t quib__map_slot(QuibMap *m, QuibText key, uint32_t h) {
  size_t mask = m->slots - 1, i = h & mask;
  for (;;) {
    QuibMapSlot *s = &m->index[i];
    if (s->entry < 0) return i;
    if (s->hash == h && quib__text_same(m->entries[s->entry].key, key)) return i;
    i = (i + 1) & mask;
  }
}

QUIB_SLOW void quib__map_rehash(QuibMap *m, size_t slots) {
  quib__pay(m->store.bytes.payer, &m->paid, quib__map_bytes(m->cap, slots));
  free(m->index);
  m->index = (QuibMapSlot *)quib__xrealloc(NULL, slots * sizeof *m->index);
  for (size_t i = 0; i < slots; i++) m->index[i].entry = -1;
  m->slots = slots;
  size_t mask = slots - 1;
  for (size_t e = 0; e < m->len; e++) { /* keys are distinct: just find a free slot */
    size_t i = m->entries[e].hash & mask;
    while (m->index[i].entry >= 0) i = (i + 1) & mask;
    m->index[i].entry = (int32_t)e;
    m->index[i].hash = m->entries[e].hash;
  }
}

/* Keys and values move to a fresh store (the index holds entry numbers). */
QUIB_FN void quib__map_compact(QuibMap *m) {
  QuibArena old = quib__store_restart(&m->store);
  for (size_t e = 0; e < m->len; e++) {
    QuibMapEntry *x = &m->entries[e];
    x->key = quib__store_copy(&m->store, x->key.ptr, x->key.len);
    x->value = quib__store_copy(&m->store, x->value.ptr, x->value.len);
  }
  quib__store_retire(&m->store, &old);
}

/* The entries array, full, doubles (charged first). */
QUIB_SLOW void quib__map_more(QuibMap *m) {
  size_t cap = quib__grow(m->cap, m->len + 1, sizeof *m->entries);
  quib__pay(m->store.bytes.payer, &m->paid, quib__map_bytes(cap, m->slots));
  m->entries = (QuibMapEntry *)quib__xrealloc(m->entries, cap * sizeof *m->entries);
  m->cap = cap;
}

QUIB_FN void quib_map_put(QuibArena *a, QuibMap *m, QuibText key, QuibText value) {
  (void)a;
  if (!m) return;
  if (m->len >= 0x7fffffff) {
    quib__fatal("map is too large");
    return;
  }
  if ((m->len + 1) * 2 > m->slots) quib__map_rehash(m, m->slots ? m->slots * 2 : 16);
  uint32_t h = quib__hash(key);
  size_t s = quib__map_slot(m, key, h);
  if (m->index[s].entry >= 0) {
    QuibMapEntry *e = &m->entries[m->index[s].entry];
    if (quib__text_same(e->value, value)) return;
    QuibText old = e->value;
    e->value = quib__store_copy(&m->store, value.ptr, value.len); /* value may be bytes of this store */
    if (quib__store_drop(&m->store, old)) quib__map_compact(m);
    return;
  }
  if (m->len == m->cap) quib__map_more(m);
  QuibMapEntry *e = &m->entries[m->len];
  e->key = quib__store_copy(&m->store, key.ptr, key.len);
  e->value = quib__store_copy(&m->store, value.ptr, value.len);
  e->hash = h;
  m->index[s].entry = (int32_t)m->len++;
  m->index[s].hash = h;
}

QUIB_FN QuibMapEntry *quib__map_find(QuibMap *m, QuibText key) {
  if (!m || m->len == 0) return NULL;
  size_t s = quib__map_slot(m, key, quib__hash(key));
  return m->index[s].entry >= 0 ? &m->entries[m->index[s].entry] : NULL;
}

/* GET key FROM map, read like ITEM (see quib_list_get). */
#define quib_map_get(m, key) quib__map_get_in(arena, (m), (key))
QUIB_FN QuibText quib__map_get_in(QuibArena *a, QuibMap *m, QuibText key) {
  QuibMapEntry *e = quib__map_find(m, key);
  return e ? quib__store_lend(&m->store, a, e->value) : quib_text("");
}

QUIB_FN int quib_map_has(QuibMap *m, QuibText key) { return quib__map_find(m, key) != NULL; }

QUIB_FN double quib_map_len(QuibMap *m) { return m ? (double)m->len : 0.0; }

/* ------------------------------------------------ values that escape IN ARENA */

/* END ARENA releases everything allocated after the block's mark, but the
 * block may have stored such values where they outlive it: in a variable of
 * the body, in a field of an object made before, in SELF. The generated code
 * hands every such place to the keep functions below, twice: the first pass
 * copies whatever would die (texts in the released region or in the store of
 * a list or map about to be released, lists, maps and objects made in the
 * region) into a scratch arena; quib_keep_next then resets the arena to the
 * mark, and the second pass copies the scratch values back into the arena,
 * now below the released region. Objects are walked field by field by the
 * unit's own walker; a forwarding table keeps shared objects shared and
 * ends cycles. */
typedef struct QuibKeep {
  QuibArena *arena;
  QuibArenaMark mark;
  QuibArena scratch;
  int pass; /* 1: region -> scratch, 2: scratch -> arena */
  const void **from;
  void **to;
  size_t slots, used; /* forwarding table, open addressing, slots a power of two */
  /* Objects kept whose fields are still to walk: a long chain of objects
   * (a linked list) is walked in a loop, not by one call per link. */
  struct QuibKeepTodo {
    void *at;
    void (*walk)(struct QuibKeep *, void *);
  } *todo;
  size_t ntodo, captodo;
  int walking;
} QuibKeep;

QUIB_FN void quib_keep_begin(QuibKeep *k, QuibArena *a, QuibArenaMark m) {
  k->arena = a;
  k->mark = m;
  quib_arena_init(&k->scratch, 4096);
  k->pass = 1;
  k->from = NULL;
  k->to = NULL;
  k->slots = k->used = 0;
  k->todo = NULL;
  k->ntodo = k->captodo = 0;
  k->walking = 0;
}

/* Does [p, p+n) overlap memory of blocks from `b` down to (not into) `stop`,
 * or the part of `stop` at and after offset `from`? */
QUIB_FN int quib__blocks_hold(QuibArenaBlock *b, QuibArenaBlock *stop, size_t from, const char *p, size_t n) {
  if (n == 0) n = 1;
  for (; b && b != stop; b = b->prev) {
    const char *base = (const char *)b + QUIB__BLK_HDR;
    if (p < base + b->cap && p + n > base) return 1;
  }
  if (stop) {
    const char *base = (const char *)stop + QUIB__BLK_HDR;
    if (p < base + stop->cap && p + n > base + from) return 1;
  }
  return 0;
}

/* Is [p, p+n) memory that the current pass must move? */
QUIB_FN int quib__keep_moves(QuibKeep *k, const void *p, size_t n) {
  if (!p) return 0;
  if (k->pass == 2) return quib__blocks_hold(k->scratch.head, NULL, 0, (const char *)p, n);
  return quib__blocks_hold(k->arena->head, k->mark.blk, k->mark.used, (const char *)p, n);
}

/* Do the store's bytes, kept ones too, hold [p, p+n)? */
QUIB_FN int quib__store_holds(const QuibStore *s, const char *p, size_t n) {
  return quib__blocks_hold(s->bytes.head, NULL, 0, p, n) || quib__blocks_hold(s->kept, NULL, 0, p, n);
}

/* The store of a list or map the reset is about to release, holding p? */
QUIB_FN int quib__keep_in_dying_store(QuibKeep *k, const void *p, size_t n) {
  for (QuibArenaCleanup *c = k->arena->cleanups; c && c != k->mark.cleanups; c = c->next) {
    const QuibStore *store = NULL;
    if (c->fn == quib__list_release) store = &((QuibList *)c->obj)->store;
    else if (c->fn == quib__map_release) store = &((QuibMap *)c->obj)->store;
    if (store && quib__store_holds(store, (const char *)p, n)) return 1;
  }
  return 0;
}

QUIB_FN QuibArena *quib__keep_dest(QuibKeep *k) { return k->pass == 1 ? &k->scratch : k->arena; }

QUIB_FN QuibText quib_keep_text(QuibKeep *k, QuibText t) {
  if (!t.ptr) return t;
  int moves = quib__keep_moves(k, t.ptr, t.len) || (k->pass == 1 && quib__keep_in_dying_store(k, t.ptr, t.len));
  if (!moves) return t;
  if (t.len == 0) return quib_text("");
  return quib__text_copy(quib__keep_dest(k), t.ptr, t.len);
}

QUIB_FN size_t quib__keep_hash(const void *p, size_t mask) {
  uintptr_t h = (uintptr_t)p;
  h ^= h >> 17;
  h *= (uintptr_t)0x9E3779B97F4A7C15ull;
  return (size_t)(h >> 7) & mask;
}

/* Where an object, list or map went in this pass; NULL when not met yet. */
QUIB_FN void *quib__keep_seen(QuibKeep *k, const void *p) {
  if (!k->slots) return NULL;
  size_t mask = k->slots - 1;
  for (size_t i = quib__keep_hash(p, mask);; i = (i + 1) & mask) {
    if (!k->from[i]) return NULL;
    if (k->from[i] == p) return k->to[i];
  }
}

QUIB_FN void quib__keep_record(QuibKeep *k, const void *p, void *q) {
  if ((k->used + 1) * 2 > k->slots) {
    size_t old = k->slots, slots = old ? old * 2 : 64;
    const void **from = (const void **)quib__xrealloc(NULL, slots * sizeof *from);
    void **to = (void **)quib__xrealloc(NULL, slots * sizeof *to);
    memset(from, 0, slots * sizeof *from);
    for (size_t j = 0; j < old; j++) {
      if (!k->from[j]) continue;
      size_t i = quib__keep_hash(k->from[j], slots - 1);
      while (from[i]) i = (i + 1) & (slots - 1);
      from[i] = k->from[j];
      to[i] = k->to[j];
    }
    free(k->from);
    free(k->to);
    k->from = from;
    k->to = to;
    k->slots = slots;
  }
  size_t mask = k->slots - 1, i = quib__keep_hash(p, mask);
  while (k->from[i]) i = (i + 1) & mask;
  k->from[i] = p;
  k->to[i] = q;
  k->used++;
}

/* Lists and maps own their items, so moving one moves just its head: in the
 * first pass its cleanup in the released region is switched off, in the
 * second the copy in the arena registers a new one. */
QUIB_FN void *quib__keep_handle(QuibKeep *k, void *h, size_t size, void (*release)(void *)) {
  if (!h || !quib__keep_moves(k, h, size)) return h;
  void *seen = quib__keep_seen(k, h);
  if (seen) return seen;
  void *copy = quib_arena_alloc(quib__keep_dest(k), size, sizeof(void *));
  memcpy(copy, h, size);
  if (k->pass == 1) {
    for (QuibArenaCleanup *c = k->arena->cleanups; c && c != k->mark.cleanups; c = c->next)
      if (c->obj == h && c->fn == release) c->fn = NULL;
  } else {
    quib__arena_on_reset(k->arena, release, copy);
  }
  quib__keep_record(k, h, copy);
  return copy;
}

QUIB_FN QuibList *quib_keep_list(QuibKeep *k, QuibList *l) {
  return (QuibList *)quib__keep_handle(k, l, sizeof *l, quib__list_release);
}

QUIB_FN QuibMap *quib_keep_map(QuibKeep *k, QuibMap *m) {
  return (QuibMap *)quib__keep_handle(k, m, sizeof *m, quib__map_release);
}

/* An object of `size` bytes whose fields `walk` hands back to the keep
 * functions. Objects that stay are walked too: a field may hold a value of
 * the region. */
QUIB_FN void *quib_keep_object(QuibKeep *k, void *o, size_t size, void (*walk)(QuibKeep *, void *)) {
  if (!o) return o;
  void *seen = quib__keep_seen(k, o);
  if (seen) return seen;
  void *at = o;
  if (quib__keep_moves(k, o, size)) {
    at = quib_arena_alloc(quib__keep_dest(k), size, sizeof(void *));
    memcpy(at, o, size);
  }
  quib__keep_record(k, o, at);
  /* Its new place is known from here on; its fields are walked after the
   * walk that found it returns. */
  if (k->ntodo == k->captodo) {
    k->captodo = quib__grow(k->captodo, k->ntodo + 1, sizeof *k->todo);
    k->todo = (struct QuibKeepTodo *)quib__xrealloc(k->todo, k->captodo * sizeof *k->todo);
  }
  k->todo[k->ntodo].at = at;
  k->todo[k->ntodo].walk = walk;
  k->ntodo++;
  if (!k->walking) {
    k->walking = 1;
    while (k->ntodo) {
      struct QuibKeepTodo t = k->todo[--k->ntodo];
      t.walk(k, t.at);
    }
    k->walking = 0;
  }
  return at;
}

/* After the first pass: release the region and start the second. After the
 * second: done (answers 0). */
QUIB_FN int quib_keep_next(QuibKeep *k) {
  free(k->from);
  free(k->to);
  free(k->todo);
  k->from = NULL;
  k->to = NULL;
  k->todo = NULL;
  k->ntodo = k->captodo = 0;
  k->slots = k->used = 0;
  if (k->pass == 1) {
    quib_arena_reset(k->arena, k->mark);
    k->pass = 2;
    return 1;
  }
  quib_arena_free(&k->scratch);
  return 0;
}

#endif /* QUIB_COLLECTIONS_H */
