/*
 * Checks the interrupt controller model from both sides: sources raise requests through request or
 * set_level, while the test plays the processor with acknowledge_irq and register writes. A
 * request latches in INTPND, and INTMSK, INTMOD and INTCON decide whether it reaches the IRQ or
 * the FIQ line. Acknowledging an IRQ marks its source in I_ISPR, which holds back further IRQs
 * until a write to I_ISPC. Tests call sys_init_state before unmask, since it masks all sources
 * again.
 */
#include "soc/interrupt_controller.h"

#include <gtest/gtest.h>

#include <vector>

#include "model_fixture.h"

namespace s3cev40 {
namespace {

constexpr uint32_t kIntcon = 0x01e00000, kIntpnd = 0x01e00004, kIntmod = 0x01e00008,
                   kIntmsk = 0x01e0000c, kIPslv = 0x01e00010, kIPmst = 0x01e00014,
                   kIIspr = 0x01e00020, kIIspc = 0x01e00024, kFIspr = 0x01e00038,
                   kFIspc = 0x01e0003c;
constexpr uint32_t kGlobal = 1u << 26;
// Bits 0 to 25, one for each source; the global mask bit sits just above them.
constexpr uint32_t kAll = (1u << 26) - 1;

class InterruptControllerTest : public ModelTest {
 protected:
  InterruptControllerTest() {
    bus.attach(kInterruptControllerBase, 0x40, ic);
    ic.on_change([this] { ++changes; });
  }
  // The state sys_init leaves: vectored, IRQ line on, FIQ line off, all IRQ, all masked.
  void sys_init_state() {
    write32(kIntmsk, 0xffffffff);
    write32(kIntmod, 0);
    write32(kIIspc, kAll);
    write32(kIntcon, 0x1);
  }
  // Sources opened earlier stay open. The global bit is cleared as well, so unmask(0) opens that
  // gate alone.
  void unmask(uint32_t sources) { write32(kIntmsk, read32(kIntmsk) & ~(sources | kGlobal)); }

