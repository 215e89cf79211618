@ Runaway code in an image the monitor boots: main says "R" on UART0, then jumps to itself
@ through memory for ever (a load of the PC from a word that holds the load's address).
        .include "chip.inc"
        .text
        .global main
main:
        SAY     'R'
        adr     r0, 1f
        ldr     r7, =slot
        str     r0, [r7]
1:      ldr     pc, [r7]
        .ltorg
slot:   .word   0
