/* The few C library declarations a lean unit reads when SHOW compiles it
 * against the runtime's core compiled apart (see runtime/README.md). */
#ifndef QUIB_LEAN_STDDEF_H
#define QUIB_LEAN_STDDEF_H
typedef __SIZE_TYPE__ size_t;
typedef __PTRDIFF_TYPE__ ptrdiff_t;
#define NULL ((void *)0)
#endif
