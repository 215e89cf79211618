/*
 * Reads host files under a size cap and replaces host files through a temporary. A read checks the
 * descriptor after opening it, then copies until the end or the cap. A write resolves its target,
 * fills a temporary in the target's directory, and ends either in commit(), which closes, checks
 * the target again and renames, or in discard(), which removes the temporary. The problem
 * functions run the same target and temporary steps without keeping a file, returning text where
 * OutputFile throws HostFileError.
 */
#include "io/host_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <utility>

namespace s3cev40 {

namespace {

std::string error_text(int error) { return std::strerror(error); }

// Whole multiples of 1 MiB print short: 4194304 has no remainder, and 4194304 >> 20 gives "4 MiB",
// while 1000 prints as "1000 bytes".
std::string size_text(size_t bytes) {
  if (bytes % (1u << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
  return std::to_string(bytes) + " bytes";
}

// What a path that is not a regular file names, for messages.
std::string kind_of(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  return "a special file";
}

// Reads from `fd` to its end, failing beyond `max_bytes`.
std::string read_all(int fd, size_t max_bytes, const std::string& name) {
  std::string out;
  char chunk[1 << 16];
  for (;;) {
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw HostFileError(name + ": cannot read: " + error_text(errno));
    if (got == 0) return out;
    // Checked before the append, so `out` never grows past the cap. Input of exactly `max_bytes`
    // passes. Counting what arrives also bounds standard input, whose length is not known
    // beforehand.
    if (out.size() + static_cast<size_t>(got) > max_bytes)
      throw HostFileError(name + ": larger than " + size_text(max_bytes) +
                          ", more than this reads");
    out.append(chunk, static_cast<size_t>(got));
  }
}

struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// The directory a new file at `path` goes into.
std::string directory_of(const std::string& path) {
  // A bare name such as "out.png" has an empty parent path, which stands for the current
  // directory.
  const std::filesystem::path dir = std::filesystem::path(path).parent_path();
  return dir.empty() ? std::string(".") : dir.string();
}

// Where the output named `path` is written, or the problem (in `problem`).
std::string output_target(const std::string& path, std::string& problem) {
  problem.clear();
  if (path.empty()) {
    problem = "cannot write: no file name";
    return {};
  }
  struct stat st;
  // lstat looks at the link itself, so a symbolic link gets its own branch below. ENOENT is the
  // one acceptable failure: the file is new and only its directory must exist.
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno != ENOENT) {
      problem = "cannot write: " + error_text(errno);
      return {};
    }
    const std::string dir = directory_of(path);
    struct stat d;
    if (::stat(dir.c_str(), &d) != 0 || !S_ISDIR(d.st_mode))
      problem = "cannot write: no directory " + dir;
    return path;
  }
  if (S_ISREG(st.st_mode)) return path;
  if (!S_ISLNK(st.st_mode)) {
    problem = "cannot write: it is " + kind_of(st.st_mode);
    return {};
  }
  // stat follows the link, so this judges the file at its far end; a dangling link fails here.
  struct stat linked;
  if (::stat(path.c_str(), &linked) != 0) {
    problem = "cannot write: a symbolic link to nothing";
    return {};
  }
  if (!S_ISREG(linked.st_mode)) {
    problem = "cannot write: a symbolic link to " + kind_of(linked.st_mode);
    return {};
  }
  char resolved[PATH_MAX];
  if (!::realpath(path.c_str(), resolved)) {
    problem = "cannot write: " + error_text(errno);
    return {};
  }
  // The resolved path makes the later rename replace the linked file and leave the link itself in
  // place.
  return resolved;
}

// Creates a new temporary for `file` in `dir`, exclusively; its descriptor (its name in
// `name`), or -1 with errno set.
int create_temporary(const std::string& dir, const std::string& file, std::string& name) {
  std::random_device random;
  // A name already taken is the only failure worth another random number; any other error, such as
  // a directory without write permission, returns at once with its errno.
  for (int attempt = 0; attempt < 100; ++attempt) {
    name = dir + "/." + file + "." + std::to_string(random() % 1000000000u) + ".part";
    // O_EXCL with O_CREAT never follows a symbolic link: a name planted there is refused.
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

// Why no temporary for `file` can be made in `dir`, found by making one and removing it.
std::string temporary_problem(const std::string& dir, const std::string& file) {
  std::string name;
  const int fd = create_temporary(dir, file, name);
  // Reads errno straight after the failed call, before anything else can change it.
  if (fd < 0) return "cannot write: " + error_text(errno);
  ::close(fd);
  ::unlink(name.c_str());
  return {};
}

// The nearest directory above `path` that exists (`path`'s own when it does).
std::string existing_directory_of(const std::string& path) {
  // Climbs one level per step: for "a/b/out.png" with only "a" present, it tries "a/b", then
  // returns "a". A relative path with nothing left gives ".".
  std::filesystem::path dir = std::filesystem::path(path).parent_path();
  std::error_code ec;
  while (!dir.empty() && !std::filesystem::exists(dir, ec)) dir = dir.parent_path();
  return dir.empty() ? std::string(".") : dir.string();
}

}  // namespace

std::string read_regular_file(const std::string& path, size_t max_bytes) {
  // Fd owns the descriptor from here, so it is closed even when read_all throws.
  const Fd file{open_regular_file(path)};
  return read_all(file.fd, max_bytes, path);
}

std::string read_standard_input(size_t max_bytes, const std::string& name) {
  return read_all(STDIN_FILENO, max_bytes, name);
}

int open_regular_file(const std::string& path) {
  // Non-blocking, so that opening a FIFO with no writer or a device does not hang.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) throw HostFileError(path + ": cannot open: " + error_text(errno));
  struct stat st;
  // Examines the open descriptor rather than the path, so the file checked is the very file that
  // will be read.
  if (::fstat(fd, &st) != 0) {
    // Saved first, because close may overwrite errno.
    const int error = errno;
    ::close(fd);
    throw HostFileError(path + ": cannot open: " + error_text(error));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    throw HostFileError(path + ": cannot read: it is " + kind_of(st.st_mode) +
                        ", not a regular file");
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

std::string output_kind_problem(const std::string& path) {
  std::string problem;
  output_target(path, problem);
  return problem;
}

std::string output_problem(const std::string& path, MissingDirectory missing) {
  std::string problem;
  struct stat st;
  // Taken only when nothing exists at `path`. The temporary is then tried in the nearest existing
  // directory, since the final one may not be there yet.
  if (missing == MissingDirectory::kCreated && !path.empty() && ::lstat(path.c_str(), &st) != 0 &&
      errno == ENOENT) {
    const std::string dir = existing_directory_of(path);
    struct stat d;
    if (::stat(dir.c_str(), &d) != 0 || !S_ISDIR(d.st_mode))
      return "cannot write: " + dir + " is not a directory";
    return temporary_problem(dir, std::filesystem::path(path).filename().string());
  }
  const std::string target = output_target(path, problem);
  if (!problem.empty()) return problem;
  // Uses the resolved target, so for a symbolic link the directory tested is the one holding the
  // linked file.
  return temporary_problem(directory_of(target), std::filesystem::path(target).filename().string());
}

OutputFile::OutputFile(const std::string& path) : path_(path) {
  std::string problem;
  target_ = output_target(path, problem);
  if (!problem.empty()) throw HostFileError(path + ": " + problem);
  std::string name;
  fd_ = create_temporary(directory_of(target_), std::filesystem::path(target_).filename().string(),
                         name);
  if (fd_ < 0) fail("cannot write", errno);
  // Stored only once the file exists, so a failed creation leaves discard() nothing to unlink.
  temporary_ = name;
}

OutputFile::~OutputFile() { discard(); }

// `error` arrives by value, so the close and unlink in discard() cannot alter the reported reason.
void OutputFile::fail(const std::string& what, int error) {
  discard();
  throw HostFileError(path_ + ": " + what + ": " + error_text(error));
}

void OutputFile::write(const void* bytes, size_t size) {
  const char* p = static_cast<const char*>(bytes);
  // A write may take only part of the data; the loop moves on by what was taken and repeats an
  // interrupted call.
  while (size > 0) {
    const ssize_t put = ::write(fd_, p, size);
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) fail("cannot write", errno);
    p += put;
    size -= static_cast<size_t>(put);
  }
}

void OutputFile::commit() {
  if (temporary_.empty()) throw HostFileError(path_ + ": cannot write: the file was abandoned");
  // fd_ is cleared before closing, so a failing close is not followed by a second one in
  // discard(). The close result matters because some file systems report a failed write only then.
  const int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0) fail("cannot write", errno);
  // The target may have changed since the start: still only a regular file is replaced.
  std::string problem;
  output_target(path_, problem);
  if (!problem.empty()) {
    discard();
    throw HostFileError(path_ + ": " + problem);
  }
  // Both names are in one directory, hence normally one file system, where rename swaps the file
  // in as a single step.
  if (::rename(temporary_.c_str(), target_.c_str()) != 0) fail("cannot write", errno);
  // With no name left, the destructor's discard() does not unlink anything.
  temporary_.clear();
}

void OutputFile::discard() {
  // Each member is emptied as it is used, so repeated calls are harmless.
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  if (!temporary_.empty()) ::unlink(std::exchange(temporary_, {}).c_str());
}

}  // namespace s3cev40
