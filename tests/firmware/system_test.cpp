// Start-up, the default handlers and the board's exception forwarding, on the real image.
#include <gtest/gtest.h>

#include "firmware_fixture.h"
#include "soc/interrupt_controller.h"

namespace s3cev40::testing {
namespace {

// A set bit in kIntmsk holds its interrupt source back and a clear bit lets it through. Bit 26
// masks all sources together, so a test must clear it along with the source's own bit.
constexpr uint32_t kIntcon = 0x01e00000, kIntmsk = 0x01e0000c;
const std::string kBanner = "\n\n***  Tirvanel";
// The handler's name follows directly, with no newline after it, so tests can compare the whole
// console with banner + this text + name.
const std::string kFatal = "\n\n*** ERROR FATAL: ejecutando ";

using System = FirmwareTest;

// Start-up prints the banner and nothing else, and the recorder then waits in its main menu.
TEST_F(System, BootPrintsBannerClearsSegsAndWaitsInTheMainMenu) {
  // Ending on the time limit, not on a halt, is what shows the firmware is still running after a
  // virtual second.
  const RunResult r = run_for(1 * kSec);
  EXPECT_EQ(console(), kBanner);
  EXPECT_EQ(segs(), 0x0);
  EXPECT_EQ(r.reason, StopReason::kTimeLimit);
  EXPECT_FALSE(board().halted());
}

// The expected list is compared as a whole, so a missing, extra, repeated or reordered write
// fails. A change to the start-up sequence has to be made here at the same position.
TEST_F(System, SysInitWritesTheChipInOrder) {
  call("sys_init");
  const std::vector<std::pair<uint32_t, uint32_t>> expected = {
      {0x01d30000, 0x0},
      {0x01e0000c, 0xffffffff},
      {0x01d8000c, 0xfff},
      {0x01d80000, 0x38021},
      {0x01d80008, 0x8},
      {0x01d80004, 0x7ff8},
      {0x01c40000, 0x8000001b},
      {0x01c00000, 0x0},
      {0x01e00014, 0x1f1b},
      {0x01e00010, 0x1b1b1b1b},
      {0x01e00008, 0x0},
      {0x01d20054, 0xf},
      {0x01e00024, 0x3ffffff},
      {0x01e00000, 0x1},
      // port_init: data register before configuration register
      {0x01d20004, 0xffffffff},
      {0x01d20000, 0xfe},
      {0x01d2000c, 0xffffffff},
      {0x01d20008, 0x14f},
      {0x01d20014, 0xffffffff},
      {0x01d20010, 0x5ff555ff},
      {0x01d20018, 0x94fb},
      {0x01d20020, 0xffffffff},
      {0x01d2001c, 0xaaaa},
      {0x01d20024, 0xff},
      {0x01d2002c, 0xffffffff},
      {0x01d20028, 0x255a9},
      {0x01d20030, 0x1fb},
      {0x01d20038, 0xffffffff},
      {0x01d20034, 0x251a},
      {0x01d2003c, 0x74},
      {0x01d20044, 0xffffffff},
      {0x01d20040, 0xf5ff},
      {0x01d20048, 0x30},
      {0x01d2004c, 0x7},
      {0x01d20050, 0x22000220},
      // uart0_init
      {0x01d00008, 0x1},
      {0x01d0000c, 0x0},
      {0x01d00000, 0x3},
      {0x01d00028, 0x22},
      {0x01d00004, 0x5}};
  auto writes = writes_between(0x01c00000, 0x02000000);
  // These writes carry the banner's characters, which the console comparisons check already.
  // Dropping them keeps the list independent of the text.
  std::erase_if(writes, [](const auto& w) { return w.first == 0x01d00020; });  // banner bytes
  EXPECT_EQ(writes, expected);
  // This address lies outside the range read above, so its single write is checked separately and
  // its place in the sequence is not.
  EXPECT_EQ(writes_between(0x02140000, 0x02141000),
            (std::vector<std::pair<uint32_t, uint32_t>>{{0x02140000, 0x0}}));
  EXPECT_EQ(board().clock().mclk_hz(), 64'000'000u);
  // The mask 0xdf keeps the mode bits (0x1f), the FIQ mask (0x40) and the IRQ mask (0x80), and
  // leaves out the Thumb bit (0x20). 0x53 is 0x40 + 0x13: FIQ masked, IRQ open, supervisor mode.
  EXPECT_EQ(board().cpu().cpsr() & 0xdf, 0x53u) << "SVC mode, IRQ on, FIQ off";
}

TEST_F(System, SysInitFillsEverySlotButResetWithItsDefaultHandler) {
  // Read before the call, since the check is that sys_init leaves this slot as it found it,
  // whatever it held.
  const uint32_t reset_slot = board().read32(0x0c7fff00);
  call("sys_init");
  EXPECT_EQ(board().read32(0x0c7fff00), reset_slot);
  const struct {
    uint32_t slot;
    const char* handler;
  } slots[] = {{0x0c7fff04, "isr_UNDEF_dummy"},  {0x0c7fff08, "isr_SWI_dummy"},
               {0x0c7fff18, "isr_IRQ_dummy"},    {0x0c7fff1c, "isr_FIQ_dummy"},
               {0x0c7fff54, "isr_TIMER0_dummy"}, {0x0c7fff70, "isr_TICK_dummy"},
               {0x0c7fff74, "isr_PB_dummy"},     {0x0c7fff80, "isr_KEYPAD_dummy"},
               {0x0c7fff84, "isr_USB_dummy"}};
  for (const auto& s : slots) EXPECT_EQ(board().read32(s.slot), symbol(s.handler)) << s.handler;
}

// An unmasked request whose slot holds the default handler reports it and halts.
TEST_F(System, UnexpectedInterruptReportsItsHandler) {
  const struct {
    int source;
    const char* name;
  } cases[] = {{kSrcTimer0, "isr_TIMER0_dummy"},
               {kSrcTick, "isr_TICK_dummy"},
               {kSrcEint1, "isr_KEYPAD_dummy"},
               {kSrcEint4567, "isr_PB_dummy"},
               {kSrcAdc, "isr_ADC_dummy"}};
  for (const auto& c : cases) {
    // The previous case ended halted with its report on the console. Starting over lets the exact
    // console comparison below expect one banner and one report.
    SetUp();
    call("sys_init");
    // Clears just two mask bits, so no other source can interfere. For timer 0, bit 13, the value
    // written is 0xfbffdfff.
    board().write32(kIntmsk, ~((1u << c.source) | (1u << 26)));
    // The request is raised in the controller itself, so the peripheral need not be programmed to
    // produce it.
    board().chip().interrupts().request(c.source);
    const RunResult r = run_for(100 * kMs);
    ASSERT_EQ(r.reason, StopReason::kHalted) << c.name;
    EXPECT_EQ(board().describe(r.pc), c.name);
    EXPECT_EQ(console(), kBanner + kFatal + c.name);
    // Start-up leaves the segments at 0x0, so this value shows that the handler ran its error
    // display too.
    EXPECT_EQ(segs(), 0x75);
  }
}

TEST_F(System, NonVectoredInterruptGoesThroughTheIrqSlotInLowerCase) {
  call("sys_init");
  board().write32(kIntcon, 0x5);  // non-vectored, IRQ line on
  board().write32(kIntmsk, ~((1u << kSrcTimer0) | (1u << 26)));
  board().chip().interrupts().request(kSrcTimer0);
  const RunResult r = run_for(100 * kMs);
  ASSERT_EQ(r.reason, StopReason::kHalted);
  // The symbol has IRQ in capitals while the text printed has it in lower case, so the two checks
  // need different spellings.
  EXPECT_EQ(board().describe(r.pc), "isr_IRQ_dummy");
  EXPECT_EQ(console(), kBanner + kFatal + "isr_irq_dummy");
}

// Small programs placed in scratch RAM raise each processor exception.
TEST_F(System, ProcessorExceptionsReachTheirDefaultHandlers) {
  // Each program is a list of ARM instruction words, stored four bytes apart from kScratch and
  // entered at the first.
  const struct {
    std::vector<uint32_t> code;
    const char* handler;
  } cases[] = {{{0xef000012, 0xeafffffe}, "isr_SWI_dummy"},
               {{0xe7f000f0, 0xeafffffe}, "isr_UNDEF_dummy"},
               {{0xe3a00203, 0xe5901000, 0xe1a00000, 0xeafffffe}, "isr_DABORT_dummy"},
               {{0xe3a00302, 0xe12fff10}, "isr_PABORT_dummy"}};
  for (const auto& c : cases) {
    SetUp();
    call("sys_init");
    for (size_t i = 0; i < c.code.size(); ++i) board().write32(kScratch + 4 * i, c.code[i]);
    // The handler halts the board, so call_address is expected to throw. A normal return means the
    // exception never reached the handler, and is recorded as a failure without ending the loop.
    try {
      board().call_address(kScratch, {}, 100 * kMs, "scratch");
      ADD_FAILURE() << c.handler << ": the code returned";
    } catch (const CallError& e) {
      // Searches for a part of the message, because the halt text also holds details such as the
      // pc.
      EXPECT_NE(std::string(e.what()).find(std::string("halted in ") + c.handler),
                std::string::npos)
          << e.what();
    }
    EXPECT_EQ(console(), kBanner + kFatal + c.handler);
    EXPECT_EQ(segs(), 0x75);
  }
}

// The same swi word reaches isr_SWI_dummy once sys_init has filled the slots. Here sys_init is not
// called, so the monitor's own handler takes the exception and the message names the slot, not a
// firmware function.
TEST_F(System, ExceptionBeforeSysInitStopsInTheMonitor) {
  board().write32(kScratch, 0xef000012);  // swi
  EXPECT_THROW(board().call_address(kScratch, {}, 100 * kMs, "scratch"), CallError);
  EXPECT_EQ(board().halt_message(),
            "halted in monitor handler for pISR_SWI (pc 0x00000108): unexpected exception through "
            "pISR_SWI");
}

TEST_F(System, SysInitAgainRepeatsTheBannerAndRestoresHandlers) {
  call("sys_init");
  // Overwrites the timer 0 slot with another address, so that the last check can pass only if the
  // second sys_init writes the slot again.
  board().write32(0x0c7fff54, 0x0c100000);
  call("sys_init");
  EXPECT_EQ(console(), kBanner + kBanner);
  EXPECT_EQ(board().read32(0x0c7fff54), symbol("isr_TIMER0_dummy"));
}

TEST_F(System, SleepSetsOnlyTheIdleBit) {
  call("sys_init");
  // sys_init writes 0x7ff8 to the same register. Without clearing the trace, that write would
  // appear in the list checked at the end, which must hold just the one from sleep: 0x7ff8 with
  // bit 2 set, 0x7ffc.
  board().bus().clear_trace();
  // Idle mode holds the CPU until an interrupt request: one comes 1 ms on, with IRQs masked in
  // the CPU, so that sleep then returns.
  board().set_reg(Board::kCpsrIndex, board().reg(Board::kCpsrIndex) | kPsrIrqMask);
  board().write32(kIntmsk, ~((1u << kSrcTimer0) | (1u << 26)));
  InterruptController& ic = board().chip().interrupts();
  // Scheduled before the call, since call comes back only when sleep has returned, and sleep needs
  // this request to wake.
  board().scheduler().after(board().clock().cycles_for_ns(kMs), [&ic] { ic.request(kSrcTimer0); });
  call("sleep");
  EXPECT_EQ(writes_between(0x01d80004, 0x01d80008),
            (std::vector<std::pair<uint32_t, uint32_t>>{{0x01d80004, 0x7ffc}}));
}

// Same image, same inputs: the same run, cycle for cycle.
TEST(Determinism, TwoRunsGiveTheSameConsoleAndTrace) {
  // Each call builds and boots its own board, so the runs share no state. The board is returned
  // whole so that its console, trace and clock can be compared afterwards.
  auto run_once = [](bool idle_skip) {
    auto board = std::make_unique<Board>(BoardOptions{.idle_skip = idle_skip, .trace = true});
    board->boot(firmware_image());
    board->run_for_ns(200 * kMs);
    return board;
  };
  const auto a = run_once(true), b = run_once(true);
  EXPECT_EQ(a->console(), b->console());
  EXPECT_EQ(a->bus().trace(), b->bus().trace());
  EXPECT_EQ(a->clock().now(), b->clock().now());

  // Without idle skipping the firmware sees the same values and writes the same registers.
  const auto c = run_once(false);
  // Compared with the skipping run on console and writes only. The full trace, reads included, and
  // the final cycle are required to match just between runs with the same setting.
  EXPECT_EQ(c->console(), a->console());
  auto writes = [](const Board& board) {
    std::vector<std::pair<uint32_t, uint32_t>> out;
    // The cast is there to call bus() through a const reference; the loop only reads the trace.
    for (const Access& x : const_cast<Board&>(board).bus().trace())
      if (x.write) out.emplace_back(x.address, x.value);
    return out;
  };
  EXPECT_EQ(writes(*c), writes(*a));
}

}  // namespace
}  // namespace s3cev40::testing
