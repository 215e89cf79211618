#pragma once
// The board's signals as waveforms: every model that drives a traced line reports its changes
// here, with the virtual time they happen at, and the trace hands them on in time order to a
// sink (the VCD writer).
//
// Models hold the trace through Context::trace, null while nothing records, so a board without
// a dump pays one pointer test per change. Lines whose changes a model knows ahead of time (a
// UART character, an IIS frame, a timer's output over its period) are reported whole when the
// model learns them; lines known only afterwards (a received character) up to one character
// late. Each source writes into its own stream, ordered in itself; flushing merges the streams
// up to a watermark kept `kLag` behind the clock, so late reports still land in order.
//
// Times are picoseconds of virtual time since the trace started counting; a fresh boot
// (whose clock starts again at 0) continues from the last time seen, never going back.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "sim/clock.h"
#include "sim/interrupt_sources.h"

namespace s3cev40 {

// --- The catalogue of traced signals.
namespace wave {

inline constexpr int kPortCount = 7;
inline constexpr std::array<int, kPortCount> kPortPins{10, 11, 16, 8, 9, 9, 8};
inline constexpr int kPinCount = 71;
inline constexpr int kIrqSources = kInterruptSources;
inline constexpr int kToutCount = 5;

constexpr int pin_index(int port, int pin) {
  int n = pin;
  for (int p = 0; p < port; ++p) n += kPortPins[p];
  return n;
}

enum : uint32_t {
  kPinLevel = 0,           // kPinCount levels, PA0 first
  kPinOutput = kPinCount,  // kPinCount directions: 1 = output
  kUart0Txd = 2 * kPinCount,
  kUart0Rxd,
  kUart1Txd,
  kUart1Rxd,
  kIisLrck,
  kIisSclk,
  kIisSdo,
  kIisSdi,
  kLedLeft,
  kLedRight,
  kSegs,                      // 8 bits
  kKeypadRow,                 // 4 row lines, A1..A4
  kIrqLine = kKeypadRow + 4,  // 26 request lines (INTPND), source 0 first
  kCpuIrq = kIrqLine + kIrqSources,
  kCpuFiq,
  kTout,  // kToutCount outputs
  kSignalCount = kTout + kToutCount,
};

constexpr uint32_t level_id(int port, int pin) { return kPinLevel + pin_index(port, pin); }
constexpr uint32_t output_id(int port, int pin) { return kPinOutput + pin_index(port, pin); }

// One name under which a signal is dumped; several names may show one signal (the L3 lines
// are port pins too).
struct SignalName {
  std::string scope;  // "ports", "uart0", "l3", ...
  std::string name;   // "PA0", "TXD", ...
  uint32_t id;
  int width;
};
const std::vector<SignalName>& signal_names();

// What a dump shows: which of signal_names() it declares, and which signals it records.
struct Selection {
  std::vector<bool> names;  // by index into signal_names()
  std::vector<bool> ids;    // by signal id
};
// The signals that `selection` names: a group (a scope: "ports", "uart0", "iis", ...), a
// signal's full name ("uart0.TXD") or its own name ("PB4", "L3DATA"); empty or "all": every
// signal. Throws std::invalid_argument naming the first unknown entry.
Selection select_signals(const std::vector<std::string>& selection);
// The groups, for messages and help: "ports, dir, uart0, ...".
std::string group_list();

}  // namespace wave

class WaveTrace {
 public:
  struct Change {
    uint64_t ps;
    uint32_t id;
    uint32_t value;
  };
  // One IIS frame, kept whole: its bit clock's edges are made where the text is (see
  // IisLines), not on the board's thread.
  struct IisFrame {
    uint64_t ps, span_ps;  // start and length
    int slots;             // bit clocks per channel
    bool clock, lrck, sending, receiving;
    int16_t out_left, out_right, in_left, in_right;
  };
  class Sink {
   public:
    virtual ~Sink() = default;
    // Changes in time order (the first batch holds the values at the start), and the IIS
    // frames of the same span, in order: none ends after the last change's time, or the
    // next batch's first.
    virtual void write(const Change* changes, size_t count, const IisFrame* frames,
                       size_t frame_count) = 0;
  };
  // The IIS lines of consecutive frames as changes, in time order: LRCK low for the left
  // channel, each word MSB first one bit clock after LRCK changes (the previous frame's right
  // LSB in the first slot), data changing on SCLK's falling edge.
  class IisLines {
   public:
    void expand(const IisFrame& frame, std::vector<Change>& out);

