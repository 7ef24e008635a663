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

// The rotation of `degrees`; 0 for anything but 90, 180 and 270.
inline VideoRotation VideoRotationFromDegrees(int degrees) {
  switch (degrees) {
    case 90:
      return kVideoRotation_90;
    case 180:
      return kVideoRotation_180;
    case 270:
      return kVideoRotation_270;
    default:
      return kVideoRotation_0;
  }
}

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_API_VIDEO_VIDEO_ROTATION_H_
