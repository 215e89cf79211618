#pragma once
// The panel's page, compiled into the program at build time (embed_files.cmake turns every
// file under static/ into data). Requests are answered from this table only, so no path can
// reach a file outside it.
#include <cstddef>
#include <span>
#include <string_view>

namespace s3cev40 {

struct EmbeddedFile {
  std::string_view path;  // "/index.html", "/panel.js", ...
  std::string_view content;
};

std::span<const EmbeddedFile> embedded_files();
// The file a request path names ("/" is "/index.html"); nullptr when there is none.
const EmbeddedFile* find_embedded_file(std::string_view path);
// The Content-Type of a path, from its extension.
std::string_view content_type(std::string_view path);

}  // namespace s3cev40
