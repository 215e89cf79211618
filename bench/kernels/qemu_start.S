@ Entry for QEMU: calls the kernel whose address, round count and heap the command line put
@ at ARGS, prints the result in hex through semihosting and exits.
        .equ ARGS, 0x0c7ffff0
        .text
        .global qemu_start
qemu_start:
        ldr sp, =0x0c7f0000
        ldr r4, =ARGS
        ldr r0, [r4]
        ldr r1, [r4, #4]
        ldr r5, [r4, #8]
        mov lr, pc
        bx r5
        ldr r1, =text + 8
        mov r3, #8
1:      and r2, r0, #15
        cmp r2, #10
        addlo r2, r2, #'0'
        addhs r2, r2, #'a' - 10
        strb r2, [r1, #-1]!
        mov r0, r0, lsr #4
        subs r3, r3, #1
        bne 1b
        mov r0, #4              @ SYS_WRITE0
        svc 0x123456
        mov r0, #0x18           @ SYS_EXIT
        ldr r1, =0x20026        @ application exit
        svc 0x123456
        b .
        .data
text:   .ascii "00000000\n\0"
