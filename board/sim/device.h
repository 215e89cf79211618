#pragma once
// A memory-mapped model: one register block of the chip or one board device.
#include <cstdint>
#include <string>

namespace s3cev40 {

class Device {
 public:
  virtual ~Device() = default;
  virtual std::string name() const = 0;
  // Offsets are from the base the device is attached at; size is 1, 2 or 4 bytes.
  virtual uint32_t read(uint32_t offset, unsigned size) = 0;
  virtual void write(uint32_t offset, uint32_t value, unsigned size) = 0;
  // What a read would return now, changing nothing: no FIFO popped, no status cleared, no
  // note logged (the debugger and the panel's views). Models whose reads do more override it.
  virtual uint32_t peek(uint32_t offset, unsigned size) { return read(offset, size); }
  // Back to the power-on state: registers at their reset values, no pending events.
  virtual void reset() = 0;
};

}  // namespace s3cev40
