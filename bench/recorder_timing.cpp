// What the recorder's own timing is on the board with the chip's cycle costs and the memory's
// wait states (virtual time, not wall time): `loop_s` as sw_delay_init calibrates it, the time
// print_menu takes, and the share of a 15625 Hz frame period (64 us) that each sample
// handler takes, worst case and mean, while recording and in each playback mode. The session
// is a recording of 2 s, then a playback in each mode, by key presses at fixed moments.
// Arguments: `unicorn` to run on that engine (Dynarmic by default), `zero-wait` to run with
// every memory access a one-cycle hit.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "devices/input.h"
#include "machine/board.h"

using namespace s3cev40;

namespace {

constexpr uint64_t kMs = 1'000'000;
constexpr double kFramePeriodUs = 1e6 / 15625;
constexpr size_t kCallsMeasured = 4000;  // per handler

struct Handler {
  std::string name;
  std::vector<uint64_t> cycles;
};

// The addresses of a handler's returns: `subs pc, lr, #4` or an `ldm ... ^` loading pc.
std::vector<uint32_t> returns_of(Board& board, uint32_t entry, uint32_t size) {
  std::vector<uint32_t> found;
  for (uint32_t at = entry; at < entry + size; at += 4) {
    const uint32_t w = board.read32(at);
    const bool subs_pc = (w & 0x0fffffff) == 0x025ef004;
    const bool ldm_pc_user = (w & 0x0e508000) == 0x08508000;
    if (subs_pc || ldm_pc_user) found.push_back(at);
  }
  return found;
}

}  // namespace

int main(int argc, char** argv) {
  bool unicorn = false, wait_states = true;
  for (int i = 1; i < argc; ++i) {
    unicorn |= std::strcmp(argv[i], "unicorn") == 0;
    wait_states &= std::strcmp(argv[i], "zero-wait") != 0;
  }
  Board board({.wait_states = wait_states,
               .cpu = unicorn ? CpuEngineKind::kUnicorn : CpuEngineKind::kDynarmic});
  board.boot(ElfImage::load(FIRMWARE_ELF));
  const double mhz = 64.0;

  std::map<uint32_t, size_t> entry_of, exit_of;
  std::vector<Handler> handlers;
  for (const char* name : {"timer0_recording", "timer0_playing", "timer0_doubleSpeed",
                           "timer0_halfSpeed", "timer0_Inverso"}) {
    const auto symbol = board.image().find(name);
    if (!symbol) continue;
    handlers.push_back({name, {}});
    entry_of[symbol->address] = handlers.size() - 1;
    board.cpu().add_breakpoint(symbol->address, BreakpointKind::kSoftware);
    for (uint32_t r : returns_of(board, symbol->address, symbol->size)) {
      exit_of[r] = handlers.size() - 1;
      board.cpu().add_breakpoint(r, BreakpointKind::kSoftware);
    }
  }
  const uint32_t print_menu = board.symbol("print_menu");
  board.cpu().add_breakpoint(print_menu, BreakpointKind::kSoftware);

  // Record 2 s, then play in each mode: 0 normal, 1 double, 2 half, 3 reverse.
  InputScript& in = board.input();
  auto key = [&](int k, uint64_t at_ms) { in.press(keypad_key(k), at_ms * kMs, 100 * kMs); };
  key(1, 3000);
  key(3, 5000);
  uint64_t t = 7000;
  for (int mode : {0, 1, 2, 3}) {
    key(2, t);
    key(0, t + 1000);
    key(mode, t + 2000);
    t += 9000;
  }

  std::map<size_t, uint64_t> started;
  std::vector<uint64_t> menus;
  uint64_t menu_start = 0;
  uint32_t menu_return = 0;
  const uint64_t end_ps = t * kMs * 1000;
  for (;;) {
    const RunResult r = board.run_until_ps(end_ps);
    if (r.reason != StopReason::kBreakpoint) {
      std::printf("session ended at %.3f s: %s\n", board.seconds(),
                  r.reason == StopReason::kHalted ? r.message.c_str() : "its time");
      break;
    }
    const uint64_t now = board.clock().now();
    if (r.pc == print_menu) {
      menu_start = now;
      menu_return = board.reg(14);
      board.cpu().add_breakpoint(menu_return, BreakpointKind::kSoftware);
    } else if (r.pc == menu_return && menu_start) {
      menus.push_back(now - menu_start);
      board.cpu().remove_breakpoint(menu_return, BreakpointKind::kSoftware);
      menu_start = 0;
      menu_return = 0;
    }
    if (auto it = entry_of.find(r.pc); it != entry_of.end()) started[it->second] = now;
    if (auto it = exit_of.find(r.pc); it != exit_of.end() && started.count(it->second)) {
      Handler& h = handlers[it->second];
      h.cycles.push_back(now - started[it->second]);
      started.erase(it->second);
      if (h.cycles.size() == kCallsMeasured) {  // enough: the rest runs at full speed
        for (const auto& [address, index] : entry_of)
          if (index == it->second)
            board.cpu().remove_breakpoint(address, BreakpointKind::kSoftware);
        for (const auto& [address, index] : exit_of)
          if (index == it->second)
            board.cpu().remove_breakpoint(address, BreakpointKind::kSoftware);
      }
    }
    if (board.clock().picoseconds() >= end_ps) break;
    board.step();  // off the breakpoint (its instruction runs; a run would stop again)
  }

  const auto loop_s = board.image().find("_ZL6loop_s");  // static in the timers driver
  std::printf("engine %s, wait states %s, MCLK %.0f MHz\n", unicorn ? "unicorn" : "dynarmic",
              wait_states ? "on" : "off (zero-wait memory)", mhz);
  if (loop_s) std::printf("loop_s = %u\n", board.read32(loop_s->address));
  for (uint64_t m : menus)
    std::printf("print_menu: %llu cycles = %.2f ms\n", static_cast<unsigned long long>(m),
                m / mhz / 1000);
  std::printf("%-20s %8s %10s %10s %9s %9s\n", "handler", "calls", "mean cyc", "worst cyc",
              "mean %", "worst %");
  for (const Handler& h : handlers) {
    if (h.cycles.empty()) {
      std::printf("%-20s %8d\n", h.name.c_str(), 0);
      continue;
    }
    double sum = 0;
    for (uint64_t c : h.cycles) sum += static_cast<double>(c);
    const double mean = sum / h.cycles.size();
    const double worst = static_cast<double>(*std::max_element(h.cycles.begin(), h.cycles.end()));
    std::printf("%-20s %8zu %10.1f %10.0f %8.1f%% %8.1f%%\n", h.name.c_str(), h.cycles.size(), mean,
                worst, 100 * mean / mhz / kFramePeriodUs, 100 * worst / mhz / kFramePeriodUs);
  }
  return 0;
}
