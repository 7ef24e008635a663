#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_format.h"

#include "media_engine2/webrtc/rtc_base/logging.h"

namespace webrtc {

namespace {

constexpr uint8_t kKeyFrameBit = 0x01;
constexpr uint8_t kFirstPacketBit = 0x02;
constexpr uint8_t kExtendedHeaderBit = 0x04;
constexpr size_t kExtendedHeaderLength = 2;

}  // namespace

RtpDepacketizer* RtpDepacketizer::Create(VideoCodecType type) {
  switch (type) {
    case kVideoCodecVP8:
    case kVideoCodecVP9:
    case kVideoCodecH264:
    case kVideoCodecH265:
      // The codec payload formats plug in here as they arrive.
      return nullptr;
    default:
      return new RtpDepacketizerGeneric();
  }
}

bool RtpDepacketizerGeneric::Parse(ParsedPayload* parsed, const uint8_t* payload, size_t length) {
  if (length == 0) {
    RTC_LOG(LS_WARNING) << "Empty payload.";
    return false;
  }
  const uint8_t header = payload[0];
  parsed->frame_type = (header & kKeyFrameBit) ? kVideoFrameKey : kVideoFrameDelta;
  parsed->video_header.is_first_packet_in_frame = (header & kFirstPacketBit) != 0;
  parsed->video_header.width = 0;
  parsed->video_header.height = 0;
  parsed->video_header.codec = kVideoCodecGeneric;
  size_t offset = 1;
  if (header & kExtendedHeaderBit) {
    if (length - offset < kExtendedHeaderLength) {
      RTC_LOG(LS_WARNING) << "Too short payload for generic header.";
      return false;
    }
    parsed->video_header.InitGeneric();
    parsed->video_header.generic->frame_id = ((payload[1] & 0x7F) << 8) | payload[2];
    offset += kExtendedHeaderLength;
  }
  parsed->payload = payload + offset;
  parsed->payload_length = length - offset;
  return true;
}

}  // namespace webrtc
