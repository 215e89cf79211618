/*
 * Turns a profile held in memory into callgrind text and stores it. Header lines come first, then
 * a block per function with its own cost lines before its calls, then the totals. A new writer
 * serves each function and remembers which source file the last line belonged to, so the calls
 * carry on from where the cost lines left off.
 */
#include "io/callgrind_file.h"

#include <sstream>

#include "io/host_file.h"

namespace s3cev40 {

namespace {

// Cost lines name their file only when it changes: `fi=` within a function whose own file
// is another one, `fe=` back to it.
class FunctionWriter {
 public:
  FunctionWriter(std::ostream& out, const ProfileFunction& f) : out_(out), file_(f.file) {
    out_ << "\nfl=" << f.file << "\nfn=" << f.name << "\n";
    current_ = file_;
  }
  void cost_line(const ProfileLine& line) {
    switch_to(line.file);
    out_ << line.line << " " << line.cost << "\n";
  }
  void call(const ProfileCall& call) {
    // The caller's file is settled before the callee is named, because the last line written here
    // is a cost at the call site. cfi= names the callee's file only, so the tracked file stays as
    // it is.
    switch_to(call.site.file);
    out_ << "cfi=" << call.callee_file << "\ncfn=" << call.callee << "\ncalls=" << call.count << " "
         << call.callee_line << "\n"
         << call.site.line << " " << call.site.cost << "\n";
  }

 private:
  void switch_to(const std::string& file) {
    if (file == current_) return;
    out_ << (file == file_ ? "fe=" : "fi=") << file << "\n";
    current_ = file;
  }
  std::ostream& out_;
  const std::string file_;
  std::string current_;
};

}  // namespace

std::string callgrind_text(const CallgrindProfile& p) {
  std::ostringstream out;
  out << "# callgrind format\nversion: 1\ncreator: s3cev40\n";
  for (const std::string& note : p.notes) out << "# " << note << "\n";
  // The total is printed as supplied, here and at the end; nothing adds up the lines.
  out << "cmd: " << p.command << "\npositions: line\nevent: " << p.event << " : " << p.description
      << "\nevents: " << p.event << "\nsummary: " << p.total << "\n";
  for (const ProfileFunction& f : p.functions) {
    FunctionWriter writer(out, f);
    for (const ProfileLine& line : f.lines) writer.cost_line(line);
    for (const ProfileCall& call : f.calls) writer.call(call);
  }
  out << "\ntotals: " << p.total << "\n";
  return out.str();
}

void write_callgrind_file(const std::string& path, const CallgrindProfile& profile) {
  const std::string text = callgrind_text(profile);
  OutputFile file(path);
  file.write(text.data(), text.size());
  file.commit();
}

}  // namespace s3cev40
