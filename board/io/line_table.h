#pragma once
// The source line of each code address, from an ELF file's DWARF line table, and the inlined
// calls whose code holds it, from its debugging information (read with elfutils' libdw).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace s3cev40 {

class LineTable {
 public:
  struct Place {
    const std::string* file;
    unsigned line;
  };
  // The table of the ELF file at `path`: empty when it has no line table or cannot be read
  // as one (a profile then names functions only).
  static LineTable load(const std::string& path);

  // The line whose code holds `address`, none outside every line's code.
  std::optional<Place> find(uint32_t address) const;
  bool empty() const { return rows_.empty(); }

  // A function's body inlined into another: where it was called, and its code's extent.
  struct Inlined {
    std::string function;
    uint32_t entry;         // its first instruction
    std::string call_file;  // the call it stands for
    unsigned call_line;
    uint32_t low, high;  // [low, high): one of its address ranges
    unsigned depth;      // 1 when inlined into an out-of-line function, 2 into that one, ...
  };
  // The inlined calls whose code holds `address`, the outermost first.
  std::vector<const Inlined*> inlined_at(uint32_t address) const;

 private:
  struct Row {
    uint32_t address;
    unsigned file;  // index in files_; kEnd past a sequence's end
    unsigned line;
    // By address; at one address a sequence's end before a line starting there.
    bool operator<(const Row& o) const {
      return address != o.address ? address < o.address : (file == kEnd) > (o.file == kEnd);
    }
  };
  static constexpr unsigned kEnd = ~0u;
  unsigned file_index(const std::string& name);
  void add_inlined(void* die, unsigned depth, const std::vector<std::string>& call_files);

  std::vector<std::string> files_;
  std::vector<Row> rows_;  // sorted by address
  std::vector<Inlined> inlined_;
};

}  // namespace s3cev40
