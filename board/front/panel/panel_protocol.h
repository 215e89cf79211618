#pragma once
// The messages between the front panel page and the server.
//
// Page to server, JSON text messages, one object each with a "type":
//   {"type":"key","key":0..15,"down":true|false}       a keypad key pressed or let go
//   {"type":"button","button":"left"|"right","down":b}  a push button
//   {"type":"console","text":"..."}                     characters for UART0 to receive
//   {"type":"speed","mode":"realtime"|"fast"}           pace to the wall clock, or run flat out
//   {"type":"speed","factor":F}                         F virtual seconds per wall second,
//                                                       kMinSpeed..kMaxSpeed (1: real time)
//   {"type":"pause"} {"type":"resume"} {"type":"reset"} (reset boots the image afresh)
//   {"type":"step","ns":N}   pauses, then runs N ns of virtual time (1..kMaxStepNs)
//   {"type":"registers","id":N}   the chip's main state, read without side effects
//   {"type":"sound_capture","action":"start"|"stop"}    keep what the speaker plays; at the
//                                                       stop, /downloads/sound.wav holds it
//   {"type":"record_scenario","action":"start"|"stop"}  boot afresh and record the inputs; at
//                     the stop, /downloads/session.yaml and session-microphone.wav hold them
//   {"type":"read_text","id":N,"x":X,"y":Y,"count":C[,"size":"normal"|"double"]}
//   {"type":"find_text","id":N,"text":"..."[,"size":"normal"|"double"]}
//   {"type":"cpu","id":N[,"banked":true]}   r0..r15 and the CPSR (every mode's banked
//                                            registers and SPSR too with "banked")
//   {"type":"memory","id":N,"address":A,"length":L}   L (1..4096) bytes from A: hex
//                                   ("0x0c100000"), a symbol ("font") or one with an offset
//   {"type":"disassembly","id":N[,"address":A],"before":B,"after":C}   B (0..128) instructions
//                                   before A (the pc when absent) and C (1..128) from it on
//   {"type":"waves","id":N,"signals":[NAME,...],"span_ns":S}   the logic analyzer: the last
//                                   S (1000..4e9) ns of the signals named (groups or names,
//                                   as --vcd-signals takes them; at most 256 names)
//   {"type":"waves","id":N,"close":true}   the logic analyzer was closed: stop recording
// and binary messages (little-endian) of microphone samples at the codec's frame rate:
//   u8 kind 3, 3 bytes zero, u32 count, then count int16 mono samples.
//
// Server to page, JSON:
//   {"type":"hello","protocol":1,"image":NAME,"built":TIME,"mic":"browser"|"file"|"tone"|
//    "silence","width":320,"height":240,"max_image_bytes":N}  (again when the image changes)
//   {"type":"image_error","message":"..."}  an image changed on disk that cannot be booted
//   {"type":"image_notice","message":"..."}  serve --watch booted the image rebuilt on disk
//   {"type":"state", ...PanelState fields...}  with serve --gdb also "debugger":{"address":A,
//                       "connected":b,"holds":b,"why":"..."} (held: the board stands still)
//   {"type":"console","text":"..."}     bytes UART0 sent (ISO 8859-1 as Unicode)
//   {"type":"booted"}                   the image was booted afresh: the console starts over
//   {"type":"text","id":N,"text":"..."} {"type":"found","id":N,"points":[[x,y],...]}
//   {"type":"cpu"|"memory"|"disassembly","id":N,...}  the debug views (debug_views.h), read
//                                      without side effects
//   {"type":"waves","id":N,...}        the logic analyzer's signals (logic_analyzer.h)
//   {"type":"error","id":N,"message":"..."}  a read-back that could not be done
//   {"type":"download","what":"sound"|"scenario","files":[{"name":N,"url":U,"bytes":B},...],
//    "note":"..."}  to the page that stopped a capture or a recording
//   {"type":"notice","message":"..."}  a command the board refused (a reset whose microphone
//                                      file is gone, console input beyond its bound, a full
//                                      command queue), one line
// and binary:
//   picture: u8 kind 1, u8 0, u16 width, u16 height, u16 0, then width x height grey levels
//            (0 white .. 15 black), two per byte, the left pixel in the high nibble;
//   audio:   u8 kind 2, 3 bytes zero, u32 frames, f64 frame rate, then frames x (int16 left,
//            int16 right).
//
// Text in JSON is Unicode; the board's characters are ISO 8859-1 bytes, converted both ways
// (a character the board cannot hold becomes '?').
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "devices/input.h"
#include "io/elf.h"
#include "io/screen_text.h"
#include "sim/audio.h"
#include "sim/grey_image.h"

