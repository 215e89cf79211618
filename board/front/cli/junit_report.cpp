/*
 * Builds the JUnit report as one string. junit_xml groups the outcomes by image and adds up the
 * totals for the whole report and per suite, while testcase writes the element of a single run.
 * Text taken from a run passes through xml_text on its way in, so that console output with control
 * bytes or markup cannot break the document.
 */
#include "front/cli/junit_report.h"

#include <cstdio>
#include <map>

namespace s3cev40 {

namespace {

constexpr size_t kConsoleTailLines = 20;

// Text for an XML attribute or element: markup escaped, and every byte XML 1.0 cannot hold
// (control characters, bytes of no valid UTF-8 sequence) written as \xNN.
std::string xml_text(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // The lead byte's high bits give the sequence's length, and 0 marks a byte that cannot start
    // one. 0xC3 shifted right by 5 is 6, so C3 A9 has length 2, and A9 passes the check below
    // because its top two bits are 10.
    size_t length = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    bool valid = length > 0 && i + length <= text.size() &&
                 (length > 1 || c >= 0x20 || c == '\t' || c == '\n' || c == '\r');
    for (size_t k = 1; valid && k < length; ++k)
      valid = (static_cast<unsigned char>(text[i + k]) >> 6) == 2;
    // Escapes one byte and goes on with the next, so what follows a broken sequence is kept: C3 41
    // becomes \xc3A. The `continue` also keeps a length of 0 from the subtraction at the end of
    // the loop.
    if (!valid) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
      out += escaped;
      continue;
    }
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      // Line feeds, returns and tabs are written as character references because an XML parser
      // turns literal ones in an attribute into spaces.
      case '\n':
        out += "&#10;";
        break;
      case '\r':
        out += "&#13;";
        break;
      case '\t':
        out += "&#9;";
        break;
      default:
        out.append(text, i, length);
    }
    i += length - 1;
  }
  return out;
}

std::string seconds_text(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", seconds);
  return text;
}

std::string testcase(const RunOutcome& o) {
  std::string xml = "    <testcase name=\"" + xml_text(o.run.name) + "\" classname=\"" +
                    xml_text(o.run.image) + "\" file=\"" + xml_text(o.run.scenario) + "\" time=\"" +
                    seconds_text(o.seconds) + "\"";
  // A passed run ends here, without its console or log.
  if (o.verdict == RunOutcome::Verdict::kPassed) return xml + "/>\n";
  const char* element = o.verdict == RunOutcome::Verdict::kFailed ? "failure" : "error";
  const std::string body = o.message + "\n\nconsole (last " + std::to_string(kConsoleTailLines) +
                           " lines):\n" + last_lines(o.console, kConsoleTailLines);
  xml += ">\n      <" + std::string(element) + " message=\"" + xml_text(o.message) + "\" type=\"" +
         (o.verdict == RunOutcome::Verdict::kFailed ? "scenario" : "run") + "\">" + xml_text(body) +
         "</" + element + ">\n";
  xml += "      <system-err>" + xml_text(o.log) + "</system-err>\n";
  return xml + "    </testcase>\n";
}

struct Totals {
  size_t tests = 0, failures = 0, errors = 0;
  double seconds = 0;
  void add(const RunOutcome& o) {
    ++tests;
    failures += o.verdict == RunOutcome::Verdict::kFailed;
    errors += o.verdict == RunOutcome::Verdict::kError;
    seconds += o.seconds;
  }
  std::string attributes() const {
    return "tests=\"" + std::to_string(tests) + "\" failures=\"" + std::to_string(failures) +
           "\" errors=\"" + std::to_string(errors) + "\" time=\"" + seconds_text(seconds) + "\"";
  }
};

}  // namespace

// Searches backwards from the end, so a long console is not scanned whole for a short tail. For
// "a\nb\nc\n" and 2 lines, the final feed is stepped over, the feeds at 3 and 1 are found, and
// "b\nc\n" is returned. Text with fewer lines comes back whole.
std::string last_lines(const std::string& text, size_t lines) {
  // Without this, the decrement below would wrap around and the whole text would be returned.
  if (lines == 0) return {};
  size_t end = text.size();  // the end of the line looked at; a final line feed starts none
  if (end > 0 && text[end - 1] == '\n') --end;
  while (end > 0) {
    const size_t feed = text.rfind('\n', end - 1);
    if (feed == std::string::npos) break;
    if (--lines == 0) return text.substr(feed + 1);
    end = feed;
  }
  return text;
}

std::string junit_xml(const std::vector<RunOutcome>& outcomes) {
  // The map sorts by image name, so this list keeps the order of first appearance. The map's
  // pointers go into `outcomes`, which stays unchanged during the call.
  std::vector<std::string> images;
  std::map<std::string, std::vector<const RunOutcome*>> by_image;
  Totals all;
  for (const RunOutcome& o : outcomes) {
    auto& list = by_image[o.run.image];
    if (list.empty()) images.push_back(o.run.image);
    list.push_back(&o);
    all.add(o);
  }
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites name=\"s3cev40 test\" " +
      all.attributes() + ">\n";
  for (const std::string& image : images) {
    Totals totals;
    std::string cases;
    for (const RunOutcome* o : by_image[image]) {
      totals.add(*o);
      cases += testcase(*o);
    }
    xml += "  <testsuite name=\"" + xml_text(image) + "\" " + totals.attributes() +
           " skipped=\"0\">\n" + cases + "  </testsuite>\n";
  }
  return xml + "</testsuites>\n";
}

}  // namespace s3cev40
