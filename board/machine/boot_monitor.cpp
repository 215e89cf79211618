#include "machine/boot_monitor.h"

#include <cstring>
#include <utility>

#include "sim/hex.h"
#include "sim/memory_map.h"

namespace s3cev40 {

// The board's SDRAM is one 4M x 16 part (8 MB, 256 columns), its flash a 90 ns 16-bit part;
// the timings are for a 64 MHz MCLK, the clock the recorder runs at.
const uint32_t kMonitorMemorySetup[kMemoryControllerRegisters] = {
    0x01000000,  // BWSCON: bank 6 16 bits wide; banks 1..5 and 7 8 bits (DW0 is the pins')
    0x00000400,  // BANKCON0: flash, Tacc 6 clocks (94 ns), no set-up or hold, normal mode
    0x00000700,  // BANKCON1..5: the board's byte-wide latches keep the slowest timing
    0x00000700, 0x00000700, 0x00000700, 0x00000700,
    0x00018004,  // BANKCON6/7: SDRAM, Trcd 3 clocks, 8-bit column address
    0x00018004,
    0x00840459,  // REFRESH: on, auto refresh, Trp 2, Trc 5 clocks, every 936 MCLK (14.6 us)
    0x00000016,  // BANKSIZE: SCLK only during accesses, banks 6/7 8 MB each
    0x00000020,  // MRSRB6/7: CAS latency 2, burst length 1
    0x00000020,
};

void program_memory_controller(MemoryController& controller) {
  for (int i = 0; i < kMemoryControllerRegisters; ++i)
    controller.write(4 * i, kMonitorMemorySetup[i], 4);
}

void install_monitor_rom(uint8_t* rom) {
  for (uint32_t off = 0; off < kRomSize; off += 4) std::memcpy(&rom[off], &kBranchToSelf, 4);
}

void check_image_fits(const ElfImage& image) {
  for (const auto& seg : image.segments()) {
    // Compares the size with the room left above the address, because an address plus a huge size
    // could wrap past 32 bits and look valid. The sum in the next test is bounded by this one.
    if (!in_ram(seg.address) || seg.memory_size > kRamBase + kRamSize - seg.address)
      throw ElfError(image.path() + ": segment at " + hex_word(seg.address) +
                     " lies outside the board's RAM");
    // The limit works out to 0x0c7d0000; a segment ending exactly there still fits.
    if (seg.address + seg.memory_size > kMonitorAreaBase)
      throw ElfError(image.path() + ": segment at " + hex_word(seg.address) + " of " +
                     std::to_string(seg.memory_size) +
                     " bytes reaches into the monitor's stacks and vectors (" +
                     hex_word(kMonitorAreaBase) + " up)");
  }
}

uint32_t enter_main(CpuEngine& cpu, uint8_t* ram, const ElfImage& image) {
  // All of RAM starts cleared, so the zero-initialised rest of each segment already is.
  std::memset(ram, 0, kRamSize);
  for (const auto& seg : image.segments())
    if (!seg.data.empty())
      std::memcpy(&ram[seg.address - kRamBase], seg.data.data(), seg.data.size());
  for (uint32_t slot = kPseudoVectorBase; slot < kPseudoVectorBase + 4 * kPseudoVectorCount;
       slot += 4) {
    // The first slot receives 0x100, the second 0x104, so the address alone tells which exception
    // arrived.
    const uint32_t handler = monitor_handler(slot);
    std::memcpy(&ram[slot - kRamBase], &handler, 4);
  }
  const std::pair<CpuMode, uint32_t> stacks[] = {
      {CpuMode::kUndefined, kStackUnd}, {CpuMode::kAbort, kStackAbt},
      {CpuMode::kFiq, kStackFiq},       {CpuMode::kIrq, kStackIrq},
      {CpuMode::kSystem, kStackSys},    {CpuMode::kSupervisor, kStackSvc}};
  // The mode has to change before r14 is written, since r14 is banked and main runs on the
  // supervisor copy.
  cpu.set_cpsr(static_cast<uint32_t>(CpuMode::kSupervisor) | kPsrIrqMask | kPsrFiqMask);
  for (auto [mode, sp] : stacks) cpu.set_banked_reg(mode, 13, sp);
  cpu.set_reg(14, kMainReturn);
  const auto main = image.find("main");
  const uint32_t start = main ? main->address : image.entry();
  cpu.set_reg(15, start);
  return start;
}

const char* pseudo_vector_name(uint32_t address) {
  static constexpr const char* kNames[kPseudoVectorCount] = {
      "pISR_RESET",    "pISR_UNDEF",  "pISR_SWI",    "pISR_PABORT", "pISR_DABORT", "(reserved)",
      "pISR_IRQ",      "pISR_FIQ",    "pISR_ADC",    "pISR_RTC",    "pISR_UTXD1",  "pISR_UTXD0",
      "pISR_SIO",      "pISR_IIC",    "pISR_URXD1",  "pISR_URXD0",  "pISR_TIMER5", "pISR_TIMER4",
      "pISR_TIMER3",   "pISR_TIMER2", "pISR_TIMER1", "pISR_TIMER0", "pISR_UERR01", "pISR_WDT",
      "pISR_BDMA1",    "pISR_BDMA0",  "pISR_ZDMA1",  "pISR_ZDMA0",  "pISR_TICK",   "pISR_PB",
      "pISR_ETHERNET", "pISR_TS",     "pISR_KEYPAD", "pISR_USB"};
  const uint32_t index = (address - kPseudoVectorBase) / 4;
  return address % 4 == 0 && index < kPseudoVectorCount ? kNames[index] : "(no slot)";
}

uint32_t pseudo_vector_slot(CpuException kind, std::optional<int> vectored_source) {
  switch (kind) {
    case CpuException::kReset:
      return kPseudoVectorReset;
    case CpuException::kUndefined:
      return kPseudoVectorUndef;
    case CpuException::kSwi:
      return kPseudoVectorSwi;
    case CpuException::kPrefetchAbort:
      return kPseudoVectorPabort;
    case CpuException::kDataAbort:
      return kPseudoVectorDabort;
    case CpuException::kIrq:
      return vectored_source ? kPseudoVectorSources + 4 * static_cast<uint32_t>(*vectored_source)
                             : kPseudoVectorIrq;
    case CpuException::kFiq:
      return kPseudoVectorFiq;
  }
  return kPseudoVectorUndef;
}

// Unsigned subtraction makes one comparison cover both ends: a pc of 0xfc wraps to 0xfffffffc and
// fails.
bool is_monitor_handler(uint32_t pc) { return pc - kMonitorHandlers < 4u * kPseudoVectorCount; }

// The exact addresses are tested before the ROM range that contains them, otherwise they would all
// read as plain ROM.
std::optional<std::string> describe_monitor(uint32_t pc) {
  if (is_monitor_handler(pc))
    return std::string("monitor handler for ") +
           pseudo_vector_name(kPseudoVectorBase + (pc - kMonitorHandlers));
  if (pc == kMainReturn) return "monitor (main returned)";
  if (pc == kCallReturn) return "monitor (host call return)";
  if (in_rom(pc)) return "monitor ROM";
  return std::nullopt;
}

}  // namespace s3cev40
