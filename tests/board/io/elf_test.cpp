#include "io/elf.h"

#include <gtest/gtest.h>

#include <cstring>

namespace s3cev40 {
namespace {

// A minimal valid ELF header for an ARM executable with one program header and one segment.
std::vector<uint8_t> minimal_elf() {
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

TEST(Elf, RefusesWhatIsNotAnArmExecutable) {
  struct Case {
    size_t offset;
    uint8_t value;
    const char* message;
  };
  const Case cases[] = {
      {0, 0, "no ELF signature"},   {4, 2, "not a 32-bit ELF file"},
      {5, 2, "not little-endian"},  {16, 1, "not an executable"},
      {18, 3, "not built for ARM"}, {52 + 16, 0xff, "segment file size exceeds its memory size"}};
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

TEST(Elf, RefusesTruncatedAndMissingFiles) {
  auto bytes = minimal_elf();
  bytes.resize(60);
  EXPECT_THROW(ElfImage::parse(bytes, "short.elf"), ElfError);
  EXPECT_THROW(ElfImage::load("/nonexistent/x.elf"), ElfError);
}

}  // namespace
}  // namespace s3cev40
