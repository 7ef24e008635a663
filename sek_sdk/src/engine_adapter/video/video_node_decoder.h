#ifndef SEK_SDK_SRC_ENGINE_ADAPTER_VIDEO_VIDEO_NODE_DECODER_H_
#define SEK_SDK_SRC_ENGINE_ADAPTER_VIDEO_VIDEO_NODE_DECODER_H_

// The decoder node owns the receive side of one remote video stream: it
// picks and makes the decoder for the stream's payload type (wrapped in a
// VideoDecoderWrapper), builds the receive-stream configuration, has the
// stream made by the connection's stream builder, and routes what the stream
// produces: decoded frames straight to the renderer, RTCP to the RTCP output
// while the node is started. With pass-through set, an EncodedFrameReceiver
// hands the encoded frames to the application instead of decoding them.
//
//   auto node = std::make_shared<VideoDecoderNode>(control, false, 107);
//   node->setRenderer(renderer_sink);
//   node->setRtcpOutput(network_sink.get());
//   node->start();
//   node->createReceivePipeline(params);
//
// Thread: pipeline operations on the track's control thread; the renderer
// and RTCP output are exchanged atomically because the stream's decode and
// RTCP threads read them.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "media_engine2/qovix/wrappers/video_decoder_wrapper.h"
#include "media_engine2/webrtc/api/video_codecs/video_codec_factory.h"
#include "sek_sdk/src/engine_adapter/base/video_options.h"
#include "sek_sdk/src/engine_adapter/video/video_encoded_frame_receiver.h"
#include "sek_sdk/src/engine_adapter/video/video_engine_streams.h"
#include "sek_sdk/src/engine_adapter/video/video_node_layers.h"
#include "sek_sdk/src/engine_adapter/video/video_node_services.h"

namespace qovix {
namespace rtc {

struct ReceivePipelineParams {
  uint32_t uid = 0;
  uint32_t localSsrc = 0;
  uint32_t remoteSsrc = 0;
  // Payload types 107 and 127 carry the generic codec.
  bool generic = false;
  std::string syncGroup;
  // The application's receiver of encoded frames (pass-through nodes), and
  // the send and render times its frames are given (kept with the params).
  IEncodedVideoFrameObserver* encodedReceiver = nullptr;
  std::shared_ptr<IEncodedFrameTimes> frameTimes;
  std::weak_ptr<IVideoStreamBuilder> builder;
  int32_t ccType = 0;
  // The sender's major stream: with the own congestion control its packets
  // are reported back to the sender's controller.
  bool majorStream = true;
  // Only enable_hw_decoder is read.
  VideoOptions options;
  bool firstFlag = true;
  bool secondFlag = true;
};

class VideoDecoderNode : public VideoNodeReceiverBase {
 public:
  // Makes the platform's decoder factory (the Java layer installs its own
  // when the library loads); a format it has no decoder for, or every
  // format without a maker, goes to this build's software decoders ("H264"
  // and "VP8").
  using DecoderFactoryMaker = std::function<std::unique_ptr<webrtc::VideoDecoderFactory>()>;

  VideoDecoderNode(std::shared_ptr<commons::BaseWorker> control_worker, bool pass_through,
                   int32_t payload_type);
  ~VideoDecoderNode() override;

  // The decoder name of a payload type; empty (logged) for an unknown one.
  static std::string decoderName(int32_t payload_type, bool generic);
  // Null: software decoders only.
  static void setDecoderFactoryMaker(DecoderFactoryMaker maker);

  // True once the decoder has been given an H.264 key frame.
  bool hasDecoder() const;
  int setRenderer(webrtc::VideoFrameSink* sink) override;
  int setRtcpOutput(VideoPacketTransport* transport) override;
  // 0, or -1 (logged) without renderer, decoder or builder, or when the
  // stream cannot be made. An earlier stream is destroyed first.
  int createReceivePipeline(const ReceivePipelineParams& params);
  // Again with the parameters of the last call.
  int createReceivePipeline() override { return createReceivePipeline(last_params_); }
  int destroyReceivePipeline() override;
  IEngineVideoReceiveStream* receiveStream() const { return stream_; }
  // The stream's restartFromKeyFrame; nothing without a stream.
  void restartFromKeyFrame() {
    if (stream_ != nullptr) stream_->restartFromKeyFrame();
  }
  void getStats(webrtc::VideoReceiveStream::Stats* out);

  // Test views.
  webrtc::VideoDecoder* decoder() const { return decoder_.get(); }
  const std::string& payloadName() const { return payload_name_; }

 protected:
  bool doStart() override { return true; }
  bool doStop() override { return true; }
  bool forwardRtcp(const uint8_t* data, size_t length) override;

 private:
  void createDecoder(const ReceivePipelineParams& params);

  IEngineVideoReceiveStream* stream_ = nullptr;
  std::atomic<webrtc::VideoFrameSink*> renderer_{nullptr};
  std::atomic<VideoPacketTransport*> rtcp_output_{nullptr};
  // Shared with the receive stream's configuration, which holds it unowned:
  // replaced only after the stream that used it is gone.
  std::shared_ptr<webrtc::VideoDecoder> decoder_;
  webrtc::VideoDecoderWrapper* wrapper_ = nullptr;
  std::string payload_name_;
  const int32_t payload_type_;
  const bool pass_through_;
  std::weak_ptr<IVideoStreamBuilder> builder_;
  ReceivePipelineParams last_params_;
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_ENGINE_ADAPTER_VIDEO_VIDEO_NODE_DECODER_H_
