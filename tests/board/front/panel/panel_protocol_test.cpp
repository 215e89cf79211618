/*
 * Pins down the messages between page and board in both directions. Text messages are JSON parsed
 * into one command type each, and binary ones carry microphone samples in. Pictures and audio go
 * out as binary, console output as JSON. Malformed input must raise ProtocolError, with an exact
 * reason for text messages. The binary layouts are compared byte by byte, so a changed offset or
 * byte order fails here.
 */
#include "front/panel/panel_protocol.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace s3cev40 {
namespace {

TEST(PanelProtocolTest, ParsesThePagesCommands) {
  // std::get throws when the variant holds another command, so each of these lines also checks
  // which type was chosen.
  const auto key =
      std::get<InputCommand>(parse_text_message(R"({"type":"key","key":15,"down":true})"));
  EXPECT_EQ(key.input, keypad_key(15));
  EXPECT_TRUE(key.down);
  const auto button = std::get<InputCommand>(
      parse_text_message(R"({"type":"button","button":"right","down":false})"));
  EXPECT_EQ(button.input, Input::kRightButton);
  EXPECT_FALSE(button.down);
  // Text arrives as Unicode and reaches the board as ISO 8859-1 bytes.
  EXPECT_EQ(
      std::get<ConsoleCommand>(parse_text_message(R"({"type":"console","text":"año\n"})")).bytes,
      "a\xf1o\n");
  EXPECT_EQ(std::get<SpeedCommand>(parse_text_message(R"({"type":"speed","mode":"fast"})")).mode,
            RunMode::kFast);
  // A factor without a mode selects real time, here at a quarter of the speed.
  const auto slow = std::get<SpeedCommand>(parse_text_message(R"({"type":"speed","factor":0.25})"));
  EXPECT_EQ(slow.mode, RunMode::kRealTime);
  EXPECT_EQ(slow.factor, 0.25);
  EXPECT_EQ(std::get<StepCommand>(parse_text_message(R"({"type":"step","ns":10000000})")).ns,
            10'000'000u);
  const auto read = std::get<ReadTextCommand>(parse_text_message(
      R"({"type":"read_text","id":3,"x":50,"y":100,"count":9,"size":"double"})"));
  EXPECT_EQ(read.id, 3);
  EXPECT_EQ(read.count, 9);
  EXPECT_EQ(read.size, TextSize::kDouble);
  EXPECT_TRUE(std::holds_alternative<ResetCommand>(parse_text_message(R"({"type":"reset"})")));
  const auto waves = std::get<WavesViewCommand>(
      parse_text_message(R"({"type":"waves","id":4,"signals":["uart0","PB4"],"span_ns":1000000})"));
  EXPECT_EQ(waves.signals, (std::vector<std::string>{"uart0", "PB4"}));
  EXPECT_EQ(waves.span_ns, 1'000'000u);
  EXPECT_FALSE(waves.close);
  // A closing message needs neither signals nor a span.
  EXPECT_TRUE(
      std::get<WavesViewCommand>(parse_text_message(R"({"type":"waves","id":0,"close":true})"))
          .close);
}

TEST(PanelProtocolTest, RefusesMalformedCommandsWithTheReason) {
  struct Case {
    std::string message, reason;
  };
  // Each row breaks one rule. The upper bound for "ns", 10000000000, does not fit in 32 bits, and
  // the 5000 characters of the last row exceed the 4096 allowed.
  for (const Case& c : std::vector<Case>{
           {"", "not a JSON text"},
           {"\"key\"", "not a JSON object"},
           {R"({"key":1})", "missing field \"type\""},
           {R"({"type":"key","key":"1","down":true})", "\"key\" is not an integer"},
           {R"({"type":"key","key":-1,"down":true})", "\"key\" is out of range 0..15"},
           {R"({"type":"key","key":1,"down":1})", "\"down\" is not a boolean"},
           {R"({"type":"button","button":"middle","down":true})",
            "\"button\" is neither \"left\" nor \"right\""},
           {R"({"type":"speed","mode":"warp"})", "\"mode\" is neither \"realtime\" nor \"fast\""},
           {R"({"type":"find_text","id":1,"text":""})", "\"text\" is empty"},
           {R"({"type":"speed","factor":0})", "\"factor\" is not a number from 0.01 to 1000"},
           {R"({"type":"speed","factor":"2"})", "\"factor\" is not a number from 0.01 to 1000"},
           {R"({"type":"step","ns":0})", "\"ns\" is out of range 1..10000000000"},
           {R"({"type":"waves","id":1,"signals":"uart0","span_ns":1000})",
            "\"signals\" is not an array of at most 256 names"},
           {R"({"type":"waves","id":1,"signals":[1],"span_ns":1000})",
            "\"signals\" holds something else than a name of at most 64 characters"},
           {R"({"type":"waves","id":1,"signals":[],"span_ns":10})",
            "\"span_ns\" is out of range 1000..4000000000"},
           {R"({"type":"console","text":")" + std::string(5000, 'x') + "\"}",
            "\"text\" is longer than 4096 characters"},
       }) {
    try {
      parse_text_message(c.message);
      // Reached only when nothing was thrown. The cut to 60 characters keeps the long console row
      // out of the failure output.
      ADD_FAILURE() << "accepted " << c.message.substr(0, 60);
    } catch (const ProtocolError& e) {
      // The whole wording is compared because the server sends it to the page as the close reason,
      // so a reworded message breaks the server's tests too.
      EXPECT_EQ(std::string(e.what()), c.reason);
    }
  }
}

