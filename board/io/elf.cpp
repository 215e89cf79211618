/*
 * Parses an ARM ELF file held in memory into load segments and a symbol list, or builds such an
 * image from bare code words. The header is checked first, because the segment and symbol passes
 * take the positions of their tables from it. One reader does the bounds checks, and its failures
 * become an ElfError naming the path. Lookups by address depend on the symbols being sorted, which
 * both ways of making an image see to.
 */
#include "io/elf.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "io/host_file.h"

namespace s3cev40 {

namespace {

constexpr uint16_t kExecutable = 2;
constexpr uint16_t kMachineArm = 40;
constexpr uint32_t kLoadSegment = 1;
constexpr uint32_t kSymbolTable = 2;
constexpr uint8_t kTypeObject = 1, kTypeFunction = 2;
// Far more than any linker makes for an image of this board: a header claiming more is not
// an image, and bounding them bounds the work of reading one.
constexpr uint16_t kMaxProgramHeaders = 64;
constexpr uint16_t kMaxSections = 1024;

class Reader {
 public:
  // Keeps references, so the bytes and the path must outlive the reader.
  Reader(const std::vector<uint8_t>& bytes, const std::string& path) : b_(bytes), path_(path) {}

  uint32_t u32(uint64_t off) const { return check(off, 4), get<uint32_t>(off); }
  uint16_t u16(uint64_t off) const { return check(off, 2), get<uint16_t>(off); }
  uint8_t u8(uint64_t off) const { return check(off, 1), b_[off]; }
  void check(uint64_t off, uint64_t len) const {
    // The second test catches a sum that wraps past 64 bits and so looks small.
    if (off + len > b_.size() || off + len < off)
      fail("truncated (offset " + std::to_string(off) + ")");
  }
  [[noreturn]] void fail(const std::string& what) const {
    throw ElfError(path_ + ": not a valid ARM ELF image: " + what);
  }
  // The NUL-terminated name at `off`, at most kMaxName bytes long.
  std::string string_at(uint64_t off) const {
    constexpr size_t kMaxName = 4096;
    check(off, 1);
    const auto* p = reinterpret_cast<const char*>(b_.data() + off);
    // One byte more than the longest name leaves room for its NUL, so a name of 4096 bytes still
    // passes. No NUL within that room means that the name is too long or that the file ended
    // first.
    const size_t room = std::min<uint64_t>(b_.size() - off, kMaxName + 1);
    const size_t length = strnlen(p, room);
    if (length == room)
      fail("a symbol name is not terminated within " + std::to_string(kMaxName) + " bytes");
    return std::string(p, length);
  }
  const std::vector<uint8_t>& bytes() const { return b_; }

