#ifndef MEDIA_ENGINE2_WEBRTC_API_VIDEO_VIDEO_CODEC_TYPE_H_
#define MEDIA_ENGINE2_WEBRTC_API_VIDEO_VIDEO_CODEC_TYPE_H_

namespace webrtc {

// A fixed type: codec numbers arrive from Java and from peers, and a number
// outside the list must still be a value (it reads as unknown), not undefined.
enum VideoCodecType : int {
  kVideoCodecGeneric = 0,
  kVideoCodecVP8 = 1,
  kVideoCodecVP9 = 2,
  kVideoCodecH264 = 3,
  kVideoCodecI420 = 4,
  kVideoCodecMultiplex = 5,
  kVideoCodecH265 = 6,
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_API_VIDEO_VIDEO_CODEC_TYPE_H_
