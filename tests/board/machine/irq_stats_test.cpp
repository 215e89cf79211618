#include "machine/irq_stats.h"

#include <gtest/gtest.h>

#include "machine/board.h"

namespace s3cev40 {
namespace {

constexpr uint32_t kIntcon = 0x01e00000, kIntmsk = 0x01e0000c, kIIspc = 0x01e00024;

// The controller driven directly, the clock moved by hand: 8 MHz, 125 ns a cycle.
class IrqStatsTest : public ::testing::Test {
 protected:
  IrqStatsTest() {
    board.bus().write(kIntcon, 0x1, 4);  // the IRQ line on, vectored
    board.bus().write(kIntmsk, 0, 4);    // every source unmasked
  }
  void after_ns(uint64_t ns) { board.clock().advance(ns / 125); }
  InterruptController& ic() { return board.chip().interrupts(); }
  void serve(int source, uint64_t wait_ns, uint64_t run_ns) {
    ic().request(source);
    after_ns(wait_ns);
    ic().acknowledge_irq();
    after_ns(run_ns);
    board.bus().write(kIIspc, 1u << source, 4);
  }
  Board board;
};

TEST_F(IrqStatsTest, LatencyDurationAndTheSourcesPendingMeanwhile) {
  IrqStats stats(board);
  serve(kSrcTimer0, 250, 1000);
  serve(kSrcTimer0, 1000, 4000);
  // A UART request arrives while the timer's handler runs: it waits for the handler's end.
  ic().request(kSrcTimer0);
  ic().acknowledge_irq();
  after_ns(500);
  ic().request(kSrcUrxd0);
  after_ns(1500);
  board.bus().write(kIIspc, 1u << kSrcTimer0, 4);
  after_ns(125);
  ic().acknowledge_irq();
  board.bus().write(kIIspc, 1u << kSrcUrxd0, 4);

  const IrqStats::Source& timer = stats.source(kSrcTimer0);
  EXPECT_EQ(timer.requests, 3u);
  EXPECT_EQ(timer.latency.count, 3u);
  EXPECT_EQ(timer.latency.min, 0u);
  EXPECT_EQ(timer.latency.max, 1000u);
  EXPECT_EQ(timer.duration.min, 1000u);
  EXPECT_EQ(timer.duration.max, 4000u);
  EXPECT_DOUBLE_EQ(timer.duration.mean(), 7000.0 / 3);
  EXPECT_EQ(timer.pending_meanwhile[kSrcUrxd0], 1u);
  // 0 ns below 250; 250 in [250, 500); 1000 in [1000, 2000).
  const std::array<uint64_t, IrqStats::kBuckets> latencies{1, 1, 0, 1};
  EXPECT_EQ(timer.latency.histogram, latencies);
  const IrqStats::Source& uart = stats.source(kSrcUrxd0);
  EXPECT_EQ(uart.requests, 1u);
  EXPECT_EQ(uart.latency.max, 1625u);
  EXPECT_NE(stats.table().find("TIMER0"), std::string::npos);
  EXPECT_EQ(stats.table().find("RTC"), std::string::npos);  // never requested
}

TEST_F(IrqStatsTest, ARequestWhileStillPendingMergesAndAMaskedOneDoesNotWait) {
  board.bus().write(kIntmsk, 1u << kSrcAdc, 4);
  IrqStats stats(board);
  ic().request(kSrcAdc);  // masked: pending, but not waiting for the CPU
  ic().request(kSrcTimer1);
  after_ns(125);
  ic().request(kSrcTimer1);  // merges with the first
  ic().acknowledge_irq();
  board.bus().write(kIIspc, 1u << kSrcTimer1, 4);
  EXPECT_EQ(stats.source(kSrcTimer1).requests, 1u);
  EXPECT_EQ(stats.source(kSrcTimer1).latency.max, 125u);
  EXPECT_EQ(stats.source(kSrcTimer1).pending_meanwhile[kSrcAdc], 0u);
}

}  // namespace
}  // namespace s3cev40
