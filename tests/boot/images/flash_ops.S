@ The flash's command set, driven as a bootloader does: the image copies itself to SDRAM,
@ jumps there, and from there stores into flash, reads the IDs and the CFI query, programs
@ a word (unless an earlier run did) and erases a sector, polling the chip's status.
@ RESULTS: 0 PC in the copy, 1/2 the word at 0x100 before and after a plain store,
@          3/4 manufacturer and device IDs (0x555/0x2aa), 5/6 the same through 0x5555/0x2aaa,
@          7 the word at 0x100 after the reset command, 8..10 "QRY", 11 CFI device size,
@          12 the word at PROGRAMMED at start, 13 polls of its program (0: it was there),
@          14 it after, 15 polls of a program into ERASED, 16 polls of ERASED's sector
@          erase, 17 ERASED after, 18 1 when everything ran.
        .include "chip.inc"
        .equ    COPY, SDRAM
        .equ    PROGRAMMED, 0x1f0000    @ sector SA34
        .equ    ERASED, 0x1e0000        @ sector SA33
        .equ    CMD1, 0x555 << 1
        .equ    CMD2, 0x2aa << 1

        .text
        .global _start
_start:
        ldr     r0, =WTCON
        mov     r1, #0
        str     r1, [r0]
        mov     r0, #0                  @ copy the image to SDRAM
        ldr     r1, =COPY
        ldr     r2, =__image_end
1:      ldr     r3, [r0], #4
        str     r3, [r1], #4
        cmp     r0, r2
        blo     1b
        ldr     r0, =in_ram
        add     r0, r0, #COPY
        mov     pc, r0

in_ram:
        mov     r1, pc
        sub     r1, r1, #8
        RESULT  0
        mov     r8, #0                  @ r8: the flash

        ldr     r1, [r8, #0x100]        @ a plain store changes nothing
        RESULT  1
        ldr     r1, =0x12345678
        str     r1, [r8, #0x100]
        ldr     r1, [r8, #0x100]
        RESULT  2

        ldr     r9, =CMD1
        ldr     r10, =CMD2
        bl      autoselect
        ldrh    r1, [r8]
        RESULT  3
        ldrh    r1, [r8, #2]
        RESULT  4
        bl      reset_command
        ldr     r9, =0x5555 << 1
        ldr     r10, =0x2aaa << 1
        bl      autoselect
        ldrh    r1, [r8]
        RESULT  5
        ldrh    r1, [r8, #2]
        RESULT  6
        bl      reset_command
        ldr     r1, [r8, #0x100]
        RESULT  7

        mov     r1, #0x98               @ CFI query
        mov     r0, #0x55 << 1
        strh    r1, [r0]
        ldrh    r1, [r8, #0x10 << 1]
        RESULT  8
        ldrh    r1, [r8, #0x11 << 1]
        RESULT  9
        ldrh    r1, [r8, #0x12 << 1]
        RESULT  10
        ldrh    r1, [r8, #0x27 << 1]
        RESULT  11
        bl      reset_command

        ldr     r4, =PROGRAMMED
        ldrh    r1, [r4]
        RESULT  12
        mov     r2, #0
        ldr     r5, =0xffff
        cmp     r1, r5
        bne     2f
        ldr     r5, =0x1234
        bl      program
2:      mov     r1, r2
        RESULT  13
        ldrh    r1, [r4]
        RESULT  14

        ldr     r4, =ERASED
        mov     r5, #0
        bl      program
        mov     r1, r2
        RESULT  15
        ldr     r9, =CMD1
        ldr     r10, =CMD2
        bl      unlock
        mov     r1, #0x80
        strh    r1, [r9]
        bl      unlock
        mov     r1, #0x30
        strh    r1, [r4]
        bl      toggle_poll
        mov     r1, r2
        RESULT  16
        ldrh    r1, [r4]
        RESULT  17

        mov     r1, #1
        RESULT  18
        HALT

unlock:                                 @ r9, r10: the two command addresses
        mov     r1, #0xaa
        strh    r1, [r9]
        mov     r1, #0x55
        strh    r1, [r10]
        mov     pc, lr

autoselect:
        mov     r12, lr
        bl      unlock
        mov     r1, #0x90
        strh    r1, [r9]
        mov     pc, r12

reset_command:
        mov     r1, #0xf0
        strh    r1, [r8]
        mov     pc, lr

@ Programs the half-word r5 at r4 and polls DQ7 until it shows the data; r2 = polls.
program:
        mov     r12, lr
        ldr     r9, =CMD1
        ldr     r10, =CMD2
        bl      unlock
        mov     r1, #0xa0
        strh    r1, [r9]
        strh    r5, [r4]
        mov     r2, #0
1:      add     r2, r2, #1
        ldrh    r1, [r4]
        eor     r1, r1, r5
        tst     r1, #0x80
        bne     1b
        mov     pc, r12

@ Polls r4 until DQ6 stops toggling between two reads; r2 = polls.
toggle_poll:
        mov     r2, #0
1:      add     r2, r2, #1
        ldrh    r1, [r4]
        ldrh    r3, [r4]
        eor     r1, r1, r3
        tst     r1, #0x40
        bne     1b
        mov     pc, lr
