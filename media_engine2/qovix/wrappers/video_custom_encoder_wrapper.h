#ifndef MEDIA_ENGINE2_QOVIX_WRAPPERS_VIDEO_CUSTOM_ENCODER_WRAPPER_H_
#define MEDIA_ENGINE2_QOVIX_WRAPPERS_VIDEO_CUSTOM_ENCODER_WRAPPER_H_

// The "encoder" of a send stream whose frames the application has already
// encoded: it observes the application's encoded-frame source and turns
// every frame into an encoded image with codec information and
// fragmentation, numbered and time-stamped, for the stream's encode-complete
// callback, exactly as a real encoder's output.
//
//   auto wrapper = std::make_unique<VideoCustomEncoderWrapper>(source);
//   // the send stream registers its callback; then the application:
//   source->push(frame);   // -> wrapper->deliverFrame(frame)
//
// Thread: the source's thread delivers frames, the stream's encoder thread
// registers the callback; one lock serialises both, so the callback, flags
// and counters change under it only.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "media_engine2/qovix/wrappers/frame_timestamp_generator.h"
#include "media_engine2/webrtc/api/video_codecs/video_encoder.h"
#include "media_engine2/webrtc/rtc_base/mutex.h"

namespace webrtc {

// An encoded frame from the application. Frame type 3 key, 4 delta, 6 a
// delta frame no later frame references; codec 1 VP8, 2 H.264, 6 generic.
struct ExternalEncodedFrame {
  const uint8_t* data = nullptr;
  size_t length = 0;
  int frameType = 0;
  int width = 0;
  int height = 0;
  int frameRate = 0;
  int rotation = 0;
  int codecType = 0;
};

class ExternalEncodedFrameObserver {
 public:
  // 0 taken or dropped, -1 refused.
  virtual int deliverFrame(const ExternalEncodedFrame& frame) = 0;

 protected:
  virtual ~ExternalEncodedFrameObserver() = default;
};

// The application's source of encoded frames (the application implements
// it): it keeps one observer.
class ExternalEncodedFrameSource {
 public:
  virtual ~ExternalEncodedFrameSource() = default;
  virtual void setObserver(ExternalEncodedFrameObserver* observer) = 0;
  virtual int clearObserver() = 0;
};

class VideoCustomEncoderWrapper : public VideoEncoder, public ExternalEncodedFrameObserver {
 public:
  explicit VideoCustomEncoderWrapper(std::shared_ptr<ExternalEncodedFrameSource> source,
                                     FrameTimestampGenerator::Clock clock = nullptr);
  ~VideoCustomEncoderWrapper() override;

  int32_t InitEncode(const VideoCodec*, int32_t, uint32_t) override { return 0; }
  int32_t RegisterEncodeCompleteCallback(Callback* callback) override;
  int32_t Release() override { return 0; }
  // Raw frames from the stream's source are not used: the frames come from
  // the application's source.
  int32_t Encode(const VideoFrame&, const CodecSpecificInfo*,
                 const std::vector<FrameType>*) override {
    return 0;
  }
  int32_t SetChannelParameters(uint32_t, int64_t) override { return 0; }
  int32_t SetRateAllocation(const VideoBitrateAllocation&, uint32_t) override { return 0; }
  ScalingSettings GetScalingSettings() const override { return ScalingSettings(); }
  const char* GetImplementationName() const override { return "custom"; }

  // Stops observing the source.
  int stopObserving();
  int deliverFrame(const ExternalEncodedFrame& frame) override;

 private:
  std::shared_ptr<ExternalEncodedFrameSource> source_;
  rtc::Mutex mutex_;
  Callback* callback_ = nullptr;        // guarded by mutex_
  bool drop_next_ = false;              // guarded by mutex_
  FrameTimestampGenerator timestamps_;  // guarded by mutex_
  int32_t last_reference_ = -1;         // guarded by mutex_
  int32_t picture_id_ = 0;              // guarded by mutex_
  std::vector<uint8_t> buffer_;         // guarded by mutex_
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_QOVIX_WRAPPERS_VIDEO_CUSTOM_ENCODER_WRAPPER_H_
