// Arbitrary received audio payloads and declared lengths into the frame
// splitter: every RTP packet it builds holds the header and a frame that lay
// inside the payload.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "sek_sdk/src/engine_adapter/base/audio_frame_splitter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  static qovix::rtc::AudioFrameSplitter splitter;
  qovix::rtc::IncomingAudioPacket packet;
  packet.payloadType = data[0];
  packet.payloadLength = static_cast<uint16_t>(data[1] | (data[2] << 8));
  packet.payload.assign(reinterpret_cast<const char*>(data + 3), size - 3);
  size_t framed = 0;
  const auto rtp = splitter.split(packet, 1, [&](const uint8_t* frame, size_t length) {
    const auto* begin = reinterpret_cast<const uint8_t*>(packet.payload.data());
    if (frame < begin || frame + length > begin + packet.payload.size()) std::abort();
    framed += length;
  });
  size_t built = 0;
  for (const auto& one : rtp) {
    if (one.size() < 12) std::abort();
    built += one.size();
  }
  if (framed > packet.payload.size() || built < framed) std::abort();
  return 0;
}
