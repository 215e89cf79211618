@ Runaway code in an image the monitor boots: main says "R" on UART0, then jumps into zeroed
@ SDRAM, a megabyte of zero words (andeq r0, r0, r0) that ends in a jump back to its start,
@ and runs there for ever.
        .include "chip.inc"
        .equ ZEROED,     0x0c400000
        .equ ZEROED_END, 0x0c500000
        .text
        .global main
main:
        SAY     'R'
        ldr     r0, =ZEROED_END
        ldr     r1, =0xe51ff004         @ ldr pc, [pc, #-4]
        ldr     r2, =ZEROED
        stmia   r0, {r1, r2}
        ldr     pc, =ZEROED
