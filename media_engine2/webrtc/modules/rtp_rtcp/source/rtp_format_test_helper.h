#ifndef MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_RTP_FORMAT_TEST_HELPER_H_
#define MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_RTP_FORMAT_TEST_HELPER_H_

// Test helpers of the payload formats: runs a packetizer over a frame and
// keeps each payload with its marker bit.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "media_engine2/webrtc/api/video_codecs/video_encoder.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_format.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_header_extension_map.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_packet_to_send.h"

namespace webrtc {
namespace test {

struct PacketizedFrame {
  size_t planned = 0;  // SetPayloadData's answer
  std::vector<std::vector<uint8_t>> payloads;
  std::vector<bool> markers;
};

inline PacketizedFrame PacketizeFrame(RtpPacketizer* packetizer, const uint8_t* data, size_t size,
                                      const RtpFragmentationHeader* fragmentation = nullptr) {
  constexpr size_t kCapacity = 0xFFFF + 100;
  PacketizedFrame frame;
  frame.planned = packetizer->SetPayloadData(data, size, fragmentation);
  const RtpHeaderExtensionMap extensions;
  for (size_t i = 0; i < frame.planned; ++i) {
    RtpPacketToSend packet(extensions, kCapacity);
    if (!packetizer->NextPacket(&packet)) break;
    frame.payloads.emplace_back(packet.payload().begin(), packet.payload().end());
    frame.markers.push_back(packet.Marker());
  }
  RtpPacketToSend extra(extensions, 1500);
  if (packetizer->NextPacket(&extra)) frame.payloads.emplace_back();  // one too many: visible
  return frame;
}

// A fragmentation record of NAL units of `lengths` bytes placed back to back.
inline RtpFragmentationHeader BackToBack(const std::vector<size_t>& lengths) {
  RtpFragmentationHeader fragmentation;
  fragmentation.allocate(lengths.size());
  fragmentation.fragmentationVectorSize = static_cast<uint16_t>(lengths.size());
  uint32_t offset = 0;
  for (size_t i = 0; i < lengths.size(); ++i) {
    fragmentation.fragmentationOffset[i] = offset;
    fragmentation.fragmentationLength[i] = static_cast<uint32_t>(lengths[i]);
    offset += static_cast<uint32_t>(lengths[i]);
  }
  return fragmentation;
}

inline std::vector<size_t> Sizes(const PacketizedFrame& frame) {
  std::vector<size_t> sizes;
  for (const auto& payload : frame.payloads) sizes.push_back(payload.size());
  return sizes;
}

}  // namespace test
}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_RTP_FORMAT_TEST_HELPER_H_