TEST(PanelProtocolTest, MicrophoneSamplesMustMatchTheirCount) {
  // Byte 0 is the kind, 3, and bytes 4 to 7 hold the count, 2, low byte first. The samples follow:
  // 01 80 is 0x8001, or -32767, and ff 7f is 32767. The explicit length 12 is needed since the
  // string would otherwise end at its first zero byte.
  std::string message("\x03\0\0\0\x02\0\0\0\x01\x80\xff\x7f", 12);
  EXPECT_EQ(std::get<MicrophoneCommand>(parse_binary_message(message)).samples,
            (std::vector<int16_t>{-32767, 32767}));
  // Ten bytes leave room for one sample where the count says two; below, the count says three and
  // two are there.
  EXPECT_THROW(parse_binary_message(message.substr(0, 10)), ProtocolError);
  message[4] = 3;
  EXPECT_THROW(parse_binary_message(message), ProtocolError);
}

TEST(PanelProtocolTest, PicturePacksTwoLevelsPerByteLeftPixelHigh) {
  GreyImage picture(4, 1);
  picture.levels = {15, 0, 5, 10};
  const std::string message = picture_message(picture);
  // Eight header bytes, then four pixels at two to a byte. Width 4 and height 1 sit at offsets 2
  // and 4. Levels 15 and 0 give 0xf0, 5 and 10 give 0x5a.
  ASSERT_EQ(message.size(), 8u + 2);
  EXPECT_EQ(message.substr(0, 6), std::string("\x01\0\x04\0\x01\0", 6));
  EXPECT_EQ(static_cast<uint8_t>(message[8]), 0xf0);
  EXPECT_EQ(static_cast<uint8_t>(message[9]), 0x5a);
}

TEST(PanelProtocolTest, AudioCarriesFramesAndTheirRate) {
  const std::string message = audio_message({{-2, 3}, {32767, -32768}}, 15625);
  ASSERT_EQ(message.size(), 16u + 8);
  EXPECT_EQ(message.substr(0, 8), std::string("\x02\0\0\0\x02\0\0\0", 8));
  double rate;
  // Copied out rather than read through a cast pointer, which would break the aliasing rules.
  std::memcpy(&rate, &message[8], 8);
  EXPECT_EQ(rate, 15625);
  // Left then right of each frame, low byte first: -2 is fe ff and -32768 is 00 80.
  EXPECT_EQ(message.substr(16), std::string("\xfe\xff\x03\0\xff\x7f\0\x80", 8));
}

TEST(PanelProtocolTest, ConsoleBytesBecomeUnicodeText) {
  const auto message = nlohmann::json::parse(console_message("\n\xf1\x7f"));
  EXPECT_EQ(message["text"], "\nñ\x7f");
  // The euro sign is U+20AC, beyond the single byte of ISO 8859-1, so a question mark takes its
  // place.
  EXPECT_EQ(utf8_to_latin1("€"), "?");
}

}  // namespace
}  // namespace s3cev40
