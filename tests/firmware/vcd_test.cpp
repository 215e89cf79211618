// Waveform dumps of the recorder's runs, read back by real VCD clients: sigrok-cli's UART and
// I2S decoders, GTKWave's vcd2fst, and a decoder of the L3 lines against the codec's record.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "firmware_fixture.h"
#include "machine/irq_stats.h"
#include "machine/wave_dump.h"
#include "front/scenario/scenario.h"
#include "front/scenario/scenario_runner.h"
#include "test_files.h"

namespace s3cev40::testing {
namespace {

namespace fs = std::filesystem;

std::string run_board(const std::string& arguments, const fs::path& dir) {
  int status = 0;
  const std::string command = std::string(S3CEV40_BIN) + " run " + FIRMWARE_ELF + " " + arguments +
                              " 2>" + (dir / "stderr").string();
  const std::string out = output_of(command, status);
  EXPECT_EQ(status, 0) << read_file(dir / "stderr");
  return out;
}

bool have(const char* program) {
  int status = 0;
  output_of(std::string("command -v ") + program + " >/dev/null 2>&1", status);
  return status == 0;
}

// The recorder's console as the VCD's UART0 TXD line carries it, decoded by sigrok at the
// firmware's bit rate.
TEST(Vcd, SigrokDecodesTheUartLineIntoTheConsoleText) {
  ASSERT_TRUE(have("sigrok-cli")) << "sigrok-cli is missing (scripts/setup --tests installs it)";
  const fs::path dir = temp_dir("vcd_uart");
  const fs::path vcd = dir / "uart.vcd";
  const std::string console =
      run_board("--max-time 300ms --vcd " + vcd.string() + " --vcd-signals uart0", dir);
  ASSERT_NE(console.find("Tirvanel"), std::string::npos) << console;
  int status = 0;
  const std::string decoded = output_of("sigrok-cli -i " + vcd.string() +
                                            " -I vcd:downsample=100 -P uart:rx=TXD:baudrate=114286"
                                            " -A uart=rx-data 2>&1",
                                        status);
  ASSERT_EQ(status, 0) << decoded;
  std::string text;
  std::istringstream lines(decoded);
  for (std::string line; std::getline(lines, line);) {
    const size_t colon = line.rfind(": ");
    ASSERT_NE(colon, std::string::npos) << line;
    text.push_back(static_cast<char>(std::stoi(line.substr(colon + 2), nullptr, 16)));
  }
  EXPECT_EQ(text, console);
}

// What the codec's DAC received, read from a 16-bit stereo WAV file.
std::vector<std::pair<int16_t, int16_t>> wav_frames(const fs::path& file) {
  SF_INFO info{};
  SNDFILE* f = sf_open(file.c_str(), SFM_READ, &info);
  std::vector<std::pair<int16_t, int16_t>> frames;
  if (!f) return frames;
  std::vector<int16_t> samples(static_cast<size_t>(info.frames) * 2);
  sf_readf_short(f, samples.data(), info.frames);
  sf_close(f);
  for (size_t i = 0; i + 1 < samples.size(); i += 2)
    frames.emplace_back(samples[i], samples[i + 1]);
  return frames;
}

constexpr const char* kRecordAndPlay = R"(- mic: tone:440
- wait-text: {text: Salir, x: 60, y: 100, timeout: 3s}
- press: 1
- wait-text: {text: "GRABANDO:0", x: 50, y: 100, size: 2, timeout: 1s}
- wait: 200ms
- press: 3
- wait-text: {text: Salir, x: 60, y: 100, timeout: 1s}
- press: 2
- wait-text: {text: "0", x: 150, y: 50, timeout: 1s}
- press: 0
- wait-text: {text: "3", x: 50, y: 110, timeout: 1s}
- press: 0
- wait-text: {text: "KEYPAD 3 para", x: 50, y: 132, timeout: 1s}
- wait: 150ms
)";

// The IIS lines of a recording and its playback, decoded by sigrok's I2S decoder, carry
// exactly the frames the speaker's WAV holds, the played tone among them.
TEST(Vcd, SigrokDecodesTheIisLinesIntoTheSpeakerFrames) {
  ASSERT_TRUE(have("sigrok-cli")) << "sigrok-cli is missing (scripts/setup --tests installs it)";
  const fs::path dir = temp_dir("vcd_iis");
  std::ofstream(dir / "play.yaml") << kRecordAndPlay;
  const fs::path vcd = dir / "iis.vcd", wav = dir / "speaker.wav";
  run_board("--scenario " + (dir / "play.yaml").string() + " --speaker " + wav.string() +
                " --vcd " + vcd.string() + " --vcd-signals iis",
            dir);
  int status = 0;
  const std::string decoded =
      output_of("sigrok-cli -i " + vcd.string() +
                    " -I vcd:downsample=250 -P i2s:sck=SCLK:ws=LRCK:sd=SDO -A i2s=left:right 2>&1",
                status);
  ASSERT_EQ(status, 0) << decoded.substr(0, 500);
  std::vector<std::pair<int16_t, int16_t>> frames;
  std::istringstream lines(decoded);
  int16_t left = 0;
  for (std::string line; std::getline(lines, line);) {
    const size_t colon = line.rfind(": ");
    ASSERT_NE(colon, std::string::npos) << line;
    const auto sample = static_cast<int16_t>(std::stoul(line.substr(colon + 2), nullptr, 16));
    if (line.find("Left") != std::string::npos)
      left = sample;
    else
      frames.emplace_back(left, sample);
  }
  const std::vector<std::pair<int16_t, int16_t>> played = wav_frames(wav);
  ASSERT_GT(played.size(), 1000u);
  size_t loud = 0;
  for (const auto& f : played) loud += f.first > 1000 ? 1 : 0;
  ASSERT_GT(loud, 100u) << "the playback is silent";
  // The decoder reports a frame once the next one begins: the last frame has none after it.
  ASSERT_EQ(frames.size() + 1, played.size());
  for (size_t i = 0; i < frames.size(); ++i)
    ASSERT_EQ(frames[i], played[i]) << "frame " << i << " of " << played.size();
}

// What a run leaves, to compare a run with a dump against one without.
struct RunTrace {
  uint64_t cycle, instructions;
  std::string console;
  std::vector<StereoFrame> sound;
  GreyImage screen;
  std::vector<L3Byte> l3;
};

RunTrace record_and_play(const fs::path& vcd) {
  Board board;
  board.boot(firmware_image());
  std::unique_ptr<WaveDump> dump;
  if (!vcd.empty())
    dump =
        std::make_unique<WaveDump>(board, vcd.string(), wave::select_signals({}), kDefaultVcdLimit);
  ScenarioRunner runner(board);
  const Scenario scenario =
      parse_scenario(std::string("- speaker: start\n") + kRecordAndPlay, "play", ".");
  EXPECT_TRUE(runner.run(scenario).passed);
  if (dump) dump->stop();
  return {board.clock().now(),     board.instructions(),        board.console(),
          runner.sound().frames(), board.chip().lcd().render(), board.codec().l3_bytes()};
}

// Dumping every signal changes nothing the firmware sees: the same cycle count, console,
// sound, screen and codec settings as the same run without it.
TEST(Vcd, ADumpOfEverySignalLeavesTheRunAsItWas) {
  const fs::path dir = temp_dir("vcd_same");
  const RunTrace plain = record_and_play({});
  const RunTrace dumped = record_and_play(dir / "all.vcd");
  EXPECT_EQ(dumped.cycle, plain.cycle);
  EXPECT_EQ(dumped.instructions, plain.instructions);
  EXPECT_EQ(dumped.console, plain.console);
  EXPECT_TRUE(dumped.sound == plain.sound);
  EXPECT_TRUE(dumped.screen == plain.screen);
  EXPECT_TRUE(dumped.l3 == plain.l3);
  EXPECT_GT(fs::file_size(dir / "all.vcd"), 1'000'000u);
}

// GTKWave's converter reads a dump of every signal, with the header and values it expects.
TEST(Vcd, GtkwaveConvertsADumpOfEverySignal) {
  ASSERT_TRUE(have("vcd2fst")) << "vcd2fst is missing (scripts/setup --tests installs gtkwave)";
  const fs::path dir = temp_dir("vcd_fst");
  const fs::path vcd = dir / "all.vcd", fst = dir / "all.fst";
  run_board("--max-time 200ms --press 1@100ms --vcd " + vcd.string(), dir);
  int status = 0;
  const std::string out =
      output_of("vcd2fst " + vcd.string() + " " + fst.string() + " 2>&1", status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_GT(fs::file_size(fst), 1000u);
  const std::string text = read_file(vcd);
  for (const char* declared :
       {" PA0 $end", " TXD $end", " L3DATA $end", " SCLK $end", " SEGS [7:0] $end", " ROW1 $end",
        " TIMER0 $end", " IRQ $end", " TOUT0 $end", "$timescale 1ns $end"})
    EXPECT_NE(text.find(declared), std::string::npos) << declared;
}

// The size cap ends the dump with a note and a closing comment; the run goes on to its end.
// By 0.6 s the recorder has set up the codec and drawn its menu: far more than 8 KB of changes.
TEST(Vcd, TheSizeLimitEndsTheDumpNotTheRun) {
  const fs::path dir = temp_dir("vcd_limit");
  const fs::path vcd = dir / "small.vcd";
  const std::string console =
      run_board("--max-time 600ms --vcd " + vcd.string() + " --vcd-limit 8k", dir);
  const std::string errors = read_file(dir / "stderr");
  EXPECT_NE(errors.find("reached its size limit"), std::string::npos) << errors;
  EXPECT_NE(errors.find("time limit reached at 0.600000 s"), std::string::npos) << errors;
  EXPECT_LE(fs::file_size(vcd), 8192u);
  EXPECT_NE(read_file(vcd).find("$comment the dump ends here"), std::string::npos);
  EXPECT_NE(console.find("Tirvanel"), std::string::npos) << console;
}

// While the recorder records, its sample timer interrupts at a steady rate, every request
// is served, and each handler ends well before the next request.
TEST(IrqStatsOfTheRecorder, EveryTimerRequestIsServedWithinItsPeriod) {
  Board board;
  board.boot(firmware_image());
  ScenarioRunner runner(board);
  const auto steps = [&](const std::string& text) {
    ASSERT_TRUE(runner.run(parse_scenario(text, "record", ".")).passed) << text;
  };
  steps(R"(- wait-text: {text: Salir, x: 60, y: 100, timeout: 3s}
- press: 1
- wait-text: {text: "GRABANDO:0", x: 50, y: 100, size: 2, timeout: 1s}
)");
  IrqStats stats(board);
  steps("- wait: 500ms\n");
  const IrqStats::Source& timer = stats.source(kSrcTimer0);
  ASSERT_GT(timer.requests, 3000u);
  EXPECT_LE(timer.requests - timer.latency.count, 1u);  // the last may still be waiting
  const double period_ns = 500e6 / static_cast<double>(timer.requests);
  EXPECT_LT(static_cast<double>(timer.duration.max), period_ns);
  EXPECT_LT(static_cast<double>(timer.latency.max), period_ns);
  EXPECT_NE(stats.table().find("TIMER0"), std::string::npos);
}

// --- The L3 lines against the codec: every byte the model decoded is on the lines, framed
// by the mode line, complete at the eighth rising clock edge at the very time the model saw.
class VcdL3 : public FirmwareTest {};

struct DumpedByte {
  bool data_mode;
  uint8_t value;
  uint64_t ns;
};

std::vector<DumpedByte> decode_l3(const std::string& vcd) {
  std::istringstream in(vcd);
  std::map<std::string, std::string> code_of;  // name -> code
  std::string line;
  while (std::getline(in, line) && line != "$enddefinitions $end") {
    std::istringstream words(line);
    std::string var, kind, width, code, name;
    if (words >> var >> kind >> width >> code >> name && var == "$var") code_of[name] = code;
  }
  const std::string clock = code_of["L3CLOCK"], mode = code_of["L3MODE"], data = code_of["L3DATA"];
  std::vector<DumpedByte> bytes;
  uint64_t ns = 0;
  bool clock_level = true, mode_level = true, data_level = true;
  int bits = 0;
  uint8_t shift = 0;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '$') continue;
    if (line[0] == '#') {
      ns = std::stoull(line.substr(1));
      continue;
    }
    const bool level = line[0] == '1';
    const std::string code = line.substr(1);
    if (code == mode) {
      mode_level = level;
      bits = 0;
      shift = 0;
    } else if (code == data) {
      data_level = level;
    } else if (code == clock) {
      if (level && !clock_level) {
        if (data_level) shift |= static_cast<uint8_t>(1u << bits);
        if (++bits == 8) {
          bytes.push_back({mode_level, shift, ns});
          bits = 0;
          shift = 0;
        }
      }
      clock_level = level;
    }
  }
  return bytes;
}

