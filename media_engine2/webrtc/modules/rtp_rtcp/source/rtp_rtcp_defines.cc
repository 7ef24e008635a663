#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_rtcp_defines.h"

#include <algorithm>
#include <cstring>

#include "media_engine2/webrtc/rtc_base/checks.h"

namespace webrtc {

PayloadUnion::PayloadUnion(const AudioPayload& payload) : payload_(payload) {}
PayloadUnion::PayloadUnion(const VideoPayload& payload) : payload_(payload) {}
PayloadUnion::PayloadUnion(const PayloadUnion& other) = default;
PayloadUnion& PayloadUnion::operator=(const PayloadUnion& other) = default;
PayloadUnion::~PayloadUnion() = default;

bool PayloadUnion::is_audio() const { return absl::holds_alternative<AudioPayload>(payload_); }
bool PayloadUnion::is_video() const { return absl::holds_alternative<VideoPayload>(payload_); }

const AudioPayload& PayloadUnion::audio_payload() const {
  RTC_CHECK(is_audio());
  return absl::get<AudioPayload>(payload_);
}

AudioPayload& PayloadUnion::audio_payload() {
  RTC_CHECK(is_audio());
  return absl::get<AudioPayload>(payload_);
}

const VideoPayload& PayloadUnion::video_payload() const {
  RTC_CHECK(is_video());
  return absl::get<VideoPayload>(payload_);
}

VideoPayload& PayloadUnion::video_payload() {
  RTC_CHECK(is_video());
  return absl::get<VideoPayload>(payload_);
}

Payload::Payload(const std::string& payload_name, const PayloadUnion& type_specific)
    : type_specific(type_specific) {
  const size_t length = std::min(payload_name.size(), kNameSize - 1);
  memcpy(name, payload_name.data(), length);
  memset(name + length, 0, kNameSize - length);
}

}  // namespace webrtc
