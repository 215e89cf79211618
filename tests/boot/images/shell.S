@ An interactive shell on UART0, booted from flash: prints a banner and the prompt "probe> ",
@ echoes what is typed (backspace rubs out), and on Enter answers "hello" with
@ "hello, operator", halts the board on "halt" and answers anything else with
@ "unknown command: " and the line.
@ Polled UART at 125000 bit/s from the 8 MHz crystal (UBRDIV 3), no FIFO.
        .include "chip.inc"
        .equ UART0,     0x01d00000
        .equ UCON,      0x04
        .equ UFCON,     0x08
        .equ UMCON,     0x0c
        .equ UTRSTAT,   0x10
        .equ UTXH,      0x20
        .equ URXH,      0x24
        .equ UBRDIV,    0x28
        .equ LINE_MAX,  63

        .text
        .global _start
        .type   _start, %function
_start:
        ldr     r0, =WTCON
        mov     r1, #0
        str     r1, [r0]                @ the watchdog off
        ldr     r4, =UART0
        mov     r1, #3
        str     r1, [r4]                @ ULCON: 8N1
        mov     r1, #0
        str     r1, [r4, #UFCON]
        str     r1, [r4, #UMCON]
        mov     r1, #5
        str     r1, [r4, #UCON]         @ receive and transmit by polling
        mov     r1, #3
        str     r1, [r4, #UBRDIV]
        ldr     r0, =banner
        bl      puts
prompt:
        ldr     r0, =prompt_text
        bl      puts
        ldr     r5, =SRAM               @ the line typed
        mov     r6, #0                  @ its length
read:
        bl      getc
        cmp     r0, #'\r'
        cmpne   r0, #'\n'
        beq     enter
        cmp     r0, #0x7f
        cmpne   r0, #0x08
        beq     rub_out
        cmp     r6, #LINE_MAX
        bhs     read
        strb    r0, [r5, r6]
        add     r6, r6, #1
        bl      putc                    @ the echo
        b       read
rub_out:
        cmp     r6, #0
        beq     read
        sub     r6, r6, #1
        ldr     r0, =rubout_text
        bl      puts
        b       read
enter:
        mov     r0, #0
        strb    r0, [r5, r6]
        ldr     r0, =crlf
        bl      puts
        cmp     r6, #0
        beq     prompt
        @ The line against "hello".
        mov     r0, r5
        ldr     r1, =hello_command
1:      ldrb    r2, [r0], #1
        ldrb    r3, [r1], #1
        cmp     r2, r3
        bne     not_hello
        cmp     r2, #0
        bne     1b
        ldr     r0, =hello_answer
        bl      puts
        b       prompt
not_hello:
        mov     r0, r5
        ldr     r1, =halt_command
1:      ldrb    r2, [r0], #1
        ldrb    r3, [r1], #1
        cmp     r2, r3
        bne     unknown
        cmp     r2, #0
        bne     1b
        ldr     r0, =halt_answer
        bl      puts
2:      ldr     r1, [r4, #UTRSTAT]
        tst     r1, #4                  @ the last byte has left the line
        beq     2b
        HALT
unknown:
        ldr     r0, =unknown_text
        bl      puts
        mov     r0, r5
        bl      puts
        ldr     r0, =crlf
        bl      puts
        b       prompt

@ Sends the byte in r0 (uses r1).
putc:
        ldr     r1, [r4, #UTRSTAT]
        tst     r1, #2                  @ transmit buffer empty
        beq     putc
        strb    r0, [r4, #UTXH]
        mov     pc, lr

@ Sends the string at r0 (uses r1, r2).
puts:
        ldrb    r2, [r0], #1
        cmp     r2, #0
        moveq   pc, lr
1:      ldr     r1, [r4, #UTRSTAT]
        tst     r1, #2
        beq     1b
        strb    r2, [r4, #UTXH]
        b       puts

@ Waits for a byte and returns it in r0 (uses r1).
getc:
        ldr     r1, [r4, #UTRSTAT]
        tst     r1, #1                  @ receive buffer data ready
        beq     getc
        ldrb    r0, [r4, #URXH]
        mov     pc, lr

banner:         .asciz  "probe shell\r\n"
prompt_text:    .asciz  "probe> "
rubout_text:    .asciz  "\b \b"
crlf:           .asciz  "\r\n"
hello_command:  .asciz  "hello"
hello_answer:   .asciz  "hello, operator\r\n"
halt_command:   .asciz  "halt"
halt_answer:    .asciz  "halting\r\n"
unknown_text:   .asciz  "unknown command: "
        .align  2
        .size   _start, . - _start
