#pragma once
// A profile in the callgrind format (as KCachegrind and callgrind_annotate read it): one
// event, the cost of each function's source lines, and the calls each makes.
#include <cstdint>
#include <string>
#include <vector>

namespace s3cev40 {

struct ProfileLine {
  std::string file;  // "???" when unknown
  unsigned line;     // 0 when unknown
  uint64_t cost;
};

struct ProfileCall {
  std::string callee, callee_file;
  unsigned callee_line;
  ProfileLine site;  // where the calls are made; `cost` is theirs, the callees' included
  uint64_t count;
};

struct ProfileFunction {
  std::string name, file;
  std::vector<ProfileLine> lines;  // its own cost
  std::vector<ProfileCall> calls;
};

struct CallgrindProfile {
  std::string command;             // what ran ("recorder.elf")
  std::string event;               // the cost's name ("Cycles")
  std::string description;         // the event's long name
  std::vector<std::string> notes;  // comment lines at the head
  std::vector<ProfileFunction> functions;
  uint64_t total;
};

// The profile as the file's text.
std::string callgrind_text(const CallgrindProfile& profile);
// Writes it to `path` whole or not at all; throws HostFileError.
void write_callgrind_file(const std::string& path, const CallgrindProfile& profile);

}  // namespace s3cev40
