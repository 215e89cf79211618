#pragma once
// Remembers the texts already seen, so that a warning is given once. A repeat is looked up
// by its text without allocating: polling loops repeat warnings millions of times.
#include <set>
#include <string>
#include <string_view>

namespace s3cev40 {

class OnceSet {
 public:
  // True the first time `text` is seen.
  bool first(std::string_view text) {
    if (seen_.find(text) != seen_.end()) return false;
    seen_.emplace(text);
    return true;
  }
  void clear() { seen_.clear(); }

 private:
  std::set<std::string, std::less<>> seen_;
};

}  // namespace s3cev40