   private:
    uint32_t sdo_lsb_ = 0, sdi_lsb_ = 0;  // the right words' last bits, sent in the next frame
  };

  enum Stream : int {
    kNow,  // changes reported as they happen
    kUart0Tx,
    kUart0Rx,
    kUart1Tx,
    kUart1Rx,
    kIis,
    kKeypad,
    kTimer0,  // kToutCount streams
    kStreamCount = kTimer0 + wave::kToutCount,
  };

  // How far the merged output stays behind the clock: a received character is reported when
  // its stop bit ends, so this covers a character at 300 bit/s.
  static constexpr uint64_t kLag = 50'000'000'000ULL;  // 50 ms

  WaveTrace(const VirtualClock& clock, std::vector<bool> enabled, Sink& sink);

  bool on(uint32_t id) const { return enabled_[id]; }
  // Virtual time of `cycle` (at or after the last MCLK change) on the trace's time line.
  uint64_t ps_at(uint64_t cycle) const { return offset_ + clock_->picoseconds_at(cycle); }
  uint64_t now_ps() const { return ps_at(clock_->now()); }

  // `id` takes `value` now.
  void set(uint32_t id, uint32_t value) { add(kNow, now_ps(), id, value); }
  // `id` takes `value` at `ps`, in `stream` (whose reports come in time order).
  void set_at(Stream stream, uint64_t ps, uint32_t id, uint32_t value) {
    add(stream, ps, id, value);
  }
  // Drops what `stream` holds for `ps` and later (a timer stopped before its output changed).
  void cut(Stream stream, uint64_t ps);

  // A character on a serial line: `bits` (the start bit in bit 0, then data, parity and stop
  // bits) from `start_ps`, each bit `bit_cycles` MCLK cycles from `start_cycle`.
  void serial_character(Stream stream, uint32_t line, uint64_t start_cycle, uint64_t bit_cycles,
                        uint32_t bits, int count);
  // One IIS frame from `start_cycle`, `cycles` long, `slots` bit clocks per channel. SDO
  // carries `out` when `sending`, SDI `in` when `receiving` (see IisLines).
  void iis_frame(uint64_t start_cycle, uint64_t cycles, int slots, bool sending, int16_t out_left,
                 int16_t out_right, bool receiving, int16_t in_left, int16_t in_right);

  // Hands everything up to the watermark (everything with `all`) to the sink.
  void flush(bool all);
  // A fresh boot, called before the clock goes back to 0: the trace's time goes on from
  // where it is.
  void clock_restarted();
  // Another board made in place of the traced one: its clock from now on, called while the old
  // clock is still there; the time goes on as at a fresh boot.
  void clock_replaced(const VirtualClock& next);

 private:
  struct Queue {
    std::vector<Change> changes;
    size_t next = 0;  // the first not yet handed on
  };
  void add(int stream, uint64_t ps, uint32_t id, uint32_t value);

  const VirtualClock* clock_;
  std::vector<bool> enabled_;
  Sink& sink_;
  std::array<Queue, kStreamCount> queues_;
  static constexpr size_t kFlushEvery = size_t{1} << 16;  // changes between flushes
  size_t buffered_ = 0;
  size_t flush_at_ = kFlushEvery;
  uint64_t offset_ = 0;   // added to the clock's time (grows at each fresh boot)
  uint64_t flushed_ = 0;  // the latest time handed on
  std::vector<Change> batch_;
  std::vector<IisFrame> frames_;
  size_t next_frame_ = 0;
  std::vector<IisFrame> frame_batch_;
};

}  // namespace s3cev40
