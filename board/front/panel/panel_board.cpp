/*
 * Owns the running board and replaces it whole at each reset or image load, carrying over what
 * must outlast it, such as breakpoints and the log sink. reboot() builds the next board in locals
 * and swaps it in at the end, so a throw on the way leaves the current one running. set_input
 * turns presses and releases into input script entries in the board's own time. Console output and
 * audio gather here until they are taken. The raw microphone pointers belong to the current
 * board's codec and change together with board_.
 */
#include "front/panel/panel_board.h"

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <utility>

#include "front/panel/image_info.h"
#include "io/microphone.h"
#include "machine/boot_monitor.h"
#include "sim/duration.h"

namespace s3cev40 {

// image_ is declared before the members that read its path, so they see the image already moved
// in. Changing the order of the members would break that.
PanelBoard::PanelBoard(BootImage image, std::string mic, BoardOptions options)
    : image_(std::move(image)),
      image_name_(std::filesystem::path(image_.path()).filename().string()),
      image_built_(modification_time(image_.path())),
      mic_(std::move(mic)),
      options_(options) {
  if (mic_ != "browser") open_microphone(mic_);  // a bad source fails here, before any boot
  reboot();
}

void PanelBoard::reboot() {
  // The flash is copied out while the old board still exists. On the first boot, from the
  // constructor, there is no board yet.
  if (board_ && board_->booted_from_flash()) {
    const uint8_t* contents = board_->flash().contents();
    image_.flash_contents.emplace(contents, contents + kFlashSize);
  }
  // The new board is made whole before it replaces the old one: a microphone file that is
  // gone leaves the running board as it is.
  auto board = std::make_unique<Board>(options_);
  // Set before the boot, so that what the boot logs reaches the sink too.
  if (log_sink_) board->log().set_sink(log_sink_);
  std::unique_ptr<AudioSource> source;
  BrowserMicrophone* browser_mic = nullptr;
  if (mic_ == "browser") {
    auto mic = std::make_unique<BrowserMicrophone>();
    // The raw pointer is taken before ownership passes to the tap and on to the codec. It stays in
    // a local until the swap, so a later throw leaves browser_mic_ pointing at the running board's
    // microphone.
    browser_mic = mic.get();
    source = std::move(mic);
  } else {
    source = open_microphone(mic_);
  }
  auto tap = std::make_unique<MicrophoneTap>(std::move(source));
  MicrophoneTap* microphone_tap = tap.get();
  board->codec().set_microphone(std::move(tap));
  board->codec().set_speaker(&speaker_);
  boot_board(*board, image_);
  // The sink captures this, so a PanelBoard must not be moved once it has booted a board.
  board->set_console_sink([this](uint8_t byte) { console_.push_back(static_cast<char>(byte)); });
  if (board_) board->cpu().add_debugger_points(board_->cpu().breakpoints());  // gdb's, kept
  if (board_ && board_follower_) board_follower_(*board);
  // Destroys the old board and its codec, which leaves both microphone pointers dangling until the
  // next two lines replace them.
  board_ = std::move(board);
  browser_mic_ = browser_mic;
  microphone_tap_ = microphone_tap;
  // Output and audio not yet taken from the old board are dropped, and the press times go because
  // they were read from its clock.
  console_.clear();
  speaker_.take();
  pressed_at_ns_ = {};
  // The image may be another one, so its font is looked up again when next needed.
  font_.reset();
  last_frame_rate_ = kDefaultFrameRate;
}

void PanelBoard::load(ElfImage image, std::string name, std::string built) {
  // Comes first, so an image that does not fit is refused before the keeper is called or anything
  // is replaced.
  check_image_fits(image);
  if (flash_keeper_ && board_->booted_from_flash()) {
    try {
      flash_keeper_(board_->flash().contents());
    } catch (const std::exception& e) {
      throw std::runtime_error(name + " was not booted: " + e.what() + "; the flash boot runs on");
    }
  }
  // reboot() boots whatever image_ holds, so the new image goes in first and the old one is kept
  // for the catch below.
  BootImage previous = std::exchange(image_, std::move(image));
  try {
    reboot();
  } catch (...) {  // the microphone's file is gone: the running image stays
    image_ = std::move(previous);
    throw;
  }
  // Set only after the boot succeeded, so a failed load leaves the name and time of the image
  // still running.
  image_name_ = std::move(name);
  image_built_ = std::move(built);
}

void PanelBoard::set_log_sink(Log::Sink sink) {
  log_sink_ = std::move(sink);
  board_->log().set_sink(log_sink_);
}

uint64_t PanelBoard::now_ns() const { return Duration::ps(board_->clock().picoseconds()).in_ns(); }

void PanelBoard::set_input(Input input, bool down) {
  InputScript& script = board_->input();
  if (down) {
    // For example, a key pressed at 0 ms and let go at 20 ms has its release set for 100 ms; a new
    // press at 50 ms cancels that, and the key stays down. pressed_at_ns_ keeps the first press,
    // as the key never went up.
    script.clear(input);  // pressed again before a short press ended: it goes on
    if (script.down(input)) return;
    pressed_at_ns_[index_of(input)] = now_ns();
    script.set(input, true);
    return;
  }
  // A second release changes nothing while the first one is still waiting in the script.
  if (!script.down(input) || script.pending(input)) return;
  // A press at 500 ms let go at 530 ms ends at 600 ms; let go at 700 ms, it ends at once.
  const uint64_t earliest_ns = pressed_at_ns_[index_of(input)] + kMinimumPressNs;
  if (now_ns() < earliest_ns)
    script.release(input, earliest_ns);
  else
    script.set(input, false);
}

void PanelBoard::release_all() {
  // Goes through set_input, so short presses still last their minimum time and inputs that are
  // already up are skipped.
  for (size_t i = 0; i < kInputCount; ++i) set_input(static_cast<Input>(i), false);
}

void PanelBoard::send_console(std::string_view bytes) {
  const size_t waiting = board_->console_typed_ahead();
  // Input is taken whole or not at all: with 16,000 bytes waiting, 500 more would make 16,500,
  // over the limit of 16,384, and none are typed.
  if (waiting + bytes.size() > kMaxConsoleInputBytes)
    throw std::runtime_error("console input of " + std::to_string(bytes.size()) +
                             " bytes refused: " + std::to_string(waiting) +
                             " bytes still wait for the serial line, and it holds at most " +
                             std::to_string(kMaxConsoleInputBytes));
  board_->type_console(bytes);
}

void PanelBoard::feed_microphone(const std::vector<int16_t>& samples) {
  if (browser_mic_) browser_mic_->feed(samples, frame_rate());
}

// Leaves console_ empty, so each byte is handed out once.
std::string PanelBoard::take_console() { return std::exchange(console_, {}); }

double PanelBoard::frame_rate() {
  const Iis& iis = board_->chip().iis();
  // The last running rate is remembered, so it still holds after the interface stops; before any,
  // the default applies.
  if (iis.running() && iis.frame_rate() > 0) last_frame_rate_ = iis.frame_rate();
  return last_frame_rate_;
}

PanelState PanelBoard::state() {
  PanelState s;
  s.seconds = board_->seconds();
  s.instructions = board_->instructions();
  s.cpu_cycles = board_->cpu_cycles();
  s.halted = board_->halted();
  s.halt_message = board_->halt_message();
  s.left_led = board_->leds().lit(Led::kLeft);
  s.right_led = board_->leds().lit(Led::kRight);
  s.segs = board_->segs().value();
  s.frame_rate = frame_rate();
  s.display_on = board_->chip().lcd().enabled();
  s.microphone_frames = browser_mic_ ? browser_mic_->received() : 0;
  s.frames_recorded = board_->chip().iis().frames_taken();
  return s;
}

const std::vector<uint8_t>& PanelBoard::font() {
  // Cached until the next boot. When the lookup throws, font_ stays empty and the next call tries
  // again.
  if (!font_) font_ = firmware_font(image_.elf);  // throws std::runtime_error naming the image
  return *font_;
}

std::string PanelBoard::read_text(int x, int y, int count, TextSize size) {
  return ScreenText(picture(), font()).read(x, y, static_cast<size_t>(count), size);
}

std::vector<ScreenPoint> PanelBoard::find_text(const std::string& text, TextSize size) {
  return ScreenText(picture(), font()).find(text, size);
}

RegisterView PanelBoard::registers() {
  RegisterView v;
  const CpuEngine& cpu = board_->cpu();
  v.pc = cpu.reg(15);
  v.cpsr = cpu.cpsr();
  v.where = board_->describe(v.pc);
  Chip& chip = board_->chip();
  v.pending = chip.interrupts().pending();
  v.mask = chip.interrupts().mask();
  v.in_service = chip.interrupts().in_service();
  v.irq = chip.interrupts().irq_asserted();
  // Pushed in order, so an entry's index is its timer number.
  for (int t = 0; t < 6; ++t)
    v.timers.push_back({chip.pwm_timers().count(t), chip.pwm_timers().counting(t)});
  LcdController& lcd = chip.lcd();
  v.lcdcon1 = lcd.read(0x00, 4);  // LCDCON1 and LCDSADDR1: plain reads of the model
  v.lcdsaddr1 = lcd.read(0x08, 4);
  v.lcd_on = lcd.enabled();
  v.lcd_frame_rate = lcd.frame_rate_hz();
  const Iis& iis = chip.iis();
  v.iis_running = iis.running();
  v.iis_tx = iis.tx_count();
  v.iis_rx = iis.rx_count();
  v.iis_frame_rate = iis.frame_rate();
  return v;
}

std::string PanelBoard::microphone_kind() const {
  if (mic_ == "browser" || mic_ == "silence") return mic_;
  // rfind from position 0 can match only at the start, so a path with "tone:" further along still
  // counts as a file.
  if (mic_.rfind("tone:", 0) == 0) return "tone";
  return "file";
}

}  // namespace s3cev40
