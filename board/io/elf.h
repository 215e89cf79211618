#pragma once
// A checked reader of 32-bit little-endian ARM ELF executables: the loadable segments the
// boot monitor copies, and the symbol table that names functions and data.
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace s3cev40 {

// A file that is missing, unreadable or not an ARM ELF executable; what() is one line
// naming the file and the problem.
class ElfError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct ElfSegment {
  uint32_t address;           // physical load address
  std::vector<uint8_t> data;  // file contents
  uint32_t memory_size;       // >= data.size(); the rest is zero-initialised
};

struct ElfSymbol {
  std::string name;
  uint32_t address;
  uint32_t size;
  bool function;
};

class ElfImage {
 public:
  static ElfImage load(const std::string& path);
  static ElfImage parse(const std::vector<uint8_t>& bytes, const std::string& path);
  // An image made in memory: one segment of code at `address`, entered there, with the
  // given symbols (for tests and benchmarks of the board itself).
  static ElfImage from_code(uint32_t address, const std::vector<uint32_t>& words,
                            std::vector<ElfSymbol> symbols = {});

  const std::string& path() const { return path_; }
  uint32_t entry() const { return entry_; }
  const std::vector<ElfSegment>& segments() const { return segments_; }
  const std::vector<ElfSymbol>& symbols() const { return symbols_; }

  std::optional<ElfSymbol> find(const std::string& name) const;
  // The function or object whose extent holds `address`, or the nearest symbol below it.
  const ElfSymbol* containing(uint32_t address) const;
  // The `size` bytes at `address` as the boot monitor loads them (zero in a segment's
  // zero-initialised part); none when they do not lie within one segment.
  std::optional<std::vector<uint8_t>> bytes_at(uint32_t address, uint32_t size) const;

 private:
  std::string path_;
  uint32_t entry_ = 0;
  std::vector<ElfSegment> segments_;
  std::vector<ElfSymbol> symbols_;  // sorted by address
};

}  // namespace s3cev40
