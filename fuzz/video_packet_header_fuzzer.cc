// Arbitrary received video packets into the header reader: the first bytes
// pick the relay's fields, the rest is the RTP packet.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "sek_sdk/src/engine_adapter/base/video_packet_header.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  qovix::rtc::ReceivedVideoPacket packet;
  packet.version = data[0];
  packet.flags = data[1];
  packet.payload.assign(reinterpret_cast<const char*>(data + 2), size - 2);
  qovix::rtc::VideoPacketInfo info;
  const int result = qovix::rtc::parseVideoPacketHeader(packet, &info);
  if (result == qovix::rtc::kVideoPacketOk && !qovix::rtc::isRoutedPayloadType(info.payloadType)) {
    std::abort();
  }
  return 0;
}
