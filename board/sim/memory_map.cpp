/*
 * Names the pseudo-vector slot at an address, from a table in slot order.
 */
#include "sim/memory_map.h"

namespace s3cev40 {

const char* pseudo_vector_name(uint32_t address) {
  static constexpr const char* kNames[kPseudoVectorCount] = {
      "pISR_RESET",    "pISR_UNDEF",  "pISR_SWI",    "pISR_PABORT", "pISR_DABORT", "(reserved)",
      "pISR_IRQ",      "pISR_FIQ",    "pISR_ADC",    "pISR_RTC",    "pISR_UTXD1",  "pISR_UTXD0",
      "pISR_SIO",      "pISR_IIC",    "pISR_URXD1",  "pISR_URXD0",  "pISR_TIMER5", "pISR_TIMER4",
      "pISR_TIMER3",   "pISR_TIMER2", "pISR_TIMER1", "pISR_TIMER0", "pISR_UERR01", "pISR_WDT",
      "pISR_BDMA1",    "pISR_BDMA0",  "pISR_ZDMA1",  "pISR_ZDMA0",  "pISR_TICK",   "pISR_PB",
      "pISR_ETHERNET", "pISR_TS",     "pISR_KEYPAD", "pISR_USB"};
  // Slots are four bytes apart: base + 0x18 gives index 6, pISR_IRQ. An address just below the
  // base wraps to a huge index, so the single upper bound rejects it too.
  const uint32_t index = (address - kPseudoVectorBase) / 4;
  return address % 4 == 0 && index < kPseudoVectorCount ? kNames[index] : "(no slot)";
}

}  // namespace s3cev40