TEST_F(VcdL3, TheCodecsL3BytesAreOnTheLinesAtTheTimesTheModelSawThem) {
  const fs::path dir = temp_dir("vcd_l3");
  const fs::path vcd = dir / "l3.vcd";
  board().codec().clear_l3_bytes();
  {
    WaveDump dump(board(), vcd.string(), wave::select_signals({"l3"}), kDefaultVcdLimit);
    // main sets the codec up after sys_init, the delay's calibration and lcd_init: 0.38 s
    // after boot on Dynarmic, 0.58 s on Unicorn (which prices a failed condition as run).
    board().run_for_ns(800'000'000);
    dump.stop();
  }
  const std::vector<L3Byte>& seen = board().codec().l3_bytes();
  const std::vector<uint64_t>& seen_ps = board().codec().l3_byte_times_ps();
  ASSERT_GE(seen.size(), 4u) << "the firmware sent the codec no L3 bytes";
  const std::vector<DumpedByte> dumped = decode_l3(read_file(vcd));
  ASSERT_EQ(dumped.size(), seen.size());
  for (size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(dumped[i].data_mode, seen[i].mode == L3Mode::kData) << "byte " << i;
    EXPECT_EQ(dumped[i].value, seen[i].value) << "byte " << i;
    EXPECT_EQ(dumped[i].ns, seen_ps[i] / 1000) << "byte " << i;
  }
}

}  // namespace
}  // namespace s3cev40::testing
