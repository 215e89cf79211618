/*
 * Turns what the page sends into typed Command values, and the server's data into JSON or binary
 * messages. parse_text_message() parses the JSON and hands an object to parse_object(), which
 * picks the command by its type and draws values through field helpers that throw ProtocolError on
 * a missing, mistyped or out-of-range member. parse_binary_message() checks header and length
 * before it decodes samples. The message builders go the other way and pass the board's byte
 * strings through latin1_to_utf8(), since dump() throws on invalid UTF-8. The functions keep no
 * state between calls.
 */
#include "front/panel/panel_protocol.h"

#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>

#include "soc/lcd_controller.h"
#include "front/panel/image_info.h"

namespace s3cev40 {

namespace {

using nlohmann::json;

// Applied after the conversion to ISO 8859-1, so it counts the board's characters and not bytes of
// UTF-8: 4096 times é is 8192 bytes in the message and still passes.
constexpr int kMaxTextLength = 4096;

// Returns a reference into message, so the result is valid only as long as the message lives;
// parse_text_message() holds the parsed object until parse_object() has returned.
const json& field(const json& message, const char* name) {
  const auto it = message.find(name);
  if (it == message.end()) throw ProtocolError(std::string("missing field \"") + name + "\"");
  return *it;
}

bool boolean_field(const json& message, const char* name) {
  const json& value = field(message, name);
  if (!value.is_boolean()) throw ProtocolError(std::string("\"") + name + "\" is not a boolean");
  return value.get<bool>();
}

// Both bounds are inclusive. 5 passes, while 5.0 is stored as a floating-point number and is
// refused. An unsigned value too large for int64_t turns negative in the conversion, so the
// comparison with low catches it as long as low is 0 or more, as it is for the callers here.
int64_t integer_field(const json& message, const char* name, int64_t low, int64_t high) {
  const json& value = field(message, name);
  if (!value.is_number_integer())
    throw ProtocolError(std::string("\"") + name + "\" is not an integer");
  const int64_t v = value.get<int64_t>();
  if (v < low || v > high)
    throw ProtocolError(std::string("\"") + name + "\" is out of range " + std::to_string(low) +
                        ".." + std::to_string(high));
  return v;
}

std::string string_field(const json& message, const char* name) {
  const json& value = field(message, name);
  if (!value.is_string()) throw ProtocolError(std::string("\"") + name + "\" is not a string");
  return value.get<std::string>();
}

// The member is optional and defaults to normal. When it is there it must be one of the two words
// exactly, and string_field() refuses a value of another type.
TextSize size_field(const json& message) {
  if (!message.contains("size")) return TextSize::kNormal;
  const std::string size = string_field(message, "size");
  if (size == "normal") return TextSize::kNormal;
  if (size == "double") return TextSize::kDouble;
  throw ProtocolError("\"size\" is neither \"normal\" nor \"double\"");
}

// Gives the text in the board's encoding: é becomes the single byte 0xe9, and a character beyond
// U+00FF becomes '?' and not an error.
std::string text_field(const json& message, const char* name) {
  std::string text = utf8_to_latin1(string_field(message, name));
  if (text.size() > kMaxTextLength)
    throw ProtocolError(std::string("\"") + name + "\" is longer than " +
                        std::to_string(kMaxTextLength) + " characters");
  return text;
}

// Checks the length alone. The text goes on uninterpreted into the memory or disassembly command,
// so a message accepted here can still carry an address that means nothing.
std::string address_field(const json& message) {
  std::string text = string_field(message, "address");
  if (text.size() > 256) throw ProtocolError("\"address\" is longer than 256 characters");
  return utf8_to_latin1(text);
}

// A close request needs nothing but the id: it returns before "signals" and "span_ns" are looked
// at, with no names and a span of 0. With "close" absent or false both of them are required.
WavesViewCommand waves_command(const json& m, int64_t id) {
  if (m.contains("close") && boolean_field(m, "close")) return WavesViewCommand{id, {}, 0, true};
  const json& names = field(m, "signals");
  // An empty array passes; the limit is on the number of names, and the loop below checks the
  // names themselves.
  if (!names.is_array() || names.size() > 256)
    throw ProtocolError("\"signals\" is not an array of at most 256 names");
  WavesViewCommand command{id, {}, 0, false};
  for (const json& name : names) {
    if (!name.is_string() || name.get<std::string>().size() > 64)
      throw ProtocolError("\"signals\" holds something else than a name of at most 64 characters");
    command.signals.push_back(name.get<std::string>());
  }
  // The range runs from a microsecond to four seconds and has no negative values, so the cast to
  // unsigned keeps the number as it is.
  command.span_ns = static_cast<uint64_t>(integer_field(m, "span_ns", 1000, 4'000'000'000));
  return command;
}

// Compares the type with the known words in turn. A branch that matches returns or throws, so the
// last line is reached only for an unknown type. Members that a type does not use are ignored.
// Braced initialisers are evaluated left to right, so of several bad members the first one listed
// decides the error.
Command parse_object(const json& m) {
  const std::string type = string_field(m, "type");
  if (type == "key")
    return InputCommand{keypad_key(static_cast<int>(integer_field(m, "key", 0, 15))),
                        boolean_field(m, "down")};
  if (type == "button") {
    const std::string name = string_field(m, "button");
    if (name != "left" && name != "right")
      throw ProtocolError("\"button\" is neither \"left\" nor \"right\"");
    return InputCommand{name == "left" ? Input::kLeftButton : Input::kRightButton,
                        boolean_field(m, "down")};
  }
  if (type == "console") return ConsoleCommand{text_field(m, "text")};
  if (type == "speed") {
    // "factor" wins over "mode": when it is present, "mode" is not read and the command is a
    // real-time one at that pace. operator[] on a const object needs the key to exist, which
    // contains() has just shown.
    if (m.contains("factor")) {
      const json& factor = m["factor"];
      // The type is tested first because get<double>() on a non-number throws a JSON exception,
      // which parse_text_message() does not turn into a ProtocolError at this stage. The negated
      // comparisons would refuse a NaN too, as it fails both >= and <=.
      if (!factor.is_number() || !(factor.get<double>() >= kMinSpeed) ||
          !(factor.get<double>() <= kMaxSpeed))
        throw ProtocolError("\"factor\" is not a number from 0.01 to 1000");
      return SpeedCommand{RunMode::kRealTime, factor.get<double>()};
    }
    const std::string mode = string_field(m, "mode");
    if (mode == "realtime") return SpeedCommand{RunMode::kRealTime};
    if (mode == "fast") return SpeedCommand{RunMode::kFast};
    throw ProtocolError("\"mode\" is neither \"realtime\" nor \"fast\"");
  }
  if (type == "pause") return PauseCommand{};
  if (type == "resume") return ResumeCommand{};
  if (type == "reset") return ResetCommand{};
  // Both types share the check of "action" and differ in the command they build; "start" becomes
  // true and "stop" false.
  if (type == "sound_capture" || type == "record_scenario") {
    const std::string action = string_field(m, "action");
    if (action != "start" && action != "stop")
      throw ProtocolError("\"action\" is neither \"start\" nor \"stop\"");
    if (type == "sound_capture") return SoundCaptureCommand{action == "start"};
    return RecordScenarioCommand{action == "start"};
  }
  if (type == "step")
    return StepCommand{
        static_cast<uint64_t>(integer_field(m, "ns", 1, static_cast<int64_t>(kMaxStepNs)))};
  constexpr int64_t kMaxId = int64_t{1} << 53;  // exact in a JavaScript number
  if (type == "read_text")
    return ReadTextCommand{
        integer_field(m, "id", 0, kMaxId), static_cast<int>(integer_field(m, "x", 0, kPanelWidth)),
        static_cast<int>(integer_field(m, "y", 0, kPanelHeight)),
        static_cast<int>(integer_field(m, "count", 1, kPanelWidth)), size_field(m)};
  if (type == "registers") return RegistersCommand{integer_field(m, "id", 0, kMaxId)};
  if (type == "cpu")
    return CpuViewCommand{integer_field(m, "id", 0, kMaxId),
                          m.contains("banked") && boolean_field(m, "banked")};
  if (type == "memory")
    return MemoryViewCommand{integer_field(m, "id", 0, kMaxId), address_field(m),
                             static_cast<uint32_t>(integer_field(m, "length", 1, 4096))};
  // "before" may be 0 but "after" is at least 1, so a request covers at least the instruction at
  // the address itself.
  if (type == "disassembly")
    return DisassemblyViewCommand{integer_field(m, "id", 0, kMaxId),
                                  m.contains("address") ? address_field(m) : "",
                                  static_cast<int>(integer_field(m, "before", 0, 128)),
                                  static_cast<int>(integer_field(m, "after", 1, 128))};
  if (type == "waves") return waves_command(m, integer_field(m, "id", 0, kMaxId));
  if (type == "find_text") {
    FindTextCommand command{integer_field(m, "id", 0, kMaxId), text_field(m, "text"),
                            size_field(m)};
    if (command.text.empty()) throw ProtocolError("\"text\" is empty");
    return command;
  }
  // The error text becomes the reason in a close frame, which holds little more than a hundred
  // bytes, so the quoted type is cut to 40.
  throw ProtocolError("unknown message type \"" + type.substr(0, 40) + "\"");
}

// Writes the low byte first whatever the host's own order: 320, or 0x0140, becomes 0x40, 0x01. The
// two bytes must exist already, so callers size the string beforehand.
void put_u16(std::string& out, size_t at, uint16_t v) {
  out[at] = static_cast<char>(v & 0xff);
  out[at + 1] = static_cast<char>(v >> 8);
}

void put_u32(std::string& out, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<char>((v >> (8 * i)) & 0xff);
}

// Reads the low byte first: 02 01 00 00 gives 258. The step through uint8_t matters, as a plain
// char of 0x80 or more may be negative and would fill the higher bytes with ones. The caller makes
// sure that four bytes follow at.
uint32_t get_u32(std::string_view in, size_t at) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= uint32_t{static_cast<uint8_t>(in[at + i])} << (8 * i);
  return v;
}

const char* mode_name(RunMode mode) { return mode == RunMode::kFast ? "fast" : "realtime"; }

}  // namespace

// The try block covers the parsing alone, so a ProtocolError from parse_object() reaches the
// caller with its own text. Valid JSON that is no object, such as 5 or [1], is refused before
// members are looked up.
Command parse_text_message(std::string_view text) {
  json message;
  try {
    message = json::parse(text);
  } catch (const json::exception&) {
    throw ProtocolError("not a JSON text");
  }
  if (!message.is_object()) throw ProtocolError("not a JSON object");
  return parse_object(message);
}

Command parse_binary_message(std::string_view bytes) {
  constexpr size_t kHeader = 8;
  // The checks build on one another: this one makes the reads of the kind and the count valid, the
  // limit on the count bounds the allocation, and the length check keeps the loop's indexes inside
  // bytes.
  if (bytes.size() < kHeader) throw ProtocolError("binary message shorter than its header");
  if (static_cast<uint8_t>(bytes[0]) != kMicrophoneMessage)
    throw ProtocolError("binary message of unknown kind " +
                        std::to_string(static_cast<uint8_t>(bytes[0])));
  const uint32_t count = get_u32(bytes, 4);
  if (count > kMaxMicrophoneSamples)
    throw ProtocolError("microphone message of more than " + std::to_string(kMaxMicrophoneSamples) +
                        " samples");
  // The length has to match exactly: two samples need 8 + 4 = 12 bytes, and 11 or 13 are refused.
  // A count of 0 with the bare header passes and gives an empty command.
  if (bytes.size() != kHeader + 2 * size_t{count})
    throw ProtocolError("microphone message length does not match its count");
  MicrophoneCommand command{std::vector<int16_t>(count)};
  for (uint32_t i = 0; i < count; ++i) {
    const auto lo = static_cast<uint8_t>(bytes[kHeader + 2 * i]);
    const auto hi = static_cast<uint8_t>(bytes[kHeader + 2 * i + 1]);
    // The bytes are joined as an unsigned number first and then taken as two's complement: 0x00,
    // 0x80 give 0x8000, which is -32768.
    command.samples[i] = static_cast<int16_t>(static_cast<uint16_t>(lo | (hi << 8)));
  }
  return command;
}

std::string hello_message(const std::string& image, const std::string& built,
                          const std::string& mic) {
  return json{{"type", "hello"},
              {"protocol", kProtocolVersion},
              {"image", latin1_to_utf8(image)},
              {"built", built},
              {"mic", mic},
              {"width", kPanelWidth},
              {"height", kPanelHeight},
              {"max_image_bytes", kMaxImageBytes}}
      .dump();
}

std::string download_message(const std::string& what,
                             const std::vector<std::pair<std::string, std::string>>& files,
                             const std::string& note) {
  // Made an array from the start, so that an empty list is written as [] and not as null.
  json list = json::array();
  for (const auto& [name, url] : files) list.push_back({{"name", name}, {"url", url}});
  return json{{"type", "download"}, {"what", what}, {"files", list}, {"note", note}}.dump();
}

namespace {

std::string word(uint32_t v) {
  // Room for "0x", eight digits and the terminating zero, 11 bytes in all.
  char text[12];
  std::snprintf(text, sizeof text, "0x%08x", v);
  return text;
}

// The low five bits of the CPSR hold the ARM processor mode. Values that name no mode give
// "invalid", so a CPSR spoilt by the firmware can still be shown.
const char* mode_of(uint32_t cpsr) {
  switch (cpsr & 0x1f) {
    case 0x10:
      return "user";
    case 0x11:
      return "FIQ";
    case 0x12:
      return "IRQ";
    case 0x13:
      return "supervisor";
    case 0x17:
      return "abort";
    case 0x1b:
      return "undefined";
    case 0x1f:
      return "system";
    default:
      return "invalid";
  }
}

// Bits 27 and 28 choose the name, and the mask keeps the index within the four entries: 0x18000000
// gives 3, "colour".
const char* lcd_mode(uint32_t lcdsaddr1) {
  static const char* const kModes[] = {"monochrome", "4 grey levels", "16 grey levels", "colour"};
  return kModes[(lcdsaddr1 >> 27) & 3];
}

}  // namespace

// Register values go out as hex strings through word(), counters and flags as JSON numbers and
// booleans. The mode and the two disable flags are derived from cpsr: 0xd3 gives "supervisor" with
// both IRQ and FIQ disabled.
std::string registers_message(int64_t id, const RegisterView& v) {
  json timers = json::array();
  for (const RegisterView::Timer& t : v.timers)
    timers.push_back({{"count", t.count}, {"counting", t.counting}});
  return json{{"type", "registers"},
              {"id", id},
              {"pc", word(v.pc)},
              {"where", latin1_to_utf8(v.where)},
              {"cpsr", word(v.cpsr)},
              {"mode", mode_of(v.cpsr)},
              {"irq_disabled", (v.cpsr & 0x80) != 0},
              {"fiq_disabled", (v.cpsr & 0x40) != 0},
              {"interrupts",
               {{"pending", word(v.pending)},
                {"mask", word(v.mask)},
                {"in_service", word(v.in_service)},
                {"irq", v.irq}}},
              {"timers", timers},
              {"lcd",
               {{"lcdcon1", word(v.lcdcon1)},
                {"lcdsaddr1", word(v.lcdsaddr1)},
                {"on", v.lcd_on},
                {"mode", lcd_mode(v.lcdsaddr1)},
                {"frame_rate", v.lcd_frame_rate}}},
              {"iis",
               {{"running", v.iis_running},
                {"tx_fifo", v.iis_tx},
                {"rx_fifo", v.iis_rx},
                {"frame_rate", v.iis_frame_rate}}}}
      .dump();
}

std::string image_error_message(std::string_view message) {
  return json{{"type", "image_error"}, {"message", latin1_to_utf8(message)}}.dump();
}

std::string image_notice_message(std::string_view message) {
  return json{{"type", "image_notice"}, {"message", latin1_to_utf8(message)}}.dump();
}

// The cpu_cycles and frames_recorded members of PanelState are not sent. "debugger" is left out
// entirely when there is none, so the page has to test for the member and not for null.
std::string state_message(const PanelState& s) {
  json message{{"type", "state"},
               {"time", s.seconds},
               {"instructions", s.instructions},
               {"rtf", s.real_time_factor},
               {"busy", s.busy},
               {"mode", mode_name(s.mode)},
               {"speed", s.speed},
               {"paused", s.paused},
               {"halted", s.halted},
               {"halt_message", latin1_to_utf8(s.halt_message)},
               {"leds", {{"left", s.left_led}, {"right", s.right_led}}},
               {"segs", s.segs},
               {"frame_rate", s.frame_rate},
               {"display", s.display_on},
               {"mic_frames", s.microphone_frames},
               {"listening", s.listening}};
  if (s.debugger)
    message["debugger"] = {{"address", s.debugger->address},
                           {"connected", s.debugger->connected},
                           {"holds", s.debugger->holds},
                           {"why", latin1_to_utf8(s.debugger->why)}};
  return message.dump();
}

std::string console_message(std::string_view bytes) {
  return json{{"type", "console"}, {"text", latin1_to_utf8(bytes)}}.dump();
}

std::string booted_message() { return json{{"type", "booted"}}.dump(); }

std::string notice_message(std::string_view message) {
  return json{{"type", "notice"}, {"message", latin1_to_utf8(message)}}.dump();
}

std::string text_message(int64_t id, std::string_view text) {
  return json{{"type", "text"}, {"id", id}, {"text", latin1_to_utf8(text)}}.dump();
}

std::string found_message(int64_t id, const std::vector<ScreenPoint>& points) {
  json list = json::array();
  for (const ScreenPoint& p : points) list.push_back({p.x, p.y});
  return json{{"type", "found"}, {"id", id}, {"points", list}}.dump();
}

std::string error_message(int64_t id, std::string_view message) {
  return json{{"type", "error"}, {"id", id}, {"message", latin1_to_utf8(message)}}.dump();
}

// The number of levels, not width times height, sets the length, so the picture must keep the two
// in step. Levels 10 and 3 become the byte 0xa3; with an odd number of pixels the last low nibble
// stays 0. A picture of 320 x 240 takes 8 + 38400 bytes.
std::string picture_message(const GreyImage& picture) {
  constexpr size_t kHeader = 8;
  const size_t pixels = picture.levels.size();
  std::string out(kHeader + (pixels + 1) / 2, '\0');
  out[0] = static_cast<char>(kPictureMessage);
  put_u16(out, 2, static_cast<uint16_t>(picture.width));
  put_u16(out, 4, static_cast<uint16_t>(picture.height));
  for (size_t i = 0; i < pixels; ++i) {
    // Without the mask a level above 15 would spill into the neighbouring pixel's nibble.
    const uint8_t level = picture.levels[i] & 0x0f;
    out[kHeader + i / 2] = static_cast<char>(static_cast<uint8_t>(out[kHeader + i / 2]) |
                                             (i % 2 == 0 ? level << 4 : level));
  }
  return out;
}

// The samples start at offset 16, after the count at 4 and the rate at 8, and a frame takes four
// bytes: two frames make a message of 24 bytes. Header bytes that are not written stay zero from
// the string's construction.
std::string audio_message(const std::vector<StereoFrame>& frames, double frame_rate) {
  constexpr size_t kHeader = 16;
  std::string out(kHeader + 4 * frames.size(), '\0');
  out[0] = static_cast<char>(kAudioMessage);
  put_u32(out, 4, static_cast<uint32_t>(frames.size()));
  static_assert(sizeof(double) == 8);
  std::memcpy(&out[8], &frame_rate, 8);  // the host is little-endian, as the page expects
  for (size_t i = 0; i < frames.size(); ++i) {
    put_u16(out, kHeader + 4 * i, static_cast<uint16_t>(frames[i].left));
    put_u16(out, kHeader + 4 * i + 2, static_cast<uint16_t>(frames[i].right));
  }
  return out;
}

// An ISO 8859-1 byte equals its code point, so bytes from 0x80 on take two bytes of UTF-8: 0xe9
// gives 0xc3 0xa9. Any input gives valid UTF-8, which the message builders rely on when they call
// dump().
std::string latin1_to_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (const char c : bytes) {
    const auto b = static_cast<uint8_t>(c);
    if (b < 0x80) {
      out.push_back(c);
    } else {
      out.push_back(static_cast<char>(0xc0 | (b >> 6)));
      out.push_back(static_cast<char>(0x80 | (b & 0x3f)));
    }
  }
  return out;
}

// Takes the length of a sequence from its first byte and steps over the whole of it, so one
// character gives one byte: 0xc3 0xa9 gives 0xe9, and the three bytes of € give a single '?'.
// U+0080 to U+00FF have the lead bytes 0xc2 and 0xc3 and no others. Strings from parse_object()
// are well-formed, as json::parse() refuses invalid UTF-8.
std::string utf8_to_latin1(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const auto b = static_cast<uint8_t>(text[i]);
    int length = b < 0x80 ? 1 : b >= 0xf0 ? 4 : b >= 0xe0 ? 3 : 2;
    if (length == 2 && i + 1 < text.size() && b >= 0xc2 && b <= 0xc3) {
      out.push_back(
          static_cast<char>(((b & 0x1f) << 6) | (static_cast<uint8_t>(text[i + 1]) & 0x3f)));
    } else if (length == 1) {
      out.push_back(static_cast<char>(b));
    } else {
      out.push_back('?');  // beyond U+00FF: the board has no such character
    }
    // A sequence cut off at the end can carry i past the size; the loop's < comparison ends it all
    // the same.
    i += static_cast<size_t>(length);
  }
  return out;
}

}  // namespace s3cev40
