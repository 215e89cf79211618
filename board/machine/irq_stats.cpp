#include "machine/irq_stats.h"

#include <bit>
#include <cstdio>

namespace s3cev40 {

namespace {

std::string us(double ns) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", ns / 1000.0);
  return text;
}

std::string histogram(const IrqStats::Spread& s) {
  std::string text;
  for (int k = 0; k < IrqStats::kBuckets; ++k)
    text += (k ? " " : "") + std::to_string(s.histogram[k]);
  return text;
}

}  // namespace

void IrqStats::Spread::add(uint64_t ns) {
  ++count;
  sum += static_cast<double>(ns);
  min = std::min(min, ns);
  max = std::max(max, ns);
  int k = 0;
  while (k < kBuckets - 1 && ns >= (kBucketStart << k)) ++k;
  ++histogram[k];
}

IrqStats::IrqStats(Board& board) : board_(&board) { watch(); }

IrqStats::~IrqStats() { unwatch(); }

void IrqStats::follow(Board& next) {
  unwatch();
  board_ = &next;
  running_ = -1;
  watch();
}

void IrqStats::watch() {
  InterruptController& ic = board_->chip().interrupts();
  pending_ = ic.pending();
  in_service_ = ic.in_service();
  for (int s = 0; s < kInterruptSources; ++s) requested_at_[s] = now_ns();
  ic.set_watcher(this);
  board_->set_fiq_listener([this] { fiq_entered(); });
}

void IrqStats::unwatch() {
  board_->chip().interrupts().set_watcher(nullptr);
  board_->set_fiq_listener(nullptr);
}

void IrqStats::lines_changed(uint32_t pending, uint32_t in_service) {
  const uint64_t now = now_ns();
  const uint32_t raised = pending & ~pending_, entered = in_service & ~in_service_;
  for (int s = 0; s < kInterruptSources; ++s) {
    if (raised >> s & 1) {
      ++sources_[s].requests;
      requested_at_[s] = now;
    }
  }
  if (running_ >= 0) meanwhile_ |= waiting(pending) & ~(1u << running_);
  const bool left =
      running_ >= 0 && (running_fiq_ ? !(pending >> running_ & 1) : !(in_service >> running_ & 1));
  pending_ = pending;
  in_service_ = in_service;
  if (left) end();
  if (entered) begin(std::countr_zero(entered));
}

// The pending sources the CPU would take: those not masked.
uint32_t IrqStats::waiting(uint32_t pending) const {
  const uint32_t mask = board_->chip().interrupts().mask();
  return mask & (1u << 26) ? 0 : pending & ~mask;
}

void IrqStats::fiq_entered() {
  const InterruptController& ic = board_->chip().interrupts();
  const uint32_t candidates =
      ic.pending() & ic.mode() & ~ic.mask() & ((1u << kInterruptSources) - 1);
  if (candidates == 0) return;
  // The highest-numbered source first, as the fixed part of the priority order has it.
  begin(31 - std::countl_zero(candidates));
  running_fiq_ = true;
}

void IrqStats::begin(int source) {
  if (running_ >= 0) end();
  running_ = source;
  running_fiq_ = false;
  started_at_ = now_ns();
  meanwhile_ = waiting(pending_) & ~(1u << source);
  sources_[source].latency.add(started_at_ - requested_at_[source]);
}

void IrqStats::end() {
  Source& s = sources_[running_];
  s.duration.add(now_ns() - started_at_);
  for (int other = 0; other < kInterruptSources; ++other)
    if (meanwhile_ >> other & 1) ++s.pending_meanwhile[other];
  running_ = -1;
}

std::string IrqStats::table() const {
  std::string text =
      "interrupts: source, requests, handler runs, latency and duration in us (min mean max), "
      "histograms of both (counts below 0.25 us, then up to 0.5, 1, 2 ... 1024 us, above)\n";
  char line[256];
  std::snprintf(line, sizeof line, "%-9s %8s %8s  %-29s  %-29s\n", "source", "requests", "runs",
                "latency us (min mean max)", "duration us (min mean max)");
  text += line;
  for (int n = 0; n < kInterruptSources; ++n) {
    const Source& s = sources_[n];
    if (s.requests == 0 && s.latency.count == 0) continue;
    const auto spread = [](const Spread& d) {
      if (d.count == 0) return std::string("-");
      return us(static_cast<double>(d.min)) + " " + us(d.mean()) + " " +
             us(static_cast<double>(d.max));
    };
    std::snprintf(line, sizeof line, "%-9s %8llu %8llu  %-29s  %-29s\n", interrupt_source_name(n),
                  static_cast<unsigned long long>(s.requests),
                  static_cast<unsigned long long>(s.latency.count), spread(s.latency).c_str(),
                  spread(s.duration).c_str());
    text += line;
    if (s.latency.count) text += "          latency histogram:  " + histogram(s.latency) + "\n";
    if (s.duration.count) text += "          duration histogram: " + histogram(s.duration) + "\n";
    std::string meanwhile;
    for (int other = 0; other < kInterruptSources; ++other)
      if (s.pending_meanwhile[other])
        meanwhile += std::string(meanwhile.empty() ? "" : ", ") + interrupt_source_name(other) +
                     " in " + std::to_string(s.pending_meanwhile[other]);
    if (!meanwhile.empty()) text += "          pending while it ran: " + meanwhile + "\n";
  }
  return text;
}

}  // namespace s3cev40
