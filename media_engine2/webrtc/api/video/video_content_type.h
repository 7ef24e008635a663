#ifndef MEDIA_ENGINE2_WEBRTC_API_VIDEO_VIDEO_CONTENT_TYPE_H_
#define MEDIA_ENGINE2_WEBRTC_API_VIDEO_VIDEO_CONTENT_TYPE_H_

#include <cstdint>

namespace webrtc {

// One byte on the wire: bit 0 screenshare, bits 1-2 simulcast or spatial id
// (from 1; 0 not set), bits 3-5 experiment id (from 1; 0 none), bits 6-7 zero.
enum class VideoContentType : uint8_t {
  UNSPECIFIED = 0,
  SCREENSHARE = 1,
};

namespace videocontenttypehelpers {

// False, leaving the value alone, for an id above 7.
bool SetExperimentId(VideoContentType* content_type, uint8_t experiment_id);
// False, leaving the value alone, for an id above 3.
bool SetSimulcastId(VideoContentType* content_type, uint8_t simulcast_id);
uint8_t GetExperimentId(const VideoContentType& content_type);
uint8_t GetSimulcastId(const VideoContentType& content_type);
bool IsScreenshare(const VideoContentType& content_type);
bool IsValidContentType(uint8_t value);

}  // namespace videocontenttypehelpers
}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_API_VIDEO_VIDEO_CONTENT_TYPE_H_
