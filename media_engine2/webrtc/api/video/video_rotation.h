#ifndef MEDIA_ENGINE2_WEBRTC_API_VIDEO_VIDEO_ROTATION_H_
#define MEDIA_ENGINE2_WEBRTC_API_VIDEO_VIDEO_ROTATION_H_

namespace webrtc {

// Clockwise rotation a picture needs for display.
enum VideoRotation {
  kVideoRotation_0 = 0,
  kVideoRotation_90 = 90,
  kVideoRotation_180 = 180,
  kVideoRotation_270 = 270,
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_API_VIDEO_VIDEO_ROTATION_H_
