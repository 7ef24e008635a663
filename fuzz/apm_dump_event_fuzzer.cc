// Reads arbitrary bytes as an audio processing debug dump: a run of records,
// each a 32-bit little-endian size and a serialised Event. Every record that
// parses must serialise again, unknown fields included, to bytes that parse
// to the same serialisation.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "modules/audio_processing/debug.pb.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  size_t offset = 0;
  while (size - offset >= 4) {
    const uint32_t length = static_cast<uint32_t>(data[offset]) |
                            static_cast<uint32_t>(data[offset + 1]) << 8 |
                            static_cast<uint32_t>(data[offset + 2]) << 16 |
                            static_cast<uint32_t>(data[offset + 3]) << 24;
    offset += 4;
    if (length > size - offset) break;
    webrtc::audioproc::Event event;
    if (event.ParsePartialFromArray(data + offset, static_cast<int>(length))) {
      const std::string once = event.SerializePartialAsString();
      webrtc::audioproc::Event again;
      if (!again.ParsePartialFromString(once)) abort();
      if (again.SerializePartialAsString() != once) abort();
      if (event.IsInitialized() != again.IsInitialized()) abort();
    }
    offset += length;
  }
  return 0;
}
