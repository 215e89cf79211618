@ A delay loop that reads a port as it counts, with the watchdog left running as after reset:
@ it takes the time its instructions take, with idle skipping as without.
@ RESULTS: 0 the count left (0), 1 the watchdog's count after the loop.
        .include "chip.inc"
        .text
        .global _start
        .type   _start, %function
_start:
        ldr     r0, =PDATC
        ldr     r2, =100000
1:      ldr     r1, [r0]
        subs    r2, r2, #1
        bne     1b
        mov     r1, r2
        RESULT  0
        ldr     r0, =WTCON + 8          @ WTCNT
        ldr     r1, [r0]
        RESULT  1
        HALT
        .size   _start, . - _start
