// The CPU engines side by side in one run, on guest kernels of our own (memory-heavy,
// branch-heavy, register-only, and the board's guest_speed loop), each checked against the
// same kernel run on the host: the Dynarmic engine, the bare Unicorn engine, today's board
// (Unicorn with the board's hooks) and, where installed, QEMU in its deterministic mode
// (-icount shift=1). Prints guest instructions per wall second and the ratios.
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/bare_cpu.h"
#include "io/elf.h"
#include "machine/board.h"

extern "C" uint32_t kernel_memory(uint32_t rounds, uint32_t* heap);
extern "C" uint32_t kernel_branch(uint32_t rounds);
extern "C" uint32_t kernel_registers(uint32_t rounds);

namespace {

using namespace s3cev40;

constexpr uint32_t kHeap = 0x0c100000, kStack = 0x0c7f0000, kReturn = 0x100;
constexpr uint32_t kHeapWords = 0x10000;
constexpr int kRepeats = 3;

struct Kernel {
  const char* name;
  const char* symbol;  // nullptr: the guest_speed loop
  uint32_t rounds;
  std::function<uint32_t(uint32_t)> host;
};

// guest_speed's loop: for r1 rounds, load, increment and store each of 4096 words from r0.
const std::vector<uint32_t> kSpeedLoop = {0xe1a02000, 0xe3a03a01, 0xe592c000, 0xe28cc001,
                                          0xe482c004, 0xe2533001, 0x1afffffa, 0xe2511001,
                                          0x1afffff6, 0xe12fff1e};
constexpr uint32_t kSpeedLoopAddress = 0x0c0f0000;

uint32_t host_memory(uint32_t rounds) {
  std::vector<uint32_t> heap(kHeapWords * 2);
  return kernel_memory(rounds, heap.data());
}

// The kernel's arguments: (rounds, heap) for the memory kernel, (heap, rounds) for the loop.
std::vector<uint32_t> arguments(const Kernel& k, uint32_t rounds) {
  if (!k.symbol) return {kHeap, rounds};
  if (!std::strcmp(k.symbol, "kernel_memory")) return {rounds, kHeap};
  return {rounds};
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct Measure {
  double seconds = 1e9;
  uint64_t instructions = 0;  // for the kernel's rounds
  uint64_t one_round = 0;     // for one round (the warm-up call)
  uint32_t result = 0;
};

// QEMU runs this many times the rounds, so that its start-up (tens of milliseconds, taken
// out by a run of one round) is small beside the run.
constexpr uint32_t kQemuScale = 10;

uint32_t speed_loop_sum(const uint8_t* ram) {
  uint32_t sum = 0;
  for (uint32_t i = 0; i < 4096; ++i) {
    uint32_t w;
    std::memcpy(&w, ram + (kHeap - BareCpu::kRam) + 4 * i, 4);
    sum += w;
  }
  return sum;
}

// One kernel call on a bare engine, from a fresh machine; translated once before timing.
Measure run_engine(CpuEngineKind kind, const ElfImage& image, const Kernel& k) {
  BareCpu m(kind, 8u << 20);
  for (const ElfSegment& s : image.segments()) {
    std::vector<uint8_t> bytes = s.data;
    bytes.resize(s.memory_size);
    m.load(s.address, bytes);
  }
  m.load_words(kSpeedLoopAddress, kSpeedLoop);
  m.write32(kReturn, 0xeafffffe);
  CpuEngine& cpu = m.cpu();
  cpu.add_breakpoint(kReturn);
  const uint32_t entry = k.symbol ? image.find(k.symbol)->address : kSpeedLoopAddress;
  auto call = [&](uint32_t rounds) {
    cpu.set_cpsr(0xd3);
    const std::vector<uint32_t> args = arguments(k, rounds);
    for (unsigned n = 0; n < args.size(); ++n) cpu.set_reg(n, args[n]);
    cpu.set_reg(13, kStack);
    cpu.set_reg(14, kReturn);
    cpu.set_reg(15, entry);
    const uint64_t before = cpu.instructions();
    const auto start = std::chrono::steady_clock::now();
    while (cpu.run(1ull << 40).reason != CpuStop::kBreakpoint) {
    }
    return std::make_pair(seconds_since(start), cpu.instructions() - before);
  };
  Measure best;
  for (int i = 0; i < kRepeats; ++i) {
    if (!k.symbol) std::memset(m.ram() + (kHeap - BareCpu::kRam), 0, 4 * 4096);
    best.one_round = call(1).second;
    const auto [seconds, instructions] = call(k.rounds);
    best.seconds = std::min(best.seconds, seconds);
    best.instructions = instructions;
    best.result = k.symbol ? cpu.reg(0) : speed_loop_sum(m.ram());
  }
  return best;
}

// The same call on today's board (Unicorn with the board's block hook and device windows).
Measure run_board(const ElfImage& image, const Kernel& k) {
  Measure best;
  for (int i = 0; i < kRepeats; ++i) {
    Board board;
    board.boot(image);
    board.write32(0x01d30000, 0);  // WTCON: no watchdog reset mid-run
    for (uint32_t a = 0; a < kSpeedLoop.size(); ++a)
      board.write32(kSpeedLoopAddress + 4 * a, kSpeedLoop[a]);
    const uint32_t entry = k.symbol ? image.find(k.symbol)->address : kSpeedLoopAddress;
    auto call = [&](uint32_t rounds) {
      return board.call_address(entry, arguments(k, rounds), 1'000'000'000'000ULL, k.name);
    };
    call(1);
    const uint64_t before = board.instructions();
    const auto start = std::chrono::steady_clock::now();
    const uint32_t r = call(k.rounds);
    best.seconds = std::min(best.seconds, seconds_since(start));
    best.instructions = board.instructions() - before;
    best.result = k.symbol ? r : speed_loop_sum(board.ram());
  }
  return best;
}

// QEMU's time for kQemuScale times the rounds less its time for one round (start-up and
// translation), scaled to the instructions `d` counted for the rounds.
std::optional<Measure> run_qemu(const ElfImage& image, const Kernel& k, const Measure& d) {
  if (!k.symbol || std::system("command -v qemu-system-arm >/dev/null 2>&1") != 0)
    return std::nullopt;
  auto once = [&](uint32_t rounds) -> std::optional<std::pair<double, uint32_t>> {
    char command[1024];
    std::snprintf(command, sizeof command,
                  "qemu-system-arm -M versatilepb -m 256 -display none -serial none "
                  "-monitor none -audiodev none,id=mute -semihosting -icount shift=1 -kernel %s "
                  "-device loader,addr=0x0c7ffff0,data=%u,data-len=4 "
                  "-device loader,addr=0x0c7ffff4,data=%u,data-len=4 "
                  "-device loader,addr=0x0c7ffff8,data=%u,data-len=4 2>&1",
                  image.path().c_str(), rounds, kHeap, image.find(k.symbol)->address);
    const auto start = std::chrono::steady_clock::now();
    FILE* out = popen(command, "r");
    if (!out) return std::nullopt;
    // QEMU's own notes come first; the kernel's result is the last line of 8 hex digits.
    char line[256];
    std::optional<uint32_t> result;
    while (std::fgets(line, sizeof line, out))
      if (std::strlen(line) == 9 && std::strspn(line, "0123456789abcdef") == 8)
        result = static_cast<uint32_t>(std::strtoul(line, nullptr, 16));
    if (pclose(out) != 0 || !result) return std::nullopt;
    return std::make_pair(seconds_since(start), *result);
  };
  const uint32_t rounds = k.rounds * kQemuScale;
  const double per_round = static_cast<double>(d.instructions - d.one_round) / (k.rounds - 1);
  Measure best;
  for (int i = 0; i < kRepeats; ++i) {
    const auto base = once(1), full = once(rounds);
    if (!base || !full) return std::nullopt;
    const double rate = per_round * (rounds - 1) / (full->first - base->first);
    best.seconds = std::min(best.seconds, d.instructions / rate);
    best.result = full->second;
  }
  return best;
}

const char* verdict(bool ok) { return ok ? "ok" : "WRONG"; }

// Wall nanoseconds per guest load from a device register, in a loop of three instructions
// (the Dynarmic engine stops its run and steps the load, so that it sees its exact cycle).
void device_reads() {
  // mov r1, #0x01d00000; 1: ldr r3, [r1]; subs r0, r0, #1; bne 1b; bx lr
  const std::vector<uint32_t> loop = {0xe3a0161d, 0xe5913000, 0xe2500001, 0x1afffffc, 0xe12fff1e};
  constexpr uint32_t kReads = 200'000;
  std::printf("device register reads, ns of wall time each (loop of 3 instructions):");
  for (CpuEngineKind kind : {CpuEngineKind::kDynarmic, CpuEngineKind::kUnicorn}) {
    double best = 1e9;
    size_t seen = 0;
    for (int i = 0; i < kRepeats; ++i) {
      BareCpu m(kind);
      m.load_words(BareCpu::kRam, loop);
      m.write32(kReturn, 0xeafffffe);
      m.cpu().add_breakpoint(kReturn);
      m.cpu().set_cpsr(0xd3);
      m.cpu().set_reg(0, kReads);
      m.cpu().set_reg(14, kReturn);
      m.cpu().set_reg(15, BareCpu::kRam);
      const auto start = std::chrono::steady_clock::now();
      while (m.cpu().run(1ull << 40).reason != CpuStop::kBreakpoint) {
      }
      best = std::min(best, seconds_since(start));
      seen = m.accesses().size();
    }
    std::printf("  %s %.1f%s", cpu_engine_name(kind), best / kReads * 1e9,
                seen == kReads ? "" : " (WRONG count)");
  }
  std::printf("\n");
}

}  // namespace

int main() {
  const ElfImage image = ElfImage::load(KERNELS_ELF);
  const Kernel kernels[] = {
      {"memory (lists, matrices, CRC)", "kernel_memory", 400, host_memory},
      {"branches", "kernel_branch", 1500, kernel_branch},
      {"registers only", "kernel_registers", 20'000'000, kernel_registers},
      {"guest_speed loop", nullptr, 400, [](uint32_t rounds) { return 4096 * (rounds + 1); }},
  };
  std::printf("guest M instructions per wall second (best of %d); ratios of Dynarmic to each\n",
              kRepeats);
  std::printf("%-30s %10s %10s %10s %10s   %8s %8s %8s\n", "kernel", "dynarmic", "unicorn", "board",
              "qemu-ic1", "/unicorn", "/board", "/qemu");
  bool all_ok = true;
  for (const Kernel& k : kernels) {
    const uint32_t expected = k.host(k.rounds);
    const Measure d = run_engine(CpuEngineKind::kDynarmic, image, k);
    const Measure u = run_engine(CpuEngineKind::kUnicorn, image, k);
    const Measure b = run_board(image, k);
    const std::optional<Measure> q = run_qemu(image, k, d);
    auto mips = [&](double seconds) { return d.instructions / seconds / 1e6; };
    const bool ok = d.result == expected && u.result == expected && b.result == expected &&
                    (!q || q->result == k.host(k.rounds * kQemuScale));
    all_ok = all_ok && ok;
    std::printf("%-30s %10.1f %10.1f %10.1f ", k.name, mips(d.seconds), mips(u.seconds),
                mips(b.seconds));
    if (q)
      std::printf("%10.1f ", mips(q->seconds));
    else
      std::printf("%10s ", "-");
    std::printf("  %8.2f %8.2f ", u.seconds / d.seconds, b.seconds / d.seconds);
    if (q)
      std::printf("%8.2f", q->seconds / d.seconds);
    else
      std::printf("%8s", "-");
    std::printf("   %llu instructions, results %s (dynarmic %s, unicorn %s, board %s%s%s)\n",
                static_cast<unsigned long long>(d.instructions), verdict(ok),
                verdict(d.result == expected), verdict(u.result == expected),
                verdict(b.result == expected), q ? ", qemu " : "",
                q ? verdict(q->result == k.host(k.rounds * kQemuScale)) : "");
  }
  device_reads();
  return all_ok ? 0 : 1;
}
