#ifndef MEDIA_ENGINE2_WEBRTC_MODULES_VIDEO_CODING_RSFEC_GENERATOR_H_
#define MEDIA_ENGINE2_WEBRTC_MODULES_VIDEO_CODING_RSFEC_GENERATOR_H_

// The send side of the Reed-Solomon frame FEC (RS-FEC): lays the payloads of
// one frame's media packets into the frame encoder's slots and, at the
// frame's last packet, has it compute the parity blocks the video sender
// sends as RS-FEC packets. A block never spans frames.
//
// Slot layout of a media packet (a 1400-byte slot, zero-filled first):
// - payload types 126 and 127: the payload without its first byte;
// - every other type: the payload length (16 bits, little-endian), then the
//   payload.
// The first form carries no length, so the receiver must know the lengths by
// other means; it chooses its layout by codec. Both are kept byte-exact for
// the receivers in the field.
//
// Used only by the video sender, under its send lock.

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_packet_to_send.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_rtcp_defines.h"
#include "media_engine2/webrtc/modules/video_coding/rsfec_codec.h"

namespace webrtc {

class RsfecGenerator {
 public:
  struct FecBlock {
    const uint8_t* data;  // into the encoder's slots, valid until the next frame
    size_t length;
  };

  RsfecGenerator();
  ~RsfecGenerator();
  RsfecGenerator(const RsfecGenerator&) = delete;
  RsfecGenerator& operator=(const RsfecGenerator&) = delete;

  // Level from the protection factor: 256 / (fec_rate - 2) media packets per
  // parity packet, 0 below fec_rate 3. A positive `minimum_level` caps the
  // level at min(minimum_level, 3) and keeps protection on at rate 0.
  void SetFecParameters(const FecProtectionParams& params, int minimum_level);
  int level() const { return level_; }
  static size_t FecHeaderOverhead(bool payload_type_is_44) { return payload_type_is_44 ? 1 : 2; }
  // Parity blocks for `num_media_packets` at the current level.
  int NumFecPackets(int num_media_packets) const;
  // Lays `packet` into the slot of its packet index. A packet that does not
  // fit its slot, or has no slot, is not laid in and its frame gets no FEC.
  int AddMediaPacket(const RtpPacketToSend& packet);
  // The frame's parity blocks once its last packet was laid in; empty while
  // the frame is open or when it cannot be protected.
  std::vector<FecBlock> GetFecPackets();

 private:
  void ResetState();

  RsfecEncoder encoder_;
  bool frame_complete_ = false;
  int num_fec_packets_ = 0;
  int level_ = 0;
  int num_media_packets_ = 0;
  int max_length_ = 0;
  // Slots laid in during this frame, and whether one was refused.
  std::bitset<kRsfecRows> filled_;
  bool frame_refused_ = false;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MODULES_VIDEO_CODING_RSFEC_GENERATOR_H_
