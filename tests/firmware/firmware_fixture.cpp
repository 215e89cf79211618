#include "firmware_fixture.h"

namespace s3cev40::testing {

const ElfImage& firmware_image() {
  static const ElfImage image = ElfImage::load(FIRMWARE_ELF);
  return image;
}

uint32_t FirmwareTest::put_string(const std::string& text, uint32_t address) {
  std::vector<uint8_t> bytes(text.begin(), text.end());
  bytes.push_back(0);
  board_->write_bytes(address, bytes);
  return address;
}

std::vector<std::pair<uint32_t, uint32_t>> FirmwareTest::writes_between(uint32_t begin,
                                                                        uint32_t end) const {
  std::vector<std::pair<uint32_t, uint32_t>> out;
  for (const Access& a : board_->bus().trace())
    if (a.write && a.address >= begin && a.address < end) out.emplace_back(a.address, a.value);
  return out;
}

}  // namespace s3cev40::testing
