/*
 * Builds small ELF images byte by byte and checks what ElfImage reads from them, or the message
 * with which it refuses them. minimal_elf() gives a valid image, which the tests damage one field
 * at a time; elf_with() stretches it to many headers or sections to reach the reader's limits.
 * Most cases go to parse() from memory, while load() is tried on paths, because the kind and size
 * of a file are its concern.
 */
#include "io/elf.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "io/host_file.h"

namespace s3cev40 {
namespace {

// A minimal valid ELF header for an ARM executable with one program header and one segment.
std::vector<uint8_t> minimal_elf() {
  // The file header takes 52 bytes, one program header 32 and the code word 4. The code therefore
  // begins at 84, the offset the program header gives.
  std::vector<uint8_t> b(52 + 32 + 4, 0);
  const uint8_t ident[] = {0x7f, 'E', 'L', 'F', 1, 1, 1};
  std::memcpy(b.data(), ident, sizeof ident);
  auto put16 = [&](size_t off, uint16_t v) { std::memcpy(&b[off], &v, 2); };
  auto put32 = [&](size_t off, uint32_t v) { std::memcpy(&b[off], &v, 4); };
  put16(16, 2);   // executable
  put16(18, 40);  // ARM
  put32(24, 0x0c100000);
  put32(28, 52);  // program headers
  put16(42, 32);
  put16(44, 1);
  put32(52, 1);       // PT_LOAD
  put32(52 + 4, 84);  // offset
  put32(52 + 12, 0x0c100000);
  put32(52 + 16, 4);
  put32(52 + 20, 16);  // 12 bytes of zero-initialised data after the code
  put32(84, 0xeafffffe);
  return b;
}

TEST(Elf, ReadsLoadSegment) {
  const ElfImage image = ElfImage::parse(minimal_elf(), "good.elf");
  ASSERT_EQ(image.segments().size(), 1u);
  EXPECT_EQ(image.segments()[0].address, 0x0c100000u);
  EXPECT_EQ(image.segments()[0].data.size(), 4u);
  EXPECT_EQ(image.segments()[0].memory_size, 16u);
  EXPECT_EQ(image.entry(), 0x0c100000u);
}

// Each case changes one byte of a valid image, so just that check can be the cause. The last sets
// the file size to 255 against a memory size of 16; it also runs past the end of the 88-byte file,
// but the size comparison is what gets reported.
TEST(Elf, RefusesWhatIsNotAnArmExecutable) {
  struct Case {
    size_t offset;
    uint8_t value;
    const char* message;
  };
  const Case cases[] = {{0, 0, "it is not an ELF file (it does not begin with the ELF signature)"},
                        {4, 2, "not a 32-bit ELF file"},
                        {5, 2, "not little-endian"},
                        {16, 1, "not an executable"},
                        {18, 3, "not built for ARM"},
                        {52 + 16, 0xff, "segment file size exceeds its memory size"}};
  for (const Case& c : cases) {
    auto bytes = minimal_elf();
    bytes[c.offset] = c.value;
    try {
      ElfImage::parse(bytes, "bad.elf");
      ADD_FAILURE() << "accepted: " << c.message;
    } catch (const ElfError& e) {
      EXPECT_EQ(std::string(e.what()),
                std::string("bad.elf: not a valid ARM ELF image: ") + c.message);
    }
  }
}

// Six bytes are fewer than the file header needs, yet the message speaks of the signature and not
// of a truncated file.
TEST(Elf, AShortFileOfAnotherKindIsNamedAsNoElfFile) {
  const std::string text = "hello\n";
  try {
    ElfImage::parse(std::vector<uint8_t>(text.begin(), text.end()), "notes.txt");
    ADD_FAILURE() << "accepted";
  } catch (const ElfError& e) {
    EXPECT_EQ(std::string(e.what()),
              "notes.txt: not a valid ARM ELF image: it is not an ELF file (it does not begin "
              "with the ELF signature)");
  }
}

TEST(Elf, RefusesTruncatedAndMissingFiles) {
  auto bytes = minimal_elf();
  // Keeps the 52-byte file header whole and cuts the program header after 8 of its 32 bytes.
  bytes.resize(60);
  EXPECT_THROW(ElfImage::parse(bytes, "short.elf"), ElfError);
  EXPECT_THROW(ElfImage::load("/nonexistent/x.elf"), ElfError);
}

// An image of `count` program headers, each a LOAD of `file_size` bytes from offset 0, with
// `sections` section headers (none of them a symbol table) after them.
std::vector<uint8_t> elf_with(uint16_t count, uint32_t file_size, uint16_t sections = 0) {
  std::vector<uint8_t> b = minimal_elf();
  auto put16 = [&](size_t off, uint16_t v) { std::memcpy(&b[off], &v, 2); };
  auto put32 = [&](size_t off, uint32_t v) { std::memcpy(&b[off], &v, 4); };
  // The program headers come right after the file header, then the section headers, then 4096
  // spare bytes. New bytes are zero, so the section headers have type 0.
  b.resize(52 + 32 * size_t{count} + 40 * size_t{sections} + 4096);
  put16(44, count);
  for (uint16_t i = 0; i < count; ++i) {
    const size_t ph = 52 + 32 * size_t{i};
    put32(ph, 1);
    put32(ph + 4, 0);
    put32(ph + 12, 0x0c100000);
    put32(ph + 16, file_size);
    put32(ph + 20, file_size);
  }
  // The section table begins after the last program header; an offset of 0 goes with an image that
  // has no sections.
  put32(32, sections ? static_cast<uint32_t>(52 + 32 * size_t{count}) : 0);
  put16(46, 40);
  put16(48, sections);
  return b;
}

// Each case passes the earlier limits to reach its own. With 64 headers the count is still allowed
// and the file has 6196 bytes; each segment, at 6188, fits into it, but together they exceed it.
// The 40 declared headers would need 52 + 1280 bytes of a file of 88.
TEST(Elf, BoundsWhatAHostileHeaderCanMakeItRead) {
  const struct {
    const char* what;
    std::vector<uint8_t> bytes;
    std::string message;
  } cases[] = {
      {"65535 headers of the whole file", elf_with(65535, 1024),
       "65535 program headers, more than 64"},
      {"64 copies of the whole file", elf_with(64, 52 + 32 * 64 + 4096 - 8),
       "the segments hold more than the whole file"},
      {"a segment past the end", elf_with(1, 1 << 20), "truncated (offset 0)"},
      {"program headers past the end",
       [] {
         auto b = minimal_elf();
         b[44] = 40;  // 40 headers declared, one there
         return b;
       }(),
       "truncated (offset 52)"},
      {"2000 sections", elf_with(1, 16, 2000), "2000 sections, more than 1024"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      ElfImage::parse(c.bytes, "bad.elf");
      ADD_FAILURE() << "accepted";
    } catch (const ElfError& e) {
      EXPECT_EQ(std::string(e.what()), "bad.elf: not a valid ARM ELF image: " + c.message);
    }
  }
}

// The segment must still be listed with its memory size of 16, since that is the only trace of the
// memory it needs.
TEST(Elf, ASegmentOfOnlyZeroInitialisedDataHoldsNoBytes) {
  auto bytes = minimal_elf();
  std::memset(&bytes[52 + 16], 0, 4);  // file size 0: a bss segment
  const ElfImage image = ElfImage::parse(bytes, "bss.elf");
  ASSERT_EQ(image.segments().size(), 1u);
  EXPECT_TRUE(image.segments()[0].data.empty());
  EXPECT_EQ(image.segments()[0].memory_size, 16u);
}

TEST(Elf, LoadsOnlyARegularFileWithinItsCap) {
  const std::filesystem::path dir =
      std::filesystem::path(::testing::TempDir()) / ("elf_test_" + std::to_string(::getpid()));
  // Makes the test's own directory and, inside it, the one that load() is to refuse.
  std::filesystem::create_directories(dir / "directory");
  const std::string big = (dir / "big.elf").string();
  std::ofstream(big).close();
  // One byte over the cap is enough to be refused. The file has no ELF content either, yet the
  // size is what the message names.
  std::filesystem::resize_file(big, kMaxImageBytes + 1);  // sparse
  const struct {
    std::string path, message;
  } cases[] = {
      {(dir / "directory").string(), ": cannot read: it is a directory, not a regular file"},
      {big, ": larger than 64 MiB, more than this reads"},
  };
  for (const auto& c : cases) {
    try {
      ElfImage::load(c.path);
      ADD_FAILURE() << "loaded " << c.path;
    } catch (const ElfError& e) {
      EXPECT_EQ(std::string(e.what()), c.path + c.message);
    }
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace s3cev40
