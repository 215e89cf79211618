// Code the firmware rewrites after it has run: the next fetch from there runs the new
// instruction, on both engines, from either boot path, whatever the store's width and
// wherever the code lies.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "cpu/arm_assembler.h"
#include "io/flash_image.h"
#include "machine/board.h"

namespace s3cev40 {
namespace {

constexpr uint32_t kImage = 0x0c100000, kResult = 0x0c700000;

struct Case {
  const char* store;  // the instruction that rewrites `mov r0, #1` into `mov r0, #2`
  uint32_t target;    // where the rewritten function lies: 0 for inside the image
  bool flash;         // booted from the flash (the image runs there) instead of the monitor
  bool direct;        // called with bl (the image's own function) instead of through r4
};

// Writes `mov r0, #1; bx lr` at the target (unless it is the image's own), calls it,
// rewrites its first word, calls it again and leaves the sum of both results at kResult.
std::string probe(const Case& c) {
  const std::string call = c.direct ? "bl patched\n" : "mov lr, pc\n mov pc, r4\n";
  const std::string target =
      c.target ? "ldr r4, =" + std::to_string(c.target) + "\n" : "adr r4, patched\n";
  return target + "ldr r0, =0xe3a00001\n ldr r1, =0xe12fff1e\n stmia r4, {r0, r1}\n" + call +
         "mov r5, r0\n ldr r0, =0xe3a00002\n" + c.store + " r0, [r4]\n" + call +
         "add r1, r0, r5\n ldr r2, =" + std::to_string(kResult) +
         "\n str r1, [r2]\n msr cpsr_c, #0xd3\n b .\n"
         ".ltorg\n patched: mov r0, #1\n bx lr\n";
}

std::vector<uint32_t> words(const std::vector<uint8_t>& bytes) {
  std::vector<uint32_t> w((bytes.size() + 3) / 4);
  std::memcpy(w.data(), bytes.data(), bytes.size());
  return w;
}

class SelfModifyingCode : public ::testing::TestWithParam<CpuEngineKind> {};

TEST_P(SelfModifyingCode, TheRewrittenInstructionRunsAtTheNextCall) {
  std::vector<Case> cases;
  for (const char* store : {"str", "strh", "strb"}) {
    for (const bool flash : {false, true}) {
      cases.push_back({store, 0x0c001000, flash, false});
      cases.push_back({store, 0x0c3ffff8, flash, false});  // the last words of a page
    }
    cases.push_back({store, 0, false, true});  // beside the store, called directly
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(
        std::string(c.store) + " at 0x" + (std::ostringstream() << std::hex << c.target).str() +
        (c.flash ? " from the flash" : " from the monitor") + (c.direct ? ", called with bl" : ""));
    Board board(BoardOptions{.cpu = GetParam()});
    const uint32_t origin = c.flash ? 0 : kImage;
    const std::vector<uint8_t> code = assemble(probe(c), origin);
    if (c.flash)
      board.power_on(FlashImage{"probe.bin", code, std::nullopt});
    else
      board.boot(ElfImage::from_code(kImage, words(code), {{"main", kImage, 4, true}}));
    const RunResult r = board.run_for_ns(10'000'000);
    ASSERT_EQ(r.reason, StopReason::kHalted) << r.message;
    EXPECT_EQ(board.read32(kResult), 3u) << "1 from the first call, 2 from the rewritten one";
  }
}

INSTANTIATE_TEST_SUITE_P(Engines, SelfModifyingCode,
                         ::testing::Values(CpuEngineKind::kDynarmic, CpuEngineKind::kUnicorn),
                         [](const auto& info) { return cpu_engine_name(info.param); });

}  // namespace
}  // namespace s3cev40
