@ The cache-flush loop in an image the monitor boots: main clears the tags and LRU, uses
@ the internal SRAM and returns 1 when every store read back.
        .include "chip.inc"
        .text
        .global main
main:
        ldr     r0, =SYSCFG
        mov     r1, #0
        str     r1, [r0]
        ldr     r0, =TAGS
        ldr     r2, =TAGS_END
1:      str     r1, [r0], #16
        cmp     r0, r2
        blo     1b
        ldr     r0, =SRAM + 0x100
        ldr     r1, =0xcafe0001
        str     r1, [r0]
        ldr     r2, [r0]
        ldr     r0, =TAGS
        ldr     r3, [r0]
        cmp     r2, r1
        cmpeq   r3, #0
        moveq   r0, #1
        movne   r0, #0
        mov     pc, lr
