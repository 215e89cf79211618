/*
 * Runs a DMA channel as a small state machine over its register file. A BDICNT write that turns
 * the enable bit on leads to start(), which checks the descriptor, loads the current registers and
 * calls service(). That loops over step() for as long as the peripheral asks for units, and
 * run_out() chooses between another pass and stop() when the count is used up. Memory regions and
 * requesters have to be added before the channel is enabled, or the transfer is refused or stops
 * at its first unit.
 */
#include "soc/bdma.h"

#include <cstring>

namespace s3cev40 {

namespace {

enum Register : uint32_t {
  kBdcon = 0x00,
  kBdisrc = 0x04,
  kBdides = 0x08,
  kBdicnt = 0x0c,
  kBdcsrc = 0x10,
  kBdcdes = 0x14,
  kBdccnt = 0x18,
};

constexpr uint32_t kAddressMask = 0x0fffffff;  // bits 27..0 of BDISRC / BDIDES

// BDCON: command bits 1..0 (11 cancels the transfer), bits 3..2 kept as written, status
// bits 5..4 (00 ready, 01 transferring, 10 the count ran out).
constexpr uint32_t kCommandCancel = 3;
constexpr uint32_t kConKeptBits = 0xc;
constexpr uint32_t kStatusRunning = 1u << 4;
constexpr uint32_t kStatusRanOut = 2u << 4;

// Address step, bits 29..28 of BDISRC / BDIDES.
constexpr uint32_t kStepIncrement = 1, kStepDecrement = 2, kStepFixed = 3;
// Transfer direction, BDIDES bits 31..30.
constexpr uint32_t kMemoryToPeripheral = 1, kPeripheralToMemory = 2;
// Interrupt mode, BDICNT bits 23..22.
constexpr uint32_t kInterruptNone = 0, kInterruptAtEnd = 3;

}  // namespace

// BDCON's status bits and the current registers are computed when read.
// clang-format off
const RegisterFile<Bdma>::Table Bdma::kRegisters = {
    // name     offset   reset  writable      read               write
    {"BDCON",  kBdcon,  0,     kConKeptBits, &Bdma::read_bdcon,  &Bdma::bdcon_written},
    {"BDISRC", kBdisrc, 0,     0xffffffff},
    {"BDIDES", kBdides, 0,     0xffffffff},
    {"BDICNT", kBdicnt, 0,     0xffffffff,   nullptr,            &Bdma::bdicnt_written},
    {"BDCSRC", kBdcsrc, 0,     0,            &Bdma::read_bdcsrc},
    {"BDCDES", kBdcdes, 0,     0,            &Bdma::read_bdcdes},
    {"BDCCNT", kBdccnt, 0,     0,            &Bdma::read_bdccnt},
};
// clang-format on

Bdma::Bdma(Context& ctx, InterruptController& interrupts, int channel)
    : ctx_(ctx),
      interrupts_(interrupts),
      notes_(ctx.log, channel == 0 ? "BDMA0" : "BDMA1", kBdmaBase + kBdmaChannelSize * channel),
      regs_(*this, kRegisters, kBdmaChannelSize, notes_),
      channel_(channel),
      bdcon_(regs_[kBdcon]),
      bdisrc_(regs_[kBdisrc]),
      bdides_(regs_[kBdides]),
      bdicnt_(regs_[kBdicnt]) {
  // The four register references are bound to slots inside regs_, so a direct change such as the
  // one in stop() shows in the next register read without running a write handler.
  reset();
}

void Bdma::reset() {
  regs_.reset();
  running_ = ran_out_ = false;
  source_ = destination_ = count_ = 0;
  peripheral_ = nullptr;
  units_ = 0;
}

// The data pointer is kept, not the bytes, so the buffer must outlive its use here. Regions are
// searched in the order added. A region must be at least 4 bytes long, since memory_at() subtracts
// the unit size from its size unsigned.
void Bdma::add_memory(uint32_t base, uint32_t size, uint8_t* data, bool writable) {
  memory_.push_back(Memory{base, size, data, writable});
}

// The port is compared with a 28-bit address field, so a port address with higher bits set would
// never match.
void Bdma::connect_request(uint32_t code, uint32_t port_address, DmaPeripheral& peripheral) {
  requesters_.push_back(Requester{code, port_address, &peripheral});
}

// Codes 0, 1 and 2 give 1, 2 and 4 bytes; check_descriptor() refuses code 3.
unsigned Bdma::unit_size() const { return 1u << (bdisrc_ >> 30); }

// ---------------------------------------------------------------- transfers

void Bdma::service() {
  // The nested call can return at once because the outer loop asks the peripheral again before
  // each unit, so the new request is still served.
  if (in_service_) return;  // a unit moved now may make its peripheral ask again
  in_service_ = true;
  // step() can end the transfer through run_out() or a bad address, so running_ is tested again
  // before each unit.
  while (running_ && step()) {
  }
  in_service_ = false;
}

// Moves one unit if the peripheral asks for one; false when it does not or the transfer stopped.
bool Bdma::step() {
  const unsigned size = unit_size();
  // Starts at 0 because a byte or half-word copy fills only part of it.
  uint32_t value = 0;
  if ((bdides_ >> 30) == kMemoryToPeripheral) {
    if (!peripheral_->dma_wants_write()) return false;
    const uint8_t* from = memory_at(source_, size, false);
    if (!from) return false;
    std::memcpy(&value, from, size);
    peripheral_->dma_write(value, size);
  } else {
    if (!peripheral_->dma_wants_read()) return false;
    // The destination is looked up before dma_read(), so a bad address stops the transfer without
    // taking a unit out of the peripheral.
    uint8_t* to = memory_at(destination_, size, true);
    if (!to) return false;
    value = peripheral_->dma_read(size);
    std::memcpy(to, &value, size);
    ++units_to_memory_;
  }
  source_ = advance(source_, (bdisrc_ >> 28) & 3, size);
  destination_ = advance(destination_, (bdides_ >> 28) & 3, size);
  count_ -= size;
  ++units_;
  // A remainder smaller than a unit is never moved: a count of 10 with word units moves two words,
  // leaves 2 and runs out. After a reload the true result lets service() carry on with the new
  // pass.
  if (count_ < size) run_out();
  return true;
}

uint32_t Bdma::advance(uint32_t address, uint32_t step_field, unsigned size) {
  if (step_field == kStepIncrement) return (address + size) & kAddressMask;
  // The mask wraps addresses within 28 bits: a word step down from 0 gives 0x0ffffffc.
  if (step_field == kStepDecrement) return (address - size) & kAddressMask;
  return address;
}

// The count has run out: interrupt, then the same transfer again or the channel stops.
void Bdma::run_out() {
  ran_out_ = true;
  // Mode and auto-reload are read from BDICNT now, not remembered from the start. Clearing
  // auto-reload with the enable bit left set therefore lets the current pass finish and then stops
  // the channel.
  if (((bdicnt_ >> 22) & 3) == kInterruptAtEnd)
    interrupts_.request(channel_ == 0 ? kSrcBdma0 : kSrcBdma1);
  const uint32_t initial = bdicnt_ & kBdmaCountMask;
  // An initial count below one unit must not reload, because it would run out again without moving
  // anything.
  if ((bdicnt_ & kBdmaAutoReload) && initial >= unit_size()) {
    source_ = bdisrc_ & kAddressMask;
    destination_ = bdides_ & kAddressMask;
    count_ = initial;
    return;
  }
  stop();
}

uint8_t* Bdma::memory_at(uint32_t address, unsigned size, bool write) {
  if (address % size != 0) {
    notes_.note_once("unaligned unit address: the low bits are ignored");
    address -= address % size;
  }
  for (const Memory& m : memory_) {
    // One unsigned comparison covers both ends: an address below the base wraps to a huge offset.
    // In a region of 0x1000 bytes, the last word accepted is at offset 0xffc.
    if (address - m.base > m.size - size) continue;
    // Ends the search, so a later region covering the same address is not tried and the write is
    // handled as unmapped.
    if (write && !m.writable) break;
    return m.data + (address - m.base);
  }
  ctx_.log.warn_once(name() + " memory " + hex_word(address),
                     name() + ": " + (write ? "write to " : "read of ") + hex_word(address) +
                         ", outside writable memory: the transfer stops");
  stop();
  return nullptr;
}

// Whether the descriptor describes a transfer the model runs; logs why not once.
bool Bdma::check_descriptor() {
  // Code 11 would make unit_size() 8, more than the 4-byte value in step() can hold.
  if ((bdisrc_ >> 30) == 3) {
    notes_.note_once("reserved unit size 11: the channel does not start");
    return false;
  }
  const uint32_t direction = bdides_ >> 30;
  if (direction != kMemoryToPeripheral && direction != kPeripheralToMemory) {
    notes_.note_once(
        "only memory-to-peripheral and peripheral-to-memory transfers are "
        "modelled: the channel does not start");
    return false;
  }
  const uint32_t code = bdicnt_ >> 30;
  peripheral_ = nullptr;
  uint32_t port = 0;
  // If a code was connected twice, the later connection wins.
  for (const Requester& r : requesters_) {
    if (r.code == code) {
      peripheral_ = r.peripheral;
      port = r.port;
    }
  }
  if (!peripheral_) {
    ctx_.log.warn_once(name() + " source " + std::to_string(code),
                       name() + ": nothing is connected to request source " + std::to_string(code) +
                           ": the channel does not start");
    return false;
  }
  const bool to_peripheral = direction == kMemoryToPeripheral;
  // The peripheral's address is in the destination register when it receives and in the source
  // register when it sends.
  const uint32_t io = to_peripheral ? bdides_ : bdisrc_;
  const uint32_t memory = to_peripheral ? bdisrc_ : bdides_;
  // A half-word transfer to the peripheral needs 0111 in the top four bits of BDIDES: direction
  // 01, then fixed step 11.
  if ((io & kAddressMask) != port || ((io >> 28) & 3) != kStepFixed) {
    ctx_.log.warn_once(name() + " port " + hex_word(io),
                       name() + ": the peripheral side must be " + hex_word(port) +
                           " with a fixed address, not " + hex_word(io) +
                           ": the channel does not start");
    return false;
  }
  if (((memory >> 28) & 3) == 0) {
    notes_.note_once("reserved address step 00: the channel does not start");
    return false;
  }
  const uint32_t interrupt = (bdicnt_ >> 22) & 3;
  // Only the interrupt is dropped in these modes; the transfer itself still starts.
  if (interrupt != kInterruptNone && interrupt != kInterruptAtEnd)
    notes_.note_once("interrupt modes 01 and 10 are not modelled: no interrupt");
  return true;
}

void Bdma::start() {
  ran_out_ = false;
  // stop() clears the enable bit of a refused transfer, so software can correct the descriptor and
  // set the bit again to retry.
  if (!check_descriptor()) return stop();
  source_ = bdisrc_ & kAddressMask;
  destination_ = bdides_ & kAddressMask;
  // A BDICNT of 0x40f00400 means request source 1, interrupt at the end, auto-reload, enabled and
  // 0x400 bytes, which is 256 word units per pass.
  count_ = bdicnt_ & kBdmaCountMask;
  running_ = true;
  if (count_ < unit_size()) return run_out();  // nothing to move: the count has run out
  service();
}

void Bdma::stop() {
  running_ = false;
  bdicnt_ &= ~kBdmaEnable;
}

// ---------------------------------------------------------------- registers

uint32_t Bdma::read(uint32_t offset, unsigned size) { return regs_.read(offset, size); }

void Bdma::write(uint32_t offset, uint32_t value, unsigned size) {
  regs_.write(offset, value, size);
}

uint32_t Bdma::read_bdcon(unsigned) {
  // Running takes precedence, so an auto-reloading channel reads as transferring even after its
  // count has run out.
  return bdcon_ | (running_ ? kStatusRunning : ran_out_ ? kStatusRanOut : 0);
}

// The top four bits come from the initial register; source_ is kept within 28 bits, so the OR
// cannot disturb them.
uint32_t Bdma::read_bdcsrc(unsigned) { return (bdisrc_ & ~kAddressMask) | source_; }

uint32_t Bdma::read_bdcdes(unsigned) { return (bdides_ & ~kAddressMask) | destination_; }

void Bdma::bdcon_written(unsigned, uint32_t value, uint32_t) {
  // The command bits are not among the writable ones, so they have to be taken from the written
  // value and not from bdcon_.
  if ((value & 3) == kCommandCancel) stop();
}

void Bdma::bdicnt_written(unsigned, uint32_t, uint32_t old) {
  const bool was_enabled = (old & kBdmaEnable) != 0;
  const bool enabled = (bdicnt_ & kBdmaEnable) != 0;
  // Only a change from 0 to 1 starts a transfer. Rewriting BDICNT with the bit still set leaves
  // the current addresses and count alone.
  if (enabled && !was_enabled) start();
  if (!enabled && running_) stop();
}

// The transfer's requester is saved as its place among the connected ones (-1: none).
void Bdma::state(StateVisitor& v) {
  regs_.state(v);
  v("running", running_);
  v("ran_out", ran_out_);
  v("source", source_);
  v("destination", destination_);
  v("count", count_);
  int32_t requester = -1;
  for (size_t i = 0; i < requesters_.size(); ++i)
    if (peripheral_ && requesters_[i].peripheral == peripheral_)
      requester = static_cast<int32_t>(i);
  v("requester", requester);
  if (v.loading()) {
    // Checked before it is used as an index, since the saved place may exceed the number of
    // requesters connected here.
    if (requester < -1 || requester >= static_cast<int32_t>(requesters_.size()))
      throw StateError(name() + ": no such requester");
    peripheral_ = requester < 0 ? nullptr : requesters_[requester].peripheral;
  }
  v("in_service", in_service_);
  v("units", units_);
  v("units_to_memory", units_to_memory_);
}

}  // namespace s3cev40