  InterruptController ic{ctx};
  int changes = 0;
};

TEST_F(InterruptControllerTest, RegistersStartAtTheirResetValues) {
  const struct {
    uint32_t address, value;
  } cases[] = {{kIntcon, 0x7},       {kIntpnd, 0},     {kIntmod, 0}, {kIntmsk, 0x07ffffff},
               {kIPslv, 0x1b1b1b1b}, {kIPmst, 0x1f1b}, {kIIspr, 0},  {kFIspr, 0}};
  for (const auto& c : cases) EXPECT_EQ(read32(c.address), c.value) << std::hex << c.address;
  EXPECT_FALSE(ic.irq_possible());
}

TEST_F(InterruptControllerTest, PendingIsKeptWhileMaskedAndRaisesIrqOnUnmask) {
  sys_init_state();
  ic.request(kSrcTimer0);
  EXPECT_EQ(read32(kIntpnd), 1u << kSrcTimer0);
  EXPECT_FALSE(ic.irq_asserted());
  unmask(1u << kSrcTimer0);
  EXPECT_TRUE(ic.irq_asserted());
  // The count also covers the set-up writes and the masked request: only the unmask, which moved
  // the IRQ line, called back.
  EXPECT_EQ(changes, 1);
}

TEST_F(InterruptControllerTest, GlobalMaskAndIntconLineGateTheIrq) {
  sys_init_state();
  write32(kIntmsk, 0xffffffff & ~(1u << kSrcTick));  // source open, BIT_GLOBAL still set
  ic.request(kSrcTick);
  EXPECT_FALSE(ic.irq_asserted());
  EXPECT_FALSE(ic.irq_possible());
  unmask(0);
  EXPECT_TRUE(ic.irq_asserted());
  EXPECT_TRUE(ic.irq_possible());
  write32(kIntcon, 0x3);  // IRQ line off
  EXPECT_FALSE(ic.irq_asserted());
  EXPECT_FALSE(ic.irq_possible());
}

TEST_F(InterruptControllerTest, AcknowledgeReturnsTheWinningSourceInEitherMode) {
  // The two settings differ only in INTCON bit 2, which turns vectored mode off.
  const struct {
    uint32_t intcon;
    bool vectored;
  } cases[] = {{0x1, true}, {0x5, false}};
  for (const auto& c : cases) {
    ic.reset();
    sys_init_state();
    write32(kIntcon, c.intcon);
    EXPECT_EQ(ic.acknowledge_irq(), std::nullopt) << "nothing asserted";
    unmask(1u << kSrcTimer0);
    ic.request(kSrcTimer0);
    ASSERT_TRUE(ic.irq_asserted());
    EXPECT_EQ(ic.vectored(), c.vectored) << c.intcon;
    EXPECT_EQ(ic.acknowledge_irq(), kSrcTimer0) << c.intcon;
    EXPECT_EQ(read32(kIIspr), 1u << kSrcTimer0);
  }
}

TEST_F(InterruptControllerTest, InServiceBlocksFurtherIrqsUntilIspcClearsIt) {
  sys_init_state();
  unmask(1u << kSrcTimer0 | 1u << kSrcTick);
  ic.request(kSrcTimer0);
  ic.acknowledge_irq();
  ic.request(kSrcTick);  // higher priority, but no nesting
  EXPECT_FALSE(ic.irq_asserted());
  // This one write clears both the in-service and the pending bit of timer 0. The tick, latched
  // while blocked, then asserts without a new request.
  write32(kIIspc, 1u << kSrcTimer0);
  EXPECT_EQ(read32(kIIspr), 0u);
  EXPECT_EQ(read32(kIntpnd), 1u << kSrcTick);
  ASSERT_TRUE(ic.irq_asserted());
  EXPECT_EQ(ic.acknowledge_irq(), kSrcTick);
}

// Serves every source pending at once, clearing each; gives the order they were served in.
class PriorityTest : public InterruptControllerTest {
 protected:
  // Ranks written before the call survive, because sys_init_state leaves I_PMST and I_PSLV alone.
  // The loop depends on the I_ISPC write: without it the first source would stay in service and
  // the loop would end after one entry.
  std::vector<int> order() {
    sys_init_state();
    unmask(kAll);
    std::vector<int> order;
    for (int s = 0; s < kInterruptSources; ++s) ic.request(s);
    while (ic.irq_asserted()) {
      const int source = *ic.acknowledge_irq();
      order.push_back(source);
      write32(kIIspc, 1u << source);
    }
    return order;
  }
};

TEST_F(PriorityTest, FirmwareSettingsServeHigherSourceNumbersFirst) {
  write32(kIPmst, 0x1f1b);
  write32(kIPslv, 0x1b1b1b1b);
  std::vector<int> expected;
  for (int s = kInterruptSources - 1; s >= 0; --s) expected.push_back(s);
  EXPECT_EQ(order(), expected);
}

TEST_F(PriorityTest, ProgrammedRanksReorderMastersAndSlaves) {
  // mGD ranked first, mGA last; in mGA slave D (EINT3) first, slave A (EINT0) last.
  write32(kIPmst, 0x1fe4);
  write32(kIPslv, 0xe41b1b1b);
  // From the top, 0x1b holds the fields 0, 1, 2, 3 and 0xe4 holds 3, 2, 1, 0; the top field
  // belongs to A, and the lower value is served first. So mGD's sources 13 to 10 lead, and mGA's
  // come last of the four groups, counting up from 22 to 25. Sources 9 to 0 follow in the same
  // order as under the firmware settings.
  const std::vector<int> expected{13, 12, 11, 10, 17, 16, 15, 14, 21, 20, 19, 18, 22,
                                  23, 24, 25, 9,  8,  7,  6,  5,  4,  3,  2,  1,  0};
  EXPECT_EQ(order(), expected);
}

TEST_F(PriorityTest, RotatingModeIsLoggedOnceAndServedAsFixed) {
  // Unlike 0x1f1b, this value has bits 8 to 12 clear. The same write twice must add just one log
  // line.
  write32(kIPmst, 0x001b);
  write32(kIPmst, 0x001b);
  int notes = 0;
  for (const auto& line : log.lines()) notes += line.find("rotating") != std::string::npos;
  EXPECT_EQ(notes, 1);
  EXPECT_EQ(order().front(), kSrcEint0);
}

TEST_F(InterruptControllerTest, IntmodRoutesASourceToFiq) {
  sys_init_state();
  write32(kIntmod, 1u << kSrcBdma0);
  unmask(1u << kSrcBdma0);
  ic.request(kSrcBdma0);
  EXPECT_FALSE(ic.fiq_asserted());  // INTCON F = 1: FIQ line off
  EXPECT_FALSE(ic.fiq_possible());
  write32(kIntcon, 0x0);
  // INTCON 0 turns both lines on, so the IRQ staying low below comes from INTMOD and not from a
  // closed gate.
  EXPECT_TRUE(ic.fiq_asserted());
  EXPECT_FALSE(ic.irq_asserted());
  EXPECT_TRUE(ic.fiq_possible());
  // The FIQ source shows here without any acknowledge call, and the I_FISPC write clears its
  // pending bit too.
  EXPECT_EQ(read32(kFIspr), 1u << kSrcBdma0);
  write32(kFIspc, 1u << kSrcBdma0);
  EXPECT_FALSE(ic.fiq_asserted());
  EXPECT_EQ(read32(kIntpnd), 0u);
}

TEST_F(InterruptControllerTest, HeldLevelLinePendsAgainAfterIspc) {
  sys_init_state();
  ic.set_level(kSrcEint0, true);
  // The clear takes effect, but the line is still high, so the source is pending again by the next
  // read.
  write32(kIIspc, 1u << kSrcEint0);
  EXPECT_EQ(read32(kIntpnd), 1u << kSrcEint0);
  ic.set_level(kSrcEint0, false);
  EXPECT_EQ(read32(kIntpnd), 1u << kSrcEint0);  // latched until cleared
  write32(kIIspc, 1u << kSrcEint0);
  EXPECT_EQ(read32(kIntpnd), 0u);
}

TEST_F(InterruptControllerTest, PendingAndMaskRegistersAreNotWritableAsData) {
  ic.request(kSrcAdc);
  write32(kIntpnd, 0);  // read-only
  // The ADC source is bit 0, so its latched request reads as 1. It pends although the reset mask
  // is closed.
  EXPECT_EQ(read32(kIntpnd), 1u);
  EXPECT_TRUE(log.contains("read-only register 0x01e00004"));
  read32(0x01e00028);
  EXPECT_TRUE(log.contains("unimplemented register 0x01e00028"));
}

}  // namespace
}  // namespace s3cev40
