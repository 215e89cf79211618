#include "machine/cycle_profile.h"

#include <algorithm>
#include <tuple>

#include "sim/hex.h"

namespace s3cev40 {

namespace {

constexpr uint32_t kMovLrPc = 0xe1a0e00f;
// Calls still under way this deep are forgotten: a return that never came (a handler that
// jumps elsewhere) must not grow the stack without end.
constexpr size_t kDeepest = 4096;

bool is_thumb(uint32_t pc) { return pc & 1; }
uint32_t width(uint32_t pc) { return is_thumb(pc) ? 2 : 4; }

// An ARM instruction that writes the PC from a register: BX, MOV pc, LDR pc, LDM with pc.
bool branches_through_register(uint32_t w) {
  if ((w & 0x0ffffff0) == 0x012fff10) return true;  // bx
  if ((w & 0x0de0f000) == 0x01a0f000) return true;  // mov pc, ...
  if ((w & 0x0c50f000) == 0x0410f000) return true;  // ldr pc, ...
  return (w & 0x0e108000) == 0x08108000;            // ldm ..., {.., pc}
}

}  // namespace

CycleProfile::CycleProfile(Board& board, uint64_t from_ps, uint64_t to_ps)
    : board_(board),
      start_event_(board.scheduler(), [this] { start(); }),
      stop_event_(board.scheduler(), [this] { stop(); }),
      to_ps_(to_ps) {
  uint32_t low = UINT32_MAX, high = 0;
  for (const ElfSegment& s : board.image().segments()) {
    low = std::min(low, s.address);
    high = std::max(high, s.address + s.memory_size);
  }
  if (low < high && high - low <= (16u << 20)) {
    table_base_ = low;
    table_.assign((high - low) / 2 + 1, Tally{});
  }
  if (from_ps <= board.clock().picoseconds())
    start();
  else
    start_event_.at_ps(from_ps);
}

CycleProfile::~CycleProfile() { stop(); }

void CycleProfile::start() {
  if (start_cycle_) return;
  VirtualClock& clock = board_.clock();
  start_cycle_ = last_cycle_ = clock.now();
  start_ps_ = end_ps_ = clock.picoseconds();
  last_pc_ = board_.cpu().reg(15) | (board_.cpu().thumb() ? 1 : 0);
  graphs_.assign(1, Graph{});
  running_ = true;
  board_.set_execution_watcher(this);
  if (to_ps_ != kNever) stop_event_.at_ps(to_ps_);
}

void CycleProfile::stop() {
  start_event_.cancel();
  stop_event_.cancel();
  if (!running_) return;
  running_ = false;
  board_.set_execution_watcher(nullptr);
  charge(board_.clock().now());
  end_ps_ = board_.clock().picoseconds();
  // The calls still under way took their cycles up to now.
  for (Graph& graph : graphs_)
    while (!graph.frames.empty()) pop_frame(graph);
}

// The cycles since the last look belong to the instruction that was running.
void CycleProfile::charge(uint64_t cycle) {
  if (cycle <= last_cycle_) return;
  const uint64_t spent = cycle - last_cycle_;
  last_cycle_ = cycle;
  tally(last_pc_).cycles += spent;
  graphs_.back().cost += spent;
  total_ += spent;
}

void CycleProfile::instruction(uint32_t pc, uint64_t cycle) {
  charge(cycle);
  ++tally(pc).runs;
  const uint32_t from = last_pc_;
  last_pc_ = pc;
  if (pc != from + width(from) && pc != from) follow(from, pc);
}

void CycleProfile::exception(CpuException, uint32_t resume, uint32_t handler, uint64_t cycle) {
  charge(cycle);
  last_pc_ = handler;
  if (graphs_.size() >= kDeepest) graphs_.erase(graphs_.begin() + 1);
  graphs_.push_back(Graph{{}, 0, resume});
}

// A jump from `from` to `to`: a return, the end of an exception, a call, or none of these.
void CycleProfile::follow(uint32_t from, uint32_t to) {
  if (returned(to)) return;
  const std::optional<uint32_t> back = call_return(from);
  if (!back) return;
  Graph& graph = graphs_.back();
  if (graph.frames.size() >= kDeepest) graph.frames.erase(graph.frames.begin());
  const Arc arc{from, to};
  ++calls_[arc].count;
  graph.frames.push_back({arc, *back, graph.cost});
}

bool CycleProfile::returned(uint32_t pc) {
  Graph& graph = graphs_.back();
  for (size_t n = graph.frames.size(); n-- > 0;) {
    if (graph.frames[n].return_pc != pc) continue;
    while (graph.frames.size() > n) pop_frame(graph);
    return true;
  }
  if (graph.frames.empty() && graph.resume_pc == pc && graphs_.size() > 1) {
    graphs_.pop_back();
    return true;
  }
  return false;
}

void CycleProfile::pop_frame(Graph& graph) {
  const Frame& frame = graph.frames.back();
  calls_[frame.arc].inclusive += graph.cost - frame.cost_at_entry;
  graph.frames.pop_back();
}

// Where the instruction at `from` returns to if it is a call.
std::optional<uint32_t> CycleProfile::call_return(uint32_t from) {
  if (is_thumb(from)) {
    const uint32_t at = from & ~1u;
    const uint16_t h = static_cast<uint16_t>(word_at(at & ~3u) >> (8 * (at & 2)));
    const bool bl_suffix = (h & 0xf800) == 0xf800, blx_reg = (h & 0xff87) == 0x4780;
    if (bl_suffix || blx_reg) return from + 2;
    return std::nullopt;
  }
  const uint32_t w = word_at(from);
  const bool bl = (w & 0x0f000000) == 0x0b000000 && w >> 28 != 0xf;
  const bool blx = (w >> 25) == 0x7d || (w & 0x0ffffff0) == 0x012fff30;
  if (bl || blx) return from + 4;
  if (branches_through_register(w) && word_at(from - 4) == kMovLrPc) return from + 4;
  return std::nullopt;
}

uint32_t CycleProfile::word_at(uint32_t address) { return board_.peek(address, 4).value_or(0); }

CycleProfile::Tally& CycleProfile::tally(uint32_t pc) {
  const uint32_t offset = pc - table_base_;
  if (offset / 2 < table_.size()) return table_[offset / 2];
  return elsewhere_[pc & ~1u];
}

std::map<uint32_t, CycleProfile::Tally> CycleProfile::instructions() const {
  std::map<uint32_t, Tally> out(elsewhere_.begin(), elsewhere_.end());
  for (size_t i = 0; i < table_.size(); ++i)
    if (table_[i].cycles || table_[i].runs)
      out[table_base_ + 2 * static_cast<uint32_t>(i)] = table_[i];
  return out;
}

// ---------------------------------------------------------------- by function and line

namespace {

struct Function {
  std::string name, file;
  unsigned first_line = 0;
  std::map<std::pair<std::string, unsigned>, uint64_t> lines;
  // (site file, site line, callee) -> calls
  std::map<std::tuple<std::string, unsigned, std::string>, ProfileCall> calls;
};

// Functions by name: an image's symbols, and the functions inlined into them (a function
// both called and inlined is one, its cycles from both).
class Attribution {
 public:
  Attribution(const ElfImage& image, const LineTable& lines) : image_(image), lines_(lines) {}

