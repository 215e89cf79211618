@ Start-up as firmware does it: the memory controller written by one 13-register STM and
@ read back, SDRAM used at once, the cache's tags and LRU cleared by the usual loop of
@ stores, the internal SRAM used, the cache switched on.
@ RESULTS: 0..12 the 13 registers read back, 13 a word written to SDRAM and read, 14/15
@          the first and last word of the 8 KB SRAM read back, 16 SYSCFG, 17 NCACHBE0,
@          18 the first tag word, 19 the last LRU word, 20 1 when everything ran.
        .include "chip.inc"
        .text
        .global _start
_start:
        ldr     r0, =WTCON
        mov     r1, #0
        str     r1, [r0]
        adr     r0, memory_setup
        ldr     r1, =BWSCON
        ldmia   r0, {r2-r14}
        stmia   r1, {r2-r14}
        ldr     r0, =BWSCON
        ldr     r2, =RESULTS
        mov     r3, #13
1:      ldr     r1, [r0], #4
        str     r1, [r2], #4
        subs    r3, r3, #1
        bne     1b

        ldr     r0, =SDRAM + 0x10
        ldr     r1, =0x5a5a1234
        str     r1, [r0]
        ldr     r1, [r0]
        RESULT  13

        ldr     r0, =SYSCFG             @ cache off: 8 KB of SRAM
        mov     r1, #0
        str     r1, [r0]
        bl      flush_cache
        ldr     r0, =SRAM
        ldr     r1, =0x11223344
        str     r1, [r0]
        ldr     r1, [r0]
        RESULT  14
        ldr     r0, =SRAM + 0x1ffc
        ldr     r1, =0x55667788
        str     r1, [r0]
        ldr     r1, [r0]
        RESULT  15

        ldr     r0, =NCACHBE0           @ SDRAM's top 1 MB uncached, then the cache on
        ldr     r1, =0xc800c700
        str     r1, [r0]
        ldr     r0, =SYSCFG
        mov     r1, #0x6
        str     r1, [r0]
        ldr     r1, [r0]
        RESULT  16
        ldr     r0, =NCACHBE0
        ldr     r1, [r0]
        RESULT  17
        ldr     r0, =TAGS
        ldr     r1, [r0]
        RESULT  18
        ldr     r0, =TAGS_END - 16
        ldr     r1, [r0]
        RESULT  19
        mov     r1, #1
        RESULT  20
        HALT

flush_cache:                            @ every tag and LRU word to 0, one per 16 bytes
        ldr     r0, =TAGS
        ldr     r2, =TAGS_END
        mvn     r1, #0
        str     r1, [r0]                @ so that the clearing shows
        mov     r1, #0
1:      str     r1, [r0], #16
        cmp     r0, r2
        blo     1b
        mov     pc, lr

memory_setup:
        .word   0x11111110              @ BWSCON: banks 1..7 16 bits
        .word   0x0600, 0x0700, 0x0700, 0x0700, 0x0700, 0x0700      @ BANKCON0..5
        .word   0x18000, 0x18000        @ BANKCON6/7: SDRAM, Trcd 2, 8-bit columns
        .word   0x8c0459                @ REFRESH
        .word   0x16                    @ BANKSIZE: SCLK on, 8 MB
        .word   0x20, 0x20              @ MRSRB6/7: CAS latency 2
