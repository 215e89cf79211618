/*
 * Turns batches of signal changes into VCD text on a thread of its own. write() queues a copy of
 * each batch, work() takes them in order, merge() puts changes and expanded frames into one time
 * order, and format() drops repeats and fills buffer_, which drain() moves to the file. The text
 * state belongs to the constructor until the thread starts, to the thread while it runs, and to
 * finish() after the join, so it is used without the lock; the queue, closing_ and ended_ are
 * shared under mutex_.
 */
#include "io/vcd_writer.h"

#include <algorithm>
#include <limits>

namespace s3cev40 {

namespace {

constexpr uint32_t kUnknown = std::numeric_limits<uint32_t>::max();
constexpr size_t kChunk = 1u << 20;  // written to the file in pieces of about this size
// Room kept below the cap for the closing comment.
constexpr uint64_t kClosingRoom = 256;

// Identifier codes: base 94 over the printable characters '!'..'~'.
std::string code_of(uint32_t n) {
  // The lowest digit comes first: 0 gives "!", 93 gives "~", and 94 gives the two characters '!'
  // and '"'.
  std::string code;
  do {
    code.push_back(static_cast<char>('!' + n % 94));
    n /= 94;
  } while (n != 0);
  return code;
}

// Writes the decimal digits of `v` at `out`; returns the end.
char* put_decimal(char* out, uint64_t v) {
  char digits[24];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  while (n > 0) *out++ = digits[--n];
  return out;
}

}  // namespace

VcdWriter::VcdWriter(const std::string& path, const wave::Selection& selection,
                     uint64_t limit_bytes)
    : file_(std::make_unique<OutputFile>(path)),
      limit_(limit_bytes),
      codes_(wave::kSignalCount),
      widths_(wave::kSignalCount, 1),
      last_(wave::kSignalCount, kUnknown) {
  buffer_.reserve(kChunk + 4096);
  for (uint32_t id = 0; id < wave::kSignalCount; ++id) {
    const std::string code = code_of(id);
    codes_[id].size = static_cast<int>(code.size());
    std::copy(code.begin(), code.end(), codes_[id].text);
  }
  header(selection);
  // Started last, because the thread uses the codes, the widths and the buffer set up above.
  thread_ = std::thread([this] { work(); });
}

// Only joins the thread; committing the file is left to finish().
VcdWriter::~VcdWriter() { stop_thread(); }

// May be called twice, as finish() and then the destructor do: after the first join the thread is
// no longer joinable.
void VcdWriter::stop_thread() {
  if (!thread_.joinable()) return;
  {
    const std::lock_guard lock(mutex_);
    closing_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void VcdWriter::write(const WaveTrace::Change* changes, size_t count,
                      const WaveTrace::IisFrame* frames, size_t frame_count) {
  std::unique_lock lock(mutex_);
  if (ended_) return;
  changed_.wait(lock, [this] { return queue_.size() < kMaxQueued; });
  queue_.push_back({{changes, changes + count}, {frames, frames + frame_count}});
  lock.unlock();
  changed_.notify_all();
}

void VcdWriter::work() {
  for (;;) {
    Batch batch;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [this] { return closing_ || !queue_.empty(); });
      // closing_ alone does not end the thread: batches still queued are written first, and it
      // returns once the queue is empty.
      if (queue_.empty()) return;
      batch = std::move(queue_.front());
      queue_.pop_front();
    }
    changed_.notify_all();
    merge(batch);
    if (limit_reached_ || failed_) {
      const std::lock_guard lock(mutex_);
      ended_ = true;
      queue_.clear();
    }
  }
}

void VcdWriter::header(const wave::Selection& selection) {
  buffer_ += "$version s3cev40 virtual board $end\n$timescale 1ns $end\n$scope module board $end\n";
  const std::vector<wave::SignalName>& names = wave::signal_names();
  std::string scope;
  for (size_t i = 0; i < names.size(); ++i) {
    if (!selection.names[i]) continue;
    const wave::SignalName& s = names[i];
    // A scope is closed and opened only where neighbouring names differ in it, so the names of one
    // scope need to stand together to share one module.
    if (s.scope != scope) {
      if (!scope.empty()) buffer_ += "$upscope $end\n";
      scope = s.scope;
      buffer_ += "$scope module " + scope + " $end\n";
    }
    widths_[s.id] = s.width;
    buffer_ += "$var wire " + std::to_string(s.width) + " " +
               std::string(codes_[s.id].text, static_cast<size_t>(codes_[s.id].size)) + " " +
               s.name + (s.width > 1 ? " [" + std::to_string(s.width - 1) + ":0]" : "") + " $end\n";
  }
  if (!scope.empty()) buffer_ += "$upscope $end\n";
  buffer_ += "$upscope $end\n$enddefinitions $end\n";
}

// The first time line opens $dumpvars, and the next different time closes it, so the values of the
// first instant form the initial dump.
void VcdWriter::put_time(uint64_t ns) {
  if (time_written_ && ns == time_ns_) return;
  if (in_dumpvars_) {
    buffer_ += "$end\n";
    in_dumpvars_ = false;
  }
  time_ns_ = ns;
  time_written_ = true;
  char line[32];
  char* end = line;
  *end++ = '#';
  end = put_decimal(end, ns);
  *end++ = '\n';
  buffer_.append(line, static_cast<size_t>(end - line));
  if (!started_) {
    started_ = true;
    in_dumpvars_ = true;
    buffer_ += "$dumpvars\n";
  }
}

// One change as text: its time line when the time moved on, then the value and the code.
void VcdWriter::put_change(uint64_t ns, uint32_t id, uint32_t value) {
  if (!started_ || in_dumpvars_) put_time(ns);  // the start's lines go the slow way
  // Room for the longest change: a time line of 22 characters, then 'b', 32 bits, a space, a code
  // of 4 and the line end make 61.
  char line[80];
  char* end = line;
  if (ns != time_ns_) {
    time_ns_ = ns;
    *end++ = '#';
    end = put_decimal(end, ns);
    *end++ = '\n';
  }
  if (widths_[id] == 1) {
    *end++ = value ? '1' : '0';
  } else {
    *end++ = 'b';
    // Highest bit first, with leading zeros: the value 5 at width 4 becomes b0101.
    for (int bit = widths_[id] - 1; bit >= 0; --bit) *end++ = (value >> bit & 1) ? '1' : '0';
    *end++ = ' ';
  }
  const Code& code = codes_[id];
  for (int i = 0; i < code.size; ++i) *end++ = code.text[i];
  *end++ = '\n';
  buffer_.append(line, static_cast<size_t>(end - line));
}

// The batch's changes and its frames' lines, in time order.
void VcdWriter::merge(const Batch& batch) {
  frame_changes_.clear();
  for (const WaveTrace::IisFrame& f : batch.frames) iis_.expand(f, frame_changes_);
  const std::vector<WaveTrace::Change>& a = batch.changes;
  const std::vector<WaveTrace::Change>& b = frame_changes_;
  size_t i = 0, j = 0;
  while (!limit_reached_ && !failed_ && (i < a.size() || j < b.size())) {
    // On equal times the batch's own change goes before the frame's. Both lists must already be in
    // time order.
    if (j == b.size() || (i < a.size() && a[i].ps <= b[j].ps))
      format(a[i++]);
    else
      format(b[j++]);
  }
}

void VcdWriter::format(const WaveTrace::Change& c) {
  if (last_[c.id] == c.value) return;
  // Rounds down, so changes at 1000 ps and 1999 ps share the time line of 1 ns.
  const uint64_t ns = c.ps / 1000;
  // The cap is tested only when the time moves on, so an instant already begun is written out
  // whole. The size counts both what was drained and what is still buffered.
  if (bytes_ + buffer_.size() + kClosingRoom >= limit_ && ns != time_ns_) return end_at_limit(ns);
  last_[c.id] = c.value;
  put_change(ns, c.id, c.value);
  if (buffer_.size() >= kChunk) drain();
}

void VcdWriter::end_at_limit(uint64_t ns) {
  limit_reached_ = true;
  limit_ns_ = time_ns_;
  if (in_dumpvars_) buffer_ += "$end\n";
  in_dumpvars_ = false;
  buffer_ += "$comment the dump ends here: the file reached its limit of " +
             std::to_string(limit_) + " bytes; the next change came at " + std::to_string(ns) +
             " ns $end\n";
  drain();
}

void VcdWriter::drain() {
  if (failed_ || buffer_.empty()) return;
  try {
    file_->write(buffer_.data(), buffer_.size());
  } catch (const HostFileError& e) {
    failed_ = true;
    error_ = e.what();
  }
  bytes_ += buffer_.size();
  buffer_.clear();
}

void VcdWriter::finish() {
  // The join comes first: it lets the thread write the queued batches and leaves the buffer to
  // this thread.
  stop_thread();
  if (in_dumpvars_) buffer_ += "$end\n";
  in_dumpvars_ = false;
  drain();
  if (failed_) {
    file_->discard();
    throw HostFileError(error_);
  }
  file_->commit();
}

}  // namespace s3cev40
