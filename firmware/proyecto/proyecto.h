// The recorder application.
#ifndef PROYECTO_H
#define PROYECTO_H

#include "common_types.h"

#ifdef __cplusplus
extern "C" {
#endif

// Entered by the board's monitor in supervisor mode, with the stacks set.
int main(void);

#ifdef __cplusplus
}
#endif

#endif
