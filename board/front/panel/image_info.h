#pragma once
// What the page says about the image the board runs: its name and when it was built (the
// file's modification time, or for an image loaded through the page the time the browser
// gives its file), in local time as "2026-12-22 12:05:31".
#include <cstdint>
#include <string>
#include <string_view>

namespace s3cev40 {

// The largest image the page may load: the board's RAM is 8 MiB, and symbols come on top.
inline constexpr size_t kMaxImageBytes = 16u << 20;

std::string time_text(int64_t unix_seconds);
// The modification time of the file at `path`; empty when there is none.
std::string modification_time(const std::string& path);
// A name the page gave its file, kept to a plain file name: the last path element, printable
// ASCII only (others become '_'), at most 100 characters; "image.elf" when nothing is left.
std::string upload_name(std::string_view name);

}  // namespace s3cev40
