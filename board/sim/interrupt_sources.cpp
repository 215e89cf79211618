/*
 * Looks up a source's printable name in a fixed table.
 */
#include "sim/interrupt_sources.h"

namespace s3cev40 {

const char* interrupt_source_name(int source) {
  // The position is the source number, so the order must follow InterruptSource: index 13 is
  // TIMER0.
  static constexpr const char* kNames[kInterruptSources] = {
      "ADC",    "RTC",    "UTXD1",  "UTXD0",    "SIO",    "IIC",    "URXD1", "URXD0", "TIMER5",
      "TIMER4", "TIMER3", "TIMER2", "TIMER1",   "TIMER0", "UERR01", "WDT",   "BDMA1", "BDMA0",
      "ZDMA1",  "ZDMA0",  "TICK",   "EINT4567", "EINT3",  "EINT2",  "EINT1", "EINT0"};
  return source >= 0 && source < kInterruptSources ? kNames[source] : "?";
}

}  // namespace s3cev40