 private:
  template <typename T>
  T get(uint64_t off) const {
    // Copied rather than read through a cast pointer, because the offset need not be aligned for
    // T.
    T v;
    std::memcpy(&v, b_.data() + off, sizeof v);
    return v;
  }
  const std::vector<uint8_t>& b_;
  const std::string& path_;
};

void check_header(const Reader& r) {
  // The signature first, so that a file of another kind (a text, a sound) is named as such
  // rather than as a short ELF file.
  if (r.bytes().size() < 4 || std::memcmp(r.bytes().data(),
                                          "\x7f"
                                          "ELF",
                                          4) != 0)
    r.fail("it is not an ELF file (it does not begin with the ELF signature)");
  // A 32-bit ELF header is 52 bytes long, so a shorter file is refused before any of its fields is
  // looked at.
  r.check(0, 52);
  if (r.u8(4) != 1) r.fail("not a 32-bit ELF file");
  if (r.u8(5) != 1) r.fail("not little-endian");
  if (r.u16(16) != kExecutable) r.fail("not an executable");
  if (r.u16(18) != kMachineArm) r.fail("not built for ARM");
}

std::vector<ElfSegment> read_segments(const Reader& r) {
  const uint32_t phoff = r.u32(28);
  const uint16_t phentsize = r.u16(42), phnum = r.u16(44);
  if (phnum == 0) r.fail("no program headers");
  if (phentsize < 32) r.fail("bad program header size");
  if (phnum > kMaxProgramHeaders)
    r.fail(std::to_string(phnum) + " program headers, more than " +
           std::to_string(kMaxProgramHeaders));
  r.check(phoff, uint64_t{phnum} * phentsize);
  std::vector<ElfSegment> out;
  uint64_t loaded = 0;  // file bytes the segments hold, together
  for (uint16_t i = 0; i < phnum; ++i) {
    const uint64_t ph = phoff + uint64_t{i} * phentsize;
    if (r.u32(ph) != kLoadSegment) continue;
    const uint32_t offset = r.u32(ph + 4), paddr = r.u32(ph + 12);
    const uint32_t filesz = r.u32(ph + 16), memsz = r.u32(ph + 20);
    if (memsz == 0) continue;
    if (filesz > memsz) r.fail("segment file size exceeds its memory size");
    r.check(offset, filesz);
    loaded += filesz;
    // Each segment lies within the file, but several headers may name the same bytes: 64 of them
    // covering a whole 1 MB file would copy 64 MB. Limiting the sum to the file's size bounds the
    // memory used.
    if (loaded > r.bytes().size()) r.fail("the segments hold more than the whole file");
    ElfSegment seg{paddr, {}, memsz};
    seg.data.assign(r.bytes().begin() + offset, r.bytes().begin() + offset + filesz);
    out.push_back(std::move(seg));
  }
  if (out.empty()) r.fail("no loadable segment");
  return out;
}

std::vector<ElfSymbol> read_symbols(const Reader& r) {
  const uint32_t shoff = r.u32(32);
  const uint16_t shentsize = r.u16(46), shnum = r.u16(48);
  std::vector<ElfSymbol> out;
  // An image without a section table is still accepted; it has no symbols to look up.
  if (shoff == 0 || shnum == 0) return out;
  if (shentsize < 40) r.fail("bad section header size");
  if (shnum > kMaxSections)
    r.fail(std::to_string(shnum) + " sections, more than " + std::to_string(kMaxSections));
  r.check(shoff, uint64_t{shnum} * shentsize);
  bool seen = false;
  for (uint16_t i = 0; i < shnum; ++i) {
    const uint64_t sh = shoff + uint64_t{i} * shentsize;
    if (r.u32(sh + 4) != kSymbolTable) continue;
    if (std::exchange(seen, true)) r.fail("more than one symbol table");
    const uint32_t offset = r.u32(sh + 16), size = r.u32(sh + 20), link = r.u32(sh + 24);
    const uint32_t entsize = r.u32(sh + 36);
    // An entry must hold the 16 bytes read from it below, and link must pick a header inside the
    // table checked above, because the string table's offset is read from that header.
    if (entsize < 16 || link >= shnum) r.fail("bad symbol table");
    const uint32_t strtab = r.u32(shoff + uint64_t{link} * shentsize + 16);
    r.check(offset, size);
    // Starts at the second entry, since entry 0 of an ELF symbol table is the reserved null
    // symbol.
    for (uint32_t s = entsize; s + entsize <= size; s += entsize) {
      const uint64_t sym = offset + s;
      // The low four bits hold the symbol's type, the high four its binding.
      const uint8_t type = r.u8(sym + 12) & 0xf;
      if (type != kTypeFunction && type != kTypeObject) continue;
      std::string name = r.string_at(strtab + r.u32(sym));
      if (name.empty()) continue;
      // Bit 0 of a function's address marks Thumb code; data keeps its exact address.
      const bool function = type == kTypeFunction;
      const uint32_t value = r.u32(sym + 4);
      out.push_back(
          ElfSymbol{std::move(name), function ? value & ~1u : value, r.u32(sym + 8), function});
    }
  }
  std::sort(out.begin(), out.end(),
            [](const ElfSymbol& a, const ElfSymbol& b) { return a.address < b.address; });
  return out;
}

}  // namespace

ElfImage ElfImage::load(const std::string& path) {
  std::string text;
  try {
    text = read_regular_file(path, kMaxImageBytes);
  } catch (const HostFileError& e) {
    // Rethrown so that callers meet the same error type for an unreadable file as for a malformed
    // one.
    throw ElfError(e.what());
  }
  return parse(std::vector<uint8_t>(text.begin(), text.end()), path);
}

ElfImage ElfImage::parse(const std::vector<uint8_t>& bytes, const std::string& path) {
  Reader r(bytes, path);
  check_header(r);
  ElfImage image;
  image.path_ = path;
  image.entry_ = r.u32(24);
  image.segments_ = read_segments(r);
  image.symbols_ = read_symbols(r);
  return image;
}

ElfImage ElfImage::from_code(uint32_t address, const std::vector<uint32_t>& words,
                             std::vector<ElfSymbol> symbols) {
  ElfImage image;
  image.path_ = "(code)";
  image.entry_ = address;
  ElfSegment seg{address, std::vector<uint8_t>(words.size() * 4), 0};
  // An empty vector's data() may be null, which memcpy must not be given even for no bytes.
  if (!words.empty()) std::memcpy(seg.data.data(), words.data(), seg.data.size());
  // Two words give 8 bytes of data and a memory size of 8, so the segment has no zero-initialised
  // tail.
  seg.memory_size = static_cast<uint32_t>(seg.data.size());
  image.segments_.push_back(std::move(seg));
  std::sort(symbols.begin(), symbols.end(),
            [](const ElfSymbol& a, const ElfSymbol& b) { return a.address < b.address; });
  image.symbols_ = std::move(symbols);
  return image;
}

// When several symbols share the name, the first in address order is returned.
std::optional<ElfSymbol> ElfImage::find(const std::string& name) const {
  for (const auto& s : symbols_)
    if (s.name == name) return s;
  return std::nullopt;
}

// Relies on the address order to stop at the first symbol above the address. A symbol of size 0
// counts as one byte long. When no extent holds the address, the last function at or below it is
// the answer, never a data object: with a function at 0x100 of size 0x10 and nothing else below
// 0x200, address 0x120 still gives that function. The result is null when there is no such
// function, and otherwise points into this image's own list.
const ElfSymbol* ElfImage::containing(uint32_t address) const {
  const ElfSymbol* best = nullptr;
  for (const auto& s : symbols_) {
    if (s.address > address) break;
    if (address < s.address + std::max<uint32_t>(s.size, 1)) return &s;
    if (s.function) best = &s;
  }
  return best;
}

std::optional<std::vector<uint8_t>> ElfImage::bytes_at(uint32_t address, uint32_t size) const {
  for (const ElfSegment& seg : segments_) {
    const uint64_t offset = uint64_t{address} - seg.address;
    // The first test rejects the wrapped offset of an address below the segment. The second adds
    // in 64 bits, so a large size cannot wrap round and seem to fit.
    if (address < seg.address || offset + size > seg.memory_size) continue;
    std::vector<uint8_t> out(size, 0);
    // Stops at the end of the file contents and leaves the rest zero. In a segment with 8 bytes of
    // data and a memory size of 16, reading 8 bytes from offset 4 gives 4 bytes of data and then 4
    // zeros.
    for (uint32_t i = 0; i < size && offset + i < seg.data.size(); ++i)
      out[i] = seg.data[offset + i];
    return out;
  }
  return std::nullopt;
}

}  // namespace s3cev40
