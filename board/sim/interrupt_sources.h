#pragma once
// The chip's 26 interrupt sources: their numbers (bit k of INTPND, INTMSK and I_ISPC) and
// their names, shared by the interrupt controller, the waveform dump and the statistics.
namespace s3cev40 {

inline constexpr int kInterruptSources = 26;

enum InterruptSource : int {
  kSrcAdc = 0,
  kSrcRtc = 1,
  kSrcUtxd1 = 2,
  kSrcUtxd0 = 3,
  kSrcSio = 4,
  kSrcIic = 5,
  kSrcUrxd1 = 6,
  kSrcUrxd0 = 7,
  kSrcTimer5 = 8,
  kSrcTimer4 = 9,
  kSrcTimer3 = 10,
  kSrcTimer2 = 11,
  kSrcTimer1 = 12,
  kSrcTimer0 = 13,
  kSrcUerr01 = 14,
  kSrcWdt = 15,
  kSrcBdma1 = 16,
  kSrcBdma0 = 17,
  kSrcZdma1 = 18,
  kSrcZdma0 = 19,
  kSrcTick = 20,
  kSrcEint4567 = 21,
  kSrcEint3 = 22,
  kSrcEint2 = 23,
  kSrcEint1 = 24,
  kSrcEint0 = 25,
};

// The name the chip's register maps give `source` ("TIMER0", "EINT4567"); "?" for none.
const char* interrupt_source_name(int source);

}  // namespace s3cev40
