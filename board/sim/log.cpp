/*
 * Stamps warnings with the time when a source is set, keeps them and forwards them.
 */
#include "sim/log.h"

#include <cstdio>

namespace s3cev40 {

void Log::warn(const std::string& message) {
  std::string line = message;
  if (seconds_) {
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "[%.6f s] ", seconds_());
    line = stamp + message;
  }
  lines_.push_back(line);
  // Stored first, so lines() already holds the line when the sink runs.
  if (sink_) sink_(line);
}

bool Log::contains(const std::string& fragment) const {
  for (const auto& l : lines_)
    if (l.find(fragment) != std::string::npos) return true;
  return false;
}

void Log::clear() {
  lines_.clear();
  seen_.clear();
}

}  // namespace s3cev40
