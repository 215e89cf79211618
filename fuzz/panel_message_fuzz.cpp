// The front panel's message decoder on arbitrary bytes, as a text and as a binary message:
// a refusal is a ProtocolError (which closes that page's connection), never a crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "front/panel/panel_protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  try {
    s3cev40::parse_text_message(bytes);
  } catch (const s3cev40::ProtocolError&) {
  }
  try {
    s3cev40::parse_binary_message(bytes);
  } catch (const s3cev40::ProtocolError&) {
  }
  return 0;
}
