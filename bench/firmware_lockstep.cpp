// The differential harness over the recorder's image: the CPU on both engines in lockstep, one
// instruction at a time, comparing registers, CPSR and the memory the firmware uses, with the
// same device answers. A live board (on Dynarmic) is brought to a moment of a recorder session
// (boot, the menu, a recording, a playback); from its state both engines go on: every device
// access of the reference (Unicorn) goes to that board's models, whose clock follows the
// reference's cycles, and the subject (Dynarmic) gets the same answers in the same order, so any
// difference is the CPU's. Exceptions go through the monitor's pseudo-vector table, as on the
// board. Instructions where the ARM926 differs from the ARM7TDMI by design (see core/lockstep.h)
// are passed and counted. Prints, per window, the instructions compared and the first
// divergence. The argument is the instructions per window (500000 by default, about 10 s of
// wall time each).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "devices/input.h"
#include "machine/board.h"
#include "machine/boot_monitor.h"
#include "sim/hex.h"
#include "soc/cache_memory.h"
#include "soc/interrupt_controller.h"
#include "support/lockstep.h"

namespace {

using namespace s3cev40;

struct Answer {
  uint32_t address, value;
  unsigned size;
  bool write;
};

// What both engines share: the live board's models and the answers the subject has yet to get.
struct Devices {
  Board& board;
  uint64_t start_cycle;
  std::deque<Answer> answers;
  uint64_t accesses = 0, exceptions = 0;  // of the reference
  std::string problem;  // the subject's access differed from the reference's, or a halt
};

bool device_window(uint32_t a) {
  return a - kSfrBase < kSfrSize || a - kSegsAddress < kBoardDevicePage ||
         a - kKeypadAddress < kBoardDevicePage;
}

class FirmwareCpu final : public CpuBus {
 public:
  FirmwareCpu(CpuEngineKind kind, Devices& devices, bool reference)
      : devices_(devices),
        reference_(reference),
        ram_(devices.board.ram(), devices.board.ram() + kRamSize),
        rom_(kRomSize),
        cache_(devices.board.cache(), devices.board.cache() + kCacheDirectSize),
        cpu_(make_cpu_engine(kind, *this)) {
    install_monitor_rom(rom_.data());
    cpu_->map_memory(kRomBase, kRomSize, rom_.data(), false);
    cpu_->map_memory(kRamBase, kRamSize, ram_.data(), true);
    cpu_->map_memory(kCacheMemoryBase, kCacheDirectSize, cache_.data(), true);
    copy_registers(devices.board.cpu());
  }
  CpuEngine& cpu() { return *cpu_; }
  uint8_t* ram() { return ram_.data(); }

  bool read(uint32_t address, unsigned size, uint32_t& value) override {
    if (!device_window(address)) return false;
    if (reference_) {
      devices_.board.scheduler().advance_to(devices_.start_cycle + cpu_->cycles());
      value = devices_.board.bus().read(address, size);
      devices_.answers.push_back({address, value, size, false});
      ++devices_.accesses;
    } else {
      value = next({address, 0, size, false}).value;
    }
    return true;
  }
  bool write(uint32_t address, uint32_t value, unsigned size) override {
    if (!device_window(address)) return false;
    if (reference_) {
      devices_.board.scheduler().advance_to(devices_.start_cycle + cpu_->cycles());
      devices_.board.bus().write(address, value, size);
      devices_.answers.push_back({address, value, size, true});
      ++devices_.accesses;
    } else if (next({address, value, size, true}).value != value) {
      devices_.problem = "the subject wrote " + hex_word(value) + " to " + hex_word(address);
    }
    return true;
  }
  void exception_entered(CpuException kind, uint32_t) override {
    uint32_t slot = pseudo_vector_slot(kind);
    if (reference_) ++devices_.exceptions;
    if (kind == CpuException::kIrq || kind == CpuException::kFiq) {
      InterruptController& ic = devices_.board.chip().interrupts();
      if (reference_) {
        const std::optional<int> source =
            kind == CpuException::kIrq ? ic.acknowledge_irq() : std::nullopt;
        slot = pseudo_vector_slot(kind, ic.vectored() ? source : std::nullopt);
        devices_.answers.push_back({slot, 0, 0, false});
      } else {
        slot = next({0, 0, 0, false}, true).address;
      }
    }
    uint32_t handler;
    std::memcpy(&handler, &ram_[slot - kRamBase], 4);
    cpu_->set_reg(15, handler);
    if (is_monitor_handler(handler) && devices_.problem.empty())
      devices_.problem =
          std::string("halted: unexpected exception through ") + pseudo_vector_name(slot);
  }

