#ifndef SEK_SDK_SRC_ENGINE_ADAPTER_VIDEO_VIDEO_NODE_IMAGE_SENDER_H_
#define SEK_SDK_SRC_ENGINE_ADAPTER_VIDEO_VIDEO_NODE_IMAGE_SENDER_H_

// The sender of a local track fed with images the application has already
// encoded: no encoder and no send stream are involved. Each image is
// packetised here (payload type, 90 kHz timestamps from the image's frame
// rate, sequence numbers, the video-orientation extension when needed) and
// every packet goes to the track's transport. It also measures the frame
// rate and bitrate it sends.
//
//   auto node = std::make_shared<VideoNodeImageSender>(nullptr, images);
//   node->setTransport(network_sink.get());
//   node->createSendPipeline(params);
//   images->send(image);   // -> node->onEncodedImage(image)
//
// Thread: images arrive on the application's thread; setTransport,
// createSendPipeline and getStats on the track's control thread. One lock
// serialises them: a whole image is packetised and sent under it, so the
// sequence numbers of an image are consecutive and images never interleave.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "media_engine2/qovix/wrappers/frame_timestamp_generator.h"
#include "media_engine2/webrtc/call/video_send_stream.h"
#include "sek_sdk/src/engine_adapter/video/video_node_encoder.h"
#include "sek_sdk/src/engine_adapter/video/video_node_layers.h"
#include "sek_sdk/src/utils/sync/thread_annotations.h"

namespace qovix {
namespace rtc {

// An encoded image from the application; frame type 0 empty, 3 key, 4
// delta, 6 droppable delta; codec in the SDK's numbering.
struct EncodedVideoImage {
  const uint8_t* data = nullptr;
  size_t length = 0;
  int32_t frameType = 0;
  int32_t width = 0;
  int32_t height = 0;
  int32_t framesPerSecond = 0;
  int32_t rotation = 0;
  int32_t codecType = 2;
};

class IEncodedImageObserver {
 public:
  virtual void onEncodedImage(const EncodedVideoImage& image) = 0;

 protected:
  virtual ~IEncodedImageObserver() = default;
};

// The track's image source; it may serve several observers.
class IEncodedImageSource {
 public:
  virtual ~IEncodedImageSource() = default;
  virtual void addObserver(IEncodedImageObserver* observer) = 0;
  virtual void removeObserver(IEncodedImageObserver* observer) = 0;
};

class VideoNodeImageSender : public VideoNodeSenderBase, public IEncodedImageObserver {
 public:
  using Clock = int64_t (*)();
  static constexpr size_t kPacketCapacity = 1350;

  // `clock`: monotonic milliseconds; null: the process clock.
  VideoNodeImageSender(std::shared_ptr<commons::BaseWorker> control_worker,
                       std::shared_ptr<IEncodedImageSource> source, bool flag = false,
                       Clock clock = nullptr);
  ~VideoNodeImageSender() override;

  int setSources(const std::vector<std::shared_ptr<VideoNodeFrame>>& sources) override {
    (void)sources;
    return 0;
  }
  int setTransport(VideoPacketTransport* transport) override;
  // Draws the SSRC and registers it; the other parameters are not used.
  int createSendPipeline(const SendPipelineParams& params);
  // A new SSRC, registered nowhere.
  int createSendPipeline() override { return createSendPipeline(SendPipelineParams()); }
  int getStreamCount() override { return 1; }
  // Input and encode frame rate and bitrate, measured over windows of at
  // least a second.
  void getStats(webrtc::VideoSendStream::Stats* out);

  void onEncodedImage(const EncodedVideoImage& image) override;

  uint32_t ssrc();
  uint32_t framesSent();

 protected:
  bool doStart() override { return true; }
  bool doStop() override { return true; }

 private:
  std::shared_ptr<IEncodedImageSource> source_;
  const Clock clock_;
  commons::Mutex mutex_;
  int32_t last_rotation_ GUARDED_BY(mutex_) = 0;
  uint32_t ssrc_ GUARDED_BY(mutex_) = 0;
  uint16_t sequence_ GUARDED_BY(mutex_) = 0;
  uint32_t frames_sent_ GUARDED_BY(mutex_) = 0;
  webrtc::FrameTimestampGenerator timestamps_ GUARDED_BY(mutex_);
  int32_t frame_rate_ GUARDED_BY(mutex_) = 0;
  int32_t bitrate_ GUARDED_BY(mutex_) = 0;
  uint32_t frames_at_measure_ GUARDED_BY(mutex_) = 0;
  uint64_t bytes_sent_ GUARDED_BY(mutex_) = 0;
  int64_t measured_at_ms_ GUARDED_BY(mutex_) = 0;
  VideoPacketTransport* transport_ GUARDED_BY(mutex_) = nullptr;
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_ENGINE_ADAPTER_VIDEO_VIDEO_NODE_IMAGE_SENDER_H_
