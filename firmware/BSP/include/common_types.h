// Integer types of fixed width, the boolean and switch values, and the limits of each type.
#ifndef COMMON_TYPES_H
#define COMMON_TYPES_H

#include <stdint.h>

typedef int8_t int8;
typedef int16_t int16;
typedef int32_t int32;
typedef int64_t int64;
typedef uint8_t uint8;
typedef uint16_t uint16;
typedef uint32_t uint32;
typedef uint64_t uint64;

typedef uint8 boolean;  // holds TRUE or FALSE

#define TRUE 1
#define FALSE 0

#define ON 1
#define OFF 0

#define MAX_INT8 INT8_MAX
#define MIN_INT8 INT8_MIN
#define MAX_INT16 INT16_MAX
#define MIN_INT16 INT16_MIN
#define MAX_INT32 INT32_MAX
#define MIN_INT32 INT32_MIN
#define MAX_INT64 INT64_MAX
#define MIN_INT64 INT64_MIN

#define MAX_UINT8 UINT8_MAX
#define MIN_UINT8 0
#define MAX_UINT16 UINT16_MAX
#define MIN_UINT16 0
#define MAX_UINT32 UINT32_MAX
#define MIN_UINT32 0U
#define MAX_UINT64 UINT64_MAX
#define MIN_UINT64 0ULL

#endif
