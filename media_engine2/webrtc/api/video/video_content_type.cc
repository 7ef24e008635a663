#include "media_engine2/webrtc/api/video/video_content_type.h"

namespace webrtc {
namespace videocontenttypehelpers {

namespace {
constexpr uint8_t kScreenshareMask = 0x01;
constexpr uint8_t kSimulcastShift = 1;
constexpr uint8_t kSimulcastMask = 0x03 << kSimulcastShift;
constexpr uint8_t kExperimentShift = 3;
constexpr uint8_t kExperimentMask = 0x07 << kExperimentShift;
constexpr uint8_t kTotalBitsSize = 6;
}  // namespace

bool SetExperimentId(VideoContentType* content_type, uint8_t experiment_id) {
  if (experiment_id > (kExperimentMask >> kExperimentShift)) return false;
  const uint8_t value = static_cast<uint8_t>(*content_type);
  *content_type = static_cast<VideoContentType>(
      (value & ~kExperimentMask) | ((experiment_id << kExperimentShift) & kExperimentMask));
  return true;
}

bool SetSimulcastId(VideoContentType* content_type, uint8_t simulcast_id) {
  if (simulcast_id > (kSimulcastMask >> kSimulcastShift)) return false;
  const uint8_t value = static_cast<uint8_t>(*content_type);
  *content_type = static_cast<VideoContentType>(
      (value & ~kSimulcastMask) | ((simulcast_id << kSimulcastShift) & kSimulcastMask));
  return true;
}

uint8_t GetExperimentId(const VideoContentType& content_type) {
  return (static_cast<uint8_t>(content_type) & kExperimentMask) >> kExperimentShift;
}

uint8_t GetSimulcastId(const VideoContentType& content_type) {
  return (static_cast<uint8_t>(content_type) & kSimulcastMask) >> kSimulcastShift;
}

bool IsScreenshare(const VideoContentType& content_type) {
  return (static_cast<uint8_t>(content_type) & kScreenshareMask) != 0;
}

bool IsValidContentType(uint8_t value) { return value < (1 << kTotalBitsSize); }

}  // namespace videocontenttypehelpers
}  // namespace webrtc
