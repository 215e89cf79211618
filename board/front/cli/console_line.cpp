/*
 * Tracks whether the console's last line is still open and, when both outputs share a file, puts a
 * line feed ahead of the next report line. Report text collects in LineStart until a line feed or
 * a flush sends it on.
 */
#include "front/cli/console_line.h"

#include <sys/stat.h>

#include <utility>

namespace s3cev40 {

namespace {

bool same_file(int a, int b) {
  struct stat sa {
  }, sb{};
  // Device and inode also match when one file was opened twice. A failed fstat counts as different
  // files, so nothing is inserted.
  if (a < 0 || b < 0 || ::fstat(a, &sa) != 0 || ::fstat(b, &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace

ConsoleLine::ConsoleLine(std::FILE* console, std::ostream& report, int report_fd)
    : console_(console),
      shared_(same_file(::fileno(console), report_fd)),
      buffer_(*this, report.rdbuf()),
      report_stream_(&buffer_) {}

void ConsoleLine::put(uint8_t byte) {
  std::fputc(byte, console_);
  line_open_ = byte != '\n';
}

// Whether a line of the program's must first end the console's line.
bool ConsoleLine::start_line() {
  std::fflush(console_);  // what the console sent comes first
  // Clearing the flag limits this to one line feed per open console line.
  return shared_ && std::exchange(line_open_, false);
}

ConsoleLine::LineStart::int_type ConsoleLine::LineStart::overflow(int_type c) {
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  // The buffer has no put area, so every character arrives here.
  pending_ += traits_type::to_char_type(c);
  if (pending_.back() == '\n') write_out();
  return c;
}

int ConsoleLine::LineStart::sync() {
  write_out();
  return target_->pubsync();
}

void ConsoleLine::LineStart::write_out() {
  if (pending_.empty()) return;
  // After a flush in mid-line the remainder continues that line, and a line feed here would split
  // it.
  if (at_line_start_ && line_.start_line()) pending_.insert(pending_.begin(), '\n');
  at_line_start_ = pending_.back() == '\n';
  target_->sputn(pending_.data(), static_cast<std::streamsize>(pending_.size()));
  pending_.clear();
}

}  // namespace s3cev40
