// The scenario reader and its checks against an image on arbitrary text: a refusal is a
// ScenarioError, never a crash. The files a scenario names are looked for in an empty
// directory, so they are all missing.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "io/elf.h"
#include "io/screen_text.h"
#include "front/scenario/scenario.h"

namespace {

const s3cev40::ElfImage& image() {
  static const s3cev40::ElfImage image = s3cev40::ElfImage::from_code(
      0x0c100000, {0xeafffffe},
      {{"main", 0x0c100000, 4, true},
       {"font", 0x0c101000, static_cast<uint32_t>(s3cev40::kFontSize), false},
       {"grabaciones", 0x0c102000, 32, false}});
  return image;
}

const std::filesystem::path& empty_directory() {
  static const std::filesystem::path dir = [] {
    auto d = std::filesystem::temp_directory_path() / "s3cev40-scenario-fuzz-empty";
    std::filesystem::create_directories(d);
    return d;
  }();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  try {
    const s3cev40::Scenario scenario =
        s3cev40::parse_scenario(text, "fuzz.yaml", empty_directory());
    s3cev40::check_against_image(scenario, image());
  } catch (const s3cev40::ScenarioError&) {
  }
  return 0;
}
