/*
 * Words a register block's warnings and passes each distinct text to the log once.
 */
#include "sim/register_file.h"

#include <cstdio>

namespace s3cev40 {

void RegisterNotes::note_once(std::string_view text) {
  if (seen_.first(text)) log_.warn(std::string(device_) + ": " + std::string(text));
}

void RegisterNotes::warn(const char* what, uint32_t offset, const char* name) {
  // On the stack, so a repeat allocates nothing; longer text is cut, and the cut text is the key.
  char text[96];
  const HexWord address(base_ + offset);
  if (name)
    std::snprintf(text, sizeof text, "%s %s (%s)", what, address.c_str(), name);
  else
    std::snprintf(text, sizeof text, "%s %s", what, address.c_str());
  note_once(text);
}

}  // namespace s3cev40
