#include "io/vcd_writer.h"

#include <limits>

namespace s3cev40 {

namespace {

constexpr uint32_t kUnknown = std::numeric_limits<uint32_t>::max();
constexpr size_t kChunk = 1u << 20;  // written to the file in pieces of about this size
// Room kept below the cap for the closing comment.
constexpr uint64_t kClosingRoom = 256;

// Identifier codes: base 94 over the printable characters '!'..'~'.
std::string code_of(uint32_t n) {
  std::string code;
  do {
    code.push_back(static_cast<char>('!' + n % 94));
    n /= 94;
  } while (n != 0);
  return code;
}

void append_decimal(std::string& out, uint64_t v) {
  char digits[24];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  while (n > 0) out.push_back(digits[--n]);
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
  for (uint32_t id = 0; id < wave::kSignalCount; ++id) codes_[id] = code_of(id);
  header(selection);
}

VcdWriter::~VcdWriter() = default;

void VcdWriter::header(const wave::Selection& selection) {
  buffer_ += "$version s3cev40 virtual board $end\n$timescale 1ns $end\n$scope module board $end\n";
  const std::vector<wave::SignalName>& names = wave::signal_names();
  std::string scope;
  for (size_t i = 0; i < names.size(); ++i) {
    if (!selection.names[i]) continue;
    const wave::SignalName& s = names[i];
    if (s.scope != scope) {
      if (!scope.empty()) buffer_ += "$upscope $end\n";
      scope = s.scope;
      buffer_ += "$scope module " + scope + " $end\n";
    }
    widths_[s.id] = s.width;
    buffer_ += "$var wire " + std::to_string(s.width) + " " + codes_[s.id] + " " + s.name +
               (s.width > 1 ? " [" + std::to_string(s.width - 1) + ":0]" : "") + " $end\n";
  }
  if (!scope.empty()) buffer_ += "$upscope $end\n";
  buffer_ += "$upscope $end\n$enddefinitions $end\n";
}

void VcdWriter::put_time(uint64_t ns) {
  if (time_written_ && ns == time_ns_) return;
  if (in_dumpvars_) {
    buffer_ += "$end\n";
    in_dumpvars_ = false;
  }
  time_ns_ = ns;
  time_written_ = true;
  buffer_.push_back('#');
  append_decimal(buffer_, ns);
  buffer_.push_back('\n');
  if (!started_) {
    started_ = true;
    in_dumpvars_ = true;
    buffer_ += "$dumpvars\n";
  }
}

void VcdWriter::put_value(uint32_t id, uint32_t value) {
  if (widths_[id] == 1) {
    buffer_.push_back(value ? '1' : '0');
  } else {
    buffer_.push_back('b');
    for (int bit = widths_[id] - 1; bit >= 0; --bit) buffer_.push_back((value >> bit & 1) ? '1' : '0');
    buffer_.push_back(' ');
  }
  buffer_ += codes_[id];
  buffer_.push_back('\n');
}

void VcdWriter::write(const WaveTrace::Change* changes, size_t count) {
  if (limit_reached_ || failed_) return;
  for (size_t i = 0; i < count; ++i) {
    const WaveTrace::Change& c = changes[i];
    if (last_[c.id] == c.value) continue;
    const uint64_t ns = c.ps / 1000;
    if (bytes_ + buffer_.size() + kClosingRoom >= limit_ && ns != time_ns_) return end_at_limit(ns);
    last_[c.id] = c.value;
    put_time(ns);
    put_value(c.id, c.value);
  }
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
