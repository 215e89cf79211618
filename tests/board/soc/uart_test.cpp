/*
 * Runs the UART model against virtual time. Bytes written to the transmit register reach a sink
 * that records each one with the cycle it left at, and bytes pushed from the host side show up in
 * the receive registers one character time apart. Status registers are read between these steps,
 * with the FIFOs on and off. Tests start with init(), except the one showing that nothing leaves
 * before the transmitter is enabled.
 */
#include "soc/uart.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model_fixture.h"

namespace s3cev40 {
namespace {

constexpr uint32_t kBase = 0x01d00000;
constexpr uint32_t kUlcon = kBase + 0x00, kUcon = kBase + 0x04, kUfcon = kBase + 0x08,
                   kUmcon = kBase + 0x0c, kUtrstat = kBase + 0x10, kUfstat = kBase + 0x18,
                   kUtxh = kBase + 0x20, kUrxh = kBase + 0x24, kUbrdiv = kBase + 0x28;
// 8N1 at UBRDIV 34: 10 bits of 16 x 35 cycles.
constexpr uint64_t kChar = 10 * 16 * 35;

class UartTest : public ModelTest {
 protected:
  UartTest() {
    // The interrupt test reaches the controller by address, so it has to be on the bus beside the
    // UART.
    bus.attach(kInterruptControllerBase, 0x40, ic);
    bus.attach(kUart0Base, kUartSize, uart);
    uart.set_tx_sink([this](uint8_t b) {
      sent.push_back(static_cast<char>(b));
      sent_at.push_back(clock.now());
    });
  }
  // The firmware's uart0_init.
  void init(uint32_t ufcon = 0x1) {
    write32(kUfcon, ufcon);
    write32(kUmcon, 0);
    write32(kUlcon, 0x3);
    write32(kUbrdiv, 34);
    write32(kUcon, 0x5);
  }
  void send(const std::string& s) {
    for (char c : s) write32(kUtxh, static_cast<uint8_t>(c));
  }
  // Only the low four bits, so 16 waiting bytes read as 0; a caller that must tell full from empty
  // also tests bit 8.
  uint32_t rx_count() { return read32(kUfstat) & 0xf; }

