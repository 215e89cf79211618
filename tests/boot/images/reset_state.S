@ Power-on state: what the chip's registers read before anything is written.
@ RESULTS[0] = CPSR at the reset vector, RESULTS[1..n] = each register of `registers` in
@ order, then LOCKTIME after a byte store of 0xff, then the PLL is set to 64 MHz.
        .include "chip.inc"
        .text
        .global _start
        .type   _start, %function
_start:
        mrs     r1, cpsr
        RESULT  0
        adr     r2, registers
        ldr     r3, =RESULTS + 4
1:      ldr     r0, [r2], #4
        cmp     r0, #0
        beq     2f
        ldr     r1, [r0]
        str     r1, [r3], #4
        b       1b
2:      ldr     r0, =LOCKTIME
        mov     r1, #0xff
        strb    r1, [r0]
        ldr     r1, [r0]
        str     r1, [r3], #4
        ldr     r0, =WTCON              @ watchdog off
        mov     r1, #0
        str     r1, [r0]
        ldr     r0, =PLLCON             @ MCLK = 64 MHz
        ldr     r1, =0x38021
        str     r1, [r0]
        HALT
        .size   _start, . - _start

        .global registers
registers:
        .word   PLLCON, CLKCON, CLKSLOW, LOCKTIME, WTCON
        .word   INTCON, INTMOD, INTMSK
        .word   SYSCFG, NCACHBE0, NCACHBE1, SBUSCON
        .word   BWSCON, BWSCON + 0x04, BWSCON + 0x1c, BWSCON + 0x24, BWSCON + 0x28
        .word   PCONA, PCONA + 0x08, PCONA + 0x10
        .word   ULCON0, ULCON1, ULCON1 + 0x04, ULCON1 + 0x08, ULCON1 + 0x0c, ULCON1 + 0x10
        .word   ULCON1 + 0x28
        .word   BDCON0, BDCON0 + 0x08, BDCON0 + 0x28
        .word   IICCON, IICCON + 0x04
        .word   TCON
        .word   0
