// The host's calls into the firmware: a function run by name or address with its arguments
// in registers and on the stack, returning to the monitor with r0.
#include <cstdio>

#include "machine/board.h"
#include "machine/boot_monitor.h"
#include "sim/hex.h"

namespace s3cev40 {

uint32_t Board::call(const std::string& function, const std::vector<uint32_t>& args,
                     uint64_t max_ns) {
  const auto sym = image_ ? image_->find(function) : std::nullopt;
  if (!sym) throw CallError("no function named " + function + " in the image");
  return call_address(sym->address, args, max_ns, function);
}

uint32_t Board::call_address(uint32_t address, const std::vector<uint32_t>& args, uint64_t max_ns,
                             const std::string& name) {
  if (halted_) throw CallError(name + ": the board is halted: " + halt_message_);
  if (flash_boot_) throw CallError(name + ": host calls need the monitor boot");
  const uint32_t saved_pc = cpu_->reg(15), saved_sp = cpu_->reg(13);
  for (size_t i = 0; i < args.size() && i < 4; ++i)
    cpu_->set_reg(static_cast<unsigned>(i), args[i]);
  if (args.size() > 4) {
    uint32_t sp = (saved_sp - 4 * static_cast<uint32_t>(args.size() - 4)) & ~7u;
    cpu_->set_reg(13, sp);
    for (size_t i = 4; i < args.size(); ++i)
      write32(sp + 4 * static_cast<uint32_t>(i - 4), args[i]);
  }
  cpu_->set_reg(14, kCallReturn);
  cpu_->set_reg(15, address);
  in_call_ = true;
  const RunResult r = run_for_ns(max_ns);
  in_call_ = false;
  if (r.reason == StopReason::kHalted) throw CallError(name + " halted the board: " + r.message);
  if (r.reason != StopReason::kCallReturned) {
    char when[32];
    std::snprintf(when, sizeof when, "%.6f s", static_cast<double>(max_ns) * 1e-9);
    throw CallError(name + " did not return within " + when + "; it was in " + describe(r.pc) +
                    " (pc " + hex_word(r.pc) + ")");
  }
  const uint32_t result = cpu_->reg(0);
  cpu_->set_reg(13, saved_sp);
  cpu_->set_reg(15, saved_pc);
  return result;
}

}  // namespace s3cev40
