#include "media_engine2/webrtc/api/video_codecs/video_encoder.h"

#include <algorithm>

namespace webrtc {

RtpFragmentationHeader::RtpFragmentationHeader() = default;
RtpFragmentationHeader::RtpFragmentationHeader(const RtpFragmentationHeader&) = default;
RtpFragmentationHeader& RtpFragmentationHeader::operator=(const RtpFragmentationHeader&) = default;
RtpFragmentationHeader::~RtpFragmentationHeader() = default;

void RtpFragmentationHeader::allocate(size_t size) {
  const size_t capped = std::min<size_t>(size, UINT16_MAX);
  if (capped <= fragmentationVectorSize) return;
  fragmentationOffset.resize(capped, 0);
  fragmentationLength.resize(capped, 0);
  fragmentationTimeDiff.resize(capped, 0);
  fragmentationPlType.resize(capped, 0);
  fragmentationVectorSize = static_cast<uint16_t>(capped);
}

ScalingSettings::ScalingSettings() = default;

ScalingSettings::ScalingSettings(int32_t low, int32_t high) : thresholds(QpThresholds(low, high)) {}

ScalingSettings::ScalingSettings(int32_t low, int32_t high, int32_t min_pixels)
    : thresholds(QpThresholds(low, high)), min_pixels_per_frame(min_pixels) {}

int32_t VideoEncoder::SetRates(uint32_t /*bitrate_kbps*/, uint32_t /*framerate*/) {
  return WEBRTC_VIDEO_CODEC_FAILURE;
}

}  // namespace webrtc
