/*
 * Turns a live session on the front panel into a scenario in YAML. Key events arrive through
 * input() and console lines through console(); both append timestamped actions by way of add().
 * scenario() sorts a copy of them, writes the gaps as waits and ends with checks of the screen
 * lines it is given. Such lines come from texts_on_screen(), which looks for text at any pixel
 * position, not on a fixed grid. MicrophoneTap passes frames on and copies them into a vector it
 * does not own.
 */
#include "front/panel/session_recorder.h"

#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <cctype>

#include "io/duration.h"
#include "io/screen_text.h"
#include "front/panel/panel_board.h"

namespace s3cev40 {

StereoFrame MicrophoneTap::next(double frame_rate) {
  const StereoFrame frame = inner_ ? inner_->next(frame_rate) : StereoFrame{};
  // The frame is returned whether or not it was kept, so reaching at_most_ ends the copy but not
  // the sound.
  if (kept_ && kept_->size() < at_most_) kept_->push_back(frame);
  return frame;
}

std::vector<ScreenLine> texts_on_screen(const GreyImage& picture, const std::vector<uint8_t>& font,
                                        size_t count) {
  const ScreenText screen(picture, font);
  std::vector<uint8_t> covered(static_cast<size_t>(picture.width * picture.height), 0);
  std::vector<ScreenLine> found;
  for (int y = 0; y + 16 <= picture.height; ++y) {
    for (int x = 0; x + 8 <= picture.width; ++x) {
      // Without this the tail of a found line would be found again: after "HELLO" at x = 0, x = 8
      // would give "ELLO".
      if (covered[static_cast<size_t>(y * picture.width + x)]) continue;
      const char first = screen.read(x, y, 1)[0];
      if (!std::isalnum(static_cast<unsigned char>(first))) continue;
      std::string text(1, first);
      for (int k = 1; x + 8 * (k + 1) <= picture.width; ++k) {
        const char c = screen.read(x + 8 * k, y, 1)[0];
        // A single space stays inside a run and a second one ends it, so "AB  CD" becomes the two
        // lines "AB" and "CD".
        if (c == kUnknownCell || (c == ' ' && text.back() == ' ')) break;
        text += c;
      }
      while (text.back() == ' ') text.pop_back();
      const auto letters = std::count_if(text.begin(), text.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c));
      });
      if (letters < 2) continue;
      for (int dy = 0; dy < 16; ++dy)
        for (int dx = 0; dx < 8 * static_cast<int>(text.size()); ++dx)
          covered[static_cast<size_t>((y + dy) * picture.width + x + dx)] = 1;
      found.push_back({x, y, text});
    }
  }
  // Stable, so that among equally long lines the one found first, higher up or further left,
  // survives the cut to `count`.
  std::stable_sort(found.begin(), found.end(), [](const ScreenLine& a, const ScreenLine& b) {
    return a.text.size() > b.text.size();
  });
  if (found.size() > count) found.resize(count);
  std::sort(found.begin(), found.end(), [](const ScreenLine& a, const ScreenLine& b) {
    return a.y != b.y ? a.y < b.y : a.x < b.x;
  });
  return found;
}

void SessionRecorder::add(Action action) {
  if (complete()) steps_.push_back(std::move(action));
}

void SessionRecorder::input(Input input, bool down, uint64_t at_ns) {
  Held& held = held_[index_of(input)];
  // A delayed release is recorded only when the next event for the same input arrives, so steps_
  // may be out of time order until scenario() sorts it.
  if (held.release_at_ns && *held.release_at_ns <= at_ns) {
    add({*held.release_at_ns, "release", input, {}});
    held.release_at_ns.reset();
    held.down = false;
  }
  if (down) {
    if (held.release_at_ns) {
      held.release_at_ns.reset();  // pressed again before a short press ended: it goes on
      return;
    }
    if (held.down) return;
    held.down = true;
    held.pressed_at_ns = at_ns;
    add({at_ns, "hold", input, {}});
    return;
  }
  if (!held.down || held.release_at_ns) return;
  // Let go too early, the input stays down until the minimum has passed. If that were 50 ms, a
  // press at 200 ms let go at 210 ms would be released at 250 ms.
  if (at_ns < held.pressed_at_ns + kMinimumPressNs) {
    held.release_at_ns = held.pressed_at_ns + kMinimumPressNs;
    return;
  }
  held.down = false;
  add({at_ns, "release", input, {}});
}

void SessionRecorder::console(const std::string& bytes, uint64_t at_ns) {
  add({at_ns, "write-uart", Input{}, bytes});
}

namespace {

void emit_input(YAML::Emitter& out, const std::string& kind, Input input) {
  const std::string name = input_name(input);
  out << YAML::BeginMap;
  if (!is_keypad_key(input))
    out << YAML::Key << "button" << YAML::Value << YAML::Flow << YAML::BeginMap << YAML::Key << kind
        << YAML::Value << name << YAML::EndMap;
  else
    out << YAML::Key << kind << YAML::Value << name;
  out << YAML::EndMap;
}

}  // namespace

std::string SessionRecorder::scenario(uint64_t end_ns, const std::string& microphone_file,
                                      const std::vector<ScreenLine>& screen) const {
  std::vector<Action> actions = steps_;
  // Delayed releases that no later event has moved into steps_ are still in held_. They are added
  // to the copy, so this method can be called in mid-session.
  for (size_t i = 0; i < held_.size(); ++i)
    if (held_[i].release_at_ns && *held_[i].release_at_ns <= end_ns)
      actions.push_back({*held_[i].release_at_ns, "release", static_cast<Input>(i), {}});
  std::stable_sort(actions.begin(), actions.end(),
                   [](const Action& a, const Action& b) { return a.at_ns < b.at_ns; });

  YAML::Emitter out;
  out << YAML::BeginSeq;
  if (!microphone_file.empty())
    out << YAML::BeginMap << YAML::Key << "mic" << YAML::Value << microphone_file << YAML::EndMap;
  uint64_t now = 0;
  // Turns absolute times into gaps: inputs at 2 s and 2.5 s with the end at 4 s give waits of 2 s,
  // 0.5 s and 1.5 s. Actions at the same time get no wait between them.
  auto wait_until = [&](uint64_t ns) {
    if (ns <= now) return;
    out << YAML::BeginMap << YAML::Key << "wait" << YAML::Value << duration_text(ns - now)
        << YAML::EndMap;
    now = ns;
  };
  for (const Action& a : actions) {
    if (a.at_ns > end_ns) break;
    wait_until(a.at_ns);
    if (a.kind == "write-uart")
      out << YAML::BeginMap << YAML::Key << "write-uart" << YAML::Value << YAML::DoubleQuoted
          << latin1_to_utf8(a.bytes) << YAML::EndMap;
    else
      emit_input(out, a.kind, a.input);
  }
  wait_until(end_ns);
  for (const ScreenLine& line : screen)
    out << YAML::BeginMap << YAML::Key << "expect-text" << YAML::Value << YAML::Flow
        << YAML::BeginMap << YAML::Key << "text" << YAML::Value << YAML::DoubleQuoted
        << latin1_to_utf8(line.text) << YAML::Key << "x" << YAML::Value << line.x << YAML::Key
        << "y" << YAML::Value << line.y << YAML::EndMap << YAML::EndMap;
  out << YAML::EndSeq;
  return "# Recorded on the front panel from a fresh boot of " + image_name_ + ";\n" +
         "# replay it with: s3cev40 run " + image_name_ + " --scenario FILE\n" + out.c_str() + "\n";
}

}  // namespace s3cev40
