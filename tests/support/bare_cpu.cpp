/*
 * Gives a CPU engine two byte arrays as ROM and RAM and answers its remaining bus accesses itself.
 * The arrays are mapped into the engine by pointer, while read and write accept just the device
 * page and log what happens there. Host-side loads and stores go through host() for the bounds
 * check and then invalidate the range in the engine.
 */
#include "support/bare_cpu.h"

#include <cstring>
#include <stdexcept>

namespace s3cev40 {

// The engine keeps working on these arrays, so they must never be resized. They are declared
// before cpu_, so they are built first and destroyed last.
BareCpu::BareCpu(CpuEngineKind kind, uint32_t ram_size)
    : rom_(kRomSize), ram_(ram_size), cpu_(make_cpu_engine(kind, *this)) {
  cpu_->map_memory(kRom, kRomSize, rom_.data(), false);
  cpu_->map_memory(kRam, ram_size, ram_.data(), true);
}

uint8_t* BareCpu::host(uint32_t address, unsigned size) {
  // The unsigned subtraction turns an address below the base into a huge offset, so one comparison
  // checks both ends. Comparing size with the space left avoids overflow: 4 bytes at offset
  // 0xffffe of a 0x100000-byte RAM fail, as only 2 remain.
  auto inside = [&](uint32_t base, size_t region) {
    return address - base < region && size <= region - (address - base);
  };
  if (inside(kRom, kRomSize)) return &rom_[address - kRom];
  if (inside(kRam, ram_.size())) return &ram_[address - kRam];
  throw std::out_of_range("bare cpu: no memory at the address");
}

void BareCpu::load(uint32_t address, const std::vector<uint8_t>& bytes) {
  if (bytes.empty()) return;
  std::memcpy(host(address, static_cast<unsigned>(bytes.size())), bytes.data(), bytes.size());
  cpu_->invalidate(address, static_cast<uint32_t>(bytes.size()));
}

void BareCpu::load_words(uint32_t address, const std::vector<uint32_t>& words) {
  if (words.empty()) return;  // an empty vector's data() may be null, even for no bytes
  std::vector<uint8_t> bytes(words.size() * 4);
  std::memcpy(bytes.data(), words.data(), bytes.size());
  load(address, bytes);
}

uint32_t BareCpu::read32(uint32_t address) const {
  uint32_t v;
  std::memcpy(&v, const_cast<BareCpu*>(this)->host(address, 4), 4);
  return v;
}

void BareCpu::write32(uint32_t address, uint32_t value) {
  std::memcpy(host(address, 4), &value, 4);
  cpu_->invalidate(address, 4);
}

void BareCpu::exception_entered(CpuException kind, uint32_t address) {
  exceptions_.push_back({kind, address});
  // A line left raised would interrupt again as soon as the handler unmasks it.
  if (kind == CpuException::kIrq || kind == CpuException::kFiq)
    cpu_->set_interrupt_lines(false, false);
}

bool BareCpu::read(uint32_t address, unsigned size, uint32_t& value) {
  if (address - kDevice >= kDeviceSize) return false;
  value = device_value_;
  accesses_.push_back({cpu_->cycles(), cpu_->access_pc(), address, value, size, false});
  return true;
}

bool BareCpu::write(uint32_t address, uint32_t value, unsigned size) {
  // The value is only logged; later reads still return device_value_.
  if (address - kDevice >= kDeviceSize) return false;
  accesses_.push_back({cpu_->cycles(), cpu_->access_pc(), address, value, size, true});
  return true;
}

}  // namespace s3cev40
