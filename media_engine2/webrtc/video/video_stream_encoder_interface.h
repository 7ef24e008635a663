#ifndef MEDIA_ENGINE2_WEBRTC_VIDEO_VIDEO_STREAM_ENCODER_INTERFACE_H_
#define MEDIA_ENGINE2_WEBRTC_VIDEO_VIDEO_STREAM_ENCODER_INTERFACE_H_

// The video stream encoder as the send stream's helpers reach it. The
// encoder itself (frames in, rates, configuration) comes with the send
// stream; this face holds what is already called.

namespace webrtc {

class VideoStreamEncoderInterface {
 public:
  virtual ~VideoStreamEncoderInterface() = default;
  // The next frame is to be a key frame.
  virtual void OnKeyFrameRequest() = 0;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_VIDEO_VIDEO_STREAM_ENCODER_INTERFACE_H_
