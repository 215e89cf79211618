#pragma once
// Boots a fresh virtual board with the recorder image for each test, and offers the test
// what it needs: calls into the firmware by name, memory and symbols, the console, SEGS,
// the access trace, and runs of a given virtual duration.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "sim/audio.h"
#include "sim/grey_image.h"
#include "io/elf.h"
#include "io/screen_text.h"
#include "machine/board.h"

namespace s3cev40::testing {

inline constexpr uint64_t kMs = 1'000'000;  // nanoseconds
inline constexpr uint64_t kSec = 1'000'000'000;

const ElfImage& firmware_image();

// Every frame the codec's DAC passed to the speaker, with the rate it came at.
struct SpeakerCapture : AudioSink {
  void put(const StereoFrame& frame, double frame_rate) override {
    frames.push_back(frame);
    rates.push_back(frame_rate);
  }
  // The frames from the first one that is not silent to the last one that is not.
  std::vector<StereoFrame> sound() const;

  std::vector<StereoFrame> frames;
  std::vector<double> rates;
};

class FirmwareTest : public ::testing::Test {
 protected:
  // Tests that need other options override this before SetUp runs.
  virtual BoardOptions options() const { return BoardOptions{.idle_skip = true, .trace = true}; }

  void SetUp() override {
    board_ = std::make_unique<Board>(options());
    board_->boot(firmware_image());
    // The watchdog, running as after reset, would reset the board 8.4 s after boot at the
    // crystal's 8 MHz: sys_init turns it off, and so do the tests that call drivers without it.
    board_->write32(kWtcon, 0);
    board_->bus().clear_trace();  // the trace starts with the firmware's own accesses
  }

  Board& board() { return *board_; }

  // Calls a firmware function; a call that does not return or halts the board throws
  // CallError, which fails the test with the function's name and where it stopped.
  uint32_t call(const std::string& function, const std::vector<uint32_t>& args = {},
                uint64_t max_ns = 5 * kSec) {
    return board_->call(function, args, max_ns);
  }
  uint32_t symbol(const std::string& name) { return board_->symbol(name); }
  RunResult run_for(uint64_t ns) { return board_->run_for_ns(ns); }
  // Everything the firmware has queued on UART0 so far (the line is drained first).
  const std::string& console() {
    board_->drain_console();
    return board_->console();
  }
  uint8_t segs() { return board_->segs().value(); }

  // Copies a host string into scratch RAM the firmware does not use, returning its address.
  uint32_t put_string(const std::string& text, uint32_t address = kScratch);

  // Register writes recorded in the trace since the last clear, as (address, value) pairs,
  // restricted to [begin, end).
  std::vector<std::pair<uint32_t, uint32_t>> writes_between(uint32_t begin, uint32_t end) const;

  static constexpr uint32_t kScratch = 0x0c600000;
  static constexpr uint32_t kWtcon = 0x01d30000;

  // Virtual time since boot, in nanoseconds.
  uint64_t now_ns() const { return board_->clock().picoseconds() / 1000; }
  // Scripts a press of a key or button `after_ns` from now, held for `hold_ns`.
  void press(Input input, uint64_t after_ns, uint64_t hold_ns) {
    board_->input().press(input, now_ns() + after_ns, hold_ns);
  }
  // Writes an IRQ handler to RAM at `address` that calls the firmware function `function`,
  // appends its result to a list, writes `ack_bits` to `ack_address` and `ispc_bits` to I_ISPC,
  // and returns from the exception. The list: a word counting the runs at `results`, then the
  // results, one word each. Returns the handler's address.
  uint32_t put_calling_handler(const std::string& function, uint32_t results, uint32_t ack_address,
                               uint32_t ack_bits, uint32_t ispc_bits,
                               uint32_t address = kScratch + 0x1000);
  // The results the handler of put_calling_handler has listed so far.
  std::vector<uint32_t> handler_results(uint32_t results);
  // Writes an IRQ handler to RAM at `address` that adds 1 to the word at `counter` (zeroed
  // here), writes `ispc_bits` to I_ISPC and returns from the exception. Returns its address.
  uint32_t put_counting_handler(uint32_t counter, uint32_t ispc_bits,
                                uint32_t address = kScratch + 0x2000);

  // The picture the LCD panel shows now, and a reader of the text on it in the firmware's font.
  GreyImage screen() { return board_->chip().lcd().render(); }
  ScreenText screen_text() { return ScreenText(screen(), firmware_font(board_->image())); }

  // Connects a fresh capture to the codec's speaker output and returns it.
  SpeakerCapture& capture_speaker();

  // Lets `ns` of virtual time pass in a counting loop at kWaitLoop instead of in `main`, so the
  // state the test's calls set up stays; interrupts are taken as the CPU state allows.
  void wait_for(uint64_t ns);
  static constexpr uint32_t kWaitLoop = 0x0c6ff000;

  std::unique_ptr<SpeakerCapture> speaker_capture_;  // outlives the board that writes to it
  std::unique_ptr<Board> board_;
};

}  // namespace s3cev40::testing