 private:
  Answer next(const Answer& wanted, bool slot = false) {
    if (devices_.answers.empty()) {
      devices_.problem =
          "the subject made an access the reference did not: " + hex_word(wanted.address);
      return wanted;
    }
    const Answer a = devices_.answers.front();
    devices_.answers.pop_front();
    if (!slot && (a.address != wanted.address || a.size != wanted.size || a.write != wanted.write))
      devices_.problem = "the subject accessed " + hex_word(wanted.address) + ", the reference " +
                         hex_word(a.address);
    return a;
  }
  void copy_registers(CpuEngine& from) {
    for (CpuMode mode : {CpuMode::kUser, CpuMode::kFiq, CpuMode::kIrq, CpuMode::kSupervisor,
                         CpuMode::kAbort, CpuMode::kUndefined}) {
      for (unsigned n = 8; n < 15; ++n) cpu_->set_banked_reg(mode, n, from.banked_reg(mode, n));
      cpu_->set_spsr(mode, from.spsr(mode));
    }
    cpu_->set_cpsr(from.cpsr());
    for (unsigned n = 0; n < 16; ++n) cpu_->set_reg(n, from.reg(n));
  }

  Devices& devices_;
  bool reference_;
  std::vector<uint8_t> ram_, rom_, cache_;
  std::unique_ptr<CpuEngine> cpu_;
};

// Both engines from the board's state now, for `count` instructions.
void compare_window(Board& board, const char* what, uint64_t count) {
  Devices devices{board, board.clock().now(), {}, {}};
  FirmwareCpu reference(CpuEngineKind::kUnicorn, devices, true);
  FirmwareCpu subject(CpuEngineKind::kDynarmic, devices, false);
  // The image and the monitor's stacks and table: the memory the firmware writes (the sample
  // store is compared at the end).
  uint32_t image_end = kImageBase;
  for (const ElfSegment& seg : board.image().segments())
    image_end = std::max(image_end, seg.address + seg.memory_size);
  std::vector<LockstepRegion> regions;
  for (auto [base, size] : {std::pair{kImageBase, image_end - kImageBase},
                            std::pair{kMonitorAreaBase, kRamBase + kRamSize - kMonitorAreaBase}})
    regions.push_back(
        {base, size, reference.ram() + (base - kRamBase), subject.ram() + (base - kRamBase)});
  Lockstep lockstep(reference.cpu(), subject.cpu(), regions);
  lockstep.set_masking(true);  // past the ARM926's answers where the ARM7TDMI differs by design
  const InterruptController& ic = board.chip().interrupts();
  const auto start = std::chrono::steady_clock::now();
  const LockstepReport report = lockstep.run_steps(count, [&] {
    board.scheduler().advance_to(devices.start_cycle + reference.cpu().cycles());
    reference.cpu().set_interrupt_lines(ic.irq_asserted(), ic.fiq_asserted());
    subject.cpu().set_interrupt_lines(ic.irq_asserted(), ic.fiq_asserted());
    return !devices.problem.empty();
  });
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const bool ram_same = std::memcmp(reference.ram(), subject.ram(), kRamSize) == 0;
  std::printf(
      "  %-17s %8llu instructions, %6llu device accesses, %4llu exceptions compared (%.1f s "
      "wall, to %.6f s virtual)",
      what, static_cast<unsigned long long>(report.compared),
      static_cast<unsigned long long>(devices.accesses),
      static_cast<unsigned long long>(devices.exceptions), wall, board.seconds());
  if (report.masked)
    std::printf(", %llu differences by design passed (the first at pc %s: %s)",
                static_cast<unsigned long long>(report.masked),
                hex_word(report.first_masked->pc).c_str(), report.first_masked->what.c_str());
  if (report.divergence)
    std::printf(": DIVERGED after %llu at pc %s (%s): %s\n",
                static_cast<unsigned long long>(report.divergence->instruction),
                hex_word(report.divergence->pc).c_str(), hex_word(report.divergence->word).c_str(),
                report.divergence->what.c_str());
  else if (!devices.problem.empty())
    std::printf(": stopped: %s\n", devices.problem.c_str());
  else
    std::printf(": no divergence; all of SDRAM %s\n", ram_same ? "equal" : "DIFFERS");
}

}  // namespace

int main(int argc, char** argv) {
  const uint64_t count = argc > 1 ? std::stoull(argv[1]) : 500'000;
  const ElfImage image = ElfImage::load(FIRMWARE_ELF);
  std::printf(
      "the recorder on Unicorn (reference) and Dynarmic in lockstep, %llu instructions "
      "per window:\n",
      static_cast<unsigned long long>(count));
  // The session: the menu, key 1 records, key 3 stops, keys 2, 0, 0 play the clip back.
  const std::pair<int, double> presses[] = {{1, 1.5}, {3, 3.0}, {2, 3.5}, {0, 4.0}, {0, 4.5}};
  const std::pair<const char*, double> windows[] = {
      {"boot (from main)", 0}, {"main menu", 1.2}, {"recording", 2.0}, {"playback", 4.8}};
  for (auto [what, seconds] : windows) {
    Board board;
    board.boot(image);
    for (auto [key, at] : presses)
      board.input().press(keypad_key(key), static_cast<uint64_t>(at * 1e9), 200'000'000);
    if (seconds > 0) board.run_for_ns(static_cast<uint64_t>(seconds * 1e9));
    compare_window(board, what, count);
  }
  return 0;
}
