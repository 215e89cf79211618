/*
 * Plays a bus master whose bytes nobody acknowledges. A write to IICSTAT or IICCON arms the single
 * event byte_, and when it fires byte_done posts the result in the two registers and requests the
 * interrupt if enabled. It does not arm the event again: the next byte waits until the pending
 * flag is cleared with busy and master transmit still set.
 */
#include "soc/iic.h"

namespace s3cev40 {

namespace {

enum Register : uint32_t { kIiccon = 0x0, kIicstat = 0x4, kIicadd = 0x8, kIicds = 0xc };

// IICCON fields.
constexpr uint32_t kInterruptEnable = 1u << 5, kPending = 1u << 4, kClock512 = 1u << 6;
// IICSTAT fields.
constexpr uint32_t kModeMask = 3u << 6, kMasterTransmit = 3u << 6, kBusy = 1u << 5,
                   kOutputEnable = 1u << 4, kNoAck = 1u << 0, kStatusBits = 0xf;

constexpr int kIicSource = 5;           // BIT_IIC
constexpr uint64_t kClocksPerByte = 9;  // eight data bits and the acknowledge

}  // namespace

// clang-format off
const RegisterFile<Iic>::Table Iic::kRegisters = {
    // name      offset    reset  writable  read     write
    {"IICCON",  kIiccon,  0x00,  0xff,     nullptr, &Iic::iiccon_written},
    {"IICSTAT", kIicstat, 0x00,  0xf0,     nullptr, &Iic::iicstat_written},
    {"IICADD",  kIicadd,  0x00,  0xfe},
    {"IICDS",   kIicds,   0x00,  0xff},
};
// clang-format on

Iic::Iic(Context& ctx, InterruptController& interrupts)
    : ctx_(ctx),
      interrupts_(interrupts),
      notes_(ctx.log, "IIC", kIicBase),
      regs_(*this, kRegisters, kIicSize, notes_),
      byte_(ctx.scheduler, [this] { byte_done(); }) {}

void Iic::reset() {
  regs_.reset();
  // A byte in flight has to go too, or its end would set the pending flag in the freshly reset
  // registers.
  byte_.cancel();
}

void Iic::iiccon_written(unsigned, uint32_t value, uint32_t old) {
  // The pending flag is cleared by writing 0; a 1 written does not set it.
  regs_[kIiccon] = (regs_[kIiccon] & ~kPending) | (old & value & kPending);
  // Only a flag going from 1 to 0 resumes: old 0x30 overwritten with 0x20 does, old 0x20
  // overwritten with 0x20 does not.
  const bool resumed = (old & kPending) && !(value & kPending);
  const uint32_t stat = regs_[kIicstat];
  if (resumed && (stat & kBusy) && (stat & kModeMask) == kMasterTransmit) start_byte();
}

void Iic::iicstat_written(unsigned, uint32_t value, uint32_t) {
  if ((value & kModeMask) != kMasterTransmit) {
    if (value & kBusy) notes_.note_once("receiving and the slave modes see no byte: no device");
    return;
  }
  if (!(value & kBusy)) {
    byte_.cancel();  // STOP: the bus is free
    return;
  }
  if (value & kOutputEnable) start_byte();
}

void Iic::start_byte() {
  const uint32_t con = regs_[kIiccon];
  // IICCON 0x0f gives 16 x 16 = 256 MCLK cycles per bit, so a byte takes 2304.
  const uint64_t divider = ((con & kClock512) ? 512 : 16) * ((con & 0xf) + 1);
  byte_.after(kClocksPerByte * divider);
}

void Iic::byte_done() {
  regs_[kIicstat] = (regs_[kIicstat] & ~kStatusBits) | kNoAck;
  regs_[kIiccon] |= kPending;
  if (regs_[kIiccon] & kInterruptEnable) interrupts_.request(kIicSource);
}

void Iic::state(StateVisitor& v) {
  regs_.state(v);
  v("byte", byte_);
}

}  // namespace s3cev40
