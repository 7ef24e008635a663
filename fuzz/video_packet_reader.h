#ifndef FUZZ_VIDEO_PACKET_READER_H_
#define FUZZ_VIDEO_PACKET_READER_H_

// One received video packet record read from fuzzer input, as the RTP receive
// path would hand it to the packet buffer:
//   seq u16, timestamp u8 (x 3000), flags u8 (bit 0 first, bit 1 marker,
//   bits 2-3 codec: generic, VP8, VP9, H.264; bit 4 key frame; bit 5 RSFEC;
//   bit 6 a codec header of another codec), frame number u8 (255: none),
//   packet index u8 (signed), fec n u16, fec m u16, per-codec fields
//   (VP8/VP9: picture id u16 (0xFFFF: none), tl0 u8 (255: none), temporal
//   index u8, spatial index u8, misc u8, 3 reference differences; H.264:
//   NAL count u8 (% 11) and NAL types), payload length u8 and the payload.
// The payload is allocated with new[], as the buffer expects.

#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_reader.h"
#include "media_engine2/webrtc/modules/video_coding/packet.h"

namespace qovix {
namespace fuzzing {

inline webrtc::VCMPacket readVideoPacket(FuzzReader* in) {
  using namespace webrtc;  // NOLINT
  static const VideoCodecType kCodecs[] = {kVideoCodecGeneric, kVideoCodecVP8, kVideoCodecVP9,
                                           kVideoCodecH264};
  VCMPacket packet;
  packet.seqNum = static_cast<uint16_t>(in->read(2));
  packet.timestamp = in->read(1) * 3000;
  const uint32_t flags = in->read(1);
  packet.is_first_packet_in_frame = flags & 0x01;
  packet.markerBit = flags & 0x02;
  packet.codec = kCodecs[(flags >> 2) & 3];
  packet.frameType = (flags & 0x10) ? kVideoFrameKey : kVideoFrameDelta;
  packet.payloadType = 96;
  VideoPacketHeader& header = packet.video_header;
  header.is_first_packet_in_frame = packet.is_first_packet_in_frame;
  header.codec = packet.codec;
  const uint32_t number = in->read(1);
  header.frame_number = number == 255 ? -1 : static_cast<int32_t>(number);
  const int32_t index = static_cast<int32_t>(in->read(1));
  header.packet_index = index >= 128 ? index - 256 : index;  // signed byte
  header.fec_packet_count = static_cast<uint16_t>(in->read(2));
  header.fec_parity_count = static_cast<uint16_t>(in->read(2));
  if (flags & 0x20) header.fec_type = 2;
  header.ref_frame_number = header.frame_number > 2 ? header.frame_number - 2 : -1;

  VideoCodecType layout = packet.codec;
  if (flags & 0x40) layout = kCodecs[(static_cast<int>(layout) + 1) % 4];
  if (layout == kVideoCodecVP8 || layout == kVideoCodecVP9) {
    const uint32_t pid = in->read(2);
    const uint32_t tl0 = in->read(1);
    const uint8_t tid = static_cast<uint8_t>(in->read(1));
    const uint8_t sid = static_cast<uint8_t>(in->read(1));
    const uint32_t misc = in->read(1);
    const uint8_t diffs[3] = {static_cast<uint8_t>(in->read(1)), static_cast<uint8_t>(in->read(1)),
                              static_cast<uint8_t>(in->read(1))};
    if (layout == kVideoCodecVP8) {
      auto& vp8 = header.ResetCodecHeader<VideoHeaderVp8>();
      vp8.picture_id = pid == 0xFFFF ? -1 : static_cast<int16_t>(pid & 0x7FFF);
      vp8.tl0_pic_idx = tl0 == 255 ? -1 : static_cast<int16_t>(tl0);
      vp8.temporal_idx = tid;
      vp8.layer_sync = misc & 1;
    } else {
      auto& vp9 = header.ResetCodecHeader<VideoHeaderVp9>();
      vp9.picture_id = pid == 0xFFFF ? -1 : static_cast<int16_t>(pid & 0x7FFF);
      vp9.tl0_pic_idx = tl0 == 255 ? -1 : static_cast<int16_t>(tl0);
      vp9.temporal_idx = tid;
      vp9.spatial_idx = sid;
      vp9.flexible_mode = misc & 1;
      vp9.ss_data_available = misc & 2;
      vp9.temporal_up_switch = misc & 4;
      vp9.inter_layer_predicted = misc & 8;
      vp9.num_ref_pics = static_cast<uint8_t>((misc >> 4) & 7);
      std::memcpy(vp9.pid_diff, diffs, sizeof(diffs));
      vp9.gof.num_frames_in_gof = static_cast<uint8_t>(misc >> 4);
      for (int f = 0; f < vp9.gof.num_frames_in_gof; ++f) {
        vp9.gof.temporal_idx[f] = static_cast<uint8_t>((f * tid) % 6);
        vp9.gof.temporal_up_switch[f] = (f & 1) != 0;
        vp9.gof.num_ref_pics[f] = static_cast<uint8_t>((f + sid) % 5);
        std::memcpy(vp9.gof.pid_diff[f], diffs, sizeof(diffs));
      }
    }
  } else if (layout == kVideoCodecH264) {
    auto& h264 = header.ResetCodecHeader<VideoHeaderH264>();
    const uint32_t count = in->read(1) % (VideoHeaderH26x::kMaxNalusPerPacket + 1);
    for (uint32_t i = 0; i < count; ++i) {
      h264.nalus[h264.nalus_length++] = {static_cast<uint8_t>(in->read(1) % 32), 0, 0};
    }
  }
  const std::vector<uint8_t> payload = in->bytes(in->read(1));
  uint8_t* copy = new uint8_t[payload.size() + 1];
  if (!payload.empty()) std::memcpy(copy, payload.data(), payload.size());
  packet.dataPtr = copy;
  packet.sizeBytes = payload.size();
  return packet;
}

}  // namespace fuzzing
}  // namespace qovix

#endif  // FUZZ_VIDEO_PACKET_READER_H_
