// System start-up: watchdog, clocks, interrupt controller, default handlers, ports, console
// and banner. Also the default handlers that report an unexpected exception or interrupt
// and stop the system.
#include "system.h"

#include "s3c44b0x.h"
#include "s3cev40.h"
#include "uart.h"

#define FATAL_TEXT(name) "\n\n*** ERROR FATAL: ejecutando " name

constexpr uint8 SEGS_FATAL = 0x75;

extern "C" {

static void port_init(void) __attribute__((noinline));
static void install_dummy_isr(void) __attribute__((noinline));
static void show_sys_info(void) __attribute__((noinline));

void sys_init(void) {
  WTCON = 0x0;          // watchdog off
  INTMSK = 0xffffffff;  // every source and BIT_GLOBAL masked
  LOCKTIME = 0xfff;
  PLLCON = 0x38021;  // MDIV 0x38, PDIV 2, SDIV 1: 64 MHz from 8 MHz
  CLKSLOW = 0x8;     // slow mode off
  CLKCON = 0x7ff8;   // every peripheral clock on, idle and stop off
  SBUSCON = 0x8000001b;
  SYSCFG = 0x0;  // cache off
  I_PMST = 0x1f1b;
  I_PSLV = 0x1b1b1b1b;
  INTMOD = 0x0;  // every source raises IRQ
  install_dummy_isr();
  EXTINTPND = 0xf;     // clear EINT4..7 pending
  I_ISPC = 0x3ffffff;  // clear all 26 sources
  INTCON = 0x1;        // vectored IRQ, IRQ line on, FIQ line off
  SET_OPMODE(SVCMODE);
  SET_IRQFLAG(0);
  SET_FIQFLAG(1);
  port_init();
  uart0_init();
  show_sys_info();
}

void sleep(void) { CLKCON |= 1U << 2; }

// Each data register before its configuration register, so lines that become outputs start
// high.
static void port_init(void) {
  PDATA = 0xffffffff;
  PCONA = 0xfe;  // PA9 output: L3 data
  PDATB = 0xffffffff;
  PCONB = 0x14f;  // PB4, PB5 outputs: L3 mode and clock; PB9, PB10 outputs: LEDs
  PDATC = 0xffffffff;
  PCONC = 0x5ff555ff;
  PUPC = 0x94fb;
  PDATD = 0xffffffff;
  PCOND = 0xaaaa;  // LCD signals
  PUPD = 0xff;
  PDATE = 0xffffffff;
  PCONE = 0x255a9;
  PUPE = 0x1fb;
  PDATF = 0xffffffff;
  PCONF = 0x251a;
  PUPF = 0x74;
  PDATG = 0xffffffff;
  PCONG = 0xf5ff;  // PG1 (keypad), PG6 and PG7 (push buttons) as external interrupts
  PUPG = 0x30;
  SPUCR = 0x7;
  EXTINT = 0x22000220;  // EINT1, 2, 6, 7 on a falling edge; EINT0, 3, 4, 5 on a low level
}

// Every slot but pISR_RESET, which belongs to the monitor.
static void install_dummy_isr(void) {
  pISR_SWI = (uint32)isr_SWI_dummy;
  pISR_UNDEF = (uint32)isr_UNDEF_dummy;
  pISR_IRQ = (uint32)isr_IRQ_dummy;
  pISR_FIQ = (uint32)isr_FIQ_dummy;
  pISR_PABORT = (uint32)isr_PABORT_dummy;
  pISR_DABORT = (uint32)isr_DABORT_dummy;
  pISR_ADC = (uint32)isr_ADC_dummy;
  pISR_RTC = (uint32)isr_RTC_dummy;
  pISR_UTXD1 = (uint32)isr_UTXD1_dummy;
  pISR_UTXD0 = (uint32)isr_UTXD0_dummy;
  pISR_SIO = (uint32)isr_SIO_dummy;
  pISR_IIC = (uint32)isr_IIC_dummy;
  pISR_URXD1 = (uint32)isr_URXD1_dummy;
  pISR_URXD0 = (uint32)isr_URXD0_dummy;
  pISR_TIMER5 = (uint32)isr_TIMER5_dummy;
  pISR_TIMER4 = (uint32)isr_TIMER4_dummy;
  pISR_TIMER3 = (uint32)isr_TIMER3_dummy;
  pISR_TIMER2 = (uint32)isr_TIMER2_dummy;
  pISR_TIMER1 = (uint32)isr_TIMER1_dummy;
  pISR_TIMER0 = (uint32)isr_TIMER0_dummy;
  pISR_UERR01 = (uint32)isr_UERR01_dummy;
  pISR_WDT = (uint32)isr_WDT_dummy;
  pISR_BDMA1 = (uint32)isr_BDMA1_dummy;
  pISR_BDMA0 = (uint32)isr_BDMA0_dummy;
  pISR_ZDMA1 = (uint32)isr_ZDMA1_dummy;
  pISR_ZDMA0 = (uint32)isr_ZDMA0_dummy;
  pISR_PB = (uint32)isr_PB_dummy;
  pISR_ETHERNET = (uint32)isr_ETHERNET_dummy;
  pISR_TS = (uint32)isr_TS_dummy;
  pISR_KEYPAD = (uint32)isr_KEYPAD_dummy;
  pISR_USB = (uint32)isr_USB_dummy;
  pISR_TICK = (uint32)isr_TICK_dummy;
}

static void show_sys_info(void) {
  uart0_puts("\n\n***  Tirvanel");
  SEGS = 0x0;
}

// The shared part of every default handler: interrupts stay off for good (the processor
// entered with IRQs off; FIQs are shut too), then the report and 0x75 on the display.
static void report_fatal(const char* text) __attribute__((noinline));
static void report_fatal(const char* text) {
  asm volatile(
      "mrs r0, cpsr\n\t"
      "orr r0, r0, #0xc0\n\t"
      "msr cpsr_c, r0"
      :
      :
      : "r0", "memory");
  uart0_puts(text);
  SEGS = SEGS_FATAL;
}

}  // extern "C"

