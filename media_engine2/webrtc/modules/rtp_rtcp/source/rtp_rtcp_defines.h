#ifndef MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_RTP_RTCP_DEFINES_H_
#define MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_RTP_RTCP_DEFINES_H_

// Records shared by the parts of the RTP/RTCP module.

#include <cstddef>
#include <cstdint>
#include <string>

#include "absl/types/variant.h"
#include "media_engine2/webrtc/api/audio_codec_format.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/include/rtp_rtcp_statistics.h"

namespace webrtc {

// The audio side of a registered payload type.
struct AudioPayload {
  AudioCodecFormat format;
  uint32_t rate = 0;  // codec bitrate in bps, 0 when not given
};

// The video side of a registered payload type.
struct VideoPayload {
  int32_t video_codec_type = 0;  // VideoCodecType
  int32_t h264_profile = 0;      // H.264 profile; meaningful for H.264 only
};

// Exactly one of the two sides. Reading the side that is not held is fatal.
class PayloadUnion {
 public:
  explicit PayloadUnion(const AudioPayload& payload);
  explicit PayloadUnion(const VideoPayload& payload);
  PayloadUnion(const PayloadUnion& other);
  PayloadUnion& operator=(const PayloadUnion& other);
  ~PayloadUnion();

  bool is_audio() const;
  bool is_video() const;
  const AudioPayload& audio_payload() const;
  AudioPayload& audio_payload();
  const VideoPayload& video_payload() const;
  VideoPayload& video_payload();

 private:
  absl::variant<AudioPayload, VideoPayload> payload_;
};

// One registered payload type's description, kept by the RTP sender's
// payload map (which owns it) under the sender's lock.
struct Payload {
  static constexpr size_t kNameSize = 32;

  // Keeps at most 31 characters of `name`, always zero-terminated.
  Payload(const std::string& name, const PayloadUnion& type_specific);

  char name[kNameSize];
  PayloadUnion type_specific;
};

// How strongly FEC protects outgoing video.
struct FecProtectionParams {
  int fec_rate = 0;  // FEC packets per media packet, in units of 1/256 (0-255)
  int max_fec_frames = 0;
  int fec_mask_type = 0;  // 0 random, 1 bursty (FecMaskType)
};

// What a FEC receiver has seen.
struct FecPacketCounter {
  size_t num_packets = 0;      // RED packets accepted
  size_t num_fec_packets = 0;  // FEC packets among them
  size_t num_recovered_packets = 0;
  int64_t first_packet_time_ms = -1;  // -1 until the first accepted packet
};

// Takes media packets that a FEC receiver unwraps or rebuilds.
class RecoveredPacketReceiver {
 public:
  // `data` holds a whole RTP packet of `length` bytes.
  virtual void OnRecoveredPacket(const uint8_t* data, size_t length) = 0;

 protected:
  virtual ~RecoveredPacketReceiver() = default;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_RTP_RTCP_DEFINES_H_
