/*
 * Turns assembly text into raw machine code by running an assembler, a linker and objcopy in turn,
 * each on the file the step before it wrote. A fresh temporary directory holds the files and is
 * deleted once the bytes are read. A failing tool stops the sequence with an exception carrying
 * its output.
 */
#include "arm_assembler.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace s3cev40 {

namespace {

void run(const std::string& command, const std::filesystem::path& dir) {
  const std::string log = (dir / "log").string();
  if (std::system((command + " >'" + log + "' 2>&1").c_str()) != 0) {
    std::ifstream in(log);
    throw std::runtime_error("assembling a probe failed: " +
                             std::string(std::istreambuf_iterator<char>(in), {}));
  }
}

}  // namespace

std::vector<uint8_t> assemble(const std::string& source, uint32_t origin) {
  std::string pattern = (std::filesystem::temp_directory_path() / "probe-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("assembling a probe: no temporary dir");
  const std::filesystem::path dir = pattern;
  // The unnamed stream closes at the end of this statement, so the source is written out before
  // the assembler opens it.
  std::ofstream(dir / "p.s") << ".syntax unified\n.text\n.global _start\n_start:\n"
                             << source << "\n";
  // The quote opened here is closed by each use, after the file name.
  const std::string d = "'" + dir.string() + "/";
  run(std::string(ARM_AS) + " -march=armv6 -mfloat-abi=soft -o " + d + "p.o' " + d + "p.s'", dir);
  char origin_text[16];
  std::snprintf(origin_text, sizeof origin_text, "0x%08x", origin);
  run(std::string(ARM_LD) + " -Ttext=" + origin_text + " -o " + d + "p.elf' " + d + "p.o'", dir);
  run(std::string(ARM_OBJCOPY) + " -O binary " + d + "p.elf' " + d + "p.bin'", dir);
  std::ifstream in(dir / "p.bin", std::ios::binary);
  std::vector<uint8_t> bytes(std::istreambuf_iterator<char>(in), {});
  std::filesystem::remove_all(dir);
  return bytes;
}

}  // namespace s3cev40