// The end of the system: a branch to itself ("b ."), inside each handler so that a halt
// names the handler.
[[noreturn]] static inline __attribute__((always_inline)) void stop_here(void) {
  asm volatile("1: b 1b" : : : "memory");
  __builtin_unreachable();
}

#define DUMMY_ISR(name, text) \
  void name(void) {           \
    report_fatal(text);       \
    stop_here();              \
  }

extern "C" {

DUMMY_ISR(isr_SWI_dummy, FATAL_TEXT("isr_SWI_dummy"))
DUMMY_ISR(isr_UNDEF_dummy, FATAL_TEXT("isr_UNDEF_dummy"))
DUMMY_ISR(isr_IRQ_dummy, FATAL_TEXT("isr_irq_dummy"))  // the report spells it in lower case
DUMMY_ISR(isr_FIQ_dummy, FATAL_TEXT("isr_FIQ_dummy"))
DUMMY_ISR(isr_PABORT_dummy, FATAL_TEXT("isr_PABORT_dummy"))
DUMMY_ISR(isr_DABORT_dummy, FATAL_TEXT("isr_DABORT_dummy"))
DUMMY_ISR(isr_ADC_dummy, FATAL_TEXT("isr_ADC_dummy"))
DUMMY_ISR(isr_RTC_dummy, FATAL_TEXT("isr_RTC_dummy"))
DUMMY_ISR(isr_UTXD1_dummy, FATAL_TEXT("isr_UTXD1_dummy"))
DUMMY_ISR(isr_UTXD0_dummy, FATAL_TEXT("isr_UTXD0_dummy"))
DUMMY_ISR(isr_SIO_dummy, FATAL_TEXT("isr_SIO_dummy"))
DUMMY_ISR(isr_IIC_dummy, FATAL_TEXT("isr_IIC_dummy"))
DUMMY_ISR(isr_URXD1_dummy, FATAL_TEXT("isr_URXD1_dummy"))
DUMMY_ISR(isr_URXD0_dummy, FATAL_TEXT("isr_URXD0_dummy"))
DUMMY_ISR(isr_TIMER5_dummy, FATAL_TEXT("isr_TIMER5_dummy"))
DUMMY_ISR(isr_TIMER4_dummy, FATAL_TEXT("isr_TIMER4_dummy"))
DUMMY_ISR(isr_TIMER3_dummy, FATAL_TEXT("isr_TIMER3_dummy"))
DUMMY_ISR(isr_TIMER2_dummy, FATAL_TEXT("isr_TIMER2_dummy"))
DUMMY_ISR(isr_TIMER1_dummy, FATAL_TEXT("isr_TIMER1_dummy"))
DUMMY_ISR(isr_TIMER0_dummy, FATAL_TEXT("isr_TIMER0_dummy"))
DUMMY_ISR(isr_UERR01_dummy, FATAL_TEXT("isr_UERR01_dummy"))
DUMMY_ISR(isr_WDT_dummy, FATAL_TEXT("isr_WDT_dummy"))
DUMMY_ISR(isr_BDMA1_dummy, FATAL_TEXT("isr_BDMA1_dummy"))
DUMMY_ISR(isr_BDMA0_dummy, FATAL_TEXT("isr_BDMA0_dummy"))
DUMMY_ISR(isr_ZDMA1_dummy, FATAL_TEXT("isr_ZDMA1_dummy"))
DUMMY_ISR(isr_ZDMA0_dummy, FATAL_TEXT("isr_ZDMA0_dummy"))
DUMMY_ISR(isr_PB_dummy, FATAL_TEXT("isr_PB_dummy"))
DUMMY_ISR(isr_ETHERNET_dummy, FATAL_TEXT("isr_ETHERNET_dummy"))
DUMMY_ISR(isr_TS_dummy, FATAL_TEXT("isr_TS_dummy"))
DUMMY_ISR(isr_KEYPAD_dummy, FATAL_TEXT("isr_KEYPAD_dummy"))
DUMMY_ISR(isr_USB_dummy, FATAL_TEXT("isr_USB_dummy"))
DUMMY_ISR(isr_TICK_dummy, FATAL_TEXT("isr_TICK_dummy"))

}  // extern "C"
