#pragma once
// The board's diagnostic log: what a model noticed that the firmware cannot see
// (an unimplemented register, a mode that is not modelled, a timing violation).
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/once.h"

namespace s3cev40 {

class Log {
 public:
  using Sink = std::function<void(const std::string&)>;

  void set_sink(Sink sink) { sink_ = std::move(sink); }
  void set_time_source(std::function<double()> seconds) { seconds_ = std::move(seconds); }

  void warn(const std::string& message);
  // Logs `text` the first time it is given, never again; a repeat allocates nothing.
  void warn_once(std::string_view text) { warn_once(text, text); }
  // Logs `message` the first time `key` is seen, never again.
  void warn_once(std::string_view key, std::string_view message) {
    if (seen_.first(key)) warn(std::string(message));
  }

  const std::vector<std::string>& lines() const { return lines_; }
  bool contains(const std::string& fragment) const;
  void clear();

 private:
  std::vector<std::string> lines_;
  OnceSet seen_;
  Sink sink_;
  std::function<double()> seconds_;
};

}  // namespace s3cev40
