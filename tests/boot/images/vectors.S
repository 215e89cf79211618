@ Exceptions through the hardware vectors: SWI, an undefined instruction, timer 0's IRQ in
@ non-vectored mode (through 0x18) and in vectored mode (through its vector at 0x60).
@ RESULTS: 0 SWI count, 1 SWI LR, 2 SWI-mode CPSR, 3 SWI SPSR,
@          4 UND count, 5 UND LR, 6 UND-mode CPSR,
@          7 IRQ count through 0x18, 8 I_ISPR seen there, 9 IRQ LR, 10 IRQ-mode CPSR,
@          11 IRQ count through 0x60, 12 address after the swi, 13 of the undefined word,
@          14 1 when everything ran.
        .include "chip.inc"
        .text
        .global _start
_start:
        b       reset                   @ 0x00
        b       undefined               @ 0x04
        b       software                @ 0x08
        b       .                       @ 0x0c prefetch abort
        b       .                       @ 0x10 data abort
        b       .                       @ 0x14
        b       irq                     @ 0x18
        b       .                       @ 0x1c FIQ
        .org    0x60
        b       timer0_vectored         @ timer 0's vector

        .org    0x100
reset:
        ldr     r0, =WTCON
        mov     r1, #0
        str     r1, [r0]
        msr     cpsr_c, #(MODE_IRQ | NO_INT)
        ldr     sp, =SDRAM + 0x1000
        msr     cpsr_c, #(MODE_UND | NO_INT)
        ldr     sp, =SDRAM + 0x2000
        msr     cpsr_c, #(MODE_SVC | NO_INT)
        ldr     sp, =SDRAM + 0x3000
        ldr     r0, =RESULTS            @ clear the results
        mov     r1, #0
        mov     r2, #16
1:      str     r1, [r0], #4
        subs    r2, r2, #1
        bne     1b

        swi     0x123456
after_swi:
        adr     r1, after_swi
        RESULT  12
undefined_word:
        .word   0xe7f000f0
        adr     r1, undefined_word + 4
        RESULT  13

        ldr     r0, =INTCON             @ non-vectored IRQ, FIQ off
        mov     r1, #0x5
        str     r1, [r0]
        bl      timer0_irq_once
        ldr     r4, =RESULTS + 7 * 4
        bl      wait_for_count

        ldr     r0, =INTCON             @ vectored IRQ, FIQ off
        mov     r1, #0x1
        str     r1, [r0]
        bl      timer0_irq_once
        ldr     r4, =RESULTS + 11 * 4
        bl      wait_for_count

        mov     r1, #1
        RESULT  14
        HALT

@ Timer 0 counts 200 ticks once, its interrupt unmasked, IRQ on in the CPU.
timer0_irq_once:
        ldr     r0, =TCFG0
        mov     r1, #0
        str     r1, [r0]
        ldr     r0, =TCFG1
        str     r1, [r0]
        ldr     r0, =TCNTB0
        mov     r1, #200
        str     r1, [r0]
        ldr     r0, =TCON
        mov     r1, #0x2                @ manual update
        str     r1, [r0]
        mov     r1, #0x1                @ start, one shot
        str     r1, [r0]
        ldr     r0, =I_ISPC
        ldr     r1, =BIT_TIMER0
        str     r1, [r0]
        ldr     r0, =INTMSK
        ldr     r1, =~(BIT_TIMER0 | BIT_GLOBAL)
        str     r1, [r0]
        msr     cpsr_c, #(MODE_SVC | 0x40)
        mov     pc, lr

@ Waits until the word at r4 is non-zero, then masks every interrupt again.
wait_for_count:
        ldr     r1, [r4]
        cmp     r1, #0
        beq     wait_for_count
        msr     cpsr_c, #(MODE_SVC | NO_INT)
        ldr     r0, =INTMSK
        mvn     r1, #0
        str     r1, [r0]
        mov     pc, lr

software:
        stmfd   sp!, {r0-r2, r11}
        ldr     r0, =RESULTS
        ldr     r1, [r0]
        add     r1, r1, #1
        str     r1, [r0]
        str     lr, [r0, #4]
        mrs     r1, cpsr
        str     r1, [r0, #8]
        mrs     r1, spsr
        str     r1, [r0, #12]
        ldmfd   sp!, {r0-r2, r11}
        movs    pc, lr

undefined:
        stmfd   sp!, {r0-r2, r11}
        ldr     r0, =RESULTS
        ldr     r1, [r0, #16]
        add     r1, r1, #1
        str     r1, [r0, #16]
        str     lr, [r0, #20]
        mrs     r1, cpsr
        str     r1, [r0, #24]
        ldmfd   sp!, {r0-r2, r11}
        movs    pc, lr

irq:
        stmfd   sp!, {r0-r2}
        ldr     r0, =RESULTS
        ldr     r1, [r0, #28]
        add     r1, r1, #1
        str     r1, [r0, #28]
        ldr     r2, =I_ISPR
        ldr     r1, [r2]
        str     r1, [r0, #32]
        str     lr, [r0, #36]
        mrs     r1, cpsr
        str     r1, [r0, #40]
        b       acknowledge

timer0_vectored:
        stmfd   sp!, {r0-r2}
        ldr     r0, =RESULTS
        ldr     r1, [r0, #44]
        add     r1, r1, #1
        str     r1, [r0, #44]
acknowledge:
        ldr     r0, =I_ISPC
        ldr     r1, =BIT_TIMER0
        str     r1, [r0]
        ldmfd   sp!, {r0-r2}
        subs    pc, lr, #4
