// Feeds the H.264 SPS/PPS tracker a sequence of packets and out-of-band
// parameter sets built from the input.
//
// Input: records, each a flags byte then its fields:
//   flags % 8 == 7: InsertSpsPpsNalus: sps length u8, sps, pps length u8, pps;
//   otherwise a packet: bit 3 first in frame, bit 4 STAP-A, NAL description
//   count u8 (% 11), per description type u8, sps id u16, pps id u16 (both
//   signed), then payload length u16 (% 2048) and the payload.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/fuzz_reader.h"
#include "media_engine2/webrtc/modules/video_coding/h264_sps_pps_tracker.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  qovix::fuzzing::FuzzReader in(data, size);
  webrtc::H264SpsPpsTracker tracker;
  while (in.more()) {
    const uint32_t flags = in.read(1);
    if (flags % 8 == 7) {
      const std::vector<uint8_t> sps = in.bytes(in.read(1));
      const std::vector<uint8_t> pps = in.bytes(in.read(1));
      tracker.InsertSpsPpsNalus(sps, pps);
      continue;
    }
    webrtc::VCMPacket packet;
    packet.is_first_packet_in_frame = (flags & 0x08) != 0;
    auto& h264 = packet.video_header.ResetCodecHeader<webrtc::VideoHeaderH264>();
    h264.packetization_type = (flags & 0x10) ? 1 : 0;
    const uint32_t count = in.read(1) % (webrtc::VideoHeaderH26x::kMaxNalusPerPacket + 1);
    for (uint32_t i = 0; i < count; ++i) {
      webrtc::NalUnitInfo& nalu = h264.nalus[h264.nalus_length++];
      nalu.type = static_cast<uint8_t>(in.read(1));
      nalu.sps_id = static_cast<int16_t>(in.read(2));
      nalu.pps_id = static_cast<int16_t>(in.read(2));
    }
    const std::vector<uint8_t> payload = in.bytes(in.read(2) % 2048);
    packet.dataPtr = payload.empty() ? nullptr : payload.data();
    packet.sizeBytes = payload.size();
    if (tracker.CopyAndFixBitstream(&packet) == webrtc::H264SpsPpsTracker::kInsert) {
      delete[] packet.dataPtr;
    }
  }
  return 0;
}
