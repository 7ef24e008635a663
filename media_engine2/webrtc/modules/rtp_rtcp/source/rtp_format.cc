#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_format.h"

#include <algorithm>

#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_format_h264.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_format_h265.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_format_video_generic.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_format_vp8.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_format_vp9.h"
#include "media_engine2/webrtc/rtc_base/logging.h"

namespace webrtc {

namespace {

constexpr uint8_t kKeyFrameBit = 0x01;
constexpr uint8_t kFirstPacketBit = 0x02;
constexpr uint8_t kExtendedHeaderBit = 0x04;
constexpr size_t kExtendedHeaderLength = 2;

}  // namespace

std::unique_ptr<RtpPacketizer> RtpPacketizer::Create(const RtpPacketizerConfig& config) {
  // The sizes and the header come from the sender's configuration and the
  // application's frame: a bad one refuses the frame instead of stopping the
  // process.
  if (config.rtp_video_header == nullptr) {
    RTC_LOG(LS_ERROR) << "No video header for the packetizer of codec " << config.codec_type;
    return nullptr;
  }
  const VideoPacketHeader& header = *config.rtp_video_header;
  switch (config.codec_type) {
    case kVideoCodecGeneric:
      return std::make_unique<RtpPacketizerQovixGeneric>(header, config.frame_type,
                                                         config.max_payload_len, 0);
    case kVideoCodecVP8: {
      VideoHeaderVp8 vp8{};
      if (header.HoldsCodecHeader<VideoHeaderVp8>()) vp8 = header.CodecHeader<VideoHeaderVp8>();
      return std::make_unique<RtpPacketizerVp8>(vp8, config.max_payload_len,
                                                config.last_packet_reduction_len);
    }
    case kVideoCodecVP9:
      if (!header.HoldsCodecHeader<VideoHeaderVp9>()) {
        RTC_LOG(LS_ERROR) << "VP9 frame whose video header holds another codec's part.";
        return nullptr;
      }
      return std::make_unique<RtpPacketizerVp9>(header.CodecHeader<VideoHeaderVp9>(),
                                                config.max_payload_len,
                                                config.last_packet_reduction_len);
    case kVideoCodecH264: {
      if (config.h264_as_generic) {
        return std::make_unique<RtpPacketizerQovixGeneric>(header, config.frame_type,
                                                           config.max_payload_len, 0);
      }
      if (!header.HoldsCodecHeader<VideoHeaderH264>()) {
        RTC_LOG(LS_ERROR) << "H.264 frame whose video header holds another codec's part.";
        return nullptr;
      }
      const int32_t mode = header.CodecHeader<VideoHeaderH264>().packetization_mode;
      if (!RtpPacketizerH264::ValidConfig(config.max_payload_len, config.last_packet_reduction_len,
                                          mode)) {
        return nullptr;
      }
      return std::make_unique<RtpPacketizerH264>(config.max_payload_len,
                                                 config.last_packet_reduction_len,
                                                 static_cast<H264PacketizationMode>(mode));
    }
    case kVideoCodecH265:
      if (!RtpPacketizerH265::ValidConfig(config.max_payload_len,
                                          config.last_packet_reduction_len)) {
        return nullptr;
      }
      return std::make_unique<RtpPacketizerH265>(config.max_payload_len,
                                                 config.last_packet_reduction_len,
                                                 H265PacketizationMode::NonInterleaved);
    default:
      return std::make_unique<RtpPacketizerGeneric>(
          header, config.frame_type, config.max_payload_len, config.last_packet_reduction_len);
  }
}

RtpDepacketizer* RtpDepacketizer::Create(VideoCodecType type) {
  switch (type) {
    case kVideoCodecGeneric:
      return new RtpDepacketizerQovixGeneric();
    case kVideoCodecVP8:
      return new RtpDepacketizerVp8();
    case kVideoCodecVP9:
      return new RtpDepacketizerVp9();
    case kVideoCodecH264:
      return new RtpDepacketizerH264();
    case kVideoCodecH265:
      return new RtpDepacketizerH265();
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

void SplitAboutEqually(size_t payload, size_t capacity, size_t reduction,
                       std::vector<size_t>* sizes, size_t first_reduction) {
  if (payload == 0 || capacity == 0) return;
  const size_t total = payload + reduction + first_reduction;
  size_t packets = (total + capacity - 1) / capacity;
  size_t per = total / packets;
  const size_t larger = total % packets;
  size_t left = payload;
  bool first = true;
  while (left > 0) {
    // The last `larger` packets are one byte longer.
    if (packets == larger) ++per;
    size_t take = std::min(per, left);
    if (first) {
      take = std::min(per > first_reduction ? per - first_reduction : 1, left);
      first = false;
    }
    // Keep at least one byte for the last packet, which carries the
    // reduction's virtual bytes.
    if (take == left && packets >= 2 && left > 1) --take;
    sizes->push_back(take);
    left -= take;
    if (packets > 1) --packets;
  }
}

}  // namespace webrtc