namespace s3cev40 {

inline constexpr int kProtocolVersion = 1;
// Larger messages close the connection.
inline constexpr size_t kMaxMessageBytes = 64 * 1024;
inline constexpr size_t kMaxMicrophoneSamples = 16384;
inline constexpr uint8_t kPictureMessage = 1, kAudioMessage = 2, kMicrophoneMessage = 3;
inline constexpr double kMinSpeed = 0.01, kMaxSpeed = 1000;
inline constexpr uint64_t kMaxStepNs = 10'000'000'000;

enum class RunMode { kRealTime, kFast };

// A keypad key or push button goes down or up ("key" and "button" messages).
struct InputCommand {
  Input input;
  bool down;
};
struct ConsoleCommand {
  std::string bytes;
};
struct SpeedCommand {
  RunMode mode;
  double factor = 1;  // paced runs: virtual seconds per wall second
};
struct StepCommand {
  uint64_t ns;
};
struct PauseCommand {};
struct ResumeCommand {};
struct ResetCommand {};
struct ReadTextCommand {
  int64_t id;
  int x, y, count;
  TextSize size;
};
struct FindTextCommand {
  int64_t id;
  std::string text;  // ISO 8859-1
  TextSize size;
};
struct MicrophoneCommand {
  std::vector<int16_t> samples;
};
// Not a page's message: an image loaded through the page or changed on disk, checked already.
struct LoadImageCommand {
  std::shared_ptr<const ElfImage> image;
  std::string name, built;
};
struct RegistersCommand {
  int64_t id;
};
// The debug views (debug_views.h).
struct CpuViewCommand {
  int64_t id;
  bool banked;
};
struct MemoryViewCommand {
  int64_t id;
  std::string address;  // as the page wrote it: hex or a symbol
  uint32_t length;
};
struct DisassemblyViewCommand {
  int64_t id;
  std::string address;  // empty: the pc
  int before, after;
};
struct WavesViewCommand {
  int64_t id;
  std::vector<std::string> signals;
  uint64_t span_ns;
  bool close;
};
struct SoundCaptureCommand {
  bool start;
};
struct RecordScenarioCommand {
  bool start;
};

using Command =
    std::variant<InputCommand, ConsoleCommand, SpeedCommand, PauseCommand, ResumeCommand,
                 ResetCommand, StepCommand, ReadTextCommand, FindTextCommand, MicrophoneCommand,
                 LoadImageCommand, SoundCaptureCommand, RecordScenarioCommand, RegistersCommand,
                 CpuViewCommand, MemoryViewCommand, DisassemblyViewCommand, WavesViewCommand>;

// The debug views' requests: reads that change nothing, each answered to its page.
inline bool is_debug_view(const Command& c) {
  return std::holds_alternative<CpuViewCommand>(c) ||
         std::holds_alternative<MemoryViewCommand>(c) ||
         std::holds_alternative<DisassemblyViewCommand>(c) ||
         std::holds_alternative<WavesViewCommand>(c);
}

// A message the server does not accept; what() is the reason sent when closing.
class ProtocolError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A JSON text message from the page. Throws ProtocolError.
Command parse_text_message(std::string_view text);
// A binary message from the page. Throws ProtocolError.
Command parse_binary_message(std::string_view bytes);

// The chip's main state, for the page's register view.
struct RegisterView {
  uint32_t pc = 0, cpsr = 0;
  std::string where;  // the function the PC is in
  uint32_t pending = 0, mask = 0, in_service = 0;
  bool irq = false;
  struct Timer {
    uint32_t count;
    bool counting;
  };
  std::vector<Timer> timers;
  uint32_t lcdcon1 = 0, lcdsaddr1 = 0;
  bool lcd_on = false;
  double lcd_frame_rate = 0;
  bool iis_running = false;
  int iis_tx = 0, iis_rx = 0;
  double iis_frame_rate = 0;
};
std::string registers_message(int64_t id, const RegisterView& view);

// A debugger beside the page (serve --gdb), as the page shows it.
struct DebuggerState {
  std::string address;     // where it listens: "127.0.0.1:1234"
  bool connected = false;  // a debugger is attached now
  bool holds = false;      // the board stands still for it
  std::string why;         // one line: why it holds the board
  bool operator==(const DebuggerState&) const = default;
};

// What the page shows beside the picture.
struct PanelState {
  double seconds = 0;  // virtual time since boot
  uint64_t instructions = 0;
  uint64_t cpu_cycles = 0;      // the cycles the CPU spent executing them
  double real_time_factor = 0;  // virtual seconds per wall second, lately
  // The share of the virtual time the CPU spent executing instructions, lately (0 to 1): the
  // rest it waited, skipped to the next event.
  double busy = 0;
  RunMode mode = RunMode::kRealTime;
  double speed = 1;  // the pace asked for when the mode is real time
  bool paused = false;
  bool halted = false;
  std::string halt_message;
  bool left_led = false, right_led = false;
  uint8_t segs = 0;
  double frame_rate = 0;  // the codec's frame rate (what microphone samples must be sent at)
  bool display_on = false;
  uint64_t microphone_frames = 0;         // browser microphone frames the board has received
  uint64_t frames_recorded = 0;           // frames read from the IIS receive FIFO
  bool listening = false;                 // the firmware read frames from the codec lately
  std::optional<DebuggerState> debugger;  // with serve --gdb
  bool operator==(const PanelState&) const = default;
};

std::string hello_message(const std::string& image, const std::string& built,
                          const std::string& mic);
std::string image_error_message(std::string_view message);
std::string image_notice_message(std::string_view message);
// Files (name, URL) ready for the page to save, with a note.
std::string download_message(const std::string& what,
                             const std::vector<std::pair<std::string, std::string>>& files,
                             const std::string& note);
std::string state_message(const PanelState& state);
std::string console_message(std::string_view bytes);
std::string booted_message();
std::string text_message(int64_t id, std::string_view text);
std::string found_message(int64_t id, const std::vector<ScreenPoint>& points);
std::string error_message(int64_t id, std::string_view message);
std::string notice_message(std::string_view message);
std::string picture_message(const GreyImage& picture);
std::string audio_message(const std::vector<StereoFrame>& frames, double frame_rate);

// ISO 8859-1 bytes to UTF-8 and back.
std::string latin1_to_utf8(std::string_view bytes);
std::string utf8_to_latin1(std::string_view text);

}  // namespace s3cev40
