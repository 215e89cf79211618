@ Accesses to banks where nothing answers: bank 1 at 0x02000000 (the board has only SEGS in
@ it, at 0x02140000) and bank 6 past the 8 MB of SDRAM, then a load beyond every bank. main
@ installs a data-abort handler that counts and returns past the access; every access is
@ followed by a branch, so that an engine that enters aborts at block boundaries counts each.
@ RESULTS: 0 the byte, 1 the halfword, 2 the word and 3 the unaligned word loaded from bank 1
@          (each register was 0 before), 4 the word loaded past the SDRAM, 5 the aborts
@          taken, 6 the word loaded beyond the banks (0 before).
        .include "chip.inc"
        .equ    pISR_DABORT, 0x0c7fff10

        .macro  ACCESS insn:vararg
        \insn
        b       1f
1:
        .endm

        .text
        .global main
        .type   main, %function
main:
        stmfd   sp!, {r4-r11, lr}
        ldr     r0, =pISR_DABORT
        adr     r1, abort
        str     r1, [r0]
        ldr     r3, =0x02000002
        mov     r2, #0x5a
        ACCESS  strb r2, [r3]
        ACCESS  strh r2, [r3]
        ACCESS  str r2, [r3, #2]
        mov     r1, #0
        ACCESS  ldrb r1, [r3]
        RESULT  0
        mov     r1, #0
        ACCESS  ldrh r1, [r3]
        RESULT  1
        mov     r1, #0
        ACCESS  ldr r1, [r3, #2]
        RESULT  2
        mov     r1, #0
        ACCESS  ldr r1, [r3, #1]
        RESULT  3
        ldr     r3, =SDRAM + 0x800000
        mov     r1, #0
        ACCESS  ldr r1, [r3]
        RESULT  4
        ldr     r3, =0x30000000
        mov     r1, #0
        ACCESS  ldr r1, [r3]
        RESULT  6
        mov     r0, #1
        ldmfd   sp!, {r4-r11, pc}
        .size   main, . - main

abort:
        stmfd   sp!, {r0, r1}
        ldr     r0, =RESULTS + 5 * 4
        ldr     r1, [r0]
        add     r1, r1, #1
        str     r1, [r0]
        ldmfd   sp!, {r0, r1}
        subs    pc, lr, #4