  // Declared before the UART because members are built in declaration order and the UART's
  // constructor is handed it.
  InterruptController ic{ctx};
  Uart uart{ctx, ic, 0};
  std::string sent;
  std::vector<uint64_t> sent_at;
};

TEST_F(UartTest, EachCharacterTakesTenBitTimesOfTheDivisor) {
  init();
  clock.set_mclk_hz(64'000'000);
  const uint64_t start = clock.now();
  send("abc");
  EXPECT_EQ(uart.tx_empty_at(), start + 3 * kChar);
  run_until(start + 3 * kChar);
  EXPECT_EQ(sent, "abc");
  EXPECT_EQ(sent_at, (std::vector<uint64_t>{start + kChar, start + 2 * kChar, start + 3 * kChar}));
  // At 64 MHz one character is 87.5 us: 114,286 bit/s.
  EXPECT_EQ(clock.picoseconds_at(start + kChar) - clock.picoseconds_at(start), 87'500'000u);
  EXPECT_FALSE(uart.tx_busy());
}

TEST_F(UartTest, TransmitFifoFillsAfterSixteenPlusTheShiftRegister) {
  init();
  send("0123456789abcdef");  // one in the shift register, 15 in the FIFO
  // The transmit count sits in bits 4 to 7: 16 bytes written, less the one being shifted out,
  // gives 15 << 4.
  EXPECT_EQ(read32(kUfstat), 15u << 4);
  send("g");
  EXPECT_EQ(read32(kUfstat), 1u << 9);  // full: the 4-bit count reads 0
  EXPECT_EQ(read32(kUtrstat), 0u);
  run_for(kChar);
  EXPECT_EQ(read32(kUfstat), 15u << 4);
  run_for(16 * kChar);
  EXPECT_EQ(sent, "0123456789abcdefg");
  EXPECT_EQ(read32(kUtrstat), 0x6u);
}

TEST_F(UartTest, StatusIsComputedFromTheTimeWithoutWaitingForEvents) {
  init();
  send("xy");
  clock.advance(kChar);               // no event has run yet
  // This read must come before the check of sent: it brings the model up to the present, which
  // also delivers 'x' to the sink.
  EXPECT_EQ(read32(kUtrstat), 0x2u);  // FIFO empty, 'y' on the line
  EXPECT_EQ(sent, "x");
}

TEST_F(UartTest, ReceivedBytesArriveAtTheLinePaceInOrder) {
  init();
  uart.push_rx("hi!");
  EXPECT_EQ(rx_count(), 0u);
  run_for(kChar);
  EXPECT_EQ(rx_count(), 1u);
  EXPECT_EQ(read32(kUtrstat) & 1, 1u);
  run_for(2 * kChar);
  EXPECT_EQ(rx_count(), 3u);
  std::string got;
  for (int i = 0; i < 3; ++i) got.push_back(static_cast<char>(read32(kUrxh)));
  EXPECT_EQ(got, "hi!");
  EXPECT_EQ(read32(kUfstat), 0u);
}

TEST_F(UartTest, FullReceiveFifoReadsCountZeroWithFullBitAndHoldsTheRest) {
  init();
  std::string text;
  for (int i = 0; i < 20; ++i) text.push_back(static_cast<char>('A' + i));
  uart.push_rx(text);
  run_for(15 * kChar);
  EXPECT_EQ(read32(kUfstat), 15u);
  run_for(kChar);
  EXPECT_EQ(read32(kUfstat), 1u << 8);  // 16 taken: count 0, bit 8 set
  run_for(10 * kChar);                  // the host holds its bytes meanwhile
  EXPECT_EQ(read32(kUfstat), 1u << 8);
  EXPECT_EQ(uart.rx_waiting(), 4u);
  EXPECT_EQ(read32(kUrxh), uint32_t{'A'});
  EXPECT_EQ(rx_count(), 15u);
  std::string got = "A";
  // Each pass gives a held byte one character time to arrive; the limit of 40 ends the test if
  // bytes go missing.
  for (int i = 0; i < 40 && got.size() < text.size(); ++i) {
    run_for(kChar);
    // Both conditions are needed, since a full FIFO reads count 0 and would otherwise look empty.
    while (rx_count() != 0 || (read32(kUfstat) & (1u << 8)))
      got.push_back(static_cast<char>(read32(kUrxh)));
  }
  EXPECT_EQ(got, text);
  EXPECT_TRUE(log.lines().empty());  // nothing lost, nothing overrun
}

TEST_F(UartTest, NonFifoModeUsesSingleHoldingRegisters) {
  init(0x0);
  send("pq");  // 'p' shifting, 'q' in the holding register
  EXPECT_EQ(read32(kUtrstat), 0x0u);
  run_for(kChar);
  EXPECT_EQ(read32(kUtrstat), 0x2u);
  run_for(kChar);
  EXPECT_EQ(read32(kUtrstat), 0x6u);
  uart.push_rx("uv");
  // Long enough for both bytes, yet 'v' must not overwrite the unread 'u'.
  run_for(3 * kChar);
  EXPECT_EQ(read32(kUtrstat) & 1, 1u);
  EXPECT_EQ(read32(kUrxh), uint32_t{'u'});
  run_for(kChar);  // 'v' waited for the register to empty
  EXPECT_EQ(read32(kUrxh), uint32_t{'v'});
  EXPECT_EQ(sent, "pq");
}

TEST_F(UartTest, BytesWaitUntilTheTransmitterIsEnabled) {
  write32(kUbrdiv, 34);
  write32(kUlcon, 0x3);
  write32(kUfcon, 0x1);
  send("ok");
  EXPECT_FALSE(uart.tx_busy());  // disabled: nothing will leave
  EXPECT_EQ(uart.tx_empty_at(), kNever);
  run_for(10 * kChar);
  EXPECT_EQ(sent, "");
  write32(kUcon, 0x5);
  EXPECT_TRUE(uart.tx_busy());
  run_for(2 * kChar);
  EXPECT_EQ(sent, "ok");
}

TEST_F(UartTest, FifoResetBitsEmptyTheFifos) {
  init();
  send("abcd");
  uart.push_rx("xyz");
  run_for(3 * kChar);
  // Keeps the FIFO enable bit and sets both reset bits, which read back as 0. After three
  // character times 'd' is already in the shift register, so it still goes out, while the received
  // "xyz" is discarded.
  write32(kUfcon, 0x7);
  EXPECT_EQ(read32(kUfstat), 0u);
  EXPECT_EQ(read32(kUfcon), 0x1u);
  run_for(3 * kChar);
  EXPECT_EQ(sent, "abcd");  // the shift register and the bytes before the reset went out
}

TEST_F(UartTest, TransmitInterruptWhenTheFifoEmpties) {
  init();
  write32(0x01e00024, 0x3ffffff);
  send("ab");
  // That left the FIFO empty and raised the interrupt at once. Clearing it here means the one seen
  // a character time later can only come from 'b' leaving the FIFO.
  write32(0x01e00024, 1u << kSrcUtxd0);  // the first byte went straight to the shifter
  run_for(kChar);
  EXPECT_EQ(read32(0x01e00004), 1u << kSrcUtxd0);
}

}  // namespace
}  // namespace s3cev40
