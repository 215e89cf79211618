#pragma once
// Files of the host the board reads and writes, handled so that no path a user gives can make
// it read without bound, block, or write anywhere but a regular file.
//
// Inputs are regular files no larger than a cap the caller names. Outputs are written whole or
// not at all: into a temporary file created exclusively (no symbolic link followed) in the
// target's directory, renamed over the target when complete. The target is nothing yet, a
// regular file, or a symbolic link to a regular file (which is then replaced where it points);
// a device, FIFO, socket or directory is refused.
#include <cstddef>
#include <stdexcept>
#include <string>

namespace s3cev40 {

// A file that cannot be read or written; what() is one line naming the file and the problem.
class HostFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Caps on what the board reads (README, "Limits").
inline constexpr size_t kMaxImageBytes = 64u << 20;     // an ELF image
inline constexpr size_t kMaxScenarioBytes = 4u << 20;   // a scenario file
inline constexpr size_t kMaxUartInputBytes = 1u << 20;  // --uart-in
inline constexpr size_t kMaxPictureBytes = 16u << 20;   // a PNG file

// The whole of the regular file at `path`, at most `max_bytes` long.
std::string read_regular_file(const std::string& path, size_t max_bytes);
// Standard input to its end, at most `max_bytes`; `name` names it in the error.
std::string read_standard_input(size_t max_bytes, const std::string& name);
// Opens the regular file at `path` for reading without blocking on a FIFO or a device; the
// descriptor belongs to the caller.
int open_regular_file(const std::string& path);

// What a missing directory of an output file means: a problem, or one the writer creates.
enum class MissingDirectory { kProblem, kCreated };

// Why `path` cannot be written as an output file, or empty when it can: the target is checked
// and a temporary is created beside it (and removed), as the write will, so that a place that
// cannot be written is found before a run rather than at its end. With kCreated, a missing
// directory is no problem when the nearest directory above it can be written.
std::string output_problem(const std::string& path,
                           MissingDirectory missing = MissingDirectory::kProblem);
// Why the target `path` is not one an output may replace (a directory, a device, a missing
// directory), or empty; unlike output_problem, nothing is created.
std::string output_kind_problem(const std::string& path);

// An output file being written: a temporary beside the target until commit().
class OutputFile {
 public:
  // Creates the temporary at once; throws HostFileError when the target cannot be written.
  explicit OutputFile(const std::string& path);
  // Removes the temporary unless committed.
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  int fd() const { return fd_; }
  const std::string& path() const { return path_; }
  // Writes all of `bytes`; throws HostFileError.
  void write(const void* bytes, size_t size);
  // Closes the temporary and renames it over the target; throws HostFileError.
  void commit();
  // Closes and removes the temporary: nothing is written.
  void discard();

 private:
  [[noreturn]] void fail(const std::string& what, int error);

  std::string path_;       // as given, for messages
  std::string target_;     // where the file goes (a symbolic link resolved)
  std::string temporary_;  // empty once committed or discarded
  int fd_ = -1;
};

}  // namespace s3cev40
