#include "sim/register_file.h"

#include <gtest/gtest.h>

#include <vector>

namespace s3cev40 {
namespace {

// A block with each kind of register: stored with read-only bits, computed, a write-only
// data port, a repeated block with a gap between its registers.
class Block {
 public:
  explicit Block(Log& log) : notes_(log, "BLOCK", 0x01000000) {}

  uint32_t read(uint32_t offset, unsigned size) { return regs_.read(offset, size); }
  void write(uint32_t offset, uint32_t value, unsigned size) { regs_.write(offset, value, size); }

  struct Written {
    unsigned index;
    uint32_t value, old;
    bool operator==(const Written&) const = default;
  };
  std::vector<Written> control_writes, data_writes, count_writes;
  uint32_t status = 0x80;
  RegisterNotes notes_;
  RegisterFile<Block> regs_{*this, kTable, 0x30, notes_};

 private:
  uint32_t read_status(unsigned) { return status | regs_[0x00]; }
  void control_written(unsigned i, uint32_t v, uint32_t old) {
    control_writes.push_back({i, v, old});
  }
  void data_written(unsigned i, uint32_t v, uint32_t old) { data_writes.push_back({i, v, old}); }
  void count_written(unsigned i, uint32_t v, uint32_t old) { count_writes.push_back({i, v, old}); }

  static inline const RegisterFile<Block>::Table kTable = {
      // name   offset  reset       writable    read                write
      {"CTRL", 0x00, 0xa5000005, 0x0000ff0f, nullptr, &Block::control_written},
      {"STAT", 0x04, 0, 0, &Block::read_status},
      {"DATA", 0x08, 0, 0, nullptr, &Block::data_written},
      {"CNT", 0x10, 0x11, 0xffff, nullptr, &Block::count_written, 3, 8},
  };
};

TEST(RegisterFile, BytesAndHalfWordsReadAndWriteTheirLanesOfTheMaskedRegister) {
  Log log;
  Block b(log);
  EXPECT_EQ(b.read(0x00, 4), 0xa5000005u);
  EXPECT_EQ(b.read(0x03, 1), 0xa5u);
  EXPECT_EQ(b.read(0x02, 2), 0xa500u);
  b.write(0x01, 0x3c, 1);  // bits 15..8: writable
  EXPECT_EQ(b.read(0x00, 4), 0xa5003c05u);
  b.write(0x00, 0xffffffff, 4);  // bits 7..4 and 31..16 are read-only
  EXPECT_EQ(b.read(0x00, 4), 0xa500ff0fu);
  // The action sees the merged value as written, and what was stored before.
  ASSERT_EQ(b.control_writes.size(), 2u);
  EXPECT_EQ(b.control_writes[0], (Block::Written{0, 0xa5003c05, 0xa5000005}));
  EXPECT_EQ(b.control_writes[1], (Block::Written{0, 0xffffffff, 0xa5003c05}));
  EXPECT_TRUE(log.lines().empty());
}

TEST(RegisterFile, ComputedReadsDataPortsAndRepeatedBlocks) {
  Log log;
  Block b(log);
  EXPECT_EQ(b.read(0x04, 4), 0xa5000085u);
  b.status = 0x40;
  EXPECT_EQ(b.read(0x04, 1), 0x45u);
  b.write(0x0a, 0x77, 1);  // a byte to a port merges onto 0 and is not stored
  EXPECT_EQ(b.data_writes, (std::vector<Block::Written>{{0, 0x770000, 0}}));
  EXPECT_EQ(b.read(0x08, 4), 0u);
  // CNT0 at 0x10, CNT1 at 0x18, CNT2 at 0x20; 0x14 and 0x1c are not registers.
  b.write(0x18, 0x12345, 4);
  b.write(0x20, 0x2, 2);
  EXPECT_EQ(b.read(0x10, 4), 0x11u);
  EXPECT_EQ(b.read(0x18, 4), 0x2345u);
  EXPECT_EQ(b.read(0x20, 4), 0x2u);
  EXPECT_EQ(b.count_writes, (std::vector<Block::Written>{{1, 0x12345, 0x11}, {2, 0x2, 0x11}}));
  EXPECT_EQ(b.regs_.name_at(0x1b), std::string("CNT"));
  EXPECT_EQ(b.regs_.name_at(0x1c), nullptr);
  b.regs_.reset();
  EXPECT_EQ(b.read(0x18, 4), 0x11u);
  EXPECT_EQ(b.read(0x00, 4), 0xa5000005u);
}

TEST(RegisterFile, MissingAndReadOnlyRegistersAreLoggedOnceEachAndNamed) {
  Log log;
  Block b(log);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(b.read(0x14, 4), 0u);
    b.write(0x1d, 1, 1);
    b.write(0x2c, 1, 4);  // inside the window, past the last register
    b.write(0x04, 1, 4);
    b.read(0x40, 4);  // outside the window
  }
  EXPECT_EQ(b.read(0x04, 4), 0xa5000085u);  // the write changed nothing
  EXPECT_EQ(log.lines(), (std::vector<std::string>{
                             "BLOCK: read of unimplemented register 0x01000014",
                             "BLOCK: write to unimplemented register 0x0100001c",
                             "BLOCK: write to unimplemented register 0x0100002c",
                             "BLOCK: write to read-only register 0x01000004 (STAT)",
                             "BLOCK: read of unimplemented register 0x01000040",
                         }));
  b.notes_.note_once("a mode that is not modelled");
  b.notes_.note_once("a mode that is not modelled");
  EXPECT_EQ(log.lines().back(), "BLOCK: a mode that is not modelled");
  EXPECT_EQ(log.lines().size(), 6u);
}

}  // namespace
}  // namespace s3cev40
