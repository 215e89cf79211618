// A flash chip mapped on both engines: the array read and executed directly, stores handed
// to the chip and never written into the array, reads handed to the chip while it answers
// something else, and the same range switched between ROM and flash.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "arm_assembler.h"
#include "cpu_probe.h"

namespace s3cev40 {
namespace {

constexpr uint32_t kFlashSize = 0x2000, kRefused = 0x1800;

// The smallest chip that shows each path: a store of 0x90 makes it answer 0x22 to every read,
// 0xf0 puts it back to its array, 0xa0 followed by a value programs that value (clearing
// bits, as flash does). Stores at kRefused and above are refused.
class FlashBoard final : public CpuBus {
 public:
  explicit FlashBoard(CpuEngineKind kind)
      : array_(kFlashSize, 0xff),
        rom_(kFlashSize),
        ram_(1u << 16),
        cpu_(make_cpu_engine(kind, *this)) {
    cpu_->map_flash(0, kFlashSize, array_.data());
    cpu_->map_memory(kProbe, static_cast<uint32_t>(ram_.size()), ram_.data(), true);
  }
  CpuEngine& cpu() { return *cpu_; }

  // Writes behind the engine's back, so whatever it has translated from those bytes has to be
  // dropped. The offset doubles as the CPU address because the range is mapped at 0.
  void put(std::vector<uint8_t>& where, uint32_t offset, const std::vector<uint8_t>& bytes) {
    std::memcpy(&where[offset], bytes.data(), bytes.size());
    cpu_->invalidate(offset, static_cast<uint32_t>(bytes.size()));
  }
  uint32_t array_word(uint32_t offset) const {
    uint32_t v;
    std::memcpy(&v, &array_[offset], 4);
    return v;
  }
  // Runs `source` from RAM, with r1 = `r1`, to its last instruction.
  CpuStop run(const std::string& source, uint32_t r1) {
    // The appended branch to itself gives the program a place to stop: a single str assembles to 8
    // bytes with it, so end is kProbe + 4.
    const std::vector<uint8_t> code = assemble(source + "\n b .", kProbe);
    std::memcpy(ram_.data(), code.data(), code.size());
    // Successive runs reuse the same RAM address, so the previous program's translation must go.
    cpu_->invalidate(kProbe, static_cast<uint32_t>(code.size()));
    const uint32_t end = kProbe + static_cast<uint32_t>(code.size()) - 4;
    // Set afresh because an earlier run may have ended in abort mode; 0xc0 masks IRQ and FIQ.
    // Registers other than r1 and pc are not set here, which is how tests pass in r0, r2 and r3.
    cpu_->set_cpsr(kSvc | 0xc0);
    cpu_->set_reg(1, r1);
    cpu_->set_reg(15, kProbe);
    cpu_->add_breakpoint(end);
    cpu_->add_breakpoint(0x10);  // the data abort vector
    const CpuRun r = cpu_->run(100'000);
    cpu_->remove_breakpoint(end);
    cpu_->remove_breakpoint(0x10);
    // An abort also ends at a breakpoint, so this passes for it; tests tell the two endings apart
    // by pc.
    EXPECT_EQ(r.reason, CpuStop::kBreakpoint) << "ran away: pc " << std::hex << cpu_->reg(15);
    return r.reason;
  }

  // Logs what reaches the chip, so an empty log shows that loads were served from the array. A
  // word is answered as two 16-bit halves, 0x0022 each.
  bool read(uint32_t address, unsigned size, uint32_t& value) override {
    if (address >= kFlashSize) return false;
    reads.push_back(address);
    value = size == 1 ? 0x22 : size == 2 ? 0x0022 : 0x00220022;
    return true;
  }
  bool write(uint32_t address, uint32_t value, unsigned size) override {
    if (address >= kRefused) return false;
    stores.push_back({address, value});
    // Tested before the commands, so the value after 0xa0 is data even when it equals 0x90 or
    // 0xf0.
    if (programming_) {
      programming_ = false;
      for (unsigned i = 0; i < size; ++i)
        array_[address + i] &= static_cast<uint8_t>(value >> 8 * i);
      // Code already run from this word could otherwise go on as the old instruction. Rounding
      // down covers the whole instruction when only part of it is stored: a halfword at 0x102
      // drops 0x100 to 0x103.
      cpu_->invalidate(address & ~3u, 4);
    } else if (value == 0x90) {
      cpu_->set_flash_reads_direct(false);
    } else if (value == 0xf0) {
      cpu_->set_flash_reads_direct(true);
    } else if (value == 0xa0) {
      programming_ = true;
    }
    return true;
  }

  struct Store {
    uint32_t address, value;
    bool operator==(const Store&) const = default;
  };
  std::vector<uint8_t> array_, rom_, ram_;
  std::vector<uint32_t> reads;
  std::vector<Store> stores;

 private:
  bool programming_ = false;
  // Declared last, so it is destroyed before the arrays it was given pointers to.
  std::unique_ptr<CpuEngine> cpu_;
};

class FlashModeTest : public ::testing::TestWithParam<CpuEngineKind> {
 protected:
  FlashBoard b{GetParam()};
};

TEST_P(FlashModeTest, ReadsTheArrayDirectly) {
  b.put(b.array_, 0x100, {0x78, 0x56, 0x34, 0x12});
  b.run("ldr r0, [r1]\n ldrh r2, [r1, #2]\n ldrb r3, [r1, #1]", 0x100);
  EXPECT_EQ(b.cpu().reg(0), 0x12345678u);
  EXPECT_EQ(b.cpu().reg(2), 0x1234u);
  EXPECT_EQ(b.cpu().reg(3), 0x56u);
  EXPECT_TRUE(b.reads.empty());
}

TEST_P(FlashModeTest, StoresGoToTheChipAndLeaveTheArrayAlone) {
  b.put(b.array_, 0x100, {0x78, 0x56, 0x34, 0x12});
  b.cpu().set_reg(0, 0xaabbccdd);
  b.run("str r0, [r1]\n strh r0, [r1, #6]\n strb r0, [r1, #9]\n ldr r3, [r1]", 0x100);
  // Values arrive cut to the width of their store: the halfword of 0xaabbccdd is 0xccdd and the
  // byte 0xdd. None equals a command, so the chip stays on its array.
  const std::vector<FlashBoard::Store> expected = {
      {0x100, 0xaabbccdd}, {0x106, 0xccdd}, {0x109, 0xdd}};
  EXPECT_EQ(b.stores, expected);
  EXPECT_EQ(b.array_word(0x100), 0x12345678u);
  EXPECT_EQ(b.array_word(0x104), 0xffffffffu);
  EXPECT_EQ(b.array_word(0x108), 0xffffffffu);
  EXPECT_EQ(b.cpu().reg(3), 0x12345678u) << "a later load reads the array, not the store";
}

TEST_P(FlashModeTest, ReadsGoToTheChipWhileItAnswersSomethingElse) {
  b.put(b.array_, 0x100, {0x78, 0x56, 0x34, 0x12});
  b.run(R"(
    mov r0, #0x90
    strh r0, [r1]
    ldrh r2, [r1]
    ldr r3, [r1, #4]
    mov r0, #0xf0
    strh r0, [r1]
    ldr r4, [r1]
  )",
        0x100);
  EXPECT_EQ(b.cpu().reg(2), 0x22u);
  EXPECT_EQ(b.cpu().reg(3), 0x00220022u);
  EXPECT_EQ(b.cpu().reg(4), 0x12345678u) << "the array again";
  // The last load, after 0xf0, is missing from the log: it never reached the chip.
  EXPECT_EQ(b.reads, (std::vector<uint32_t>{0x100, 0x104}));
  EXPECT_EQ(b.array_word(0x100), 0x12345678u);
}

// The first call runs the old instruction at 0x200, and r5 saves its result before the second call
// overwrites r0. The two stores then program that same word: 0xe3a00001 & 0xe3a00000 is
// 0xe3a00000. In each call, mov lr, pc reads its own address plus 8, which is the instruction
// after the jump.
TEST_P(FlashModeTest, CodeTheChipProgramsRunsAnew) {
  b.put(b.array_, 0x200, assemble("mov r0, #1\n mov pc, lr", 0x200));
  b.cpu().set_reg(2, 0xa0);
  b.cpu().set_reg(3, 0xe3a00000);  // mov r0, #0: programming clears bit 0 of `mov r0, #1`
  b.run(R"(
    mov lr, pc
    mov pc, r1
    mov r5, r0
    str r2, [r1]
    str r3, [r1]
    mov lr, pc
    mov pc, r1
  )",
        0x200);
  EXPECT_EQ(b.cpu().reg(5), 1u);
  EXPECT_EQ(b.cpu().reg(0), 0u) << "the programmed instruction ran";
  EXPECT_EQ(b.array_word(0x200), 0xe3a00000u);
}

TEST_P(FlashModeTest, AStoreTheChipRefusesIsADataAbort) {
  b.run("str r0, [r1]", kRefused);
  EXPECT_EQ(b.cpu().reg(15), 0x10u);
  EXPECT_EQ(b.cpu().mode(), CpuMode::kAbort);
}

TEST_P(FlashModeTest, MappingTheRangeAgainReplacesWhatWasThere) {
  b.put(b.array_, 0x200, assemble("mov r0, #1\n mov pc, lr", 0x200));
  std::memcpy(&b.rom_[0x200], assemble("mov r0, #2\n mov pc, lr", 0x200).data(), 8);
  const char* call = "mov lr, pc\n mov pc, r1";
  b.run(call, 0x200);
  EXPECT_EQ(b.cpu().reg(0), 1u);
  b.cpu().map_memory(0, kFlashSize, b.rom_.data(), false);
  b.run(call, 0x200);
  EXPECT_EQ(b.cpu().reg(0), 2u) << "the ROM's code, not the flash's translation";
  b.run("str r0, [r1]", 0x100);
  EXPECT_EQ(b.cpu().reg(15), 0x10u) << "a store to ROM is a data abort";
  EXPECT_TRUE(b.stores.empty());
  b.cpu().map_flash(0, kFlashSize, b.array_.data());
  b.run(call, 0x200);
  EXPECT_EQ(b.cpu().reg(0), 1u);
  // r0 is 1 from the call, which write() does not take for a command, so the store is logged and
  // nothing else changes.
  b.run("str r0, [r1]", 0x100);
  EXPECT_EQ(b.stores.size(), 1u) << "the chip has its stores again";
}

INSTANTIATE_TEST_SUITE_P(Engines, FlashModeTest,
                         ::testing::Values(CpuEngineKind::kDynarmic, CpuEngineKind::kUnicorn),
                         engine_name);

}  // namespace
}  // namespace s3cev40
