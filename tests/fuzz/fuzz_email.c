/* Fuzz target: email addresses as accounts take them (trimmed, the domain
 * lowered, NFC). What it accepts is an address with something on both sides
 * of its last "@", at most 254 bytes of valid UTF-8 without a code point
 * that is white space (NBSP, U+3000, separators), a control (C0, DEL, C1),
 * a format character (zero-width, bidirectional controls) or another
 * default-ignorable one, as ICU classes them; and taking it again changes
 * nothing. */
#define QUIB_HAVE_SQLITE 1
#define QUIB_HAVE_SODIUM 1
#define QUIB_HAVE_ICU 1
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include "quib_rt.h"
#include "quib_std.h"
#include <unicode/uchar.h>
#include <unicode/utf8.h>

static void broken(const char *why, QuibText in, QuibText out) {
  fprintf(stderr, "fuzz property broken: %s\n%.*s\n%.*s\n", why, (int)in.len, in.ptr, (int)out.len, out.ptr);
  abort();
}

int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  QuibArena a;
  quib_arena_init(&a, 4096);
  QuibText in = quib_text_n((const char *)data, size);
  QuibText out = quib__auth_email(&a, in);
  if (out.len) {
    const char *at = NULL;
    for (size_t i = 0; i < out.len; i++) {
      unsigned char c = (unsigned char)out.ptr[i];
      if (c <= ' ' || c == 0x7f) broken("a control byte or blank kept", in, out);
      if (c == '@') at = out.ptr + i;
    }
    if (!at || at == out.ptr || at == out.ptr + out.len - 1 || out.len > 254) broken("no address kept", in, out);
    for (int32_t i = 0; i < (int32_t)out.len;) {
      UChar32 c;
      U8_NEXT(out.ptr, i, (int32_t)out.len, c);
      if (c < 0) broken("UTF-8 that does not decode kept", in, out);
      int8_t kind = u_charType(c);
      if (u_isUWhiteSpace(c) || kind == U_CONTROL_CHAR || kind == U_FORMAT_CHAR ||
          u_hasBinaryProperty(c, UCHAR_DEFAULT_IGNORABLE_CODE_POINT))
        broken("white space, a control or an invisible code point kept", in, out);
    }
    QuibText again = quib__auth_email(&a, out);
    if (!quib__text_same(again, out)) broken("taken twice, it changes", out, again);
  }
  quib_arena_free(&a);
  return 0;
}
