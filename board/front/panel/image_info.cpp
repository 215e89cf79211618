/*
 * Turns file times into local-time text and cuts a supplied file name down to a plain one,
 * answering failures with empty text or a default name.
 */
#include "front/panel/image_info.h"

#include <chrono>
#include <ctime>
#include <filesystem>

namespace s3cev40 {

std::string time_text(int64_t unix_seconds) {
  const std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm local{};
  if (!localtime_r(&t, &local)) return {};
  char text[32];
  // strftime returns 0 when the text does not fit and leaves the array's contents unspecified, so
  // they are used only otherwise.
  return std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local) ? text : "";
}

std::string modification_time(const std::string& path) {
  std::error_code error;
  const auto when = std::filesystem::last_write_time(path, error);
  if (error) return {};
  const auto system = std::chrono::file_clock::to_sys(when);
  return time_text(
      std::chrono::duration_cast<std::chrono::seconds>(system.time_since_epoch()).count());
}

std::string upload_name(std::string_view name) {
  const size_t slash = name.find_last_of("/\\");
  if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
  std::string out;
  // Works on bytes, whether char is signed or not: a two-byte UTF-8 letter becomes "__".
  for (const char c : name.substr(0, 100)) out.push_back(c >= 0x20 && c < 0x7f ? c : '_');
  if (out.empty() || out == "." || out == "..") return "image.elf";
  return out;
}

}  // namespace s3cev40
