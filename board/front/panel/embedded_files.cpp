/*
 * Looks a request path up in a table compiled into the program and picks the Content-Type for it.
 * Paths are compared as whole strings, so one with a query or in another case finds nothing.
 */
#include "front/panel/embedded_files.h"

#include <algorithm>

namespace s3cev40 {

// Defined in the generated embedded_panel_files.cpp.
extern const EmbeddedFile kEmbeddedFiles[];
extern const size_t kEmbeddedFileCount;

std::span<const EmbeddedFile> embedded_files() { return {kEmbeddedFiles, kEmbeddedFileCount}; }

const EmbeddedFile* find_embedded_file(std::string_view path) {
  if (path == "/") path = "/index.html";
  const auto files = embedded_files();
  const auto it = std::find_if(files.begin(), files.end(),
                               [&](const EmbeddedFile& f) { return f.path == path; });
  // The pointer leads into the static table, not into the local span, so it stays valid after the
  // return.
  return it == files.end() ? nullptr : &*it;
}

std::string_view content_type(std::string_view path) {
  struct Type {
    std::string_view extension, type;
  };
  static constexpr Type kTypes[] = {
      {".html", "text/html; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".ico", "image/x-icon"},
  };
  // The match is case-sensitive: "/a.PNG" falls through to application/octet-stream.
  for (const Type& t : kTypes)
    if (path.ends_with(t.extension)) return t.type;
  return "application/octet-stream";
}

}  // namespace s3cev40
