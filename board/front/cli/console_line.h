#pragma once
// The board's console (UART0 on standard output) and the program's own lines (status lines,
// "scenario: wrote ...", "board: ..." on standard error) on one terminal or file: each of the
// program's lines starts on a line of its own, also when the console's last byte was not a
// line feed. When the two streams go to different files, nothing is added to either.
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <ostream>
#include <streambuf>
#include <string>

namespace s3cev40 {

class ConsoleLine {
 public:
  // The console goes to `console`, the program's lines to `report`, whose descriptor is
  // `report_fd`: whether the two are one file is found from their descriptors.
  explicit ConsoleLine(std::FILE* console = stdout, std::ostream& report = std::cerr,
                       int report_fd = 2);

  // Writes one byte of the console.
  void put(uint8_t byte);
  // A stream for the program's lines: each starts on a line of its own, and goes out whole
  // (one write), so that a line another thread writes (the debugger's stub) never lands inside.
  std::ostream& report() { return report_stream_; }

 private:
  class LineStart : public std::streambuf {
   public:
    LineStart(ConsoleLine& line, std::streambuf* target) : line_(line), target_(target) {}
    ~LineStart() override { write_out(); }

   protected:
    int_type overflow(int_type c) override;
    int sync() override;

   private:
    void write_out();

    ConsoleLine& line_;
    std::streambuf* target_;
    std::string pending_;  // the line being written, up to its line feed
    bool at_line_start_ = true;
  };

  bool start_line();

  std::FILE* console_;
  bool shared_;             // console and report are one file
  bool line_open_ = false;  // the console's last byte was not a line feed
  LineStart buffer_;
  std::ostream report_stream_;
};

}  // namespace s3cev40
