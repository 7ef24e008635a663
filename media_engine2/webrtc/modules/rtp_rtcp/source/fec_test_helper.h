#ifndef MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_FEC_TEST_HELPER_H_
#define MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_FEC_TEST_HELPER_H_

// Media packets for FEC tests, fuzzers and benchmarks: plain 12-byte RTP
// headers with seeded random payloads.

#include <cstring>
#include <random>
#include <vector>

#include "media_engine2/webrtc/modules/rtp_rtcp/source/byte_io.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/forward_error_correction.h"

namespace webrtc {
namespace fec_test {

constexpr uint32_t kMediaSsrc = 0x11223344;
constexpr uint8_t kMediaPayloadType = 96;

using PacketRef = ForwardErrorCorrection::PacketRef;

inline PacketRef MakeMediaPacket(uint16_t seq_num, uint32_t timestamp, size_t payload_length,
                                 bool marker, std::mt19937* random, uint32_t ssrc = kMediaSsrc) {
  PacketRef packet = ForwardErrorCorrection::NewPacket();
  packet->data[0] = 0x80;
  packet->data[1] = static_cast<uint8_t>((marker ? 0x80 : 0) | kMediaPayloadType);
  WriteBigEndian16(packet->data + 2, seq_num);
  WriteBigEndian32(packet->data + 4, timestamp);
  WriteBigEndian32(packet->data + 8, ssrc);
  for (size_t i = 0; i < payload_length; ++i) {
    packet->data[ForwardErrorCorrection::kRtpHeaderSize + i] = static_cast<uint8_t>((*random)());
  }
  packet->length = ForwardErrorCorrection::kRtpHeaderSize + payload_length;
  return packet;
}

// One frame of `count` packets from `first_seq_num`, the last one marked.
inline ForwardErrorCorrection::PacketList MakeFrame(uint16_t first_seq_num, uint32_t timestamp,
                                                    int count, size_t payload_length,
                                                    std::mt19937* random) {
  ForwardErrorCorrection::PacketList packets;
  for (int i = 0; i < count; ++i) {
    packets.push_back(MakeMediaPacket(static_cast<uint16_t>(first_seq_num + i), timestamp,
                                      payload_length, i == count - 1, random));
  }
  return packets;
}

inline PacketRef CopyPacket(const ForwardErrorCorrection::Packet& source) {
  PacketRef packet = ForwardErrorCorrection::NewPacket();
  memcpy(packet->data, source.data, source.length);
  packet->length = source.length;
  return packet;
}

inline std::vector<uint8_t> Bytes(const ForwardErrorCorrection::Packet& packet) {
  return std::vector<uint8_t>(packet.data, packet.data + packet.length);
}

}  // namespace fec_test
}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_FEC_TEST_HELPER_H_
