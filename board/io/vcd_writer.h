#pragma once
// A Value Change Dump (IEEE 1364) of the board's signals in virtual time, 1 ns resolution.
//
// The text is made and written by a thread of the writer's own, so that the board's thread
// only hands over the changes; at most kMaxQueued batches wait for it (the board waits beyond
// that, which keeps memory bounded and changes nothing the board computes).
//
// The file is written as an output file is (a temporary beside the target, renamed over it
// when complete). A cap on its size ends the dump with a comment saying so; the caller is
// told and the run goes on. A failed write (a full disk) ends the dump too: finish() then
// throws, naming the file.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim/wave_trace.h"
#include "io/host_file.h"

namespace s3cev40 {

inline constexpr uint64_t kDefaultVcdLimit = uint64_t{1} << 30;  // 1 GiB

class VcdWriter final : public WaveTrace::Sink {
 public:
  // Throws HostFileError when `path` cannot be written.
  VcdWriter(const std::string& path, const wave::Selection& selection, uint64_t limit_bytes);
  ~VcdWriter() override;

  void write(const WaveTrace::Change* changes, size_t count, const WaveTrace::IisFrame* frames,
             size_t frame_count) override;
  // Writes what is left and commits the file; throws HostFileError.
  void finish();

  static constexpr size_t kMaxQueued = 16;

  const std::string& path() const { return file_->path(); }
  // After finish(): whether the size limit ended the dump, and the virtual time (ns) of the
  // last change the file holds then.
  bool limit_reached() const { return limit_reached_; }
  uint64_t limit_ns() const { return limit_ns_; }

 private:
  void header(const wave::Selection& selection);
  void work();  // the writer's thread
  void stop_thread();
  struct Batch {
    std::vector<WaveTrace::Change> changes;
    std::vector<WaveTrace::IisFrame> frames;
  };
  void merge(const Batch& batch);
  void format(const WaveTrace::Change& change);
  void put_time(uint64_t ns);
  void put_change(uint64_t ns, uint32_t id, uint32_t value);
  void drain();
  void end_at_limit(uint64_t ns);

  std::unique_ptr<OutputFile> file_;
  uint64_t limit_;
  std::string buffer_;
  uint64_t bytes_ = 0;
  struct Code {
    char text[4];
    int size;
  };
  std::vector<Code> codes_;  // by signal id
  std::vector<int> widths_;
  std::vector<uint32_t> last_;  // by signal id; kUnknown before the first value
  bool started_ = false, in_dumpvars_ = false, time_written_ = false;
  uint64_t time_ns_ = 0;
  bool limit_reached_ = false, failed_ = false;
  uint64_t limit_ns_ = 0;
  std::string error_;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Batch> queue_;
  WaveTrace::IisLines iis_;
  std::vector<WaveTrace::Change> frame_changes_;
  bool closing_ = false;
  bool ended_ = false;  // seen by the board's thread: nothing more is taken
  std::thread thread_;
};

}  // namespace s3cev40
