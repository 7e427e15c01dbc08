/* See stddef.h. The compiler's own type macros give the widths. */
#ifndef QUIB_LEAN_STDINT_H
#define QUIB_LEAN_STDINT_H
/* Maps the fixed-width and pointer-sized integer names onto the compiler's predefined types, so
   widths follow the target without platform tests. */
typedef __INT8_TYPE__ int8_t;
typedef __INT16_TYPE__ int16_t;
typedef __INT32_TYPE__ int32_t;
typedef __INT64_TYPE__ int64_t;
typedef __UINT8_TYPE__ uint8_t;
typedef __UINT16_TYPE__ uint16_t;
typedef __UINT32_TYPE__ uint32_t;
typedef __UINT64_TYPE__ uint64_t;
typedef __INTPTR_TYPE__ intptr_t;
typedef __UINTPTR_TYPE__ uintptr_t;
#define INT32_MAX __INT32_MAX__
/* Built by subtraction because 2147483648 does not fit a 32-bit int, so -2147483648 would get a
   wider type. */
#define INT32_MIN (-INT32_MAX - 1)
#define INT64_MAX __INT64_MAX__
#define INT64_MIN (-INT64_MAX - 1)
#define UINT32_MAX __UINT32_MAX__
#define UINT64_MAX __UINT64_MAX__
#define SIZE_MAX __SIZE_MAX__
#endif
