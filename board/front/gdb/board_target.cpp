#include "front/gdb/board_target.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <utility>

#include "front/gdb/registers.h"
#include "sim/memory_map.h"

namespace s3cev40::gdb {

namespace {

// Where a banked register of the debugger's numbering lives: a mode and r8..r14, or a
// mode's SPSR (n = -1).
constexpr uint32_t mode_bits(CpuMode mode) { return static_cast<uint32_t>(mode); }

struct Banked {
  uint32_t mode;
  int n;
};

Banked banked(int number) {
  const int i = number - (kCpsr + 1);
  if (i < 7) return {mode_bits(CpuMode::kUser), 8 + i};      // r8_usr..lr_usr
  if (i < 14) return {mode_bits(CpuMode::kFiq), 8 + i - 7};  // r8_fiq..lr_fiq
  if (i == 14) return {mode_bits(CpuMode::kFiq), -1};
  constexpr CpuMode kOthers[] = {CpuMode::kIrq, CpuMode::kSupervisor, CpuMode::kAbort,
                                 CpuMode::kUndefined};
  const int j = i - 15;  // sp, lr, spsr of each
  return {mode_bits(kOthers[j / 3]), j % 3 == 2 ? -1 : 13 + j % 3};
}

// How long next_work waits between looks at `give_up`.
constexpr auto kGiveUpPoll = std::chrono::milliseconds(100);

WatchKind watch_kind(BreakpointType type) {
  return type == BreakpointType::kWriteWatch  ? WatchKind::kWrite
         : type == BreakpointType::kReadWatch ? WatchKind::kRead
                                              : WatchKind::kAccess;
}

bool is_watch(BreakpointType type) {
  return type != BreakpointType::kSoftware && type != BreakpointType::kHardware;
}

BreakpointKind break_kind(BreakpointType type) {
  return type == BreakpointType::kHardware ? BreakpointKind::kHardware : BreakpointKind::kSoftware;
}

bool covered(const Breakpoints& points, uint32_t address) {
  return points.covers(address, WatchKind::kWrite) || points.covers(address, WatchKind::kRead) ||
         points.covers(address, WatchKind::kAccess);
}

}  // namespace

// The debugger's breakpoints and watchpoints are the CPU engine's, counted there.
void BoardTarget::place(const Point& p) {
  CpuEngine& cpu = board_->cpu();
  if (is_watch(p.type))
    cpu.add_watchpoint(p.address, p.length, watch_kind(p.type));
  else
    cpu.add_breakpoint(p.address, break_kind(p.type));
}

bool BoardTarget::unplace(const Point& p) {
  CpuEngine& cpu = board_->cpu();
  if (is_watch(p.type)) return cpu.remove_watchpoint(p.address, p.length, watch_kind(p.type));
  return cpu.remove_breakpoint(p.address, break_kind(p.type));
}

BoardTarget::BoardTarget(Board& board, bool start_held, BoardMonitor::Output trace_out)
    : board_(&board),
      monitor_(board, std::move(trace_out)),
      start_held_(start_held),
      held_(start_held),
      attached_(start_held) {}

// ---------------------------------------------------------------- the board's thread

BoardTarget::Work BoardTarget::next_work(const std::function<bool()>& give_up) {
  std::unique_lock lock(mutex_);
  while (held_ && !killed_) {
    if (give_up && give_up()) return Work::kEnd;
    changed_.wait_for(lock, kGiveUpPoll);
  }
  return killed_ ? Work::kEnd : work_;
}

void BoardTarget::work_done(const RunResult& result, Work work) {
  std::unique_lock lock(mutex_);
  take_out_removed();
  if (!attached_) return;
  if (result.reason == StopReason::kHalted) return stop(lock, halt_event());
  if (placed(result)) return stop(lock, stop_event(result));
  if (interrupt_) {
    StopEvent event;
    event.signal = Signal::kInterrupt;
    event.message = interrupt_message_;
    return stop(lock, event);
  }
  if (work == Work::kStep) return stop(lock, StopEvent{});
  if (work == Work::kStepBack || work == Work::kContinueBack) return stop(lock, back_event(result));
}

// Going back always stops: at a point the debugger placed, at the history's start, or one
// instruction back. GDB steps over a watchpoint's access itself, backwards too.
StopEvent BoardTarget::back_event(const RunResult& result) {
  StopEvent event;
  if (result.history_start)
    event.kind = StopKind::kHistoryStart;
  else if (placed(result))
    event = stop_event(result);
  watch_stopped_ = false;
  return event;
}

void BoardTarget::run_ended() {
  std::unique_lock lock(mutex_);
  ended_ = true;
  if (!attached_) return;
  StopEvent event;
  event.kind = StopKind::kExited;
  stop(lock, event);
}

void BoardTarget::stop(std::unique_lock<std::mutex>& lock, StopEvent event) {
  held_ = true;
  interrupt_ = false;
  interrupt_message_.clear();
  last_ = event;
  StopListener listener = listener_;
  lock.unlock();
  if (listener) listener(event);
  changed_.notify_all();
  changed();
}

void BoardTarget::changed() {
  std::function<void()> listener;
  {
    std::lock_guard lock(mutex_);
    listener = change_listener_;
  }
  if (listener) listener();
}

// ---------------------------------------------------------------- beside the front panel

void BoardTarget::set_change_listener(std::function<void()> listener) {
  std::lock_guard lock(mutex_);
  change_listener_ = std::move(listener);
}

void BoardTarget::standing_still() {
  const RunResult still{board_->halted() ? StopReason::kHalted : StopReason::kTimeLimit,
                        board_->clock().now(), board_->reg(kPc), board_->halt_message()};
  {
    std::lock_guard lock(mutex_);
    take_out_removed();
    if (held_ || !attached_ || (!interrupt_ && !board_->halted())) return;
  }
  work_done(still, Work::kRun);
}

void BoardTarget::request_stop(std::string message) {
  {
    std::lock_guard lock(mutex_);
    if (held_ || !attached_) return;
    interrupt_ = true;
    interrupt_message_ = std::move(message);
  }
  changed();
}

void BoardTarget::rebooted(Board& board, std::string message) {
  std::unique_lock lock(mutex_);
  // A new board has the old one's breakpoints and watchpoints (the panel moves them); those
  // still to come out go from there.
  board_ = &board;
  monitor_.rebind(board);
  if (killed_) {  // the program is gone: start over as at the start
    killed_ = false;
    ++restarts_;
    held_ = attached_ = start_held_;
    work_ = Work::kRun;
    last_ = StopEvent{};
  } else if (attached_ && !held_) {
    StopEvent event;
    event.message = std::move(message);
    stop(lock, event);
    return;
  } else if (held_) {
    last_ = StopEvent{};
  }
  lock.unlock();
  changed_.notify_all();
  changed();
}

StopEvent BoardTarget::last_stop() {
  std::lock_guard lock(mutex_);
  return last_;
}

StopEvent BoardTarget::halt_event() const {
  StopEvent event;
  const auto mode = static_cast<CpuMode>(board_->reg(Board::kCpsrIndex) & kPsrModeMask);
  event.signal = mode == CpuMode::kAbort       ? Signal::kSegv
                 : mode == CpuMode::kUndefined ? Signal::kIllegal
                                               : Signal::kTrap;
  char when[32];
  std::snprintf(when, sizeof when, " at %.6f s", board_->seconds());
  event.message = board_->halt_message() + when;
  return event;
}

bool BoardTarget::held() {
  std::lock_guard lock(mutex_);
  return held_;
}

bool BoardTarget::attached() {
  std::lock_guard lock(mutex_);
  return attached_;
}

unsigned BoardTarget::restarts() {
  std::lock_guard lock(mutex_);
  return restarts_;
}

bool BoardTarget::killed() {
  std::lock_guard lock(mutex_);
  return killed_;
}

// ---------------------------------------------------------------- running and stopping

void BoardTarget::set_stop_listener(StopListener listener) {
  std::lock_guard lock(mutex_);
  listener_ = std::move(listener);
}

bool BoardTarget::resume(ResumeAction action) {
  std::unique_lock lock(mutex_);
  if (ended_) {
    StopEvent event;
    event.kind = StopKind::kExited;
    stop(lock, event);
    return true;
  }
  if (action == ResumeAction::kStep && std::exchange(watch_stopped_, false)) {
    stop(lock, StopEvent{});  // the instruction that hit the watchpoint has run
    return true;
  }
  watch_stopped_ = false;
  work_ = action == ResumeAction::kStep           ? Work::kStep
          : action == ResumeAction::kStepBack     ? Work::kStepBack
          : action == ResumeAction::kContinueBack ? Work::kContinueBack
                                                  : Work::kRun;
  held_ = false;
  interrupt_ = false;
  lock.unlock();
  changed_.notify_all();
  changed();
  return true;
}

void BoardTarget::interrupt() {
  {
    std::lock_guard lock(mutex_);
    if (held_) return;
    interrupt_ = true;
  }
  changed();
}

// The board's thread is asked, never waited for: it holds the board and reports the stop
// when its work in hand is done, however long the CPU engine takes over it.
std::optional<StopEvent> BoardTarget::halt() {
  std::unique_lock lock(mutex_);
  attached_ = true;
  if (held_) return last_;
  if (ended_) {
    StopEvent event;
    event.kind = StopKind::kExited;
    return event;
  }
  interrupt_ = true;
  lock.unlock();
  changed();  // a board that stands still (the panel's, paused) stops when its thread hears
  return std::nullopt;
}

void BoardTarget::detach() {
  std::unique_lock lock(mutex_);
  attached_ = false;
  work_ = Work::kRun;
  held_ = false;
  lock.unlock();
  changed_.notify_all();
  changed();
}

void BoardTarget::kill() {
  std::unique_lock lock(mutex_);
  killed_ = true;
  lock.unlock();
  changed_.notify_all();
  changed();
}

// ---------------------------------------------------------------- registers

bool BoardTarget::read_register(int number, uint32_t& value) {
  if (number < 0 || number >= kRegisterCount) return false;
  if (number <= kCpsr) {
    value = board_->reg(number);
    return true;
  }
  const Banked b = banked(number);
  value = b.n < 0 ? board_->spsr(b.mode) : board_->banked_reg(b.mode, b.n);
  return true;
}

bool BoardTarget::write_register(int number, uint32_t value) {
  if (number < 0 || number >= kRegisterCount) return false;
  {
    std::lock_guard lock(mutex_);
    watch_stopped_ = false;  // a step from elsewhere runs
  }
  board_changed();
  if (number <= kCpsr) {
    board_->set_reg(number, value);
    return true;
  }
  const Banked b = banked(number);
  if (b.n < 0)
    board_->set_spsr(b.mode, value);
  else
    board_->set_banked_reg(b.mode, b.n, value);
  return true;
}

// ---------------------------------------------------------------- memory

bool BoardTarget::mapped(uint32_t address) const {
  return in_ram(address) || in_rom(address) || board_->bus().device_at(address) != nullptr;
}

// The widest aligned access that fits: a device register is read as the CPU reads it.
unsigned BoardTarget::access_size(uint32_t address, size_t left) const {
  if (address % 4 == 0 && left >= 4) return 4;
  if (address % 2 == 0 && left >= 2) return 2;
  return 1;
}

size_t BoardTarget::read_memory(uint32_t address, std::span<uint8_t> out) {
  size_t done = 0;
  while (done < out.size() && mapped(address + done)) {
    const uint32_t at = address + static_cast<uint32_t>(done);
    const unsigned size = access_size(at, out.size() - done);
    const uint32_t value = size == 4   ? board_->read32(at)
                           : size == 2 ? board_->read16(at)
                                       : board_->read8(at);
    std::memcpy(&out[done], &value, size);  // the host is little-endian, as the board
    done += size;
  }
  return done;
}

size_t BoardTarget::write_memory(uint32_t address, std::span<const uint8_t> bytes) {
  board_changed();
  size_t done = 0;
  while (done < bytes.size() && mapped(address + done)) {
    const uint32_t at = address + static_cast<uint32_t>(done);
    const unsigned size = access_size(at, bytes.size() - done);
    uint32_t value = 0;
    std::memcpy(&value, &bytes[done], size);
    if (size == 4)
      board_->write32(at, value);
    else if (size == 2)
      board_->write16(at, static_cast<uint16_t>(value));
    else
      board_->write8(at, static_cast<uint8_t>(value));
    done += size;
  }
  return done;
}

// ---------------------------------------------------------------- breakpoints

bool BoardTarget::insert_breakpoint(BreakpointType type, uint32_t address, uint32_t length) {
  if (is_watch(type) && length == 0) return false;
  place({type, address, length});
  return true;
}

bool BoardTarget::remove_breakpoint(BreakpointType type, uint32_t address, uint32_t length) {
  std::unique_lock lock(mutex_);
  if (!held_) {  // the board runs: its own thread takes it out when its work in hand is done
    removed_.push_back({type, address, length});
    return true;
  }
  lock.unlock();
  return unplace({type, address, length});
}

void BoardTarget::remove_all_breakpoints() {
  std::unique_lock lock(mutex_);
  if (!held_) {
    remove_all_ = true;
    return;
  }
  lock.unlock();
  board_->cpu().remove_debugger_points();
}

void BoardTarget::take_out_removed() {
  for (const Point& p : removed_) unplace(p);
  removed_.clear();
  if (std::exchange(remove_all_, false)) board_->cpu().remove_debugger_points();
}

// A breakpoint or watchpoint the debugger still has made the stop (one removed while the
// board ran may still have stopped the run that was under way).
bool BoardTarget::placed(const RunResult& result) const {
  const Breakpoints& points = board_->cpu().breakpoints();
  if (result.reason == StopReason::kBreakpoint) return points.debugger_at(result.pc);
  if (result.reason == StopReason::kWatchpoint) return covered(points, result.watch_address);
  return false;
}

// The stop a breakpoint or watchpoint made, named as the debugger placed it: a Z1 breakpoint
// is a hardware one; a store hits a write or access watchpoint, a load a read or access one.
StopEvent BoardTarget::stop_event(const RunResult& result) {
  const Breakpoints& points = board_->cpu().breakpoints();
  StopEvent event;
  if (result.reason == StopReason::kBreakpoint) {
    const bool hardware = points.count(result.pc, BreakpointKind::kHardware) > 0;
    event.kind = hardware ? StopKind::kHardwareBreak : StopKind::kSoftwareBreak;
    return event;
  }
  watch_stopped_ = true;
  event.data_address = result.watch_address;
  if (points.covers(result.watch_address,
                    result.watch_write ? WatchKind::kWrite : WatchKind::kRead))
    event.kind = result.watch_write ? StopKind::kWriteWatch : StopKind::kReadWatch;
  else
    event.kind = StopKind::kAccessWatch;
  return event;
}

// ---------------------------------------------------------------- monitor

std::string BoardTarget::monitor(std::string_view command) {
  board_changed();  // a key pressed, a reset: the history goes on from a checkpoint after it
  std::string answer = monitor_.run(command);
  if (monitor_.take_reset()) {
    std::lock_guard lock(mutex_);
    last_ = StopEvent{};
  }
  return answer;
}

}  // namespace s3cev40::gdb