  ProfileLine line_of(uint32_t address, uint64_t cost) const {
    const auto place = lines_.find(address & ~1u);
    return place ? ProfileLine{*place->file, place->line, cost} : ProfileLine{"???", 0, cost};
  }
  // The out-of-line function holding `address`.
  Function& holding(uint32_t address) {
    const ElfSymbol* symbol = image_.containing(address & ~1u);
    if (symbol) return named(symbol->name, symbol->address);
    const uint32_t page = address & ~0xfffu;
    return named("code at " + hex_word(page), page);
  }
  // `name`, whose code starts at `entry` unless the image has a symbol of that name.
  Function& named(const std::string& name, uint32_t entry) {
    auto [it, made] = functions_.try_emplace(name);
    if (made) {
      const auto symbol = image_.find(name);
      const ProfileLine first = line_of(symbol ? symbol->address : entry, 0);
      it->second = Function{name, first.file, first.line, {}, {}};
    }
    return it->second;
  }
  void add_call(Function& caller, const ProfileLine& site, const Function& callee, uint64_t count,
                uint64_t inclusive) {
    ProfileCall& call = caller.calls[{site.file, site.line, callee.name}];
    call.callee = callee.name;
    call.callee_file = callee.file;
    call.callee_line = callee.first_line;
    call.site = {site.file, site.line, call.site.cost + inclusive};
    call.count += count;
  }
  // The cycles of the instruction at `address`: its line's, in the innermost function inlined
  // there, each inlined body a call from the one it is inlined into.
  void add_instruction(uint32_t address, const CycleProfile::Tally& tally) {
    const ProfileLine line = line_of(address, tally.cycles);
    Function* caller = &holding(address);
    for (const LineTable::Inlined* inlined : lines_.inlined_at(address & ~1u)) {
      Function& callee = named(inlined->function, inlined->entry);
      const uint64_t calls = (address & ~1u) == inlined->entry ? tally.runs : 0;
      add_call(*caller, {inlined->call_file, inlined->call_line, 0}, callee, calls, tally.cycles);
      caller = &callee;
    }
    caller->lines[{line.file, line.line}] += tally.cycles;
  }
  std::map<std::string, Function>& functions() { return functions_; }

 private:
  const ElfImage& image_;
  const LineTable& lines_;
  std::map<std::string, Function> functions_;
};

}  // namespace

CallgrindProfile callgrind_profile(const CycleProfile& profile, const ElfImage& image,
                                   const LineTable& lines) {
  Attribution by(image, lines);
  for (const auto& [address, tally] : profile.instructions()) by.add_instruction(address, tally);
  for (const auto& [arc, calls] : profile.calls())
    by.add_call(by.holding(arc.site), by.line_of(arc.site, 0), by.holding(arc.callee), calls.count,
                calls.inclusive);
  CallgrindProfile out;
  out.event = "Cycles";
  out.description = "MCLK cycles of the board";
  out.total = profile.total_cycles();
  for (auto& [name, f] : by.functions()) {
    ProfileFunction pf{f.name, f.file, {}, {}};
    for (const auto& [place, cost] : f.lines) pf.lines.push_back({place.first, place.second, cost});
    for (auto& [key, call] : f.calls) {
      call.count = std::max<uint64_t>(call.count, 1);  // an inlined body entered elsewhere
      pf.calls.push_back(call);
    }
    out.functions.push_back(std::move(pf));
  }
  return out;
}

}  // namespace s3cev40
