#pragma once
// A target for the stub's tests: registers, 128 KiB of memory at 0x0c000000 and nothing
// elsewhere, and a program that, once continued, runs to the first breakpoint or watchpoint
// set (lowest address first) or else until interrupted.
#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <tuple>
#include <vector>

#include "front/gdb/registers.h"
#include "front/gdb/target.h"

namespace s3cev40::gdb::testing {

class FakeTarget : public Target {
 public:
  static constexpr uint32_t kBase = 0x0c000000, kSize = 0x20000;

  FakeTarget() : memory_(kSize) {
    for (int n = 0; n < kRegisterCount; ++n) registers_[n] = 0x1000 + n;
    registers_[kPc] = kBase;
    registers_[kCpsr] = 0x600000d3;  // SVC mode, IRQ and FIQ off
  }

  void set_stop_listener(StopListener listener) override {
    std::lock_guard lock(mutex_);
    listener_ = std::move(listener);
  }

  bool read_register(int number, uint32_t& value) override {
    if (number < 0 || number >= kRegisterCount) return false;
    value = registers_[number];
    return true;
  }
  bool write_register(int number, uint32_t value) override {
    if (number < 0 || number >= kRegisterCount) return false;
    registers_[number] = value;
    return true;
  }

  size_t read_memory(uint32_t address, std::span<uint8_t> out) override {
    const size_t n = mapped(address, out.size());
    if (n) std::memcpy(out.data(), &memory_[address - kBase], n);
    return n;
  }
  size_t write_memory(uint32_t address, std::span<const uint8_t> bytes) override {
    const size_t n = mapped(address, bytes.size());
    if (n) std::memcpy(&memory_[address - kBase], bytes.data(), n);
    return n;
  }

  bool insert_breakpoint(BreakpointType type, uint32_t address, uint32_t length) override {
    if (address % 2) return false;  // refused, so the stub's error path shows
    std::lock_guard lock(mutex_);
    ++points_[{type, address, length}];
    return true;
  }
  bool remove_breakpoint(BreakpointType type, uint32_t address, uint32_t length) override {
    std::lock_guard lock(mutex_);
    const auto it = points_.find({type, address, length});
    if (it == points_.end()) return false;
    if (--it->second == 0) points_.erase(it);
    return true;
  }
  void remove_all_breakpoints() override {
    std::lock_guard lock(mutex_);
    points_.clear();
  }

  bool resume(ResumeAction action) override {
    std::unique_lock lock(mutex_);
    ++resumes_;
    if (action == ResumeAction::kStep) {
      registers_[kPc] += 4;
      report(lock, {});
      return true;
    }
    if (next_stop_) {
      const StopEvent stop = *next_stop_;
      next_stop_.reset();
      report(lock, stop);
      return true;
    }
    if (points_.empty()) {
      running_ = true;
      return true;
    }
    const auto& [type, address, length] = points_.begin()->first;
    StopEvent stop;
    stop.kind = static_cast<StopKind>(static_cast<int>(type) + 1);
    if (type <= BreakpointType::kHardware)
      registers_[kPc] = address;
    else
      stop.data_address = address;
    report(lock, stop);
    return true;
  }

  void interrupt() override {
    std::unique_lock lock(mutex_);
    if (!running_ || late_stop_) return;
    running_ = false;
    report(lock, interrupted());
  }

  // Stops at once, unless it was told to keep running (a target whose stop is late).
  std::optional<StopEvent> halt() override {
    std::unique_lock lock(mutex_);
    ++halts_;
    if (running_ && late_stop_) return std::nullopt;
    if (running_) {
      running_ = false;
      report(lock, interrupted());
    }
    return last_;
  }

  std::string monitor(std::string_view command) override {
    return "monitor heard '" + std::string(command) + "'";
  }

  void detach() override {
    std::lock_guard lock(mutex_);
    ++detaches_;
    running_ = true;
  }
  void kill() override {
    std::lock_guard lock(mutex_);
    killed_ = true;
  }

  // The next continue ends with this stop instead (a halt, an exit).
  void stop_next_continue_with(StopEvent stop) {
    std::lock_guard lock(mutex_);
    next_stop_ = stop;
  }

  // From now on a running target does not stop when asked, as a board stuck in its engine,
  // until release() lets it stop (interrupted) and report.
  void stop_late() {
    std::lock_guard lock(mutex_);
    late_stop_ = true;
  }
  void release() {
    std::unique_lock lock(mutex_);
    late_stop_ = false;
    if (!running_) return;
    running_ = false;
    report(lock, interrupted());
  }

  bool running() {
    std::lock_guard lock(mutex_);
    return running_;
  }
  size_t breakpoints() {
    std::lock_guard lock(mutex_);
    return points_.size();
  }
  int halts() {
    std::lock_guard lock(mutex_);
    return halts_;
  }
  int detaches() {
    std::lock_guard lock(mutex_);
    return detaches_;
  }
  bool killed() {
    std::lock_guard lock(mutex_);
    return killed_;
  }
  uint8_t* memory(uint32_t address) { return &memory_[address - kBase]; }

 private:
  size_t mapped(uint32_t address, size_t size) const {
    if (address < kBase || address >= kBase + kSize) return 0;
    return std::min<size_t>(size, kBase + kSize - address);
  }

  static StopEvent interrupted() {
    StopEvent stop;
    stop.signal = Signal::kInterrupt;
    return stop;
  }

  void report(std::unique_lock<std::mutex>& lock, StopEvent stop) {
    last_ = stop;
    StopListener listener = listener_;
    lock.unlock();
    if (listener) listener(stop);
  }

  std::mutex mutex_;
  StopListener listener_;
  uint32_t registers_[kRegisterCount];
  std::vector<uint8_t> memory_;
  std::map<std::tuple<BreakpointType, uint32_t, uint32_t>, unsigned> points_;  // counted
  bool running_ = false;
  bool late_stop_ = false;
  bool killed_ = false;
  int resumes_ = 0, halts_ = 0, detaches_ = 0;
  StopEvent last_;
  std::optional<StopEvent> next_stop_;
};

}  // namespace s3cev40::gdb::testing
