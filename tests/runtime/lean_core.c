/* A unit that names no runtime area reads the core alone, and the core
 * reads no system header that only some areas need: those headers are most
 * of what cc spends on a small program. Compiled with -fsyntax-only; the
 * guards are glibc's. */
#define QUIB_LEAN 1
#include "quib_rt.h"

#if defined(_MATH_H)
#error "a lean core unit reads <math.h>"
#endif
#if defined(_SETJMP_H)
#error "a lean core unit reads <setjmp.h>"
#endif
#if defined(_SIGNAL_H) || defined(_UNISTD_H) || defined(_SYS_RESOURCE_H)
#error "a lean core unit without functions reads the stack guard's headers"
#endif
#if defined(_PTHREAD_H) || defined(_SYS_STAT_H)
#error "a lean core unit reads the standard helpers' headers"
#endif

int main(void) {
  quib_speak_text(quib_text("Hello"));
  return 0;
}
