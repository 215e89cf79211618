@ The memory controller as the monitor leaves it for main: main reads the 13 registers, then
@ sets BANKCON0 to 8 clocks of its own and reads it back, and returns 1.
@ RESULTS: 0..12 BWSCON .. MRSRB7 as main found them, 13 BANKCON0 after main's store.
        .include "chip.inc"
        .text
        .global main
main:
        ldr     r0, =BWSCON
        ldr     r2, =RESULTS
        mov     r3, #13
1:      ldr     r1, [r0], #4
        str     r1, [r2], #4
        subs    r3, r3, #1
        bne     1b
        ldr     r0, =BWSCON
        ldr     r1, =0x0500
        str     r1, [r0, #4]
        ldr     r1, [r0, #4]
        RESULT  13
        mov     r0, #1
        mov     pc, lr
