#pragma once
// A Value Change Dump (IEEE 1364) of the board's signals in virtual time, 1 ns resolution.
//
// The file is written as an output file is (a temporary beside the target, renamed over it
// when complete). A cap on its size ends the dump with a comment saying so; the caller is
// told and the run goes on. A failed write (a full disk) ends the dump too: finish() then
// throws, naming the file.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/wave_trace.h"
#include "io/host_file.h"

namespace s3cev40 {

inline constexpr uint64_t kDefaultVcdLimit = uint64_t{1} << 30;  // 1 GiB

class VcdWriter final : public WaveTrace::Sink {
 public:
  // Throws HostFileError when `path` cannot be written.
  VcdWriter(const std::string& path, const wave::Selection& selection, uint64_t limit_bytes);
  ~VcdWriter() override;

  void write(const WaveTrace::Change* changes, size_t count) override;
  // Writes what is left and commits the file; throws HostFileError.
  void finish();

  const std::string& path() const { return file_->path(); }
  bool limit_reached() const { return limit_reached_; }
  // The virtual time (ns) of the last change the file holds when the limit was reached.
  uint64_t limit_ns() const { return limit_ns_; }
  uint64_t bytes() const { return bytes_ + buffer_.size(); }

 private:
  void header(const wave::Selection& selection);
  void put_time(uint64_t ns);
  void put_value(uint32_t id, uint32_t value);
  void drain();
  void end_at_limit(uint64_t ns);

  std::unique_ptr<OutputFile> file_;
  uint64_t limit_;
  std::string buffer_;
  uint64_t bytes_ = 0;
  std::vector<std::string> codes_;  // by signal id
  std::vector<int> widths_;
  std::vector<uint32_t> last_;      // by signal id; kUnknown before the first value
  bool started_ = false, in_dumpvars_ = false, time_written_ = false;
  uint64_t time_ns_ = 0;
  bool limit_reached_ = false, failed_ = false;
  uint64_t limit_ns_ = 0;
  std::string error_;
};

}  // namespace s3cev40
