// System start-up, the default exception and interrupt handlers, and processor-state
// operations (ARMv4T, ARM state).
#ifndef SYSTEM_H
#define SYSTEM_H

#include "common_types.h"
#include "s3c44b0x.h"

// Values of the mode field, bits 4..0 of the processor status register.
#define USRMODE 0x10
#define FIQMODE 0x11
#define IRQMODE 0x12
#define SVCMODE 0x13
#define ABTMODE 0x17
#define UNDMODE 0x1b
#define SYSMODE 0x1f

// One no-operation instruction.
#define NOP asm volatile("nop")

// Replaces the CPSR bits selected by clear_mask with bits (already in place); control field
// only. The memory clobber keeps memory accesses on their side of the change.
#define CPSR_C_REPLACE_(clear_mask, bits)                \
  do {                                                   \
    uint32 cpsr_;                                        \
    asm volatile(                                        \
        "mrs %0, cpsr\n\t"                               \
        "bic %0, %0, %1\n\t"                             \
        "orr %0, %0, %2\n\t"                             \
        "msr cpsr_c, %0"                                 \
        : "=&r"(cpsr_)                                   \
        : "r"((uint32)(clear_mask)), "r"((uint32)(bits)) \
        : "memory");                                     \
  } while (0)

#define SET_OPMODE(mode) CPSR_C_REPLACE_(0x1f, 0x1fU & (uint32)(mode))
#define SET_IRQFLAG(value) CPSR_C_REPLACE_(0x80, (1U & (uint32)(value)) << 7)
#define SET_FIQFLAG(value) CPSR_C_REPLACE_(0x40, (1U & (uint32)(value)) << 6)

// INT_DISABLE saves the status register and sets I and F; INT_ENABLE restores the control
// field saved by its INT_DISABLE. The saved word lives in a local of a block that
// INT_DISABLE opens and INT_ENABLE closes: the compiler places it (register or stack slot),
// so the two pair up by construction and the stack pointer the compiler relies on is never
// moved behind its back. Use both in the same block.
#define INT_DISABLE                                 \
  {                                                 \
    uint32 int_saved_cpsr_;                         \
    {                                               \
      uint32 int_tmp_;                              \
      asm volatile(                                 \
          "mrs %0, cpsr\n\t"                        \
          "orr %1, %0, #0xc0\n\t"                   \
          "msr cpsr_c, %1"                          \
          : "=&r"(int_saved_cpsr_), "=&r"(int_tmp_) \
          :                                         \
          : "memory");                              \
    }

#define INT_ENABLE                                                    \
  asm volatile("msr cpsr_c, %0" : : "r"(int_saved_cpsr_) : "memory"); \
  }

// Interrupt nesting, inside an IRQ handler. ENABLE pushes SPSR_irq on the IRQ stack, moves to
// system mode with I and F clear and pushes LR_sys on the system stack; DISABLE undoes it in
// reverse. Both switch stacks under the compiler, so the code between them must not use the
// handler's own stack frame (call functions, keep state in globals).
#define IRQ_NESTING_ENABLE      \
  do {                          \
    uint32 spsr_;               \
    asm volatile(               \
        "mrs %0, spsr\n\t"      \
        "stmfd sp!, {%0}\n\t"   \
        "msr cpsr_c, #0x1f\n\t" \
        "stmfd sp!, {lr}"       \
        : "=&r"(spsr_)          \
        :                       \
        : "memory");            \
  } while (0)

#define IRQ_NESTING_DISABLE     \
  do {                          \
    uint32 spsr_;               \
    asm volatile(               \
        "ldmfd sp!, {lr}\n\t"   \
        "msr cpsr_c, #0x92\n\t" \
        "ldmfd sp!, {%0}\n\t"   \
        "msr spsr_cxsf, %0"     \
        : "=&r"(spsr_)          \
        :                       \
        : "lr", "memory");      \
  } while (0)

