#ifndef MEDIA_ENGINE2_WEBRTC_API_VIDEO_VIDEO_SINK_INTERFACE_H_
#define MEDIA_ENGINE2_WEBRTC_API_VIDEO_VIDEO_SINK_INTERFACE_H_

namespace rtc {

// Receives frames; the receiver copies what it keeps.
// Thread: the source's delivery thread calls it.
template <typename VideoFrameT>
class VideoSinkInterface {
 public:
  virtual ~VideoSinkInterface() = default;
  virtual void OnFrame(const VideoFrameT& frame) = 0;
  // A frame was dropped before it reached this sink.
  virtual void OnDiscardedFrame() {}
};

}  // namespace rtc

#endif  // MEDIA_ENGINE2_WEBRTC_API_VIDEO_VIDEO_SINK_INTERFACE_H_
