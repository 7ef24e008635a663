#ifndef SEK_SDK_SRC_ENGINE_ADAPTER_VIDEO_VIDEO_ENCODED_FRAME_RECEIVER_H_
#define SEK_SDK_SRC_ENGINE_ADAPTER_VIDEO_VIDEO_ENCODED_FRAME_RECEIVER_H_

// The decoder a pass-through decoder node gives its receive stream: it
// decodes nothing and hands every encoded frame, with its description, to
// its observer (the application's receiver of the remote user's encoded
// video). Called on the receive stream's decoding thread.

#include <cstddef>
#include <cstdint>

#include "media_engine2/webrtc/api/video_codecs/video_decoder.h"

namespace qovix {
namespace rtc {

// What the application learns about a remote encoded frame.
struct ReceivedEncodedFrameInfo {
  int32_t codecType = 0;  // the SDK's codec numbering
  int32_t width = 0;
  int32_t height = 0;
  int32_t framesPerSecond = 0;
  int32_t frameType = 0;  // 3 key, 4 delta, 6 droppable delta
  int32_t rotation = 0;
  int32_t trackId = 0;
  int64_t renderTimeMs = 0;
  int64_t internalSendTs = 0;
  uint32_t uid = 0;
};

class IEncodedVideoFrameObserver {
 public:
  virtual void onEncodedVideoFrame(const uint8_t* data, size_t length,
                                   const ReceivedEncodedFrameInfo& info) = 0;

 protected:
  virtual ~IEncodedVideoFrameObserver() = default;
};

// Answers the send and render times of a frame of (uid, stream word, RTP
// timestamp).
class IEncodedFrameTimes {
 public:
  virtual int64_t internalSendTime(uint32_t uid, uint32_t stream, uint32_t rtp_timestamp) = 0;
  virtual int64_t renderTime(uint32_t uid, uint32_t stream, uint32_t rtp_timestamp) = 0;

 protected:
  virtual ~IEncodedFrameTimes() = default;
};

class EncodedFrameReceiver : public webrtc::VideoDecoder {
 public:
  explicit EncodedFrameReceiver(int32_t payload_type) : payload_type_(payload_type) {}
  void setSource(uint32_t uid, uint32_t stream, IEncodedFrameTimes* times) {
    uid_ = uid;
    stream_ = stream;
    times_ = times;
  }
  // Not owned; null: frames go nowhere.
  void setObserver(IEncodedVideoFrameObserver* observer) { observer_ = observer; }

  int32_t InitDecode(const webrtc::VideoCodec*, int32_t) override { return 0; }
  // A generic-codec frame whose trailing length byte is not smaller than the
  // frame is dropped with a warning (-1).
  int32_t Decode(const webrtc::EncodedImage& input_image, bool missing_frames,
                 const webrtc::CodecSpecificInfo* codec_specific_info,
                 int64_t render_time_ms) override;
  int32_t RegisterDecodeCompleteCallback(Callback*) override { return 0; }
  int32_t Release() override { return 0; }
  bool GetPrefersLateDecoding() const override { return true; }
  const char* GetImplementationName() const override { return "unknown"; }

  int32_t width() const { return width_; }
  int32_t height() const { return height_; }

 private:
  const int32_t payload_type_;
  uint32_t uid_ = 0;
  uint32_t stream_ = 0;
  IEncodedFrameTimes* times_ = nullptr;
  IEncodedVideoFrameObserver* observer_ = nullptr;
  int32_t width_ = 0;
  int32_t height_ = 0;
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_ENGINE_ADAPTER_VIDEO_VIDEO_ENCODED_FRAME_RECEIVER_H_