// Spin lock on a byte: swap 1 in atomically until the old value was not 1.
#define LOCK_MUTEX(mutex)                       \
  do {                                          \
    uint32 old_;                                \
    asm volatile(                               \
        "1:\n\t"                                \
        "swpb %0, %1, [%2]\n\t"                 \
        "cmp %0, #1\n\t"                        \
        "beq 1b"                                \
        : "=&r"(old_)                           \
        : "r"(1), "r"((volatile uint8*)(mutex)) \
        : "cc", "memory");                      \
  } while (0)

#define UNLOCK_MUTEX(mutex) \
  asm volatile("strb %1, [%0]" : : "r"((volatile uint8*)(mutex)), "r"(0) : "memory")

// The open and close of a driver's interrupt: `slot` is its pseudo-vector (&pISR_x), `bit`
// its source's bit. Opening stores the handler, drops a request left pending from before and
// unmasks the source and BIT_GLOBAL; closing masks the source and puts the default handler
// back.
static inline void irq_open(volatile uint32* slot, uint32 bit, void (*isr)(void)) {
  *slot = (uint32)isr;
  I_ISPC = bit;
  INTMSK &= ~(BIT_GLOBAL | bit);
}

static inline void irq_close(volatile uint32* slot, uint32 bit, void (*dummy)(void)) {
  INTMSK |= bit;
  *slot = (uint32)dummy;
}

#ifdef __cplusplus
extern "C" {
#endif

// Brings the chip to the state every driver expects; the application's first call.
void sys_init(void);
// Sets the idle bit of CLKCON; the other bits stay.
void sleep(void);

// Default handlers: each reports its name on the console, shows 0x75 and stops the system.
#define DUMMY_ISR_ __attribute__((interrupt("IRQ")))
void isr_SWI_dummy(void) DUMMY_ISR_;
void isr_UNDEF_dummy(void) DUMMY_ISR_;
void isr_IRQ_dummy(void) DUMMY_ISR_;
void isr_FIQ_dummy(void) DUMMY_ISR_;
void isr_PABORT_dummy(void) DUMMY_ISR_;
void isr_DABORT_dummy(void) DUMMY_ISR_;
void isr_ADC_dummy(void) DUMMY_ISR_;
void isr_RTC_dummy(void) DUMMY_ISR_;
void isr_UTXD1_dummy(void) DUMMY_ISR_;
void isr_UTXD0_dummy(void) DUMMY_ISR_;
void isr_SIO_dummy(void) DUMMY_ISR_;
void isr_IIC_dummy(void) DUMMY_ISR_;
void isr_URXD1_dummy(void) DUMMY_ISR_;
void isr_URXD0_dummy(void) DUMMY_ISR_;
void isr_TIMER5_dummy(void) DUMMY_ISR_;
void isr_TIMER4_dummy(void) DUMMY_ISR_;
void isr_TIMER3_dummy(void) DUMMY_ISR_;
void isr_TIMER2_dummy(void) DUMMY_ISR_;
void isr_TIMER1_dummy(void) DUMMY_ISR_;
void isr_TIMER0_dummy(void) DUMMY_ISR_;
void isr_UERR01_dummy(void) DUMMY_ISR_;
void isr_WDT_dummy(void) DUMMY_ISR_;
void isr_BDMA1_dummy(void) DUMMY_ISR_;
void isr_BDMA0_dummy(void) DUMMY_ISR_;
void isr_ZDMA1_dummy(void) DUMMY_ISR_;
void isr_ZDMA0_dummy(void) DUMMY_ISR_;
void isr_PB_dummy(void) DUMMY_ISR_;
void isr_ETHERNET_dummy(void) DUMMY_ISR_;
void isr_TS_dummy(void) DUMMY_ISR_;
void isr_KEYPAD_dummy(void) DUMMY_ISR_;
void isr_USB_dummy(void) DUMMY_ISR_;
void isr_TICK_dummy(void) DUMMY_ISR_;
#undef DUMMY_ISR_

#ifdef __cplusplus
}
#endif

#endif
